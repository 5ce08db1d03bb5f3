#include "NvsArea.h"

#include "AmlOperationRegion.h"

NVS_AREA_PROTOCOL gNvsAreaProtocol;

namespace {
// The GANV offset is a 32-bit field, so the page must end below 4 GiB.
constexpr EFI_PHYSICAL_ADDRESS NVS_PAGE_MAX_ADDRESS = 0xFFFFFFFF;
}  // namespace

EFI_STATUS CreateNvsArea() {
  EFI_PHYSICAL_ADDRESS Page = NVS_PAGE_MAX_ADDRESS;
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Page);
  if (EFI_ERROR(Status)) {
    // Without a page there is nothing to point GANV at and nothing to publish.
    return Status;
  }
  gNvsAreaProtocol.Area = Page;
  gBS->SetMem(NvsArea(), sizeof(NVS_AREA), 0);

  EFI_ACPI_DESCRIPTION_HEADER *Dsdt;
  Status = LocateDsdt(&Dsdt);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PatchDsdtOperationRegion(Dsdt, NVS_AREA_REGION_NAME, Page, NVS_AREA_REGION_LENGTH);
  return EFI_SUCCESS;
}

EFI_STATUS InstallNvsAreaProtocol(EFI_HANDLE ImageHandle) {
  return gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &NVS_AREA_PROTOCOL_GUID, &gNvsAreaProtocol,
                                                static_cast<VOID *>(nullptr));
}
