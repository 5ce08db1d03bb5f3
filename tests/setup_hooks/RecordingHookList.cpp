/*
 * Three hooks that append each call, with a copy of the buffer they were given, to the shared
 * HookCalls. The first and third return FALSE and the second returns SecondHookResult. The null
 * entry ends gSetupHookList.
 */
#include "RecordingHookList.h"

std::vector<HookCall> HookCalls;
BOOLEAN SecondHookResult = FALSE;

namespace {

void Record(int Hook, SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  HookCalls.push_back({Hook, Trigger, std::vector<UINT8>(SetupData, SetupData + SETUP_HOOK_BUFFER_SIZE)});
}

BOOLEAN FirstHook(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  Record(0, Trigger, SetupData);
  return FALSE;
}

BOOLEAN SecondHook(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  Record(1, Trigger, SetupData);
  return SecondHookResult;
}

BOOLEAN ThirdHook(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData) {
  Record(2, Trigger, SetupData);
  return FALSE;
}

}  // namespace

const SETUP_HOOK gSetupHookList[] = {FirstHook, SecondHook, ThirdHook, nullptr};
