#!/usr/bin/env bash
# run_debug_log_boot.sh [--log FILE] [--timeout SECONDS] [BUILD_DIR]
#
# Boots OVMF_CODE_BOARD-Debug.fd (the DEBUG board files, the test-only
# companions and BoardDebugLogCompanion, which prints every debug record the
# status-code router hands it as a "DEBUGLOG " line on the serial port) with
# run_fv_boot.sh and the default checker, so the DEBUG files must pass the
# same checks as the RELEASE ones; then judges the messages:
#   - every line of expected_debug_log.txt matches a whole message, in order;
#   - in each boot the GANV region is patched to the page the NVS message
#     names;
#   - no message shows a format the printer did not know (a "%" left over).
# Exit status: 0 pass, 1 fail, 2 usage or missing files.
set -u
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
log="" timeout_s=200 build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "run_debug_log_boot: unknown option '$1'" >&2; usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
[ -n "$build" ] || build=build
expected=$here/expected_debug_log.txt
[ -n "$log" ] || log=$(mktemp "${TMPDIR:-/tmp}/debug_log_boot.XXXXXX")

"$here/run_fv_boot.sh" --quiet --code "$build/fw/OVMF_CODE_BOARD-Debug.fd" \
  --checker "$build/fw/apps/BoardFvCheck.efi" --expected "$here/expected_fv_checks.txt" \
  --log "$log" --timeout "$timeout_s" "$build"
boot=$?
[ "$boot" = 2 ] && exit 2

fail=()
[ "$boot" = 0 ] || fail+=("the DEBUG code image failed the board checks")
mapfile -t messages < <(sed -n 's/^DEBUGLOG //p' "$log.txt")
[ ${#messages[@]} -gt 0 ] || fail+=("no DEBUGLOG line: no debug record reached the handler")

at=0 matched=0 total=0
while IFS= read -r pattern; do
  case "$pattern" in ''|'#'*) continue ;; esac
  total=$((total + 1))
  while [ "$at" -lt ${#messages[@]} ] && ! [[ ${messages[$at]} =~ ^${pattern}$ ]]; do
    at=$((at + 1))
  done
  if [ "$at" -ge ${#messages[@]} ]; then
    fail+=("missing, or out of order: $pattern")
    break
  fi
  matched=$((matched + 1))
  at=$((at + 1))
done <"$expected"

pages=$(printf '%s\n' "${messages[@]}" | sed -n 's/^SmbNvsAreaDxe: NVS page at \(0x[0-9A-F]*\)$/\1/p')
regions=$(printf '%s\n' "${messages[@]}" | sed -n 's/^SmbNvsAreaDxe: DSDT at .* GANV region at \(0x[0-9A-F]*\),.*$/\1/p')
[ -n "$pages" ] && [ "$pages" = "$regions" ] ||
  fail+=("NVS pages [$(echo $pages)] and GANV regions [$(echo $regions)] differ")
leftover=$(printf '%s\n' "${messages[@]}" | grep -m1 '%')
[ -z "$leftover" ] || fail+=("unformatted: $leftover")

if [ ${#fail[@]} -eq 0 ]; then
  echo "run_debug_log_boot: PASS: ${#messages[@]} messages, $matched of $total expected in order"
  exit 0
fi
for f in "${fail[@]}"; do echo "run_debug_log_boot: FAIL: $f"; done
echo "run_debug_log_boot: serial log $log.txt"
exit 1
