#!/usr/bin/env bash
# Builds everything and runs every test once: the host suite built with
# AddressSanitizer and UBSan (every test that needs no QEMU) with short
# libFuzzer runs over the parsers beside it, then the main suite (the OVMF and
# Linux boots, EDK II's builds and what else only the main build can run),
# with the fault sweep's coverage per driver after it (the call sites each
# sweep found are listed in build-sanitized/Testing/Temporary/LastTest.log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
sanitized=$root/build-sanitized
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
# The host unit-test programs run in the sanitized build only: the main build
# (GCC) leaves them out and builds the images, the tools and the tests that
# boot them.
export BOARD_UNIT_TESTS=OFF
# EDK II's part of the main suite is a chain (the source fetched and BaseTools
# built once per cache, then OVMF's clean build from the package README's
# lines, then the board's test platform on its compiled modules) that would
# start with the main suite and end long after the rest of it. Its set-up
# tests need only the package archive and the test-only binary modules: built
# first, then the set-up runs in a ctest of its own beside the rest of the
# build, the sanitized suite and the fuzzers; its results are printed before
# the main suite's. When they pass, the main suite takes their fixtures as set
# up; when they fail, it runs them again and fails there.
"$root/scripts/build.sh" board_package edk2_test_modules
edk2_setup='Edk2SourceFetchedAndBaseToolsBuilt|Edk2OvmfBuiltFromReadme|Edk2OvmfBuiltWithBoardPackage'
# Parallelism is set, not left to each tool's default: EDK II's set-up builds
# with half the cores, the libFuzzer build and runs below take the other
# half, and the builds and suites beside them one job per core (-j nproc,
# where Ninja's default is two more). More runnable processes than cores
# cost this work CPU time without adding throughput (the main build at -j16
# on 8 cores: 19 % more CPU time than at -j8, and slower).
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
half=$(( jobs > 1 ? jobs / 2 : 1 ))
BOARD_EDK2_JOBS=$half setsid ctest --test-dir "$build" -R "^($edk2_setup)\$" -V >"$build/edk2-setup.log" 2>&1 &
edk2_pid=$!
# A suite that stops early takes the fetch and the set-up with it.
trap 'kill -- "-$fetch_pid" "-$edk2_pid" 2>/dev/null || true' EXIT
"$root/scripts/build.sh"
# The libFuzzer build and runs (clang, a folder of their own) beside the
# sanitized build and suite, with half the cores; their output is printed
# when they end.
BOARD_FUZZ_JOBS=$half setsid "$root"/fuzz/run_fuzzers.sh >"$build/fuzz.log" 2>&1 &
fuzz_pid=$!
trap 'kill -- "-$fetch_pid" "-$edk2_pid" "-$fuzz_pid" 2>/dev/null || true' EXIT
# The sanitized build packs and checks the main build's firmware images.
"$root"/tests/run_sanitized.sh --firmware-from "$build/fw" "$sanitized"
suite_log=$sanitized/Testing/Temporary/LastTest.log
echo "== libFuzzer ($build/fuzz.log)"
if wait "$fuzz_pid"; then
  grep -E '^== |stat::' "$build/fuzz.log" || true
else
  tail -n 100 "$build/fuzz.log"
  echo "FAILED: fuzz/run_fuzzers.sh (log: $build/fuzz.log)"
  exit 1
fi
# The main suite: what the sanitized suite did not run (the boots, EDK II,
# the corpus replays, which the main build compiles with GCC's sanitizers).
# (ctest's listing writes its own log: the suite's is kept.)
cp "$suite_log" "$suite_log.suite"
ran=$(ctest --test-dir "$sanitized" -LE qemu --show-only=json-v1 | python3 -c '
import json, re, sys
print("|".join(re.sub(r"([][.*+?^$(){}|\\])", r"\\\1", test["name"]) for test in json.load(sys.stdin)["tests"]))')
mv "$suite_log.suite" "$suite_log"
main=(-E "^(${ran})\$")
if wait "$edk2_pid"; then
  main=(-E "^(${ran}|${edk2_setup})\$" -FS 'edk2_tools|edk2_readme_ovmf|edk2_ovmf')
fi
echo "== EDK II set-up ($build/edk2-setup.log)"
grep -h 'fetch_edk2:' "$build/edk2-fetch.log" || true
grep -E 'Test +#|tests passed|tests failed|fetch_edk2:|build_ovmf:|run_readme_ovmf:' "$build/edk2-setup.log" || true
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${main[@]}" || status=$?
grep -h '^\[ sweep    \]' "$suite_log" | sort || true
exit $status
