#!/usr/bin/env bash
# run_report_boot.sh --code FD --app EFI --audit EFI --out DIR [--timeout SECONDS]
#                    [--startup NSH]
#
# Boots OVMF's code image FD under QEMU (q35, TCG, no network) with a FAT disk
# whose startup.nsh runs, in the UEFI shell after a normal boot (the boot
# manager has signalled ReadyToBoot before it started the shell):
#
#   BoardLayerReport.efi -x              an option it does not know: usage,
#   echo REPORT-APP-USAGE-EXIT %lasterror%  EFI_INVALID_PARAMETER, no document
#   BoardReportAudit.efi before          the witness's record (the first boot of
#                                        the board image writes the board's
#                                        variables there and resets)
#   BoardLayerReport.efi -o fs0:\bringup\report
#                                        the application under test (it makes
#                                        both directories)
#   echo REPORT-APP-EXIT %lasterror%     its exit status, as the shell saw it
#   BoardReportAudit.efi after           the record again; ends QEMU (0x10)
#
# --startup puts another script in place of that one (a measurement run's:
# it must end QEMU the same way, through the witness's "after").
#
# The disk is a FAT image made with mtools, so what the application writes
# can be read back: DIR/files/ gets the report directory, DIR/serial.log the
# console as written and DIR/serial.txt a clean copy (escape sequences and CRs
# dropped). QEMU is started by the runners' one launcher (../run_ovmf.sh):
# the variable store is a fresh copy of OVMF_VARS_4M.fd, the guest may
# reboot (--reboot), so the first boot's reset reboots in the same process
# and the store keeps the variables; each boot's shell countdown is cut short
# with a CR on the serial line.
# Exit status: 0 when QEMU ended through the witness's isa-debug-exit (33),
# judged by the OVMF runners' shared verdict (../verdict.sh), 1 otherwise,
# 2 for usage or missing files.

set -u

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../verdict.sh
. "$here/../verdict.sh"
readonly PASS_CODE=16

usage() {
  sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

OVMF_VARS=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
code="" app="" audit="" out="" startup="" timeout_s=120
while [ $# -gt 0 ]; do
  case "$1" in
    --code) [ $# -ge 2 ] || usage; code=$2; shift 2 ;;
    --app) [ $# -ge 2 ] || usage; app=$2; shift 2 ;;
    --audit) [ $# -ge 2 ] || usage; audit=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --startup) [ $# -ge 2 ] || usage; startup=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "run_report_boot: unknown argument '$1'" >&2; usage ;;
  esac
done
[ -n "$code" ] && [ -n "$app" ] && [ -n "$audit" ] && [ -n "$out" ] || usage
case "$timeout_s" in ''|*[!0-9]*) echo "run_report_boot: bad --timeout '$timeout_s'" >&2; exit 2 ;; esac
missing=0
for f in "$code" "$app" "$audit" "$OVMF_VARS" ${startup:+"$startup"}; do
  [ -f "$f" ] || { echo "run_report_boot: missing $f" >&2; missing=1; }
done
for tool in mformat mcopy; do
  command -v "$tool" >/dev/null || { echo "run_report_boot: $tool not found (mtools)" >&2; missing=1; }
done
[ "$missing" = 0 ] || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/run_report_boot.XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -rf "$out/files"
mkdir -p "$out/files" || exit 2
log="$out/serial.log"
: >"$log" || { echo "run_report_boot: cannot write $log" >&2; exit 2; }

# A 16 MiB FAT disk without a partition table; OVMF's shell maps it as FS0:.
printf '%s\r\n' '@echo -off' 'fs0:' 'BoardLayerReport.efi -x' 'echo REPORT-APP-USAGE-EXIT %lasterror%' \
  'BoardReportAudit.efi before' 'BoardLayerReport.efi -o fs0:\bringup\report' \
  'echo REPORT-APP-EXIT %lasterror%' 'BoardReportAudit.efi after' >"$work/startup.nsh"
[ -z "$startup" ] || cp "$startup" "$work/startup.nsh" || exit 2
disk="$work/disk.img"
mformat -C -i "$disk" -T 32768 -h 64 -s 32 :: &&
  mcopy -i "$disk" "$work/startup.nsh" ::/startup.nsh &&
  mcopy -i "$disk" "$app" ::/BoardLayerReport.efi &&
  mcopy -i "$disk" "$audit" ::/BoardReportAudit.efi || { echo "run_report_boot: cannot make the FAT disk" >&2; exit 2; }
start=$(date +%s%N)
"$here/../run_ovmf.sh" --disk "$disk" --code "$code" --vars "$OVMF_VARS" --log "$log" \
  --timeout "$timeout_s" --reboot >"$work/qemu.out" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

# The launcher's clean copy (escape sequences and CRs dropped, cursor
# positioning a line break, as in the other runners); the report's cutter
# reads the raw log.
mv "$log.txt" "$out/serial.txt" 2>/dev/null || : >"$out/serial.txt"
mcopy -s -n -i "$disk" ::/bringup/report "$out/files/" 2>"$work/mcopy.err" ||
  echo "run_report_boot: no report directory on the disk: $(tr '\n' ' ' <"$work/mcopy.err")" >&2

seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
fail=()
verdict_exit_status "$status" "$PASS_CODE" "$timeout_s" witness
if [ ${#fail[@]} -eq 0 ]; then
  echo "run_report_boot: QEMU ended through the witness (status $status) after ${seconds} s"
  exit 0
fi
for f in "${fail[@]}"; do echo "run_report_boot: FAIL: $f" >&2; done
echo "run_report_boot: ${seconds} s; serial log: $log; QEMU: $(tr '\n' ' ' <"$work/qemu.out")" >&2
exit 1
