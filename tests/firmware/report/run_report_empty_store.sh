#!/usr/bin/env bash
# run_report_empty_store.sh --code FD --app EFI --audit EFI --out DIR --boardsim TOOL --image-list FILE
#
# A fresh board, before its setup defaults are stored: the board code image
# FD boots on an empty variable store (nothing writes the board's variables
# first), BoardLayerReport.efi -o runs in the shell, and boardsim-boot
# --compare puts its report beside the prediction from the files it wrote
# (dsdt.aml, and variables.bin, which holds no record) with the images of
# the list booted. Passes when the application wrote an empty variables.bin,
# the document shows the three variables absent, and the comparison has no
# unexplained difference (the prediction boots without them as well).
set -u
here=$(cd "$(dirname "$0")" && pwd)
boot=() out="" boardsim="" list=""
while [ $# -gt 0 ]; do
  case "$1" in
    --code|--app|--audit) boot+=("$1" "$2"); shift 2 ;;
    --out) boot+=("$1" "$2"); out=$2; shift 2 ;;
    --boardsim) boardsim=$2; shift 2 ;;
    --image-list) list=$2; shift 2 ;;
    *) echo "run_report_empty_store: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] && [ -n "$boardsim" ] && [ -n "$list" ] || { sed -n '2p' "$0" >&2; exit 2; }
mkdir -p "$out" || exit 2
# The default script's witness "before" would store the board's variables
# and reset; this one only reports, then the witness ends QEMU.
printf '%s\r\n' '@echo -off' 'fs0:' 'BoardLayerReport.efi -o fs0:\bringup\report' \
  'echo REPORT-APP-EXIT %lasterror%' 'BoardReportAudit.efi after' >"$out/startup.nsh"
"$here/run_report_boot.sh" --timeout 300 "${boot[@]}" --startup "$out/startup.nsh" || exit 1

fail=0
report="$out/files/report"
for f in report.json dsdt.aml variables.bin; do
  [ -f "$report/$f" ] || { echo "run_report_empty_store: FAIL: the application wrote no $f"; fail=1; }
done
[ "$fail" = 0 ] || exit 1
if [ -s "$report/variables.bin" ]; then
  echo "run_report_empty_store: FAIL: variables.bin holds $(stat -c %s "$report/variables.bin") bytes on an empty store"
  fail=1
fi
grep -q 'REPORT-APP-EXIT 0x0' "$out/serial.log" ||
  { echo "run_report_empty_store: FAIL: the shell did not see the application exit with EFI_SUCCESS"; fail=1; }
only=()
while read -r name; do
  [ -z "$name" ] || only+=(--only "$name")
done <"$list"
"$boardsim" --compare "$report/report.json" --dsdt "$report/dsdt.aml" --variable "$report/variables.bin" \
  "${only[@]}" >"$out/comparison.txt" 2>&1
status=$?
if [ "$status" != 0 ]; then
  echo "run_report_empty_store: FAIL: boardsim-boot --compare exited $status: $(grep -E 'DIFFERS|refused|^==' "$out/comparison.txt" | tail -n 5)"
  fail=1
fi
for name in Setup AmdSetup TavrinOntraNewPowerUpVarstore; do
  grep -Eq "^  agrees +variable\.$name +absent \(EFI_NOT_FOUND\) \| absent \(EFI_NOT_FOUND\)$" "$out/comparison.txt" ||
    { echo "run_report_empty_store: FAIL: variable $name is not absent on both sides"; fail=1; }
done
[ "$fail" = 0 ] || exit 1
echo "run_report_empty_store: PASS: $(tail -n 1 "$out/comparison.txt")"
