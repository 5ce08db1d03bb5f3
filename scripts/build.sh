#!/usr/bin/env bash
# Configures and builds both forms of every driver (PE32+ images in
# build/fw/images, host shared objects in build/images), the simulator, the
# tools and the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
