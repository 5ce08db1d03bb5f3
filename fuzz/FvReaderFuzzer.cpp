// fvpack's reader over arbitrary bytes, read three ways: as a flash image or
// volume, as a lone FFS file, and as DXE_DEPEX byte code. Every accepted
// reading is checked against the rules of flash, read again here from the
// raw bytes at the offsets flash fixes (not through the tool's structures):
// - volumes and the regions between them tile the input in order, each
//   volume at an 8-byte boundary, its header's 16-bit words summing to 0 and
//   its length the one read; no region holds such a header at an 8-byte
//   boundary, and each region's kind (erased, zeros, data) is its bytes';
//   a variable store volume is one of the NV data file system, its records
//   not read as files;
// - files lie in order inside their volume, 8-byte aligned, each header
//   summing to 0 (checksum and state taken as 0), the state that of a valid
//   file, the data summing to 0 with the file checksum (or the checksum 0xAA
//   when the data is not summed); what follows the last file is erased;
// - an image of several volumes, or one holding a SEC or PEI core, ends with
//   the Volume Top File at its last byte, unless its SEC core's image is for
//   a machine that starts elsewhere than at 4 GiB;
// - an LZMA section's unpacked data has the size its 13-byte header states;
// - reading is deterministic (the same input describes the same way twice);
// - accepted byte code that the compiler can express compiles from its
//   description back to the same bytes.
// The input lies in a block of exactly its size; the run's memory limit
// (-malloc_limit_mb) catches allocations sized by a header field.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Depex.h"
#include "FuzzSupport.h"
#include "VolumeReader.h"

namespace {

using fuzz::Check;

constexpr uint8_t VTF[16] = {0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45,
                             0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09};
constexpr uint8_t NV_DATA[16] = {0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C,
                                 0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50};
constexpr uint8_t LZMA_GUID[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                                   0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};

uint32_t Le(const uint8_t *Data, size_t Bytes) {
  uint32_t Value = 0;
  for (size_t Index = 0; Index < Bytes; Index++) {
    Value |= uint32_t(Data[Index]) << (8 * Index);
  }
  return Value;
}

void CheckSections(const std::vector<fvpack::SectionNode> &Sections, const uint8_t *Container, size_t Size);
void CheckVolume(const fvpack::VolumeNode &Volume, const uint8_t *Base);

void CheckSections(const std::vector<fvpack::SectionNode> &Sections, const uint8_t *Container, size_t Size) {
  size_t Previous = 0;
  for (const fvpack::SectionNode &Section : Sections) {
    Check(Section.Offset % 4 == 0 && Section.Offset >= Previous, "sections lie in order, 4-byte aligned");
    Check(Section.Size <= Size && Section.Offset <= Size - Section.Size, "a section lies inside its container");
    const uint8_t *Header = Container + Section.Offset;
    uint32_t Size24 = Le(Header, 3);
    Check(Size24 == 0xFFFFFF ? Le(Header + 4, 4) == Section.Size : Size24 == Section.Size,
          "a section's size is its header's size field");
    Check(Header[3] == Section.Type, "a section's type is its header's type byte");
    if (Section.Unpacked) {
      Check(Section.Type == 2 && std::memcmp(Section.Body, LZMA_GUID, 16) == 0, "only LZMA sections unpack");
      size_t DataOffset = Le(Section.Body + 16, 2);
      const uint8_t *Stream = Header + DataOffset;
      uint64_t Stated = uint64_t(Le(Stream + 5, 4)) | uint64_t(Le(Stream + 9, 4)) << 32;
      Check(Stated == Section.Unpacked->size(), "an LZMA section unpacks to the size its header states");
    }
    const uint8_t *Inner = Section.Unpacked ? Section.Unpacked->data() : nullptr;
    if (!Section.Children.empty()) {
      size_t InnerSize = 0;
      if (Inner != nullptr) {
        InnerSize = Section.Unpacked->size();
      } else {
        size_t DataOffset = Le(Section.Body + 16, 2);
        Inner = Header + DataOffset;
        InnerSize = Section.Size - DataOffset;
      }
      CheckSections(Section.Children, Inner, InnerSize);
    }
    for (const fvpack::VolumeNode &Volume : Section.Volumes) {
      Check(Volume.Length == Section.BodySize, "a volume section's volume fills its body");
      CheckVolume(Volume, Section.Body);
    }
    Previous = Section.Offset + Section.Size;
  }
}

void CheckFile(const fvpack::FileNode &File, const uint8_t *Header, bool ErasePolarity) {
  bool Large = (Header[0x13] & 0x01) != 0;
  size_t HeaderSize = Large ? 32 : 24;
  Check(File.HeaderSize == HeaderSize, "file header size follows the large-file attribute");
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < HeaderSize; Index++) {
    Sum = uint8_t(Sum + Header[Index]);
  }
  Sum = uint8_t(Sum - Header[0x11] - Header[0x17]);
  Check(Sum == 0, "an accepted file header sums to 0 with checksum and state taken as 0");
  Check(Header[0x17] == (ErasePolarity ? 0xF8 : 0x07), "an accepted file has a valid file's state");
  size_t Size = Large ? size_t(Le(Header + 24, 4)) | size_t(Le(Header + 28, 4)) << 32 : Le(Header + 0x14, 3);
  Check(Size == File.Size, "a file's size is its header's");
  uint8_t DataSum = 0;
  for (size_t Index = HeaderSize; Index < Size; Index++) {
    DataSum = uint8_t(DataSum + Header[Index]);
  }
  if (Header[0x13] & 0x40) {
    Check(uint8_t(DataSum + Header[0x11]) == 0, "summed file data sums to 0 with the file checksum");
  } else {
    Check(Header[0x11] == 0xAA, "a file whose data is not summed has checksum 0xAA");
  }
  Check(std::memcmp(&File.Name, Header, 16) == 0, "a file's name is its header's first 16 bytes");
  if (!File.Sections.empty()) {
    CheckSections(File.Sections, Header + HeaderSize, Size - HeaderSize);
  }
}

void CheckVolume(const fvpack::VolumeNode &Volume, const uint8_t *Base) {
  Check(Le(Base + 0x28, 4) == 0x4856465F, "a volume starts with the _FVH signature at 0x28");
  uint64_t Length = uint64_t(Le(Base + 0x20, 4)) | uint64_t(Le(Base + 0x24, 4)) << 32;
  Check(Length == Volume.Length, "a volume's length is its header's");
  size_t HeaderLength = Le(Base + 0x30, 2);
  uint16_t Sum = 0;
  for (size_t Index = 0; Index + 1 < HeaderLength; Index += 2) {
    Sum = uint16_t(Sum + Le(Base + Index, 2));
  }
  Check(Sum == 0, "an accepted volume header's 16-bit words sum to 0");
  if (Volume.VariableStore) {
    return;  // records, not files: nothing more this reader vouches for
  }
  bool ErasePolarity = (Le(Base + 0x2C, 4) & 0x800) != 0;
  size_t End = HeaderLength;
  for (const fvpack::FileNode &File : Volume.Files) {
    Check(File.Offset % 8 == 0 && File.Offset >= End, "files lie in order, 8-byte aligned, after the header");
    Check(File.Size <= Length && File.Offset <= Length - File.Size, "a file lies inside its volume");
    CheckFile(File, Base + File.Offset, ErasePolarity);
    if (std::memcmp(&File.Name, VTF, 16) == 0) {
      Check(File.Offset + File.Size == Length, "the Volume Top File ends at its volume's top");
    }
    End = File.Offset + File.Size;
  }
  Check(End == Volume.FreeOffset || Volume.Files.empty(), "free space starts after the last file");
  for (size_t Index = (End + 7) / 8 * 8; Index < Length; Index++) {
    Check(Base[Index] == (ErasePolarity ? 0xFF : 0x00), "what follows the last file is erased");
  }
}

bool HoldsCore(const std::vector<fvpack::VolumeNode> &Volumes) {
  for (const fvpack::FileNode *File : fvpack::AllFiles(Volumes)) {
    if (File->Type == 0x03 || File->Type == 0x04) {
      return true;
    }
  }
  return false;
}

// The SEC core's machine when it is one known to start elsewhere than just
// below 4 GiB (ARM, AArch64, RISC-V, LoongArch): read from its PE32 (0x10)
// or TE (0x12) section's header.
bool StartsElsewhere(const std::vector<fvpack::VolumeNode> &Volumes) {
  for (const fvpack::FileNode *File : fvpack::AllFiles(Volumes)) {
    if (File->Type != 0x03) {
      continue;
    }
    uint32_t Machine = 0;
    if (const fvpack::SectionNode *Pe = fvpack::FindSection(*File, 0x10)) {
      uint32_t At = Pe->BodySize >= 0x40 ? Le(Pe->Body + 0x3C, 4) : 0;
      if (Pe->BodySize >= 0x40 && Pe->Body[0] == 'M' && Pe->Body[1] == 'Z' && At <= Pe->BodySize - 6 &&
          std::memcmp(Pe->Body + At, "PE\0\0", 4) == 0) {
        Machine = Le(Pe->Body + At + 4, 2);
      }
    } else if (const fvpack::SectionNode *Te = fvpack::FindSection(*File, 0x12)) {
      if (Te->BodySize >= 4 && Te->Body[0] == 'V' && Te->Body[1] == 'Z') {
        Machine = Le(Te->Body + 2, 2);
      }
    }
    for (uint32_t Other : {0x1C0u, 0x1C2u, 0x1C4u, 0xAA64u, 0x5032u, 0x5064u, 0x5128u, 0x6232u, 0x6264u}) {
      if (Machine == Other) {
        return true;
      }
    }
    return false;
  }
  return false;
}

// Whether the bytes at Offset hold an _FVH signature at +0x28 and a header
// (even length, inside the data) whose 16-bit words sum to 0.
bool HeadsVolume(const uint8_t *Data, size_t Size, size_t Offset) {
  if (Size - Offset < 0x38 || Le(Data + Offset + 0x28, 4) != 0x4856465F) {
    return false;
  }
  size_t HeaderLength = Le(Data + Offset + 0x30, 2);
  if (HeaderLength < 0x38 || HeaderLength % 2 != 0 || HeaderLength > Size - Offset) {
    return false;
  }
  uint16_t Sum = 0;
  for (size_t Index = 0; Index < HeaderLength; Index += 2) {
    Sum = uint16_t(Sum + Le(Data + Offset + Index, 2));
  }
  return Sum == 0;
}

void ReadAsImage(const uint8_t *Data, size_t Size) {
  fvpack::FlashImage Image;
  try {
    Image = fvpack::ScanImage(Data, Size);
  } catch (const fvpack::FormatError &) {
    return;
  }
  const std::vector<fvpack::VolumeNode> &Volumes = Image.Volumes;
  Check(!Volumes.empty(), "an accepted image holds a volume");
  // Volumes and regions tile the image in order, volumes at 8-byte boundaries.
  size_t Offset = 0;
  auto Region = Image.Regions.begin();
  auto Volume = Volumes.begin();
  while (Offset < Size) {
    if (Volume != Volumes.end() && Volume->Offset == Offset) {
      Check(Offset % 8 == 0, "a volume starts at an 8-byte boundary");
      Check(Volume->Length <= Size - Offset, "a volume lies inside the image");
      CheckVolume(*Volume, Data + Offset);
      Check(Volume->VariableStore == (std::memcmp(Data + Offset + 0x10, NV_DATA, 16) == 0),
            "a variable store is a volume of the NV data file system");
      Check(!Volume->VariableStore || Volume->Files.empty(), "a variable store's records are not read as files");
      Offset += Volume->Length;
      ++Volume;
      continue;
    }
    Check(Region != Image.Regions.end() && Region->Offset == Offset && Region->Size != 0 &&
              Region->Size <= Size - Offset,
          "a region fills the gap up to the next volume");
    size_t End = Offset + Region->Size;
    Check(Volume == Volumes.end() ? End == Size : End == Volume->Offset, "a region ends where the next volume starts");
    bool Erased = std::all_of(Data + Offset, Data + End, [](uint8_t Byte) { return Byte == 0xFF; });
    bool Zeros = std::all_of(Data + Offset, Data + End, [](uint8_t Byte) { return Byte == 0x00; });
    using Fill = fvpack::ImageRegion::Fill;
    Check(Region->Kind == (Erased ? Fill::Erased : Zeros ? Fill::Zeros : Fill::Data), "a region's kind is its bytes'");
    for (size_t At = (Offset + 7) / 8 * 8; At < End; At += 8) {
      Check(!HeadsVolume(Data, Size, At), "no volume header that sums to 0 is left inside a region");
    }
    Offset = End;
    ++Region;
  }
  Check(Volume == Volumes.end() && Region == Image.Regions.end(), "every volume and region lies in the image");
  if ((Volumes.size() > 1 || HoldsCore(Volumes)) && !StartsElsewhere(Volumes)) {
    const fvpack::VolumeNode &Last = Volumes.back();
    Check(!Last.Files.empty() && std::memcmp(&Last.Files.back().Name, VTF, 16) == 0,
          "a flash image's last file is the Volume Top File");
    Check(Last.Offset + Last.Length == Size, "the Volume Top File's volume ends the image");
  }
  std::string Tree = fvpack::Describe(Image);
  Check(Tree == fvpack::Describe(fvpack::ScanImage(Data, Size)), "a second reading describes the same");
}

void ReadAsFile(const uint8_t *Data, size_t Size) {
  fvpack::FileNode File;
  try {
    File = fvpack::ReadFfsFile(Data, Size);
  } catch (const fvpack::FormatError &) {
    return;
  }
  Check(File.Size == Size, "a lone file fills its input");
  CheckFile(File, Data, true);
  fvpack::Describe(File);
}

void ReadAsDepex(const uint8_t *Data, size_t Size) {
  std::string Text;
  try {
    Text = fvpack::DescribeDepex(Data, Size);
  } catch (const fvpack::FormatError &) {
    return;
  }
  Check(Size >= 1 && Data[Size - 1] == 0x08, "accepted byte code ends with END");
  if (Data[0] == 0x09) {
    return;  // SOR: the compiler does not write it
  }
  try {
    fvpack::Bytes Again = fvpack::CompileDepex(Text);
    Check(Again.size() == Size && std::memcmp(Again.data(), Data, Size) == 0,
          "a description compiles back to the same byte code");
  } catch (const fvpack::FormatError &Error) {
    // The printed form parenthesises every operator, which can nest deeper
    // than the compiler follows; any other refusal is a fault.
    Check(std::strstr(Error.what(), "nested deeper") != nullptr, "a description the compiler refuses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::ExactBuffer Input(Data, Size);
  ReadAsImage(Input.Data(), Size);
  ReadAsFile(Input.Data(), Size);
  ReadAsDepex(Input.Data(), Size);
  return 0;
}
