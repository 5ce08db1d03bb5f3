// A driver with no function of its own: it loads and stays resident.
#include "DriverSupportLib.h"

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "resident, image handle %p\n", ImageHandle);
  (VOID) ImageHandle;
  return EFI_SUCCESS;
}
