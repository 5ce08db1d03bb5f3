#!/usr/bin/env bash
# runner_verdict_test.sh DSDT.aml IMAGE_LIST
#
# The verdict of run_firmware_tests.sh on canned serial logs, without QEMU:
# RUN_OVMF points the runner at a stand-in that writes the log of the case
# and ends with the case's QEMU status. The passing log is built here from
# expected_checks.txt and the iasl-compiled DSDT (its dump and its GANV
# region as the application reports them); each other case breaks it in one
# way and must fail with its own reason.
set -u

here=$(cd "$(dirname "$0")" && pwd)
dsdt=${1:?usage: runner_verdict_test.sh DSDT.aml IMAGE_LIST}
image_list=${2:?usage: runner_verdict_test.sh DSDT.aml IMAGE_LIST}
readonly SENTINEL=BOARD-FIRMWARE-TEST-COMPLETE PASS_STATUS=33 FAIL_STATUS=35

work=$(mktemp -d "${TMPDIR:-/tmp}/runner_verdict_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Files the runner insists on; the stand-in never boots them.
mkdir -p "$work/images"
: >"$work/app.efi"
cp "$image_list" "$work/images/BoardImages.txt"
while read -r name; do
  : >"$work/images/$name.efi"
done <"$image_list"

cat >"$work/runner" <<'RUNNER'
#!/usr/bin/env bash
log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --log) log=$2; shift 2 ;;
    *) shift ;;
  esac
done
cp "$CANNED_LOG" "$log"
cp "$CANNED_LOG" "$log.txt"
echo "run_ovmf: QEMU exited with status $CANNED_STATUS after 0.1 s" >&2
exit "$CANNED_STATUS"
RUNNER
chmod +x "$work/runner"

# ---- The passing log -------------------------------------------------------------------
hex=$(od -An -tx1 -v "$dsdt" | tr -d ' \n' | tr 'a-f' 'A-F')
at=$(printf '%s' "$hex" | grep -ob '5B8047414E56' | head -n 1 | cut -d: -f1)
[ -n "$at" ] || { echo "runner_verdict_test: no GANV OperationRegion in $dsdt" >&2; exit 2; }
byte() { printf '%s' "${hex:$(( at + 2 * $1 )):2}"; }
offset="$(byte 11)$(byte 10)$(byte 9)$(byte 8)"
length="$(byte 14)$(byte 13)"
expected=$(grep -vE '^\s*(#|$)' "$here/expected_checks.txt" | awk '{print $1}')
count=$(printf '%s\n' "$expected" | grep -c .)
{
  echo "Shell> load fs0:\\board\\BoardDxeAnchor.efi"
  echo "Image 'fs0:\\board\\BoardDxeAnchor.efi' loaded at DE75000 - Success"
  echo "Shell> fs0:\\BoardFirmwareTest.efi"
  echo "BoardFirmwareTest on OVMF: chipset registers expected to read 0x00000000"
  printf 'PASS %s\n' $expected
  echo "REPORT == DSDT at 0x7F8F5000, $(( ${#hex} / 2 )) bytes, checksum valid"
  echo "REPORT   OperationRegion (GANV, SystemMemory, 0x$offset, 0x$length)"
  for (( index = 0; index < ${#hex}; index += 32 )); do
    printf 'REPORT   dsdt 0x%04X: %s\n' $(( index / 2 )) "$(printf '%s' "${hex:index:32}" | sed 's/../& /g; s/ $//')"
  done
  echo "$count passed, 0 failed"
  echo "$SENTINEL"
} >"$work/pass.log"

first_pass=$(grep -m 1 '^PASS ' "$work/pass.log")
# ---- Cases: name, QEMU status, how the log is broken (sed program), expected verdict ----
cases=(
  "pass|$PASS_STATUS||run_firmware_tests: PASS: $count checks passed"
  "no sentinel|$PASS_STATUS|/^$SENTINEL\$/d|FAIL: no sentinel line $SENTINEL"
  "anchor not loaded by the shell|$PASS_STATUS|/^Image 'fs0:.*BoardDxeAnchor.efi' loaded at /d|FAIL: no \"Image 'fs0:\\board\\BoardDxeAnchor.efi' loaded at ... - Success\" from the shell's load"
  "QEMU status 0|0||FAIL: QEMU shut down without the application's exit code"
  "failed code|$FAIL_STATUS||FAIL: the application reported failed checks"
  "duplicate PASS|$PASS_STATUS|0,/^PASS /{/^PASS /p}|FAIL: check ${first_pass#PASS } (2 PASS lines)"
  "broken DSDT dump|$PASS_STATUS|0,/^REPORT   dsdt 0x0000: /s/^\\(REPORT   dsdt 0x0000: .. .. .. .. .. .. .. .. .. \\)../\\100/|FAIL: iasl -d"
  "indented FAIL|$PASS_STATUS|/^$SENTINEL\$/i\\  FAIL BoardController.Late: indented by the console|FAIL: indented result line"
  "result after the sentinel|$PASS_STATUS|0,/^PASS /{/^PASS /d};\$a\\$first_pass|FAIL: result line after the sentinel"
)

# The cases run side by side, each on its own copy of the log.
run_case() {
  local index=$1 status=$2 program=$3
  sed "$program" "$work/pass.log" >"$work/case$index.log"
  CANNED_LOG="$work/case$index.log" CANNED_STATUS=$status RUN_OVMF="$work/runner" \
    "$here/run_firmware_tests.sh" --quiet --images "$work/images" --app "$work/app.efi" --dsdt "$dsdt" \
    >"$work/case$index.out" 2>&1
  echo $? >"$work/case$index.status"
}
for index in "${!cases[@]}"; do
  IFS='|' read -r name status program want <<<"${cases[index]}"
  run_case "$index" "$status" "$program" &
done
wait

failures=0
for index in "${!cases[@]}"; do
  IFS='|' read -r name status program want <<<"${cases[index]}"
  output=$(cat "$work/case$index.out")
  verdict=$(cat "$work/case$index.status")
  want_status=1
  [ "$name" != pass ] || want_status=0
  if [ "$verdict" = "$want_status" ] && printf '%s\n' "$output" | grep -qF -- "$want"; then
    echo "ok   $name"
  else
    echo "FAIL $name: exit $verdict (expected $want_status), output without '$want':"
    printf '%s\n' "$output" | sed 's/^/       /'
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || { echo "runner_verdict_test: $failures case(s) failed"; exit 1; }
echo "runner_verdict_test: all ${#cases[@]} cases judged as expected"
