// Adding FFS files to the DXE volume of a flash image whose DXE volume sits,
// LZMA-compressed, inside a firmware-volume-image file of its first volume
// (the layout of the OVMF code image).
#pragma once

#include <string>
#include <vector>

#include "FirmwareFileSystem.h"

namespace fvpack {

struct InsertResult {
  Bytes Image;
  // For the report: where the DXE volume's free space went.
  size_t DxeFreeBefore = 0;
  size_t DxeFreeAfter = 0;
  size_t CompressedBefore = 0;
  size_t CompressedAfter = 0;
};

// Every volume of Base keeps its offset and size and every byte outside the
// rewritten file stays as it was. Refuses (FormatError, before anything is
// produced) a base that is not a firmware volume, has no LZMA section, has
// no DXE volume (one holding the DXE core), does not end with the Volume Top
// File (a flash image cut short), lacks the free space, or already
// holds one of the files' GUIDs; a file that does not read back as a valid
// FFS file is refused too.
InsertResult InsertIntoDxeVolume(const Bytes &Base, const std::vector<Bytes> &Files);

}  // namespace fvpack
