#!/usr/bin/env python3
"""Writes BoardOvmfX64.dsc and BoardOvmfX64.fdf: OVMF's X64 platform with the
board package in its DXE volume, from the EDK II tree's own files (copies:
the tree stays as fetched). The files keep OVMF's CRLF line ends.

  make_ovmf_platform.py OVMF_PKG_DIR OUT_DIR

The DSC builds into Build/BoardOvmfX64 and names the new FDF; when
BOARD_TEST_MODULES is TRUE it also builds the test-only consumer module.
Without SECURE_BOOT_ENABLE it maps the two library classes Debian's shell
needs, which OVMF's DSC maps only with it. When BOARD_PERF is TRUE (a
measurement build) the DXE phase logs performance records, the FPDT
publishes them, the shell has dp and a test-only probe brackets the
ReadyToBoot notifications.
The FDF adds to [FV.DXEFV] the package's INF lines, and under
BOARD_TEST_MODULES the test-only companions (binary modules, packed by the
package's rule as its own modules are) and the consumer; the package's rule goes after OVMF's rules. Includes that
OVMF names relative to its own folder are given as OvmfPkg/ paths.
A file is rewritten only when its content changes.
"""
import os
import re
import sys

NL = b"\r\n"


def lines(text):
    return [line.encode() + NL for line in text.strip("\n").split("\n")]


def write_if_changed(path, data):
    if os.path.isfile(path) and open(path, "rb").read() == data:
        return
    with open(path, "wb") as out:
        out.write(data)


def main():
    ovmf, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    dsc = open(os.path.join(ovmf, "OvmfPkgX64.dsc"), "rb").read()
    if b"\r\n" not in dsc:
        sys.exit("make_ovmf_platform: OvmfPkgX64.dsc has no CRLF line ends")
    dsc, n1 = re.subn(rb"(FLASH_DEFINITION\s*=\s*)OvmfPkg/OvmfPkgX64\.fdf", rb"\1BoardOvmfPkg/BoardOvmfX64.fdf", dsc)
    dsc, n2 = re.subn(rb"(OUTPUT_DIRECTORY\s*=\s*)Build/OvmfX64", rb"\1Build/BoardOvmfX64", dsc)
    if n1 != 1 or n2 != 1:
        sys.exit("make_ovmf_platform: OvmfPkgX64.dsc has no FLASH_DEFINITION/OUTPUT_DIRECTORY to redirect")
    if not dsc.endswith(NL):
        dsc += NL
    dsc += NL + b"".join(lines("""
#
# Debian's shell refuses to start when Secure Boot is enforced, through
# SecurityPkg's SecureBootVariableLib, which OVMF maps only when it builds
# Secure Boot in. Without it (the default here: no OpenSSL to build), the
# shell still needs the two library classes; neither pulls in crypto.
#
[LibraryClasses]
!if $(SECURE_BOOT_ENABLE) == FALSE
  SecureBootVariableLib|SecurityPkg/Library/SecureBootVariableLib/SecureBootVariableLib.inf
  PlatformPKProtectionLib|SecurityPkg/Library/PlatformPKProtectionLibVarPolicy/PlatformPKProtectionLibVarPolicy.inf
!endif

#
# The board layer's test-only consumer module, built from source against
# BoardLayerPkg's declaration and headers.
#
[Components.X64]
!if $(BOARD_TEST_MODULES) == TRUE
  BoardConsumerDxe/BoardConsumerDxe.inf
!endif

#
# Measurement builds (BOARD_PERF): the DXE core and every DXE module log
# performance records, FirmwarePerformanceDxe publishes them in the FPDT,
# the shell gets dp, and a test-only probe brackets the ReadyToBoot
# notifications.
#
[PcdsFixedAtBuild]
!if $(BOARD_PERF) == TRUE
  gEfiMdePkgTokenSpaceGuid.PcdPerformanceLibraryPropertyMask|0x1
  # Records after EndOfDxe go into this pad of the boot performance table;
  # the boot manager's connect-all alone writes thousands, so the default
  # 192 KiB is full long before ReadyToBoot.
  gEfiMdeModulePkgTokenSpaceGuid.PcdExtFpdtBootRecordPadSize|0x400000
!endif

[LibraryClasses.common.DXE_CORE]
!if $(BOARD_PERF) == TRUE
  PerformanceLib|MdeModulePkg/Library/DxeCorePerformanceLib/DxeCorePerformanceLib.inf
!endif

[LibraryClasses.common.DXE_DRIVER, LibraryClasses.common.DXE_RUNTIME_DRIVER, LibraryClasses.common.UEFI_DRIVER, LibraryClasses.common.UEFI_APPLICATION]
!if $(BOARD_PERF) == TRUE
  PerformanceLib|MdeModulePkg/Library/DxePerformanceLib/DxePerformanceLib.inf
!endif

[Components.X64]
!if $(BOARD_PERF) == TRUE
  MdeModulePkg/Universal/Acpi/FirmwarePerformanceDataTableDxe/FirmwarePerformanceDxe.inf
  ShellPkg/DynamicCommand/DpDynamicCommand/DpDynamicCommand.inf {
    <PcdsFixedAtBuild>
      gEfiShellPkgTokenSpaceGuid.PcdShellLibAutoInitialize|FALSE
  }
  BoardPerfProbeDxe/BoardPerfProbeDxe.inf
!endif
"""))
    write_if_changed(os.path.join(out, "BoardOvmfX64.dsc"), dsc)

    fdf = open(os.path.join(ovmf, "OvmfPkgX64.fdf"), "rb").read().split(NL)
    result = []
    section = None
    inserted = False
    board = b"".join(lines("""
#
# The board layer (its FDF include chooses the NVS area driver), for tests
# its companions and the consumer module, for measurement builds what
# records and shows the firmware's performance.
#
!include BoardLayerPkg/BoardLayer.fdf.inc
!if $(BOARD_TEST_MODULES) == TRUE
INF  RuleOverride=BOARD_LAYER_BINARY BoardTestModules/BoardSmbusCompanion/BoardSmbusCompanion.inf
INF  RuleOverride=BOARD_LAYER_BINARY BoardTestModules/BoardAcpiCompanion/BoardAcpiCompanion.inf
INF  BoardConsumerDxe/BoardConsumerDxe.inf
!endif
!if $(BOARD_PERF) == TRUE
INF  MdeModulePkg/Universal/Acpi/FirmwarePerformanceDataTableDxe/FirmwarePerformanceDxe.inf
INF  ShellPkg/DynamicCommand/DpDynamicCommand/DpDynamicCommand.inf
INF  BoardPerfProbeDxe/BoardPerfProbeDxe.inf
!endif
"""))
    for line in fdf:
        stripped = line.strip()
        header = re.match(rb"\[([^\]]+)\]", stripped)
        if header:
            if section == b"FV.DXEFV" and not inserted:
                # Before the comment block that leads into the next section.
                at = len(result)
                while at > 0 and (result[at - 1].startswith(b"#") or result[at - 1].strip() == b""):
                    at -= 1
                result[at:at] = [board[:-len(NL)]]
                inserted = True
            section = header.group(1).upper()
        include = re.match(rb"(\s*!include\s+)([^/\s]+)(\s*)$", line)
        if include:
            line = include.group(1) + b"OvmfPkg/" + include.group(2) + include.group(3)
        result.append(line)
    if not inserted:
        sys.exit("make_ovmf_platform: OvmfPkgX64.fdf has no [FV.DXEFV] followed by another section")
    text = NL.join(result)
    if not text.endswith(NL):
        text += NL
    text += NL + b"".join(lines("""
#
# How the board layer's binary modules become their FFS files.
#
!include BoardLayerPkg/BoardLayerRules.fdf.inc
"""))
    write_if_changed(os.path.join(out, "BoardOvmfX64.fdf"), text)


if __name__ == "__main__":
    main()
