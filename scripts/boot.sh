#!/usr/bin/env bash
# Builds everything and boots the images on the simulated board with the
# default board configuration, printing the boot report. Extra arguments go to
# boardsim-boot (see --help), e.g. --no-trace or --only NvsAreaDxe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
echo "== Firmware images"
for image in "$build"/fw/images/*.efi; do
  printf '  %-32s %6d bytes\n' "$(basename "$image")" "$(stat -c %s "$image")"
done
exec "$build/tools/boardsim-boot" "$@"
