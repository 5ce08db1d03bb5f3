#!/usr/bin/env bash
# Builds everything and runs every test: the main suite (simulator, image
# checks, QEMU boots, EDK II builds), the host suite built with
# AddressSanitizer and UBSan, and short libFuzzer runs over the parsers; then
# the main suite's output, with the fault sweep's coverage per driver after it
# (the call sites each sweep found are listed in build/main-suite.xml, the
# suite's JUnit file, which holds every test's output). Exits non-zero if any
# part failed.
#
# The parts run side by side; the machine is busy with compilers, QEMU and
# EDK II's build throughout. The longest chain is EDK II's (its source fetched
# and BaseTools built, started before the main build; OVMF built from the
# package README's lines; the board's test platform on its compiled modules),
# so its set-up runs first and at normal priority, in a ctest of its own. The
# main suite's other tests (nice 5) and the sanitized build and suite (nice
# 10) take what it leaves; then the fuzzers (each runs for a fixed time, at
# normal priority) and last the tests that need EDK II (label edk2). A set-up
# that failed is run again there and fails there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"

"$root/scripts/setup.sh"
# EDK II's source and BaseTools do not need this tree's build: fetched beside
# it. The suite's set-up test runs the same script, which waits for this one
# (a lock on the cache) and then finds the cache complete, or fails there.
cache=${BOARD_EDK2_CACHE:-$build/edk2-cache}
if [ -f "$build/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^BOARD_EDK2_CACHE:PATH=//p' "$build/CMakeCache.txt")
  cache=${configured:-$cache}
fi
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
# A run that stops early takes what it started with it.
trap stop_all EXIT
setsid "$root/tests/edk2/fetch_edk2.sh" "$cache" >"$build/edk2-fetch.log" 2>&1 &
pids+=($!)

"$root/scripts/build.sh"

edk2_setup='^(Edk2SourceFetchedAndBaseToolsBuilt|Edk2OvmfBuiltFromReadme|Edk2OvmfBuiltWithBoardPackage)$'
setsid ctest --test-dir "$build" -R "$edk2_setup" -V >"$build/edk2-setup.log" 2>&1 &
edk2_pid=$!
pids+=("$edk2_pid")
# Two ctest runs share the build folder: each test's output is read from
# the run's own JUnit file, not from Testing/Temporary/LastTest.log.
setsid nice -n 5 ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE edk2 -E "$edk2_setup" \
  --output-junit "$build/main-suite.xml" >"$build/main-suite.log" 2>&1 &
main_pid=$!
pids+=("$main_pid")

status=0
# The sanitized build packs and checks the main build's firmware images.
nice -n 10 "$root"/tests/run_sanitized.sh --firmware-from "$build/fw" || status=1
"$root"/fuzz/run_fuzzers.sh || status=1

main_status=0
wait "$main_pid" || main_status=$?
echo "== Main suite without EDK II ($build/main-suite.log)"
cat "$build/main-suite.log"
edk2=()
if wait "$edk2_pid"; then
  edk2=(-FS 'edk2_tools|edk2_readme_ovmf|edk2_ovmf')
fi
echo "== EDK II set-up ($build/edk2-setup.log)"
grep -E 'Test +#|tests passed|tests failed|fetch_edk2:|build_ovmf:|run_readme_ovmf:' "$build/edk2-setup.log" || true
echo "== EDK II tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L edk2 -E "$edk2_setup" "${edk2[@]}" || main_status=1
grep -ho '^\[ sweep    \][^&]*' "$build/main-suite.xml" | sort || true
grep -h 'fetch_edk2:' "$build/edk2-fetch.log" || true
[ "$main_status" -eq 0 ] || status=1
exit $status
