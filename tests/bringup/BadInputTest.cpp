// boardsim-boot handed what a careless or hostile user might hand it: files
// that are not files, damaged DSDTs in both forms, empty names, outputs it
// must not replace and a write that fails part-way. Each is refused with its
// exit status and one line naming the file, the file offset and the cause;
// nothing boots, nothing is written and the old output stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include <sys/stat.h>

#include "BringupSupport.h"

namespace {

using namespace bringup_test;

const std::string kOldOutput = "the output of an earlier run\n";

std::vector<uint8_t> Bytes(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

std::vector<uint8_t> Scoped() { return ReadAll(SCOPED_DSDT); }

// The scoped fixture (219 bytes) with a 32-bit field changed and the checksum redone.
std::vector<uint8_t> WithLength(std::vector<uint8_t> Table, uint32_t Length) {
  for (int Index = 0; Index < 4; Index++) {
    Table[4 + Index] = static_cast<uint8_t>(Length >> (8 * Index));
  }
  uint8_t Sum = 0;
  Table[9] = 0;
  for (uint8_t Byte : Table) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  Table[9] = static_cast<uint8_t>(-Sum);
  return Table;
}

// acpidump's text of the scoped fixture: "DSDT @ 0x0000000000000000\n" (26
// bytes), then lines of 76 bytes, "    0000: " and sixteen "XX " to a line.
std::string Dump() {
  static std::string Text;
  if (Text.empty()) {
    ScratchDir Scratch;
    RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + SCOPED_DSDT + "' -o '" +
                            (Scratch / "dump.txt") + "'");
    Text = ReadText(Scratch / "dump.txt");
  }
  return Text;
}
size_t DumpLine(size_t Line) { return 26 + 76 * Line; }

// A line acpidump prints among the tables when a table's checksum is off.
const std::string kWarning =
    "Firmware Warning (ACPI): Incorrect checksum in table [SSDT] - 0x5A, should be 0x3C (20200925/tbprint-173)\n";

struct BadInput {
  const char *Name;
  // Makes the input in the scratch directory; returns the arguments.
  std::function<std::string(const std::string &Dir)> Arrange;
  int Status;
  std::string Message;  // stderr, "@" for the scratch directory
  bool ReadsAsDsdt = false;  // @/in is a DSDT file the reader refuses with the same message
  bool FileSizeLimit = false;  // run with a 1 KiB limit on the size of files written
};

std::string DsdtFile(const std::string &Dir, const std::vector<uint8_t> &Content) {
  WriteAll(Dir + "/in", Content);
  return "--dsdt '" + Dir + "/in'";
}

std::string Make(const std::string &Dir, const std::string &Shell, const std::string &Arguments) {
  std::system(("cd '" + Dir + "' && " + Shell).c_str());
  return Arguments;
}

const std::vector<BadInput> &Cases() {
  static const std::vector<BadInput> List = {
      // Files that are not regular files, and files too large to be inputs.
      {"DsdtIsADirectory", [](auto D) { return Make(D, "mkdir dir", "--dsdt '" + D + "/dir'"); }, 2,
       "refused: @/dir: file offset 0: a directory, not a regular file"},
      {"VariableIsADirectory", [](auto D) { return Make(D, "mkdir dir", "--variable '" + D + "/dir'"); }, 2,
       "refused: @/dir: file offset 0: a directory, not a regular file"},
      {"DsdtIsDevZero", [](auto) { return std::string("--dsdt /dev/zero"); }, 2,
       "refused: /dev/zero: file offset 0: a device, not a regular file"},
      {"VariableIsAFifoWithoutWriter", [](auto D) { return Make(D, "mkfifo fifo", "--variable '" + D + "/fifo'"); },
       2, "refused: @/fifo: file offset 0: a FIFO, not a regular file"},
      {"DsdtFileAboveItsBound",
       [](auto D) { return Make(D, "truncate -s 268435457 big.txt", "--dsdt '" + D + "/big.txt'"); }, 2,
       "refused: @/big.txt: file offset 0: 268435457 bytes, more than the 268435456 this tool reads"},
      {"VariableFileAboveItsBound",
       [](auto D) { return Make(D, "truncate -s 67108865 big.bin", "--variable '" + D + "/big.bin'"); }, 2,
       "refused: @/big.bin: file offset 0: 67108865 bytes, more than the 67108864 this tool reads"},
      {"CompareIsADirectory", [](auto D) { return Make(D, "mkdir dir", "--compare '" + D + "/dir'"); }, 2,
       "refused: @/dir: a directory, not a regular file"},
      {"CompareIsDevZero", [](auto) { return std::string("--compare /dev/zero"); }, 2,
       "refused: /dev/zero: a device, not a regular file"},
      {"CompareIsAFifoWithoutWriter", [](auto D) { return Make(D, "mkfifo fifo", "--compare '" + D + "/fifo'"); },
       2, "refused: @/fifo: a FIFO, not a regular file"},
      {"MissingFile", [](auto D) { return "--variable '" + D + "/none'"; }, 2,
       "refused: @/none: file offset 0: cannot be opened: No such file or directory"},
      // Empty names, which would otherwise mean "none".
      {"EmptyDsdtName", [](auto) { return std::string("--dsdt ''"); }, 2, "--dsdt: an empty file name"},
      {"EmptyVariableName", [](auto) { return std::string("--variable ''"); }, 2, "--variable: an empty file name"},
      {"EmptyCompareName", [](auto) { return std::string("--compare ''"); }, 2, "--compare: an empty file name"},
      {"EmptyOutputName", [](auto) { return std::string("--write-dsdt ''"); }, 2, "--write-dsdt: an empty file name"},
      // Outputs that are not regular files are not replaced.
      {"OutputIsADevice", [](auto) { return std::string("--write-dsdt /dev/full"); }, 2,
       "refused: --write-dsdt /dev/full: a device; only a regular file is replaced"},
      {"OutputIsADirectory", [](auto D) { return Make(D, "mkdir dir", "--write-dsdt '" + D + "/dir'"); }, 2,
       "refused: --write-dsdt @/dir: a directory; only a regular file is replaced"},
      {"OutputIsASymbolicLink", [](auto D) { return Make(D, "ln -s old.aml link", "--write-dsdt '" + D + "/link'"); },
       2, "refused: --write-dsdt @/link: a symbolic link; only a regular file is replaced"},
      {"OutputInAMissingDirectory", [](auto D) { return "--write-dsdt '" + D + "/none/out.aml'"; }, 2,
       "refused: --write-dsdt @/none/out.aml: no directory @/none to write it in"},
      {"OutputUnderARegularFile", [](auto D) { return "--write-dsdt '" + D + "/old.aml/out.aml'"; }, 2,
       "refused: --write-dsdt @/old.aml/out.aml: @/old.aml is a regular file, not a directory to write it in"},
      {"OutputUnderAFifo", [](auto D) { return Make(D, "mkfifo fifo", "--write-dsdt '" + D + "/fifo/out.aml'"); }, 2,
       "refused: --write-dsdt @/fifo/out.aml: @/fifo is a FIFO, not a directory to write it in"},
      // The write fails part-way (a full disk): the old output stays, no
      // temporary file is left, and the command fails.
      {"OutputWriteFailsPartWay",
       [](auto D) {
         auto Table = Scoped();
         Table.resize(2048, 0);  // ZeroOps behind the scoped table's terms
         return DsdtFile(D, WithLength(Table, 2048)) + " --write-dsdt '" + D + "/old.aml'";
       },
       1, "--write-dsdt: @/old.aml: cannot be written: File too large", false, true},
      // DSDTs as AML.
      {"EmptyDsdt", [](auto D) { return DsdtFile(D, {}); }, 2,
       "refused: @/in: file offset 0: neither a DSDT (AML binary) nor acpidump text", true},
      {"DsdtShorterThanAHeader", [](auto D) { return DsdtFile(D, Bytes(std::string("DSDT\x0e\0\0\0\x02\0ABCD", 14))); }, 2,
       "refused: @/in: file offset 0: short table: 14 bytes, less than its 36-byte header", true},
      {"DsdtLengthBelowTheHeader", [](auto D) { return DsdtFile(D, WithLength(Scoped(), 35)); }, 2,
       "refused: @/in: file offset 4: table Length 35 (table offset 4) is less than the 36-byte header", true},
      {"DsdtLengthAboveTheBound", [](auto D) { return DsdtFile(D, WithLength(Scoped(), 0x1000001)); }, 2,
       "refused: @/in: file offset 4: table Length 16777217 (table offset 4) is above the 16777216 bytes taken", true},
      {"DsdtCutShort",
       [](auto D) {
         auto Table = Scoped();
         Table.pop_back();
         return DsdtFile(D, Table);
       },
       2, "refused: @/in: file offset 4: table Length 219 (table offset 4) with 218 bytes present: the table is cut short",
       true},
      {"DsdtWithBytesBehindItsLength",
       [](auto D) {
         auto Table = Scoped();
         Table.insert(Table.end(), {0, 0, 0});
         return DsdtFile(D, Table);
       },
       2, "refused: @/in: file offset 219: 3 bytes behind the end of the table that table Length 219 (table offset 4) gives",
       true},
      {"DsdtChecksumOff",
       [](auto D) {
         auto Table = Scoped();
         Table[9] = static_cast<uint8_t>(Table[9] + 1);  // the sum becomes 1
         return DsdtFile(D, Table);
       },
       2, "", true},
      {"DsdtOfMaximumSizePlusOne",
       [](auto D) {
         auto Table = Scoped();
         Table.resize(0x1000001, 0);
         return DsdtFile(D, WithLength(Table, 0x1000001));
       },
       2, "refused: @/in: file offset 4: table Length 16777217 (table offset 4) is above the 16777216 bytes taken", true},
      // DSDTs as acpidump text.
      {"AcpidumpLengthBelowItsData",
       [](auto D) {
         std::string Text = Dump();
         Text.replace(DumpLine(0) + 10 + 3 * 4, 2, "DA");  // Length 218 of 219 bytes
         return DsdtFile(D, Bytes(Text));
       },
       2,
       "refused: @/in: file offset " + std::to_string(DumpLine(13) + 10 + 3 * 10) +
           ": 1 bytes behind the end of the table that table Length 218 (table offset 4) gives",
       true},
      {"AcpidumpWithASecondDsdt", [](auto D) { return DsdtFile(D, Bytes(Dump() + Dump())); }, 2,
       "refused: @/in: file offset " + std::to_string(Dump().size()) +
           ": a second DSDT in the dump; the first opens at file offset 0",
       true},
      {"AcpidumpLineWithoutAColon",
       [](auto D) {
         std::string Text = Dump();
         Text.insert(DumpLine(2), "    garbage\n");
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(2)) +
              ": acpidump line inside the DSDT without a hex table offset and ':'",
       true},
      {"AcpidumpLineWithA17thByte",
       [](auto D) {
         std::string Text = Dump();
         Text.insert(DumpLine(1) + 10 + 3 * 16 - 1, " 00");
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(1) + 10 + 3 * 16 - 1) +
              ": acpidump line with a 17th byte",
       true},
      {"AcpidumpByteOfOneDigit",
       [](auto D) {
         std::string Text = Dump();
         Text.replace(DumpLine(1) + 10 + 3 * 5, 3, "5 ");  // the line's sixth byte loses a digit
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(1) + 10 + 3 * 5 - 1) +
              ": acpidump line with \" 5 4E 56\" where a hex byte or the ASCII column belongs",
       true},
      {"AcpidumpByteOfThreeDigits",
       [](auto D) {
         std::string Text = Dump();
         Text.insert(DumpLine(1) + 10 + 3 * 5 + 2, "7");  // the line's sixth byte gains a digit
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(1) + 10 + 3 * 5 - 1) + ": acpidump line with \" " +
              Dump().substr(DumpLine(1) + 10 + 3 * 5, 2) + "7 " + Dump().substr(DumpLine(1) + 10 + 3 * 6, 3) +
              "\" where a hex byte or the ASCII column belongs",
       true},
      {"AcpidumpLineAfterAShortLine",
       [](auto D) {
         std::string Text = Dump();
         Text.replace(DumpLine(1) + 10 + 3 * 8 - 1, 3 * 8, "");  // line 0x10 holds 8 bytes
         Text.replace(Text.find("    0020:"), 9, "    0018:");
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(2) - 24) +
              ": acpidump line for table offset 24 where the line before held fewer than 16 bytes",
       true},
      {"AcpidumpTableSignedOtherwise",
       [](auto D) {
         std::string Text = Dump();
         Text.replace(DumpLine(0) + 10 + 3 * 2, 5, "54 44");  // "DSTD" under a "DSDT @" line
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(0) + 10) +
              ": table signed \"DSTD\" (table offset 0), not DSDT",
       true},
      {"AcpidumpLineBeyondTheBytesSoFar",
       [](auto D) {
         std::string Text = Dump();
         Text.erase(DumpLine(2), 76);  // line 0x20 lost: 0x30 follows 0x10
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(2)) +
              ": acpidump line for table offset 48 where 32 was next",
       true},
      {"AcpidumpBlankLineInsideTheDsdt",
       [](auto D) {
         std::string Text = Dump();
         Text.insert(DumpLine(3), "\n");  // closes the table after 48 bytes
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset " + std::to_string(DumpLine(0) + 10 + 3 * 4) +
              ": table Length 219 (table offset 4) with 48 bytes present: the table is cut short",
       true},
      {"AcpidumpWarningsAndNoDsdt",
       [](auto D) {
         std::string Text = Dump();
         Text[0] = 'S';
         return DsdtFile(D, Bytes("\n" + kWarning + Text + kWarning));
       },
       2, "refused: @/in: file offset 0: acpidump text without a DSDT", true},
      {"AcpidumpWithoutADsdt",
       [](auto D) {
         std::string Text = Dump();
         Text[0] = 'S';
         return DsdtFile(D, Bytes(Text));
       },
       2, "refused: @/in: file offset 0: acpidump text without a DSDT", true},
  };
  return List;
}

void PrintTo(const BadInput &Case, std::ostream *Out) { *Out << Case.Name; }

std::string Substitute(std::string Text, const std::string &Dir) {
  for (size_t At = Text.find('@'); At != std::string::npos; At = Text.find('@', At + Dir.size())) {
    Text.replace(At, 1, Dir);
  }
  return Text;
}

std::vector<std::string> Listing(const std::string &Dir) {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
    std::string Name = Entry.path().filename().string();
    if (Name != "run.out" && Name != "run.err") {
      Names.push_back(Name);
    }
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, IsRefusedAndNothingIsWritten) {
  const BadInput &Case = GetParam();
  ScratchDir Scratch;
  WriteAll(Scratch / "old.aml", Bytes(kOldOutput));
  std::string Arguments = Case.Arrange(Scratch.Path);
  auto Before = Listing(Scratch.Path);
  std::string Expected = Substitute(Case.Message, Scratch.Path);
  if (Case.ReadsAsDsdt && !Expected.empty()) {
    try {
      bringup::ReadDsdtFile(Scratch / "in");
      ADD_FAILURE() << "accepted";
    } catch (const bringup::InputError &Error) {
      EXPECT_EQ("refused: " + std::string(Error.what()), Expected);
    }
  }
  // The old output is named first; a case's own --write-dsdt comes later
  // and wins. A hang ends at the guard's limit with status 124.
  std::string Limit = Case.FileSizeLimit ? "trap '' XFSZ; ulimit -f 1; " : "";
  auto Result = RunCommand(Scratch, Limit + "exec timeout 120 " +
                                        Boot("--no-trace --write-dsdt '" + (Scratch / "old.aml") + "' " + Arguments));
  EXPECT_EQ(Result.Status, Case.Status) << Result.Err;
  EXPECT_EQ(Result.Out, "");
  if (Expected.empty()) {
    // The checksum case: the message names the fixture's checksum byte, plus one.
    EXPECT_TRUE(std::regex_match(Result.Err, std::regex("refused: " + Scratch.Path +
                                                        "/in: file offset 9: checksum 0x[0-9A-F]{2} \\(table offset 9\\) "
                                                        "leaves the table summing to 0x01, not 0\n")))
        << Result.Err;
  } else {
    EXPECT_EQ(Result.Err, Expected + "\n");
  }
  EXPECT_EQ(ReadText(Scratch / "old.aml"), kOldOutput);
  EXPECT_EQ(Listing(Scratch.Path), Before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BadInput> &Info) { return std::string(Info.param.Name); });

// A successful write replaces the old output and leaves nothing beside it.
TEST(OutputTest, WriteReplacesTheOldOutputAndLeavesNothingBeside) {
  ScratchDir Scratch;
  WriteAll(Scratch / "old.aml", Bytes(kOldOutput));
  auto Result = RunCommand(Scratch, Boot("--no-trace --dsdt '" + std::string(SCOPED_DSDT) + "' --write-dsdt '" +
                                         (Scratch / "old.aml") + "'"));
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  auto Written = ReadAll(Scratch / "old.aml");
  ASSERT_EQ(Written.size(), 219u);
  EXPECT_EQ(std::string(Written.begin(), Written.begin() + 4), "DSDT");
  EXPECT_EQ(Listing(Scratch.Path), std::vector<std::string>{"old.aml"});
}

// The output keeps the mode of the file it replaces; a new one gets what
// the umask leaves of 0666, as any file the user creates.
TEST(OutputTest, ReplacedOutputKeepsItsModeAndANewOneFollowsTheUmask) {
  struct Case {
    int OldMode;  // -1: no old output
    int Umask;
    int Expected;
  };
  const Case Cases[] = {{0600, 022, 0600}, {0755, 077, 0755}, {0444, 0, 0444}, {-1, 027, 0640}, {-1, 002, 0664}};
  for (const auto &C : Cases) {
    ScratchDir Scratch;
    std::string Out = Scratch / "out.aml";
    if (C.OldMode >= 0) {
      WriteAll(Out, Bytes(kOldOutput));
      ASSERT_EQ(::chmod(Out.c_str(), C.OldMode), 0);
    }
    char Umask[8];
    std::snprintf(Umask, sizeof(Umask), "%03o", C.Umask);
    auto Result = RunCommand(Scratch, std::string("umask ") + Umask + "; " +
                                          Boot("--no-trace --dsdt '" + std::string(SCOPED_DSDT) + "' --write-dsdt '" +
                                               Out + "'"));
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    struct stat Info;
    ASSERT_EQ(::stat(Out.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, static_cast<unsigned>(C.Expected)) << "old mode " << std::oct << C.OldMode;
    EXPECT_EQ(ReadAll(Out).size(), 219u);  // the table, not the old output
  }
}

// Faults of the board's own DSDT that the drivers pass over are named in the
// report, as text and as JSON; a sound DSDT gets no warning.
TEST(GanvWarningTest, RegionOutsideMemoryOrDeclaredTwiceIsWarnedAbout) {
  struct Case {
    const char *File;
    const char *Warning;  // a regular expression; empty: none
  };
  const Case Cases[] = {
      {"dsdt_ganv_system_io.aml", "GANV is not a SystemMemory region; the NVS area is in memory"},
      {"dsdt_ganv_twice.aml", "GANV declared again at table offset [0-9]+; the drivers point only the first at the NVS page"},
      {"dsdt_scoped_ganv.aml", ""},
  };
  ScratchDir Scratch;
  for (const auto &C : Cases) {
    std::string Dsdt = std::string(BRINGUP_AML_DIR) + "/" + C.File;
    auto Text = RunCommand(Scratch, Boot("--no-trace --dsdt '" + Dsdt + "'"));
    auto Json = RunCommand(Scratch, Boot("--json --no-trace --dsdt '" + Dsdt + "'"));
    ASSERT_EQ(Text.Status, 0) << Text.Err;
    ASSERT_EQ(Json.Status, 0) << Json.Err;
    nlohmann::json Report = nlohmann::json::parse(Json.Out);
    const auto &Warnings = Report.at("nvs_area").at("dsdt_ganv_warnings");
    std::smatch Line;
    bool Found = std::regex_search(Text.Out, Line, std::regex("\n  WARNING: ([^\n]*)\n"));
    if (C.Warning[0] == '\0') {
      EXPECT_FALSE(Found) << C.File << Text.Out;
      EXPECT_EQ(Warnings.size(), 0u) << C.File;
      continue;
    }
    ASSERT_TRUE(Found) << C.File << Text.Out;
    EXPECT_TRUE(std::regex_match(Line[1].str(), std::regex(C.Warning))) << Line[1];
    ASSERT_EQ(Warnings.size(), 1u) << C.File;
    EXPECT_EQ(Warnings[0].get<std::string>(), Line[1].str());
    // The drivers still point the first declaration at the page.
    EXPECT_NE(Text.Out.find("(GANV points here)"), std::string::npos) << C.File;
  }
}

// A GANV region the drivers cannot patch in place is left alone, and the
// report says which operand is in which form and what to write instead.
TEST(GanvFormTest, RegionInAnotherFormSaysWhatToWrite) {
  struct Case {
    const char *File;
    const char *Operand;
  };
  const Case Cases[] = {
      {"dsdt_ganv_natural.aml", "its length is a ByteConst"},
      {"dsdt_ganv_word_offset.aml", "its offset is a WordConst"},
  };
  ScratchDir Scratch;
  for (const auto &C : Cases) {
    auto Result = RunCommand(Scratch, Boot("--no-trace --dsdt '" + std::string(BRINGUP_AML_DIR) + "/" + C.File + "'"));
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    std::smatch Line;
    ASSERT_TRUE(std::regex_search(Result.Out, Line, std::regex("\n  DSDT GANV: ([^\n]*)\n"))) << Result.Out;
    EXPECT_EQ(Line[1].str(), "OperationRegion at table offset 36, " + std::string(C.Operand) +
                                 "; the drivers patch only a DWordConst offset and a WordConst length: declare it "
                                 "with placeholders that compile to those forms, e.g. OperationRegion (GANV, "
                                 "SystemMemory, 0xFFFF0000, 0xAA55)")
        << C.File;
    EXPECT_EQ(Result.Out.find("(GANV points here)"), std::string::npos) << C.File;
  }
}

// A name with control characters, as any dump may hold, prints escaped:
// nothing of it reaches the terminal raw.
TEST(ReportNameTest, ControlCharactersInNamesPrintEscaped) {
  ScratchDir Scratch;
  auto File = ReadAll(Fixture("dmpstore_setup.bin"));
  const EFI_GUID Guid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  auto Odd = Record(u"Bad\x1B[2J\\\x7F\u263A", Guid, 7, {1});
  File.insert(File.end(), Odd.begin(), Odd.end());
  WriteAll(Scratch / "vars.bin", File);
  auto Result = RunCommand(Scratch, Boot("--no-trace --variable '" + (Scratch / "vars.bin") + "'"));
  ASSERT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_NE(Result.Out.find("  ignored: \"Bad\\x1B[2J\\x5C\\x7F\\u263A\" 11111111-2222-3333-0404-050505050505 from "),
            std::string::npos)
      << Result.Out;
  EXPECT_EQ(Result.Out.find('\x1B'), std::string::npos);
  EXPECT_EQ(Result.Out.find('\x7F'), std::string::npos);
}

}  // namespace
