#!/usr/bin/env bash
# run_firmware_tests.sh [options] [BUILD_DIR]
#
# Boots the board layer's ten driver images in OVMF under QEMU with the test
# application BoardFirmwareTest.efi and judges the run.
#
#   BUILD_DIR            a host build directory (default: ./build); the images
#                        are taken from BUILD_DIR/fw/images, the application
#                        from BUILD_DIR/fw/apps, the DSDT from
#                        BUILD_DIR/fixtures/dsdt_ganv.aml
#   --images DIR         driver images (<Name>.efi)
#   --app FILE           BoardFirmwareTest.efi
#   --dsdt FILE          iasl-compiled DSDT that replaces QEMU's
#   --expected FILE      the check names that must pass (default: expected_checks.txt
#                        beside this script)
#   --log FILE           keep the serial log in FILE (and FILE.txt)
#   --timeout SECONDS    QEMU is killed after this long (default 120)
#   --report             print the application's boot report before the verdict
#   --quiet              print only the verdict (and the failures)
#
# The ESP folder holds startup.nsh (loads the anchor driver with the shell's
# own `load`, runs the application, then `reset -s`), BoardFirmwareTest.efi,
# board/<Name>.efi and board/dsdt.aml; run_ovmf.sh boots it with a fresh copy
# of OVMF's variable store. The run passes only when all of these hold
# together:
#   - the shell reported the anchor loaded from its file with "Success" (its
#     entry returned EFI_SUCCESS and it stayed resident);
#   - QEMU ended through the isa-debug-exit port with the application's
#     "all passed" code (0x10, QEMU status 33); a time-out, a reset, a crash or
#     the "failed" code (0x11) fails;
#   - the console shows "<N> passed, 0 failed" followed by the sentinel line
#     BOARD-FIRMWARE-TEST-COMPLETE;
#   - every name in the expected list has exactly one "PASS <name>" line, and
#     no other result line (FAIL, SKIP, or a PASS of a name not in the list)
#     appears, neither indented nor after the sentinel; N equals the number
#     of expected checks;
#   - the DSDT as the drivers left it in OVMF's memory (dumped in the report)
#     disassembles with iasl without a checksum complaint and shows the GANV
#     OperationRegion at the address and length the application reported.
# The QEMU runner is run_ovmf.sh beside this script, or the command in the
# environment variable RUN_OVMF (the verdict's own test hands it canned logs).
# Exit status: 0 pass, 1 fail, 2 usage or missing files.

set -u

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=verdict.sh
. "$here/verdict.sh"
usage() {
  sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

readonly PASS_CODE=16 SENTINEL=BOARD-FIRMWARE-TEST-COMPLETE

build="" images="" app="" dsdt="" expected="$here/expected_checks.txt" log="" timeout_s=120
report=0 quiet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --images) [ $# -ge 2 ] || usage; images=$2; shift 2 ;;
    --app) [ $# -ge 2 ] || usage; app=$2; shift 2 ;;
    --dsdt) [ $# -ge 2 ] || usage; dsdt=$2; shift 2 ;;
    --expected) [ $# -ge 2 ] || usage; expected=$2; shift 2 ;;
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --report) report=1; shift ;;
    --quiet) quiet=1; shift ;;
    -h|--help) usage ;;
    -*) echo "run_firmware_tests: unknown option '$1'" >&2; usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
[ -n "$build" ] || build=build
[ -n "$images" ] || images="$build/fw/images"
[ -n "$app" ] || app="$build/fw/apps/BoardFirmwareTest.efi"
[ -n "$dsdt" ] || dsdt="$build/fixtures/dsdt_ganv.aml"

# The build writes its list of images beside them.
[ -f "$images/BoardImages.txt" ] || { echo "run_firmware_tests: missing $images/BoardImages.txt" >&2; exit 2; }
mapfile -t IMAGES <"$images/BoardImages.txt"
readonly IMAGES

missing=0
for f in "$app" "$dsdt" "$expected"; do
  [ -f "$f" ] || { echo "run_firmware_tests: missing $f" >&2; missing=1; }
done
for name in "${IMAGES[@]}"; do
  [ -f "$images/$name.efi" ] || { echo "run_firmware_tests: missing $images/$name.efi" >&2; missing=1; }
done
[ "$missing" = 0 ] || exit 2

work=$(mktemp -d "${TMPDIR:-/tmp}/run_firmware_tests.XXXXXX")
keep=0
finish() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap finish EXIT

esp="$work/esp"
mkdir -p "$esp/board"
cp "$app" "$esp/BoardFirmwareTest.efi"
cp "$dsdt" "$esp/board/dsdt.aml"
for name in "${IMAGES[@]}"; do
  cp "$images/$name.efi" "$esp/board/$name.efi"
done
# The shell's `load` takes the anchor from a file device path, as no other
# part of the run does. `reset -s` only runs if the application came back
# without ending QEMU, which the status check below counts as a failure.
printf 'load fs0:\\board\\BoardDxeAnchor.efi\r\nfs0:\\BoardFirmwareTest.efi\r\nreset -s\r\n' >"$esp/startup.nsh"
[ -n "$log" ] || log="$work/serial.log"

start=$(date +%s%N)
"${RUN_OVMF:-$here/run_ovmf.sh}" --esp "$esp" --log "$log" --timeout "$timeout_s" 2>"$work/run_ovmf.err"
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
clean="$log.txt"
[ -f "$clean" ] || : >"$clean"

results=$(grep -E '^(PASS|FAIL|SKIP) ' "$clean")
if [ "$report" = 1 ]; then
  sed -n 's/^REPORT //p' "$clean"
  echo
fi
if [ "$quiet" = 0 ]; then
  printf '%s\n' "$results"
fi

fail=()
verdict_exit_status "$status" "$PASS_CODE" "$timeout_s" application " (it returned to the shell, or never ran)"
verdict_results "$clean" "$SENTINEL" "$expected"
grep -qiE "^Image 'FS0:\\\\board\\\\BoardDxeAnchor\\.efi' loaded at [0-9A-Fa-f]+ - Success\$" "$clean" ||
  fail+=("no \"Image 'fs0:\\board\\BoardDxeAnchor.efi' loaded at ... - Success\" from the shell's load")
verdict_dsdt "$clean" "$work" patched

seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ ${#fail[@]} -eq 0 ]; then
  echo "run_firmware_tests: PASS: $expected_count checks passed in OVMF, the patched DSDT disassembles," \
       "QEMU status $status; $(sed -n 's/^run_ovmf: QEMU exited with status [0-9]* after //p' "$work/run_ovmf.err")" \
       "in QEMU, ${seconds} s in all"
  exit 0
fi
keep=1
for f in "${fail[@]}"; do echo "run_firmware_tests: FAIL: $f"; done
echo "run_firmware_tests: ${seconds} s; serial log: $log (clean copy $clean); run_ovmf: $(cat "$work/run_ovmf.err")"
exit 1
