// Test image: its entry routine reports a warning, which is success to the
// dispatcher.
#include "DriverSupportLib.h"

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_WARN_WRITE_FAILURE; }
