#!/usr/bin/env bash
# Builds everything and boots the images on the simulated board with the
# default board configuration, printing the boot report. Extra arguments go to
# boardsim-boot (see --help), e.g. --no-trace or --only NvsAreaDxe.
#
# scripts/boot.sh --fv [run_fv_boot.sh options] boots OVMF's code image with
# the board files in its DXE volume instead (tests/firmware/fv/run_fv_boot.sh)
# and prints the checker's report and verdict.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
echo "== Firmware images"
for image in "$build"/fw/images/*.efi; do
  printf '  %-32s %6d bytes\n' "$(basename "$image")" "$(stat -c %s "$image")"
done
if [ "${1:-}" = "--fv" ]; then
  shift
  echo "== $build/fw/OVMF_CODE_BOARD.fd: the board files dispatched from flash by OVMF's DXE core"
  exec "$root/tests/firmware/fv/run_fv_boot.sh" --report "$@" "$build"
fi
exec "$build/tools/boardsim-boot" "$@"
