// Writers of sections, FFS files and firmware volumes.
#pragma once

#include <vector>

#include "FirmwareFileSystem.h"
#include "Manifest.h"

namespace fvpack {

// A section: common header (extended when the size needs it) and body.
Bytes MakeSection(uint8_t Type, const Bytes &Body);

// Sections laid out back to back, each at a 4-byte boundary.
Bytes JoinSections(const std::vector<Bytes> &Sections);

// An FFS file of the given type around Data, with both checksums set
// (FFS_ATTRIB_CHECKSUM is always set, so the data is summed) and the state of
// a valid file on a volume of erase polarity 1.
Bytes MakeFfsFile(const Guid &Name, uint8_t Type, const Bytes &Data);

// Recomputes both checksums after a change of header or data.
void SealFfsFile(uint8_t *File, size_t Size);

// A driver's FFS file: DXE_DEPEX, PE32 (the image byte for byte), UI (the
// image name) and VERSION sections. Refuses an image that is not PE32.
Bytes MakeDriverFfs(const Manifest &Driver, const Bytes &Pe32);

// A firmware volume of erase polarity 1 in 4 KiB blocks holding the files in
// order; the tail of the last block is erased. With a Name, the volume has an
// extended header carrying it (FvName, no entries), placed as the data of a
// pad file right after the FV header; the first file follows at the next
// 8-byte boundary.
Bytes MakeVolume(const std::vector<Bytes> &Files, const Guid *Name = nullptr);

constexpr uint32_t VOLUME_BLOCK_SIZE = 0x1000;
// Readable, memory-mapped, erase polarity 1, 16-byte alignment: the flags the
// board's other volumes carry.
constexpr uint32_t VOLUME_ATTRIBUTES = 0x0004FEFF;

}  // namespace fvpack
