#!/usr/bin/env bash
# run_report_pcd_selector.sh --code FD --app EFI --audit EFI --out DIR --boardsim TOOL --image-list FILE
#                            --store DMPSTORE
#
# The UARTs' PCD path on a platform whose PCD database does not have the
# selector tokens: FD (an OVMF EDK II builds, about 47 dynamic tokens) boots
# with DMPSTORE's variables loaded into its store by the shell's dmpstore -l
# (an AmdSetup whose UART 0 byte, offset 390, is neither 0 nor 15, so
# LegacyUart0Dxe takes the PCD path), then, after a reset, the report runs.
# Passes when the boot gets through to the witness, the report shows that
# AmdSetup byte and both selector tokens absent (EDK II's PcdDxe answering
# GetNextToken for them), and boardsim-boot --compare of the report with the
# files the application wrote has no unexplained difference.
set -u
here=$(cd "$(dirname "$0")" && pwd)
boot=() out="" boardsim="" list="" store=""
while [ $# -gt 0 ]; do
  case "$1" in
    --code|--app|--audit) boot+=("$1" "$2"); shift 2 ;;
    --out) boot+=("$1" "$2"); out=$2; shift 2 ;;
    --boardsim) boardsim=$2; shift 2 ;;
    --image-list) list=$2; shift 2 ;;
    --store) store=$2; shift 2 ;;
    *) echo "run_report_pcd_selector: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] && [ -n "$boardsim" ] && [ -n "$list" ] && [ -f "$store" ] || { sed -n '2,3p' "$0" >&2; exit 2; }
mkdir -p "$out" || exit 2
cp "$store" "$out/store.bin" || exit 2
# First boot: load the variables, leave a mark, reset so the drivers read
# them at their entry. Second boot: the report, then the witness ends QEMU.
printf '%s\r\n' '@echo -off' 'fs0:' 'if not exist fs0:\loaded then' '  dmpstore -all -l fs0:\store.bin' \
  '  echo loaded > fs0:\loaded' '  reset' 'endif' 'BoardLayerReport.efi -o fs0:\bringup\report' \
  'echo REPORT-APP-EXIT %lasterror%' 'BoardReportAudit.efi after' >"$out/startup.nsh"
"$here/run_report_boot.sh" --timeout 300 "${boot[@]}" --startup "$out/startup.nsh" --file "$out/store.bin" || exit 1

report="$out/files/report"
fail=0
grep -q 'REPORT-APP-EXIT 0x0' "$out/serial.log" ||
  { echo "run_report_pcd_selector: FAIL: the shell did not see the application exit with EFI_SUCCESS"; fail=1; }
python3 - "$report/report.json" <<'PY' || fail=1
import json, sys
facts = json.load(open(sys.argv[1]))["facts"]
faults = []
amd = facts["variable.AmdSetup"].get("value", "")
byte = int(amd[780:782], 16) if len(amd) >= 782 else None
if byte in (None, 0, 15):
    faults.append(f"AmdSetup byte 390 is {byte}: the PCD path is not taken")
for key in ("pcd.446", "pcd.447"):
    if facts[key] != {"status": "EFI_NOT_FOUND"}:
        faults.append(f"{key} is {facts[key]}, expected absent (EFI_NOT_FOUND)")
for f in faults:
    print("run_report_pcd_selector: FAIL:", f)
sys.exit(1 if faults else 0)
PY
only=()
while read -r name; do
  [ -z "$name" ] || only+=(--only "$name")
done <"$list"
"$boardsim" --compare "$report/report.json" --dsdt "$report/dsdt.aml" --variable "$report/variables.bin" \
  "${only[@]}" >"$out/comparison.txt" 2>&1
status=$?
if [ "$status" != 0 ]; then
  echo "run_report_pcd_selector: FAIL: boardsim-boot --compare exited $status: $(grep -E 'DIFFERS|refused|^==' "$out/comparison.txt" | tail -n 5)"
  fail=1
fi
[ "$fail" = 0 ] || exit 1
echo "run_report_pcd_selector: PASS: $(tail -n 1 "$out/comparison.txt")"
