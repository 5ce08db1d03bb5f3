// Lengths and checksums at their edges: sections and files that fill their
// container exactly or overrun it by one byte, the extended section size,
// the last byte each checksum covers; and `insert`'s free-space arithmetic
// (a file that exactly fits, one byte too many, the padding to the 8-byte
// boundary between files).
#include <gtest/gtest.h>

#include "FvFixtures.h"

namespace fvtest {
namespace {

// A freeform file around Data, in a volume of its own.
Bytes VolumeWith(const Bytes &Data) {
  return fvpack::MakeVolume({fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x02, Data)});
}

Bytes Section(uint8_t Type, size_t BodySize, uint8_t Fill = 0x5A) {
  return fvpack::MakeSection(Type, Bytes(BodySize, Fill));
}

struct SectionEdge {
  const char *What;
  Bytes Data;          // the file's data: its sections
  const char *Cause;   // "" when accepted
  size_t Sections;     // sections read when accepted
  size_t LastBody;     // the last section's body size when accepted
};

TEST(LengthEdges, SectionsFillTheirFileExactlyOrAreRefused) {
  Bytes Extended = {0xFF, 0xFF, 0xFF, 0x19, 8 + 16, 0, 0, 0};  // 24-bit 0xFFFFFF: the 32-bit size follows
  Extended.resize(8 + 16, 0x77);
  // An empty raw section, then 7 of the 8 bytes of an extended header.
  Bytes ExtendedCut = {0x04, 0x00, 0x00, 0x19, 0xFF, 0xFF, 0xFF, 0x19, 0x20, 0x00, 0x00};
  Bytes Overrun = Section(0x19, 12);
  Overrun[0] = 4 + 12 + 1;
  const SectionEdge Cases[] = {
      {"a section of just its header", Section(0x19, 0), "", 1, 0},
      {"two sections, the second filling the file to its last byte",
       fvpack::JoinSections({Section(0x19, 5), Section(0x19, 9)}), "", 2, 9},
      {"a section one byte longer than the file", Overrun, "section length", 0, 0},
      {"an extended-size section", Extended, "", 1, 16},
      {"an extended header cut by the end of the file", ExtendedCut, "extended header runs past", 0, 0},
  };
  for (const SectionEdge &Case : Cases) {
    Bytes Volume = VolumeWith(Case.Data);
    std::vector<fvpack::VolumeNode> Read;
    std::string Refusal = RefusalOf([&] { Read = fvpack::ReadImage(Volume.data(), Volume.size()); });
    if (*Case.Cause != '\0') {
      EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
      continue;
    }
    ASSERT_EQ(Refusal, "") << Case.What;
    const std::vector<fvpack::SectionNode> &Sections = Read.at(0).Files.at(0).Sections;
    ASSERT_EQ(Sections.size(), Case.Sections) << Case.What;
    EXPECT_EQ(Sections.back().BodySize, Case.LastBody) << Case.What;
    EXPECT_EQ(Sections.back().Type, 0x19) << Case.What;
    if (Case.LastBody != 0) {
      EXPECT_EQ(Sections.back().Body[Case.LastBody - 1], Case.Data.back()) << Case.What << ": body ends at the file's end";
    }
  }
}

TEST(LengthEdges, EachChecksumCoversItsLastByte) {
  struct Flip {
    const char *What;
    std::function<size_t(const Bytes &)> At;
    const char *Cause;
  };
  const Flip Cases[] = {
      {"the file's last data byte", [](const Bytes &V) { return 0x48 + Le24(V, 0x48 + 0x14) - 1; },
       "FFS data checksum"},
      {"the file header's last byte before the state (size, high byte)", [](const Bytes &) { return size_t(0x48 + 0x16); },
       "FFS header checksum"},
      {"the volume header's last byte (block map terminator)", [](const Bytes &) { return size_t(0x47); },
       "FV header checksum"},
  };
  for (const Flip &Case : Cases) {
    Bytes Volume = VolumeWith(fvpack::JoinSections({Section(0x19, 13)}));
    ASSERT_EQ(RefusalOf([&] { fvpack::ReadImage(Volume.data(), Volume.size()); }), "");
    Volume[Case.At(Volume)] ^= 0x01;
    std::string Refusal = RefusalOf([&] { fvpack::ReadImage(Volume.data(), Volume.size()); });
    EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
  }
}

TEST(LengthEdges, AFileWithNoDataMayEndTheVolume) {
  // A 24-byte file whose last byte is the volume's: what is left when it
  // starts is exactly a file header, which is read as one, not as free space.
  Bytes Volume = fvpack::MakeVolume({});
  size_t Length = Volume.size();
  Bytes Empty = fvpack::MakeFfsFile(Guid::Parse(GUID_B), 0x01, {});
  Bytes Pad = fvpack::MakeFfsFile(Guid::Parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), 0xF0,
                                  Bytes(Length - 0x48 - 24 - 24, 0xFF));
  Volume = fvpack::MakeVolume({Pad, Empty});
  ASSERT_EQ(Volume.size(), Length);
  std::vector<fvpack::VolumeNode> Read;
  ASSERT_EQ(RefusalOf([&] { Read = fvpack::ReadImage(Volume.data(), Volume.size()); }), "");
  ASSERT_EQ(Read[0].Files.size(), 2u);
  EXPECT_EQ(Read[0].Files[1].Offset, Length - 24);
  EXPECT_EQ(Read[0].FreeOffset, Length);
}

TEST(LengthEdges, AVolumeLongerThanItsImageIsRefused) {
  Bytes Volume = VolumeWith(Section(0x19, 8));
  Put32(Volume, 0x20, uint32_t(Volume.size() + 0x1000));
  Put32(Volume, 0x38, uint32_t(Volume.size() / 0x1000 + 1));  // the block map agrees
  ResealVolume(Volume, 0);
  EXPECT_NE(RefusalOf([&] { fvpack::ReadImage(Volume.data(), Volume.size()); }).find("FV length"), std::string::npos);
}

// A raw file of exactly Size bytes (24 of header).
Bytes RawFile(const char *GuidText, size_t Size) {
  return fvpack::MakeFfsFile(Guid::Parse(GuidText), 0x01, Bytes(Size - 24, 0x3C));
}

struct FreeSpaceCase {
  const char *What;
  std::vector<size_t> Sizes;  // computed from the free space below
  bool Fits;
};

TEST(InsertFreeSpace, FilesFitToTheLastByteWithThePaddingBetweenThem) {
  MiniFlash Flash = MakeMiniFlash();
  // Free space of the DXE volume: from the 8-byte boundary after its one file
  // (the DXE core, at 0x48) to its end.
  size_t CoreEnd = 0x48 + Le24(Flash.DxeVolume, 0x48 + 0x14);
  size_t Start = (CoreEnd + 7) / 8 * 8;
  size_t Free = Flash.DxeVolume.size() - Start;
  ASSERT_NE(CoreEnd % 8, 0u) << "the fixture's free space must start off the 8-byte boundary";
  const size_t Odd = 0x101;  // 7 bytes of padding after it
  const FreeSpaceCase Cases[] = {
      {"one file of exactly the free space", {Free}, true},
      {"one file a byte larger", {Free + 1}, false},
      {"two files, the second filling the rest after the padding", {Odd, Free - (Odd + 7)}, true},
      {"two files, the second a byte larger", {Odd, Free - (Odd + 7) + 1}, false},
      {"two files whose sizes alone fit, but not with the padding", {Odd, Free - Odd}, false},
  };
  for (const FreeSpaceCase &Case : Cases) {
    std::vector<Bytes> Files;
    const char *Names[] = {GUID_A, GUID_B};
    for (size_t Index = 0; Index < Case.Sizes.size(); Index++) {
      Files.push_back(RawFile(Names[Index], Case.Sizes[Index]));
    }
    fvpack::InsertResult Result;
    std::string Refusal = RefusalOf([&] { Result = fvpack::InsertIntoDxeVolume(Flash.Image, Files); });
    if (!Case.Fits) {
      EXPECT_NE(Refusal.find("not enough free space"), std::string::npos) << Case.What << ": " << Refusal;
      continue;
    }
    ASSERT_EQ(Refusal, "") << Case.What;
    EXPECT_EQ(Result.DxeFreeBefore, Flash.DxeVolume.size() - CoreEnd) << Case.What;
    EXPECT_EQ(Result.DxeFreeAfter, 0u) << Case.What;
    std::vector<fvpack::VolumeNode> Read = fvpack::ReadImage(Result.Image.data(), Result.Image.size());
    const fvpack::FileNode *Outer = &Read[0].Files.back();
    const fvpack::VolumeNode &Dxe = Outer->Sections.at(0).Children.at(1).Volumes.at(0);
    ASSERT_EQ(Dxe.Files.size(), 1 + Files.size()) << Case.What;
    EXPECT_EQ(Dxe.Files[1].Offset, Start) << Case.What;
    EXPECT_EQ(Dxe.Files.back().Offset + Dxe.Files.back().Size, Flash.DxeVolume.size()) << Case.What;
  }
}

}  // namespace
}  // namespace fvtest

namespace fvtest {
namespace {

TEST(LengthEdges, AGuidDefinedSectionsDataStartsAfterItsHeaderAndWithinIt) {
  // Data offset (at +20 of the section) against the 24-byte header and the
  // section's end; no processing required, so the data is read as sections.
  const struct {
    uint16_t DataOffset;
    size_t DataBytes;  // bytes after the header
    bool Accepted;
  } Cases[] = {{24, 0, true}, {23, 0, false}, {24, 4, true}, {28, 4, true}, {29, 4, false}};
  for (const auto &Case : Cases) {
    Bytes Body(20, 0);
    Body[0] = 0x42;  // any GUID but LZMA's
    Body[16] = uint8_t(Case.DataOffset);
    Body.resize(20 + Case.DataBytes, 0);
    if (Case.DataBytes == 4) {
      Body[20] = 4;  // an empty raw section as the data
      Body[23] = 0x19;
    }
    Bytes Volume = VolumeWith(fvpack::MakeSection(0x02, Body));
    std::string Refusal = RefusalOf([&] { fvpack::ReadImage(Volume.data(), Volume.size()); });
    if (Case.Accepted) {
      EXPECT_EQ(Refusal, "") << "data offset " << Case.DataOffset;
    } else {
      EXPECT_NE(Refusal.find("GUID-defined section: data offset"), std::string::npos)
          << "data offset " << Case.DataOffset << ": " << Refusal;
    }
  }
}

TEST(InsertFreeSpace, ACompressedVolumeThatOutgrowsItsOuterVolumeIsRefused) {
  // Files of data LZMA cannot shrink: the compressed section grows by about
  // their size, more than the outer volume's 8 KiB or so of slack.
  MiniFlash Flash = MakeMiniFlash([](MiniFlashOptions &O) { O.DxeVolumeSize = 0x10000; });
  Bytes Noise(0x6000);
  uint32_t State = 12345;
  for (uint8_t &Byte : Noise) {
    State = State * 1103515245 + 12345;
    Byte = uint8_t(State >> 24);
  }
  Bytes File = fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x01, Noise);
  std::string Refusal = RefusalOf([&] { fvpack::InsertIntoDxeVolume(Flash.Image, {File}); });
  EXPECT_NE(Refusal.find("no longer fits its outer volume"), std::string::npos) << Refusal;
  // A tenth of it fits.
  Bytes Small = fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x01, Bytes(Noise.begin(), Noise.begin() + 0x600));
  EXPECT_EQ(RefusalOf([&] { fvpack::InsertIntoDxeVolume(Flash.Image, {Small}); }), "");
}

}  // namespace
}  // namespace fvtest

namespace fvtest {
namespace {

// A file of the large-file form: a 32-byte header whose 24-bit size is 0 and
// whose 64-bit size at 0x18 counts, summed over all 32 bytes (or, to forge
// the fault of summing the short header only, over the first 24).
Bytes LargeFile(const Bytes &Data, bool SumShortHeaderOnly = false) {
  Bytes File(32, 0);
  Guid Name = Guid::Parse(GUID_B);
  std::memcpy(File.data(), &Name, 16);
  File[0x12] = 0x02;  // freeform: its data is read as sections
  File[0x13] = 0x01;  // large file
  uint64_t Size = 32 + Data.size();
  for (int Index = 0; Index < 8; Index++) {
    File[0x18 + Index] = uint8_t(Size >> (8 * Index));
  }
  File.insert(File.end(), Data.begin(), Data.end());
  File[0x11] = 0xAA;  // data not summed
  File[0x10] = uint8_t(0 - ByteSum(File, 0, SumShortHeaderOnly ? 24 : 32) + 0xAA);
  File[0x17] = 0xF8;  // valid, erase polarity 1
  return File;
}

// A volume of the given file system holding Files at 0x48 and on, each at
// the next 8-byte boundary, in 4 KiB.
Bytes VolumeOf(const char *FileSystem, const std::vector<Bytes> &Files) {
  Bytes Volume = fvpack::MakeVolume({});
  size_t At = 0x48;
  for (const Bytes &File : Files) {
    std::copy(File.begin(), File.end(), Volume.begin() + At);
    At = (At + File.size() + 7) / 8 * 8;
  }
  Guid System = Guid::Parse(FileSystem);
  std::memcpy(Volume.data() + 0x10, &System, 16);
  ResealVolume(Volume, 0);
  return Volume;
}

constexpr const char *FFS2 = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
constexpr const char *FFS3 = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A";

TEST(LengthEdges, AFileHeaderIsLargeOnlyWithTheLargeFileAttribute) {
  Bytes Small = fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x02, Section(0x19, 12, 0x3C));
  Bytes Large = LargeFile(Section(0x19, 20, 0x4D));
  const struct {
    const char *What;
    Bytes Volume;
    const char *Cause;  // "" when accepted
    std::vector<size_t> HeaderSizes;
    std::vector<size_t> Sizes;
  } Cases[] = {
      {"a short header in a volume that allows large files", VolumeOf(FFS3, {Small}), "", {24}, {24 + 4 + 12}},
      {"a large header in a volume that allows them", VolumeOf(FFS3, {Large}), "", {32}, {32 + 4 + 20}},
      {"a short header, then a large one", VolumeOf(FFS3, {Small, Large}), "", {24, 32}, {24 + 4 + 12, 32 + 4 + 20}},
      {"a large header summed over its first 24 bytes only", VolumeOf(FFS3, {LargeFile(Section(0x19, 20, 0x4D), true)}),
       "FFS header checksum", {}, {}},
      {"a large header in a volume without large files", VolumeOf(FFS2, {Large}),
       "large-file attribute on a volume without large files", {}, {}},
  };
  for (const auto &Case : Cases) {
    std::vector<fvpack::VolumeNode> Read;
    std::string Refusal = RefusalOf([&] { Read = fvpack::ReadImage(Case.Volume.data(), Case.Volume.size()); });
    if (*Case.Cause != '\0') {
      EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
      continue;
    }
    ASSERT_EQ(Refusal, "") << Case.What;
    ASSERT_EQ(Read.at(0).Files.size(), Case.HeaderSizes.size()) << Case.What;
    for (size_t Index = 0; Index < Case.HeaderSizes.size(); Index++) {
      const fvpack::FileNode &File = Read[0].Files[Index];
      EXPECT_EQ(File.HeaderSize, Case.HeaderSizes[Index]) << Case.What << ", file " << Index;
      EXPECT_EQ(File.Size, Case.Sizes[Index]) << Case.What << ", file " << Index;
      ASSERT_EQ(File.Sections.size(), 1u) << Case.What << ", file " << Index;
      EXPECT_EQ(File.Sections[0].Type, 0x19) << Case.What;
      EXPECT_EQ(File.Sections[0].BodySize, File.Size - File.HeaderSize - 4) << Case.What;
    }
  }
}

}  // namespace
}  // namespace fvtest
