// NVS_AREA_PROTOCOL: the page of ACPI NVS memory shared with the platform's
// ASL through the DSDT's GANV OperationRegion.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID NVS_AREA_PROTOCOL_GUID = {
    0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5}};

// NVS_AREA and the protocol, shared with C consumers of the integration package.
#include "abi/NvsAreaProtocol.h"

constexpr UINT16 NVS_AREA_REGION_LENGTH = sizeof(NVS_AREA);
inline constexpr CHAR8 NVS_AREA_REGION_NAME[] = "GANV";
