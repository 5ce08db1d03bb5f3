// A driver that gets its failure paths wrong on purpose, one kind of fault per
// failing service, so that the reliability checks can be shown to catch each.
#include "DriverSupportLib.h"
#include "SetupVariables.h"

namespace {

constexpr EFI_GUID CARELESS_PROTOCOL_GUID = {
    0x6D1A2F4E, 0x0B37, 0x4C58, {0x9E, 0x11, 0x7A, 0x2C, 0x64, 0x80, 0x3D, 0x95}};

UINT8 mInterface;

VOID EFIAPI CarelessReadyToBoot(EFI_EVENT, VOID *) {}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *Block;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, 64, &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_EVENT Event;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CarelessReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &Event);
  if (EFI_ERROR(Status)) {
    return Status;  // the pool block stays behind
  }
  gBS->FreePool(Block);

  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &CARELESS_PROTOCOL_GUID, &mInterface, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;  // the event stays registered
  }

  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = nullptr;
  if (EFI_ERROR(LocateDsdt(&Dsdt))) {
    Dsdt->OemRevision = 0;  // the pointer was never set
  }

  UINT8 Setup[SETUP_VARIABLE_SIZE];
  UINTN Size = sizeof(Setup);
  if (EFI_ERROR(gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &Size, Setup))) {
    // Retries far longer than any bound, and scribbles on the DSDT.
    for (UINTN Retry = 0; Retry < 3; Retry++) {
      gBS->Stall(1000000);
    }
    Dsdt->OemRevision++;
  }
  return EFI_SUCCESS;
}
