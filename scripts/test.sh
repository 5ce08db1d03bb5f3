#!/usr/bin/env bash
# Builds everything and runs every test: the host suite (simulator, image
# checks, OVMF boot), then the same host suite built with AddressSanitizer and
# UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
for extra in "$root"/tests/run_sanitized.sh "$root"/fuzz/run_fuzzers.sh; do
  if [ -x "$extra" ]; then
    "$extra"
  fi
done
