// The board's SMBus as the harness presents it to the drivers. OVMF has no
// SMBus host controller, so the harness installs an EFI_SMBUS_HC_PROTOCOL
// instance laid out like the platform's host controller driver (the 16-bit
// I/O base of the controller that Execute drives 0x30 bytes past the
// interface) and answers on it as the board's devices would:
//   - at I/O base 0x0B00, the management controller at 0x66, the same model
//     the simulator's device answers with (BoardControllerRegisters.h);
//   - at I/O base 0x0B20, the smart-battery devices, the same model the
//     simulator's devices answer with (SmartBatteryRegisters.h).
// Every transaction is recorded with the I/O base Execute found, the caller's
// return address and the harness phase, whether a device answered or not.
#pragma once

#include "uefi/Uefi.h"
// By its path from here, so that every firmware build of the harness's
// sources finds it with the include directories it already has.
#include "../../../sim/devices/BoardControllerRegisters.h"
#include "../../../sim/devices/SmartBatteryRegisters.h"

constexpr UINT16 SMBUS_PRIMARY_IO_BASE = 0x0B00;
constexpr UINT16 SMBUS_SBS_IO_BASE = 0x0B20;
constexpr UINTN SMBUS_DATA_MAX = 32;

struct SMBUS_TRANSACTION {
  UINTN Phase;
  VOID *Caller;
  UINT16 IoBase;
  UINT64 RawAddress;  // the whole EFI_SMBUS_DEVICE_ADDRESS as passed
  UINT8 Address;      // its 7-bit SmbusDeviceAddress field
  UINTN Command;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN PecCheck;
  UINTN LengthIn;
  UINTN LengthOut;
  UINT8 Data[SMBUS_DATA_MAX];  // bytes sent by a write, or delivered by a read
  UINTN DataCount;
  EFI_STATUS Status;
};

// The host controller instance, with the private data the platform driver's
// Execute reads behind the four PI function pointers.
struct HARNESS_SMBUS_INSTANCE {
  EFI_SMBUS_HC_PROTOCOL Protocol;
  UINT64 Signature;
  UINT8 Reserved[8];
  UINT16 IoBase;
  UINT8 Reserved2[14];
};
static_assert(offsetof(HARNESS_SMBUS_INSTANCE, IoBase) == SMBUS_HC_INSTANCE_IO_BASE_OFFSET, "I/O base at 0x30");

extern HARNESS_SMBUS_INSTANCE gHarnessSmbus;
extern BOARD_CONTROLLER_STATE gBoardController;
// How the controller orders a 16-bit register on the wire. Left alone by
// SmbusModelReset and by the scenario; only a negative control changes it.
extern BOARD_CONTROLLER_WORD_ORDER gBoardControllerWordOrder;
// The devices on the 0x0B20 controller; an address none of them has does not
// acknowledge.
extern SMART_BATTERY_DEVICE gSmartBatteries[SMART_BATTERY_BOARD_COUNT];

// Puts the devices into the given state and forgets every recorded transaction.
VOID SmbusModelReset(const BOARD_CONTROLLER_STATE &Controller,
                     const SMART_BATTERY_DEVICE (&Batteries)[SMART_BATTERY_BOARD_COUNT]);

UINTN SmbusTransactionCount();
const SMBUS_TRANSACTION &SmbusTransactionAt(UINTN Index);
// Number of transactions recorded in the given harness phase.
UINTN SmbusTransactionsInPhase(UINTN Phase);
