// Test image: its entry status says how the entry frame and the loader left
// its module variables. EFI_SUCCESS only when the frame has recorded the three
// service tables of the system table it was given, and this image's own
// variable is still zero, as every module variable is when an image is loaded.
#include "DriverSupportLib.h"

namespace {
UINTN mEntries;
}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  if (gST != SystemTable || gBS != SystemTable->BootServices || gRT != SystemTable->RuntimeServices) {
    return EFI_INVALID_PARAMETER;
  }
  if (mEntries++ != 0) {
    return EFI_ALREADY_STARTED;
  }
  return EFI_SUCCESS;
}
