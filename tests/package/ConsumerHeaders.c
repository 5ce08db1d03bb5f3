/* The package's consumer headers compiled as C11, as an EDK II C module
   compiles them, on the base types EDK II gives (BaseTypes.h below stands in
   for MdePkg's Uefi.h); the layouts checked against the numbers the
   interfaces fix, and each GUID macro against its value. Exit status 0 when
   every value matches. */
#include "BaseTypes.h"

#include <Guid/BoardLayerDevicePaths.h>
#include <Guid/BoardLayerTokenSpace.h>
#include <Guid/BoardLayerVariables.h>
#include <Protocol/BoardController.h>
#include <Protocol/NvsArea.h>
#include <Protocol/SerialPortInfo.h>
#include <Protocol/SetupHookTrigger.h>

#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(BOARD_CONTROLLER_PROTOCOL) == 424, "53 slots of 8 bytes");
_Static_assert(__builtin_offsetof(BOARD_CONTROLLER_PROTOCOL, GetInfoString) == 24, "slot 3");
_Static_assert(__builtin_offsetof(BOARD_CONTROLLER_PROTOCOL, ArmWatchdog) == 232, "slot 29");
_Static_assert(__builtin_offsetof(BOARD_CONTROLLER_PROTOCOL, SendAuxCode) == 264, "slot 33");
_Static_assert(sizeof(NVS_AREA) == 4 && sizeof(NVS_AREA_PROTOCOL) == 8, "NVS area");
_Static_assert(__builtin_offsetof(NVS_AREA, SbsDevice) == 3, "NVS area");
_Static_assert(sizeof(SERIAL_PORT_INFO_PROTOCOL) == 48, "six slots");
_Static_assert(__builtin_offsetof(SETUP_HOOK_TRIGGER_PROTOCOL, Enabled) == 16, "trigger");

struct Expected {
  const char *Name;
  EFI_GUID Value;
  EFI_GUID Literal;
};

/* A module's own definitions of the GUIDs (EDK II's AutoGen gives them from
   the .dec); here they make the extern declarations link. */
EFI_GUID gBoardControllerProtocolGuid = BOARD_CONTROLLER_PROTOCOL_GUID;
EFI_GUID gNvsAreaProtocolGuid = NVS_AREA_PROTOCOL_GUID;

int main(void) {
  const struct Expected Guids[] = {
      {"BOARD_CONTROLLER_PROTOCOL_GUID", BOARD_CONTROLLER_PROTOCOL_GUID,
       {0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2}}},
      {"NVS_AREA_PROTOCOL_GUID", NVS_AREA_PROTOCOL_GUID,
       {0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5}}},
      {"SERIAL_PORT_INFO_PROTOCOL_GUID", SERIAL_PORT_INFO_PROTOCOL_GUID,
       {0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70}}},
      {"SETUP_HOOK_TRIGGER_PROTOCOL_GUID", SETUP_HOOK_TRIGGER_PROTOCOL_GUID,
       {0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC}}},
      {"BOARD_SETUP_VARIABLE_GUID", BOARD_SETUP_VARIABLE_GUID,
       {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}},
      {"BOARD_AMD_SETUP_VARIABLE_GUID", BOARD_AMD_SETUP_VARIABLE_GUID,
       {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}}},
      {"BOARD_POWER_UP_VARSTORE_GUID", BOARD_POWER_UP_VARSTORE_GUID,
       {0x2CC5FD5B, 0x62F9, 0x44B2, {0xB0, 0x07, 0xF0, 0x49, 0x4F, 0x91, 0x6D, 0xD4}}},
      /* The vendor nodes of the device paths the UARTs install. */
      {"BOARD_LEGACY_UART0_DEVICE_PATH_GUID", BOARD_LEGACY_UART0_DEVICE_PATH_GUID,
       {0xFC8377DE, 0xA3DA, 0x421C, {0xA4, 0x55, 0xE1, 0x11, 0xBA, 0xA6, 0x79, 0xE9}}},
      {"BOARD_LEGACY_UART1_DEVICE_PATH_GUID", BOARD_LEGACY_UART1_DEVICE_PATH_GUID,
       {0x1B8B5F2B, 0x605A, 0x4D09, {0xAF, 0xDA, 0x84, 0x2C, 0x39, 0x33, 0xA0, 0x50}}},
  };
  int Failed = 0;
  for (unsigned Index = 0; Index < sizeof(Guids) / sizeof(Guids[0]); Index++) {
    if (memcmp(&Guids[Index].Value, &Guids[Index].Literal, sizeof(EFI_GUID)) != 0) {
      printf("FAIL %s\n", Guids[Index].Name);
      Failed = 1;
    }
  }
  /* The power-up variable: 7 bytes (three setup bytes, the enable byte, the
     16-bit timeout, one more setup byte). */
  if (BOARD_SETUP_VARIABLE_SIZE != 233 || BOARD_AMD_SETUP_VARIABLE_SIZE != 1785 || BOARD_POWER_UP_VARSTORE_SIZE != 7 ||
      sizeof(BOARD_POWER_UP_VARSTORE_NAME) != sizeof(L"TavrinOntraNewPowerUpVarstore") ||
      memcmp(BOARD_SETUP_VARIABLE_NAME, L"Setup", sizeof(L"Setup")) != 0 ||
      memcmp(BOARD_AMD_SETUP_VARIABLE_NAME, L"AmdSetup", sizeof(L"AmdSetup")) != 0 ||
      memcmp(BOARD_POWER_UP_VARSTORE_NAME, L"TavrinOntraNewPowerUpVarstore",
             sizeof(L"TavrinOntraNewPowerUpVarstore")) != 0) {
    printf("FAIL variable names or sizes\n");
    Failed = 1;
  }
  printf(Failed ? "RESULT: FAILED\n" : "RESULT: PASSED\n");
  return Failed;
}
