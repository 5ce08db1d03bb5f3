// The tool's own reader: walks firmware volumes, their files and sections,
// into nested volumes and LZMA sections, and refuses at the first header,
// checksum, state or length that is wrong, naming it.
//
// Every refusal is a FormatError whose message is "<where>: <cause>", where
// the cause starts with one of the names below, so that callers and tests
// can tell one fault from another:
//   not a firmware volume, FV header length, FV header checksum, FV revision,
//   FV length, FV block map, FV file system, FV extended header,
//   FFS header checksum, FFS state, FFS file size, FFS data checksum,
//   duplicate file GUID, free space not erased, section length,
//   GUID-defined section, LZMA section, depex, UI section, VERSION section,
//   nesting, Volume Top File.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FirmwareFileSystem.h"

namespace fvpack {

struct VolumeNode;

struct SectionNode {
  uint8_t Type = 0;
  size_t Offset = 0;      // of the section header, within its container
  size_t Size = 0;        // header included
  size_t BodyOffset = 0;  // of the section's data, within its container
  const uint8_t *Body = nullptr;
  size_t BodySize = 0;
  Guid Definition{};      // GUID-defined sections only
  std::string Text;       // UI name, version string or readable depex
  // An LZMA section's unpacked data, which its children point into.
  std::shared_ptr<const Bytes> Unpacked;
  std::vector<SectionNode> Children;
  std::vector<VolumeNode> Volumes;  // a firmware-volume-image section's volume
};

struct FileNode {
  Guid Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  size_t Offset = 0;  // within the volume
  size_t Size = 0;
  size_t HeaderSize = 0;
  std::vector<SectionNode> Sections;
};

struct VolumeNode {
  size_t Offset = 0;  // within the buffer it was read from
  uint64_t Length = 0;
  size_t HeaderLength = 0;
  uint32_t Attributes = 0;
  Guid FileSystem{};
  bool ErasePolarity = true;
  size_t FreeOffset = 0;  // within the volume: where the next file would go
  bool HasName = false;   // an extended header gives the volume a name
  Guid Name{};
  std::vector<FileNode> Files;

  uint8_t ErasedByte() const { return ErasePolarity ? 0xFF : 0x00; }
};

// One volume at Offset of Data[0, Size).
VolumeNode ReadVolume(const uint8_t *Data, size_t Size, size_t Offset);

// Bounds on one read of an image, a volume or a file: encapsulation sections
// (GUID-defined, firmware-volume-image) nested at most this deep, and at most
// this many bytes unpacked from all its LZMA sections together.
constexpr size_t MAX_SECTION_NESTING = 16;
constexpr uint64_t MAX_UNPACKED_PER_READ = uint64_t(256) << 20;

// A flash image: volumes back to back from offset 0 to the end. An image of
// more than one volume, or one holding a SEC or PEI core, must end with the
// Volume Top File; a lone volume of other files need not.
std::vector<VolumeNode> ReadImage(const uint8_t *Data, size_t Size);

// Whether the last volume's last file is the Volume Top File, ending at its top.
bool EndsWithVolumeTopFile(const std::vector<VolumeNode> &Volumes);

// A lone FFS file as `fvpack ffs` writes it (erase polarity 1), exactly Size long.
FileNode ReadFfsFile(const uint8_t *Data, size_t Size);

// The sections of a file (or of a section's body) of Size bytes at Data.
std::vector<SectionNode> ReadSections(const uint8_t *Data, size_t Size, const std::string &Where);

// A tree of what was read, one line per volume, file and section.
std::string Describe(const std::vector<VolumeNode> &Volumes);
std::string Describe(const FileNode &File);

// Depth-first search for a section of the given type in a file.
const SectionNode *FindSection(const FileNode &File, uint8_t Type);
// Files of every volume, nested ones included, in reading order.
std::vector<const FileNode *> AllFiles(const std::vector<VolumeNode> &Volumes);

}  // namespace fvpack
