// SetupHookDxe: registration for the trigger protocol and what each trigger runs.
#include "ScenarioSupport.h"

namespace scenario {

// Each handle starts null, so InstallMultipleProtocolInterfaces creates a new one. CheckTrigger
// then expects LocateHandle to return that value.
EFI_HANDLE mTriggerHandles[3];
SETUP_HOOK_TRIGGER_PROTOCOL mTriggers[3] = {
    {1, {}, 1},  // Context and Enabled set: the hooks run
    {1, {}, 0},  // Enabled 0
    {0, {}, 1},  // Context 0
};

VOID CheckSetupHookEntry() {
  CHECK Check("SetupHook.EntryRegistersForTriggerProtocol");
  if (!Check.Needs(SETUP_HOOK)) {
    return;
  }
  const SERVICE_CALL *Create = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_CREATE_EVENT);
  const SERVICE_CALL *Register = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_REGISTER_PROTOCOL_NOTIFY);
  if (Check.That(Create != nullptr && Register != nullptr, Describe().Add("no CreateEvent + RegisterProtocolNotify"))) {
    Check.That(Create->Arg[0] == EVT_NOTIFY_SIGNAL && Create->Arg[1] == TPL_CALLBACK && !EFI_ERROR(Create->Status),
               Describe().Add("CreateEvent(").Hex(Create->Arg[0]).Add(", TPL ").Dec(Create->Arg[1]).Add(")"));
    // Arg[3] of CreateEvent is compared with Arg[0] of RegisterProtocolNotify, which ties the
    // registration to that exact event.
    Check.That(Register->HasGuid && CompareGuid(Register->Guid, SETUP_HOOK_TRIGGER_PROTOCOL_GUID) &&
                   Register->Arg[0] == Create->Arg[3] && Register->Status == EFI_SUCCESS,
               Describe().Add("RegisterProtocolNotify(").Guid(Register->Guid).Add(") -> ").Status(Register->Status));
  }
  // The driver must install nothing at entry; it only waits for the trigger protocol.
  Check.That(mInstalledCount[SETUP_HOOK] == 0,
             Describe().Dec(mInstalledCount[SETUP_HOOK]).Add(" interface(s) installed"));
}

// ---- Setup hooks -------------------------------------------------------------------------------------
VOID InstallTrigger(UINTN Index, UINTN Phase) {
  // The phase is set first, so the calls the notification makes are logged under it.
  gHarnessPhase = Phase;
  gBS->InstallMultipleProtocolInterfaces(&mTriggerHandles[Index], &SETUP_HOOK_TRIGGER_PROTOCOL_GUID, &mTriggers[Index],
                                         nullptr);
}

// HooksRun chooses the outcome: true expects exactly one full Setup read, false expects no
// variable read at all.
VOID CheckTrigger(const CHAR8 *Name, UINTN Index, UINTN Phase, BOOLEAN HooksRun) {
  CHECK Check(Name);
  if (!Check.Needs(SETUP_HOOK)) {
    return;
  }
  // The notification ran and took the new handle from its registration.
  const SERVICE_CALL *Register = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_REGISTER_PROTOCOL_NOTIFY);
  const SERVICE_CALL *Locate = FindCall(SETUP_HOOK, Phase, SERVICE_LOCATE_HANDLE);
  if (Check.That(Locate != nullptr && Register != nullptr, Describe().Add("the notification did not run"))) {
    // A ByRegisterNotify search must use the key logged with RegisterProtocolNotify and a buffer
    // for one handle. It must yield the handle just installed for this trigger.
    Check.That(Locate->Arg[0] == ByRegisterNotify && Locate->Arg[1] == Register->Arg[1] &&
                   Locate->Arg[2] == sizeof(EFI_HANDLE) && Locate->Status == EFI_SUCCESS &&
                   Locate->Arg[3] == reinterpret_cast<UINT64>(mTriggerHandles[Index]),
               Describe()
                   .Add("LocateHandle(type ")
                   .Dec(Locate->Arg[0])
                   .Add(", ")
                   .Dec(Locate->Arg[2])
                   .Add(" bytes) -> ")
                   .Status(Locate->Status));
  }
  const SERVICE_CALL *Handle = FindCall(SETUP_HOOK, Phase, SERVICE_HANDLE_PROTOCOL);
  Check.That(Handle != nullptr && CompareGuid(Handle->Guid, SETUP_HOOK_TRIGGER_PROTOCOL_GUID) &&
                 Handle->Arg[1] == reinterpret_cast<UINT64>(&mTriggers[Index]),
             Describe().Add("the trigger interface was not taken from the new handle"));
  UINTN Reads = CountCalls(SETUP_HOOK, Phase, SERVICE_GET_VARIABLE);
  if (HooksRun) {
    const SERVICE_CALL *Read = FindCall(SETUP_HOOK, Phase, SERVICE_GET_VARIABLE);
    Check.That(Reads == 1 && IsVariableCall(*Read, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID) &&
                   Read->Arg[0] == SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
               Describe().Dec(Reads).Add(" Setup read(s) for the hooks"));
  } else {
    Check.That(Reads == 0, Describe().Dec(Reads).Add(" variable read(s): the hooks ran"));
  }
}
}  // namespace scenario
