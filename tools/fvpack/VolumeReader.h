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
  // A variable store (the NV data file system): records, not files; its
  // contents are the variable driver's to check, not this reader's.
  bool VariableStore = false;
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

// Bytes of a flash image outside every volume: a descriptor, a reset stub,
// padding between or after volumes.
struct ImageRegion {
  enum class Fill { Erased, Zeros, Data };
  size_t Offset = 0;
  size_t Size = 0;
  Fill Kind = Fill::Data;
};

struct FlashImage {
  std::vector<VolumeNode> Volumes;
  std::vector<ImageRegion> Regions;  // the gaps between volumes, in order
};

// A flash image, its volumes found where they lie: at every 8-byte boundary
// outside the volumes already found, an _FVH signature whose header's words
// sum to zero starts a volume, read in full; one whose header does not sum
// but whose revision and length say it is a volume is a damaged volume and
// refused; any other signature is data. At least one volume must be found.
// An image of more than one volume, or one holding a SEC or PEI core, must
// end with the Volume Top File at its last byte, unless its SEC core is built
// for a machine that does not start at 4 GiB; a lone volume of other files
// need not.
FlashImage ScanImage(const uint8_t *Data, size_t Size);
// ScanImage's volumes.
std::vector<VolumeNode> ReadImage(const uint8_t *Data, size_t Size);

// Whether Data (a flash image, a volume, or a lone FFS file) is read as an
// image: it is unless it starts with an FFS file header that sums to zero
// and whose size is the whole of Data, with no _FVH signature at 0x28.
bool LooksLikeImage(const uint8_t *Data, size_t Size);

// The machine (PE/COFF Machine field) of a file's PE32 or TE section;
// 0 when it has neither or its header is cut short.
uint16_t ImageMachine(const FileNode &File);
// Whether the machine starts from a reset vector just below 4 GiB: IA32 and
// x86-64, and any machine not known to start elsewhere.
bool ResetsBelowFourGiB(uint16_t Machine);
// Whether an image of these volumes starts at 4 GiB: its SEC core (if any)
// is for such a machine, so its last volume must end with the Volume Top File.
bool StartsBelowFourGiB(const std::vector<VolumeNode> &Volumes);
// The first file of the given type in any volume, nested ones included.
const FileNode *FindFileOfType(const std::vector<VolumeNode> &Volumes, uint8_t Type);

// Whether the last volume's last file is the Volume Top File, ending at its top.
bool EndsWithVolumeTopFile(const std::vector<VolumeNode> &Volumes);

// A lone FFS file as `fvpack ffs` writes it (erase polarity 1), exactly Size long.
FileNode ReadFfsFile(const uint8_t *Data, size_t Size);

// The sections of a file (or of a section's body) of Size bytes at Data.
std::vector<SectionNode> ReadSections(const uint8_t *Data, size_t Size, const std::string &Where);

// A tree of what was read, one line per volume, file and section.
std::string Describe(const std::vector<VolumeNode> &Volumes);
// Volumes and the regions between them, in the order they lie.
std::string Describe(const FlashImage &Image);
std::string Describe(const FileNode &File);

// Depth-first search for a section of the given type in a file.
const SectionNode *FindSection(const FileNode &File, uint8_t Type);
// Files of every volume, nested ones included, in reading order.
std::vector<const FileNode *> AllFiles(const std::vector<VolumeNode> &Volumes);

}  // namespace fvpack
