#!/usr/bin/env python3
"""Writes BoardOvmfX64.dsc and BoardOvmfX64.fdf beside OVMF's own platform
files in a workspace where the package README's lines are already applied
(run_readme_ovmf.sh --build-only made it): the same platform, with the
test-only modules and the measurement build's modules behind their flags.
The files keep OVMF's CRLF line ends.

  make_ovmf_platform.py OVMF_PKG_DIR

Everything that reaches OVMF's own modules stays as the README's build has
it: the platform name and GUID, its folder, its output directory and every
library class and PCD (unless BOARD_PERF is TRUE). EDK II then writes each
OVMF module the same makefile and AutoGen files as that build did, so a
build of this platform in the same workspace compiles only what differs
(the consumer module, the PCD database) and packs the volumes again.

The DSC names the new FDF; when BOARD_TEST_MODULES is TRUE it also builds
the test-only consumer module. When BOARD_PERF is TRUE (a measurement build)
the DXE phase logs performance records, the FPDT publishes them, the shell
has dp and a test-only probe brackets the ReadyToBoot notifications.
The FDF adds, right after the README's include line in [FV.DXEFV], under
BOARD_TEST_MODULES the test-only companions (binary modules, packed by the
package's rule as its own modules are) and the consumer.
A file is rewritten only when its content changes.
"""
import os
import re
import sys

NL = b"\r\n"
BOARD_INCLUDE = rb"!include\s+BoardLayerPkg/BoardLayer\.fdf\.inc"


def lines(text):
    return [line.encode() + NL for line in text.strip("\n").split("\n")]


def write_if_changed(path, data):
    if os.path.isfile(path) and open(path, "rb").read() == data:
        return
    with open(path, "wb") as out:
        out.write(data)


def platform_dsc(dsc):
    if b"\r\n" not in dsc:
        sys.exit("make_ovmf_platform: OvmfPkgX64.dsc has no CRLF line ends")
    dsc, n = re.subn(rb"(FLASH_DEFINITION\s*=\s*)OvmfPkg/OvmfPkgX64\.fdf", rb"\1OvmfPkg/BoardOvmfX64.fdf", dsc)
    if n != 1:
        sys.exit("make_ovmf_platform: OvmfPkgX64.dsc has no FLASH_DEFINITION to redirect")
    if not dsc.endswith(NL):
        dsc += NL
    return dsc + NL + b"".join(lines("""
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


def platform_fdf(fdf):
    result = []
    section = None
    inserted = False
    extra = b"".join(lines("""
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
"""))[:-len(NL)]
    for line in fdf.split(NL):
        header = re.match(rb"\[([^\]]+)\]", line.strip())
        if header:
            section = header.group(1).upper()
        result.append(line)
        if section == b"FV.DXEFV" and not inserted and re.match(rb"\s*" + BOARD_INCLUDE + rb"\s*(#.*)?$", line):
            result.append(extra)
            inserted = True
    if not inserted:
        sys.exit("make_ovmf_platform: OvmfPkgX64.fdf has no '!include BoardLayerPkg/BoardLayer.fdf.inc' in "
                 "[FV.DXEFV] (is the package README's block applied?)")
    return NL.join(result)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ovmf = sys.argv[1]
    dsc = open(os.path.join(ovmf, "OvmfPkgX64.dsc"), "rb").read()
    fdf = open(os.path.join(ovmf, "OvmfPkgX64.fdf"), "rb").read()
    write_if_changed(os.path.join(ovmf, "BoardOvmfX64.dsc"), platform_dsc(dsc))
    write_if_changed(os.path.join(ovmf, "BoardOvmfX64.fdf"), platform_fdf(fdf))


if __name__ == "__main__":
    main()
