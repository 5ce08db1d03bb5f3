// The devices of a Smart Battery System on the SMBus and how each answers a
// transaction: the selector or system manager (0x0A), the charger (0x09), a
// battery (0x0B), or another device the board's code addresses among them.
// Freestanding (no library, no allocation), so that one model serves both
// the simulator's device (SmartBatteryDevice) and the SMBus model of the OVMF
// harness and its companion driver: the simulated board and the OVMF runs
// meet the same batteries.
//
// A device holds 16-bit registers, read and written with word transactions
// (low byte first on the wire), and accepts block writes. It is present,
// absent (it does not acknowledge its address) or failing (it acknowledges,
// then the transfer breaks off). A register never written reads 0.
#pragma once

#include "uefi/Uefi.h"
#include "uefi/SmbusHc.h"

enum SMART_BATTERY_PRESENCE : UINT8 { SmartBatteryPresent, SmartBatteryAbsent, SmartBatteryFailing };

constexpr UINTN SMART_BATTERY_WORD_MAX = 8;

struct SMART_BATTERY_WORD {
  UINT8 Command;
  UINT16 Value;
};

struct SMART_BATTERY_DEVICE {
  UINT8 Address;  // 7-bit
  SMART_BATTERY_PRESENCE Presence;
  SMART_BATTERY_WORD Words[SMART_BATTERY_WORD_MAX];  // the registers written so far
  UINTN WordCount;
  UINTN BlockWrites;  // block writes it completed
};

// The board's devices on the secondary SMBus controller (I/O base 0x0B20): a
// system manager and a charger with one battery, nothing at 0x10. The
// register values only make the reads visible.
constexpr UINTN SMART_BATTERY_BOARD_COUNT = 4;
inline constexpr SMART_BATTERY_DEVICE SMART_BATTERY_BOARD[SMART_BATTERY_BOARD_COUNT] = {
    {0x0A, SmartBatteryPresent, {{0x01, 0x1011}}, 1, 0},
    {0x09, SmartBatteryPresent, {{0x13, 0x0040}}, 1, 0},
    {0x10, SmartBatteryAbsent, {}, 0, 0},
    {0x0B, SmartBatteryPresent, {}, 0, 0},
};

inline UINT16 SmartBatteryGetWord(const SMART_BATTERY_DEVICE &Device, UINT8 Command) {
  for (UINTN Index = 0; Index < Device.WordCount; Index++) {
    if (Device.Words[Index].Command == Command) {
      return Device.Words[Index].Value;
    }
  }
  return 0;
}

// FALSE when the device has no room for another register.
inline BOOLEAN SmartBatterySetWord(SMART_BATTERY_DEVICE &Device, UINT8 Command, UINT16 Value) {
  for (UINTN Index = 0; Index < Device.WordCount; Index++) {
    if (Device.Words[Index].Command == Command) {
      Device.Words[Index].Value = Value;
      return TRUE;
    }
  }
  if (Device.WordCount == SMART_BATTERY_WORD_MAX) {
    return FALSE;
  }
  Device.Words[Device.WordCount++] = {Command, Value};
  return TRUE;
}

// One transaction addressed to the device, as EFI_SMBUS_HC_PROTOCOL.Execute
// reports it: Length in, the bytes delivered or taken out.
inline EFI_STATUS SmartBatteryAnswer(SMART_BATTERY_DEVICE &Device, UINTN Command, EFI_SMBUS_OPERATION Operation,
                                     UINTN *Length, UINT8 *Buffer) {
  switch (Device.Presence) {
    case SmartBatteryAbsent:
      // No acknowledge of the address, as with no device at all.
      return EFI_DEVICE_ERROR;
    case SmartBatteryFailing:
      // The device acknowledges, then holds the clock until the host gives up.
      *Length = 0;
      return EFI_TIMEOUT;
    case SmartBatteryPresent:
      break;
  }
  auto Register = static_cast<UINT8>(Command);
  switch (Operation) {
    case EfiSmbusReadWord: {
      if (*Length < 2) {
        return EFI_BUFFER_TOO_SMALL;
      }
      UINT16 Value = SmartBatteryGetWord(Device, Register);
      Buffer[0] = static_cast<UINT8>(Value);
      Buffer[1] = static_cast<UINT8>(Value >> 8);
      *Length = 2;
      return EFI_SUCCESS;
    }
    case EfiSmbusWriteWord:
      if (*Length < 2) {
        return EFI_BUFFER_TOO_SMALL;
      }
      if (!SmartBatterySetWord(Device, Register, static_cast<UINT16>(Buffer[0] | (Buffer[1] << 8)))) {
        *Length = 0;
        return EFI_DEVICE_ERROR;
      }
      *Length = 2;
      return EFI_SUCCESS;
    case EfiSmbusWriteBlock:
      Device.BlockWrites++;
      return EFI_SUCCESS;
    default:
      // A command the device does not implement is not acknowledged.
      *Length = 0;
      return EFI_DEVICE_ERROR;
  }
}
