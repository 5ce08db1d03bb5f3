#!/usr/bin/env bash
# run_debug_session.sh --code FD --symbols DIR --out DIR [--timeout SECONDS]
#                      [--script PY]
#
# One QEMU boot of the firmware code image FD, held at the reset vector for
# gdb (run_ovmf.sh --gdb), with an empty FAT disk, so the boot manager
# signals ReadyToBoot at its first boot option. gdb, in batch mode, with the
# package's script (board_uefi.py, or --script) and the symbol files in DIR:
#   board-wait TavrinOntraDxe         runs until the image is in the debug
#                                      image info table, loads its symbols
#   break BoardControllerReadyToBoot   by name; continue to it
#   bt, print Event, the event's first word, gST and gBS against the system
#   table the script found
#   writes ud2 over the instruction at the breakpoint and detaches,
# so that the board driver faults in the firmware's own hands: its exception
# handler then names the image by the symbol file in the image's CodeView
# entry. The run waits for the handler's lines on the console (at most
# SECONDS in all), then ends QEMU.
#
# OUT gets gdb.txt (the session) and gdb.status, serial.log(.txt) and
# session.env (the load address and the system table gdb saw). The verdict on
# the gdb session (check_gdb_session.sh) is this script's exit status: 0 when
#   - frame #0 is BoardControllerReadyToBoot at
#     drivers/board_controller/TavrinOntraDxe.cpp:4, the next frame outside the
#     board image;
#   - gdb's Event is an event of this DXE core (its first word is the core's
#     event signature "evnt");
#   - gST as the driver sees it is the system table found through
#     EFI_SYSTEM_TABLE_POINTER, and gBS is that table's BootServices;
# 1 otherwise, 2 for usage or missing files. check_named_fault.sh judges the
# fault from OUT.

set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

code="" symbols="" out="" timeout_s=150 script="$here/../../../tools/gdb/board_uefi.py"
while [ $# -gt 0 ]; do
  case "$1" in
    --code) [ $# -ge 2 ] || usage; code=$2; shift 2 ;;
    --symbols) [ $# -ge 2 ] || usage; symbols=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --script) [ $# -ge 2 ] || usage; script=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "run_debug_session: unknown argument '$1'" >&2; usage ;;
  esac
done
[ -n "$code" ] && [ -n "$symbols" ] && [ -n "$out" ] || usage
case "$timeout_s" in ''|*[!0-9]*) echo "run_debug_session: bad --timeout '$timeout_s'" >&2; exit 2 ;; esac
for f in "$code" "$script" "$symbols/TavrinOntraDxe.debug"; do
  [ -f "$f" ] || { echo "run_debug_session: missing $f" >&2; exit 2; }
done
command -v gdb >/dev/null || { echo "run_debug_session: gdb not found (Debian package gdb)" >&2; exit 2; }

mkdir -p "$out" || exit 2
rm -f "$out"/gdb.txt "$out"/serial.log "$out"/serial.log.txt "$out"/session.env
work=$(mktemp -d "${TMPDIR:-/tmp}/run_debug_session.XXXXXX")
launcher_pid=""
finish() {
  # Only the launcher this script started, by pid (its own trap ends QEMU).
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/esp"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start=$(date +%s)
OVMF_CODE="$code" "$here/../run_ovmf.sh" --esp "$work/esp" --log "$out/serial.log" --timeout "$timeout_s" \
  --gdb "$port" 2>"$work/run_ovmf.err" &
launcher_pid=$!

# QEMU listens once it has started; give it a few seconds.
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2).close()" 2>/dev/null && break
  sleep 0.1
done

cat >"$work/session.gdb" <<EOF
set pagination off
set confirm off
source $script
board-symbol-dir $symbols
board-memory-top 0x10000000
target remote 127.0.0.1:$port
board-wait TavrinOntraDxe
python print("SESSION system-table 0x%x" % find_system_table())
python print("SESSION load-address 0x%x" % [b for b, _, n in loaded_images() if n == "TavrinOntraDxe.debug"][0])
break BoardControllerReadyToBoot
continue
bt 2
printf "SESSION event 0x%lx\n", Event
printf "SESSION event-word 0x%x\n", *(unsigned int *)Event
printf "SESSION gST 0x%lx\n", gST
printf "SESSION gBS 0x%lx\n", gBS
printf "SESSION st-boot-services 0x%lx\n", *(unsigned long *)((char *)gST + 96)
set {unsigned short}\$pc = 0x0B0F
delete
printf "SESSION ud2 at 0x%lx\n", \$pc
detach
EOF
timeout --kill-after=5 $((timeout_s - 10)) gdb -nx -batch -x "$work/session.gdb" >"$out/gdb.txt" 2>&1
gdb_status=$?

# The exception handler prints its lines, then stops the CPU for good.
while kill -0 "$launcher_pid" 2>/dev/null && [ $(( $(date +%s) - start )) -lt "$timeout_s" ]; do
  grep -qaE 'Find image based on IP|Can.t find image information' "$out/serial.log" 2>/dev/null && { sleep 1; break; }
  sleep 0.2
done
kill "$launcher_pid" 2>/dev/null
wait "$launcher_pid" 2>/dev/null
launcher_pid=""
elapsed=$(( $(date +%s) - start ))

echo "$gdb_status" >"$out/gdb.status"
if "$here/check_gdb_session.sh" "$out"; then
  echo "run_debug_session: ${elapsed} s"
  exit 0
fi
echo "run_debug_session: ${elapsed} s; gdb session: $out/gdb.txt; serial log: $out/serial.log; run_ovmf: $(cat "$work/run_ovmf.err" 2>/dev/null)"
exit 1
