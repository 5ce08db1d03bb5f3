// TavrinOntraDxe: the SMBus transport to the board's management controller and
// the operations behind BOARD_CONTROLLER_PROTOCOL.
#pragma once

#include "BoardControllerProtocol.h"
#include "DriverSupportLib.h"

// The controller's 7-bit address and nothing else: the PI definition leaves
// the upper bits of the address reserved.
constexpr EFI_SMBUS_DEVICE_ADDRESS BOARD_CONTROLLER_DEVICE_ADDRESS = {BOARD_CONTROLLER_SMBUS_ADDRESS, 0};

// The controller needs this long after each transaction before it takes the
// next one.
constexpr UINTN BOARD_CONTROLLER_SETTLE_US = 40000;

constexpr UINTN BC_CAPABILITY_BLOCK_SIZE = 8;
constexpr UINTN BC_CONFIGURATION_BLOCK_SIZE = 4;
constexpr UINTN BC_INFO_STRING_SIZE = 16;

// Capability byte 1 bit 1: the controller implements the auxiliary value and
// code commands. Capability byte 4 bit 7: ConfigFieldD takes the value 3 too.
constexpr UINTN BC_CAP_AUX_BYTE = 1;
constexpr UINT8 BC_CAP_AUX_MASK = 0x02;
constexpr UINTN BC_CAP_FIELD_D_WIDE_BYTE = 4;
constexpr UINT8 BC_CAP_FIELD_D_WIDE_MASK = 0x80;

// One block transaction with the controller followed by its settle time.
// Returns the host controller's status, or the look-up's error (without any
// transaction or pause) while EFI_SMBUS_HC_PROTOCOL is not installed.
EFI_STATUS BoardControllerTransact(UINTN Command, EFI_SMBUS_OPERATION Operation, UINTN *Length, VOID *Buffer);

// Protocol slots 0 to 2.
EFI_STATUS EFIAPI GetCapabilities(UINT64 *Capabilities);
EFI_STATUS EFIAPI GetConfiguration(UINT8 *Configuration);
EFI_STATUS EFIAPI SetConfiguration(const UINT8 *Configuration);

// The slot table installed by the entry routine.
extern const BOARD_CONTROLLER_PROTOCOL gBoardControllerProtocol;
