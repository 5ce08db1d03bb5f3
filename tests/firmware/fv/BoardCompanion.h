// What the two test-only companion drivers publish for the checker. Neither
// interface exists on the board: they stand in for platform parts OVMF lacks
// (an SMBus host controller, the board's ACPI tables at DXE time) and record
// what the board images did with them, so the checker, started later by the
// boot manager, can read it back.
#pragma once

#include "SmbusBoardModel.h"
#include "uefi/Uefi.h"

// The recorder's phases: every SMBus transaction carries the phase it was
// made in. Phase N (1, 2, ...) starts with the N-th ReadyToBoot signal.
constexpr UINTN RECORDER_PHASE_DISPATCH = 0;
constexpr UINTN RECORDER_PHASE_CHECKER = 0x100;

constexpr UINTN RECORDER_IMAGE_MAX = 256;

// One image the DXE core loaded, noted when its loaded image protocol was
// installed (before its entry point ran).
struct RECORDED_IMAGE {
  EFI_HANDLE Handle;
  EFI_HANDLE DeviceHandle;  // the firmware volume it was read from
  UINT64 Base;
  UINT64 Size;
  BOOLEAN FromFirmwareVolume;  // file path is a single FvFile node
  EFI_GUID FileGuid;
  UINTN Phase;
};

constexpr EFI_GUID BOARD_SMBUS_RECORDER_PROTOCOL_GUID = {
    0xBC870823, 0x780E, 0x47F2, {0x89, 0x05, 0x12, 0xF2, 0xF7, 0x26, 0x75, 0xFD}};

struct BOARD_SMBUS_RECORDER_PROTOCOL {
  UINTN(EFIAPI *TransactionCount)();
  const SMBUS_TRANSACTION *(EFIAPI *TransactionAt)(UINTN Index);
  // Phase of the transactions that follow (the checker's own calls).
  VOID(EFIAPI *SetPhase)(UINTN Phase);
  UINTN ReadyToBootSignals;
  UINTN ImageCount;  // loads seen after the recorder started, in load order
  RECORDED_IMAGE Images[RECORDER_IMAGE_MAX];
};

constexpr EFI_GUID BOARD_ACPI_COMPANION_PROTOCOL_GUID = {
    0x6338F84F, 0x2300, 0x4167, {0x9E, 0x3B, 0x9C, 0xF6, 0x75, 0xD7, 0x74, 0xA1}};

constexpr UINTN ACPI_COMPANION_LATER_MAX = 32;

// A call of the ACPI table protocol made after the board's tables went in,
// with the firmware's answer.
struct ACPI_TABLE_CALL {
  BOOLEAN Install;     // InstallAcpiTable; otherwise UninstallAcpiTable
  UINT32 Signature;    // of the table offered (install only)
  UINT32 Length;
  UINTN Key;           // handed out, or the one to remove
  EFI_STATUS Status;
  BOOLEAN KeptOut;     // a later DSDT the companion did not pass on
};

// How the board's tables went in, and what was asked of the ACPI table
// protocol after them.
struct BOARD_ACPI_COMPANION_PROTOCOL {
  BOOLEAN Installed;           // InstallAcpiTable ran for both tables
  BOOLEAN FromProtocolNotify;  // ran when the ACPI table protocol appeared
  UINTN TablesBefore;          // tables the SDT protocol listed just before
  BOOLEAN NvsAreaBefore;       // NVS_AREA_PROTOCOL already installed then
  EFI_STATUS DsdtStatus;
  EFI_STATUS FadtStatus;
  UINTN DsdtKey;
  UINTN FadtKey;
  const UINT8 *Dsdt;  // the board DSDT as built into the companion
  UINT32 DsdtLength;
  UINT32 FadtLength;
  UINTN LaterCount;  // calls made, even beyond the ones kept
  ACPI_TABLE_CALL Later[ACPI_COMPANION_LATER_MAX];
};
