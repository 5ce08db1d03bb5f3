/*
 * The board's hook list: its single hook returns FALSE and so handles no trigger.
 */
#include "SetupHookDxe.h"

BOOLEAN EmptySetupHook(SETUP_HOOK_TRIGGER_PROTOCOL *, UINT8 *) { return FALSE; }

const SETUP_HOOK gSetupHookList[] = {EmptySetupHook, nullptr};
