#include "BoardControllerDxe.h"

// Runs once, at the first ReadyToBoot signal.
static VOID EFIAPI BoardControllerReadyToBoot(EFI_EVENT Event, VOID *) {
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot\n");
  gBS->CloseEvent(Event);
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The event comes first: if it cannot be created the image is unloaded, and
  // an interface installed before would already have been seen by consumers
  // waiting for it through protocol notifications.
  EFI_EVENT ReadyToBoot;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BoardControllerReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBoot);
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "ReadyToBoot event not created: %r\n", Status);
    return Status;
  }
  // A failed installation leaves the driver resident without an interface;
  // consumers then do not find it.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS InstallStatus = gBS->InstallMultipleProtocolInterfaces(
      &Handle, &BOARD_CONTROLLER_PROTOCOL_GUID, const_cast<BOARD_CONTROLLER_PROTOCOL *>(&gBoardControllerProtocol),
      nullptr);
  BOARD_DEBUG(DEBUG_LEVEL_OF(InstallStatus), DEBUG_PREFIX "BOARD_CONTROLLER_PROTOCOL at %p -> %r\n",
              &gBoardControllerProtocol, InstallStatus);
  (VOID) InstallStatus;
  return Status;
}
