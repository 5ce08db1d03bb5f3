#!/usr/bin/env bash
# run_report_test.sh --code FD --app EFI --audit EFI --out DIR --check TOOL --expect board|stock [check options]
# One OVMF run of the board report application (run_report_boot.sh), then
# board_report_check's verdict on what it left in DIR.
set -u
here=$(cd "$(dirname "$0")" && pwd)
boot=() check=()
while [ $# -gt 0 ]; do
  case "$1" in
    --code|--app|--audit) boot+=("$1" "$2"); shift 2 ;;
    --out) boot+=("$1" "$2"); check+=(--run "$2"); shift 2 ;;
    --check) tool=$2; shift 2 ;;
    *) check+=("$1" "$2"); shift 2 ;;
  esac
done
"$here/run_report_boot.sh" --timeout 150 "${boot[@]}" || exit 1
"$tool" "${check[@]}"
