// Three hooks that record each call; the second one's result is chosen by
// the test.
#pragma once

#include <vector>

#include "SetupHookDxe.h"

struct HookCall {
  int Hook;  // 0, 1 or 2: position in the list
  SETUP_HOOK_TRIGGER_PROTOCOL *Trigger;
  std::vector<UINT8> SetupData;  // the whole buffer the hook was given
};

extern std::vector<HookCall> HookCalls;
extern BOOLEAN SecondHookResult;
