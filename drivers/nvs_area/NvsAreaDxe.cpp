// Gives the platform's ASL a page of ACPI NVS memory through the DSDT's GANV
// region and publishes it as NVS_AREA_PROTOCOL; the area stays all zero.
#include "NvsArea.h"

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = CreateNvsArea();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return InstallNvsAreaProtocol(ImageHandle);
}
