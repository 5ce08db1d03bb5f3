// BOARD_CONTROLLER_PROTOCOL: access to the board's management controller.
//
// The interface is a table of 53 operation slots. No slot takes the interface
// pointer: a consumer locates the table and calls a slot with only the
// arguments listed here. Reserved slots ignore their arguments.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID BOARD_CONTROLLER_PROTOCOL_GUID = {
    0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2}};

typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_CAPABILITIES)(UINT64 *Capabilities);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_CONFIGURATION)(UINT8 *Configuration /* 4 bytes */);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_SET_CONFIGURATION)(const UINT8 *Configuration /* 4 bytes */);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_INFO_STRING)(CHAR8 *Buffer /* at least 17 bytes */);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_RESERVED)(VOID);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_UINT16)(UINT16 *Value);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_SET_UINT16)(UINT16 Value);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_SEND_AUX_CODE)(UINT8 Unused);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_FIELD)(UINT8 *Value);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_SET_FIELD)(UINT8 Value);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_GET_FIELD2)(UINT8 *Value, UINT8 Unused);
typedef EFI_STATUS(EFIAPI *BOARD_CONTROLLER_SET_FIELD_KEEP)(UINT8 Value, UINT8 KeepCurrent);

struct BOARD_CONTROLLER_PROTOCOL {
  BOARD_CONTROLLER_GET_CAPABILITIES GetCapabilities;     // 0
  BOARD_CONTROLLER_GET_CONFIGURATION GetConfiguration;   // 1
  BOARD_CONTROLLER_SET_CONFIGURATION SetConfiguration;   // 2
  BOARD_CONTROLLER_GET_INFO_STRING GetInfoString;        // 3
  BOARD_CONTROLLER_RESERVED Reserved4;
  BOARD_CONTROLLER_RESERVED Reserved5;
  BOARD_CONTROLLER_RESERVED Reserved6;
  BOARD_CONTROLLER_RESERVED Reserved7;
  BOARD_CONTROLLER_RESERVED Reserved8;
  BOARD_CONTROLLER_RESERVED Reserved9;
  BOARD_CONTROLLER_RESERVED Reserved10;
  BOARD_CONTROLLER_RESERVED Reserved11;
  BOARD_CONTROLLER_RESERVED Reserved12;                  // answers EFI_UNSUPPORTED
  BOARD_CONTROLLER_RESERVED Reserved13;
  BOARD_CONTROLLER_RESERVED Reserved14;
  BOARD_CONTROLLER_RESERVED Reserved15;
  BOARD_CONTROLLER_RESERVED Reserved16;
  BOARD_CONTROLLER_RESERVED Reserved17;
  BOARD_CONTROLLER_RESERVED Reserved18;
  BOARD_CONTROLLER_RESERVED Reserved19;
  BOARD_CONTROLLER_RESERVED Reserved20;
  BOARD_CONTROLLER_RESERVED Reserved21;
  BOARD_CONTROLLER_RESERVED Reserved22;
  BOARD_CONTROLLER_RESERVED Reserved23;
  BOARD_CONTROLLER_RESERVED Reserved24;
  BOARD_CONTROLLER_GET_UINT16 GetAuxValue;               // 25
  BOARD_CONTROLLER_SET_UINT16 SetAuxValue;               // 26
  BOARD_CONTROLLER_GET_UINT16 GetWatchdogTimeout;        // 27
  BOARD_CONTROLLER_SET_UINT16 SetWatchdogTimeout;        // 28
  BOARD_CONTROLLER_SET_UINT16 ArmWatchdog;               // 29
  BOARD_CONTROLLER_RESERVED Reserved30;
  BOARD_CONTROLLER_RESERVED Reserved31;
  BOARD_CONTROLLER_RESERVED Reserved32;
  BOARD_CONTROLLER_SEND_AUX_CODE SendAuxCode;            // 33
  BOARD_CONTROLLER_RESERVED Reserved34;
  BOARD_CONTROLLER_RESERVED Reserved35;
  BOARD_CONTROLLER_GET_FIELD GetConfigFieldA;            // 36
  BOARD_CONTROLLER_SET_FIELD SetConfigFieldA;            // 37
  BOARD_CONTROLLER_GET_FIELD GetConfigFieldB;            // 38
  BOARD_CONTROLLER_SET_FIELD SetConfigFieldB;            // 39
  BOARD_CONTROLLER_GET_FIELD2 GetConfigFieldC;           // 40
  BOARD_CONTROLLER_SET_FIELD_KEEP SetConfigFieldC;       // 41
  BOARD_CONTROLLER_GET_FIELD2 GetConfigFieldD;           // 42
  BOARD_CONTROLLER_SET_FIELD_KEEP SetConfigFieldD;       // 43
  BOARD_CONTROLLER_RESERVED Reserved44;
  BOARD_CONTROLLER_RESERVED Reserved45;
  BOARD_CONTROLLER_RESERVED Reserved46;
  BOARD_CONTROLLER_RESERVED Reserved47;
  BOARD_CONTROLLER_RESERVED Reserved48;
  BOARD_CONTROLLER_RESERVED Reserved49;
  BOARD_CONTROLLER_RESERVED Reserved50;
  BOARD_CONTROLLER_RESERVED Reserved51;
  BOARD_CONTROLLER_RESERVED Reserved52;
};
constexpr UINTN BOARD_CONTROLLER_SLOT_COUNT = 53;
static_assert(sizeof(BOARD_CONTROLLER_PROTOCOL) == BOARD_CONTROLLER_SLOT_COUNT * sizeof(VOID *), "53 slots");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, Reserved12) == 12 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, GetAuxValue) == 25 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, ArmWatchdog) == 29 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, SendAuxCode) == 33 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, GetConfigFieldA) == 36 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, SetConfigFieldD) == 43 * 8, "slot order");
static_assert(offsetof(BOARD_CONTROLLER_PROTOCOL, Reserved52) == 52 * 8, "slot order");

// The management controller on the SMBus and its command set.
constexpr UINT8 BOARD_CONTROLLER_SMBUS_ADDRESS = 0x66;  // 7-bit; 0xCC/0xCD on the wire
constexpr UINT8 BC_CMD_WATCHDOG_TIMEOUT = 0x20;         // 2 bytes, high byte first
constexpr UINT8 BC_CMD_AUX_VALUE = 0x22;                // 2 bytes, high byte first
constexpr UINT8 BC_CMD_AUX_CODE = 0x25;                 // 1 byte
constexpr UINT8 BC_CMD_CONFIGURATION = 0x27;            // 4 bytes; written as 2,1,0,3
constexpr UINT8 BC_CMD_CAPABILITIES = 0x2F;             // 8 bytes
constexpr UINT8 BC_CMD_INFO_STRING = 0x31;              // 16 bytes of ASCII
