/*
 * Builds the bytes of FFS sections, FFS files and firmware volumes, from the inside out.
 * MakeSection wraps a body in a section header, and JoinSections lays the sections out with zero
 * padding between them. MakeFfsFile puts a file header around the joined sections and calls
 * SealFfsFile to set the checksums. MakeVolume places finished files after a volume header,
 * padding with erased bytes. MakeDriverFfs chains these steps for one driver image, and no builder
 * keeps state between calls.
 */
#include "VolumeWriter.h"

#include <cstring>
#include <set>

#include "Depex.h"
#include "VolumeReader.h"

namespace fvpack {

Bytes MakeSection(uint8_t Type, const Bytes &Body) {
  Bytes Out;
  // The test is strict, so a total exactly equal to FFS_MAX_SIZE24 takes the extended form, which
  // stores FFS_MAX_SIZE24 in the 24-bit field and the real total, header included, in
  // ExtendedSize.
  if (Body.size() + sizeof(CommonSectionHeader) < FFS_MAX_SIZE24) {
    CommonSectionHeader Header;
    WriteSize24(Header.Size, uint32_t(Body.size() + sizeof(Header)));
    Header.Type = Type;
    Out.resize(sizeof(Header));
    std::memcpy(Out.data(), &Header, sizeof(Header));
  } else {
    CommonSectionHeader2 Header;
    WriteSize24(Header.Base.Size, FFS_MAX_SIZE24);
    Header.Base.Type = Type;
    Header.ExtendedSize = uint32_t(Body.size() + sizeof(Header));
    Out.resize(sizeof(Header));
    std::memcpy(Out.data(), &Header, sizeof(Header));
  }
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes JoinSections(const std::vector<Bytes> &Sections) {
  Bytes Out;
  for (const Bytes &Section : Sections) {
    // Zero padding goes before each section, not after it, so the first section starts at offset 0
    // and nothing trails the last one.
    Out.resize(AlignUp(Out.size(), FFS_SECTION_ALIGNMENT), 0);
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  return Out;
}

void SealFfsFile(uint8_t *File, size_t Size) {
  FfsFileHeader Header;
  std::memcpy(&Header, File, sizeof(Header));
  // Size must cover the header at least. The old header checksum is zeroed so it enters neither
  // sum, and the file checksum is stored before the header checksum is taken over the updated
  // header.
  Header.HeaderChecksum = 0;
  Header.FileChecksum = FfsFileChecksum(Header.Attributes, File + sizeof(Header), Size - sizeof(Header));
  std::memcpy(File, &Header, sizeof(Header));
  File[offsetof(FfsFileHeader, HeaderChecksum)] = FfsHeaderChecksum(File, sizeof(Header));
}

Bytes MakeFfsFile(const Guid &Name, uint8_t Type, const Bytes &Data) {
  // Only the 24-bit header form is written, so an oversized file is refused rather than truncated.
  if (Data.size() + sizeof(FfsFileHeader) > FFS_MAX_SIZE24) {
    throw FormatError("FFS file size: " + std::to_string(Data.size()) + " bytes need a large file");
  }
  FfsFileHeader Header{};
  Header.Name = Name;
  Header.Type = Type;
  Header.Attributes = FFS_ATTRIB_CHECKSUM;
  WriteSize24(Header.Size, uint32_t(Data.size() + sizeof(Header)));
  Header.State = ValidFileState(true);
  Bytes Out(sizeof(Header));
  std::memcpy(Out.data(), &Header, sizeof(Header));
  Out.insert(Out.end(), Data.begin(), Data.end());
  SealFfsFile(Out.data(), Out.size());
  return Out;
}

Bytes MakeDriverFfs(const Manifest &Driver, const Bytes &Pe32) {
  uint32_t PeOffset = 0;
  if (Pe32.size() >= 0x40) {
    std::memcpy(&PeOffset, Pe32.data() + 0x3C, 4);
  }
  // The size_t cast keeps PeOffset + 4 from wrapping; e.g. a 0x200-byte image with offset 0x1FE is
  // refused because 0x202 > 0x200.
  if (Pe32.size() < 0x40 || Pe32[0] != 'M' || Pe32[1] != 'Z' || size_t(PeOffset) + 4 > Pe32.size() ||
      std::memcmp(Pe32.data() + PeOffset, "PE\0\0", 4) != 0) {
    throw FormatError(Driver.Name + ": the image is not a PE32 image");
  }
  Bytes Version(2, 0);  // build number 0: the string carries the version
  Bytes VersionString = Utf16Z(Driver.Version);
  Version.insert(Version.end(), VersionString.begin(), VersionString.end());
  Bytes Data = JoinSections({MakeSection(SECTION_DXE_DEPEX, CompileDepex(Driver.Depex)),
                             MakeSection(SECTION_PE32, Pe32), MakeSection(SECTION_USER_INTERFACE, Utf16Z(Driver.Name)),
                             MakeSection(SECTION_VERSION, Version)});
  return MakeFfsFile(Driver.FileGuid, FV_FILETYPE_DRIVER, Data);
}

// The pad file that holds the extended header: a pad file's name means
// nothing, so it keeps the erased bytes of a volume of erase polarity 1; no
// data checksum (so the fixed file checksum); valid state.
Bytes MakeNamePadFile(const Guid &Name) {
  FirmwareVolumeExtHeader Ext{};
  Ext.FvName = Name;
  Ext.ExtHeaderSize = sizeof(Ext);
  FfsFileHeader Header{};
  std::memset(&Header.Name, 0xFF, sizeof(Header.Name));
  Header.Type = FV_FILETYPE_FFS_PAD;
  WriteSize24(Header.Size, uint32_t(sizeof(Header) + sizeof(Ext)));
  Bytes Out(sizeof(Header) + sizeof(Ext));
  std::memcpy(Out.data(), &Header, sizeof(Header));
  // Taken while FileChecksum and State are still zero from the value-initialised header; both are
  // written only afterwards, and Attributes stay zero.
  Out[offsetof(FfsFileHeader, HeaderChecksum)] = FfsHeaderChecksum(Out.data(), sizeof(Header));
  Out[offsetof(FfsFileHeader, FileChecksum)] = FFS_FIXED_CHECKSUM;
  Out[offsetof(FfsFileHeader, State)] = ValidFileState(true);
  std::memcpy(Out.data() + sizeof(Header), &Ext, sizeof(Ext));
  return Out;
}

Bytes MakeVolume(const std::vector<Bytes> &Files, const Guid *Name) {
  // The block map has one entry for the volume and a terminating zero pair.
  const size_t HeaderLength = sizeof(FirmwareVolumeHeader) + 2 * sizeof(FvBlockMapEntry);
  Bytes Body;
  // Position counts from the volume start, but Body starts after the header, so Body holds
  // Position - HeaderLength bytes.
  size_t Position = HeaderLength;
  uint16_t ExtHeaderOffset = 0;
  if (Name != nullptr) {
    Bytes Pad = MakeNamePadFile(*Name);
    // This points past the pad file's header, at the extended header that is its data.
    ExtHeaderOffset = uint16_t(HeaderLength + sizeof(FfsFileHeader));
    Body.insert(Body.end(), Pad.begin(), Pad.end());
    Position += Pad.size();
  }
  for (const Bytes &File : Files) {
    Position = AlignUp(Position, FFS_FILE_ALIGNMENT);
    Body.resize(Position - HeaderLength, 0xFF);
    Body.insert(Body.end(), File.begin(), File.end());
    Position += File.size();
  }
  // Rounds up to whole blocks; e.g. content ending at 0x2345 gives 0x3000 bytes, and the block map
  // holds 3 blocks.
  size_t Length = AlignUp(Position, VOLUME_BLOCK_SIZE);
  Body.resize(Length - HeaderLength, 0xFF);

  FirmwareVolumeHeader Header{};
  Header.FileSystemGuid = FFS2_FILE_SYSTEM_GUID;
  Header.FvLength = Length;
  Header.Signature = FV_SIGNATURE;
  Header.Attributes = VOLUME_ATTRIBUTES;
  Header.HeaderLength = uint16_t(HeaderLength);
  Header.ExtHeaderOffset = ExtHeaderOffset;
  Header.Revision = FV_REVISION;
  FvBlockMapEntry BlockMap[2] = {{uint32_t(Length / VOLUME_BLOCK_SIZE), VOLUME_BLOCK_SIZE}, {0, 0}};
  Bytes Out(HeaderLength);
  std::memcpy(Out.data(), &Header, sizeof(Header));
  std::memcpy(Out.data() + sizeof(Header), BlockMap, sizeof(BlockMap));
  // Checksum is still zero in the copied header, so the negated 16-bit sum makes the header words
  // total zero; e.g. a sum of 0x1234 gives 0xEDCC. Only the header is summed, so the body is
  // appended afterwards.
  uint16_t Checksum = uint16_t(0 - Sum16(Out.data(), HeaderLength));
  std::memcpy(Out.data() + offsetof(FirmwareVolumeHeader, Checksum), &Checksum, 2);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

}  // namespace fvpack
