#include "DriverSupportLib.h"

extern "C" EFI_STATUS EFIAPI DriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // A warning is success to the dispatcher; only an error unloads the image.
  return DriverEntryRoutine(ImageHandle, SystemTable);
}
