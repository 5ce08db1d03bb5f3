// A driver with no function of its own: it loads and stays resident.
#include "DriverSupportLib.h"

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }
