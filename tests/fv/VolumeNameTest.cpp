// A volume's name: the extended header `fvpack fv --name` writes, checked at
// the offsets the PI rules and the FV header fix, and the reader that reads
// the name back and refuses an extended header that does not fit.
#include <gtest/gtest.h>

#include "FvFixtures.h"

namespace fvtest {
namespace {

// 5C60F367-A505-419A-859E-2A4FF6CA6FE5 as stored.
const Bytes NAME_BYTES = {0x67, 0xF3, 0x60, 0x5C, 0x05, 0xA5, 0x9A, 0x41,
                          0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5};
const char *const NAME_TEXT = "5C60F367-A505-419A-859E-2A4FF6CA6FE5";

Bytes NamedVolume() {
  Guid Name = Guid::Parse(NAME_TEXT);
  return fvpack::MakeVolume({DriverFile("OneDxe", GUID_A), DriverFile("TwoDxe", GUID_B, 0x22)}, &Name);
}

uint16_t Le16(const Bytes &Data, size_t Offset) { return uint16_t(Data.at(Offset) | Data.at(Offset + 1) << 8); }

TEST(VolumeName, ExtendedHeaderLiesInAPadFileRightAfterTheFvHeader) {
  Bytes Volume = NamedVolume();
  // FV header: 0x38 bytes and a block map of one entry and its terminator.
  EXPECT_EQ(Le16(Volume, 0x30), 0x48) << "header length";
  EXPECT_EQ(Le16(Volume, 0x34), 0x60) << "ExtHeaderOffset: the pad file's data";
  uint16_t HeaderSum = 0;
  for (size_t Offset = 0; Offset < 0x48; Offset += 2) {
    HeaderSum = uint16_t(HeaderSum + Le16(Volume, Offset));
  }
  EXPECT_EQ(HeaderSum, 0) << "header checksum covers ExtHeaderOffset";

  // The pad file at 0x48: erased name, type 0xF0, no attributes, 24 + 20
  // bytes, valid on an erase-polarity-1 volume, fixed file checksum.
  EXPECT_EQ(Bytes(Volume.begin() + 0x48, Volume.begin() + 0x58), Bytes(16, 0xFF));
  EXPECT_EQ(Volume[0x48 + 0x12], 0xF0);
  EXPECT_EQ(Volume[0x48 + 0x13], 0x00);
  EXPECT_EQ(Le24(Volume, 0x48 + 0x14), 0x2Cu);
  EXPECT_EQ(Volume[0x48 + 0x17], 0xF8);
  EXPECT_EQ(Volume[0x48 + 0x11], 0xAA);
  Bytes PadHeader(Volume.begin() + 0x48, Volume.begin() + 0x60);
  PadHeader[0x11] = 0;
  PadHeader[0x17] = 0;
  EXPECT_EQ(ByteSum(PadHeader, 0, 24), 0) << "pad file header checksum";

  // The extended header: FvName, then ExtHeaderSize 20 (no entries).
  EXPECT_EQ(Bytes(Volume.begin() + 0x60, Volume.begin() + 0x70), NAME_BYTES);
  EXPECT_EQ(Le32(Volume, 0x70), 20u);
  // The first file at the next 8-byte boundary after the pad file.
  EXPECT_EQ(Bytes(Volume.begin() + 0x74, Volume.begin() + 0x78), Bytes(4, 0xFF));
  EXPECT_EQ(Le32(Volume, 0x78), 0x11111111u) << "first file's name";
}

TEST(VolumeName, AnUnnamedVolumeHasNoExtendedHeaderAndFilesFromTheHeader) {
  Bytes Volume = fvpack::MakeVolume({DriverFile("OneDxe", GUID_A)});
  EXPECT_EQ(Le16(Volume, 0x34), 0);
  EXPECT_EQ(Le32(Volume, 0x48), 0x11111111u) << "first file right after the FV header";
  std::vector<fvpack::VolumeNode> Read = fvpack::ReadImage(Volume.data(), Volume.size());
  EXPECT_FALSE(Read.at(0).HasName);
}

TEST(VolumeName, ReaderReadsTheNameAndEveryFile) {
  Bytes Volume = NamedVolume();
  std::vector<fvpack::VolumeNode> Read = fvpack::ReadImage(Volume.data(), Volume.size());
  ASSERT_EQ(Read.size(), 1u);
  EXPECT_TRUE(Read[0].HasName);
  EXPECT_EQ(Read[0].Name.ToString(), NAME_TEXT);
  std::vector<std::string> Names;
  for (const fvpack::FileNode &File : Read[0].Files) {
    Names.push_back(File.Name.ToString());
  }
  EXPECT_EQ(Names, (std::vector<std::string>{"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", GUID_A, GUID_B}));
  EXPECT_NE(fvpack::Describe(Read).find(std::string("name ") + NAME_TEXT), std::string::npos);
}

// Each fault, made in a copy whose checksums are then set right again so
// that only the fault is left, and the cause the reader must give.
struct ExtHeaderFault {
  const char *What;
  std::function<void(Bytes &)> Damage;
  const char *Cause;
};

TEST(VolumeName, RefusesAnExtendedHeaderThatDoesNotFit) {
  auto SetOffset = [](uint16_t Offset) {
    return [Offset](Bytes &Volume) {
      Volume[0x34] = uint8_t(Offset);
      Volume[0x35] = uint8_t(Offset >> 8);
      ResealVolume(Volume, 0);
    };
  };
  auto SetSize = [](uint32_t Size) { return [Size](Bytes &Volume) { Put32(Volume, 0x70, Size); }; };
  const std::vector<ExtHeaderFault> Faults = {
      {"offset inside the FV header", SetOffset(0x30), "FV extended header: offset 0x30 outside"},
      {"offset past the volume's end", SetOffset(0x3FF0), "FV extended header: offset 0x3FF0 outside"},
      {"size smaller than the header itself", SetSize(0x10), "FV extended header: size 0x10"},
      {"size past the volume's end", SetSize(0x4000), "FV extended header: size 0x4000"},
      {"header in the data of a raw file, not of a pad file",
       [](Bytes &Volume) {
         // The same extended header, as the data of a raw file (type 0x01)
         // at 0x48, which a reader walking the files takes as a file.
         Bytes Ext = NAME_BYTES;
         Ext.insert(Ext.end(), {20, 0, 0, 0});
         Volume = fvpack::MakeVolume(
             {fvpack::MakeFfsFile(Guid::Parse(GUID_B), 0x01, Ext), DriverFile("OneDxe", GUID_A)});
         Volume[0x34] = 0x60;
         ResealVolume(Volume, 0);
       },
       "not inside a pad file's data"},
      {"header running past the pad file's end", SetSize(24), "not inside a pad file's data"},
  };
  for (const ExtHeaderFault &Fault : Faults) {
    Bytes Volume = NamedVolume();
    Fault.Damage(Volume);
    std::string Refusal = RefusalOf([&] { fvpack::ReadImage(Volume.data(), Volume.size()); });
    EXPECT_NE(Refusal.find(Fault.Cause), std::string::npos) << Fault.What << ": " << Refusal;
  }
}

}  // namespace
}  // namespace fvtest
