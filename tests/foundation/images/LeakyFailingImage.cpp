// Test image with a deliberate fault: it registers a ReadyToBoot notification
// and installs an interface from its own static data, then fails its entry
// without withdrawing either. The simulator must catch both when the image
// is unloaded.
#include "DriverSupportLib.h"

namespace {
constexpr EFI_GUID LEAKY_PROTOCOL_GUID = {0x0C0FFEE0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
UINT64 mInterface;

VOID EFIAPI LeakyNotify(EFI_EVENT, VOID *) { mInterface++; }
}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_EVENT Event;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeakyNotify, nullptr, &EFI_EVENT_READY_TO_BOOT_GUID, &Event);
  EFI_HANDLE Handle = nullptr;
  gBS->InstallMultipleProtocolInterfaces(&Handle, &LEAKY_PROTOCOL_GUID, &mInterface, nullptr);
  return EFI_DEVICE_ERROR;
}
