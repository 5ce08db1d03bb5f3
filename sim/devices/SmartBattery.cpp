#include "SmartBattery.h"

namespace sim {

uint16_t SmartBatteryDevice::GetWord(uint8_t Command) const {
  auto Found = Words.find(Command);
  return Found == Words.end() ? 0 : Found->second;
}

EFI_STATUS SmartBatteryDevice::Transact(SmbusRequest &Request) {
  Count++;
  switch (Current) {
    case State::Absent:
      // No acknowledge of the address, as with no device at all.
      return EFI_DEVICE_ERROR;
    case State::Failing:
      // The device acknowledges, then holds the clock until the host gives up.
      Request.Length = 0;
      return EFI_TIMEOUT;
    case State::Present:
      break;
  }
  auto Command = static_cast<uint8_t>(Request.Command);
  switch (Request.Operation) {
    case EfiSmbusReadWord: {
      if (Request.Length < 2) {
        return EFI_BUFFER_TOO_SMALL;
      }
      // Words go on the wire low byte first.
      uint16_t Value = GetWord(Command);
      Request.Buffer[0] = static_cast<uint8_t>(Value);
      Request.Buffer[1] = static_cast<uint8_t>(Value >> 8);
      Request.Length = 2;
      return EFI_SUCCESS;
    }
    case EfiSmbusWriteWord:
      if (Request.Length < 2) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Words[Command] = static_cast<uint16_t>(Request.Buffer[0] | (Request.Buffer[1] << 8));
      Request.Length = 2;
      return EFI_SUCCESS;
    case EfiSmbusWriteBlock:
      Blocks.emplace_back(Request.Buffer, Request.Buffer + Request.Length);
      return EFI_SUCCESS;
    default:
      // A command the device does not implement is not acknowledged.
      Request.Length = 0;
      return EFI_DEVICE_ERROR;
  }
}

}  // namespace sim
