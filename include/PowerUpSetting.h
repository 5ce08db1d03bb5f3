// "TavrinOntraNewPowerUpVarstore": the board controller's stored power-up
// setting, written by the setup program and read by the watchdog arming driver.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID POWER_UP_VARSTORE_GUID = {
    0x2CC5FD5B, 0x62F9, 0x44B2, {0xB0, 0x07, 0xF0, 0x49, 0x4F, 0x91, 0x6D, 0xD4}};
inline constexpr CHAR16 POWER_UP_VARSTORE_NAME[] = u"TavrinOntraNewPowerUpVarstore";

#pragma pack(push, 1)
struct POWER_UP_SETTING {
  UINT8 SetupOwned[3];
  UINT8 WatchdogEnable;    // 0: do not arm; other values: arm
  UINT16 WatchdogTimeout;  // little-endian, in the controller's unit
  UINT8 SetupOwnedTail;
};
#pragma pack(pop)
static_assert(sizeof(POWER_UP_SETTING) == 7, "power-up setting is 7 bytes");
static_assert(offsetof(POWER_UP_SETTING, WatchdogEnable) == 3, "power-up setting layout");
static_assert(offsetof(POWER_UP_SETTING, WatchdogTimeout) == 4, "power-up setting layout");

constexpr UINT16 MIN_WATCHDOG_TIMEOUT = 24;
