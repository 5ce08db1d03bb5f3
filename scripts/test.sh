#!/usr/bin/env bash
# Builds everything and runs every test: the host suite built with
# AddressSanitizer and UBSan, short libFuzzer runs over the AML and ACPI
# parsers, then the main suite (simulator, image checks, OVMF boots), with
# the fault sweep's coverage per driver after it (the call sites each sweep
# found are listed in build/Testing/Temporary/LastTest.log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mkdir -p "$build"
"$root/scripts/setup.sh"
# EDK II's source and BaseTools do not need this tree's build: fetched beside
# it. The set-up test below runs the same script, which waits for this one
# (a lock on the cache) and then finds the cache complete, or fails there.
cache=${BOARD_EDK2_CACHE:-$build/edk2-cache}
if [ -f "$build/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^BOARD_EDK2_CACHE:PATH=//p' "$build/CMakeCache.txt")
  cache=${configured:-$cache}
fi
setsid "$root/tests/edk2/fetch_edk2.sh" "$cache" >"$build/edk2-fetch.log" 2>&1 &
fetch_pid=$!
trap 'kill -- "-$fetch_pid" 2>/dev/null || true' EXIT
"$root/scripts/build.sh"
# EDK II's part of the main suite is a chain (the source fetched and BaseTools
# built once per cache, then OVMF's clean build from the package README's
# lines, then the board's test platform on its compiled modules) that would
# start with the main suite and end long after the rest of it. Its set-up
# tests run here, in a ctest of their own beside the sanitized suite and the
# fuzzers; their results are printed before the main suite's. When they pass,
# the main suite takes their fixtures as set up; when they fail, it runs them
# again and fails there.
edk2_setup='^(Edk2SourceFetchedAndBaseToolsBuilt|Edk2OvmfBuiltFromReadme|Edk2OvmfBuiltWithBoardPackage)$'
setsid ctest --test-dir "$build" -R "$edk2_setup" -V >"$build/edk2-setup.log" 2>&1 &
edk2_pid=$!
# A suite that stops early takes the fetch and the set-up with it.
trap 'kill -- "-$fetch_pid" "-$edk2_pid" 2>/dev/null || true' EXIT
# The sanitized build packs and checks the main build's firmware images.
"$root"/tests/run_sanitized.sh --firmware-from "$build/fw"
"$root"/fuzz/run_fuzzers.sh
main=()
if wait "$edk2_pid"; then
  main=(-E "$edk2_setup" -FS 'edk2_tools|edk2_readme_ovmf|edk2_ovmf')
fi
echo "== EDK II set-up ($build/edk2-setup.log)"
grep -h 'fetch_edk2:' "$build/edk2-fetch.log" || true
grep -E 'Test +#|tests passed|tests failed|fetch_edk2:|build_ovmf:|run_readme_ovmf:' "$build/edk2-setup.log" || true
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${main[@]}" || status=$?
grep -h '^\[ sweep    \]' "$build/Testing/Temporary/LastTest.log" | sort || true
exit $status
