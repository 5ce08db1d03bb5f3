#!/usr/bin/env bash
# run_fv_boot.sh [options] [BUILD_DIR]
#
# Boots OVMF's code image with the board files in its DXE volume (the board
# layer's ten drivers and the two test-only companions, dispatched from flash
# by OVMF's DXE core) and judges what the checker BoardFvCheck.efi reports.
#
#   BUILD_DIR            a host build directory (default: ./build)
#   --code FILE          the OVMF code image (default BUILD_DIR/fw/OVMF_CODE_BOARD.fd)
#   --checker FILE       BoardFvCheck.efi (default BUILD_DIR/fw/apps/BoardFvCheck.efi)
#   --expected FILE      the check names that must pass (default expected_fv_checks.txt here)
#   --log FILE           keep the serial log in FILE
#   --timeout SECONDS    QEMU is killed after this long (default 90)
#   --report             print the checker's report before the verdict
#   --quiet              print only the verdict (and the failures)
#
# QEMU is started by the runners' one launcher, ../run_ovmf.sh. The test
# disk is a FAT folder holding only \EFI\BOOT\BOOTX64.EFI (the checker), so OVMF's boot manager starts it as the disk's boot option after
# signalling ReadyToBoot. The variable store is a fresh copy of
# OVMF_VARS_4M.fd. The first boot finds no board variables: the checker writes
# them with SetVariable and resets; QEMU runs on (no -no-reboot), the pflash
# store keeps them, and in the second boot the drivers read them at their
# entry and the checker checks. The run passes only when all of these hold:
#   - QEMU ended through isa-debug-exit with the checker's pass code 0x10
#     (status 33); a time-out, a crash, a shutdown or the fail code fails;
#   - exactly one first-boot line, before the second boot's results;
#   - "<N> passed, 0 failed" followed by the sentinel BOARD-FV-BOOT-COMPLETE;
#   - one "PASS <name>" line per expected check and no other result line,
#     neither indented nor after the sentinel;
#   - iasl -d of the DSDT the checker dumped shows no checksum complaint and
#     the GANV region the checker reported;
#   - the volume the checker saw the board files come from is, by UEFIExtract
#     of the code image, the one that holds them.
# Exit status: 0 pass, 1 fail, 2 usage or missing files.

set -u

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../verdict.sh
. "$here/../verdict.sh"
usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

readonly PASS_CODE=16 SENTINEL=BOARD-FV-BOOT-COMPLETE
OVMF_VARS=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}

build="" code="" checker="" expected="$here/expected_fv_checks.txt" log="" timeout_s=90 report=0 quiet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --code) [ $# -ge 2 ] || usage; code=$2; shift 2 ;;
    --checker) [ $# -ge 2 ] || usage; checker=$2; shift 2 ;;
    --expected) [ $# -ge 2 ] || usage; expected=$2; shift 2 ;;
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --report) report=1; shift ;;
    --quiet) quiet=1; shift ;;
    -h|--help) usage ;;
    -*) echo "run_fv_boot: unknown option '$1'" >&2; usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
[ -n "$build" ] || build=build
[ -n "$code" ] || code="$build/fw/OVMF_CODE_BOARD.fd"
[ -n "$checker" ] || checker="$build/fw/apps/BoardFvCheck.efi"
case "$timeout_s" in ''|*[!0-9]*) echo "run_fv_boot: bad --timeout '$timeout_s'" >&2; exit 2 ;; esac
missing=0
for f in "$code" "$checker" "$expected" "$OVMF_VARS"; do
  [ -f "$f" ] || { echo "run_fv_boot: missing $f" >&2; missing=1; }
done
[ "$missing" = 0 ] || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/run_fv_boot.XXXXXX")
keep=0 extract_pid=""
finish() {
  # Only the process this script started, by pid.
  [ -n "$extract_pid" ] && kill "$extract_pid" 2>/dev/null
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/esp/EFI/BOOT"
cp "$checker" "$work/esp/EFI/BOOT/BOOTX64.EFI"
[ -n "$log" ] || log="$work/serial.log"
: >"$log" || { echo "run_fv_boot: cannot write $log" >&2; exit 2; }

# The independent reader of the code image runs while QEMU boots.
if command -v UEFIExtract >/dev/null; then
  cp "$code" "$work/code.fd"
  (cd "$work" && UEFIExtract code.fd report >/dev/null 2>&1) &
  extract_pid=$!
fi

start=$(date +%s%N)
# The checker's reset must reboot in the same process (the pflash store
# keeps the variables), so --reboot; a guest that resets for ever ends at the
# time-out.
"$here/../run_ovmf.sh" --esp "$work/esp" --code "$code" --vars "$OVMF_VARS" --log "$log" \
  --timeout "$timeout_s" --reboot >"$work/qemu.out" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
clean="$log.txt"
[ -f "$clean" ] || : >"$clean"

results=$(grep -E '^(PASS|FAIL|SKIP) ' "$clean")
if [ "$report" = 1 ]; then
  sed -n 's/^REPORT //p' "$clean" | grep -v '^  dsdt 0x'
  echo
fi
[ "$quiet" = 1 ] || printf '%s\n' "$results"

fail=()
verdict_exit_status "$status" "$PASS_CODE" "$timeout_s" checker

first_boot=$(grep -n '^REPORT first boot: board variables written -> EFI_SUCCESS; resetting$' "$clean")
first_boots=$(printf '%s' "$first_boot" | grep -c .)
first_result=$(grep -nE '^(PASS|FAIL|SKIP) ' "$clean" | head -n 1)
if [ "$first_boots" != 1 ]; then
  fail+=("$first_boots first-boot lines, expected exactly one")
elif [ -n "$first_result" ] && [ "${first_result%%:*}" -le "${first_boot%%:*}" ]; then
  fail+=("a result line comes before the first boot's reset")
fi

verdict_results "$clean" "$SENTINEL" "$expected"
verdict_dsdt "$clean" "$work" installed

# The volume the board files were dispatched from, by an independent reader
# of the code image: the FFSv2 volume listed last before the first board file.
volume=$(sed -n 's/^REPORT   DXE volume Fv({\([0-9A-F-]*\)})$/\1/p' "$clean")
if [ -z "$volume" ]; then
  fail+=("the checker named no volume the board files came from")
elif ! command -v UEFIExtract >/dev/null; then
  fail+=("UEFIExtract not found (Debian package uefitool-cli)")
else
  wait "$extract_pid"
  extract_pid=""
  holder=$(awk -F'|' '/^ *Volume /{v=$NF} /\| BoardDxeAnchor *$/{print v; exit}' "$work/code.fd.report.txt" |
           grep -oE '[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}')
  [ "$holder" = "$volume" ] ||
    fail+=("the checker saw the board files in Fv($volume), UEFIExtract finds them in Fv(${holder:-nothing})")
fi

seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ ${#fail[@]} -eq 0 ]; then
  echo "run_fv_boot: PASS: $expected_count checks passed, board files dispatched from Fv($volume)," \
       "QEMU status $status, ${seconds} s (two boots)"
  exit 0
fi
keep=1
for f in "${fail[@]}"; do echo "run_fv_boot: FAIL: $f"; done
echo "run_fv_boot: ${seconds} s; serial log: $log (clean copy $clean); QEMU: $(tr '\n' ' ' <"$work/qemu.out")"
exit 1
