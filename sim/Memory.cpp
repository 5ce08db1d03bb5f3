// Pool and pages. Pool comes from the host heap; pages from the board's
// memory below 4 GiB (PageArena), where AllocateMaxAddress and
// AllocateAddress are honoured and addresses repeat from run to run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "DxeCore.h"
#include "PageArena.h"

namespace sim {

// Rejects a null Buffer, a type at or past EfiMaxMemoryType, and the conventional and persistent
// types, none of which pool may carry. Pool comes from malloc, not from PageArena.
EFI_STATUS DxeCore::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  std::string Detail = std::to_string(Size) + " bytes, type " + std::to_string(Type);
  if (Buffer == nullptr || Type >= EfiMaxMemoryType || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return Record("AllocatePool", Detail, EFI_INVALID_PARAMETER);
  }
  // A zero-byte request still takes one byte, so the caller gets a distinct non-null address that
  // DoFreePool can find again; none of it is filled.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return Record("AllocatePool", Detail, EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  // Each block is tagged with the Active string as its owner; AllocationsBy filters on that, and
  // DoFreePool finds the block again by its exact start address.
  Allocs.push_back({Block, Size, Type, false, Active});
  *Buffer = Block;
  return Record("AllocatePool", Detail + " -> " + Hex(reinterpret_cast<uint64_t>(Block)), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePool(void *Buffer) {
  // Only a pool block matched by its start address is freed. A pointer into the middle of a block,
  // or a page address, is rejected with EFI_INVALID_PARAMETER and nothing is freed.
  auto It = std::find_if(Allocs.begin(), Allocs.end(),
                         [&](const Allocation &A) { return !A.Pages && A.Address == Buffer; });
  if (It == Allocs.end()) {
    return Record("FreePool", Hex(reinterpret_cast<uint64_t>(Buffer)) + " not allocated", EFI_INVALID_PARAMETER);
  }
  // Formatted before std::free so the released pointer is not used afterwards.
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
  // This product can wrap for a huge Pages, but it is used only after the check below has passed
  // and a block exists. For Pages = 3, Size is 12288.
  size_t Size = Pages * EFI_PAGE_SIZE;
  // Top-down from the board's memory below 4 GiB, as a DXE core's allocator
  // hands out pages, so the same calls give the same addresses every run.
  PageArena &Arena = PageArena::Board();
  void *Block = nullptr;
  // A count above SIZE_MAX / EFI_PAGE_SIZE leaves Block null. It then ends in
  // EFI_OUT_OF_RESOURCES, or in EFI_NOT_FOUND for AllocateAddress.
  if (Pages <= SIZE_MAX / EFI_PAGE_SIZE) {
    if (Type == AllocateAnyPages) {
      Block = Arena.AllocateBelow(Pages, UINT64_MAX);
    } else if (Type == AllocateMaxAddress) {
      Block = Arena.AllocateBelow(Pages, *Memory);
    } else {
      // The remaining type, AllocateAddress, needs exactly *Memory; any page in that range that is
      // already taken fails it.
      Block = Arena.AllocateAt(*Memory, Pages);
    }
  }
  if (Block == nullptr) {
    std::string Where = Type == AllocateMaxAddress ? " below " + Hex(*Memory) : "";
    // Only a fixed-address request reports EFI_NOT_FOUND; the other types report
    // EFI_OUT_OF_RESOURCES.
    return Record("AllocatePages", Detail + Where, Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  Allocs.push_back({Block, Size, MemoryType, true, Active});
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  return Record("AllocatePages", Detail + " -> " + Hex(*Memory), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  // The block must match both its start address and its page count. Freeing part of a block, or a
  // pool block, returns EFI_NOT_FOUND and keeps the block.
  auto It = std::find_if(Allocs.begin(), Allocs.end(), [&](const Allocation &A) {
    return A.Pages && reinterpret_cast<EFI_PHYSICAL_ADDRESS>(A.Address) == Memory && A.Size == Pages * EFI_PAGE_SIZE;
  });
  if (It == Allocs.end()) {
    return Record("FreePages", Hex(Memory), EFI_NOT_FOUND);
  }
  PageArena::Board().Free(It->Address, It->Size / EFI_PAGE_SIZE);
  Allocs.erase(It);
  return Record("FreePages", Hex(Memory), EFI_SUCCESS);
}

std::vector<Allocation> DxeCore::AllocationsBy(const std::string &Owner) const {
  std::vector<Allocation> Result;
  std::copy_if(Allocs.begin(), Allocs.end(), std::back_inserter(Result),
               [&](const Allocation &A) { return A.Owner == Owner; });
  return Result;
}

// Finds the first block whose half-open range [Address, Address + Size) holds the address; a
// zero-byte pool block holds none. Returns a pointer into Allocs, or nullptr.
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
