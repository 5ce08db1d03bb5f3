#!/usr/bin/env bash
# Builds everything and runs every test: the host suite built with
# AddressSanitizer and UBSan, short libFuzzer runs over the AML and ACPI
# parsers and the host tools' readers, then the main suite (simulator, image
# checks, OVMF boots), with the fault sweep's coverage per driver after it
# (the call sites each sweep found are listed in
# build/Testing/Temporary/LastTest.log), and last the EDK II tool chain's
# tests (tests/edk2).
#
# The EDK II set-up (the source fetched, BaseTools and a clean OVMF built,
# about four minutes of an 8-core machine) needs only the build, so it runs
# from the start beside the sanitized suite, the fuzzers and the main suite;
# the tests that use what it built run once it is done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"

edk2_setup='^(Edk2SourceFetchedAndBaseToolsBuilt|Edk2OvmfBuiltWithBoardPackage)$'
edk2_tests='^(Edk2|LinuxOnEdk2)'
# The set-up tests' own commands, in their order, each in its working
# directory (not a second ctest in this build tree: two would share its
# Testing/ logs).
edk2_setup_run() {
  ctest --test-dir "$build" --show-only=json-v1 -R "$edk2_setup" | python3 -c '
import json, shlex, sys
for test in json.load(sys.stdin)["tests"]:
    where = [p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"]
    print(shlex.join(["cd", where[0] if where else "."]) + " && " + shlex.join(test["command"]))' |
  while read -r command; do
    echo "== $command"
    (eval "$command") || { echo "== FAILED: $command"; return 1; }
  done
}
edk2_setup_run > "$build/edk2-setup.log" 2>&1 &
edk2_pid=$!
trap 'kill "$edk2_pid" 2> /dev/null || true' EXIT

for extra in "$root"/tests/run_sanitized.sh "$root"/fuzz/run_fuzzers.sh; do
  if [ -x "$extra" ]; then
    "$extra"
  fi
done
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "$edk2_tests" || status=$?
grep -h '^\[ sweep    \]' "$build/Testing/Temporary/LastTest.log" | sort || true

echo "== EDK II set-up (run beside the suites above)"
edk2_status=0
wait "$edk2_pid" || edk2_status=$?
trap - EXIT
cat "$build/edk2-setup.log"
# What the set-up built is used as it is: its fixtures are not run again.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$edk2_tests" -E "$edk2_setup" \
  -FS 'edk2_tools|edk2_ovmf' || status=$?
[ "$edk2_status" -eq 0 ] || status=1
exit $status
