#!/usr/bin/env bash
# run_report_test.sh --code FD --app EFI --audit EFI --out DIR --check TOOL --expect board|stock
#                    [--boardsim TOOL --image-list FILE] [check options]
# One OVMF run of the board report application (run_report_boot.sh), then,
# with --boardsim, boardsim-boot --compare of its report with the prediction
# from the variables and DSDT the application wrote (the images of the list,
# the ones the code image carries, booted), and board_report_check's
# verdict on what the run left in DIR.
set -u
here=$(cd "$(dirname "$0")" && pwd)
boot=() check=() boardsim="" list="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --code|--app|--audit) boot+=("$1" "$2"); shift 2 ;;
    --out) boot+=("$1" "$2"); check+=(--run "$2"); out=$2; shift 2 ;;
    --check) tool=$2; shift 2 ;;
    --boardsim) boardsim=$2; shift 2 ;;
    --image-list) list=$2; check+=("$1" "$2"); shift 2 ;;
    *) check+=("$1" "$2"); shift 2 ;;
  esac
done
"$here/run_report_boot.sh" --timeout 300 "${boot[@]}" || exit 1
if [ -n "$boardsim" ]; then
  report="$out/files/report"
  only=()
  while read -r name; do
    [ -z "$name" ] || only+=(--only "$name")
  done <"$list"
  "$boardsim" --compare "$report/report.json" --dsdt "$report/dsdt.aml" --variable "$report/variables.bin" \
    "${only[@]}" >"$out/comparison.txt" 2>&1
  status=$?
  [ "$status" = 0 ] || echo "run_report_test: boardsim-boot --compare exited $status: $(tail -n 1 "$out/comparison.txt")"
  check+=(--comparison "$out/comparison.txt")
fi
"$tool" "${check[@]}"
