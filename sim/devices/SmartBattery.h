// A device of a Smart Battery System on the SMBus: the freestanding model of
// SmartBatteryRegisters.h (shared with the OVMF harness) behind the
// simulator's SMBus device interface.
//
// A device can be present, absent (it does not acknowledge its address) or
// failing (it acknowledges, then the transfer breaks off), so a test chooses
// which devices answer.
#pragma once

#include <cstdint>
#include <vector>

#include "SmartBatteryRegisters.h"
#include "SmbusHostController.h"

namespace sim {

class SmartBatteryDevice : public SmbusDevice {
 public:
  enum class State { Present, Absent, Failing };

  EFI_STATUS Transact(SmbusRequest &Request) override;

  // The device as the model describes it (its address, presence and registers).
  void Load(const SMART_BATTERY_DEVICE &Model) { Registers = Model; }
  void SetState(State NewState);
  State GetState() const;
  // A register never set reads 0.
  void SetWord(uint8_t Command, uint16_t Value);
  uint16_t GetWord(uint8_t Command) const { return SmartBatteryGetWord(Registers, Command); }

  // Transactions addressed to the device, whether it answered or not.
  size_t Transactions() const { return Count; }
  // Data of each block write it completed, in order.
  const std::vector<std::vector<uint8_t>> &BlocksWritten() const { return Blocks; }

 private:
  SMART_BATTERY_DEVICE Registers{};
  std::vector<std::vector<uint8_t>> Blocks;
  size_t Count = 0;
};

}  // namespace sim
