// BOARD_CONTROLLER_PROTOCOL: access to the board's management controller. The
// operation slots are described in abi/BoardControllerProtocol.h.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID BOARD_CONTROLLER_PROTOCOL_GUID = {
    0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2}};

// The slot table's layout, shared with C consumers of the integration package.
#include "abi/BoardControllerProtocol.h"

constexpr UINTN BOARD_CONTROLLER_SLOT_COUNT = 53;
static_assert(sizeof(BOARD_CONTROLLER_PROTOCOL) == BOARD_CONTROLLER_SLOT_COUNT * sizeof(VOID *), "53 slots");

// The management controller on the SMBus and its command set.
constexpr UINT8 BOARD_CONTROLLER_SMBUS_ADDRESS = 0x66;  // 7-bit; 0xCC/0xCD on the wire
constexpr UINT8 BC_CMD_WATCHDOG_TIMEOUT = 0x20;         // 2 bytes, high byte first
constexpr UINT8 BC_CMD_AUX_VALUE = 0x22;                // 2 bytes, high byte first
constexpr UINT8 BC_CMD_AUX_CODE = 0x25;                 // 1 byte
constexpr UINT8 BC_CMD_CONFIGURATION = 0x27;            // 4 bytes; written as 2,1,0,3
constexpr UINT8 BC_CMD_CAPABILITIES = 0x2F;             // 8 bytes
constexpr UINT8 BC_CMD_INFO_STRING = 0x31;              // 16 bytes of ASCII
