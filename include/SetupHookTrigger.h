// SETUP_HOOK_TRIGGER_PROTOCOL: produced by platform firmware outside this
// board layer; its installation runs the board's setup hooks.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID SETUP_HOOK_TRIGGER_PROTOCOL_GUID = {
    0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC}};

// The fields read, shared with C producers through the integration package.
#include "abi/SetupHookTrigger.h"
