#include "SetupHookDxe.h"

// Search key of the trigger registration: LocateHandle(ByRegisterNotify)
// hands out each newly installed handle once against it.
static VOID *mSetupHookRegistration;

VOID RunSetupHooks(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  for (UINTN Index = 0; gSetupHookList[Index] != nullptr; Index++) {
    if (gSetupHookList[Index](Trigger, SetupData)) {
      return;
    }
  }
}

// Takes one new handle per signal. Instances installed together while the
// notification was pending are handed out at later signals.
VOID EFIAPI SetupHookNotify(EFI_EVENT, VOID *) {
  EFI_HANDLE Handle;
  UINTN HandleSize = sizeof(Handle);
  if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mSetupHookRegistration, &HandleSize, &Handle))) {
    return;
  }

  SETUP_HOOK_TRIGGER_PROTOCOL *Trigger;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &SETUP_HOOK_TRIGGER_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Trigger)))) {
    return;
  }
  if (Trigger == nullptr || Trigger->Context == 0 || Trigger->Enabled == 0) {
    return;
  }

  // Cleared, so that hooks find zeros rather than stale stack bytes past the
  // end of a Setup variable shorter than the buffer.
  UINT8 SetupData[SETUP_HOOK_BUFFER_SIZE] = {};
  UINTN DataSize = sizeof(SetupData);
  if (EFI_ERROR(gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &DataSize, SetupData))) {
    return;
  }
  RunSetupHooks(Trigger, SetupData);
}

// The service tables the rest of the driver uses are the ones the entry frame
// has recorded before this routine runs.
EFI_STATUS EFIAPI InitializeSetupHook(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = CreateProtocolNotifyEvent(&SETUP_HOOK_TRIGGER_PROTOCOL_GUID, SetupHookNotify, nullptr, &Event,
                                                &mSetupHookRegistration);
  // A failed registration leaves the event created; the image is unloaded on
  // the error, so the event must not outlive it.
  if (EFI_ERROR(Status) && Event != nullptr) {
    gBS->CloseEvent(Event);
  }
  return Status;
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializeSetupHook(ImageHandle, SystemTable);
}
