// SETUP_HOOK_TRIGGER_PROTOCOL: produced by platform firmware outside this
// board layer; its installation runs the board's setup hooks. Only the two
// fields below are read.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID SETUP_HOOK_TRIGGER_PROTOCOL_GUID = {
    0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC}};

struct SETUP_HOOK_TRIGGER_PROTOCOL {
  UINT64 Context;        // hooks run only when non-zero
  UINT8 NotRead[8];
  UINT8 Enabled;         // hooks run only when non-zero
};
static_assert(offsetof(SETUP_HOOK_TRIGGER_PROTOCOL, Context) == 0, "trigger layout");
static_assert(offsetof(SETUP_HOOK_TRIGGER_PROTOCOL, Enabled) == 16, "trigger layout");
