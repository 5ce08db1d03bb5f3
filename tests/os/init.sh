#!/bin/busybox sh
# /init of the board OS-check initramfs: a stock kernel's view of what the
# board firmware left in ACPI. One result line per check ("PASS <name>" or
# "FAIL <name>: why"), then "<N> passed, <M> failed", then the sentinel, then
# QEMU is left through its isa-debug-exit port (0xF4): 0x10 when every check
# passed, 0x11 otherwise.
#
# Kernel command line (read from /proc/cmdline):
#   boardos.sta=N        the _STA value \_SB.BRD0 must report (decimal)
#   boardos.nvs=A,B,C,D  the four bytes of the NVS area behind GANV (decimal)

/bin/busybox mkdir -p /proc /sys /dev /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t devtmpfs devtmpfs /dev
# The initramfs has no /dev/console of its own: take the console now.
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys

SENTINEL=BOARD-OS-CHECK-COMPLETE
DSDT=/sys/firmware/acpi/tables/DSDT
passed=0 failed=0

pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# The table's bytes as decimal numbers, one per line (read once).
dsdt_bytes() {
  [ -f /dsdt.bytes ] || od -An -v -tu1 "$DSDT" | tr -s ' ' '\n' | grep -v '^$' >/dsdt.bytes
  cat /dsdt.bytes
}

# Bytes FIRST..LAST (0-based, inclusive) of the DSDT as text.
dsdt_text() {
  dsdt_bytes | awk -v first="$1" -v last="$2" \
    'NR - 1 >= first && NR - 1 <= last { printf "%c", $1 }'
}

check_dsdt_is_board() {
  if [ ! -r "$DSDT" ]; then
    fail Os.DsdtIsTheBoardsWithZeroChecksum "no $DSDT"
    return
  fi
  oem_id=$(dsdt_text 10 15)
  oem_table=$(dsdt_text 16 23)
  sum=$(dsdt_bytes | awk '{ s = (s + $1) % 256 } END { print s + 0 }')
  length=$(dsdt_bytes | wc -l)
  if [ "$oem_id" != "BOARD " ] || [ "$oem_table" != "ANCHOR  " ]; then
    fail Os.DsdtIsTheBoardsWithZeroChecksum "OEM '$oem_id' '$oem_table', not the board's 'BOARD ' 'ANCHOR  '"
  elif [ "$sum" != 0 ]; then
    fail Os.DsdtIsTheBoardsWithZeroChecksum "its $length bytes add up to $sum modulo 256"
  else
    pass Os.DsdtIsTheBoardsWithZeroChecksum
  fi
}

# Prints "<offset> <length>" of OperationRegion (GANV, SystemMemory, DWord, Word),
# or a reason prefixed with "!" when the table holds no such declaration.
ganv_region() {
  dsdt_bytes | awk '
    { b[NR - 1] = $1 }
    END {
      for (i = 0; i + 14 < NR; i++) {
        # ExtOpPrefix OpRegionOp "GANV"
        if (b[i] != 91 || b[i + 1] != 128 || b[i + 2] != 71 || b[i + 3] != 65 ||
            b[i + 4] != 78 || b[i + 5] != 86)
          continue
        # SystemMemory, DWordPrefix ... WordPrefix ...
        if (b[i + 6] != 0 || b[i + 7] != 12 || b[i + 12] != 11) {
          printf "!GANV declared at byte %d without SystemMemory, DWord offset, Word length\n", i
          exit
        }
        offset = b[i + 8] + 256 * (b[i + 9] + 256 * (b[i + 10] + 256 * b[i + 11]))
        # awk numbers are doubles: %d would wrap an offset above 2 GiB
        printf "%.0f %d\n", offset, b[i + 13] + 256 * b[i + 14]
        exit
      }
      print "!no OperationRegion GANV in the DSDT"
    }'
}

check_ganv_in_nvs() {
  region=$(ganv_region)
  case "$region" in
    !*) fail Os.GanvIsAnAcpiNvsPage "${region#!}"; return ;;
  esac
  offset=${region% *} length=${region#* }
  where=$(printf 'GANV at 0x%X, length %d' "$offset" "$length")
  if [ "$length" != 4 ]; then
    fail Os.GanvIsAnAcpiNvsPage "$where: length is not 4"
    return
  fi
  if [ $((offset % 4096)) != 0 ]; then
    fail Os.GanvIsAnAcpiNvsPage "$where: not the start of a page"
    return
  fi
  for entry in /sys/firmware/memmap/*; do
    [ "$(cat "$entry/type")" = "ACPI Non-volatile Storage" ] || continue
    start=$(($(cat "$entry/start"))) end=$(($(cat "$entry/end")))
    if [ "$offset" -ge "$start" ] && [ $((offset + 4095)) -le "$end" ]; then
      echo "boardos: $where, in ACPI NVS $(cat "$entry/start")-$(cat "$entry/end")"
      pass Os.GanvIsAnAcpiNvsPage
      return
    fi
  done
  found=$(for entry in /sys/firmware/memmap/*; do
    start=$(($(cat "$entry/start"))) end=$(($(cat "$entry/end")))
    if [ "$offset" -ge "$start" ] && [ "$offset" -le "$end" ]; then cat "$entry/type"; fi
  done)
  fail Os.GanvIsAnAcpiNvsPage "$where: in '${found:-no range}' of the firmware memory map, not ACPI Non-volatile Storage"
}

check_device_status() {
  want=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^boardos\.sta=//p')
  if [ -z "$want" ]; then
    fail Os.BoardDeviceStatusFollowsSetup "no boardos.sta= on the kernel command line"
    return
  fi
  for device in /sys/bus/acpi/devices/*; do
    [ "$(cat "$device/path" 2>/dev/null)" = '\_SB_.BRD0' ] || continue
    if [ ! -r "$device/status" ]; then
      fail Os.BoardDeviceStatusFollowsSetup "$device has no status"
      return
    fi
    got=$(cat "$device/status" 2>&1)
    echo "boardos: ${device##*/} (\\_SB.BRD0) status $got"
    if [ "$got" = "$want" ]; then
      pass Os.BoardDeviceStatusFollowsSetup
    else
      fail Os.BoardDeviceStatusFollowsSetup "\\_SB.BRD0 status '$got', expected $want"
    fi
    return
  done
  fail Os.BoardDeviceStatusFollowsSetup "no ACPI device \\_SB_.BRD0 in /sys/bus/acpi/devices"
}

check_no_acpi_error() {
  # The interpreter names the region, the method or the limit it hit.
  errors=$(dmesg | grep -E 'ACPI( BIOS)? (Error|Exception|Warning)' | grep -E 'GANV|BRD0|REGION_LIMIT')
  if [ -z "$errors" ]; then
    pass Os.NoAcpiErrorAboutGanv
  else
    fail Os.NoAcpiErrorAboutGanv "$(echo "$errors" | head -n 3 | tr '\n' '|')"
  fi
}

# The four bytes behind GANV as the kernel's AML reads them (SOP0, SOP1, SBSP,
# SBSD), taken from physical memory at the region's offset through /dev/mem
# (the runner boots with iomem=relaxed, so the kernel lets it read ACPI NVS).
check_nvs_area() {
  want=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^boardos\.nvs=//p')
  if [ -z "$want" ]; then
    fail Os.NvsAreaHoldsSetupAndProbe "no boardos.nvs= on the kernel command line"
    return
  fi
  region=$(ganv_region)
  case "$region" in
    !*) fail Os.NvsAreaHoldsSetupAndProbe "${region#!}"; return ;;
  esac
  offset=${region% *}
  got=$(dd if=/dev/mem bs=1 skip="$offset" count=4 2>/mem.err | od -An -v -tu1 | tr -s ' \n' ' ' |
        sed 's/^ *//; s/ *$//' | tr ' ' ',')
  [ -n "$got" ] || echo "boardos: /dev/mem: $(head -n 1 /mem.err)"
  echo "boardos: NVS area at $(printf 0x%X "$offset"): $got (setup options 0 and 1, SbsPresent, SbsDevice)"
  if [ "$got" = "$want" ]; then
    pass Os.NvsAreaHoldsSetupAndProbe
  else
    fail Os.NvsAreaHoldsSetupAndProbe "bytes '${got:-unreadable}', expected $want"
  fi
}

echo "boardos: $(uname -r), checks start"
check_dsdt_is_board
check_ganv_in_nvs
check_device_status
check_no_acpi_error
check_nvs_area
echo "$passed passed, $failed failed"
echo "$SENTINEL"
code='\021'
[ "$failed" = 0 ] && code='\020'
printf "$code" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
# Only reached when the exit port is missing: the runner then sees no exit code.
poweroff -f
