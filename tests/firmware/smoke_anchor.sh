#!/usr/bin/env bash
# smoke_anchor.sh IMAGE.efi [--timeout SECONDS] [--log FILE]
#
# Boot smoke test for one DXE driver image under OVMF: puts IMAGE.efi on a
# FAT drive with a startup.nsh that runs
#     load fs0:\IMAGE.efi
#     reset -s
# boots it with run_ovmf.sh, and passes (exit 0) only when
#   - QEMU shut down by itself (status 0 from `reset -s`) before the time-out
#     (default 120 s), and
#   - the shell reported  Image 'FS0:\IMAGE.efi' loaded at <addr> - Success
#     (the shell's `load` prints that after the driver's entry point returned
#     EFI_SUCCESS), and
#   - no error line appeared once the shell was up: the shell's
#     "error in StartImage: <status>" / "error in LoadImage" / "is not a
#     driver" / "load: File not found", a CPU exception dump ("!!!! X64
#     Exception ..."), an ASSERT, or anything else saying error.
# Exit 1 on failure, 2 on bad usage. The relevant serial lines are printed
# either way; the full log is kept (and its path printed) on failure or when
# --log is given.

set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2p' "$0" | sed 's/^# //' >&2
  exit 2
}

image="" timeout_s=120 log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "smoke_anchor: unknown option '$1'" >&2; usage ;;
    *) [ -z "$image" ] || usage; image=$1; shift ;;
  esac
done
[ -n "$image" ] || usage
[ -f "$image" ] || { echo "smoke_anchor: no such image '$image'" >&2; exit 2; }
name=$(basename "$image")
case "$name" in
  *[!A-Za-z0-9._-]*) echo "smoke_anchor: image name '$name' must be [A-Za-z0-9._-]" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/smoke_anchor.XXXXXX")
keep=0
finish() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap finish EXIT

mkdir "$work/esp"
cp "$image" "$work/esp/$name"
printf 'load fs0:\\%s\r\nreset -s\r\n' "$name" >"$work/esp/startup.nsh"
[ -n "$log" ] || log="$work/serial.log"

"$here/run_ovmf.sh" --esp "$work/esp" --log "$log" --timeout "$timeout_s"
status=$?
clean="$log.txt"

# Everything from the first shell prompt on: the load, the driver's own
# output and the reset. Boot-manager lines before it (e.g. the empty disk
# failing as a boot option) are not the driver's business.
shell_part=$(sed -n '/^Shell> /,$p' "$clean" 2>/dev/null)
echo "---- serial console from the first shell prompt ($clean) ----"
if [ -n "$shell_part" ]; then
  printf '%s\n' "$shell_part"
else
  echo "(no shell prompt seen; last lines:)"
  tail -n 15 "$clean" 2>/dev/null
fi
echo "----"

fail=()
if [ "$status" -eq 124 ]; then
  fail+=("QEMU did not shut down within ${timeout_s} s (killed)")
elif [ "$status" -ne 0 ]; then
  fail+=("QEMU exited with status $status, expected 0 from 'reset -s'")
fi
success_line=$(printf '%s\n' "$shell_part" |
  grep -E "^Image 'FS0:\\\\${name//./\\.}' loaded at [0-9A-Fa-f]+ - Success\$")
[ -n "$success_line" ] || fail+=("no \"Image 'FS0:\\$name' loaded at ... - Success\" from the shell")
error_lines=$(printf '%s\n' "$shell_part" |
  grep -iE 'error|!!!!|exception|assert|not found|not a driver|denied|violation')
[ -z "$error_lines" ] || fail+=("error lines on the console: $(printf '%s' "$error_lines" | tr '\n' '|')")

if [ ${#fail[@]} -eq 0 ]; then
  echo "smoke_anchor: PASS $name: $success_line"
  exit 0
fi
keep=1
for f in "${fail[@]}"; do echo "smoke_anchor: FAIL $name: $f"; done
echo "smoke_anchor: serial log kept: $log (clean copy $clean)"
exit 1
