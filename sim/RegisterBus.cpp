/*
 * Routes the loaded images' register accesses to simulated devices. Map adds a window of Size
 * bytes at Base for a device, and Find takes the first window, in mapping order, that holds an
 * address. Read and Write then hand the device the offset into that window. The exported
 * MmioRead8, MmioWrite8, MmioRead32 and MmioWrite32 go through the current core's bus and append
 * each access, with a sequence number and time, to its register log.
 */
#include "RegisterBus.h"

#include <algorithm>

#include "DxeCore.h"

namespace sim {

void RegisterBus::Map(uint64_t Base, uint64_t Size, MmioDevice *Device) { Windows.push_back({Base, Size, Device}); }
void RegisterBus::Unmap(MmioDevice *Device) {
  Windows.erase(std::remove_if(Windows.begin(), Windows.end(), [&](const Window &W) { return W.Device == Device; }),
                Windows.end());
}
const RegisterBus::Window *RegisterBus::Find(uint64_t Address) const {
  for (const auto &W : Windows) {
    // Comparing the offset avoids overflow in Base + Size. With Base 0x1000 and Size 0x100,
    // address 0x10FF is offset 0xFF and 0x1100 misses.
    if (Address >= W.Base && Address - W.Base < W.Size) {
      return &W;
    }
  }
  return nullptr;
}
uint32_t RegisterBus::Read(uint64_t Address, unsigned Width) {
  const Window *W = Find(Address);
  if (W == nullptr) {
    // An unmapped read returns all ones for its width; an unmapped write is dropped.
    return Width == 1 ? 0xFF : 0xFFFFFFFF;
  }
  return W->Device->Read(Address - W->Base, Width);
}
void RegisterBus::Write(uint64_t Address, unsigned Width, uint32_t Value) {
  const Window *W = Find(Address);
  if (W != nullptr) {
    W->Device->Write(Address - W->Base, Width, Value);
  }
}

}  // namespace sim

// ---- Register access for the images (host build) ---------------------------------------
extern "C" {

__attribute__((visibility("default"))) UINT8 MmioRead8(UINTN Address) {
  auto &Core = sim::DxeCore::Current();
  auto Value = static_cast<UINT8>(Core.Bus().Read(Address, 1));
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), false, 1, Address, Value});
  return Value;
}

__attribute__((visibility("default"))) VOID MmioWrite8(UINTN Address, UINT8 Value) {
  auto &Core = sim::DxeCore::Current();
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), true, 1, Address, Value});
  Core.Bus().Write(Address, 1, Value);
}

__attribute__((visibility("default"))) UINT32 MmioRead32(UINTN Address) {
  auto &Core = sim::DxeCore::Current();
  UINT32 Value = Core.Bus().Read(Address, 4);
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), false, 4, Address, Value});
  return Value;
}

__attribute__((visibility("default"))) VOID MmioWrite32(UINTN Address, UINT32 Value) {
  auto &Core = sim::DxeCore::Current();
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), true, 4, Address, Value});
  Core.Bus().Write(Address, 4, Value);
}
}
