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

// Every chipset register the drivers use. The scenario reads each, in this
// order, once before the first image loads and once after the last one, to
// see what the platform has there and that the drivers' writes left no trace.
struct CHIPSET_REGISTER {
  UINT64 Address;
  UINT8 Width;  // bytes
  const CHAR8 *Name;
};

inline constexpr CHIPSET_REGISTER SCENARIO_CHIPSET_REGISTERS[] = {
    {0xFED8035B, 1, "PM power-fail state"},
    {0xFEDC2000, 4, "I2C0 IC_CON"},
    {0xFEDC206C, 4, "I2C0 IC_ENABLE"},
    {0xFEDC209C, 4, "I2C0 IC_ENABLE_STATUS"},
    {0xFEDC3000, 4, "I2C1 IC_CON"},
    {0xFEDC306C, 4, "I2C1 IC_ENABLE"},
    {0xFEDC309C, 4, "I2C1 IC_ENABLE_STATUS"},
    {0xFEDC4000, 4, "I2C2 IC_CON"},
    {0xFEDC406C, 4, "I2C2 IC_ENABLE"},
    {0xFEDC409C, 4, "I2C2 IC_ENABLE_STATUS"},
    {0xFEDC5000, 4, "I2C3 IC_CON"},
    {0xFEDC506C, 4, "I2C3 IC_ENABLE"},
    {0xFEDC509C, 4, "I2C3 IC_ENABLE_STATUS"},
    {0xFEDC9000, 1, "UART0 DLL"},
    {0xFEDC9004, 1, "UART0 DLM/IER"},
    {0xFEDC9008, 1, "UART0 IIR"},
    {0xFEDC900C, 1, "UART0 LCR"},
    {0xFEDC9010, 1, "UART0 MCR"},
    {0xFEDC9014, 1, "UART0 LSR"},
    {0xFEDCA000, 1, "UART1 DLL"},
    {0xFEDCA004, 1, "UART1 DLM/IER"},
    {0xFEDCA008, 1, "UART1 IIR"},
    {0xFEDCA00C, 1, "UART1 LCR"},
    {0xFEDCA010, 1, "UART1 MCR"},
    {0xFEDCA014, 1, "UART1 LSR"},
};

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
