// Memory-mapped registers: device models mapped at physical addresses. The
// images' MmioRead/MmioWrite calls resolve against this library and reach the
// active core's bus.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // Offset from the base the device was mapped at; Width is 1 or 4 bytes.
  virtual uint32_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, unsigned Width, uint32_t Value) = 0;
};

// Routes physical addresses to device models. Where no model sits, reads
// return all ones and writes go nowhere, as on a bus with nothing behind it.
class RegisterBus {
 public:
  void Map(uint64_t Base, uint64_t Size, MmioDevice *Device);
  void Unmap(MmioDevice *Device);
  uint32_t Read(uint64_t Address, unsigned Width);
  void Write(uint64_t Address, unsigned Width, uint32_t Value);

 private:
  struct Window {
    uint64_t Base;
    uint64_t Size;
    MmioDevice *Device;
  };
  const Window *Find(uint64_t Address) const;
  std::vector<Window> Windows;
};

}  // namespace sim
