// Pool and pages. Pool comes from the host heap; pages are mappings of their
// own so that AllocateMaxAddress and AllocateAddress can be honoured.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "DxeCore.h"

namespace sim {

EFI_STATUS DxeCore::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  std::string Detail = std::to_string(Size) + " bytes, type " + std::to_string(Type);
  if (Buffer == nullptr || Type >= EfiMaxMemoryType || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return Record("AllocatePool", Detail, EFI_INVALID_PARAMETER);
  }
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return Record("AllocatePool", Detail, EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  Allocs.push_back({Block, Size, Type, false, Active});
  *Buffer = Block;
  return Record("AllocatePool", Detail + " -> " + Hex(reinterpret_cast<uint64_t>(Block)), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePool(void *Buffer) {
  auto It = std::find_if(Allocs.begin(), Allocs.end(),
                         [&](const Allocation &A) { return !A.Pages && A.Address == Buffer; });
  if (It == Allocs.end()) {
    return Record("FreePool", Hex(reinterpret_cast<uint64_t>(Buffer)) + " not allocated", EFI_INVALID_PARAMETER);
  }
  std::string Detail = Hex(reinterpret_cast<uint64_t>(Buffer));
  std::free(Buffer);
  Allocs.erase(It);
  return Record("FreePool", Detail, EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  std::string Detail = "type " + std::to_string(Type) + ", memory " + std::to_string(MemoryType) + ", " +
                       std::to_string(Pages) + " page(s)";
  if (Memory == nullptr || Type >= MaxAllocateType || MemoryType >= EfiMaxMemoryType || Pages == 0) {
    return Record("AllocatePages", Detail, EFI_INVALID_PARAMETER);
  }
  size_t Size = Pages * EFI_PAGE_SIZE;
  void *Block = MAP_FAILED;
  if (Type == AllocateAnyPages) {
    Block = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else if (Type == AllocateMaxAddress) {
    // MAP_32BIT places the mapping in the first 2 GiB, so the limit 4 GiB - 1
    // that the NVS drivers pass is always met.
    Block = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (Block != MAP_FAILED && reinterpret_cast<uint64_t>(Block) + Size - 1 > *Memory) {
      munmap(Block, Size);
      return Record("AllocatePages", Detail + " below " + Hex(*Memory), EFI_OUT_OF_RESOURCES);
    }
  } else {
    Block = mmap(reinterpret_cast<void *>(*Memory), Size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Block != MAP_FAILED && Block != reinterpret_cast<void *>(*Memory)) {
      munmap(Block, Size);
      Block = MAP_FAILED;
    }
  }
  if (Block == MAP_FAILED) {
    return Record("AllocatePages", Detail, Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  Allocs.push_back({Block, Size, MemoryType, true, Active});
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  return Record("AllocatePages", Detail + " -> " + Hex(*Memory), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  auto It = std::find_if(Allocs.begin(), Allocs.end(), [&](const Allocation &A) {
    return A.Pages && reinterpret_cast<EFI_PHYSICAL_ADDRESS>(A.Address) == Memory && A.Size == Pages * EFI_PAGE_SIZE;
  });
  if (It == Allocs.end()) {
    return Record("FreePages", Hex(Memory), EFI_NOT_FOUND);
  }
  munmap(It->Address, It->Size);
  Allocs.erase(It);
  return Record("FreePages", Hex(Memory), EFI_SUCCESS);
}

std::vector<Allocation> DxeCore::AllocationsBy(const std::string &Owner) const {
  std::vector<Allocation> Result;
  std::copy_if(Allocs.begin(), Allocs.end(), std::back_inserter(Result),
               [&](const Allocation &A) { return A.Owner == Owner; });
  return Result;
}

const Allocation *DxeCore::AllocationHolding(const void *Address) const {
  auto Value = reinterpret_cast<uintptr_t>(Address);
  for (const Allocation &Block : Allocs) {
    auto Start = reinterpret_cast<uintptr_t>(Block.Address);
    if (Value >= Start && Value < Start + Block.Size) {
      return &Block;
    }
  }
  return nullptr;
}

}  // namespace sim
