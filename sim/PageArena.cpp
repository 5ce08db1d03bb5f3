#include "PageArena.h"

#include <sys/mman.h>

#include <iterator>
#include <stdexcept>

namespace sim {

PageArena::PageArena(uint64_t Base, size_t Bytes) : Size(Bytes) {
  const int Flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void *Want = reinterpret_cast<void *>(Base);
  void *Got = mmap(Want, Bytes, PROT_NONE, Flags | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel older than MAP_FIXED_NOREPLACE takes it as a hint and may map
  // elsewhere; that is as good as taken.
  if (Got != MAP_FAILED && Got != Want) {
    munmap(Got, Bytes);
    Got = MAP_FAILED;
  }
  Fixed = Got != MAP_FAILED;
  if (!Fixed) {
    Got = mmap(nullptr, Bytes, PROT_NONE, Flags | MAP_32BIT, -1, 0);
  }
  if (Got == MAP_FAILED) {
    throw std::runtime_error("cannot reserve the simulated board's memory below 4 GiB");
  }
  Start = reinterpret_cast<uint64_t>(Got);
}

PageArena::~PageArena() { munmap(reinterpret_cast<void *>(Start), Size); }

PageArena &PageArena::Board() {
  static PageArena Memory(BOARD_MEMORY_TOP - BOARD_MEMORY_SIZE, BOARD_MEMORY_SIZE);
  return Memory;
}

void *PageArena::Take(uint64_t Address, size_t Bytes) {
  if (mprotect(reinterpret_cast<void *>(Address), Bytes, PROT_READ | PROT_WRITE) != 0) {
    return nullptr;
  }
  Used[Address] = Address + Bytes;
  return reinterpret_cast<void *>(Address);
}

void *PageArena::AllocateBelow(size_t Pages, uint64_t MaxAddress) {
  if (Pages == 0 || Pages > Size / PAGE) {
    return nullptr;
  }
  uint64_t Bytes = Pages * PAGE;
  // The highest page boundary the run may end at.
  uint64_t End = MaxAddress >= Top() - 1 ? Top() : (MaxAddress + 1) & ~uint64_t(PAGE - 1);
  for (auto It = Used.rbegin(); It != Used.rend() && End >= Start + Bytes; ++It) {
    if (It->first >= End) {
      continue;
    }
    if (It->second <= End && End - It->second >= Bytes) {
      break;
    }
    End = It->first;
  }
  if (End < Start + Bytes) {
    return nullptr;
  }
  return Take(End - Bytes, Bytes);
}

void *PageArena::AllocateAt(uint64_t Address, size_t Pages) {
  uint64_t Bytes = Pages * PAGE;
  if (Pages == 0 || Address % PAGE != 0 || Address < Start || Address > Top() || Top() - Address < Bytes) {
    return nullptr;
  }
  // The last run that starts below the requested end must end at or below Address.
  auto Next = Used.lower_bound(Address + Bytes);
  if (Next != Used.begin() && std::prev(Next)->second > Address) {
    return nullptr;
  }
  return Take(Address, Bytes);
}

bool PageArena::Free(const void *Address, size_t Pages) {
  auto It = Used.find(reinterpret_cast<uint64_t>(Address));
  if (It == Used.end() || It->second - It->first != Pages * PAGE) {
    return false;
  }
  // A fresh inaccessible mapping over the run: its memory goes back to the
  // host, and a driver that still touches it faults at once.
  mmap(reinterpret_cast<void *>(It->first), It->second - It->first, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  Used.erase(It);
  return true;
}

size_t PageArena::PagesInUse() const {
  size_t Pages = 0;
  for (const auto &[Begin, End] : Used) {
    Pages += (End - Begin) / PAGE;
  }
  return Pages;
}

}  // namespace sim
