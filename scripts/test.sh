#!/usr/bin/env bash
# Builds everything and runs every test: the main suite (simulator, image
# checks, QEMU boots, EDK II builds), the host suite built with
# AddressSanitizer and UBSan, and short libFuzzer runs over the parsers; then
# the main suite's output, with the fault sweep's coverage per driver after it
# (the call sites each sweep found are listed in
# build/Testing/Temporary/LastTest.log). Exits non-zero if any part failed.
#
# The parts run side by side: the machine is busy with compilers, QEMU and
# EDK II's build throughout. The main suite holds the longest chain (EDK II's
# source fetched and BaseTools built, OVMF's build from the package README's
# lines, the board's test platform on it, the tests that boot it), so it runs
# at normal priority and the sanitized build and suite run niced beside it,
# taking what it leaves. The fuzzers run at normal priority: each runs for a
# fixed time.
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

setsid ctest --test-dir "$build" --output-on-failure -j "$(nproc)" >"$build/main-suite.log" 2>&1 &
main_pid=$!
pids+=("$main_pid")

status=0
# The sanitized build packs and checks the main build's firmware images.
nice -n 10 "$root"/tests/run_sanitized.sh --firmware-from "$build/fw" || status=1
"$root"/fuzz/run_fuzzers.sh || status=1

echo "== Main suite ($build/main-suite.log)"
main_status=0
wait "$main_pid" || main_status=$?
cat "$build/main-suite.log"
grep -h '^\[ sweep    \]' "$build/Testing/Temporary/LastTest.log" | sort || true
# EDK II's fetch and OVMF's build times, from the set-up tests' output.
{ cat "$build/edk2-fetch.log"; grep -hoE "(run_readme_ovmf|build_ovmf): .* in [0-9.]+ s.*" "$build/Testing/Temporary/LastTest.log"; } || true
[ "$main_status" -eq 0 ] || status=1
exit $status
