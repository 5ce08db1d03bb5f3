// boardsim-boot run as a board's engineer runs it: the board's variable
// dumps and DSDT in, a report that can be kept, diffed and read by scripts out.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "BringupSupport.h"

namespace {

using namespace bringup_test;
using nlohmann::json;

const std::string kSetupEfivarfs = Fixture("efivarfs/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
const std::string kAmdSetupEfivarfs = Fixture("efivarfs/AmdSetup-3a997502-647a-4c82-998e-52ef9486a247");

class BootCommandTest : public testing::Test {
 protected:
  RunResult BootWith(const std::string &Arguments) {
    RunResult Result = RunCommand(Scratch, Boot(Arguments));
    EXPECT_EQ(Result.Status, 0) << Result.Err << Result.Out;
    return Result;
  }
  json JsonWith(const std::string &Arguments) { return json::parse(BootWith("--json " + Arguments).Out); }

  ScratchDir Scratch;
};

const json &ImageNamed(const json &Report, const std::string &Name) {
  for (const auto &Image : Report.at("images")) {
    if (Image.at("name").get<std::string>() == Name) {
      return Image;
    }
  }
  throw std::runtime_error("no image " + Name);
}

const json &VariableNamed(const json &Report, const std::string &Name) {
  for (const auto &Variable : Report.at("variables")) {
    if (Variable.at("name").get<std::string>() == Name) {
      return Variable;
    }
  }
  throw std::runtime_error("no variable " + Name);
}

// (offset, old, new) of each changed byte.
std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> ByteChanges(const json &Changes) {
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> Result;
  for (const auto &Change : Changes) {
    Result.push_back({Change.at("offset").get<uint64_t>(), Change.at("old").get<uint64_t>(), Change.at("new").get<uint64_t>()});
  }
  return Result;
}

size_t AccessesBetween(const json &Report, uint64_t Low, uint64_t High) {
  size_t Count = 0;
  for (const auto &Access : Report.at("register_accesses")) {
    Count += Access.at("address").get<uint64_t>() >= Low && Access.at("address").get<uint64_t>() < High ? 1 : 0;
  }
  return Count;
}

std::vector<uint64_t> Numbers(const json &Array) {
  std::vector<uint64_t> Result;
  for (const auto &Item : Array) {
    Result.push_back(Item.get<uint64_t>());
  }
  return Result;
}

// The dump OVMF's shell wrote: NVS options 0x5A/0xA5, probe option 2, I2C
// speed codes 3 1 0 2, AT mode; UART 0 on its legacy address, UART 1 off.
TEST_F(BootCommandTest, ShellDumpOfSetupAndAmdSetupDrivesTheBoot) {
  json R = JsonWith("--variable '" + Fixture("dmpstore_all.bin") + "'");

  const auto &Nvs = R.at("nvs_area").at("protocols").at(0);
  EXPECT_EQ(Nvs.at("setup_option0").get<uint64_t>(), 0x5Au);
  EXPECT_EQ(Nvs.at("setup_option1").get<uint64_t>(), 0xA5u);
  // Probe option 2 probes: the selector at 0x0A answers (device 1), then the
  // charger at 0x09 (device 0); 0x10 is absent and changes nothing.
  EXPECT_EQ(Nvs.at("sbs_present").get<uint64_t>(), 1u);
  EXPECT_EQ(Nvs.at("sbs_device").get<uint64_t>(), 0u);
  EXPECT_TRUE(Nvs.at("ganv_points_here").get<bool>());

  // Speed codes into IC_CON bits 2:1; code 0 leaves controller 2 untouched.
  const auto &I2c = R.at("i2c_controllers");
  EXPECT_EQ(I2c.at(0).at("speed").get<uint64_t>(), 3u);
  EXPECT_EQ(I2c.at(1).at("speed").get<uint64_t>(), 1u);
  EXPECT_EQ(I2c.at(3).at("speed").get<uint64_t>(), 2u);
  EXPECT_EQ(AccessesBetween(R, 0xFEDC4000, 0xFEDC5000), 0u);
  EXPECT_GT(AccessesBetween(R, 0xFEDC5000, 0xFEDC6000), 0u);

  // UART 0 (AmdSetup byte 390 = 3) takes the legacy address that PCD 446 = 4
  // selects, COM1; UART 1 (byte 392 = 0) is off: its driver ends with
  // EFI_UNSUPPORTED and never touches the UART.
  ASSERT_EQ(R.at("serial_ports").size(), 1u);
  const auto &Port = R.at("serial_ports").at(0);
  EXPECT_EQ(Port.at("instance").get<uint64_t>(), 0u);
  EXPECT_FALSE(Port.at("memory_mapped").get<bool>());
  EXPECT_EQ(Port.at("base").get<uint64_t>(), 0x3F8u);
  EXPECT_EQ(Port.at("clock_hz").get<uint64_t>(), 1843200u);
  EXPECT_EQ(ImageNamed(R, "LegacyUart1Dxe").at("entry").get<std::string>(), "EFI_UNSUPPORTED");
  EXPECT_FALSE(ImageNamed(R, "LegacyUart1Dxe").at("resident").get<bool>());
  EXPECT_EQ(AccessesBetween(R, 0xFEDCA000, 0xFEDCB000), 0u);

  // AT mode: Setup bytes 47-48 get 0 (they held 0x2F 0x30), AmdSetup byte 389
  // gets 1, the power-failure state register powers the board on.
  const auto &Setup = VariableNamed(R, "Setup");
  EXPECT_EQ(Setup.at("writes").get<uint64_t>(), 1u);
  EXPECT_EQ(ByteChanges(Setup.at("changes")),
            (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{47, 0x2F, 0x00}, {48, 0x30, 0x00}}));
  EXPECT_EQ(ByteChanges(VariableNamed(R, "AmdSetup").at("changes")),
            (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{389, 0x00, 0x01}}));
  EXPECT_EQ(Numbers(R.at("power_fail_state").at("writes")), std::vector<uint64_t>{0x01});

  // Where each came from; the shell's own variables are named as ignored.
  EXPECT_EQ(VariableNamed(R, "Setup").at("source").get<std::string>(), Fixture("dmpstore_all.bin") + " (dmpstore -s record at file offset 1835)");
  EXPECT_EQ(VariableNamed(R, "AmdSetup").at("source").get<std::string>(), Fixture("dmpstore_all.bin") + " (dmpstore -s record at file offset 0)");
  EXPECT_EQ(VariableNamed(R, "TavrinOntraNewPowerUpVarstore").at("source").get<std::string>(), "default");
  bool BootOrderIgnored = false;
  for (const auto &Ignored : R.at("inputs").at("ignored")) {
    BootOrderIgnored |= Ignored.get<std::string>().rfind("\"BootOrder\" 8BE4DF61-93CA-11D2-AA0D-00E098032B8C from ", 0) == 0;
  }
  EXPECT_TRUE(BootOrderIgnored);
}

// The efivarfs files: NVS options 0x11/0x22 without a probe, I2C speed codes
// 2 0 3 1, ATX mode; UART 0 memory-mapped, UART 1 on its legacy address.
TEST_F(BootCommandTest, EfivarfsFilesDriveTheBoot) {
  json R = JsonWith("--variable '" + kSetupEfivarfs + "' --variable '" + kAmdSetupEfivarfs + "'");

  const auto &Nvs = R.at("nvs_area").at("protocols").at(0);
  EXPECT_EQ(Nvs.at("setup_option0").get<uint64_t>(), 0x11u);
  EXPECT_EQ(Nvs.at("setup_option1").get<uint64_t>(), 0x22u);
  EXPECT_EQ(Nvs.at("sbs_present").get<uint64_t>(), 0u);
  for (const auto &Tx : R.at("smbus_transactions")) {
    EXPECT_NE(Tx.at("io_base").get<uint64_t>(), 0x0B20u) << "probe option 0 probes nothing";
  }

  const auto &I2c = R.at("i2c_controllers");
  EXPECT_EQ(I2c.at(0).at("speed").get<uint64_t>(), 2u);
  EXPECT_EQ(I2c.at(2).at("speed").get<uint64_t>(), 3u);
  EXPECT_EQ(I2c.at(3).at("speed").get<uint64_t>(), 1u);
  EXPECT_EQ(AccessesBetween(R, 0xFEDC3000, 0xFEDC4000), 0u);

  // PCD 447 = 2 puts UART 1 at COM2, 0x2F8; UART 0 keeps its registers.
  ASSERT_EQ(R.at("serial_ports").size(), 2u);
  EXPECT_TRUE(R.at("serial_ports").at(0).at("memory_mapped").get<bool>());
  EXPECT_EQ(R.at("serial_ports").at(0).at("base").get<uint64_t>(), 0xFEDC9000u);
  EXPECT_EQ(R.at("serial_ports").at(0).at("clock_hz").get<uint64_t>(), 48000000u);
  EXPECT_FALSE(R.at("serial_ports").at(1).at("memory_mapped").get<bool>());
  EXPECT_EQ(R.at("serial_ports").at(1).at("base").get<uint64_t>(), 0x2F8u);
  // Both UARTs programmed to 115200 8N1 from the 48 MHz clock, FIFOs on.
  for (size_t Index = 0; Index < 2; Index++) {
    EXPECT_EQ(R.at("uarts").at(Index).at("divisor").get<uint64_t>(), 26u);
    EXPECT_EQ(R.at("uarts").at(Index).at("lcr").get<uint64_t>(), 0x03u);
    EXPECT_TRUE(R.at("uarts").at(Index).at("fifos").get<bool>());
  }

  // ATX mode: Setup bytes 47-48 get 2 (little-endian), AmdSetup is not
  // written, the power-failure state register is left alone.
  EXPECT_EQ(ByteChanges(VariableNamed(R, "Setup").at("changes")),
            (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{47, 0x2F, 0x02}, {48, 0x30, 0x00}}));
  EXPECT_EQ(VariableNamed(R, "AmdSetup").at("writes").get<uint64_t>(), 0u);
  EXPECT_EQ(R.at("power_fail_state").at("writes").size(), 0u);
  EXPECT_EQ(VariableNamed(R, "Setup").at("source").get<std::string>(), kSetupEfivarfs + " (efivarfs)");
}

// Files of both kinds together; a later file's variable replaces an earlier
// one's, and the report says so.
TEST_F(BootCommandTest, LaterFileReplacesAnEarlierOneAndTheReportSaysWhere) {
  std::string Text = BootWith("--no-trace --variable '" + kSetupEfivarfs + "' --variable '" +
                              Fixture("dmpstore_setup.bin") + "'").Out;
  EXPECT_NE(Text.find("  \"Setup\": " + Fixture("dmpstore_setup.bin") + " (dmpstore -s record at file offset 0), replacing " +
                      kSetupEfivarfs + " (efivarfs)\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("  \"AmdSetup\": default\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("SetupOption0 0x5A, SetupOption1 0xA5"), std::string::npos) << Text;
}

// A DSDT not written for the suite's fixtures: the region declared inside a
// scope with a root prefix. The table the drivers left disassembles cleanly
// and shows the region at the page the command names.
TEST_F(BootCommandTest, WrittenDsdtDisassemblesWithTheRegionAtTheNvsPage) {
  std::string Out = Scratch / "left.aml";
  RunResult R = BootWith("--no-trace --dsdt '" + std::string(SCOPED_DSDT) + "' --write-dsdt '" + Out + "'");
  std::smatch Page;
  ASSERT_TRUE(std::regex_search(R.Err, Page, std::regex("NVS page: 0x([0-9A-F]{8})"))) << R.Err;
  EXPECT_NE(R.Out.find("(GANV points here)"), std::string::npos);
  EXPECT_NE(R.Out.find("OperationRegion (GANV, SystemMemory, NVS page, 0x04)"), std::string::npos) << R.Out;

  auto Before = ReadAll(SCOPED_DSDT);
  auto After = ReadAll(Out);
  ASSERT_EQ(After.size(), Before.size());
  RunResult Disassembly = RunCommand(Scratch, std::string("'") + IASL_EXECUTABLE + "' -d '" + Out + "'");
  EXPECT_EQ(Disassembly.Status, 0) << Disassembly.Out << Disassembly.Err;
  EXPECT_EQ((Disassembly.Out + Disassembly.Err).find("hecksum"), std::string::npos) << Disassembly.Out;
  std::string Source = ReadText(Scratch / "left.dsl");
  EXPECT_NE(Source.find("OperationRegion (\\GANV, SystemMemory, 0x" + Page[1].str() + ", 0x0004)"),
            std::string::npos)
      << Source;
  // Nothing else moved: only the checksum, the region's offset and length.
  size_t Changed = 0;
  for (size_t Index = 0; Index < Before.size(); Index++) {
    Changed += Before[Index] != After[Index] ? 1 : 0;
  }
  EXPECT_LE(Changed, 1u + 4 + 2);
}

// The simulated board has one memory map: two runs of the same inputs, each
// a process of its own, put the NVS page at the same address and so write
// the same table and the same reports, byte for byte.
TEST_F(BootCommandTest, SameInputsInSeparateRunsGiveTheSameBytes) {
  const std::string Inputs = "--dsdt '" + std::string(SCOPED_DSDT) + "' --variable '" + Fixture("dmpstore_all.bin") + "'";
  struct Output {
    std::string Page, Table, Json, Text;
  };
  Output Runs[2];
  for (int Run = 0; Run < 2; Run++) {
    std::string Out = Scratch / ("left" + std::to_string(Run) + ".aml");
    RunResult Written = BootWith("--no-trace " + Inputs + " --write-dsdt '" + Out + "'");
    std::smatch Page;
    ASSERT_TRUE(std::regex_search(Written.Err, Page, std::regex("NVS page: 0x([0-9A-F]+)"))) << Written.Err;
    Runs[Run] = {Page[1].str(), ReadText(Out), BootWith("--json " + Inputs).Out, BootWith(Inputs).Out};
  }
  EXPECT_EQ(Runs[0].Page, Runs[1].Page);
  EXPECT_LE(std::stoull(Runs[0].Page, nullptr, 16), 0xFFFFF000ull);
  EXPECT_EQ(Runs[0].Table.size(), 219u);
  EXPECT_TRUE(Runs[0].Table == Runs[1].Table) << "the written DSDTs differ";
  EXPECT_EQ(Runs[0].Json, Runs[1].Json);
  EXPECT_EQ(Runs[0].Text, Runs[1].Text);
}

// The report's line for the DSDT names the places the drivers changed, each
// once, in table order (the region's length goes from 0xAA55 to 4); the FADT
// built around it is left alone.
TEST_F(BootCommandTest, TableChangesNameTheChecksumAndTheRegionOffsetOnce) {
  auto Aml = ReadAll(SCOPED_DSDT);
  // OperationRegion (\GANV, SystemMemory, DWordConst ...): 5B 80 5C 'GANV' 00 0C.
  const std::vector<uint8_t> Region = {0x5B, 0x80, 0x5C, 'G', 'A', 'N', 'V', 0x00, 0x0C};
  auto At = std::search(Aml.begin(), Aml.end(), Region.begin(), Region.end());
  ASSERT_NE(At, Aml.end());
  size_t Field = (At - Aml.begin()) + Region.size();
  std::string Text = BootWith("--no-trace --dsdt '" + std::string(SCOPED_DSDT) + "'").Out;
  EXPECT_NE(Text.find("  DSDT, 219 bytes, checksum valid, changes: [9] checksum -> recomputed [" +
                      std::to_string(Field) + ".." + std::to_string(Field + 3) + "] GANV offset -> NVS page [" + std::to_string(Field + 5) +
                      "] 0x55->0x04 [" + std::to_string(Field + 6) + "] 0xAA->0x00\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find(", checksum valid, changes: unchanged\n"), std::string::npos) << Text;
}

// A real machine's dump boots; its DSDT has no GANV region, which the
// report says, and nothing is patched.
TEST_F(BootCommandTest, RealDumpWithWarningLinesBoots) {
  RunResult R = BootWith("--no-trace --dsdt '" + Fixture("acpidump_ovmf_q35.txt") + "'");
  EXPECT_NE(R.Out.find("acpidump_ovmf_q35.txt (acpidump text, 8232 bytes)"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("  DSDT GANV: no GANV OperationRegion\n"), std::string::npos) << R.Out;
}

// acpidump's text and acpixtract's binary boot exactly as the AML does.
TEST_F(BootCommandTest, AcpidumpAndAcpixtractFormsBootLikeTheAml) {
  ASSERT_EQ(RunCommand(Scratch, std::string("'") + ACPIDUMP_EXECUTABLE + "' -f '" + SCOPED_DSDT + "' -o '" +
                             (Scratch / "dump.txt") + "'").Status, 0);
  ASSERT_EQ(RunCommand(Scratch, "cd '" + Scratch.Path + "' && '" + ACPIXTRACT_EXECUTABLE + "' -s DSDT dump.txt").Status, 0);
  auto Body = [](const std::string &Report) { return Report.substr(Report.find("== Images")); };
  std::string Aml = BootWith("--dsdt '" + std::string(SCOPED_DSDT) + "'").Out;
  std::string Dump = BootWith("--dsdt '" + (Scratch / "dump.txt") + "'").Out;
  std::string Extracted = BootWith("--dsdt '" + (Scratch / "dsdt.dat") + "'").Out;
  EXPECT_NE(Dump.find("  DSDT: dump.txt (acpidump text, 219 bytes)"), std::string::npos) << Dump;
  EXPECT_EQ(Body(Dump), Body(Aml));
  EXPECT_EQ(Body(Extracted), Body(Aml));
  // The trace, before the report, matches too.
  EXPECT_EQ(Dump.substr(0, Dump.find("== Inputs")), Aml.substr(0, Aml.find("== Inputs")));
}

// Two runs of one input print the same bytes, text with its trace and JSON.
TEST_F(BootCommandTest, TwoRunsOfTheSameInputPrintTheSameBytes) {
  for (const std::string &Arguments : {std::string(""), "--variable '" + Fixture("dmpstore_all.bin") + "'",
                                      "--dsdt '" + std::string(SCOPED_DSDT) + "' --only NvsAreaDxe"}) {
    for (const char *Form : {"", "--json "}) {
      std::string First = BootWith(std::string(Form) + Arguments).Out;
      std::string Second = BootWith(std::string(Form) + Arguments).Out;
      EXPECT_EQ(First, Second) << Form << Arguments;
      EXPECT_EQ(std::regex_search(First, std::regex("0x[0-9A-F]{9,}")), false) << "a host address:\n" << First;
    }
  }
}

// The JSON holds what the text says: entry statuses, what was installed, the
// NVS area, variable and table changes, the counts and the simulated time.
TEST_F(BootCommandTest, JsonHoldsTheSameFactsAsTheText) {
  std::string Arguments = "--variable '" + Fixture("dmpstore_all.bin") + "' --dsdt '" + std::string(SCOPED_DSDT) + "'";
  std::string Text = BootWith(Arguments).Out;
  json R = JsonWith(Arguments);

  std::string Expected;
  for (const auto &Image : R.at("images")) {
    Expected += "  " + Image.at("name").get<std::string>() + ": entry " + Image.at("entry").get<std::string>() +
                (Image.at("resident").get<bool>() ? ", resident\n" : ", unloaded\n");
    for (const auto &Entry : Image.at("installed")) {
      Expected += "    installed " + Entry.at("protocol").get<std::string>() + " on " + Entry.at("handle").get<std::string>() + "\n";
    }
    for (const auto &Name : Image.at("image_handle_carries")) {
      Expected += "    image handle carries " + Name.get<std::string>() + "\n";
    }
    if (Image.at("events").get<uint64_t>() != 0) {
      Expected += "    events registered: " + std::to_string(Image.at("events").get<uint64_t>()) + "\n";
    }
  }
  EXPECT_NE(Text.find("== Images\n" + Expected + "== ACPI tables\n"), std::string::npos) << Expected;

  char Line[160];
  const auto &Nvs = R.at("nvs_area").at("protocols").at(0);
  std::snprintf(Line, sizeof(Line), "SetupOption0 0x%02llX, SetupOption1 0x%02llX, SbsPresent 0x%02llX, SbsDevice 0x%02llX",
                (unsigned long long)Nvs.at("setup_option0").get<uint64_t>(), (unsigned long long)Nvs.at("setup_option1").get<uint64_t>(),
                (unsigned long long)Nvs.at("sbs_present").get<uint64_t>(), (unsigned long long)Nvs.at("sbs_device").get<uint64_t>());
  EXPECT_NE(Text.find(Line), std::string::npos) << Line;
  EXPECT_NE(Text.find("  DSDT GANV: " + R.at("nvs_area").at("dsdt_ganv").get<std::string>() + "\n"), std::string::npos);

  for (const auto &Variable : R.at("variables")) {
    std::string Head = "  \"" + Variable.at("name").get<std::string>() + "\": written " + std::to_string(Variable.at("writes").get<uint64_t>());
    std::string Bytes;
    for (const auto &[Offset, Old, New] : ByteChanges(Variable.at("changes"))) {
      std::snprintf(Line, sizeof(Line), " [%llu] 0x%02llX->0x%02llX", (unsigned long long)Offset,
                    (unsigned long long)Old, (unsigned long long)New);
      Bytes += Line;
    }
    EXPECT_NE(Text.find(Head), std::string::npos) << Head;
    EXPECT_NE(Text.find(Bytes.empty() ? " unchanged\n" : Bytes + "\n", Text.find(Head)), std::string::npos) << Bytes;
  }
  for (const auto &Table : R.at("acpi_tables")) {
    std::string Head = "  " + Table.at("signature").get<std::string>() + ", " + std::to_string(Table.at("length").get<uint64_t>()) +
                       " bytes, checksum " + (Table.at("checksum_valid").get<bool>() ? "valid" : "INVALID");
    EXPECT_NE(Text.find(Head), std::string::npos) << Head;
  }
  EXPECT_NE(Text.find("== SMBus: " + std::to_string(R.at("smbus_transactions").size()) + " transaction(s)\n"),
            std::string::npos);
  EXPECT_NE(Text.find("== Register accesses: " + std::to_string(R.at("register_accesses").size()) + "\n"),
            std::string::npos);
  EXPECT_NE(Text.find("== Stall: " + std::to_string(R.at("stall").at("total_us").get<uint64_t>()) + " us in " +
                      std::to_string(R.at("stall").at("calls").get<uint64_t>()) + " call(s)\n"),
            std::string::npos);
  EXPECT_NE(Text.find("== Simulated time: " + std::to_string(R.at("simulated_time_us").get<uint64_t>()) + " us\n"),
            std::string::npos);
  std::string Trace;
  for (const auto &TraceLine : R.at("trace")) {
    Trace += "  " + TraceLine.get<std::string>() + "\n";
  }
  EXPECT_EQ(Text.rfind("== Trace\n" + Trace + "== Inputs\n", 0), 0u);
  // The variable writes the JSON lists are the trace's SetVariable calls.
  size_t Writes = 0;
  for (size_t At = Text.find("SetVariable("); At != std::string::npos; At = Text.find("SetVariable(", At + 1)) {
    Writes++;
  }
  EXPECT_EQ(R.at("variable_writes").size(), Writes);
}

}  // namespace

namespace {

constexpr EFI_GUID kSetupVendor = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kAmdSetupVendor = {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};

// A board whose variables are not the sizes the drivers' buffers hold boots
// as the drivers meet it: a Setup one byte short still reads (AT mode from
// byte 229) and goes back at its own size; an AmdSetup one byte long fails the
// power-supply driver's read into its 1785-byte buffer, so AT mode leaves it
// unwritten. The report says which sizes differ.
TEST_F(BootCommandTest, VariablesOfOtherSizesBootAsTheDriversReadThem) {
  std::vector<uint8_t> Setup(232, 0x11);
  Setup[229] = 0;
  std::vector<uint8_t> Dump = Record(u"Setup", kSetupVendor, 7, Setup);
  std::vector<uint8_t> AmdSetup = Record(u"AmdSetup", kAmdSetupVendor, 7, std::vector<uint8_t>(1786, 0));
  Dump.insert(Dump.end(), AmdSetup.begin(), AmdSetup.end());
  WriteAll(Scratch / "sizes.bin", Dump);

  json R = JsonWith("--variable '" + Scratch / "sizes.bin" + "'");
  EXPECT_EQ(ByteChanges(VariableNamed(R, "Setup").at("changes")),
            (std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>{{47, 0x11, 0x00}, {48, 0x11, 0x00}}));
  EXPECT_EQ(VariableNamed(R, "AmdSetup").at("writes").get<uint64_t>(), 0u);
  EXPECT_EQ(R.at("power_fail_state").at("writes").size(), 1u);

  std::string Text = BootWith("--no-trace --variable '" + Scratch / "sizes.bin" + "'").Out;
  EXPECT_NE(Text.find("232 bytes where the drivers' buffer holds 233"), std::string::npos) << Text;
  EXPECT_NE(Text.find("1786 bytes where the drivers' buffer holds 1785"), std::string::npos) << Text;
}

}  // namespace
