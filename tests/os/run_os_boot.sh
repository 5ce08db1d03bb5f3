#!/usr/bin/env bash
# run_os_boot.sh [options] [BUILD_DIR]
#
# Boots a stock Debian kernel on OVMF with the board layer in place and judges
# what /init (init.sh) reports from inside Linux about the ACPI tables the
# board images left.
#
#   BUILD_DIR          host build directory (default ./build): board images from
#                      BUILD_DIR/fw/images, the DSDT companion from
#                      BUILD_DIR/fw/os, the DSDT from BUILD_DIR/fixtures,
#                      os-varstore from BUILD_DIR/tests/os
#   --fv               the board firmware image BUILD_DIR/fw/OVMF_CODE_BOARD.fd:
#                      the default variant's images and the companions that install the board
#                      DSDT and an SMBus host controller, dispatched from flash
#                      by the DXE core (no Driver#### options)
#   --option0 N        Setup byte 217, setup option 0 (default 1); the board
#                      device's _STA must read 0 for 0 and 0x0F (15) otherwise
#   --plain            stock OVMF, no board images, no board DSDT (a run that
#                      must fail: the negative control)
#   --images DIR       board images (<Name>.efi; default BUILD_DIR/fw/images)
#   --list FILE        the images to start, one name a line in load order
#                      (default BUILD_DIR/fw/BoardLayer.txt: the board volume's
#                      images, which carry the default NVS area driver)
#   --without NAME     leave board image NAME out (may be repeated; not with --fv)
#   --dsdt FILE        the DSDT the companion driver puts in place (not with --fv)
#   --code FILE        OVMF code image (default: Debian's OVMF_CODE_4M.fd, with
#                      --fv the board image)
#   --cache DIR        kernel, busybox and initramfs (default BUILD_DIR/os-cache)
#   --log FILE         keep the serial log in FILE (and FILE.txt)
#   --timeout SECONDS  QEMU is killed after this long (default 300)
#
# The boot: a fresh copy of OVMF's variable store gets "Setup" and "AmdSetup"
# (the drivers read them at their entry) and Boot0000 for the kernel with
# initrd= and console=ttyS0 in its load options. Without --fv it also gets one
# Driver#### option per image: the companion that installs the board DSDT
# first, then the board images of the list in its order. The boot manager
# starts the driver options, signals ReadyToBoot and starts the kernel's EFI stub, which calls
# ExitBootServices. The run passes only when all of these hold:
#   - QEMU ended through isa-debug-exit with /init's pass code 0x10 (status 33);
#   - "5 passed, 0 failed" is followed by the sentinel BOARD-OS-CHECK-COMPLETE;
#   - each expected check has exactly one PASS line and no FAIL line appears.
# Exit status: 0 pass, 1 fail, 2 usage or missing files.

set -u

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

readonly CHECKS=(Os.DsdtIsTheBoardsWithZeroChecksum Os.GanvIsAnAcpiNvsPage Os.BoardDeviceStatusFollowsSetup
                 Os.NoAcpiErrorAboutGanv Os.NvsAreaHoldsSetupAndProbe)
readonly PASS_CODE=16 SENTINEL=BOARD-OS-CHECK-COMPLETE
readonly SETUP_GUID=EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 AMD_SETUP_GUID=3A997502-647A-4C82-998E-52EF9486A247

build="" fv=0 option0=1 plain=0 images="" list="" without=() dsdt="" code="" cache="" log="" timeout_s=300
while [ $# -gt 0 ]; do
  case "$1" in
    --fv) fv=1; shift ;;
    --option0) [ $# -ge 2 ] || usage; option0=$2; shift 2 ;;
    --plain) plain=1; shift ;;
    --images) [ $# -ge 2 ] || usage; images=$2; shift 2 ;;
    --list) [ $# -ge 2 ] || usage; list=$2; shift 2 ;;
    --without) [ $# -ge 2 ] || usage; without+=("$2"); shift 2 ;;
    --dsdt) [ $# -ge 2 ] || usage; dsdt=$2; shift 2 ;;
    --code) [ $# -ge 2 ] || usage; code=$2; shift 2 ;;
    --cache) [ $# -ge 2 ] || usage; cache=$2; shift 2 ;;
    --log) [ $# -ge 2 ] || usage; log=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "run_os_boot: unknown option '$1'" >&2; usage ;;
    *) [ -z "$build" ] || usage; build=$1; shift ;;
  esac
done
case "$option0" in ''|*[!0-9]*) echo "run_os_boot: --option0 takes 0..255" >&2; exit 2 ;; esac
[ "$option0" -le 255 ] || { echo "run_os_boot: --option0 takes 0..255" >&2; exit 2; }
[ -n "$build" ] || build=build
if [ "$fv" = 1 ] && { [ "$plain" = 1 ] || [ ${#without[@]} -gt 0 ] || [ -n "$dsdt$images$list" ]; }; then
  echo "run_os_boot: --fv boots the flash image as built: no --plain, --images, --list, --without or --dsdt" >&2; exit 2
fi
[ -n "$images" ] || images="$build/fw/images"
[ -n "$list" ] || list="$build/fw/BoardLayer.txt"
if [ -z "$code" ]; then
  code=/usr/share/OVMF/OVMF_CODE_4M.fd
  [ "$fv" = 1 ] && code="$build/fw/OVMF_CODE_BOARD.fd"
fi
[ -n "$dsdt" ] || dsdt="$build/fixtures/dsdt_ganv.aml"
[ -n "$cache" ] || cache="$build/os-cache"
# _STA of \_SB.BRD0: 0 while setup option 0 is 0, else present, enabled, shown, functioning.
expect_sta=15
[ "$option0" = 0 ] && expect_sta=0
# The NVS area SmbNvsAreaDxe fills: setup options 0 and 1 (Setup bytes 217,
# 218), then the smart-battery probe's SbsPresent and SbsDevice. In the flash
# image the SMBus companion's batteries answer at 0x0A and 0x09, not at 0x10:
# present, and the charger (code 0) answered last. Stock OVMF has no SMBus
# host controller, so with driver options the probe finds nothing: 0, 0.
readonly OPTION1=165
expect_nvs="$option0,$OPTION1,0,0"
[ "$fv" = 1 ] && expect_nvs="$option0,$OPTION1,1,0"
# /init reads the area through /dev/mem: iomem=relaxed lets it read the ACPI
# NVS range, which the kernel marks busy and would otherwise refuse.

varstore="$build/tests/os/os-varstore"
missing=0
for f in "$varstore" "$code"; do
  [ -f "$f" ] || { echo "run_os_boot: missing $f" >&2; missing=1; }
done
IMAGES=()
if [ "$plain" = 0 ] && [ "$fv" = 0 ]; then
  for f in "$dsdt" "$build/fw/os/BoardOsDsdtDxe.efi" "$list"; do
    [ -f "$f" ] || { echo "run_os_boot: missing $f" >&2; missing=1; }
  done
  [ -f "$list" ] && mapfile -t IMAGES < <(grep -v '^[[:space:]]*$' "$list")
  [ -f "$list" ] && [ ${#IMAGES[@]} -eq 0 ] && { echo "run_os_boot: no image in $list" >&2; missing=1; }
  for name in "${IMAGES[@]}"; do
    [ -f "$images/$name.efi" ] || { echo "run_os_boot: missing $images/$name.efi" >&2; missing=1; }
  done
fi
[ "$missing" = 0 ] || exit 2
"$here/prepare_os.sh" "$cache" >&2 || { echo "run_os_boot: no kernel and initramfs in $cache" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/run_os_boot.XXXXXX")
keep=0
finish() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap finish EXIT

esp="$work/esp"
mkdir -p "$esp/board"
cp "$cache/vmlinuz" "$esp/vmlinuz"
cp "$cache/initrd.img" "$esp/initrd.img"

# Setup: options 0 (as asked) and 1, the smart-battery probe asked for (byte
# 219 = 1), ATX mode (byte 229); AmdSetup: both UARTs off.
byte_at() { printf "\\x$(printf %02x "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
head -c 233 /dev/zero >"$work/Setup"
byte_at "$work/Setup" 217 "$option0"
byte_at "$work/Setup" 218 "$OPTION1"
byte_at "$work/Setup" 219 1
byte_at "$work/Setup" 229 1
head -c 1785 /dev/zero >"$work/AmdSetup"

items=(--var Setup "$SETUP_GUID" "$work/Setup" --var AmdSetup "$AMD_SETUP_GUID" "$work/AmdSetup")
if [ "$plain" = 0 ] && [ "$fv" = 0 ]; then
  cp "$build/fw/os/BoardOsDsdtDxe.efi" "$esp/board/"
  items+=(--driver "Board DSDT" '\board\BoardOsDsdtDxe.efi' "$dsdt")
  for name in "${IMAGES[@]}"; do
    case " ${without[*]-} " in *" $name "*) continue ;; esac
    cp "$images/$name.efi" "$esp/board/"
    items+=(--driver "$name" "\\board\\$name.efi" -)
  done
fi
items+=(--boot "Linux" '\vmlinuz' "initrd=\\initrd.img console=ttyS0 quiet panic=-1 iomem=relaxed boardos.sta=$expect_sta boardos.nvs=$expect_nvs")
"$varstore" /usr/share/OVMF/OVMF_VARS_4M.fd "$work/vars.fd" "${items[@]}" || exit 2

[ -n "$log" ] || log="$work/serial.log"
start=$(date +%s%N)
OVMF_CODE="$code" OVMF_VARS="$work/vars.fd" \
  "$here/../firmware/run_ovmf.sh" --esp "$esp" --log "$log" --timeout "$timeout_s" 2>"$work/run_ovmf.err"
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
clean="$log.txt"
[ -f "$clean" ] || : >"$clean"

grep -E '^(boardos: |PASS |FAIL )' "$clean"

# The verdict shared with the OVMF runners: QEMU's exit status through
# isa-debug-exit, the summary and the sentinel after it, exactly one PASS line
# per check and no other result line.
. "$here/../firmware/verdict.sh"
printf '%s\n' "${CHECKS[@]}" >"$work/expected_checks"
fail=()
verdict_exit_status "$status" "$PASS_CODE" "$timeout_s" "Linux /init" " (a reset, a panic, or the kernel never ran)"
verdict_results "$clean" "$SENTINEL" "$work/expected_checks"

seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ ${#fail[@]} -eq 0 ]; then
  echo "run_os_boot: PASS: ${#CHECKS[@]} checks passed in Linux ($(sed -n 's/^boardos: \([^,]*\), checks start$/\1/p' "$clean")," \
       "setup option 0 = $option0, $(basename "$code")), QEMU status $status after ${seconds} s"
  exit 0
fi
keep=1
for f in "${fail[@]}"; do echo "run_os_boot: FAIL: $f"; done
echo "run_os_boot: ${seconds} s; serial log: $log (clean copy $clean); run_ovmf: $(cat "$work/run_ovmf.err")"
exit 1
