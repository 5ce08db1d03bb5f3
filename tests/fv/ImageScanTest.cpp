// Flash images as real boards lay them out: volumes found at any 8-byte
// boundary, with a variable store, a reset stub, padding or data between and
// after them; what is a volume and what is not; the Volume Top File only
// where the SEC core's machine starts at 4 GiB.
#include <gtest/gtest.h>

#include "FvFixtures.h"

namespace fvtest {
namespace {

void Put16(Bytes &Data, size_t Offset, uint16_t Value) {
  Data.at(Offset) = uint8_t(Value);
  Data.at(Offset + 1) = uint8_t(Value >> 8);
}

// A variable store volume: the NV data file system GUID FFF12B8D-7696-4C8B-
// A985-2747075B4F50, 4 KiB blocks, and records after the header that are not
// FFS files (a reader taking them for files would refuse their "checksums").
Bytes VariableStore(size_t Length) {
  static const uint8_t NV_DATA[16] = {0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C,
                                      0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50};
  Bytes Volume(Length, 0xFF);
  std::fill(Volume.begin(), Volume.begin() + 16, 0);
  std::copy(NV_DATA, NV_DATA + 16, Volume.begin() + 0x10);
  Put32(Volume, 0x20, uint32_t(Length));
  Put32(Volume, 0x24, 0);
  Put32(Volume, 0x28, 0x4856465F);
  Put32(Volume, 0x2C, 0x0004FEFF);
  Put16(Volume, 0x30, 0x48);
  Put16(Volume, 0x34, 0);
  Volume[0x36] = 0;
  Volume[0x37] = 2;
  Put32(Volume, 0x38, uint32_t(Length / 0x1000));
  Put32(Volume, 0x3C, 0x1000);
  Put32(Volume, 0x40, 0);
  Put32(Volume, 0x44, 0);
  for (size_t Index = 0x48; Index < 0x148; Index++) {
    Volume[Index] = uint8_t(Index * 13);
  }
  ResealVolume(Volume, 0);
  return Volume;
}

// A boot volume whose SEC core's PE32 image is for Machine, ending with the
// Volume Top File or (Top false) with plain data.
Bytes SecVolume(uint16_t Machine, bool Top) {
  Bytes Sec = fvpack::MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555C3"), 0x03,
                                  fvpack::JoinSections({fvpack::MakeSection(0x10, TinyPe32(0x5C, 0x100, Machine))}));
  if (Top) {
    return BootTopVolume(Sec);
  }
  return PadVolume(fvpack::MakeVolume({Sec}), 0x2000);
}

// The same with a TE image (signature "VZ", Machine at +2), as the SEC cores
// of ARM and AArch64 firmware are built.
Bytes TeSecVolume(uint16_t Machine) {
  Bytes Te(0x100, 0x6E);
  Te[0] = 'V';
  Te[1] = 'Z';
  Te[2] = uint8_t(Machine);
  Te[3] = uint8_t(Machine >> 8);
  Bytes Sec = fvpack::MakeFfsFile(Guid::Parse("11111111-2222-3333-4444-5555555555C3"), 0x03,
                                  fvpack::JoinSections({fvpack::MakeSection(0x12, Te)}));
  return PadVolume(fvpack::MakeVolume({Sec}), 0x2000);
}

Bytes Fill(size_t Size, uint8_t Value) { return Bytes(Size, Value); }

Bytes Join(const std::vector<Bytes> &Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A region of data holding an _FVH signature at 0x28 of an 8-byte boundary
// whose header neither sums to zero nor has a volume's revision and length.
Bytes DataWithStraySignature() {
  Bytes Data(0x1000, 0x5A);
  Put32(Data, 0x100 + 0x28, 0x4856465F);
  return Data;
}

struct LayoutCase {
  const char *What;
  std::function<Bytes()> Image;
  const char *Expected;  // Describe's top-level lines, or the refusal's cause after "!"
};

// Describe's lines that start at column 0, the image's volumes and regions,
// a file system volume's line up to its length.
std::string TopLevel(const std::string &Tree) {
  std::string Out;
  size_t Start = 0;
  while (Start < Tree.size()) {
    size_t End = Tree.find('\n', Start);
    std::string Line = Tree.substr(Start, End - Start);
    if (Line[0] != ' ') {
      size_t Length = Line.find(", length ");
      size_t Cut = Line.find(", ", Length + 1);
      if (Line.rfind("volume at ", 0) == 0 && Line.find("variable store") == std::string::npos && Cut != std::string::npos) {
        Line.resize(Cut);
      }
      Out += Line + "\n";
    }
    Start = End + 1;
  }
  return Out;
}

TEST(ImageScan, FindsVolumesWhereTheyLieAndNamesTheRegionsBetween) {
  const LayoutCase Cases[] = {
      {"a variable store first, then a boot volume",
       [] { return Join({VariableStore(0x2000), SecVolume(0x8664, true)}); },
       "volume at 0x0, length 0x2000, variable store FFF12B8D-7696-4C8B-A985-2747075B4F50\n"
       "volume at 0x2000, length 0x1000\n"},
      {"a reset stub, then an AArch64 volume without the Volume Top File, then zeros",
       [] { return Join({Fill(0x1000, 0x5A), SecVolume(0xAA64, false), Fill(0x3000, 0x00)}); },
       "region at 0x0, length 0x1000, data\n"
       "volume at 0x1000, length 0x2000\n"
       "region at 0x3000, length 0x3000, padding (zeros)\n"},
      {"erased padding between volumes, the last ending with the Volume Top File",
       [] { return Join({VariableStore(0x1000), Fill(0x800, 0xFF), SecVolume(0x8664, true)}); },
       "volume at 0x0, length 0x1000, variable store FFF12B8D-7696-4C8B-A985-2747075B4F50\n"
       "region at 0x1000, length 0x800, padding (erased, 0xFF)\n"
       "volume at 0x1800, length 0x1000\n"},
      {"a stray _FVH signature in data is data",
       [] { return Join({DataWithStraySignature(), SecVolume(0xAA64, false)}); },
       "region at 0x0, length 0x1000, data\n"
       "volume at 0x1000, length 0x2000\n"},
      {"a volume four bytes off the 8-byte boundary is not found",
       [] { return Join({Fill(4, 0x5A), SecVolume(0xAA64, false), Fill(4, 0x5A), VariableStore(0x1000)}); },
       "region at 0x0, length 0x2008, data\n"
       "volume at 0x2008, length 0x1000, variable store FFF12B8D-7696-4C8B-A985-2747075B4F50\n"},
      {"an x86-64 SEC core's image without the Volume Top File",
       [] { return Join({Fill(0x1000, 0x5A), SecVolume(0x8664, false)}); },
       "!last volume at 0x1000: Volume Top File: a flash image's last volume ends with it"},
      {"an AArch64 TE SEC core's image without the Volume Top File", [] { return TeSecVolume(0xAA64); },
       "volume at 0x0, length 0x2000\n"},
      {"an x86-64 TE SEC core's image without the Volume Top File", [] { return TeSecVolume(0x8664); },
       "!Volume Top File: a flash image's last volume ends with it"},
      {"an IA32 SEC core's image without the Volume Top File",
       [] { return Join({VariableStore(0x1000), SecVolume(0x14C, false)}); }, "!Volume Top File"},
      {"padding after the Volume Top File's volume",
       [] { return Join({SecVolume(0x8664, true), Fill(0x1000, 0xFF)}); },
       "!region at 0x1000: Volume Top File: 0x1000 bytes follow"},
      {"a damaged volume header after a reset stub",
       [] {
         Bytes Image = Join({Fill(0x1000, 0x5A), SecVolume(0xAA64, false)});
         Image[0x1000 + 0x2D] ^= 0x01;  // attributes; revision and length still a volume's
         return Image;
       },
       "!volume at 0x1000: FV header checksum"},
      {"no volume header that sums to zero", [] { return DataWithStraySignature(); },
       "!image of 0x1000 bytes: not a firmware volume (no _FVH signature at an 8-byte boundary heads a volume header "
       "that sums to zero; the _FVH signature at 0x100 heads none (FV header length: 0x5A5A))"},
  };
  for (const LayoutCase &Case : Cases) {
    Bytes Image = Case.Image();
    fvpack::FlashImage Read;
    std::string Refusal = RefusalOf([&] { Read = fvpack::ScanImage(Image.data(), Image.size()); });
    if (Case.Expected[0] == '!') {
      EXPECT_NE(Refusal.find(Case.Expected + 1), std::string::npos) << Case.What << ": " << Refusal;
      continue;
    }
    ASSERT_EQ(Refusal, "") << Case.What;
    EXPECT_EQ(TopLevel(fvpack::Describe(Read)), Case.Expected) << Case.What;
    EXPECT_EQ(fvpack::ReadImage(Image.data(), Image.size()).size(), Read.Volumes.size()) << Case.What;
  }
}

TEST(ImageScan, ANestedVolumesHeaderLengthIsEvenAndHoldsTheBlockMap) {
  // A volume in a firmware-volume-image section is read where the section
  // puts it, with no scan: its header is checked as a top-level one is.
  const struct {
    uint16_t HeaderLength;
    const char *Cause;  // "" when accepted
  } Cases[] = {{0x48, ""}, {0x50, ""}, {0x49, "FV header length: 0x49"}, {0x40, "FV header length: 0x40"}};
  for (const auto &Case : Cases) {
    Bytes Volume = fvpack::MakeVolume({});
    Put16(Volume, 0x30, Case.HeaderLength);
    ResealVolume(Volume, 0);
    Bytes File = fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x0B, fvpack::MakeSection(0x17, Volume));
    std::string Refusal = RefusalOf([&] { fvpack::ReadFfsFile(File.data(), File.size()); });
    if (*Case.Cause == '\0') {
      EXPECT_EQ(Refusal, "") << Case.HeaderLength;
    } else {
      EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.HeaderLength << ": " << Refusal;
    }
  }
}

TEST(ImageScan, AVariableStoresRecordsAreNotReadAsFiles) {
  Bytes Image = Join({VariableStore(0x2000), MakeMiniFlash().Image});
  fvpack::FlashImage Read = fvpack::ScanImage(Image.data(), Image.size());
  ASSERT_EQ(Read.Volumes.size(), 3u);
  EXPECT_TRUE(Read.Volumes[0].VariableStore);
  EXPECT_TRUE(Read.Volumes[0].Files.empty());
  EXPECT_FALSE(Read.Volumes[1].VariableStore);
  EXPECT_EQ(Read.Regions.size(), 0u);
  // A firmware file system volume with the same bytes after its header is
  // read as files, and those bytes are no file.
  Bytes AsFiles = Image;
  AsFiles[0x10] = 0x78;  // FFS2's GUID: 8C8CE578-8A3D-4F1C-9935-896185C32DD3
  const uint8_t Ffs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F, 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  std::copy(Ffs2, Ffs2 + 16, AsFiles.begin() + 0x10);
  ResealVolume(AsFiles, 0);
  EXPECT_NE(RefusalOf([&] { fvpack::ScanImage(AsFiles.data(), AsFiles.size()); }).find("volume at 0x0 / file at 0x48"),
            std::string::npos);
}

TEST(ImageScan, InsertFindsTheDxeVolumeAfterAVariableStore) {
  MiniFlash Flash = MakeMiniFlash();
  Bytes Image = Join({VariableStore(0x2000), Flash.Image});
  Bytes File = DriverFile("FirstDxe", GUID_A);
  fvpack::InsertResult Result = fvpack::InsertIntoDxeVolume(Image, {File});
  // The same bytes as inserting into the image without the store, behind it.
  Bytes Alone = fvpack::InsertIntoDxeVolume(Flash.Image, {File}).Image;
  EXPECT_EQ(Result.Image, Join({VariableStore(0x2000), Alone}));
}

TEST(ImageScan, InsertWritesAnUncompressedDxeVolumeInPlace) {
  // The DXE volume as one of the image's own, between a reset stub and the
  // SEC volume: the files go into its free space, nothing else changes.
  MiniFlash Flash = MakeMiniFlash();
  Bytes Image = Join({Fill(0x1000, 0x5A), Flash.DxeVolume, SecVolume(0x8664, true)});
  Bytes A = DriverFile("FirstDxe", GUID_A, 0x11);
  Bytes B = DriverFile("SecondDxe", GUID_B, 0x22);
  fvpack::InsertResult Result = fvpack::InsertIntoDxeVolume(Image, {A, B});
  size_t CoreEnd = 0x48 + Le24(Flash.DxeVolume, 0x48 + 0x14);
  size_t First = 0x1000 + (CoreEnd + 7) / 8 * 8;
  size_t Second = (First + A.size() + 7) / 8 * 8;
  Bytes Expected = Image;
  std::copy(A.begin(), A.end(), Expected.begin() + First);
  std::copy(B.begin(), B.end(), Expected.begin() + Second);
  EXPECT_EQ(Result.Image, Expected);
  EXPECT_EQ(Result.DxeFreeBefore, Flash.DxeVolume.size() - CoreEnd);
  EXPECT_EQ(Result.DxeFreeAfter, 0x1000 + Flash.DxeVolume.size() - (Second + B.size()));
  std::vector<fvpack::VolumeNode> Read = fvpack::ReadImage(Result.Image.data(), Result.Image.size());
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[0].Files.size(), 3u);
}

TEST(ImageScan, InsertNeedsTheVolumeTopFileOnlyWhereTheSecCoreStartsAt4GiB) {
  Bytes Dxe = MakeMiniFlash([](MiniFlashOptions &O) { O.DxeCoreMachine = 0xAA64; }).DxeVolume;
  Bytes Driver = fvpack::MakeDriverFfs(TestManifest("ArmDxe", GUID_A), TinyPe32(0x11, 0x80, 0xAA64));
  const struct {
    const char *What;
    Bytes Image;
    const char *Cause;  // "" when accepted
  } Cases[] = {
      {"an AArch64 TE SEC core", Join({TeSecVolume(0xAA64), Dxe}), ""},
      {"an x86-64 TE SEC core", Join({TeSecVolume(0x8664), Dxe}), "Volume Top File"},
  };
  for (const auto &Case : Cases) {
    fvpack::InsertResult Result;
    std::string Refusal = RefusalOf([&] { Result = fvpack::InsertIntoDxeVolume(Case.Image, {Driver}); });
    if (*Case.Cause != '\0') {
      EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
      continue;
    }
    ASSERT_EQ(Refusal, "") << Case.What;
    std::vector<fvpack::VolumeNode> Read = fvpack::ReadImage(Result.Image.data(), Result.Image.size());
    ASSERT_EQ(Read.size(), 2u) << Case.What;
    EXPECT_EQ(Read[1].Files.back().Name, Guid::Parse(GUID_A)) << Case.What;
  }
}

}  // namespace
}  // namespace fvtest
