#include "SetupHookDxe.h"

// Search key of the trigger registration: LocateHandle(ByRegisterNotify)
// hands out each newly installed handle once against it.
static VOID *mSetupHookRegistration;

VOID RunSetupHooks(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  for (UINTN Index = 0; gSetupHookList[Index] != nullptr; Index++) {
    if (gSetupHookList[Index](Trigger, SetupData)) {
      BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "hook %u handled the trigger\n", Index);
      return;
    }
  }
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "no hook handled the trigger\n");
}

// Takes one new handle per signal. Instances installed together while the
// notification was pending are handed out at later signals.
VOID EFIAPI SetupHookNotify(EFI_EVENT, VOID *) {
  EFI_HANDLE Handle;
  UINTN HandleSize = sizeof(Handle);
  EFI_STATUS Status = gBS->LocateHandle(ByRegisterNotify, nullptr, mSetupHookRegistration, &HandleSize, &Handle);
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_WARN, DEBUG_PREFIX "no new trigger handle: %r\n", Status);
    return;
  }

  SETUP_HOOK_TRIGGER_PROTOCOL *Trigger;
  Status = gBS->HandleProtocol(Handle, &SETUP_HOOK_TRIGGER_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Trigger));
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "trigger handle %p without the trigger: %r\n", Handle, Status);
    return;
  }
  if (Trigger == nullptr || Trigger->Context == 0 || Trigger->Enabled == 0) {
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "trigger %p not armed, no hook run\n", Trigger);
    return;
  }

  // Cleared, so that hooks find zeros rather than stale stack bytes past the
  // end of a Setup variable shorter than the buffer.
  UINT8 SetupData[SETUP_HOOK_BUFFER_SIZE] = {};
  UINTN DataSize = sizeof(SetupData);
  Status = gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &DataSize, SetupData);
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "Setup not read: %r; no hook run\n", Status);
    return;
  }
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "trigger %p: Setup, %u bytes, to the hooks\n", Trigger, DataSize);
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
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "trigger notification -> %r\n", Status);
  return Status;
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializeSetupHook(ImageHandle, SystemTable);
}
