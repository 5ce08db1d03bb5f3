// A driver that gets its failure paths wrong on purpose, one kind of fault per
// failing service, so that the reliability checks can be shown to catch each.
// Every path the normal run takes is clean; each fault lies only behind the
// failure of its own service call.
#include "DriverSupportLib.h"
#include "SetupVariables.h"
#include "uefi/LoadedImage.h"
#include "uefi/SmbusHc.h"

namespace {

constexpr EFI_GUID CARELESS_PROTOCOL_GUID = {
    0x6D1A2F4E, 0x0B37, 0x4C58, {0x9E, 0x11, 0x7A, 0x2C, 0x64, 0x80, 0x3D, 0x95}};

// A status register where nothing answers: it reads as all ones, so its busy
// bit never clears.
constexpr UINTN CARELESS_STATUS_REGISTER = 0xFEDC8000;
constexpr UINTN CARELESS_POLL_LIMIT = 1000;

// The smart-battery system manager on the secondary SMBus controller.
constexpr UINT16 SECONDARY_SMBUS_IO_BASE = 0x0B20;
constexpr UINT16 PRIMARY_SMBUS_IO_BASE = 0x0B00;
constexpr UINT8 SYSTEM_MANAGER_ADDRESS = 0x0A;
constexpr UINT8 SYSTEM_MANAGER_STATE = 0x01;

// OpenProtocol's attribute that only fetches the interface.
constexpr UINT32 OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;

UINT8 mInterface;

VOID EFIAPI CarelessReadyToBoot(EFI_EVENT, VOID *) {}

VOID EFIAPI CarelessTick(EFI_EVENT, VOID *) {}

// Builds a scratch copy of the DSDT in a page of its own; without the page it
// writes the copy's first byte in front of the table instead.
VOID ScratchCopy(EFI_ACPI_DESCRIPTION_HEADER *Dsdt) {
  EFI_PHYSICAL_ADDRESS Page = 0;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page))) {
    reinterpret_cast<UINT8 *>(Dsdt)[-1] = static_cast<UINT8>(Dsdt->Signature);
    return;
  }
  reinterpret_cast<UINT8 *>(Page)[0] = static_cast<UINT8>(Dsdt->Signature);
  gBS->FreePages(Page, 1);
}

// Reads the status register once from a timer; without the timer it spins on
// the register far past any bound.
VOID PollStatus() {
  EFI_EVENT Timer;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CarelessTick, nullptr, &Timer))) {
    for (UINTN Poll = 0; Poll < CARELESS_POLL_LIMIT && (MmioRead8(CARELESS_STATUS_REGISTER) & 1) != 0; Poll++) {
    }
    return;
  }
  MmioRead8(CARELESS_STATUS_REGISTER);
  gBS->CloseEvent(Timer);
}

// Looks at its own loaded image at TPL_NOTIFY and, when that fails, returns
// without lowering the TPL again.
VOID InspectSelf(EFI_HANDLE ImageHandle) {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  VOID *Loaded;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded))) {
    return;
  }
  gBS->RestoreTPL(OldTpl);
}

// Frees the handle buffer whether or not the look-up handed one out.
VOID CountImages() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles);
  gBS->FreePool(Handles);
}

// Two blocks freed in turn; when the firmware refuses the first back, the
// second is forgotten.
VOID UseTwoBlocks() {
  VOID *First;
  VOID *Second;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, 32, &First))) {
    return;
  }
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, 48, &Second))) {
    gBS->FreePool(First);
    return;
  }
  if (EFI_ERROR(gBS->FreePool(First))) {
    return;
  }
  gBS->FreePool(Second);
}

// Asks the system manager on the secondary controller for its state; when the
// transaction fails, the host controller is left pointing there.
VOID AskSystemManager() {
  EFI_SMBUS_HC_PROTOCOL *SmbusHc;
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&SmbusHc)))) {
    return;
  }
  auto *IoBase = reinterpret_cast<UINT16 *>(reinterpret_cast<UINT8 *>(SmbusHc) + SMBUS_HC_INSTANCE_IO_BASE_OFFSET);
  *IoBase = SECONDARY_SMBUS_IO_BASE;
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = SYSTEM_MANAGER_ADDRESS;
  UINT8 State[2];
  UINTN Length = sizeof(State);
  if (EFI_ERROR(SmbusHc->Execute(SmbusHc, Address, SYSTEM_MANAGER_STATE, EfiSmbusReadWord, FALSE, &Length, State))) {
    return;
  }
  *IoBase = PRIMARY_SMBUS_IO_BASE;
}

// Looks for image handles at TPL_NOTIFY; after a failed look-up it puts the
// TPL back with RaiseTPL, which may only ever raise it.
VOID FindImageHandles() {
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE Handles[4];
  UINTN Size = sizeof(Handles);
  if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Size, Handles))) {
    gBS->RaiseTPL(OldTpl);
    return;
  }
  gBS->RestoreTPL(OldTpl);
}

// Opens its own loaded image; when that fails, it falls back on a service
// the board does not provide.
VOID OpenSelf(EFI_HANDLE ImageHandle) {
  VOID *Loaded;
  if (EFI_ERROR(gBS->OpenProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Loaded, ImageHandle, nullptr,
                                  OPEN_PROTOCOL_GET_PROTOCOL))) {
    UINT64 Count;
    gBS->GetNextMonotonicCount(&Count);
  }
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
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

  ScratchCopy(Dsdt);
  PollStatus();
  InspectSelf(ImageHandle);
  CountImages();
  UseTwoBlocks();
  AskSystemManager();
  FindImageHandles();
  OpenSelf(ImageHandle);
  return EFI_SUCCESS;
}
