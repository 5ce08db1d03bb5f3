// `fvpack insert`: files added to the DXE volume inside the LZMA section of a
// flash image, everything else kept; the layouts it refuses, through the
// command line, with the cause named and nothing written; and the board code
// image the build made from Debian's OVMF.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "FileIo.h"
#include "FvFixtures.h"

namespace fvtest {
namespace {

// The pieces of a read image the checks look at.
struct Unpacked {
  std::vector<fvpack::VolumeNode> Volumes;
  const fvpack::FileNode *Outer = nullptr;
  const fvpack::SectionNode *Lzma = nullptr;
  const fvpack::SectionNode *Pei = nullptr;
  const fvpack::SectionNode *Dxe = nullptr;
};

Unpacked Unpack(const Bytes &Image) {
  Unpacked Out;
  Out.Volumes = fvpack::ReadImage(Image.data(), Image.size());
  for (const fvpack::FileNode &File : Out.Volumes.at(0).Files) {
    if (File.Type == 0x0B) {
      Out.Outer = &File;
    }
  }
  EXPECT_NE(Out.Outer, nullptr);
  Out.Lzma = &Out.Outer->Sections.at(0);
  std::vector<const fvpack::SectionNode *> Volumes;
  for (const fvpack::SectionNode &Section : Out.Lzma->Children) {
    if (Section.Type == 0x17) {
      Volumes.push_back(&Section);
    }
  }
  EXPECT_EQ(Volumes.size(), 2u);
  Out.Pei = Volumes.at(0);
  Out.Dxe = Volumes.at(1);
  return Out;
}

Bytes BodyOf(const fvpack::SectionNode &Section) { return Bytes(Section.Body, Section.Body + Section.BodySize); }

// Where, in a DXE volume's bytes, the given file was put; npos when absent.
size_t FindFile(const Bytes &Volume, const Bytes &File) {
  auto At = std::search(Volume.begin(), Volume.end(), File.begin(), File.end());
  return At == Volume.end() ? std::string::npos : size_t(At - Volume.begin());
}

// Inserts two drivers with distinct fill bytes, then checks that image size, outer header, SEC
// volume and PEI volume are unchanged, and that the DXE volume kept its length while the new files
// were appended after its existing content.
TEST(Insert, AddsTheFilesToTheDxeVolumeAndKeepsEverythingElse) {
  MiniFlash Flash = MakeMiniFlash();
  Bytes A = DriverFile("FirstDxe", GUID_A, 0x11);
  Bytes B = DriverFile("SecondDxe", GUID_B, 0x22);
  fvpack::InsertResult Result = fvpack::InsertIntoDxeVolume(Flash.Image, {A, B});

  ASSERT_EQ(Result.Image.size(), Flash.Image.size());
  Unpacked Before = Unpack(Flash.Image);
  Unpacked After = Unpack(Result.Image);
  ASSERT_EQ(After.Volumes.size(), 2u);
  // The second top-level volume still starts where the outer volume ended, so the rewritten
  // compressed volume did not change the outer volume's length.
  EXPECT_EQ(After.Volumes[1].Offset, Flash.OuterLength);
  EXPECT_TRUE(std::equal(Flash.SecVolume.begin(), Flash.SecVolume.end(), Result.Image.begin() + Flash.OuterLength))
      << "the volume after the compressed one is untouched";
  EXPECT_TRUE(std::equal(Result.Image.begin(), Result.Image.begin() + 0x48, Flash.Image.begin()))
      << "the outer volume's header is untouched";

  // The LZMA header (13 bytes at the section's data offset 24) gives the real size.
  size_t LzmaData = After.Outer->Offset + 24 + After.Lzma->Offset + 24;
  // An LZMA header is one properties byte, a 4-byte dictionary size, then the 8-byte uncompressed
  // size, so +5 reads the size that must match the decompressed length.
  EXPECT_EQ(Le64(Result.Image, LzmaData + 5), After.Lzma->Unpacked->size());
  EXPECT_EQ(After.Lzma->Unpacked->size(), Before.Lzma->Unpacked->size());

  EXPECT_EQ(BodyOf(*After.Pei), Flash.PeiVolume) << "the PEI volume is untouched";
  Bytes Dxe = BodyOf(*After.Dxe);
  ASSERT_EQ(Dxe.size(), Flash.DxeVolume.size());
  // The first file's 24-bit size sits at +0x14 of its header at 0x48, so this range ends exactly
  // at that file's last byte.
  EXPECT_TRUE(std::equal(Dxe.begin(), Dxe.begin() + 0x48 + Le24(Dxe, 0x48 + 0x14), Flash.DxeVolume.begin()))
      << "the DXE volume's header and first file are untouched";
  // Rounds the end of the existing file up to 8: a file of size 0x1235 ends at 0x127D, and (0x127D
  // + 7) / 8 * 8 = 0x1280.
  size_t FreeBefore = (0x48 + Le24(Flash.DxeVolume, 0x48 + 0x14) + 7) / 8 * 8;
  EXPECT_EQ(FindFile(Dxe, A), FreeBefore) << "first new file where the free space began";
  // B follows A at A's end rounded up to the next 8-byte boundary, the same padding rule applied
  // again.
  EXPECT_EQ(FindFile(Dxe, B), (FreeBefore + A.size() + 7) / 8 * 8);
  // Three files: the one already present plus A and B.
  EXPECT_EQ(After.Dxe->Volumes.at(0).Files.size(), 3u);
}

TEST(Insert, ErasesWhatAShorterCompressedFileLeavesBehind) {
  // The slack makes the recompressed section come out shorter than the old one, which the next
  // assertion requires before the erase check means anything.
  MiniFlash Flash = MakeMiniFlash([](MiniFlashOptions &O) { O.LzmaSlack = 0x800; });
  fvpack::InsertResult Result = fvpack::InsertIntoDxeVolume(Flash.Image, {DriverFile("FirstDxe", GUID_A)});
  ASSERT_LT(Result.CompressedAfter, Result.CompressedBefore);
  Unpacked After = Unpack(Result.Image);
  // The bytes between the outer file's new end and the outer volume's end (OuterLength) are what
  // the shorter file no longer covers; they must read as erased flash, 0xFF.
  size_t End = After.Outer->Offset + After.Outer->Size;
  EXPECT_TRUE(std::all_of(Result.Image.begin() + End, Result.Image.begin() + Flash.OuterLength,
                          [](uint8_t Byte) { return Byte == 0xFF; }));
}

// Runs the built fvpack binary in a fresh directory under /tmp, so the tests can check exactly
// which files a run leaves there.
class InsertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array and Dir
    // is copied from it afterwards.
    char Template[] = "/tmp/fvpack-insert-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }

  // Writes Data as Dir/Name, replacing any earlier file of that name, and returns the path.
  std::string Put(const std::string &Name, const Bytes &Data) {
    std::string Path = Dir + "/" + Name;
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
    return Path;
  }

  // Runs fvpack insert; returns its exit status, stderr in Errors.
  int Insert(const Bytes &Base, const std::vector<Bytes> &Files) {
    std::string Command = std::string(FVPACK_EXE) + " insert --base " + Put("base.fd", Base) + " -o " + Output();
    for (size_t Index = 0; Index < Files.size(); Index++) {
      Command += " " + Put("in" + std::to_string(Index) + ".ffs", Files[Index]);
    }
    // stdout and stderr go to files in Dir, so they appear among Entries() and are expected in the
    // listings.
    int Status = std::system((Command + " >" + Dir + "/out.txt 2>" + Dir + "/err.txt").c_str());
    std::ifstream In(Dir + "/err.txt");
    Errors.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    // A child killed by a signal has no exit status, so -1 is returned, a value that matches
    // neither 0 nor 1.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  std::string Output() const { return Dir + "/board.fd"; }

  // Includes "." and ".." and sorts the names, so a listing compares equal regardless of the order
  // readdir returns them in.
  std::vector<std::string> Entries() const {
    std::vector<std::string> Names;
    DIR *Handle = opendir(Dir.c_str());
    while (dirent *Entry = readdir(Handle)) {
      Names.push_back(Entry->d_name);
    }
    closedir(Handle);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::string Dir;
  std::string Errors;
};

TEST_F(InsertCommand, WritesTheCheckedImageAndNothingElse) {
  MiniFlash Flash = MakeMiniFlash();
  ASSERT_EQ(Insert(Flash.Image, {DriverFile("FirstDxe", GUID_A)}), 0) << Errors;
  Bytes Written = fvpack::ReadWholeFile(Output());
  // The file the command wrote must equal what the library call produces for the same inputs.
  EXPECT_EQ(Written, fvpack::InsertIntoDxeVolume(Flash.Image, {DriverFile("FirstDxe", GUID_A)}).Image);
  std::vector<std::string> Expected = {".", "..", "base.fd", "board.fd", "err.txt", "in0.ffs", "out.txt"};
  EXPECT_EQ(Entries(), Expected) << "no temporary file left behind";
}

// Base and Files are functions, so each case builds its image and input files only when its turn
// comes. Cause is a substring the command's stderr must contain.
struct Refusal {
  const char *What;
  std::function<Bytes()> Base;
  std::function<std::vector<Bytes>()> Files;
  const char *Cause;
};

TEST_F(InsertCommand, RefusesLayoutsItDoesNotRecogniseAndWritesNothing) {
  auto Driver = [] { return std::vector<Bytes>{DriverFile("FirstDxe", GUID_A)}; };
  const Refusal Cases[] = {
      {"zeros", [] { return Bytes(0x10000, 0); }, Driver, "not a firmware volume"},
      {"a board volume", [] { return fvpack::MakeVolume({DriverFile("OtherDxe", GUID_B)}); }, Driver,
       "DXE volume not found"},
      {"a raw section in place of the LZMA one", [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.WithLzma = false; }).Image; }, Driver,
       "DXE volume not found"},
      {"the volumes in the file's own sections, uncompressed",
       [] {
         // Without LZMA but with bare volumes, the DXE core's volume still exists, nested directly
         // in the file's sections. This case therefore gets its own cause, distinct from the plain
         // "not found" cases.
         return MakeMiniFlash([](MiniFlashOptions &O) {
                  O.WithLzma = false;
                  O.BareVolumes = true;
                }).Image;
       },
       Driver, "DXE volume: the DXE core's volume is nested but in no LZMA section"},
      {"x86-64 drivers into an image whose DXE core is IA32",
       [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.DxeCoreMachine = 0x14C; }).Image; }, Driver,
       "machine: file 11111111-2222-3333-4444-555555555501 is built for 0x8664 (x86-64), the image's DXE core for 0x14C (IA32)"},
      {"an IA32 driver into an image whose DXE core is x86-64", [] { return MakeMiniFlash().Image; },
       [] { return std::vector<Bytes>{fvpack::MakeDriverFfs(TestManifest("OldDxe", GUID_A), TinyPe32(1, 0x80, 0x14C))}; },
       "machine: file 11111111-2222-3333-4444-555555555501 is built for 0x14C (IA32), the image's DXE core for 0x8664"},
      {"a DXE core without a PE32 image",
       [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.DxeCoreMachine = 0; }).Image; }, Driver,
       "machine: the DXE core has no PE32 or TE image"},
      {"no DXE core in the compressed volumes", [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.WithDxeCore = false; }).Image; }, Driver,
       "DXE volume not found"},
      {"a file larger than the DXE volume's free space", [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.DxeVolumeSize = 0x1000; }).Image; },
       [] { return std::vector<Bytes>{fvpack::MakeDriverFfs(TestManifest("BigDxe", GUID_A), TinyPe32(1, 0xC00))}; },
       "not enough free space"},
      {"the DXE core's GUID", [] { return MakeMiniFlash().Image; },
       [] { return std::vector<Bytes>{DriverFile("SameDxe", GUID_DXE_CORE)}; }, "file GUID already present"},
      {"one GUID twice among the files", [] { return MakeMiniFlash().Image; },
       [] { return std::vector<Bytes>{DriverFile("FirstDxe", GUID_A), DriverFile("AgainDxe", GUID_A, 0x44)}; },
       "file GUID already present"},
      {"a DXE volume of erase polarity 0",
       [] {
         return MakeMiniFlash([](MiniFlashOptions &O) {
                  O.EditDxeVolume = [](Bytes &Dxe) {
                    Dxe[0x2D] &= ~0x08;  // attributes bit 11
                    // With erase polarity 0, erased space is 0x00, so everything after the first
                    // file is cleared to match.
                    std::fill(Dxe.begin() + 0x48 + Le24(Dxe, 0x48 + 0x14), Dxe.end(), 0x00);
                    Dxe[0x48 + 0x17] = 0x07;  // valid state, polarity 0
                    ResealVolume(Dxe, 0);
                  };
                }).Image;
       },
       Driver, "DXE volume: erase polarity 0 is not supported"},
      {"a file after the compressed one",
       [] { return MakeMiniFlash([](MiniFlashOptions &O) { O.FileAfterCompressedOne = true; }).Image; }, Driver,
       "its file is not the last file of its volume"},
      {"a corrupt input file", [] { return MakeMiniFlash().Image; },
       [] {
         Bytes File = DriverFile("FirstDxe", GUID_A);
         // Offset 0x40 lies past the 24-byte file header, in the data, so only the data checksum
         // breaks.
         File[0x40] ^= 1;
         return std::vector<Bytes>{File};
       },
       "FFS data checksum"},
  };
  // Each case starts from a known old output, so the check after the run shows whether anything
  // was written over it.
  for (const Refusal &Case : Cases) {
    std::remove(Output().c_str());
    Put("board.fd", {'o', 'l', 'd'});
    EXPECT_EQ(Insert(Case.Base(), Case.Files()), 1) << Case.What;
    EXPECT_NE(Errors.find(Case.Cause), std::string::npos)
        << Case.What << ": expected '" << Case.Cause << "', got: " << Errors;
    EXPECT_EQ(fvpack::ReadWholeFile(Output()), (Bytes{'o', 'l', 'd'})) << Case.What << ": output changed";
    std::vector<std::string> Names = Entries();
    // Any name containing ".tmp." counts as a temporary file the command left behind.
    EXPECT_EQ(std::count_if(Names.begin(), Names.end(), [](const std::string &Name) {
                return Name.find(".tmp.") != std::string::npos;
              }),
              0)
        << Case.What;
  }
}

// Drives WriteVerified directly with a check that always throws. The old file must survive, and no
// rejected copy may remain.
TEST_F(InsertCommand, AnOutputThatFailsItsReadBackNeverReplacesTheOldOne) {
  Put("board.fd", {'o', 'l', 'd'});
  Bytes Seen;
  std::string Refusal = RefusalOf([&] {
    fvpack::WriteVerified(Output(), {'n', 'e', 'w'}, [&](const Bytes &Written) {
      // Records the bytes handed to the check, then rejects them, so the test can tell what the
      // check was given.
      Seen = Written;
      throw fvpack::FormatError("read back: FFS header checksum");
    });
  });
  EXPECT_NE(Refusal.find("FFS header checksum"), std::string::npos);
  EXPECT_EQ(Seen, (Bytes{'n', 'e', 'w'})) << "the check saw the bytes read back from disk";
  EXPECT_EQ(fvpack::ReadWholeFile(Output()), (Bytes{'o', 'l', 'd'}));
  // Only board.fd remains, because this test never runs the command that would create the other
  // files.
  std::vector<std::string> Expected = {".", "..", "board.fd"};
  EXPECT_EQ(Entries(), Expected) << "the rejected copy is removed";
}

// The images the build made: Debian's OVMF code image with one board
// variant's files, the default (SmbNvsAreaDxe) or the one with NvsAreaDxe.
// Each holds its variant's list of board files and not the other NVS area
// driver.
struct CodeImageCase {
  const char *Image;
  const char *List;
  const char *NvsDriver;
  const char *OtherNvsDriver;
};

// Runs once for each board variant listed in INSTANTIATE_TEST_SUITE_P below.
class BoardCodeImage : public ::testing::TestWithParam<CodeImageCase> {};

TEST_P(BoardCodeImage, KeepsOvmfLayoutAndHoldsItsVariantsBoardFiles) {
  const CodeImageCase &Case = GetParam();
  Bytes Base = fvpack::ReadWholeFile(OVMF_CODE_BASE);
  Bytes Board = fvpack::ReadWholeFile(std::string(BOARD_FW_DIR) + "/" + Case.Image);
  // The board image must be exactly as large as the OVMF image it was built from.
  ASSERT_EQ(Board.size(), Base.size());
  Unpacked Before = Unpack(Base);
  Unpacked After = Unpack(Board);
  // Layout measured on Debian's OVMF_CODE_4M.fd: the compressed volume at 0
  // and the SEC volume after it, both keep offset and size.
  ASSERT_EQ(After.Volumes.size(), 2u);
  EXPECT_EQ(After.Volumes[0].Offset, 0u);
  EXPECT_EQ(After.Volumes[0].Length, 0x348000u);
  EXPECT_EQ(After.Volumes[1].Offset, 0x348000u);
  EXPECT_EQ(After.Volumes[1].Length, 0x34000u);
  // Every byte from 0x348000 to the end, the SEC volume, is identical to the base image.
  EXPECT_TRUE(std::equal(Board.begin() + 0x348000, Board.end(), Base.begin() + 0x348000));
  EXPECT_EQ(After.Lzma->Unpacked->size(), 0xCE0090u);
  size_t LzmaData = After.Outer->Offset + 24 + After.Lzma->Offset + 24;
  // The size stored in the LZMA header agrees with the length actually decompressed.
  EXPECT_EQ(Le64(Board, LzmaData + 5), 0xCE0090u);
  EXPECT_EQ(Le32(Board, LzmaData + 1), 0x1000000u) << "16 MiB dictionary as the original";
  EXPECT_EQ(BodyOf(*After.Pei), BodyOf(*Before.Pei));
  EXPECT_EQ(After.Dxe->BodySize, 0xC00000u);

  Bytes Dxe = BodyOf(*After.Dxe);
  Bytes DxeBefore = BodyOf(*Before.Dxe);
  // Everything before the base DXE volume's free space is OVMF's own content, so the board image's
  // DXE volume must match it up to here.
  size_t OldEnd = Before.Dxe->Volumes.at(0).FreeOffset;
  EXPECT_TRUE(std::equal(Dxe.begin(), Dxe.begin() + OldEnd, DxeBefore.begin())) << "OVMF's own files untouched";
  Bytes ListText = fvpack::ReadWholeFile(std::string(BOARD_FW_DIR) + "/" + Case.List);
  std::vector<std::string> Names;
  std::string Line;
  // Names are the '\n'-ended lines of the list; text after the last newline is not collected.
  for (uint8_t Byte : ListText) {
    if (Byte == '\n') {
      Names.push_back(Line);
      Line.clear();
    } else {
      Line += char(Byte);
    }
  }
  EXPECT_NE(std::find(Names.begin(), Names.end(), Case.NvsDriver), Names.end()) << Case.List;
  EXPECT_EQ(std::find(Names.begin(), Names.end(), Case.OtherNvsDriver), Names.end()) << Case.List;
  for (const std::string &Name : Names) {
    Bytes File = fvpack::ReadWholeFile(std::string(BOARD_FFS_DIR) + "/" + Name + ".ffs");
    // FindFile returns npos (the largest size_t) when absent, which would pass the >= check below.
    // This separate check is what proves presence.
    EXPECT_NE(FindFile(Dxe, File), std::string::npos) << Name;
    // Since FindFile reports the first match, a listed file must first appear in the space that
    // was free in the base image.
    EXPECT_GE(FindFile(Dxe, File), OldEnd) << Name;
  }
  Bytes Other = fvpack::ReadWholeFile(std::string(BOARD_FFS_DIR) + "/" + Case.OtherNvsDriver + ".ffs");
  EXPECT_EQ(FindFile(Dxe, Other), std::string::npos) << "a board carries one NVS area driver";
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BoardCodeImage,
    ::testing::Values(CodeImageCase{"OVMF_CODE_BOARD.fd", "BoardLayer.txt", "SmbNvsAreaDxe", "NvsAreaDxe"},
                      CodeImageCase{"OVMF_CODE_BOARD-NvsAreaDxe.fd", "BoardLayer-NvsAreaDxe.txt", "NvsAreaDxe",
                                    "SmbNvsAreaDxe"}),
    [](const ::testing::TestParamInfo<CodeImageCase> &Info) {
      // Names the instances WithSmbNvsAreaDxe and WithNvsAreaDxe after the driver each variant
      // carries.
      return std::string("With") + Info.param.NvsDriver;
    });

}  // namespace
}  // namespace fvtest
