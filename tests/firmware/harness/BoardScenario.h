// The board scenario: sets up what the drivers expect from the board, loads
// the ten images, signals ReadyToBoot twice, installs setup-hook triggers and
// checks what a consumer of the drivers sees. It prints one line per check
// ("PASS <name>" or "FAIL <name>: <detail>", "SKIP <name>: ..." when an image
// is missing), then a boot report (lines starting "REPORT "), then
// "<N> passed, <M> failed".
//
// The same code runs in OVMF (BoardFirmwareTest.efi) and in the host
// simulator (SimulatorComparisonTest); what differs between the two is behind
// the platform functions below, each defined once per platform.
#pragma once

#include "ServiceRecorder.h"
#include "uefi/Uefi.h"

// What every chipset register the drivers touch reads on the platform:
// 0 under QEMU, where nothing decodes those addresses; all ones on a bus
// where the device is absent (the simulator's unmapped addresses). The
// drivers' rules give a different outcome for each, and the scenario expects
// the one that belongs to the value.
constexpr UINT32 CHIPSET_READS_ZERO = 0x00000000;
constexpr UINT32 CHIPSET_READS_ALL_ONES = 0xFFFFFFFF;

struct SCENARIO_PLATFORM {
  const CHAR8 *Name;
  UINT32 ChipsetRegisterValue;
  BOOLEAN RecordAllCallers;  // see RecorderStart
  const UINT8 *Dsdt;         // the iasl-compiled DSDT to put in place
  UINTN DsdtLength;
};

struct SCENARIO_RESULT {
  UINTN Passed;
  UINTN Failed;
};

SCENARIO_RESULT RunBoardScenario(const SCENARIO_PLATFORM &Platform);

// The closing line after the "<N> passed, <M> failed" line.
inline constexpr CHAR8 SCENARIO_SENTINEL[] = "BOARD-FIRMWARE-TEST-COMPLETE";

// ---- Platform functions ------------------------------------------------------------
// One line of output, without its line end.
VOID PlatformPrint(const CHAR8 *Line);
// Makes the named image ready to start: Present, Handle, Base and Size are
// filled when the platform can know them before the entry runs. Returns
// EFI_NOT_FOUND when the platform has no such image.
EFI_STATUS PlatformLoadImage(HARNESS_IMAGE *Image);
// Runs the image's entry point once and returns its status; an image whose
// entry fails is unloaded by the platform's DXE core.
EFI_STATUS PlatformStartImage(HARNESS_IMAGE *Image);
// Puts the DSDT in place of the platform's, so that the FADT the ACPI SDT
// protocol reports points at it. Reports how it was done with
// PlatformPrint("REPORT ...") lines.
EFI_STATUS PlatformInstallDsdt(const UINT8 *Aml, UINTN Length);
// Memory type of the page holding Address, as the platform's memory map says.
EFI_STATUS PlatformMemoryType(EFI_PHYSICAL_ADDRESS Address, EFI_MEMORY_TYPE *Type);
