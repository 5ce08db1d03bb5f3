// A device of a Smart Battery System on the SMBus: the selector or system
// manager (0x0A), the charger (0x09), a battery (0x0B), or another device the
// board's code addresses among them. It holds 16-bit registers read and
// written with word transactions and accepts block writes.
//
// A device can be present, absent (it does not acknowledge its address) or
// failing (it acknowledges, then the transfer breaks off), so a test chooses
// which devices answer.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "SmbusHostController.h"

namespace sim {

class SmartBatteryDevice : public SmbusDevice {
 public:
  enum class State { Present, Absent, Failing };

  EFI_STATUS Transact(SmbusRequest &Request) override;

  void SetState(State NewState) { Current = NewState; }
  State GetState() const { return Current; }
  // A register never set reads 0.
  void SetWord(uint8_t Command, uint16_t Value) { Words[Command] = Value; }
  uint16_t GetWord(uint8_t Command) const;

  // Transactions addressed to the device, whether it answered or not.
  size_t Transactions() const { return Count; }
  // Data of each block write it completed, in order.
  const std::vector<std::vector<uint8_t>> &BlocksWritten() const { return Blocks; }

 private:
  State Current = State::Present;
  std::map<uint8_t, uint16_t> Words;
  std::vector<std::vector<uint8_t>> Blocks;
  size_t Count = 0;
};

}  // namespace sim
