#!/usr/bin/env bash
# Remakes fixtures/acpidump_ovmf_q35.txt: acpidump's text of a real machine's
# tables with the lines acpidump puts among them. Boots Debian's OVMF (q35)
# into the UEFI shell, where BoardLayerReport.efi writes the DSDT it finds
# (QEMU's own, as OVMF installs it) to dsdt.aml; `acpidump -f` gives each
# table its text. Beside the DSDT stands a small SSDT with a wrong checksum,
# so the warning acpidump prints for it is a true one: first in the dump, as
# acpidump writes it before the tables, and again right after the DSDT's last
# hex line, where a warning written to stderr lands when both streams go to
# one file.
#   tests/bringup/make_acpidump_fixture.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: make_acpidump_fixture.sh BUILD_DIR [OUT_DIR]}
out=${2:-$here/fixtures}
work=$(mktemp -d "${TMPDIR:-/tmp}/acpidump.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The report runner's FAT disk image (a host folder shared as a FAT drive
# does not take new files reliably); its verdict does not matter here, only
# the DSDT the application wrote.
"$here/../firmware/report/run_report_boot.sh" --code /usr/share/OVMF/OVMF_CODE_4M.fd \
  --app "$build/fw/apps/BoardLayerReport.efi" --audit "$build/fw/apps/BoardReportAudit.efi" --out "$work/run" \
  >/dev/null 2>&1 || true
dsdt=$(find "$work/run/files" -name dsdt.aml | head -1)
[ -s "$dsdt" ] || { echo "the application wrote no dsdt.aml" >&2; cat "$work/run/serial.txt" >&2; exit 1; }
[ "$(head -c 4 "$dsdt")" = DSDT ] || { echo "$dsdt is not a DSDT" >&2; exit 1; }

cat >"$work/ssdt.asl" <<'ASL'
DefinitionBlock ("", "SSDT", 1, "BOCHS ", "BXPCSSDT", 0x00000001)
{
    Scope (\_SB)
    {
        Name (XTRA, One)
    }
}
ASL
iasl -p "$work/ssdt" "$work/ssdt.asl" >/dev/null
# The checksum byte off by 0x1E: acpidump names the byte and the one it should be.
python3 - "$work/ssdt.aml" <<'PY'
import sys
path = sys.argv[1]
table = bytearray(open(path, 'rb').read())
table[9] = (table[9] + 0x1E) & 0xFF
open(path, 'wb').write(table)
PY
should=$(python3 -c "import sys; t=open('$work/ssdt.aml','rb').read(); print('0x%02X' % ((t[9] - sum(t)) & 0xFF))")
is=$(python3 -c "print('0x%02X' % open('$work/ssdt.aml','rb').read()[9])")
warning="Firmware Warning (ACPI): Incorrect checksum in table [SSDT] - $is, should be $should (20200925/tbprint-173)"

acpidump -f "$work/ssdt.aml" -o "$work/ssdt.txt" >/dev/null
acpidump -f "$dsdt" -o "$work/dsdt.txt" >/dev/null
{
  echo "$warning"
  cat "$work/ssdt.txt"
  sed '$d' "$work/dsdt.txt"   # the DSDT's hex lines without the blank line that closes them
  echo "$warning"
  echo
} >"$out/acpidump_ovmf_q35.txt"
ls -l "$out/acpidump_ovmf_q35.txt"
