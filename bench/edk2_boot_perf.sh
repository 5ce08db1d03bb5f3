#!/usr/bin/env bash
# bench/edk2_boot_perf.sh [--steady] [BUILD_DIR]
#
# The firmware's own performance records for the board layer, measured once
# by hand (not a test). After scripts/build.sh, with the EDK II cache the
# suite uses (tests/edk2/fetch_edk2.sh), it builds OVMF from source with the
# integration package and the test companions as a measurement build
# (tests/edk2/build_ovmf.sh --perf: the DXE core and modules log performance
# records, FirmwarePerformanceDxe publishes the FPDT, the shell has dp, a
# probe brackets the ReadyToBoot notifications), boots it under QEMU, and
# after the second boot (the first writes the board's variables, as the
# report runs do) runs "dp -A" from the shell. It prints each board image's
# entry time (its StartImage record) and the time of the ReadyToBoot
# notifications beside what the controller's pauses require: at least 40 ms
# of busy waiting per SMBus transaction.
#
# --steady measures a steady-state boot instead: the shell resets once more
# after the second boot, and dp runs in the third, whose drivers find every
# variable already holding what they would write (the variable driver then
# writes nothing to flash), as on a board booting day after day. The
# second boot is the one whose power-supply driver writes AmdSetup.
#
# QEMU runs without KVM: OVMF's performance counter is the ACPI PM timer,
# which QEMU keeps at wall-clock rate, so busy waits measure as on hardware
# while the code between them runs slower than it would there.
#
# Writes BUILD_DIR/bench/edk2-perf/ (workspace, images, serial logs) and
# BUILD_DIR/bench/edk2_boot_perf.txt (the table).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
steady=0
if [ "${1:-}" = "--steady" ]; then
  steady=1
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
out=$build/bench/edk2-perf
mkdir -p "$out"

cache=$(sed -n 's/^BOARD_EDK2_CACHE:PATH=//p' "$build/CMakeCache.txt")
[ -n "$cache" ] || { echo "edk2_boot_perf: $build is not a configured build" >&2; exit 2; }
"$root/tests/edk2/fetch_edk2.sh" "$cache"
# OVMF from the package README's lines, then the measurement platform on it.
"$root/tests/edk2/run_readme_ovmf.sh" --build-only "$build/dist/BoardLayerPkg-1.00.tar.gz" "$root/package/README.md" \
  "$cache" "$out/readme"
"$root/tests/edk2/build_ovmf.sh" --perf --test-modules "$build/tests/edk2/test-modules" \
  "$cache" "$out/readme" "$out/ovmf"

if [ "$steady" = 1 ]; then
  # The second boot leaves a mark and resets; the third measures.
  printf '%s\r\n' '@echo -off' 'fs0:' 'BoardReportAudit.efi before' 'if exist fs0:\steady.txt then' \
    'dp -A -n 999999 -t 0' 'BoardReportAudit.efi after' 'endif' 'echo steady > fs0:\steady.txt' 'reset' \
    >"$out/startup.nsh"
else
  printf '%s\r\n' '@echo -off' 'fs0:' 'BoardReportAudit.efi before' 'dp -A -n 999999 -t 0' \
    'BoardReportAudit.efi after' >"$out/startup.nsh"
fi
OVMF_VARS=$out/ovmf/OVMF_VARS.fd "$root/tests/firmware/report/run_report_boot.sh" \
  --code "$out/ovmf/OVMF_CODE.fd" --app "$build/fw/apps/BoardLayerReport.efi" \
  --audit "$build/fw/apps/BoardReportAudit.efi" --startup "$out/startup.nsh" --out "$out/run" --timeout 400 \
  2> >(grep -v 'no report directory' >&2)

python3 - "$out/run/serial.txt" "$build/fw/BoardLayer.txt" "$build/bench/edk2_boot_perf.txt" "$steady" <<'EOF'
import re
import sys

serial, image_list, table, steady = sys.argv[1:5]
images = [line.strip() for line in open(image_list) if line.strip()]
# dp -A: "Index:<I>0xHandle Module Token Time(us)", one line per record.
record = re.compile(r"^\s*(\d+):\s*(I?)\s*0x[0-9A-Fa-f]+\s+(\S+)\s+(\S+)\s+(\d+)\s*$")
records = []
for line in open(serial, errors="replace"):
    m = record.match(line)
    if m:
        records.append((m.group(3), m.group(4), int(m.group(5)), m.group(2) == "I"))
if not records:
    sys.exit("edk2_boot_perf: no dp records in " + serial)

boot = ("third boot, steady state: no variable changes" if steady == "1"
        else "second boot: the power-supply driver writes AmdSetup")
lines = ["Board layer in the EDK II-built OVMF (measurement build, QEMU TCG), from dp -A, " + boot + ":", ""]
lines.append("%-28s %12s" % ("image", "entry (us)"))
for image in images:
    found = [t for (module, token, t, _) in records if module == image and token == "StartImage:"]
    lines.append("%-28s %12s" % (image, ", ".join(str(t) for t in found) if found else "no record"))
consumer = [t for (module, token, t, _) in records if module == "BoardConsumerDxe" and token == "StartImage:"]
if consumer:
    lines.append("%-28s %12s  (test consumer: reads the information string and the capability block,"
                 " two transactions)" % ("BoardConsumerDxe", consumer[0]))
lines.append("(no record: dp names an image by its handle, and an image that unloaded has none)")
bracket = [(t, incomplete) for (module, token, t, incomplete) in records
           if module == "BoardPerfProbeDxe" and token == "ReadyToBoot"]
lines.append("")
if bracket and not bracket[0][1]:
    us = bracket[0][0]
    lines.append("ReadyToBoot signal to its progress code (the board's TPL_CALLBACK notifications"
                 " and the platform's): %d us" % us)
    lines.append("The arming's SMBus pauses: 40 ms per transaction, 80 ms with the capability read;")
    lines.append("here the consumer has read the capability block at its entry, so the arming sends")
    lines.append("only the auxiliary code (one transaction, 40 ms).")
else:
    lines.append("ReadyToBoot: the probe's bracket is missing or incomplete")
text = "\n".join(lines) + "\n"
open(table, "w").write(text)
sys.stdout.write(text)
EOF
