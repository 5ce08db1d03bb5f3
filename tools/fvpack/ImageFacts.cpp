// What an image is and what it runs on: the flash-level facts the reader and
// insert share beyond the volumes themselves.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "VolumeReader.h"

namespace fvpack {

namespace {

uint16_t Load16(const uint8_t *Data) {
  uint16_t Value;
  std::memcpy(&Value, Data, sizeof(Value));
  return Value;
}
uint32_t Load32(const uint8_t *Data) {
  uint32_t Value;
  std::memcpy(&Value, Data, sizeof(Value));
  return Value;
}
uint64_t Load64(const uint8_t *Data) {
  uint64_t Value;
  std::memcpy(&Value, Data, sizeof(Value));
  return Value;
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

// Returns false only when the data is one whole FFS file: no volume signature at 0x28, a full
// header whose header checksum matches, and a stated size equal to Size. For example, a
// 0x1000-byte buffer whose 24-bit size reads 0x1000 returns false. Every other input counts as an
// image.
bool LooksLikeImage(const uint8_t *Data, size_t Size) {
  if (Size >= sizeof(FirmwareVolumeHeader) &&
      Load32(Data + offsetof(FirmwareVolumeHeader, Signature)) == FV_SIGNATURE) {
    return true;
  }
  if (Size < sizeof(FfsFileHeader)) {
    return true;
  }
  FfsFileHeader Header;
  std::memcpy(&Header, Data, sizeof(Header));
  bool Large = (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  size_t HeaderSize = Large ? sizeof(FfsFileHeader2) : sizeof(FfsFileHeader);
  if (HeaderSize > Size || FfsHeaderChecksum(Data, HeaderSize) != Header.HeaderChecksum) {
    return true;
  }
  uint64_t FileSize = Large ? Load64(Data + offsetof(FfsFileHeader2, ExtendedSize)) : ReadSize24(Header.Size);
  return FileSize != Size;
}

uint16_t ImageMachine(const FileNode &File) {
  // PE32 is checked before TE; 0 means there is no such section or its body does not parse.
  if (const SectionNode *Pe = FindSection(File, SECTION_PE32)) {
    // The DOS header's e_lfanew at 0x3C, then "PE\0\0" and the COFF header's Machine.
    if (Pe->BodySize < 0x40 || Pe->Body[0] != 'M' || Pe->Body[1] != 'Z') {
      return 0;
    }
    uint32_t NewHeader = Load32(Pe->Body + 0x3C);
    // Keeping NewHeader at most BodySize - 6 keeps the 4-byte signature and the 2-byte Machine
    // after it inside the body.
    if (NewHeader > Pe->BodySize - 6 || std::memcmp(Pe->Body + NewHeader, "PE\0\0", 4) != 0) {
      return 0;
    }
    return Load16(Pe->Body + NewHeader + 4);
  }
  if (const SectionNode *Te = FindSection(File, SECTION_TE)) {
    // The TE header: "VZ", then Machine.
    if (Te->BodySize < 4 || Te->Body[0] != 'V' || Te->Body[1] != 'Z') {
      return 0;
    }
    return Load16(Te->Body + 2);
  }
  return 0;
}

bool ResetsBelowFourGiB(uint16_t Machine) {
  // ARM, Thumb-2, AArch64, RISC-V (32, 64, 128) and LoongArch (32, 64) start
  // from their own reset addresses.
  static const uint16_t Elsewhere[] = {0x01C0, 0x01C2, 0x01C4, 0xAA64, 0x5032, 0x5064, 0x5128, 0x6232, 0x6264};
  // Any machine not in the list, including the 0 that ImageMachine returns on failure, is taken to
  // reset below 4 GiB.
  for (uint16_t Other : Elsewhere) {
    if (Machine == Other) {
      return false;
    }
  }
  return true;
}

bool StartsBelowFourGiB(const std::vector<VolumeNode> &Volumes) {
  const FileNode *Sec = FindFileOfType(Volumes, FV_FILETYPE_SECURITY_CORE);
  // A volume set with no SEC core file also counts as starting below 4 GiB.
  return Sec == nullptr || ResetsBelowFourGiB(ImageMachine(*Sec));
}

const FileNode *FindFileOfType(const std::vector<VolumeNode> &Volumes, uint8_t Type) {
  // Returns the first file of that type in AllFiles order.
  for (const FileNode *File : AllFiles(Volumes)) {
    if (File->Type == Type) {
      return File;
    }
  }
  return nullptr;
}

std::string Describe(const FlashImage &Image) {
  static const char *const Fills[] = {"padding (erased, 0xFF)", "padding (zeros)", "data"};
  std::string Out;
  auto Region = Image.Regions.begin();
  // Region is shared across calls and only moves forward, so each region is printed once, just
  // before the first volume at or past its offset; this relies on Regions being sorted by offset.
  auto DescribeRegionsBefore = [&](size_t End) {
    for (; Region != Image.Regions.end() && Region->Offset < End; ++Region) {
      // Region->Kind must be 0, 1 or 2 to index Fills.
      Out += "region at " + Hex(Region->Offset) + ", length " + Hex(Region->Size) + ", " + Fills[int(Region->Kind)] + "\n";
    }
  };
  for (const VolumeNode &Volume : Image.Volumes) {
    DescribeRegionsBefore(Volume.Offset);
    Out += Describe(std::vector<VolumeNode>{Volume});
  }
  // SIZE_MAX prints every region that lies after the last volume.
  DescribeRegionsBefore(SIZE_MAX);
  return Out;
}

}  // namespace fvpack
