// The simulated board's memory below 4 GiB from which pages and ACPI tables
// are handed out, at the same host addresses in every run, so that a page's
// address written into a table (the GANV region's offset) is the same for
// the same inputs and two boards' outputs diff cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace sim {

class PageArena {
 public:
  static constexpr size_t PAGE = 4096;

  // Reserves [Base, Base + Size) (page multiples). When something of the
  // process already lies there, the arena is reserved wherever the host puts
  // it below 2 GiB instead: everything still works, only the addresses are
  // no longer the same from run to run (FixedAddress() tells).
  PageArena(uint64_t Base, size_t Size);
  ~PageArena();
  PageArena(const PageArena &) = delete;
  PageArena &operator=(const PageArena &) = delete;

  // The board's own: reserved on first use, for the life of the process.
  // Each core returns every page it took, so the next core in the same
  // process is handed the same addresses again.
  static PageArena &Board();

  // As a DXE core's page allocator: the highest free run of Pages pages
  // whose last byte is at or below MaxAddress; nullptr when none is.
  void *AllocateBelow(size_t Pages, uint64_t MaxAddress);
  // Exactly at Address (page-aligned); nullptr when any page there is taken
  // or outside the arena.
  void *AllocateAt(uint64_t Address, size_t Pages);
  // Returns a run handed out before; its pages become inaccessible again.
  bool Free(const void *Address, size_t Pages);

  uint64_t Base() const { return Start; }
  uint64_t Top() const { return Start + Size; }
  bool FixedAddress() const { return Fixed; }
  size_t PagesInUse() const;

 private:
  void *Take(uint64_t Address, size_t Bytes);

  uint64_t Start = 0;
  size_t Size = 0;
  bool Fixed = false;
  std::map<uint64_t, uint64_t> Used;  // start -> end of each run handed out
};

// Where the board's memory lies: the 256 MiB below 0x7F000000, low enough for
// AddressSanitizer's shadow layout (application memory up to 0x7FFF7FFF) and
// below 4 GiB as the NVS drivers require.
constexpr uint64_t BOARD_MEMORY_TOP = 0x7F000000;
constexpr size_t BOARD_MEMORY_SIZE = 256u << 20;

}  // namespace sim
