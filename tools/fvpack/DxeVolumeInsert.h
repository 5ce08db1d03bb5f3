// Adding FFS files to the DXE volume (the one holding the DXE core) of a flash
// image: a volume of the image itself, written in place, or one that sits
// LZMA-compressed inside a firmware-volume-image file of one of its volumes
// (the layout of the OVMF code image), whose file is rewritten.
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
// rewritten file (or the DXE volume's free space) stays as it was. Refuses
// (FormatError, before anything is produced) a base that holds no volume, has
// no DXE volume where insert can write it, does not end with the Volume Top
// File where its machine starts at 4 GiB (a flash image cut short), lacks the
// free space, already holds one of the files' GUIDs, or whose DXE core is
// built for another machine than a file's image; a file that does not read
// back as a valid FFS file is refused too.
InsertResult InsertIntoDxeVolume(const Bytes &Base, const std::vector<Bytes> &Files);

}  // namespace fvpack
