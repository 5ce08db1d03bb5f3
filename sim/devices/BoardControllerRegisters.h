// The management controller at SMBus address 0x66: its registers and how it
// answers a transaction. Freestanding (no library, no allocation), so that
// one model serves both the simulator's device (BoardController) and the
// SMBus model of the OVMF harness, which is built into a firmware
// application: the simulated board and the OVMF run meet the same controller.
//
// Block transactions only, one command code per register: the capability
// block (8 bytes), the configuration block (4 bytes, numbered in the order a
// read returns them; a write carries them as 2, 1, 0, 3), the watchdog
// timeout and the auxiliary value (16 bits, high byte first on the wire), the
// last auxiliary code received and a 16-byte information text. The auxiliary
// commands exist only on a controller that announces them in capability
// byte 1 bit 1; others do not acknowledge them.
#pragma once

#include "BoardControllerProtocol.h"
#include "uefi/Uefi.h"

struct BOARD_CONTROLLER_STATE {
  UINT8 Capabilities[8];
  UINT8 Configuration[4];  // in the order a read delivers it
  UINT16 WatchdogTimeout;
  UINT16 AuxValue;
  UINT8 AuxCode;
  BOOLEAN AuxCodeReceived;
  UINT8 Info[16];
};

// The order of a 16-bit register's bytes on the wire. The controller sends
// the high byte first; a part that sent the low byte first is a fault that
// tests put in on purpose, to show which checks see it.
enum BOARD_CONTROLLER_WORD_ORDER { BoardControllerHighByteFirst, BoardControllerLowByteFirst };

inline BOOLEAN BoardControllerHasAuxFeature(const BOARD_CONTROLLER_STATE &State) {
  return (State.Capabilities[1] & 0x02) != 0;
}

namespace board_controller_detail {

inline VOID PutWord(UINT16 Value, BOARD_CONTROLLER_WORD_ORDER Order, UINT8 *Wire) {
  UINT8 High = static_cast<UINT8>(Value >> 8);
  UINT8 Low = static_cast<UINT8>(Value);
  Wire[0] = Order == BoardControllerHighByteFirst ? High : Low;
  Wire[1] = Order == BoardControllerHighByteFirst ? Low : High;
}

inline UINT16 TakeWord(const UINT8 *Wire, BOARD_CONTROLLER_WORD_ORDER Order) {
  return Order == BoardControllerHighByteFirst ? static_cast<UINT16>(Wire[0] << 8 | Wire[1])
                                               : static_cast<UINT16>(Wire[1] << 8 | Wire[0]);
}

}  // namespace board_controller_detail

// One transaction with the controller. A read delivers at most Limit bytes
// of the register (a short answer) and at most the room the caller gave in
// *Length, which goes back as the number delivered. A write must carry the
// register's exact size.
inline EFI_STATUS BoardControllerAnswer(BOARD_CONTROLLER_STATE &State, UINTN Command, EFI_SMBUS_OPERATION Operation,
                                        UINTN *Length, UINT8 *Buffer, UINTN Limit = ~static_cast<UINTN>(0),
                                        BOARD_CONTROLLER_WORD_ORDER Order = BoardControllerHighByteFirst) {
  using namespace board_controller_detail;
  BOOLEAN AuxFeature = BoardControllerHasAuxFeature(State);
  if (Operation == EfiSmbusReadBlock) {
    UINT8 Word[2];
    const UINT8 *Register;
    UINTN Size;
    switch (Command) {
      case BC_CMD_CAPABILITIES:
        Register = State.Capabilities;
        Size = sizeof(State.Capabilities);
        break;
      case BC_CMD_CONFIGURATION:
        Register = State.Configuration;
        Size = sizeof(State.Configuration);
        break;
      case BC_CMD_INFO_STRING:
        Register = State.Info;
        Size = sizeof(State.Info);
        break;
      case BC_CMD_WATCHDOG_TIMEOUT:
        PutWord(State.WatchdogTimeout, Order, Word);
        Register = Word;
        Size = 2;
        break;
      case BC_CMD_AUX_VALUE:
        if (!AuxFeature) {
          return EFI_DEVICE_ERROR;
        }
        PutWord(State.AuxValue, Order, Word);
        Register = Word;
        Size = 2;
        break;
      default:
        return EFI_DEVICE_ERROR;
    }
    Size = Size < Limit ? Size : Limit;
    Size = Size < *Length ? Size : *Length;
    for (UINTN Index = 0; Index < Size; Index++) {
      Buffer[Index] = Register[Index];
    }
    *Length = Size;
    return EFI_SUCCESS;
  }
  if (Operation == EfiSmbusWriteBlock) {
    switch (Command) {
      case BC_CMD_CONFIGURATION:
        if (*Length != 4) {
          return EFI_DEVICE_ERROR;
        }
        State.Configuration[2] = Buffer[0];
        State.Configuration[1] = Buffer[1];
        State.Configuration[0] = Buffer[2];
        State.Configuration[3] = Buffer[3];
        return EFI_SUCCESS;
      case BC_CMD_WATCHDOG_TIMEOUT:
        if (*Length != 2) {
          return EFI_DEVICE_ERROR;
        }
        State.WatchdogTimeout = TakeWord(Buffer, Order);
        return EFI_SUCCESS;
      case BC_CMD_AUX_VALUE:
        if (!AuxFeature || *Length != 2) {
          return EFI_DEVICE_ERROR;
        }
        State.AuxValue = TakeWord(Buffer, Order);
        return EFI_SUCCESS;
      case BC_CMD_AUX_CODE:
        if (!AuxFeature || *Length != 1) {
          return EFI_DEVICE_ERROR;
        }
        State.AuxCode = Buffer[0];
        State.AuxCodeReceived = TRUE;
        return EFI_SUCCESS;
      default:
        return EFI_DEVICE_ERROR;
    }
  }
  return EFI_DEVICE_ERROR;
}
