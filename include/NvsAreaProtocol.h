// NVS_AREA_PROTOCOL: the page of ACPI NVS memory shared with the platform's
// ASL through the DSDT's GANV OperationRegion.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID NVS_AREA_PROTOCOL_GUID = {
    0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5}};

// The four bytes the GANV region covers, at the start of the page.
struct NVS_AREA {
  UINT8 SetupOption0;
  UINT8 SetupOption1;
  UINT8 SbsPresent;
  UINT8 SbsDevice;
};
static_assert(sizeof(NVS_AREA) == 4, "GANV covers four bytes");

struct NVS_AREA_PROTOCOL {
  UINT64 Area;  // physical address of the NVS page, below 4 GiB
};
static_assert(sizeof(NVS_AREA_PROTOCOL) == 8, "one 64-bit field");

constexpr UINT16 NVS_AREA_REGION_LENGTH = sizeof(NVS_AREA);
inline constexpr CHAR8 NVS_AREA_REGION_NAME[] = "GANV";
