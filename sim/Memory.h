// What the core knows of each pool and page block it handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "uefi/Uefi.h"

namespace sim {

// Every byte of new pool and pages: firmware hands out memory as it was left,
// so a driver that relies on it being zero reads this instead.
constexpr uint8_t NEW_MEMORY_FILL = 0xAF;

struct Allocation {
  void *Address;
  size_t Size;        // bytes (pages * 4096 for page allocations)
  EFI_MEMORY_TYPE Type;
  bool Pages;
  std::string Owner;  // image that allocated it
};

}  // namespace sim
