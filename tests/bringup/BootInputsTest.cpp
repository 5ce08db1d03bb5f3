// Variable dumps and DSDT files as boardsim-boot reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "BootInputs.h"
#include "BringupSupport.h"
#include "HostFile.h"

namespace {

using namespace bringup_test;

// The vendor GUIDs as the board's setup program registers them.
constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kAmdSetupGuid = {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
const char *const kSetupEfivarfs = "efivarfs/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";
const char *const kAmdSetupEfivarfs = "efivarfs/AmdSetup-3a997502-647a-4c82-998e-52ef9486a247";

const bringup::FileVariable &Named(const std::vector<bringup::FileVariable> &Variables, const std::u16string &Name) {
  for (const auto &Variable : Variables) {
    if (Variable.Name == Name) {
      return Variable;
    }
  }
  throw std::runtime_error("variable not in the file");
}

// A file of exactly the limit is read; one byte more is not, whether stat
// tells it (a regular file) or only the read does (procfs files show size 0).
TEST(HostFileTest, ReadStopsAtItsLimitWhateverTheSizeStatGives) {
  ScratchDir Scratch;
  WriteAll(Scratch / "hundred", std::vector<uint8_t>(100, 'x'));
  WriteAll(Scratch / "hundred-one", std::vector<uint8_t>(101, 'x'));
  const std::string Maps = "/proc/self/maps";  // st_size 0, hundreds of bytes
  struct Case {
    std::string Path;
    size_t Limit;
    const char *Refusal;  // empty: read whole
  };
  const Case Cases[] = {
      {Scratch / "hundred", 100, ""},
      {Scratch / "hundred-one", 100, "101 bytes, more than the 100 this tool reads"},
      {Maps, 100, "more than the 100 bytes this tool reads"},
      {Maps, 1 << 20, ""},
  };
  for (const auto &C : Cases) {
    try {
      auto Bytes = hostfile::ReadRegularFile(C.Path, C.Limit);
      EXPECT_STREQ(C.Refusal, "") << C.Path << " read, " << Bytes.size() << " bytes";
      EXPECT_GE(Bytes.size(), 100u) << C.Path;
    } catch (const hostfile::FileError &Error) {
      EXPECT_EQ(std::string(Error.what()), C.Path + ": " + C.Refusal);
    }
  }
}

TEST(Crc32Test, MatchesTheStandardCheckValue) {
  const char *Check = "123456789";
  EXPECT_EQ(bringup::Crc32(reinterpret_cast<const uint8_t *>(Check), 9), 0xCBF43926u);
  EXPECT_EQ(bringup::Crc32(nullptr, 0), 0u);
}

// The file the UEFI shell wrote in OVMF, one record: everything as setvar was
// told (make_dmpstore_fixture.sh), bytes the drivers do not read holding
// their offset's low byte.
TEST(VariableFileTest, ShellDmpstoreRecordOfSetup) {
  auto Variables = bringup::ReadVariableFile(Fixture("dmpstore_setup.bin"));
  ASSERT_EQ(Variables.size(), 1u);
  const auto &Setup = Variables[0];
  EXPECT_EQ(Setup.Name, u"Setup");
  EXPECT_TRUE(CompareGuid(Setup.Guid, kSetupGuid));
  EXPECT_EQ(Setup.Attributes, 0x7u);  // NV+BS+RT
  ASSERT_EQ(Setup.Data.size(), 233u);
  const std::vector<uint8_t> Read(Setup.Data.begin() + 217, Setup.Data.begin() + 224);
  EXPECT_EQ(Read, (std::vector<uint8_t>{0x5A, 0xA5, 2, 3, 1, 0, 2}));
  EXPECT_EQ(Setup.Data[229], 0);
  EXPECT_EQ(Setup.Data[0], 0x00);
  EXPECT_EQ(Setup.Data[232], 0xE8);
  EXPECT_EQ(Setup.Origin, "dmpstore -s record at file offset 0");
}

// `dmpstore -all -s`: both variables among OVMF's own, each found at its record.
TEST(VariableFileTest, ShellDmpstoreOfAllVariables) {
  auto Variables = bringup::ReadVariableFile(Fixture("dmpstore_all.bin"));
  EXPECT_GT(Variables.size(), 2u);
  const auto &AmdSetup = Named(Variables, u"AmdSetup");
  EXPECT_TRUE(CompareGuid(AmdSetup.Guid, kAmdSetupGuid));
  ASSERT_EQ(AmdSetup.Data.size(), 1785u);
  EXPECT_EQ(AmdSetup.Data[389], 0);
  EXPECT_EQ(AmdSetup.Data[390], 3);
  EXPECT_EQ(AmdSetup.Data[392], 0);
  EXPECT_EQ(AmdSetup.Origin, "dmpstore -s record at file offset 0");
  // AmdSetup's record: 8 + 18 (name) + 16 + 4 + 1785 + 4 bytes.
  EXPECT_EQ(Named(Variables, u"Setup").Origin, "dmpstore -s record at file offset 1835");
  EXPECT_EQ(Named(Variables, u"Setup").Data, bringup::ReadVariableFile(Fixture("dmpstore_setup.bin"))[0].Data);
  EXPECT_EQ(Named(Variables, u"BootOrder").Attributes, 0x7u);
}

TEST(VariableFileTest, EfivarfsFileTakesNameAndGuidFromItsFileName) {
  auto Variables = bringup::ReadVariableFile(Fixture(kSetupEfivarfs));
  ASSERT_EQ(Variables.size(), 1u);
  EXPECT_EQ(Variables[0].Name, u"Setup");
  EXPECT_TRUE(CompareGuid(Variables[0].Guid, kSetupGuid));
  EXPECT_EQ(Variables[0].Attributes, 0x7u);
  ASSERT_EQ(Variables[0].Data.size(), 233u);
  EXPECT_EQ(Variables[0].Data[229], 1);
  EXPECT_EQ(Variables[0].Data[217], 0x11);
  EXPECT_EQ(Variables[0].Origin, "efivarfs");
}

TEST(VariableFileTest, RecordBuiltHereReadsBackAsTheShellsOwn) {
  ScratchDir Scratch;
  auto Shell = ReadAll(Fixture("dmpstore_setup.bin"));
  auto Data = bringup::ReadVariableFile(Fixture("dmpstore_setup.bin"))[0].Data;
  EXPECT_EQ(Record(u"Setup", kSetupGuid, 7, Data), Shell);
}

// Every kind of damage, each refused with the file, the offset and the cause;
// the boot command refuses the same file before anything boots.
struct Damage {
  const char *Name;
  const char *File;  // written in the scratch directory under this name
  std::vector<uint8_t> (*Make)();
  size_t Offset;
  const char *Cause;
};

std::vector<uint8_t> Cut(const char *FixtureName, size_t Size) {
  auto Bytes = ReadAll(Fixture(FixtureName));
  Bytes.resize(Size);
  return Bytes;
}

std::vector<uint8_t> WithAttributes(std::vector<uint8_t> Bytes, size_t At, uint32_t Attributes) {
  for (int Index = 0; Index < 4; Index++) {
    Bytes[At + Index] = static_cast<uint8_t>(Attributes >> (8 * Index));
  }
  return Bytes;
}

const Damage kDamages[] = {
    {"RecordCutInItsData", "cut.bin", [] { return Cut("dmpstore_setup.bin", 200); }, 0,
     "short record: name size 12 and data size 233 need 277 bytes, 200 left"},
    {"SecondRecordCut", "cut2.bin", [] { return Cut("dmpstore_all.bin", 1835 + 100); }, 1835,
     "short record: name size 12 and data size 233 need 277 bytes, 100 left"},
    {"BytesBehindTheLastRecord", "tail.bin",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_setup.bin"));
       Bytes.insert(Bytes.end(), {0x0C, 0x00, 0x00});
       return Bytes;
     },
     277, "short record: 3 bytes where the two sizes need 8"},
    {"DataByteChanged", "crc.bin",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_setup.bin"));
       Bytes[40 + 100] ^= 0x01;
       return Bytes;
     },
     273, "bad CRC32: 0x2E845A5A stored"},
    {"CrcChanged", "crc2.bin",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_all.bin"));
       Bytes[1835 + 276] ^= 0x80;
       return Bytes;
     },
     1835 + 273, "bad CRC32: 0xAE845A5A stored, 0x2E845A5A computed"},
    {"EfivarfsWithoutAttributes", "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
     [] { return std::vector<uint8_t>{0x07, 0x00, 0x00}; }, 0,
     "short file: 3 bytes where efivarfs puts 4 bytes of attributes"},
    // Attributes no stored variable carries, by SetVariable's rules.
    {"AttributesZeroInEfivarfs", "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
     [] { return WithAttributes(ReadAll(Fixture(kSetupEfivarfs)), 0, 0x00); }, 0,
     "\"Setup\" attributes 0x00000000: none; SetVariable deletes a variable instead"},
    {"RuntimeWithoutBootServiceInDmpstore", "rt.bin",
     [] { return Record(u"Setup", kSetupGuid, 0x4, std::vector<uint8_t>(233, 0)); }, 8 + 12 + 16,
     "\"Setup\" attributes 0x00000004: no boot-service access; SetVariable refuses a variable without it"},
    {"AppendWriteIsNeverStored", "AmdSetup-3a997502-647a-4c82-998e-52ef9486a247",
     [] { return WithAttributes(ReadAll(Fixture(kAmdSetupEfivarfs)), 0, 0x47); }, 0,
     "\"AmdSetup\" attributes 0x00000047: bits 0x40 are reserved"},
    {"DeprecatedAuthenticatedWrite", "auth.bin",
     [] { return Record(u"Setup", kSetupGuid, 0x17, std::vector<uint8_t>(233, 0)); }, 8 + 12 + 16,
     "\"Setup\" attributes 0x00000017: bits 0x10 are reserved"},
    {"ReservedHighBit", "high.bin", [] { return Record(u"Foo", kSetupGuid, 0x80000007, {1}); }, 8 + 8 + 16,
     "\"Foo\" attributes 0x80000007: bits 0x80000000 are reserved"},
    {"TwoKindsOfAuthentication", "twoauth.bin", [] { return Record(u"Foo", kSetupGuid, 0xA7, {1}); }, 8 + 8 + 16,
     "\"Foo\" attributes 0x000000A7: two kinds of authentication at once"},
    {"HardwareErrorRecordBitOnSetup", "hwerr.bin",
     [] { return Record(u"Setup", kSetupGuid, 0x0F, std::vector<uint8_t>(233, 0)); }, 8 + 12 + 16,
     "\"Setup\" attributes 0x0000000F: a hardware error record must be"},
    {"HardwareErrorRecordThatIsVolatile", "hwerr2.bin", [] { return Record(u"HwErrRec0001", kSetupGuid, 0x0E, {1}); },
     8 + 26 + 16, "\"HwErrRec0001\" attributes 0x0000000E: a hardware error record must be"},
    {"VariableWithoutData", "empty.bin",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_setup.bin"));
       auto Empty = Record(u"Foo", kSetupGuid, 7, {});
       Bytes.insert(Bytes.end(), Empty.begin(), Empty.end());
       return Bytes;
     },
     277, "\"Foo\" holds no data; SetVariable deletes a variable instead"},
    // A dmpstore file named as efivarfs names its files, first record damaged:
    // still a dmpstore file, refused for its damage.
    {"DmpstoreNamedAsEfivarfsWithBadCrc", "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_setup.bin"));
       Bytes[40 + 100] ^= 0x01;
       return Bytes;
     },
     273, "bad CRC32: 0x2E845A5A stored"},
    // "PK": a name size of 6 reads as attributes 0x6, which a volatile
    // variable can carry; the record's name matching the file's tells.
    {"DmpstoreOfPkNamedAsEfivarfsWithBadCrc", "PK-8be4df61-93ca-11d2-aa0d-00e098032b8c",
     [] {
       auto Bytes = Record(u"PK", kSetupGuid, 0x27, {1, 2, 3});
       Bytes.back() ^= 0x01;
       return Bytes;
     },
     8 + 6 + 16 + 4 + 3, "bad CRC32"},
    // Damage in the first record of a file not named as efivarfs: the cause.
    {"FirstRecordNameWithoutNul", "nonul.bin",
     [] {
       auto Bytes = ReadAll(Fixture("dmpstore_setup.bin"));
       Bytes[8 + 10] = 'X';
       return Bytes;
     },
     8 + 10, "not a dmpstore -s file (the name does not end in a NUL where its size says)"},
    {"FirstRecordNameWithControlCharacter", "ctl.bin",
     [] { return Record(u"Se\x1Bup", kSetupGuid, 7, std::vector<uint8_t>(233, 0)); }, 8 + 4,
     "not a dmpstore -s file (name character 0x001B is not printable ASCII)"},
    {"FirstRecordNameWithDelete", "del.bin",
     [] { return Record(u"Se\x7Fup", kSetupGuid, 7, std::vector<uint8_t>(233, 0)); }, 8 + 4,
     "not a dmpstore -s file (name character 0x007F is not printable ASCII)"},
    // The efivarfs name's dash before the GUID is part of the form.
    {"EfivarfsNameWithoutItsDash", "Setup_ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
     [] { return ReadAll(Fixture(kSetupEfivarfs)); }, 0,
     "not a dmpstore -s file (name size 7 is not that of a UTF-16 name and its NUL), nor an efivarfs file, which "
     "is named <Name>-<GUID>"},
    {"FirstRecordNameRunsPastTheEnd", "past.bin", [] { return std::vector<uint8_t>{0x40, 0, 0, 0, 1, 0, 0, 0, 'A', 0}; },
     0, "not a dmpstore -s file (name size 64 runs past the end of the file)"},
    {"NeitherKind", "setup.bin", [] { return std::vector<uint8_t>(64, 0x41); }, 0,
     "not a dmpstore -s file (name size 1094795585 is not that of a UTF-16 name and its NUL), nor an efivarfs "
     "file, which is named <Name>-<GUID>"},
};

void PrintTo(const Damage &D, std::ostream *Out) { *Out << D.Name; }

class DamagedVariableFileTest : public testing::TestWithParam<Damage> {};

TEST_P(DamagedVariableFileTest, IsRefusedWithFileOffsetAndCause) {
  const Damage &D = GetParam();
  ScratchDir Scratch;
  std::string Path = Scratch / D.File;
  WriteAll(Path, D.Make());
  std::string Expected = Path + ": file offset " + std::to_string(D.Offset) + ": " + D.Cause;
  try {
    bringup::ReadVariableFile(Path);
    ADD_FAILURE() << "accepted";
  } catch (const bringup::InputError &Error) {
    EXPECT_EQ(std::string(Error.what()).rfind(Expected, 0), 0u) << Error.what();
  }
  // Beside a good file, the command still refuses, and boots nothing.
  auto Result = RunCommand(Scratch, Boot("--variable '" + Fixture("dmpstore_amdsetup.bin") + "' --variable '" + Path + "'"));
  EXPECT_EQ(Result.Status, 2);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(Result.Err.rfind("refused: " + Expected, 0), 0u) << Result.Err;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedVariableFileTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage> &Info) { return std::string(Info.param.Name); });

// acpidump's text dump and acpixtract's binary give the table iasl built.
TEST(DsdtFileTest, AcpidumpTextAndAcpixtractBinaryGiveTheSameTable) {
  ScratchDir Scratch;
  auto Aml = ReadAll(SCOPED_DSDT);
  ASSERT_GT(Aml.size(), 36u);
  ASSERT_EQ(RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + SCOPED_DSDT + "' -o '" +
                             (Scratch / "dump.txt") + "'").Status, 0);
  ASSERT_EQ(RunCommand(Scratch, "cd '" + Scratch.Path + "' && '" + ACPIXTRACT_EXECUTABLE + "' -s DSDT dump.txt").Status, 0);
  std::string Format;
  EXPECT_EQ(bringup::ReadDsdtFile(Scratch / "dump.txt", &Format), Aml);
  EXPECT_EQ(Format, "acpidump text");
  EXPECT_EQ(bringup::ReadDsdtFile(Scratch / "dsdt.dat", &Format), Aml);
  EXPECT_EQ(Format, "AML binary");
}

// Dumps as real machines give them: acpidump's own warnings and blank lines
// before, between and inside the tables, other tables around the DSDT. Each
// reads as the table iasl built.
TEST(DsdtFileTest, AcpidumpTextAroundTheTablesIsSkipped) {
  ScratchDir Scratch;
  auto Aml = ReadAll(SCOPED_DSDT);
  ASSERT_EQ(RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + SCOPED_DSDT + "' -o '" +
                             (Scratch / "dump.txt") + "'").Status, 0);
  const std::string Dump = ReadText(Scratch / "dump.txt");
  const std::string Warning =
      "Firmware Warning (ACPI): Incorrect checksum in table [SSDT] - 0x5A, should be 0x3C (20200925/tbprint-173)\n";
  // Another table's block: the DSDT's own with another signature.
  std::string Other = Dump;
  Other[0] = 'S';
  const size_t LastLine = Dump.rfind("\n    ", Dump.size() - 3) + 1;  // the DSDT's last hex line
  const size_t BlockEnd = Dump.find("\n\n") + 1;                     // the line after its last hex line
  struct Case {
    const char *Name;
    std::string Text;
  };
  const Case Cases[] = {
      {"WarningFirst", Warning + Dump},
      {"BlankLineFirst", "\n" + Dump},
      {"WarningRightAfterTheBlock", Dump.substr(0, BlockEnd) + Warning + Dump.substr(BlockEnd)},
      {"WarningAmongTheHexLines", Dump.substr(0, LastLine) + Warning + Dump.substr(LastLine)},
      {"TablesAndWarningsAround", Warning + Other + Warning + "\n" + Dump + Warning + Other},
      {"NoBlankLineBeforeTheNextTable", Dump.substr(0, BlockEnd) + Other},
      {"CrLfLines", std::regex_replace(Warning + Dump, std::regex("\n"), "\r\n")},
      {"WarningQuotingATableAddress",
       Dump.substr(0, LastLine) + "Firmware Warning (ACPI): table moved, DSDT @ 0x00000000BFFDF000\n" +
           Dump.substr(LastLine)},
  };
  for (const auto &C : Cases) {
    std::string Format;
    EXPECT_EQ(bringup::ParseDsdtFile("dump", std::vector<uint8_t>(C.Text.begin(), C.Text.end()), &Format), Aml)
        << C.Name;
    EXPECT_EQ(Format, "acpidump text") << C.Name;
  }
}

// A real machine's dump (QEMU's q35 tables as OVMF installs them, with the
// checksum warnings acpidump prints, before the tables and right after the
// DSDT's last line): the DSDT read is the one acpixtract extracts.
TEST(DsdtFileTest, RealDumpWithWarningsGivesWhatAcpixtractExtracts) {
  ScratchDir Scratch;
  const std::string Dump = Fixture("acpidump_ovmf_q35.txt");
  ASSERT_EQ(RunCommand(Scratch, "cd '" + Scratch.Path + "' && '" + ACPIXTRACT_EXECUTABLE + "' -s DSDT '" + Dump + "'")
                .Status,
            0);
  auto Extracted = ReadAll(Scratch / "dsdt.dat");
  ASSERT_EQ(Extracted.size(), 8232u);
  std::string Format;
  EXPECT_EQ(bringup::ReadDsdtFile(Dump, &Format), Extracted);
  EXPECT_EQ(Format, "acpidump text");
}

// The smallest and the largest tables taken are taken; one byte more than
// the largest is not (one less than the smallest: BadInputTest).
TEST(DsdtFileTest, TableSizeBoundsAreTaken) {
  for (uint32_t Length : {36u, 0x1000000u, 0x1000001u}) {
    std::vector<uint8_t> Table(Length, 0);
    std::memcpy(Table.data(), "DSDT", 4);
    std::memcpy(&Table[4], &Length, 4);
    uint8_t Sum = 0;
    for (uint8_t Byte : Table) {
      Sum = static_cast<uint8_t>(Sum + Byte);
    }
    Table[9] = static_cast<uint8_t>(-Sum);
    if (Length != 0x1000001u) {
      EXPECT_EQ(bringup::ParseDsdtFile("max", Table, nullptr).size(), Length);
    } else {
      EXPECT_THROW(bringup::ParseDsdtFile("max", Table, nullptr), bringup::InputError);
    }
  }
}

// acpidump text that holds more than the largest table taken is refused at
// the line that goes past it, before the table is checked.
TEST(DsdtFileTest, AcpidumpLinesBeyondTheLargestTableAreRefusedWhereTheyStart) {
  const size_t Largest = 0x1000000;
  std::string Text = "DSDT @ 0x0000000000000000\n";
  Text.reserve(Largest / 16 * 76 + 256);
  // Signature, then Length 0x01000000; every other byte 0.
  Text += "    0000: 44 53 44 54 00 00 00 01 00 00 00 00 00 00 00 00  DSDT............\n";
  std::string Zeros;
  for (int Byte = 0; Byte < 16; Byte++) {
    Zeros += " 00";
  }
  Zeros += "  ................\n";
  char Offset[16];
  for (size_t At = 16; At <= Largest; At += 16) {
    std::snprintf(Offset, sizeof(Offset), "%8.4zX:", At);
    Text += Offset + Zeros;
  }
  size_t LastLine = Text.rfind("\n", Text.size() - 2) + 1;
  try {
    bringup::ParseDsdtFile("big", std::vector<uint8_t>(Text.begin(), Text.end()), nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const bringup::InputError &Error) {
    EXPECT_EQ(std::string(Error.what()),
              "big: file offset " + std::to_string(LastLine) + ": DSDT above the 16777216 bytes taken");
  }
}

// Above 64 KiB acpidump's offsets grow to five digits ("   10000:").
TEST(DsdtFileTest, AcpidumpOfATableAbove64KiBReadsWhole) {
  ScratchDir Scratch;
  std::vector<uint8_t> Table(0x10024, 0);
  std::memcpy(Table.data(), "DSDT", 4);
  uint32_t Length = static_cast<uint32_t>(Table.size());
  std::memcpy(&Table[4], &Length, 4);
  Table[9] = static_cast<uint8_t>(-('D' + 'S' + 'D' + 'T' + 0x24 + 0x00 + 0x01));
  WriteAll(Scratch / "big.aml", Table);
  ASSERT_EQ(RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + (Scratch / "big.aml") + "' -o '" +
                                    (Scratch / "big.txt") + "'")
                .Status,
            0);
  ASSERT_NE(ReadText(Scratch / "big.txt").find("\n   10020: "), std::string::npos);
  EXPECT_EQ(bringup::ReadDsdtFile(Scratch / "big.txt"), Table);
}

TEST(DsdtFileTest, IncompleteTablesAreRefused) {
  ScratchDir Scratch;
  ASSERT_EQ(RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + SCOPED_DSDT + "' -o '" +
                             (Scratch / "dump.txt") + "'").Status, 0);
  std::string Dump = ReadText(Scratch / "dump.txt");
  // Line 0x0020 dropped: the next line's offset is not the one expected.
  size_t Line = Dump.find("    0020:");
  ASSERT_NE(Line, std::string::npos);
  std::string Gap = Dump.substr(0, Line) + Dump.substr(Dump.find('\n', Line) + 1);
  WriteAll(Scratch / "gap.txt", std::vector<uint8_t>(Gap.begin(), Gap.end()));
  EXPECT_THROW(
      {
        try {
          bringup::ReadDsdtFile(Scratch / "gap.txt");
        } catch (const bringup::InputError &Error) {
          EXPECT_NE(std::string(Error.what()).find("acpidump line for table offset 48 where 32 was next"),
                    std::string::npos)
              << Error.what();
          throw;
        }
      },
      bringup::InputError);
  // A binary cut short of its header's Length.
  auto Aml = ReadAll(SCOPED_DSDT);
  Aml.resize(Aml.size() - 1);
  WriteAll(Scratch / "cut.aml", Aml);
  EXPECT_THROW(bringup::ReadDsdtFile(Scratch / "cut.aml"), bringup::InputError);
}

}  // namespace

namespace {

// The attributes real dumps carry (OVMF's shell dump holds each of these)
// and a hardware error record as such: all taken as they are.
TEST(VariableFileTest, AttributesFirmwareHoldsAreTaken) {
  struct Held {
    const char16_t *Name;
    uint32_t Attributes;
  };
  const Held Cases[] = {{u"Setup", 0x7},     {u"Setup", 0x3},    {u"Foo", 0x2},  {u"Foo", 0x6},
                        {u"Foo", 0x23},      {u"Foo", 0x26},     {u"Foo", 0x27}, {u"HwErrRec0001", 0xF},
                        {u"Foo", 0x87}};
  ScratchDir Scratch;
  for (const auto &Case : Cases) {
    std::u16string Name = Case.Name;
    std::vector<uint8_t> Data(Name == u"Setup" ? 233 : 5, 0x11);
    std::string Path = Scratch / "held.bin";
    WriteAll(Path, Record(Name, kSetupGuid, Case.Attributes, Data));
    auto Variables = bringup::ReadVariableFile(Path);
    ASSERT_EQ(Variables.size(), 1u);
    EXPECT_EQ(Variables[0].Attributes, Case.Attributes);
    EXPECT_EQ(Variables[0].Data, Data);
  }
}

}  // namespace
