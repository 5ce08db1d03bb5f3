#include "BoardController.h"

#include <algorithm>
#include <vector>

#include "BoardControllerProtocol.h"

namespace sim {

void BoardController::SetInfoText(const std::string &Text) {
  Info.fill(0);
  std::copy_n(Text.begin(), std::min(Text.size(), Info.size()), Info.begin());
}

void BoardController::ClearFaults() {
  Failures.clear();
  ShortAnswers.clear();
}

EFI_STATUS BoardController::Transact(SmbusRequest &Request) {
  if (Request.Command > 0xFF) {
    return EFI_DEVICE_ERROR;
  }
  auto Command = static_cast<uint8_t>(Request.Command);
  auto Failure = Failures.find(Command);
  if (Failure != Failures.end()) {
    return Failure->second;
  }
  // The controller sends no packet error code, so a transaction that expects
  // one never checks out.
  if (Request.PecCheck) {
    return EFI_DEVICE_ERROR;
  }
  switch (Request.Operation) {
    case EfiSmbusReadBlock:
      return Read(Command, Request);
    case EfiSmbusWriteBlock:
      return Write(Command, Request);
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS BoardController::Read(uint8_t Command, SmbusRequest &Request) {
  std::vector<uint8_t> Block;
  switch (Command) {
    case BC_CMD_CAPABILITIES:
      Block.assign(Capabilities.begin(), Capabilities.end());
      break;
    case BC_CMD_CONFIGURATION:
      Block.assign(Configuration.begin(), Configuration.end());
      break;
    case BC_CMD_WATCHDOG_TIMEOUT:
      Block = {static_cast<uint8_t>(WatchdogTimeout >> 8), static_cast<uint8_t>(WatchdogTimeout)};
      break;
    case BC_CMD_AUX_VALUE:
      if (!HasAuxFeature()) {
        return EFI_DEVICE_ERROR;
      }
      Block = {static_cast<uint8_t>(AuxValue >> 8), static_cast<uint8_t>(AuxValue)};
      break;
    case BC_CMD_INFO_STRING:
      Block.assign(Info.begin(), Info.end());
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  auto Short = ShortAnswers.find(Command);
  if (Short != ShortAnswers.end()) {
    Block.resize(std::min<uint64_t>(Block.size(), Short->second));
  }
  uint64_t Delivered = std::min<uint64_t>(Block.size(), Request.Length);
  std::copy_n(Block.begin(), Delivered, Request.Buffer);
  Request.Length = Delivered;
  return EFI_SUCCESS;
}

EFI_STATUS BoardController::Write(uint8_t Command, const SmbusRequest &Request) {
  const uint8_t *Data = Request.Buffer;
  switch (Command) {
    case BC_CMD_WATCHDOG_TIMEOUT:
      if (Request.Length != 2) {
        return EFI_DEVICE_ERROR;
      }
      WatchdogTimeout = static_cast<uint16_t>(Data[0] << 8 | Data[1]);
      return EFI_SUCCESS;
    case BC_CMD_AUX_VALUE:
      if (Request.Length != 2 || !HasAuxFeature()) {
        return EFI_DEVICE_ERROR;
      }
      AuxValue = static_cast<uint16_t>(Data[0] << 8 | Data[1]);
      return EFI_SUCCESS;
    case BC_CMD_AUX_CODE:
      if (Request.Length != 1 || !HasAuxFeature()) {
        return EFI_DEVICE_ERROR;
      }
      AuxCode = Data[0];
      return EFI_SUCCESS;
    case BC_CMD_CONFIGURATION:
      if (Request.Length != 4) {
        return EFI_DEVICE_ERROR;
      }
      // On the wire: bytes 2, 1, 0, 3.
      Configuration = {Data[2], Data[1], Data[0], Data[3]};
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}

}  // namespace sim
