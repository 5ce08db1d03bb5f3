// `fvpack insert` over an arbitrary base image and arbitrary files. The input
// is a 32-bit little-endian length, the base image of that many bytes, then
// up to four files, each a 32-bit length and its bytes. Properties checked
// whenever the insertion is accepted:
// - the output has the base's size and reads back through the tool's reader;
// - it holds the same volumes at the same offsets and lengths; every byte
//   before the part rewritten (the DXE volume's free space when the DXE
//   volume is one of the image's own, else the firmware-volume-image file
//   whose LZMA section holds it) and every byte after that part's volume is
//   the base's;
// - its files are the base's files plus the new ones: each name of the base
//   is still there as often as before, each new file is there once and its
//   bytes lie in the DXE volume at an 8-byte-aligned offset, and nothing else
//   was added.
// An insertion refused with a FormatError is a valid outcome; anything else
// thrown is a fault.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DxeVolumeInsert.h"
#include "FuzzSupport.h"
#include "VolumeReader.h"

namespace {

using fuzz::Check;

bool Take(const uint8_t *&Data, size_t &Size, fvpack::Bytes &Out) {
  if (Size < 4) {
    return false;
  }
  uint32_t Length = uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
  Data += 4;
  Size -= 4;
  Length = uint32_t(std::min<size_t>(Length, Size));
  Out.assign(Data, Data + Length);
  Data += Length;
  Size -= Length;
  return true;
}

std::map<std::string, int> Names(const std::vector<fvpack::VolumeNode> &Volumes) {
  std::map<std::string, int> Count;
  for (const fvpack::FileNode *File : fvpack::AllFiles(Volumes)) {
    Count[File->Name.ToString()]++;
  }
  return Count;
}

// The DXE volume (the one holding a file of type 0x05, the DXE core) where
// insert writes it: a top-level volume, written in place, or the first such
// volume in an LZMA section of a firmware-volume-image file (type 0x0B) of a
// top-level volume, whose file is rewritten up to its volume's end. Bytes:
// where the DXE volume's bytes lie; [From, To): what insert may change.
struct DxeWhere {
  const fvpack::VolumeNode *Volume = nullptr;
  const uint8_t *Bytes = nullptr;
  size_t From = 0;
  size_t To = 0;
};

bool HoldsDxeCore(const fvpack::VolumeNode &Volume) {
  return std::any_of(Volume.Files.begin(), Volume.Files.end(), [](const fvpack::FileNode &File) { return File.Type == 0x05; });
}

DxeWhere DxeVolume(const std::vector<fvpack::VolumeNode> &Volumes, const uint8_t *Image) {
  for (const fvpack::VolumeNode &Volume : Volumes) {
    if (HoldsDxeCore(Volume)) {
      return {&Volume, Image + Volume.Offset, Volume.Offset + (Volume.FreeOffset + 7) / 8 * 8, Volume.Offset + Volume.Length};
    }
  }
  for (const fvpack::VolumeNode &Volume : Volumes) {
    for (const fvpack::FileNode &File : Volume.Files) {
      for (const fvpack::SectionNode &Section : File.Sections) {
        if (File.Type != 0x0B || !Section.Unpacked) {
          continue;
        }
        for (const fvpack::SectionNode &Inner : Section.Children) {
          for (const fvpack::VolumeNode &Candidate : Inner.Volumes) {
            if (HoldsDxeCore(Candidate)) {
              return {&Candidate, Inner.Body, Volume.Offset + File.Offset, Volume.Offset + Volume.Length};
            }
          }
        }
      }
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fvpack::Bytes Base;
  if (!Take(Data, Size, Base)) {
    return 0;
  }
  std::vector<fvpack::Bytes> Files;
  fvpack::Bytes File;
  while (Files.size() < 4 && Take(Data, Size, File)) {
    Files.push_back(File);
  }
  fvpack::InsertResult Result;
  try {
    Result = fvpack::InsertIntoDxeVolume(Base, Files);
  } catch (const fvpack::FormatError &) {
    return 0;
  }
  const fvpack::Bytes &Out = Result.Image;
  Check(Out.size() == Base.size(), "the output has the base's size");
  std::vector<fvpack::VolumeNode> Before = fvpack::ReadImage(Base.data(), Base.size());
  std::vector<fvpack::VolumeNode> After;
  try {
    After = fvpack::ReadImage(Out.data(), Out.size());
  } catch (const fvpack::FormatError &) {
    Check(false, "the output reads back");
  }
  Check(After.size() == Before.size(), "the output has the base's volumes");
  for (size_t Index = 0; Index < After.size(); Index++) {
    Check(After[Index].Offset == Before[Index].Offset && After[Index].Length == Before[Index].Length,
          "every volume keeps its offset and length");
  }
  DxeWhere Old = DxeVolume(Before, Base.data());
  DxeWhere New = DxeVolume(After, Out.data());
  Check(Old.Volume != nullptr && New.Volume != nullptr, "both images have a DXE volume");
  Check(Old.From < Old.To && Old.To <= Out.size(), "what insert may change lies inside the image");
  Check(std::equal(Out.begin(), Out.begin() + Old.From, Base.begin()), "bytes before the rewritten part are kept");
  Check(std::equal(Out.begin() + Old.To, Out.end(), Base.begin() + Old.To), "bytes after the rewritten part are kept");

  std::map<std::string, int> Expected = Names(Before);
  for (const fvpack::Bytes &Added : Files) {
    Expected[fvpack::ReadFfsFile(Added.data(), Added.size()).Name.ToString()]++;
  }
  Check(Names(After) == Expected, "the output's files are the base's plus the new ones");
  // In the DXE volume: the old files where they were, then the new ones in
  // the order given, each at the next 8-byte boundary after the one before,
  // byte for byte.
  const fvpack::VolumeNode *OldDxe = Old.Volume;
  const fvpack::VolumeNode *NewDxe = New.Volume;
  const uint8_t *OldBytes = Old.Bytes;
  const uint8_t *NewBytes = New.Bytes;
  Check(NewDxe->Length == OldDxe->Length, "the DXE volume keeps its length");
  Check(NewDxe->Files.size() == OldDxe->Files.size() + Files.size(), "the DXE volume gains the new files");
  for (size_t Index = 0; Index < OldDxe->Files.size(); Index++) {
    const fvpack::FileNode &Old = OldDxe->Files[Index];
    const fvpack::FileNode &Now = NewDxe->Files[Index];
    Check(Old.Name == Now.Name && Old.Offset == Now.Offset && Old.Size == Now.Size &&
              std::equal(OldBytes + Old.Offset, OldBytes + Old.Offset + Old.Size, NewBytes + Now.Offset),
          "the DXE volume's files stay where they were");
  }
  size_t Next = OldDxe->FreeOffset;
  for (size_t Index = 0; Index < Files.size(); Index++) {
    const fvpack::FileNode &Now = NewDxe->Files[OldDxe->Files.size() + Index];
    Next = (Next + 7) / 8 * 8;
    Check(Now.Offset == Next && Now.Size == Files[Index].size() &&
              std::equal(Files[Index].begin(), Files[Index].end(), NewBytes + Now.Offset),
          "each new file follows the last at the next 8-byte boundary, byte for byte");
    Next += Now.Size;
  }
  Check(NewDxe->FreeOffset == Next, "the free space starts after the last new file");
  Check(Result.DxeFreeBefore == OldDxe->Length - OldDxe->FreeOffset && Result.DxeFreeAfter == NewDxe->Length - Next,
        "the free space reported is the volume's");
  return 0;
}
