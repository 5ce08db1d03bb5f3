// Small flash images for the packaging tests, and helpers that read fields at
// the offsets flash fixes (written here as plain numbers, not taken from the
// tool's structures).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DxeVolumeInsert.h"
#include "Lzma.h"
#include "Manifest.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

namespace fvtest {

using fvpack::Bytes;
using fvpack::Guid;

inline uint32_t Le32(const Bytes &Data, size_t Offset) {
  return uint32_t(Data.at(Offset)) | uint32_t(Data.at(Offset + 1)) << 8 | uint32_t(Data.at(Offset + 2)) << 16 |
         uint32_t(Data.at(Offset + 3)) << 24;
}
inline uint32_t Le24(const Bytes &Data, size_t Offset) { return Le32(Data, Offset) & 0xFFFFFF; }
inline uint64_t Le64(const Bytes &Data, size_t Offset) {
  return uint64_t(Le32(Data, Offset)) | uint64_t(Le32(Data, Offset + 4)) << 32;
}
inline void Put32(Bytes &Data, size_t Offset, uint32_t Value) {
  for (int Index = 0; Index < 4; Index++) {
    Data.at(Offset + Index) = uint8_t(Value >> (8 * Index));
  }
}

inline uint8_t ByteSum(const Bytes &Data, size_t Offset, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = uint8_t(Sum + Data.at(Offset + Index));
  }
  return Sum;
}

// Sets a file's checksums again, as a careful forger would, so that only the
// fault under test is left: header checksum at +0x10, file checksum at +0x11
// over the data after the 24-byte header.
inline void ResealHeader(Bytes &Data, size_t FileOffset) {
  uint8_t Saved = Data[FileOffset + 0x11];
  uint8_t State = Data[FileOffset + 0x17];
  Data[FileOffset + 0x10] = 0;
  Data[FileOffset + 0x11] = 0;
  Data[FileOffset + 0x17] = 0;
  Data[FileOffset + 0x10] = uint8_t(0 - ByteSum(Data, FileOffset, 24));
  Data[FileOffset + 0x11] = Saved;
  Data[FileOffset + 0x17] = State;
}
inline void Reseal(Bytes &Data, size_t FileOffset) {
  uint32_t Size = Le24(Data, FileOffset + 0x14);
  Data[FileOffset + 0x11] = uint8_t(0 - ByteSum(Data, FileOffset + 24, Size - 24));
  ResealHeader(Data, FileOffset);
}

// Makes a volume header's 16-bit words sum to zero again (checksum at 0x32).
inline void ResealVolume(Bytes &Data, size_t VolumeOffset) {
  uint32_t HeaderLength = uint32_t(Data.at(VolumeOffset + 0x30) | Data.at(VolumeOffset + 0x31) << 8);
  Data[VolumeOffset + 0x32] = 0;
  Data[VolumeOffset + 0x33] = 0;
  uint16_t Sum = 0;
  for (size_t Index = 0; Index < HeaderLength; Index += 2) {
    Sum = uint16_t(Sum + (Data[VolumeOffset + Index] | Data[VolumeOffset + Index + 1] << 8));
  }
  Sum = uint16_t(0 - Sum);
  Data[VolumeOffset + 0x32] = uint8_t(Sum);
  Data[VolumeOffset + 0x33] = uint8_t(Sum >> 8);
}

// The smallest thing MakeDriverFfs takes for a PE32 image: "MZ", e_lfanew at
// 0x3C, "PE\0\0" there and the COFF Machine after it (x86-64 unless said);
// Filler makes the images of two drivers differ.
inline Bytes TinyPe32(uint8_t Filler, size_t Size = 0x80, uint16_t Machine = 0x8664) {
  Bytes Image(Size, Filler);
  Image[0] = 'M';
  Image[1] = 'Z';
  Put32(Image, 0x3C, 0x40);
  std::memcpy(Image.data() + 0x40, "PE\0\0", 4);
  Image[0x44] = uint8_t(Machine);
  Image[0x45] = uint8_t(Machine >> 8);
  return Image;
}

inline fvpack::Manifest TestManifest(const std::string &Name, const std::string &GuidText,
                                     const std::string &Depex = "TRUE") {
  return fvpack::ParseManifest("guid = " + GuidText + "\nversion = 1.0\ndepex = " + Depex + "\n", Name);
}

inline Bytes DriverFile(const std::string &Name, const std::string &GuidText, uint8_t Filler = 0x11) {
  return fvpack::MakeDriverFfs(TestManifest(Name, GuidText), TinyPe32(Filler));
}

constexpr const char *GUID_A = "11111111-2222-3333-4444-555555555501";
constexpr const char *GUID_B = "11111111-2222-3333-4444-555555555502";
constexpr const char *GUID_DXE_CORE = "11111111-2222-3333-4444-5555555555DC";

// A flash image shaped like the OVMF code image, in small: a first volume
// whose one file (type 0x0B) holds an LZMA section with a PEI-like volume and
// a DXE volume (holding a DXE core file, padded to DxeVolumeSize), then a
// second volume that must stay untouched.
struct MiniFlash {
  Bytes Image;
  Bytes PeiVolume;
  Bytes DxeVolume;
  Bytes SecVolume;
  size_t OuterLength = 0;
};

inline Bytes PadVolume(Bytes Volume, size_t Length) {
  // Grows a volume made by MakeVolume to Length (a multiple of 4 KiB).
  Volume.resize(Length, 0xFF);
  Put32(Volume, 0x20, uint32_t(Length));
  Put32(Volume, 0x48 - 16, uint32_t(Length / 0x1000));
  ResealVolume(Volume, 0);
  return Volume;
}

// The Volume Top File's name: the boot volume's last file, ending at its top.
constexpr const char *GUID_VOLUME_TOP = "1BA0062E-C779-4582-8566-336AE8F78F09";

// A volume ending as a boot volume does: First, a pad file, and a 0x40-byte
// Volume Top File whose last byte is the volume's last byte.
inline Bytes BootTopVolume(const Bytes &First) {
  using namespace fvpack;
  size_t End = AlignUp(0x48 + First.size(), 8);
  size_t Top = AlignUp(End + 24 + 0x40, 0x1000);
  Bytes Pad = MakeFfsFile(Guid::Parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), 0xF0, Bytes(Top - 0x40 - End - 24, 0xFF));
  return MakeVolume({First, Pad, MakeFfsFile(Guid::Parse(GUID_VOLUME_TOP), 0x01, Bytes(0x40 - 24, 0x90))});
}

// What a test changes in the small image.
struct MiniFlashOptions {
  size_t DxeVolumeSize = 0x4000;
  bool WithDxeCore = true;
  bool WithPeiCore = true;  // else the PEI-like volume holds a plain PEIM
  bool WithLzma = true;  // else the volumes sit in a raw section
  bool BareVolumes = false;  // without LZMA: the volume sections are the file's own
  std::function<void(Bytes &)> EditDxeVolume;
  // Bytes after the stream's known size, as a weaker encoder's longer output
  // would leave: the section shrinks when compressed again.
  size_t LzmaSlack = 0;
  bool FileAfterCompressedOne = false;
  // The DXE core image's COFF machine; 0: a raw section instead of its PE32 one.
  uint16_t DxeCoreMachine = 0x8664;
};

inline MiniFlash MakeMiniFlash(const std::function<void(MiniFlashOptions &)> &Change = nullptr) {
  MiniFlashOptions Options;
  if (Change) {
    Change(Options);
  }
  using namespace fvpack;
  MiniFlash Flash;
  Flash.PeiVolume = MakeVolume({MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555E1"), Options.WithPeiCore ? 0x04 : 0x06,
                                            JoinSections({MakeSection(SECTION_PE32, TinyPe32(0x22))}))});
  Bytes Core = MakeFfsFile(Guid::Parse(GUID_DXE_CORE), Options.WithDxeCore ? FV_FILETYPE_DXE_CORE : FV_FILETYPE_DRIVER,
                           JoinSections({Options.DxeCoreMachine != 0
                                             ? MakeSection(SECTION_PE32, TinyPe32(0x33, 0x400, Options.DxeCoreMachine))
                                             : MakeSection(SECTION_RAW, Bytes(0x400, 0x33))}));
  Flash.DxeVolume = PadVolume(MakeVolume({Core}), Options.DxeVolumeSize);
  if (Options.EditDxeVolume) {
    Options.EditDxeVolume(Flash.DxeVolume);
  }
  Bytes Unpacked = JoinSections({MakeSection(SECTION_FIRMWARE_VOLUME_IMAGE, Flash.PeiVolume),
                                 MakeSection(SECTION_FIRMWARE_VOLUME_IMAGE, Flash.DxeVolume)});
  Bytes Guided(20, 0);
  std::memcpy(Guided.data(), &LZMA_SECTION_GUID, 16);
  Guided[16] = 24;  // data offset
  Guided[18] = 1;   // processing required
  Bytes Packed = LzmaCompress(Unpacked, 0x5D, 1 << 24);
  Guided.insert(Guided.end(), Packed.begin(), Packed.end());
  Guided.resize(Guided.size() + Options.LzmaSlack, 0);
  Bytes Content = Options.WithLzma      ? MakeSection(SECTION_GUID_DEFINED, Guided)
                  : Options.BareVolumes ? Unpacked
                                        : MakeSection(SECTION_RAW, Unpacked);
  std::vector<Bytes> OuterFiles = {MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555F0"),
                                               FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                               Options.BareVolumes ? Content : JoinSections({Content}))};
  if (Options.FileAfterCompressedOne) {
    OuterFiles.push_back(MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555F1"), FV_FILETYPE_RAW, Bytes(16, 1)));
  }
  Bytes Outer = MakeVolume(OuterFiles);
  Outer = PadVolume(Outer, AlignUp(Outer.size() + 0x2000, 0x1000));
  Flash.OuterLength = Outer.size();
  Flash.SecVolume = BootTopVolume(MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555C0"), 0x01,
                                               Bytes(0x100, 0x5A)));
  Flash.Image = Outer;
  Flash.Image.insert(Flash.Image.end(), Flash.SecVolume.begin(), Flash.SecVolume.end());
  return Flash;
}

// Runs Body and returns the FormatError's message, or "" when nothing threw.
template <typename F>
std::string RefusalOf(F &&Body) {
  try {
    Body();
  } catch (const fvpack::FormatError &Error) {
    return Error.what();
  }
  return "";
}

}  // namespace fvtest
