/*
 * Reads a flash image, a firmware volume or a lone FFS file into a tree of VolumeNode, FileNode
 * and SectionNode, checking each header, checksum, state and length, and throwing a FormatError
 * "<where>: <cause>" at the first one that fails. Control runs from ScanImage to ReadVolume, then
 * ReadFileHeader, then ReadSections and ReadSectionContents. ReadSectionContents recurses into
 * ReadSections for GUID-defined sections and into ReadVolume for volume-image sections. Each
 * public entry opens a LimitScope, so the thread-local nesting depth and LZMA unpack budget are
 * shared by all nested calls of one top-level read. Section bodies point into the caller's buffer
 * or into an LZMA section's Unpacked bytes, so that buffer must outlive the tree.
 */
#include "VolumeReader.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "Depex.h"
#include "Lzma.h"

namespace fvpack {

namespace {

// Formats as "0x" with upper-case digits, e.g. 4096 gives "0x1000"; 24 chars hold "0x", 16 digits
// and the NUL.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Every refusal passes through here, so each message has the "<where>: <cause>" form that callers
// and tests match on.
[[noreturn]] void Refuse(const std::string &Where, const std::string &Cause) { throw FormatError(Where + ": " + Cause); }

// Copies sizeof(T) bytes in the host's byte order, so Data need not be aligned for T; the caller
// must make sure that many bytes are readable.
template <typename T>
T Load(const uint8_t *Data) {
  T Value;
  std::memcpy(&Value, Data, sizeof(T));
  return Value;
}

// True for Size 0, so an empty range counts as erased.
bool AllBytesAre(const uint8_t *Data, size_t Size, uint8_t Value) {
  for (size_t Index = 0; Index < Size; Index++) {
    if (Data[Index] != Value) {
      return false;
    }
  }
  return true;
}

// What one read may spend, shared by the nested calls of one top-level read:
// the encapsulation depth (each level keeps its caller's frame and location
// text alive, so an unbounded depth costs memory in its square and finally
// the stack) and the bytes all LZMA sections together may unpack to.
struct ReadLimits {
  // The number of NestingLevel objects now alive on this thread.
  size_t Depth = 0;
  // Passed to LzmaDecompress as its cap, and reduced by each section's unpacked size.
  uint64_t UnpackLeft = MAX_UNPACKED_PER_READ;
};
thread_local ReadLimits gLimitsOf;
// Thread-local, so reads on different threads keep separate depths and budgets.
thread_local ReadLimits *const gLimits = &gLimitsOf;
// The number of LimitScope objects open on this thread; only the first one resets the limits.
thread_local size_t gOpenReads = 0;

// Set up by every public entry point; the outermost one starts the limits afresh.
class LimitScope {
 public:
  // Nested public calls, such as ReadSections from a GUID-defined section, find the count above
  // zero and keep the running budget. Without that, each level could unpack a fresh
  // MAX_UNPACKED_PER_READ.
  LimitScope() {
    if (gOpenReads++ == 0) {
      *gLimits = ReadLimits();
    }
  }
  ~LimitScope() { gOpenReads--; }
  LimitScope(const LimitScope &) = delete;
  LimitScope &operator=(const LimitScope &) = delete;
};

// One level of encapsulation (a GUID-defined or firmware-volume-image section).
class NestingLevel {
 public:
  // Refuses before incrementing; a throwing constructor runs no destructor, so Depth stays
  // balanced. With a limit of 16, the seventeenth nested level is refused.
  explicit NestingLevel(const std::string &Where) {
    if (gLimits->Depth >= MAX_SECTION_NESTING) {
      Refuse(Where, "nesting: sections nested deeper than " + std::to_string(MAX_SECTION_NESTING) + " levels");
    }
    gLimits->Depth++;
  }
  ~NestingLevel() { gLimits->Depth--; }
  NestingLevel(const NestingLevel &) = delete;
  NestingLevel &operator=(const NestingLevel &) = delete;
};

// Files of any other type keep Sections empty, and their data is not walked.
bool HasSections(uint8_t FileType) {
  // Raw, pad and OEM/debug files hold no sections.
  return FileType >= FV_FILETYPE_FREEFORM && FileType <= 0x0F;
}

// Needs an even size of at least 2 that ends in a zero 16-bit unit. The loop stops before that
// terminator and turns anything outside printable ASCII into '?'. For example, a 6-byte body
// "A\0b\0\0\0" gives "Ab".
std::string Utf16Text(const SectionNode &Section, const std::string &Where, const char *Cause) {
  if (Section.BodySize < 2 || Section.BodySize % 2 != 0 || Section.Body[Section.BodySize - 1] != 0 ||
      Section.Body[Section.BodySize - 2] != 0) {
    Refuse(Where, std::string(Cause) + ": string is not a NUL-terminated UTF-16 string");
  }
  std::string Text;
  for (size_t Index = 0; Index + 2 < Section.BodySize; Index += 2) {
    uint16_t Character = uint16_t(Section.Body[Index] | Section.Body[Index + 1] << 8);
    Text.push_back(Character >= 0x20 && Character < 0x7F ? char(Character) : '?');
  }
  return Text;
}

// Fills in the parts of one section that depend on its type; unknown types keep only their header
// and body fields.
void ReadSectionContents(SectionNode &Section, const std::string &Where) {
  switch (Section.Type) {
    case SECTION_GUID_DEFINED: {
      // Held for the whole case, so the ReadSections calls below run one level deeper.
      NestingLevel Level(Where);
      // The body must hold the GUID, data offset and attributes read below.
      if (Section.BodySize < sizeof(GuidDefinedSectionHeader) - sizeof(CommonSectionHeader)) {
        Refuse(Where, "section length: GUID-defined section shorter than its header");
      }
      // The header is either the common header or the extended one. DataOffset counts from the
      // section's start, so the data pointer steps back from Body by this size.
      size_t HeaderSize = Section.BodyOffset - Section.Offset;
      Section.Definition = Load<Guid>(Section.Body);
      uint16_t DataOffset = Load<uint16_t>(Section.Body + 16);
      uint16_t Attributes = Load<uint16_t>(Section.Body + 18);
      // The common header plus the 16-byte GUID, the 2-byte DataOffset and the 2-byte Attributes.
      // With a 4-byte header this is 24, and a smaller DataOffset would overlap these fields.
      size_t FullHeader = HeaderSize + 20;
      // A DataOffset equal to Size is allowed and gives empty data.
      if (DataOffset < FullHeader || DataOffset > Section.Size) {
        Refuse(Where, "GUID-defined section: data offset " + Hex(DataOffset) + " outside the section");
      }
      const uint8_t *Data = Section.Body - HeaderSize + DataOffset;
      size_t DataSize = Section.Size - DataOffset;
      std::string Inner = Where + " / " + Section.Definition.ToString();
      if (Section.Definition == LZMA_SECTION_GUID) {
        try {
          // The unpacked bytes are owned by a shared_ptr, so children's Body pointers stay valid
          // as nodes are copied or moved.
          Section.Unpacked = std::make_shared<const Bytes>(LzmaDecompress(Data, DataSize, gLimits->UnpackLeft));
        } catch (const FormatError &Error) {
          // Puts the decompressor's message under this section's location.
          Refuse(Where, std::string("LZMA section: ") + Error.what());
        }
        // Later LZMA sections of the same read share what is left: after a 200 MiB unpack, 56 MiB
        // of the 256 MiB remain.
        gLimits->UnpackLeft -= Section.Unpacked->size();
        Section.Children = ReadSections(Section.Unpacked->data(), Section.Unpacked->size(), Inner + " (unpacked)");
      } else if ((Attributes & GUIDED_SECTION_PROCESSING_REQUIRED) == 0) {
        Section.Children = ReadSections(Data, DataSize, Inner);
      }
      break;
    }
    case SECTION_DISPOSABLE:
      break;
    case SECTION_FIRMWARE_VOLUME_IMAGE: {
      NestingLevel Level(Where);
      try {
        // The body is read as a volume at offset 0. ReadVolume's own LimitScope nests, so the
        // budget carries on.
        Section.Volumes.push_back(ReadVolume(Section.Body, Section.BodySize, 0));
      } catch (const FormatError &Error) {
        // Prefixes the inner "volume at 0x0" message with where this section lies.
        Refuse(Where, Error.what());
      }
      break;
    }
    case SECTION_DXE_DEPEX:
      try {
        // Keeps a readable form of the dependency expression in Text.
        Section.Text = DescribeDepex(Section.Body, Section.BodySize);
      } catch (const FormatError &Error) {
        Refuse(Where, Error.what());
      }
      break;
    case SECTION_USER_INTERFACE:
      Section.Text = Utf16Text(Section, Where, "UI section");
      break;
    case SECTION_VERSION: {
      // A 2-byte build number precedes the UTF-16 string, so at least 4 bytes are needed: the
      // build number and a terminator.
      if (Section.BodySize < 4) {
        Refuse(Where, "VERSION section: no build number and string");
      }
      // A shifted copy, so Utf16Text sees only the string while the real node's Body stays
      // unchanged.
      SectionNode String = Section;
      String.Body += 2;
      String.BodySize -= 2;
      Section.Text = Utf16Text(String, Where, "VERSION section");
      break;
    }
    default:
      break;
  }
}

// The order of checks matters. The header size is known before the header checksum, the checksum
// is verified before State and Size are trusted, and Size is bounded by Available before the data
// checksum reads the data. Large files are allowed only when the caller says so, as ReadVolume
// does for FFS3 volumes.
void ReadFileHeader(const uint8_t *Data, size_t Available, bool ErasePolarity, bool LargeFilesAllowed,
                    const std::string &Where, FileNode &File) {
  FfsFileHeader Header = Load<FfsFileHeader>(Data);
  File.Name = Header.Name;
  File.Type = Header.Type;
  File.Attributes = Header.Attributes;
  bool Large = (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  if (Large && !LargeFilesAllowed) {
    Refuse(Where, "FFS file size: large-file attribute on a volume without large files");
  }
  File.HeaderSize = Large ? sizeof(FfsFileHeader2) : sizeof(FfsFileHeader);
  if (File.HeaderSize > Available) {
    Refuse(Where, "FFS file size: header runs past the end of the volume");
  }
  if (FfsHeaderChecksum(Data, File.HeaderSize) != Header.HeaderChecksum) {
    Refuse(Where, "FFS header checksum: stored " + Hex(Header.HeaderChecksum) + ", computed " +
                      Hex(FfsHeaderChecksum(Data, File.HeaderSize)));
  }
  // The valid state byte depends on the volume's erase polarity.
  if (Header.State != ValidFileState(ErasePolarity)) {
    Refuse(Where, "FFS state: " + Hex(Header.State) + " is not a valid file's state (" +
                      Hex(ValidFileState(ErasePolarity)) + ") on a volume of erase polarity " +
                      (ErasePolarity ? "1" : "0"));
  }
  // A large file takes its size from the 64-bit ExtendedSize; otherwise the 24-bit Size field is
  // used.
  File.Size = Large ? size_t(Load<uint64_t>(Data + offsetof(FfsFileHeader2, ExtendedSize))) : ReadSize24(Header.Size);
  if (File.Size < File.HeaderSize || File.Size > Available) {
    Refuse(Where, "FFS file size: " + Hex(File.Size) + " does not fit between the header and " + Hex(Available));
  }
  // Computed over the data after the header, with the attributes passed in.
  uint8_t Expected = FfsFileChecksum(Header.Attributes, Data + File.HeaderSize, File.Size - File.HeaderSize);
  if (Header.FileChecksum != Expected) {
    Refuse(Where, "FFS data checksum: stored " + Hex(Header.FileChecksum) + ", expected " + Hex(Expected));
  }
  if (HasSections(File.Type)) {
    // The sections' locations are built on this file's Where.
    File.Sections = ReadSections(Data + File.HeaderSize, File.Size - File.HeaderSize, Where);
  }
}

// Declared ahead because volumes and sections describe each other recursively.
void DescribeSections(const std::vector<SectionNode> &Sections, int Depth, std::string &Out);

// Indents two spaces per depth. A variable store gets a single line because its files are never
// read. Free space runs from FreeOffset to Length.
void DescribeVolume(const VolumeNode &Volume, int Depth, std::string &Out) {
  std::string Indent(size_t(Depth) * 2, ' ');
  if (Volume.VariableStore) {
    Out += Indent + "volume at " + Hex(Volume.Offset) + ", length " + Hex(Volume.Length) + ", variable store " +
           Volume.FileSystem.ToString() + "\n";
    return;
  }
  Out += Indent + "volume at " + Hex(Volume.Offset) + (Volume.HasName ? " name " + Volume.Name.ToString() : "") +
         ", length " + Hex(Volume.Length) + ", " +
         std::to_string(Volume.Files.size()) + " files, free " + Hex(Volume.Length - Volume.FreeOffset) +
         " from " + Hex(Volume.FreeOffset) + "\n";
  for (const FileNode &File : Volume.Files) {
    Out += Indent + "  file " + File.Name.ToString() + " type " + Hex(File.Type) + " at " + Hex(File.Offset) +
           " size " + Hex(File.Size) + "\n";
    DescribeSections(File.Sections, Depth + 2, Out);
  }
}

// One line per section, with an LZMA section's unpacked size and any Text; children and nested
// volumes go one level deeper.
void DescribeSections(const std::vector<SectionNode> &Sections, int Depth, std::string &Out) {
  std::string Indent(size_t(Depth) * 2, ' ');
  for (const SectionNode &Section : Sections) {
    Out += Indent + "section " + Hex(Section.Type) + " size " + Hex(Section.Size);
    if (Section.Type == SECTION_GUID_DEFINED) {
      Out += " " + Section.Definition.ToString();
      if (Section.Unpacked) {
        Out += " (LZMA, unpacked " + Hex(Section.Unpacked->size()) + ")";
      }
    }
    if (!Section.Text.empty()) {
      Out += " \"" + Section.Text + "\"";
    }
    Out += "\n";
    DescribeSections(Section.Children, Depth + 1, Out);
    for (const VolumeNode &Volume : Section.Volumes) {
      DescribeVolume(Volume, Depth + 1, Out);
    }
  }
}

void CollectFiles(const std::vector<SectionNode> &Sections, std::vector<const FileNode *> &Out);

// Pre-order: each file comes before the files of volumes nested in its sections. The pointers stay
// valid only while the walked tree is alive and unchanged.
void CollectFiles(const VolumeNode &Volume, std::vector<const FileNode *> &Out) {
  for (const FileNode &File : Volume.Files) {
    Out.push_back(&File);
    CollectFiles(File.Sections, Out);
  }
}

void CollectFiles(const std::vector<SectionNode> &Sections, std::vector<const FileNode *> &Out) {
  for (const SectionNode &Section : Sections) {
    CollectFiles(Section.Children, Out);
    for (const VolumeNode &Volume : Section.Volumes) {
      CollectFiles(Volume, Out);
    }
  }
}

// Depth-first: a section is checked before its children, and the first match wins. Volumes nested
// in sections are not searched.
const SectionNode *FindIn(const std::vector<SectionNode> &Sections, uint8_t Type) {
  for (const SectionNode &Section : Sections) {
    if (Section.Type == Type) {
      return &Section;
    }
    if (const SectionNode *Found = FindIn(Section.Children, Type)) {
      return Found;
    }
  }
  return nullptr;
}

}  // namespace

// Sections lie back to back, each starting at an FFS_SECTION_ALIGNMENT boundary from the
// container's start.
std::vector<SectionNode> ReadSections(const uint8_t *Data, size_t Size, const std::string &Where) {
  LimitScope Limits;
  std::vector<SectionNode> Sections;
  size_t Offset = 0;
  while (Offset < Size) {
    std::string Here = Where + " / section at " + Hex(Offset);
    // Fewer bytes than a common header cannot be a section, so they end the walk instead of being
    // refused.
    if (Size - Offset < sizeof(CommonSectionHeader)) {
      break;  // alignment padding at the end of the container
    }
    SectionNode Section;
    Section.Offset = Offset;
    // The type is the byte after the 24-bit size.
    Section.Type = Data[Offset + 3];
    Section.Size = ReadSize24(Data + Offset);
    size_t HeaderSize = sizeof(CommonSectionHeader);
    // A 24-bit size of all ones means the real size is the 32-bit field after the common header.
    if (Section.Size == FFS_MAX_SIZE24) {
      if (Size - Offset < sizeof(CommonSectionHeader2)) {
        Refuse(Here, "section length: extended header runs past the end of its container");
      }
      Section.Size = Load<uint32_t>(Data + Offset + sizeof(CommonSectionHeader));
      HeaderSize = sizeof(CommonSectionHeader2);
    }
    // Size - Offset cannot underflow, because the loop keeps Offset below Size.
    if (Section.Size < HeaderSize || Section.Size > Size - Offset) {
      Refuse(Here, "section length: " + Hex(Section.Size) + " does not fit in the " + Hex(Size - Offset) +
                       " bytes left of its container");
    }
    Section.BodyOffset = Offset + HeaderSize;
    Section.Body = Data + Section.BodyOffset;
    Section.BodySize = Section.Size - HeaderSize;
    ReadSectionContents(Section, Here + " type " + Hex(Section.Type));
    // For example, with 4-byte alignment a section at 0 of size 0x1A puts the next one at 0x1C.
    // Aligning past Size ends the loop.
    Offset = AlignUp(Offset + Section.Size, FFS_SECTION_ALIGNMENT);
    Sections.push_back(std::move(Section));
  }
  return Sections;
}

// The extended header (PI: EFI_FIRMWARE_VOLUME_EXT_HEADER) and its FvName, once
// the files are read. It lies past the FV header, inside the volume, with a
// size that covers at least FvName and ExtHeaderSize; and it sits in the
// data of a pad file, so that a reader walking the files from the header
// steps over it as the DXE core steps over it from ExtHeaderOffset.
void ReadVolumeName(const uint8_t *Base, const FirmwareVolumeHeader &Header, const std::string &Where,
                    VolumeNode &Volume) {
  // HasName stays false when there is no extended header.
  if (Header.ExtHeaderOffset == 0) {
    return;
  }
  const size_t Offset = Header.ExtHeaderOffset;
  // The extended header must lie past the FV header and fit in the volume.
  if (Offset < Header.HeaderLength || Offset + sizeof(FirmwareVolumeExtHeader) > Header.FvLength) {
    Refuse(Where, "FV extended header: offset " + Hex(Offset) + " outside the volume's data");
  }
  FirmwareVolumeExtHeader Ext = Load<FirmwareVolumeExtHeader>(Base + Offset);
  if (Ext.ExtHeaderSize < sizeof(FirmwareVolumeExtHeader) || Ext.ExtHeaderSize > Header.FvLength - Offset) {
    Refuse(Where, "FV extended header: size " + Hex(Ext.ExtHeaderSize) + " at offset " + Hex(Offset));
  }
  // Any pad file whose data holds the whole extended header qualifies. The check needs
  // Volume.Files, so ReadVolume calls this only after the file walk.
  bool InPadFile = false;
  for (const FileNode &File : Volume.Files) {
    if (File.Type == FV_FILETYPE_FFS_PAD && Offset >= File.Offset + File.HeaderSize &&
        Offset + Ext.ExtHeaderSize <= File.Offset + File.Size) {
      InPadFile = true;
    }
  }
  if (!InPadFile) {
    Refuse(Where, "FV extended header: at offset " + Hex(Offset) + " but not inside a pad file's data");
  }
  Volume.HasName = true;
  Volume.Name = Ext.FvName;
}

// Checks the signature, header length, checksum, revision, FvLength, block map and file system in
// that order, then walks the files.
VolumeNode ReadVolume(const uint8_t *Data, size_t Size, size_t Offset) {
  LimitScope Limits;
  std::string Where = "volume at " + Hex(Offset);
  VolumeNode Volume;
  Volume.Offset = Offset;
  // An Offset past Size leaves nothing available, and the volume is refused.
  size_t Available = Offset <= Size ? Size - Offset : 0;
  if (Available < sizeof(FirmwareVolumeHeader) ||
      Load<uint32_t>(Data + Offset + offsetof(FirmwareVolumeHeader, Signature)) != FV_SIGNATURE) {
    Refuse(Where, "not a firmware volume (no _FVH signature)");
  }
  const uint8_t *Base = Data + Offset;
  FirmwareVolumeHeader Header = Load<FirmwareVolumeHeader>(Base);
  // The header, at least one block-map entry, and the closing zero entry.
  size_t MinimumHeader = sizeof(FirmwareVolumeHeader) + 2 * sizeof(FvBlockMapEntry);
  // The length must be even because the checksum sums 16-bit words.
  if (Header.HeaderLength < MinimumHeader || Header.HeaderLength % 2 != 0 || Header.HeaderLength > Available) {
    Refuse(Where, "FV header length: " + Hex(Header.HeaderLength));
  }
  if (Sum16(Base, Header.HeaderLength) != 0) {
    Refuse(Where, "FV header checksum: the header's 16-bit words sum to " + Hex(Sum16(Base, Header.HeaderLength)));
  }
  if (Header.Revision != FV_REVISION) {
    Refuse(Where, "FV revision: " + std::to_string(Header.Revision));
  }
  if (Header.FvLength < Header.HeaderLength || Header.FvLength > Available) {
    Refuse(Where, "FV length: " + Hex(Header.FvLength) + " with " + Hex(Available) + " bytes available");
  }
  // Entries up to the (0,0) terminator must cover exactly FvLength. For example, 0x10 blocks of
  // 0x1000 bytes cover 0x10000. The products are summed in 64 bits.
  uint64_t Mapped = 0;
  size_t Entry = sizeof(FirmwareVolumeHeader);
  for (;; Entry += sizeof(FvBlockMapEntry)) {
    if (Entry + sizeof(FvBlockMapEntry) > Header.HeaderLength) {
      Refuse(Where, "FV block map: no closing entry inside the header");
    }
    FvBlockMapEntry Block = Load<FvBlockMapEntry>(Base + Entry);
    if (Block.NumBlocks == 0 && Block.Length == 0) {
      break;
    }
    Mapped += uint64_t(Block.NumBlocks) * Block.Length;
  }
  if (Mapped != Header.FvLength) {
    Refuse(Where, "FV block map: blocks cover " + Hex(Mapped) + ", the volume is " + Hex(Header.FvLength));
  }
  // Only FFS3 volumes may hold large files. An NV data volume is accepted, but its contents are
  // not read.
  bool Ffs3 = Header.FileSystemGuid == FFS3_FILE_SYSTEM_GUID;
  Volume.VariableStore = Header.FileSystemGuid == NV_DATA_FILE_SYSTEM_GUID;
  if (Header.FileSystemGuid != FFS2_FILE_SYSTEM_GUID && !Ffs3 && !Volume.VariableStore) {
    Refuse(Where, "FV file system: " + Header.FileSystemGuid.ToString() + " is not a firmware file system");
  }
  Volume.Length = Header.FvLength;
  Volume.HeaderLength = Header.HeaderLength;
  Volume.Attributes = Header.Attributes;
  Volume.FileSystem = Header.FileSystemGuid;
  Volume.ErasePolarity = (Header.Attributes & FVB2_ERASE_POLARITY) != 0;
  if (Volume.VariableStore) {
    // A variable store is reported as having no free space.
    Volume.FreeOffset = Volume.Length;
    return Volume;
  }

  // File GUIDs must be unique within a volume, except for pad files, which may repeat.
  std::set<std::string> Names;
  size_t Position = AlignUp(Header.HeaderLength, FFS_FILE_ALIGNMENT);
  Volume.FreeOffset = Position;
  while (Position < Volume.Length) {
    size_t Left = Volume.Length - Position;
    std::string Here = Where + " / file at " + Hex(Position);
    // An erased header-sized run, or too little room for a header, ends the files, and everything
    // after must then be erased.
    if (Left < sizeof(FfsFileHeader) || AllBytesAre(Base + Position, sizeof(FfsFileHeader), Volume.ErasedByte())) {
      if (!AllBytesAre(Base + Position, Left, Volume.ErasedByte())) {
        Refuse(Here, "free space not erased");
      }
      break;
    }
    FileNode File;
    File.Offset = Position;
    ReadFileHeader(Base + Position, Left, Volume.ErasePolarity, Ffs3, Here, File);
    if (File.Type != FV_FILETYPE_FFS_PAD && !Names.insert(File.Name.ToString()).second) {
      Refuse(Here, "duplicate file GUID " + File.Name.ToString());
    }
    // The Volume Top File must end exactly at the volume's end.
    if (File.Name == VOLUME_TOP_FILE_GUID && Position + File.Size != Volume.Length) {
      Refuse(Here, "Volume Top File: ends at " + Hex(Position + File.Size) + ", not at the volume's top " +
                       Hex(Volume.Length));
    }
    // FreeOffset is the unaligned end of the last file, taken before Position is aligned.
    Position += File.Size;
    Volume.FreeOffset = Position;
    Position = AlignUp(Position, FFS_FILE_ALIGNMENT);
    Volume.Files.push_back(std::move(File));
  }
  ReadVolumeName(Base, Header, Where, Volume);
  return Volume;
}

// Whether any of these volumes holds a SEC or PEI core file.
static bool HoldsBootCore(const std::vector<VolumeNode> &Volumes) {
  return FindFileOfType(Volumes, FV_FILETYPE_SECURITY_CORE) != nullptr ||
         FindFileOfType(Volumes, FV_FILETYPE_PEI_CORE) != nullptr;
}

bool EndsWithVolumeTopFile(const std::vector<VolumeNode> &Volumes) {
  // Volumes must not be empty; ScanImage calls this only after finding a volume.
  const VolumeNode &Last = Volumes.back();
  return !Last.Files.empty() && Last.Files.back().Name == VOLUME_TOP_FILE_GUID &&
         Last.Files.back().Offset + Last.Files.back().Size == Last.Length;
}

namespace {

// All 0xFF is erased and all 0x00 is zeros, checked in that order; anything else is data.
ImageRegion RegionOf(const uint8_t *Data, size_t Begin, size_t End) {
  ImageRegion Region;
  Region.Offset = Begin;
  Region.Size = End - Begin;
  Region.Kind = AllBytesAre(Data + Begin, End - Begin, 0xFF)   ? ImageRegion::Fill::Erased
                : AllBytesAre(Data + Begin, End - Begin, 0x00) ? ImageRegion::Fill::Zeros
                                                               : ImageRegion::Fill::Data;
  return Region;
}

// What an _FVH signature at Offset heads: a volume (its header sums to
// zero), a damaged volume (revision and length as a volume's, the sum
// wrong), or neither. Cause says why it is not a whole volume.
enum class Candidate { Volume, Damaged, Data };

// Counts as a Volume on header length and checksum alone; ReadVolume then makes the full checks
// and may still refuse. Needs at least a header's bytes at Offset.
Candidate ClassifySignature(const uint8_t *Data, size_t Size, size_t Offset, std::string &Cause) {
  const uint8_t *Base = Data + Offset;
  size_t Available = Size - Offset;
  FirmwareVolumeHeader Header = Load<FirmwareVolumeHeader>(Base);
  if (Header.HeaderLength >= sizeof(FirmwareVolumeHeader) && Header.HeaderLength % 2 == 0 &&
      Header.HeaderLength <= Available && Sum16(Base, Header.HeaderLength) == 0) {
    return Candidate::Volume;
  }
  // Blames the length when the length itself is impossible, and the checksum otherwise.
  Cause = Header.HeaderLength % 2 != 0 || Header.HeaderLength > Available || Header.HeaderLength < sizeof(FirmwareVolumeHeader)
              ? "FV header length: " + Hex(Header.HeaderLength)
              : "FV header checksum: the header's 16-bit words sum to " + Hex(Sum16(Base, Header.HeaderLength));
  // A damaged volume must have the right revision and a FvLength between the minimum header and
  // the bytes available.
  bool Plausible = Header.Revision == FV_REVISION && Header.FvLength >= sizeof(FirmwareVolumeHeader) + 2 * sizeof(FvBlockMapEntry) &&
                   Header.FvLength <= Available;
  return Plausible ? Candidate::Damaged : Candidate::Data;
}

}  // namespace

// Steps through FFS_FILE_ALIGNMENT boundaries and jumps over each volume found, so signatures
// inside a volume are never examined. Gaps between volumes become Regions.
FlashImage ScanImage(const uint8_t *Data, size_t Size) {
  LimitScope Limits;
  FlashImage Image;
  std::string FirstRejected;  // why the first signature that heads no volume does not
  size_t GapStart = 0;
  size_t Offset = 0;
  // Fewer trailing bytes than a volume header cannot start a volume; they fall into the last
  // region.
  while (Offset < Size && Size - Offset >= sizeof(FirmwareVolumeHeader)) {
    if (Load<uint32_t>(Data + Offset + offsetof(FirmwareVolumeHeader, Signature)) != FV_SIGNATURE) {
      Offset += FFS_FILE_ALIGNMENT;
      continue;
    }
    std::string Cause;
    Candidate Kind = ClassifySignature(Data, Size, Offset, Cause);
    if (Kind == Candidate::Data) {
      // Only the first rejected signature is kept for the error message.
      if (FirstRejected.empty()) {
        FirstRejected = "; the _FVH signature at " + Hex(Offset) + " heads none (" + Cause + ")";
      }
      Offset += FFS_FILE_ALIGNMENT;
      continue;
    }
    if (Kind == Candidate::Damaged) {
      // A damaged volume is refused, not treated as data.
      Refuse("volume at " + Hex(Offset), Cause);
    }
    if (Offset > GapStart) {
      Image.Regions.push_back(RegionOf(Data, GapStart, Offset));
    }
    Image.Volumes.push_back(ReadVolume(Data, Size, Offset));
    Offset += Image.Volumes.back().Length;
    // GapStart is the unaligned end, so the following region includes any alignment padding.
    GapStart = Offset;
    Offset = AlignUp(Offset, FFS_FILE_ALIGNMENT);
  }
  if (Image.Volumes.empty()) {
    Refuse("image of " + Hex(Size) + " bytes",
           "not a firmware volume (no _FVH signature at an 8-byte boundary heads a volume header that sums to zero" +
               FirstRejected + ")");
  }
  if (GapStart < Size) {
    Image.Regions.push_back(RegionOf(Data, GapStart, Size));
  }
  // A flash image sits below 4 GiB and its last volume ends with the Volume
  // Top File, whose last bytes are the reset vector: an image of several
  // volumes, or one that carries a SEC or PEI core, is one, and without that
  // file at its end it was cut short or is not the whole image. Machines
  // that start elsewhere (their SEC core says which) need no such file.
  const std::vector<VolumeNode> &Volumes = Image.Volumes;
  if ((Volumes.size() > 1 || HoldsBootCore(Volumes)) && StartsBelowFourGiB(Volumes)) {
    if (!EndsWithVolumeTopFile(Volumes)) {
      Refuse("image of " + Hex(Size) + " bytes, last volume at " + Hex(Volumes.back().Offset),
             "Volume Top File: a flash image's last volume ends with it (the reset vector at 4 GiB); "
             "the image is cut short or is not a whole image");
    }
    // After a passing EndsWithVolumeTopFile, any bytes past GapStart follow the reset vector.
    if (GapStart < Size) {
      Refuse("region at " + Hex(GapStart),
             "Volume Top File: " + Hex(Size - GapStart) + " bytes follow the volume that ends with it; "
             "the reset vector must be the image's last bytes");
    }
  }
  return Image;
}

// The regions between volumes are dropped.
std::vector<VolumeNode> ReadImage(const uint8_t *Data, size_t Size) { return ScanImage(Data, Size).Volumes; }

// Read with erase polarity 1 and no large files, and the header's size must equal the whole
// buffer.
FileNode ReadFfsFile(const uint8_t *Data, size_t Size) {
  LimitScope Limits;
  std::string Where = "FFS file";
  if (Size < sizeof(FfsFileHeader)) {
    Refuse(Where, "FFS file size: shorter than a file header");
  }
  FileNode File;
  ReadFileHeader(Data, Size, true, false, Where, File);
  if (File.Size != Size) {
    Refuse(Where, "FFS file size: header says " + Hex(File.Size) + ", the file holds " + Hex(Size));
  }
  return File;
}

// Top-level volumes start at depth 0, in the order given.
std::string Describe(const std::vector<VolumeNode> &Volumes) {
  std::string Out;
  for (const VolumeNode &Volume : Volumes) {
    DescribeVolume(Volume, 0, Out);
  }
  return Out;
}

// A header line for the file, then its sections at depth 1.
std::string Describe(const FileNode &File) {
  std::string Out = "file " + File.Name.ToString() + " type " + Hex(File.Type) + " size " + Hex(File.Size) + "\n";
  DescribeSections(File.Sections, 1, Out);
  return Out;
}

// Volumes nested inside the file's sections are not searched.
const SectionNode *FindSection(const FileNode &File, uint8_t Type) { return FindIn(File.Sections, Type); }

// Pointers into Volumes; valid only while Volumes lives unchanged.
std::vector<const FileNode *> AllFiles(const std::vector<VolumeNode> &Volumes) {
  std::vector<const FileNode *> Out;
  for (const VolumeNode &Volume : Volumes) {
    CollectFiles(Volume, Out);
  }
  return Out;
}

}  // namespace fvpack
