#!/usr/bin/env bash
# Builds everything and runs every test: the host suite built with
# AddressSanitizer and UBSan, short libFuzzer runs over the AML and ACPI
# parsers, then the main suite (simulator, image checks, OVMF boots), with
# the fault sweep's coverage per driver after it (the call sites each sweep
# found are listed in build/Testing/Temporary/LastTest.log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
for extra in "$root"/tests/run_sanitized.sh "$root"/fuzz/run_fuzzers.sh; do
  if [ -x "$extra" ]; then
    "$extra"
  fi
done
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?
grep -h '^\[ sweep    \]' "$build/Testing/Temporary/LastTest.log" | sort || true
exit $status
