#!/usr/bin/env bash
# check_named_fault.sh OUT
#
# Judges the fault of a run_debug_session.sh boot from what it left in OUT:
# gdb wrote ud2 over the first instruction of TavrinOntraDxe's ReadyToBoot
# work, and the firmware's exception handler must have printed, on the
# console,
#   - an invalid-opcode exception (type 06, #UD) at that address, and
#   - "!!!! Find image based on IP(...) TavrinOntraDxe.debug (ImageBase=B, ...",
#     the symbol file named by the image's CodeView entry, B the load address
#     gdb found through the debug image info table.
# An image without the entry makes the handler print "(No PDB)" in place of
# the name, and this check fails.
# Exit status: 0 pass, 1 fail, 2 usage or missing files.

set -u
[ $# -eq 1 ] || { sed -n '2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
out=$1
for f in "$out/session.env" "$out/serial.log"; do
  [ -f "$f" ] || { echo "check_named_fault: missing $f (run the debug session first)" >&2; exit 2; }
done
load_address=$(sed -n 's/^load_address=//p' "$out/session.env")
ud2_at=$(sed -n 's/^ud2_at=//p' "$out/session.env")
log=$(tr -d '\r' <"$out/serial.log" | sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g')

fail=()
[ -n "$load_address" ] && [ -n "$ud2_at" ] || fail+=("the session found no load address or wrote no ud2")
# The handler prints the exception type and RIP as fixed-width hex.
grep -qE 'X64 Exception Type - 06\(#UD - Invalid Opcode\)' <<<"$log" ||
  fail+=("no invalid-opcode exception on the console")
if [ -n "$ud2_at" ]; then
  rip=$(grep -oE 'RIP +- [0-9A-Fa-f]+' <<<"$log" | head -n 1 | grep -oE '[0-9A-Fa-f]+$')
  [ -n "$rip" ] && [ $((16#$rip)) -eq $((ud2_at)) ] ||
    fail+=("the exception's RIP '${rip:-none}' is not where ud2 was written ($ud2_at)")
fi
named=$(grep -oE 'Find image based on IP\(0x[0-9A-Fa-f]+\) [^ ]+ \(ImageBase=[0-9A-Fa-f]+' <<<"$log" | head -n 1)
if [ -z "$named" ]; then
  fail+=("the handler named no image: $(grep -oE 'Find image based on IP.*|Can.t find image information' <<<"$log" | head -n 1)")
else
  name=$(awk '{print $6}' <<<"$named")
  base=${named##*ImageBase=}
  [ "$name" = TavrinOntraDxe.debug ] || fail+=("the handler named '$name', not TavrinOntraDxe.debug")
  [ -n "$load_address" ] && [ $((16#$base)) -eq $((load_address)) ] ||
    fail+=("the handler's ImageBase $base is not the load address $load_address gdb found")
fi

if [ ${#fail[@]} -eq 0 ]; then
  echo "check_named_fault: PASS: #UD at $ud2_at named TavrinOntraDxe.debug (ImageBase $load_address)"
  exit 0
fi
for f in "${fail[@]}"; do echo "check_named_fault: FAIL: $f"; done
echo "check_named_fault: serial log $out/serial.log"
exit 1
