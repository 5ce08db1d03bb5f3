/*
 * Byte storage behind MMIO, where accesses are packed or split little-endian: writing 0x1234 at
 * width 2 to 0x5A sets 0x5A to 0x34 and 0x5B to 0x12.
 */
#include "PmRegisterBlock.h"

namespace sim {

uint32_t PmRegisterBlock::Read(uint64_t Offset, unsigned Width) {
  uint32_t Value = 0;
  for (unsigned Index = 0; Index < Width && Offset + Index < BlockSize; Index++) {
    Value |= static_cast<uint32_t>(Bytes[Offset + Index]) << (8 * Index);
  }
  return Value;
}

void PmRegisterBlock::Write(uint64_t Offset, unsigned Width, uint32_t Value) {
  // The write is logged before clipping, so bytes past the block's end still show in the log.
  WriteLog.push_back({Offset, Width, Value});
  for (unsigned Index = 0; Index < Width && Offset + Index < BlockSize; Index++) {
    Bytes[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

}  // namespace sim
