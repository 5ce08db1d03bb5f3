#!/usr/bin/env python3
"""check_gdb_symbols.py SOURCE_ROOT FW_BUILD_DIR

gdb (batch mode, no target) reads each image's debug file the way an engineer
would, and must resolve from it:
  - the shipped image's entry point (ImageBase + AddressOfEntryPoint, read
    from the .efi itself, not from the debug file) to the support library's
    DriverEntryPoint at its line in lib/EntryPoint.cpp;
  - DriverEntryRoutine, by name, to a line of the image's own source file
    inside that function's definition (found here in the source tree).
The images and their sources are listed here; each must be found.
Exit status: 0 all resolved, 1 a failure, 2 usage.
"""

import os
import re
import struct
import subprocess
import sys

# Image -> (folder under the firmware build, the source defining its entry routine).
IMAGES = {
    "BoardDxeAnchor": ("images", "drivers/anchor/BoardDxeAnchor.cpp"),
    "TavrinOntraDxe": ("images", "drivers/board_controller/TavrinOntraDxe.cpp"),
    "TavrinOntraWatchdogDxe": ("images", "drivers/watchdog_arming/TavrinOntraWatchdogDxe.cpp"),
    "NvsAreaDxe": ("images", "drivers/nvs_area/NvsAreaDxe.cpp"),
    "SmbNvsAreaDxe": ("images", "drivers/nvs_area/SmbNvsAreaDxe.cpp"),
    "TAVRIN_PsuAtAtxModeSwitch": ("images", "drivers/psu_mode/PsuAtAtxModeSwitch.cpp"),
    "I2cBusSpeedDxe": ("images", "drivers/i2c_speed/I2cBusSpeedDxe.cpp"),
    "LegacyUart0Dxe": ("images", "drivers/legacy_uart/LegacyUartDxe.cpp"),
    "LegacyUart1Dxe": ("images", "drivers/legacy_uart/LegacyUartDxe.cpp"),
    "SetupHookDxe": ("images", "drivers/setup_hooks/SetupHookDxe.cpp"),
    "BoardLayerReport": ("apps", "apps/board_report/BoardLayerReport.cpp"),
    "BoardSmbusCompanion": ("test-images", "tests/firmware/fv/BoardSmbusCompanion.cpp"),
    "BoardAcpiCompanion": ("test-images", "tests/firmware/fv/BoardAcpiCompanion.cpp"),
    "BoardOsDsdtDxe": ("os", "tests/os/BoardOsDsdtDxe.cpp"),
}


def entry_address(efi_path):
    with open(efi_path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    entry = struct.unpack_from("<I", data, pe + 24 + 16)[0]
    image_base = struct.unpack_from("<Q", data, pe + 24 + 24)[0]
    return image_base + entry


def main():
    if len(sys.argv) != 3:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    source_root, fw = sys.argv[1], sys.argv[2]
    failures = []
    # One gdb for all images: `file` switches it from one debug file to the next.
    commands, present = [], {}
    for name, (folder, source) in IMAGES.items():
        efi = os.path.join(fw, folder, name + ".efi")
        debug = os.path.join(fw, "debug", name + ".debug")
        if not (os.path.isfile(efi) and os.path.isfile(debug)):
            failures.append("%s: missing %s or %s" % (name, efi, debug))
            continue
        present[name] = entry_address(efi)
        commands += ["-ex", "file %s" % debug, "-ex", "echo IMAGE %s\\n" % name,
                     "-ex", "info line *0x%x" % present[name], "-ex", "info line DriverEntryRoutine"]
    out = subprocess.run(["gdb", "-nx", "-batch"] + commands, capture_output=True, text=True, timeout=120).stdout
    per_image = dict(re.findall(r"^IMAGE (\S+)\n(.*?)(?=^IMAGE |\Z)", out, re.M | re.S))
    for name, entry in present.items():
        source = IMAGES[name][1]
        text_out = per_image.get(name, "")
        lines = re.findall(r'^Line (\d+) of "([^"]+)"\s+starts at address (0x[0-9a-f]+)', text_out, re.M)
        if len(lines) != 2:
            failures.append("%s: gdb resolved %d of the 2 places:\n%s" % (name, len(lines), text_out))
            continue
        (entry_line, entry_file, entry_at), (routine_line, routine_file, _) = lines
        if entry_file != "lib/EntryPoint.cpp" or int(entry_at, 16) != entry:
            failures.append("%s: entry point 0x%x resolves to %s:%s at %s" % (name, entry, entry_file,
                                                                               entry_line, entry_at))
        if routine_file != source:
            failures.append("%s: DriverEntryRoutine resolves to %s, not %s" % (name, routine_file, source))
            continue
        with open(os.path.join(source_root, source), encoding="utf-8") as f:
            text = f.read().splitlines()
        at = int(routine_line)
        start = next((i + 1 for i, t in enumerate(text) if re.match(r"EFI_STATUS EFIAPI DriverEntryRoutine\(", t)), 0)
        # A one-line definition ends on its own line.
        end = next((i + 1 for i, t in enumerate(text) if i >= start - 1 and (t.startswith("}") or
                                                                            (i == start - 1 and t.rstrip().endswith("}")))), 0)
        if not (start and start <= at <= end):
            failures.append("%s: %s:%d is not inside DriverEntryRoutine (lines %d-%d)" % (name, source, at, start, end))
        else:
            print("%s: entry 0x%x at lib/EntryPoint.cpp:%s, DriverEntryRoutine at %s:%d" %
                  (name, entry, entry_line, source, at))
    for f in failures:
        print("check_gdb_symbols: FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
