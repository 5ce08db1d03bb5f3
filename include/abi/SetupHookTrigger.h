/* SETUP_HOOK_TRIGGER_PROTOCOL's layout: produced by platform firmware outside
   the board layer; its installation runs the board's setup hooks. Only the
   two fields named here are read.

   C and C++ alike; the includer supplies the UEFI base types. */
#ifndef BOARD_ABI_SETUP_HOOK_TRIGGER_H_
#define BOARD_ABI_SETUP_HOOK_TRIGGER_H_

#include "AbiAssert.h"

typedef struct SETUP_HOOK_TRIGGER_PROTOCOL {
  UINT64 Context; /* hooks run only when non-zero */
  UINT8 NotRead[8];
  UINT8 Enabled;  /* hooks run only when non-zero */
} SETUP_HOOK_TRIGGER_PROTOCOL;
BOARD_ABI_ASSERT(BOARD_ABI_OFFSET(SETUP_HOOK_TRIGGER_PROTOCOL, Context) == 0, "trigger layout");
BOARD_ABI_ASSERT(BOARD_ABI_OFFSET(SETUP_HOOK_TRIGGER_PROTOCOL, Enabled) == 16, "trigger layout");

#endif
