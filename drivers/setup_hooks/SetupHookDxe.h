// SetupHookDxe: runs the board's setup hooks each time a
// SETUP_HOOK_TRIGGER_PROTOCOL instance is installed.
#pragma once

#include "DriverSupportLib.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"

// The hooks get the whole Setup buffer, without its size.
constexpr UINTN SETUP_HOOK_BUFFER_SIZE = SETUP_VARIABLE_SIZE;

// Returns TRUE when the hook has handled the event; the hooks after it are
// then not called for this notification.
typedef BOOLEAN (*SETUP_HOOK)(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData);

// The board's hooks in calling order, ended by NULL. Kept in a source file of
// its own so that the list is the only thing a board changes.
extern const SETUP_HOOK gSetupHookList[];

BOOLEAN EmptySetupHook(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData);

VOID RunSetupHooks(SETUP_HOOK_TRIGGER_PROTOCOL *Trigger, UINT8 *SetupData);
VOID EFIAPI SetupHookNotify(EFI_EVENT Event, VOID *Context);
EFI_STATUS EFIAPI InitializeSetupHook(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
