#!/usr/bin/env bash
# Remakes fixtures/dmpstore_{setup,amdsetup,all}.bin: boots Debian's OVMF under QEMU into the
# UEFI shell, which sets Setup and AmdSetup with `setvar` and saves them with
# `dmpstore -s` (each variable with its name, GUID, attributes, data and
# CRC32), then copies the file out of the shell's FAT drive.
#   tests/bringup/make_dmpstore_fixture.sh [OUT_DIR]
# The bytes the drivers read get the values below (Setup: NVS options 0x5A and
# 0xA5, probe option 2, I2C speeds 3 1 0 2, AT mode; AmdSetup: UART 0 on the
# legacy address, UART 1 off);
# every other byte of both variables holds its offset's low byte, so a
# misplaced read shows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/fixtures}
work=$(mktemp -d "${TMPDIR:-/tmp}/dmpstore.XXXXXX")
trap 'rm -rf "$work"' EXIT

# hexbytes SIZE OFFSET=VALUE...: the data as setvar takes it (hex, two digits a byte).
hexbytes() {
  local size=$1; shift
  python3 - "$size" "$@" <<'PY'
import sys
size = int(sys.argv[1])
data = bytearray(i & 0xFF for i in range(size))
for item in sys.argv[2:]:
    offset, value = item.split('=')
    data[int(offset)] = int(value, 0)
print(data.hex().upper())
PY
}

setup=$(hexbytes 233 217=0x5A 218=0xA5 219=2 220=3 221=1 222=0 223=2 229=0)
amd=$(hexbytes 1785 389=0 390=3 392=0)

mkdir -p "$work/esp"
cat >"$work/esp/startup.nsh" <<NSH
fs0:
setvar Setup -guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 -nv -bs -rt =$setup
setvar AmdSetup -guid 3A997502-647A-4C82-998E-52EF9486A247 -nv -bs -rt =$amd
dmpstore Setup -guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
dmpstore -all -s fs0:\\all.bin
dmpstore Setup -guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 -s fs0:\\setup.bin
dmpstore AmdSetup -guid 3A997502-647A-4C82-998E-52EF9486A247 -s fs0:\\amdsetup.bin
reset -s
NSH
"$here/../firmware/run_ovmf.sh" --esp "$work/esp" --log "$work/serial.log" --timeout 300
mkdir -p "$out"
for f in all setup amdsetup; do
  [ -s "$work/esp/$f.bin" ] || { echo "the shell wrote no $f.bin; its output:" >&2; cat "$work/serial.log.txt" >&2; exit 1; }
done
cp "$work/esp/all.bin" "$out/dmpstore_all.bin"
cp "$work/esp/setup.bin" "$out/dmpstore_setup.bin"
cp "$work/esp/amdsetup.bin" "$out/dmpstore_amdsetup.bin"
grep -a -i -E "dmpstore|error|Variable" "$work/serial.log.txt" | head -20 || true
ls -l "$out"
