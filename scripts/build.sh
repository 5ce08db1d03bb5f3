#!/usr/bin/env bash
# scripts/build.sh [TARGET...]
#
# Configures and builds both forms of every driver (PE32+ images in
# build/fw/images, host shared objects in build/images), the simulator, the
# tools and the tests; with TARGETs, only those and what they need.
# BOARD_UNIT_TESTS=OFF in the environment leaves the host unit-test programs
# out (scripts/test.sh runs them in the sanitized build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBOARD_UNIT_TESTS="${BOARD_UNIT_TESTS:-ON}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
