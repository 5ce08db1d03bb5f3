// DriverSupportLib: the entry frame every driver image runs, the support
// routines several drivers share, the DSDT locator and register access.
#pragma once

#include "uefi/Uefi.h"
#include "BoardDebug.h"

// Service tables recorded by the entry frame before the driver's own code runs.
// Each image links its own copy of the library and so has its own set.
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// The image entry point: records the tables, runs DriverEntryRoutine and
// returns its status unchanged.
extern "C" BOARD_IMAGE_EXPORT EFI_STATUS EFIAPI DriverEntryPoint(EFI_HANDLE ImageHandle,
                                                                 EFI_SYSTEM_TABLE *SystemTable);

// Each driver provides its own entry routine.
EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Overlap-safe copy; returns Destination.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);

// CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK) and RegisterProtocolNotify.
// The event is not signalled after registration, so only interfaces installed
// later are seen.
EFI_STATUS CreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, EFI_EVENT *Event, VOID **Registration);

// PCD_PROTOCOL, located on first use and cached; NULL while it is not installed.
PCD_PROTOCOL *GetPcdProtocol();

// EfiBootServicesData pool, or NULL.
VOID *AllocateBootPool(UINTN Size);

// Status of LocateDsdt when EFI_ACPI_SDT_PROTOCOL is not installed.
constexpr EFI_STATUS EFI_ACPI_SDT_NOT_PRESENT = EncodeOemError(2);

// Finds the installed DSDT through the FADTs that EFI_ACPI_SDT_PROTOCOL reports.
EFI_STATUS LocateDsdt(EFI_ACPI_DESCRIPTION_HEADER **Dsdt);

// ---- ACPI tables and AML names ----
constexpr UINTN AML_NAME_SEG_SIZE = 4;

// The four-byte name segment of Name (1 to 4 characters): its characters,
// padded with '_' as ACPI pads short names. A longer name cannot be one
// segment; only its first four characters are used.
__attribute__((always_inline)) inline VOID AmlNameSegKey(const CHAR8 *Name, UINT8 Key[AML_NAME_SEG_SIZE]) {
  for (UINTN Index = 0; Index < AML_NAME_SEG_SIZE; Index++) {
    Key[Index] = '_';
  }
  UINTN NameLength = 0;
  while (NameLength < AML_NAME_SEG_SIZE && Name[NameLength] != '\0') {
    NameLength++;
  }
  CopyMem(Key, Name, NameLength);
}

// The first place in the AmlLength bytes from Aml whose four bytes are the
// name segment of Name, or NULL. Only places wholly inside the range count,
// and no byte outside it is read.
UINT8 *FindAmlNameSeg(UINT8 *Aml, UINTN AmlLength, const CHAR8 *Name);

// Makes the TableLength bytes of Table add up to 0 modulo 256 through its
// Checksum byte.
VOID UpdateAcpiTableChecksum(EFI_ACPI_DESCRIPTION_HEADER *Table, UINT32 TableLength);

// Memory-mapped register access at a physical address. These are an image's
// only door to hardware: volatile accesses in the firmware build, routed to
// the simulator's device models in the host build.
extern "C" {
BOARD_IMAGE_EXPORT UINT8 MmioRead8(UINTN Address);
BOARD_IMAGE_EXPORT VOID MmioWrite8(UINTN Address, UINT8 Value);
BOARD_IMAGE_EXPORT UINT32 MmioRead32(UINTN Address);
BOARD_IMAGE_EXPORT VOID MmioWrite32(UINTN Address, UINT32 Value);
}
