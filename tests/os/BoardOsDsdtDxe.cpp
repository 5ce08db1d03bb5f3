// Test-only driver for the OS boot: puts the board's DSDT in place of QEMU's
// before the board images run, as the board's own ACPI tables would be.
// Started by the boot manager as a Driver#### option, whose optional data is
// the DSDT itself (the load options of this image). Never part of the board.
//
// By the time the boot manager starts driver options, QEMU's tables are
// installed; the ACPI table driver keeps one DSDT, so QEMU's is uninstalled
// when the board's cannot go in beside it. Installing a DSDT points the FADT
// at the new copy.
#include "DriverSupportLib.h"
#include "uefi/AcpiSdt.h"
#include "uefi/AcpiTable.h"
#include "uefi/LoadedImage.h"

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Dsdt = static_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Image->LoadOptions);
  if (Image->LoadOptionsSize < sizeof(EFI_ACPI_DESCRIPTION_HEADER) || Dsdt->Signature != EFI_ACPI_DSDT_SIGNATURE ||
      Dsdt->Length != Image->LoadOptionsSize) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_ACPI_TABLE_PROTOCOL *AcpiTable;
  EFI_ACPI_SDT_PROTOCOL *AcpiSdt;
  Status = gBS->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiTable));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN NewKey;
  if (!EFI_ERROR(AcpiTable->InstallAcpiTable(AcpiTable, Dsdt, Dsdt->Length, &NewKey))) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table;
    EFI_ACPI_TABLE_VERSION Version;
    UINTN Key;
    Status = AcpiSdt->GetAcpiTable(Index, &Table, &Version, &Key);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Table->Signature == EFI_ACPI_DSDT_SIGNATURE) {
      Status = AcpiTable->UninstallAcpiTable(AcpiTable, Key);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      return AcpiTable->InstallAcpiTable(AcpiTable, Dsdt, Dsdt->Length, &NewKey);
    }
  }
}
