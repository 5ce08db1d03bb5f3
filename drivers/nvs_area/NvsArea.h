// The NVS page and NVS_AREA_PROTOCOL, the part both NVS area drivers share.
#pragma once

#include "DriverSupportLib.h"
#include "NvsAreaProtocol.h"

// The interface both drivers install; Area is the NVS page.
extern NVS_AREA_PROTOCOL gNvsAreaProtocol;

inline NVS_AREA *NvsArea() { return reinterpret_cast<NVS_AREA *>(gNvsAreaProtocol.Area); }

// Reserves one page of ACPI NVS memory below 4 GiB, clears NVS_AREA at its
// start and points the DSDT's GANV OperationRegion at it. Fails with the
// status of AllocatePages or LocateDsdt; a DSDT whose GANV region cannot be
// patched is left as it was, and that is no failure.
EFI_STATUS CreateNvsArea();

// Installs gNvsAreaProtocol on the image handle.
EFI_STATUS InstallNvsAreaProtocol(EFI_HANDLE ImageHandle);
