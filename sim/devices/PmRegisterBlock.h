// The chipset's power-management registers: 256 bytes at 0xFED80300, offset
// 0x300 of its register block at 0xFED80000. Register 0x5B holds in bits 3:0
// the state the board takes when power returns after a power failure (0001:
// power on); its bits 7:4 belong to other functions.
//
// Plain storage as the bus sees it, byte-addressed and little-endian for
// 32-bit accesses, with every write recorded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../RegisterBus.h"

namespace sim {

class PmRegisterBlock : public MmioDevice {
 public:
  static constexpr uint64_t Base = 0xFED80300;
  static constexpr uint64_t BlockSize = 0x100;
  static constexpr uint64_t POWER_FAIL_STATE = 0x5B;

  struct WriteRecord {
    uint64_t Offset;
    unsigned Width;
    uint32_t Value;
  };

  // The value a register holds before any driver runs; not recorded as a write.
  void Set(uint64_t Offset, uint8_t Value) { Bytes.at(Offset) = Value; }
  uint8_t Get(uint64_t Offset) const { return Bytes.at(Offset); }
  const std::vector<WriteRecord> &Writes() const { return WriteLog; }

  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

 private:
  std::array<uint8_t, BlockSize> Bytes{};
  std::vector<WriteRecord> WriteLog;
};

}  // namespace sim
