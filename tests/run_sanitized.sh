#!/usr/bin/env bash
# tests/run_sanitized.sh [--firmware-from FW_DIR] [BUILD_DIR]
#
# Builds the host side (driver images, simulator, tests, tools) with
# AddressSanitizer and UBSan, no recovery, in a build directory of its own
# (default build-sanitized) and runs the whole host test suite there (all but
# the OVMF boots). Any sanitizer report fails the test it happens in.
# It is built with clang, the main build with GCC: a second compiler reads
# the host code, clang's UBSan adds its function-type check, and the build
# costs 40 % less CPU. Debug information is line tables only: a report's
# stack still names file and line.
# --firmware-from takes the PE32+ images from another build's firmware folder
# (the main build's build/fw) instead of compiling them again: no sanitizer
# instruments them, and the host side packs and checks them the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
firmware=""
if [ "${1:-}" = "--firmware-from" ]; then
  [ $# -ge 2 ] || { echo "run_sanitized: --firmware-from needs a folder" >&2; exit 2; }
  firmware=$(cd "$2" && pwd)
  shift 2
fi
build=${1:-$root/build-sanitized}

# A folder configured with another compiler is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DBOARD_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" -DBOARD_PREBUILT_FIRMWARE="$firmware" > /dev/null
cmake --build "$build"

# Leaks are checked when each test program ends; the reliability suite's
# children stop at the first report of their own.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if command -v llvm-symbolizer > /dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi
# The QEMU boots (label qemu) run the firmware images, which no sanitizer
# instruments; the normal suite runs them already.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE qemu
