// A driver image the core has loaded: its shared object, its handle with
// EFI_LOADED_IMAGE_PROTOCOL, its entry status, and what an unload found left
// behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/LoadedImage.h"
#include "uefi/Uefi.h"

namespace sim {

struct Leftover {
  std::string What;  // human-readable description
};

struct LoadedImage {
  std::string Name;
  std::string Path;
  void *Library = nullptr;
  EFI_HANDLE Handle = nullptr;
  uint64_t Low = 0, High = 0;  // address range of the mapped shared object
  EFI_LOADED_IMAGE_PROTOCOL Protocol{};  // installed on Handle while the image is loaded
  // Protocol.FilePath: one file-path node "\<Name>.efi", as for an image
  // loaded from a file system, then the end node.
  std::vector<uint8_t> FilePath;
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;
  bool Resident = false;
  bool Kept = false;  // the mapping stays for later cores (DxeCore::KeepImageMappings)
  std::vector<Leftover> Leftovers;  // found after an unload
  bool Contains(const void *Address) const {
    auto Value = reinterpret_cast<uint64_t>(Address);
    return Value >= Low && Value < High;
  }
};

}  // namespace sim
