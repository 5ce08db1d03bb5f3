/* The package's consumer headers as an EDK II C module includes them, after
   MdePkg's Uefi.h: compiled by consumer_headers_msvc.sh in Microsoft's C mode
   (clang's cl driver, /TC /W4) to show that the layouts' checks take
   MdePkg's STATIC_ASSERT and OFFSET_OF, and hold there. Compiled, not run. */
#include <Uefi.h>

#include <Guid/BoardLayerDevicePaths.h>
#include <Guid/BoardLayerTokenSpace.h>
#include <Guid/BoardLayerVariables.h>
#include <Protocol/BoardController.h>
#include <Protocol/NvsArea.h>
#include <Protocol/SerialPortInfo.h>
#include <Protocol/SetupHookTrigger.h>

STATIC_ASSERT (sizeof (BOARD_CONTROLLER_PROTOCOL) == 424, "53 slots of 8 bytes");
STATIC_ASSERT (OFFSET_OF (BOARD_CONTROLLER_PROTOCOL, GetInfoString) == 24, "slot 3");
STATIC_ASSERT (OFFSET_OF (BOARD_CONTROLLER_PROTOCOL, SendAuxCode) == 264, "slot 33");
STATIC_ASSERT (sizeof (NVS_AREA) == 4 && sizeof (NVS_AREA_PROTOCOL) == 8, "NVS area");
STATIC_ASSERT (sizeof (SERIAL_PORT_INFO_PROTOCOL) == 48, "six slots");
STATIC_ASSERT (OFFSET_OF (SETUP_HOOK_TRIGGER_PROTOCOL, Enabled) == 16, "trigger");
STATIC_ASSERT (BOARD_POWER_UP_VARSTORE_SIZE == 7, "power-up variable");

/* A module's definitions of the GUIDs (AutoGen's, from the .dec). */
EFI_GUID  gBoardControllerProtocolGuid    = BOARD_CONTROLLER_PROTOCOL_GUID;
EFI_GUID  gNvsAreaProtocolGuid            = NVS_AREA_PROTOCOL_GUID;
EFI_GUID  gSerialPortInfoProtocolGuid     = SERIAL_PORT_INFO_PROTOCOL_GUID;
EFI_GUID  gSetupHookTriggerProtocolGuid   = SETUP_HOOK_TRIGGER_PROTOCOL_GUID;
EFI_GUID  gBoardSetupVariableGuid         = BOARD_SETUP_VARIABLE_GUID;
EFI_GUID  gBoardLegacyUart0DevicePathGuid = BOARD_LEGACY_UART0_DEVICE_PATH_GUID;
EFI_GUID  gBoardLayerTokenSpaceGuid       = BOARD_LAYER_TOKEN_SPACE_GUID;
CHAR16    *mPowerUpName                   = BOARD_POWER_UP_VARSTORE_NAME;
