/*
 * Reserves one ACPI NVS page below 4 GiB, clears NVS_AREA in it and points the DSDT's region at
 * it. InstallNvsAreaProtocol then publishes the page through gNvsAreaProtocol, whose Area field
 * NvsArea() also reads, so CreateNvsArea must run first.
 */
#include "NvsArea.h"

#include "AmlOperationRegion.h"

NVS_AREA_PROTOCOL gNvsAreaProtocol;

namespace {
// The GANV offset is a 32-bit field, so the page must end below 4 GiB.
constexpr EFI_PHYSICAL_ADDRESS NVS_PAGE_MAX_ADDRESS = 0xFFFFFFFF;
}  // namespace

EFI_STATUS CreateNvsArea() {
  // AllocateMaxAddress reads Page as input: the highest address the allocated page may reach.
  EFI_PHYSICAL_ADDRESS Page = NVS_PAGE_MAX_ADDRESS;
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Page);
  if (EFI_ERROR(Status)) {
    // Without a page there is nothing to point GANV at and nothing to publish.
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "NVS page not allocated: %r\n", Status);
    return Status;
  }
  BOARD_ASSERT(Page + EFI_PAGE_SIZE - 1 <= NVS_PAGE_MAX_ADDRESS);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "NVS page at 0x%lx\n", Page);
  gNvsAreaProtocol.Area = Page;
  gBS->SetMem(NvsArea(), sizeof(NVS_AREA), 0);

  EFI_ACPI_DESCRIPTION_HEADER *Dsdt;
  Status = LocateDsdt(&Dsdt);
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "DSDT not found: %r\n", Status);
    return Status;
  }
  // The allocation limit keeps Page within the 32-bit offset. A failed patch is only logged, and
  // the entry still returns success.
  Status = PatchDsdtOperationRegion(Dsdt, NVS_AREA_REGION_NAME, Page, NVS_AREA_REGION_LENGTH);
  BOARD_DEBUG(EFI_ERROR(Status) ? DEBUG_WARN : DEBUG_INFO,
              DEBUG_PREFIX "DSDT at %p, %u bytes: %a region at 0x%lx, length %u -> %r\n", Dsdt, Dsdt->Length,
              NVS_AREA_REGION_NAME, Page, NVS_AREA_REGION_LENGTH, Status);
  return EFI_SUCCESS;
}

EFI_STATUS InstallNvsAreaProtocol(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &NVS_AREA_PROTOCOL_GUID,
                                                             &gNvsAreaProtocol, static_cast<VOID *>(nullptr));
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "NVS_AREA_PROTOCOL -> %r\n", Status);
  return Status;
}
