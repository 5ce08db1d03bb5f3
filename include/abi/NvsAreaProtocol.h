/* NVS_AREA_PROTOCOL's layout and the NVS_AREA it points at: the page of ACPI
   NVS memory shared with the platform's ASL through the DSDT's GANV
   OperationRegion.

   C and C++ alike; the includer supplies the UEFI base types. */
#ifndef BOARD_ABI_NVS_AREA_PROTOCOL_H_
#define BOARD_ABI_NVS_AREA_PROTOCOL_H_

#include "AbiAssert.h"

/* The four bytes the GANV region covers, at the start of the page. */
typedef struct NVS_AREA {
  UINT8 SetupOption0;
  UINT8 SetupOption1;
  UINT8 SbsPresent;
  UINT8 SbsDevice;
} NVS_AREA;
BOARD_ABI_ASSERT(sizeof(NVS_AREA) == 4, "GANV covers four bytes");

typedef struct NVS_AREA_PROTOCOL {
  UINT64 Area; /* physical address of the NVS page, below 4 GiB */
} NVS_AREA_PROTOCOL;
BOARD_ABI_ASSERT(sizeof(NVS_AREA_PROTOCOL) == 8, "one 64-bit field");

#endif
