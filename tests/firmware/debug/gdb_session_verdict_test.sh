#!/usr/bin/env bash
# gdb_session_verdict_test.sh
#
# check_gdb_session.sh on canned gdb transcripts, without QEMU: the lines a
# passing session prints, then broken one way per case. The passing case
# must pass, every other case must fail naming its cause.

set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/gdb_session_verdict.XXXXXX")
trap 'rm -rf "$work"' EXIT

good='board-symbols: TavrinOntraDxe.debug at 0xea20000
SESSION system-table 0xf5eb018
SESSION load-address 0xea20000
Breakpoint 1 at 0xea21074: file drivers/board_controller/TavrinOntraDxe.cpp, line 4.
Breakpoint 1, BoardControllerReadyToBoot (Event=0xea2af18) at drivers/board_controller/TavrinOntraDxe.cpp:4
#0  BoardControllerReadyToBoot (Event=0xea2af18) at drivers/board_controller/TavrinOntraDxe.cpp:4
#1  0x000000000feaea6e in ?? ()
SESSION event 0xea2af18
SESSION event-word 0x746e7665
SESSION gST 0xf5eb018
SESSION gBS 0xfeb7100
SESSION st-boot-services 0xfeb7100
SESSION ud2 at 0xea21074'

# name|gdb status|sed program on the transcript|text the verdict must hold
cases=(
  "passes|0||PASS: TavrinOntraDxe at 0xea20000"
  "gdb timed out|124||gdb ended with status 124"
  "other function|0|s/^#0  BoardControllerReadyToBoot/#0  DriverEntryRoutine/|frame #0 is not BoardControllerReadyToBoot"
  "other line|0|s/^\(#0 .*\)TavrinOntraDxe.cpp:4$/\1TavrinOntraDxe.cpp:6/|frame #0 is not"
  "no source|0|s/^#0  BoardControllerReadyToBoot (Event=0xea2af18) at .*/#0  0x000000000ea21074 in ?? ()/|frame #0 is not"
  "no caller frame|0|/^#1 /d|no frame #1"
  "caller in the image|0|s/^#1 .*/#1  0x0ea21100 in DriverEntryRoutine () at drivers\/board_controller\/TavrinOntraDxe.cpp:12/|frame #1 is in the board image"
  "event read wrong|0|s/event-word 0x746e7665/event-word 0x0/|not the core's event signature"
  "gST read wrong|0|s/^SESSION gST .*/SESSION gST 0xf5ec018/|is not the system table"
  "gBS read wrong|0|s/^SESSION gBS .*/SESSION gBS 0x0/|is not the system table's BootServices"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r name status edit want <<<"$case"
  out="$work/${name// /_}"
  mkdir -p "$out"
  printf '%s\n' "$good" | sed -e "$edit" >"$out/gdb.txt"
  echo "$status" >"$out/gdb.status"
  verdict=$(BOARD_GDB_BREAK_LINE=4 "$here/check_gdb_session.sh" "$out" 2>&1)
  got=$?
  if [ "$name" = passes ]; then expect=0; else expect=1; fi
  if [ "$got" -ne "$expect" ] || ! grep -qF -- "$want" <<<"$verdict"; then
    echo "FAIL $name: status $got (expected $expect), verdict: $verdict"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
[ "$failures" -eq 0 ] && echo "gdb_session_verdict_test: ${#cases[@]} cases" && exit 0
exit 1
