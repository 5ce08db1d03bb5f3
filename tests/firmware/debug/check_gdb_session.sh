#!/usr/bin/env bash
# check_gdb_session.sh OUT
#
# The verdict on a run_debug_session.sh gdb session, from OUT/gdb.txt and
# OUT/gdb.status; writes OUT/session.env (load address, system table, where
# ud2 was written) for check_named_fault.sh. Passes when gdb ended by itself
# and
#   - frame #0 is BoardControllerReadyToBoot at its first statement in a
#     RELEASE image (drivers/board_controller/TavrinOntraDxe.cpp, the line of
#     its CloseEvent; BOARD_GDB_BREAK_LINE gives another), frame #1 outside
#     the board image;
#   - Event's first word is the DXE core's event signature "evnt";
#   - gST as the driver sees it is the system table the script found, and
#     gBS is that table's BootServices.
# Exit status: 0 pass, 1 fail, 2 usage or missing files.

set -u
[ $# -eq 1 ] || { sed -n '2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
out=$1
for f in "$out/gdb.txt" "$out/gdb.status"; do
  [ -f "$f" ] || { echo "check_gdb_session: missing $f" >&2; exit 2; }
done
gdb_status=$(cat "$out/gdb.status")

# The SESSION lines, read once: the first of each name counts.
declare -A values=()
while IFS= read -r line; do
  [[ $line =~ ^SESSION\ (.*)\ (0x[0-9a-f]+)$ ]] || continue
  [ -n "${values[${BASH_REMATCH[1]}]+set}" ] || values[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done <"$out/gdb.txt"
value() { printf '%s' "${values[$1]-}"; }
{
  echo "load_address=$(value load-address)"
  echo "system_table=$(value system-table)"
  echo "ud2_at=$(value 'ud2 at')"
} >"$out/session.env"

# The breakpoint lands on the function's first statement; its DEBUG
# messages compile out of the RELEASE image the session runs.
source_file="$(cd "$(dirname "$0")/../../.." && pwd)/drivers/board_controller/TavrinOntraDxe.cpp"
break_line=${BOARD_GDB_BREAK_LINE:-$(grep -n -m1 'gBS->CloseEvent(Event);' "$source_file" | cut -d: -f1)}
[ -n "$break_line" ] || { echo "check_gdb_session: no CloseEvent line in $source_file" >&2; exit 2; }

fail=()
[ "$gdb_status" = 0 ] || fail+=("gdb ended with status $gdb_status")
grep -qE '^#0 +(0x[0-9a-f]+ in )?BoardControllerReadyToBoot \(Event=0x[0-9a-f]+[^)]*\) at drivers/board_controller/TavrinOntraDxe\.cpp:'"$break_line"'$' "$out/gdb.txt" ||
  fail+=("frame #0 is not BoardControllerReadyToBoot at drivers/board_controller/TavrinOntraDxe.cpp:$break_line")
frame1=$(grep -E '^#1 ' "$out/gdb.txt")
[ -n "$frame1" ] || fail+=("no frame #1 in the backtrace")
case "$frame1" in *TavrinOntraDxe.cpp*) fail+=("frame #1 is in the board image: $frame1") ;; esac
# EVENT_SIGNATURE of EDK II's DXE core: 'e','v','n','t' as a little-endian word.
[ "$(value event-word)" = 0x746e7665 ] || fail+=("Event's first word is '$(value event-word)', not the core's event signature")
[ -n "$(value gST)" ] && [ "$(value gST)" = "$(value system-table)" ] ||
  fail+=("gST '$(value gST)' is not the system table '$(value system-table)' found through its pointer")
[ -n "$(value gBS)" ] && [ "$(value gBS)" = "$(value st-boot-services)" ] ||
  fail+=("gBS '$(value gBS)' is not the system table's BootServices '$(value st-boot-services)'")

if [ ${#fail[@]} -eq 0 ]; then
  echo "check_gdb_session: PASS: TavrinOntraDxe at $(value load-address), broke in BoardControllerReadyToBoot" \
       "(TavrinOntraDxe.cpp:$break_line), Event and the module's gST/gBS read right"
  exit 0
fi
for f in "${fail[@]}"; do echo "check_gdb_session: FAIL: $f"; done
exit 1
