#!/usr/bin/env bash
# run_ovmf.sh (--esp DIR | --disk IMAGE) --log FILE [--code FD] [--vars FD]
#             [--timeout SECONDS] [--expect-exit N] [--reboot]
#             [--no-skip-countdown] [--gdb PORT] [--debug-log FILE]
#
# The one QEMU launcher of every firmware run (the OVMF, flash-image, OS,
# report and debug runners all start QEMU here). Boots OVMF (q35, 256 MiB,
# TCG, no network, no display) with DIR exposed as a FAT drive (FS0: in the
# shell), or with the raw disk IMAGE. Without \EFI\BOOT\BOOTX64.EFI on it the
# boot manager falls through to the built-in UEFI shell, which runs
# startup.nsh.
#
#   - The firmware is FD (--code, or OVMF_CODE in the environment; default
#     Debian's OVMF_CODE_4M.fd); the variable store is a fresh copy of --vars
#     (or OVMF_VARS; default OVMF_VARS_4M.fd) per run, so no boot entries or
#     variables leak from one run to the next.
#   - A reset of the guest ends the run (-no-reboot), unless --reboot: then
#     it reboots in the same process and the store keeps what it was given.
#   - The serial console goes to FILE as the firmware wrote it (ANSI colour
#     and cursor sequences included) and to FILE.txt with those sequences
#     stripped, cursor moves turned into line breaks, CRs dropped.
#   - The shell's "Press ESC in 5 seconds to skip startup.nsh or any other key
#     to continue" countdown is cut short by sending a CR on the serial line
#     as soon as that prompt shows up, once per boot (--no-skip-countdown
#     keeps the wait).
#   - QEMU is killed after SECONDS (default 120) and the script returns 124.
#   - Otherwise the script returns QEMU's own exit status: 0 after a shutdown
#     (shell `reset -s`; -no-reboot also turns a reboot into an exit), and
#     (N<<1)|1 when the guest writes N to the isa-debug-exit port 0xF4.
#   - --gdb PORT opens QEMU's gdb stub on 127.0.0.1:PORT with the CPU held at
#     the reset vector until gdb continues it (BOARD_QEMU_GDB=PORT in the
#     environment does the same for any runner built on this script).
#   - --debug-log FILE keeps what the firmware writes to its debug port (I/O
#     port 0x402, where OVMF's DEBUG builds log); BOARD_QEMU_DEBUG_LOG=FILE in
#     the environment does the same.
#   - With --expect-exit N the script returns 0 when QEMU's status is exactly
#     (N<<1)|1, 124 on time-out, and otherwise QEMU's status (1 if that was 0).
#
# Measured run time (8-core build machine, TCG, no KVM), power-on to QEMU exit
# for a startup.nsh doing one `load` and `reset -s`: 5.3-6.4 s with the
# countdown skipped (the CR was taken every time, over 20 runs), 10.7 s with
# --no-skip-countdown. Eight runs at once take about 20-22 s each: every QEMU
# keeps more than one core busy under TCG. A guest that hangs costs the full
# --timeout.

set -u

OVMF_CODE=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
OVMF_VARS=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
QEMU=${QEMU:-qemu-system-x86_64}

usage() {
  sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

esp="" disk="" log="" timeout_s=120 expect_exit="" skip_countdown=1 reboot=0
gdb_port=${BOARD_QEMU_GDB:-} debug_log=${BOARD_QEMU_DEBUG_LOG:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --esp) [ $# -ge 2 ] || usage; esp=$2; shift 2 ;;
    --disk) [ $# -ge 2 ] || usage; disk=$2; shift 2 ;;
    --code) [ $# -ge 2 ] || usage; OVMF_CODE=$2; shift 2 ;;
    --vars) [ $# -ge 2 ] || usage; OVMF_VARS=$2; shift 2 ;;
    --reboot) reboot=1; shift ;;
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --expect-exit) [ $# -ge 2 ] || usage; expect_exit=$2; shift 2 ;;
    --no-skip-countdown) skip_countdown=0; shift ;;
    --gdb) [ $# -ge 2 ] || usage; gdb_port=$2; shift 2 ;;
    --debug-log) [ $# -ge 2 ] || usage; debug_log=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "run_ovmf: unknown argument '$1'" >&2; usage ;;
  esac
done
[ -n "$esp$disk" ] && [ -z "$esp" -o -z "$disk" ] && [ -n "$log" ] || usage
if [ -n "$esp" ]; then
  [ -d "$esp" ] || { echo "run_ovmf: --esp '$esp' is not a directory" >&2; exit 2; }
  drive=(-drive format=raw,file=fat:rw:"$esp")
else
  [ -f "$disk" ] || { echo "run_ovmf: --disk '$disk' is not a file" >&2; exit 2; }
  drive=(-drive format=raw,file="$disk")
fi
case "$timeout_s" in ''|*[!0-9]*) echo "run_ovmf: bad --timeout '$timeout_s'" >&2; exit 2 ;; esac
if [ -n "$expect_exit" ]; then
  case "$expect_exit" in ''|*[!0-9]*) echo "run_ovmf: bad --expect-exit '$expect_exit'" >&2; exit 2 ;; esac
  [ "$expect_exit" -le 127 ] || { echo "run_ovmf: --expect-exit must be 0..127" >&2; exit 2; }
fi
case "$gdb_port" in *[!0-9]*) echo "run_ovmf: bad --gdb port '$gdb_port'" >&2; exit 2 ;; esac
extra_args=()
[ "$reboot" = 1 ] || extra_args+=(-no-reboot)
[ -z "$gdb_port" ] || extra_args+=(-gdb "tcp:127.0.0.1:$gdb_port" -S)
[ -z "$debug_log" ] || extra_args+=(-debugcon "file:$debug_log" -global isa-debugcon.iobase=0x402)
for f in "$OVMF_CODE" "$OVMF_VARS"; do
  [ -r "$f" ] || { echo "run_ovmf: missing $f (Debian package ovmf)" >&2; exit 2; }
done
command -v "$QEMU" >/dev/null || { echo "run_ovmf: $QEMU not found (qemu-system-x86)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/run_ovmf.XXXXXX")
qemu_pid="" reader_pid=""
cleanup() {
  # Only the processes this script started, by pid.
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cp "$OVMF_VARS" "$work/vars.fd"
mkfifo "$work/serial.in" "$work/serial.out"
: >"$log" || { echo "run_ovmf: cannot write $log" >&2; exit 2; }

start=$(date +%s%N)
# `timeout` kills QEMU at the deadline and then exits 124.
timeout --signal=TERM --kill-after=5 "$timeout_s" \
  "$QEMU" -machine q35 -accel tcg -m 256 -nodefaults -display none \
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$OVMF_CODE" \
    -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
    "${drive[@]}" \
    -chardev pipe,id=ser0,path="$work/serial" -serial chardev:ser0 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    "${extra_args[@]}" -net none </dev/null &
qemu_pid=$!

# The reader ends when QEMU closes its end of the pipe (QEMU exit).
cat "$work/serial.out" >>"$log" &
reader_pid=$!
# Keep the input pipe open read-write so opening it never blocks.
exec 3<>"$work/serial.in"

if [ "$skip_countdown" = 1 ]; then
  # Each boot's shell shows the prompt once; answer each new one.
  answered=0
  while kill -0 "$qemu_pid" 2>/dev/null; do
    prompts=$(grep -c 'any other key to continue' "$log" 2>/dev/null)
    if [ "${prompts:-0}" -gt "$answered" ]; then
      printf '\r' >&3
      answered=$prompts
    fi
    sleep 0.1
  done
fi

wait "$qemu_pid"
status=$?
qemu_pid=""
wait "$reader_pid" 2>/dev/null
reader_pid=""
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

# Clean copy: cursor positioning -> newline, other CSI / charset sequences and
# CRs dropped, runs of blank lines squeezed.
sed -e 's/\x1b\[[0-9]*;[0-9]*H/\n/g' \
    -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' \
    -e 's/\x1b[()][0-9A-Za-z]//g' \
    -e 's/\r//g' "$log" | cat -s >"$log.txt"

if [ "$status" -eq 124 ]; then
  echo "run_ovmf: time-out after ${timeout_s} s, QEMU killed (log: $log)" >&2
  exit 124
fi
echo "run_ovmf: QEMU exited with status $status after $((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 )) s" >&2
if [ -n "$expect_exit" ]; then
  want=$(( (expect_exit << 1) | 1 ))
  if [ "$status" -eq "$want" ]; then
    exit 0
  fi
  echo "run_ovmf: expected isa-debug-exit $expect_exit (QEMU status $want), got $status" >&2
  [ "$status" -eq 0 ] && exit 1
fi
exit "$status"
