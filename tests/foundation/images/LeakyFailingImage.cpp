// Test image with a deliberate fault: it registers a ReadyToBoot notification,
// installs an interface from its own static data and another in pool that
// holds a function of the image, then fails its entry without withdrawing
// any of them. The simulator must catch all three when the image is unloaded.
#include "DriverSupportLib.h"

namespace {
constexpr EFI_GUID LEAKY_PROTOCOL_GUID = {0x0C0FFEE0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID LEAKY_POOL_PROTOCOL_GUID = {0x0C0FFEE1, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};

struct LEAKY_POOL_PROTOCOL {
  UINT64 Revision;
  EFI_EVENT_NOTIFY Notify;
};
UINT64 mInterface;

VOID EFIAPI LeakyNotify(EFI_EVENT, VOID *) { mInterface++; }
}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_EVENT Event;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeakyNotify, nullptr, &EFI_EVENT_READY_TO_BOOT_GUID, &Event);
  EFI_HANDLE Handle = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &LEAKY_PROTOCOL_GUID, &mInterface, nullptr);
  LEAKY_POOL_PROTOCOL *Pool = nullptr;
  if (!EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof(*Pool), reinterpret_cast<VOID **>(&Pool)))) {
    Pool->Revision = 1;
    Pool->Notify = LeakyNotify;
    EFI_HANDLE PoolHandle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&PoolHandle, &LEAKY_POOL_PROTOCOL_GUID, Pool, nullptr);
  }
  return EFI_DEVICE_ERROR;
}
