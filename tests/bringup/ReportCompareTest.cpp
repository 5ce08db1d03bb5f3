// boardsim-boot --compare: the board application's report from a live board
// beside the prediction from the same run's variables and DSDT (the live
// boards: ReportCompareSupport.h).
#include "ReportCompareSupport.h"

namespace {

using namespace bringup_test;
using namespace report_compare_test;

// The board as predicted: every fact agrees, one line each, from a DSDT whose
// GANV already points at the live board's page.
TEST_F(ReportCompareTest, TheSameBoardAgreesFactByFact) {
  LiveRun Live = BootLive({});
  Outcome O = Compare(Live, Live);
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
  EXPECT_EQ(With(O, "no device"), std::set<std::string>{}) << O.Out;
  // One line for every fact of the document, whatever its verdict.
  std::set<std::string> Keys;
  for (const auto &Item : Live.Report["facts"].items()) {
    Keys.insert(Item.key());
  }
  std::set<std::string> Shown;
  for (const auto &Entry : O.Lines) {
    Shown.insert(Entry.first);
  }
  EXPECT_EQ(Shown, Keys);
  EXPECT_NE(O.Out.find("agrees    nvs.area                                 NVS page | NVS page"), std::string::npos)
      << O.Out;
  EXPECT_NE(O.Out.find("agrees    dsdt.ganv_offset                         NVS page | NVS page"), std::string::npos)
      << O.Out;
}

// The controller's own text, capabilities and auxiliary value come from the
// live report: the prediction boots with that controller and shows them.
TEST_F(ReportCompareTest, ThePredictionTakesTheLiveControllersOwnRegisters) {
  LiveRun Live = BootLive({{}, [](sim::Board &B) {
                             B.Controller().SetInfoText("BRDCTL-0042");
                             B.Controller().SetCapabilities({0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88});
                             B.Controller().SetAuxValue(0x1234);
                           }, nullptr});
  Outcome O = Compare(Live, Live);
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  for (const char *Line : {"info      controller.info_string                   \"BRDCTL-0042\" | \"BRDCTL-0042\"\n",
                           "info      controller.capabilities                  11 02 33 44 80 66 77 88 | "
                           "11 02 33 44 80 66 77 88\n",
                           "info      controller.aux_value                     4660 (0x1234) | 4660 (0x1234)\n"}) {
    EXPECT_NE(O.Out.find(Line), std::string::npos) << Line << O.Out;
  }
}

// Each way a board goes wrong, named fact by fact, and the comparison fails.
TEST_F(ReportCompareTest, PlantedDifferencesAreNamedAndFail) {
  LiveRun Dump = BootLive({});
  struct Case {
    const char *What;
    LiveBoard Board;
    std::set<std::string> Differs;
  };
  const Case Cases[] = {
      // I2C controller 0's speed code (Setup byte 220) changed from 2 to 1
      // in setup after the dump was taken.
      {"Setup byte changed between dump and boot",
       {{}, [](sim::Board &B) { SetupByte(B, 220) = 1; }, nullptr},
       {"variable.Setup", "i2c.0.ic_con"}},
      // The watchdog driver missing from the firmware: no image, and the
      // controller never gets its timeout.
      {"image left out", {{"TavrinOntraWatchdogDxe"}, nullptr, nullptr},
       {"image.TavrinOntraWatchdogDxe.file", "image.TavrinOntraWatchdogDxe.resident",
        "image.TavrinOntraWatchdogDxe.carried", "image.TavrinOntraWatchdogDxe.depex", "controller.watchdog_timeout"}},
      // Something changed the DSDT's body after the drivers' checksum.
      {"DSDT byte changed after the NVS drivers",
       {{}, nullptr, [](sim::Board &B) { reinterpret_cast<uint8_t *>(FindDsdt(B))[FindDsdt(B)->Length - 1] ^= 0x01; }},
       {"dsdt.checksum_valid"}},
      // ... or moved the GANV region off the NVS page.
      {"GANV offset changed after the NVS drivers",
       {{}, nullptr, [](sim::Board &B) { GanvOffsetByte(B) ^= 0x10; }},
       {"dsdt.ganv_offset", "dsdt.checksum_valid"}},
  };
  for (const auto &C : Cases) {
    LiveRun Live = BootLive(C.Board);
    Outcome O = Compare(Live, Dump);
    EXPECT_EQ(O.Status, 1) << C.What << "\n" << O.Out << O.Err;
    EXPECT_EQ(With(O, "DIFFERS"), C.Differs) << C.What << "\n" << O.Out;
    std::string Summary = O.Out.substr(O.Out.rfind("== "));
    for (const auto &Key : C.Differs) {
      EXPECT_NE(Summary.find(Key), std::string::npos) << C.What << ": " << Summary;
    }
  }
}

// A difference in a multi-byte fact says where and what.
TEST_F(ReportCompareTest, ByteDifferencesNameTheOffsetAndBothValues) {
  LiveRun Dump = BootLive({});
  LiveRun Live = BootLive({{}, [](sim::Board &B) { SetupByte(B, 220) = 1; }, nullptr});
  Outcome O = Compare(Live, Dump);
  std::regex SetupLine("DIFFERS +variable\\.Setup +233 bytes \\| 233 bytes  -- byte 220 predicted 02 live 01\\n");
  EXPECT_TRUE(std::regex_search(O.Out, SetupLine)) << O.Out;
  // IC_CON speed field, bits 2:1: fast mode (2) predicted, standard (1) live.
  std::smatch M;
  ASSERT_TRUE(std::regex_search(O.Out, M, std::regex("DIFFERS +i2c\\.0\\.ic_con +0x([0-9A-F]{8}) \\| 0x([0-9A-F]{8})")))
      << O.Out;
  EXPECT_EQ((std::stoul(M[1], nullptr, 16) >> 1) & 3, 2u);
  EXPECT_EQ((std::stoul(M[2], nullptr, 16) >> 1) & 3, 1u);
}

// A device the live board does not have reads all ones: its lines say "no
// device at" its address instead of listing bits, and they do not fail the
// comparison; so do the facts of the driver that depends on it.
TEST_F(ReportCompareTest, AllOnesRegistersAreNamedAsNoDevice) {
  LiveRun Dump = BootLive({});
  struct Case {
    const char *What;
    std::function<void(sim::Board &)> Remove;
    const char *Address;
    std::set<std::string> Explained;
  };
  const Case Cases[] = {
      {"I2C controller 2", [](sim::Board &B) { B.Core().Bus().Unmap(&B.I2c(2)); }, "0xFEDC4000",
       {"i2c.2.ic_con", "i2c.2.ic_enable"}},
      {"UART 1", [](sim::Board &B) { B.Core().Bus().Unmap(&B.Uart(1)); }, "0xFEDCA000",
       {"uart.1.lcr", "uart.1.ier", "uart.1.iir", "uart.1.mcr", "uart.1.divisor"}},
  };
  for (const auto &C : Cases) {
    LiveRun Live = BootLive({{}, C.Remove, nullptr});
    Outcome O = Compare(Live, Dump);
    EXPECT_EQ(O.Status, 0) << C.What << "\n" << O.Out;
    EXPECT_EQ(With(O, "no device"), C.Explained) << C.What << "\n" << O.Out;
    EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << C.What << "\n" << O.Out;
    EXPECT_NE(O.Out.find(std::string("| no device at ") + C.Address), std::string::npos) << O.Out;
    EXPECT_EQ(O.Out.find("| 0xFFFFFFFF"), std::string::npos) << O.Out;
    EXPECT_EQ(O.Out.find("| 0xFF "), std::string::npos) << O.Out;
  }
}

// Under QEMU nothing decodes the chipset's registers and they read 0; its
// SMBIOS names QEMU, so those zeros are named as missing devices, with the
// UART drivers that cannot program a UART that never goes idle. The same
// zeros on another machine are differences.
TEST_F(ReportCompareTest, QemuZerosAreMissingDevicesOnlyUnderQemu) {
  LiveRun Dump = BootLive({});
  // What the OVMF run shows: the UART drivers unloaded, their ports absent.
  LiveRun Live = BootLive({{"LegacyUart0Dxe", "LegacyUart1Dxe"}, nullptr, nullptr});
  Json &Facts = Live.Report["facts"];
  for (const auto &Row : BOARD_REPORT_FACT_TABLE) {
    if (Row.Kind == BOARD_REPORT_KIND::Register) {
      Facts[Row.Key]["value"] = 0;
    }
  }
  Facts["uart.0.divisor"] = {{"status", "EFI_ACCESS_DENIED"}};
  Facts["uart.1.divisor"] = {{"status", "EFI_ACCESS_DENIED"}};
  for (const char *Maker : {"QEMU", "Another Maker"}) {
    Facts["platform.system_manufacturer"] = {{"status", "EFI_SUCCESS"}, {"value", Maker}};
    Outcome O = Compare(Live.Report.dump(), Dump);
    std::set<std::string> Missing = With(O, std::string(Maker) == "QEMU" ? "no device" : "DIFFERS");
    for (const char *Key : {"power_fail_state", "i2c.0.ic_con", "i2c.3.ic_con", "uart.0.lcr", "uart.1.iir",
                            "image.LegacyUart0Dxe.resident", "serial_port.1.device_path"}) {
      EXPECT_EQ(Missing.count(Key), 1u) << Maker << ": " << Key << "\n" << O.Out;
    }
    if (std::string(Maker) == "QEMU") {
      EXPECT_EQ(O.Status, 0) << O.Out;
      EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
      EXPECT_NE(O.Out.find("no device at 0xFEDC9000 (QEMU has no UART 0; it reads 0)"), std::string::npos) << O.Out;
    } else {
      EXPECT_EQ(O.Status, 1) << O.Out;
      EXPECT_EQ(With(O, "no device"), std::set<std::string>{}) << O.Out;
    }
  }
}

// A register is compared in the bits the board layer sets, and only there:
// IC_CON's speed field (bits 2:1), the power-failure state's low nibble,
// IIR's FIFO bits (7:6). A fact absent on both sides is compared by the
// status that says why.
TEST_F(ReportCompareTest, RegistersDifferInTheLayersBitsAndAbsentFactsByTheirStatus) {
  LiveRun Dump = BootLive({});
  const struct {
    const char *Key;
    std::function<void(Json &)> Edit;
    const char *Verdict;
    const char *Note;
  } Cases[] = {
      {"i2c.1.ic_con", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x100; }, "agrees",
       "other bits are not its own"},
      {"i2c.1.ic_con", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x04; }, "DIFFERS", "differ"},
      {"power_fail_state", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x10; }, "agrees",
       "other bits are not its own"},
      {"power_fail_state", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x08; }, "DIFFERS", "differ"},
      {"uart.1.iir", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x01; }, "agrees",
       "other bits are not its own"},
      {"uart.1.iir", [](Json &F) { F["value"] = F["value"].get<uint64_t>() ^ 0x40; }, "DIFFERS", "differ"},
      {"uart.0.divisor", [](Json &F) { F["status"] = "EFI_DEVICE_ERROR"; }, "DIFFERS", "absent with another status"},
      {"image.NvsAreaDxe.file", [](Json &F) { F["status"] = "EFI_ACCESS_DENIED"; }, "DIFFERS",
       "absent with another status"},
      {"image.NvsAreaDxe.file", [](Json &F) { F["status"] = "EFI_NOT_FOUND"; }, "agrees", ""},
  };
  for (const auto &C : Cases) {
    LiveRun Live = Dump;
    C.Edit(Live.Report["facts"][C.Key]);
    Outcome O = Compare(Live, Dump);
    std::string What = std::string(C.Key) + " " + Live.Report["facts"][C.Key].dump();
    EXPECT_EQ(O.Lines[C.Key], C.Verdict) << What << "\n" << O.Out;
    EXPECT_EQ(O.Status, std::string(C.Verdict) == "DIFFERS" ? 1 : 0) << What << "\n" << O.Out << O.Err;
    std::smatch M;
    ASSERT_TRUE(std::regex_search(O.Out, M, std::regex(std::string("  ") + C.Verdict + " +" +
                                                        std::regex_replace(C.Key, std::regex("\\."), "\\.") +
                                                        " .*")))
        << What << "\n" << O.Out;
    EXPECT_NE(M.str().find(C.Note), std::string::npos) << What << "\n" << M.str();
  }
}

// The report cut from a serial log, between its marker lines, with the
// console's carriage returns.
TEST_F(ReportCompareTest, ReportIsCutFromASerialLog) {
  LiveRun Live = BootLive({});
  std::string Log = "Shell> fs0:\\BoardLayerReport.efi\r\nreading the board\r\n" +
                    std::string(BOARD_REPORT_BEGIN_MARKER) + "\r\n" + Live.Report.dump(1) + "\r\n" +
                    BOARD_REPORT_END_MARKER + "\r\nShell> ";
  Outcome O = Compare(Log, Live);
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{});
}

// Input that is not a report of this board is refused with its cause before
// anything boots: nothing on stdout, no DSDT written.
TEST_F(ReportCompareTest, BadInputIsRefusedWithItsCauseAndNothingRuns) {
  LiveRun Live = BootLive({});
  std::string Good = Live.Report.dump(1);
  auto Edited = [&](const std::function<void(Json &)> &Edit) {
    Json Copy = Live.Report;
    Edit(Copy);
    return Copy.dump(1);
  };
  // Text put in front of the first fact, and where in the file it lands.
  const std::string FactsOpen = "\"facts\": {\n";
  const size_t FirstFact = Good.find(FactsOpen) + FactsOpen.size();
  auto Inserted = [&](const std::string &Text) { return Good.substr(0, FirstFact) + Text + Good.substr(FirstFact); };
  auto LineOf = [](const std::string &Text, size_t Offset) {
    return std::to_string(1 + std::count(Text.begin(), Text.begin() + Offset, '\n'));
  };
  // A member nested 100,000 levels deep, then another member. The document
  // is level 1, "facts" 2, so the 15th bracket opens level 17.
  const std::string Deep = Inserted(" \"deep\": " + std::string(100000, '[') + std::string(100000, ']') + ",\n");
  const std::string DeepAt = "line " + LineOf(Deep, FirstFact) + ", byte " + std::to_string(FirstFact + 9 + 14);
  const std::string Log = "Shell> report\r\n" + std::string(BOARD_REPORT_BEGIN_MARKER) + "\r\n";
  const std::string DeepLog = Log + Deep + BOARD_REPORT_END_MARKER + "\r\n";
  const std::string DeepLogAt = "line " + LineOf(DeepLog, Log.size() + FirstFact) + ", byte " +
                                std::to_string(Log.size() + FirstFact + 9 + 14);
  // A fact given twice: the first copy in front of all others.
  const std::string Twice = Inserted("  \"nvs.bytes\": {\"status\": \"EFI_NOT_FOUND\"},\n");
  const std::string TwiceLines =
      LineOf(Twice, FirstFact) + " and " + LineOf(Twice, Twice.find("\"nvs.bytes\"", FirstFact + 4));
  // ... spelt with an escape the second time: the same name once decoded.
  const std::string Escaped = Inserted("  \"nvs\\u002ebytes\": {\"status\": \"EFI_NOT_FOUND\"},\n");
  const std::string EscapedLines =
      LineOf(Escaped, FirstFact) + " and " + LineOf(Escaped, Escaped.find("\"nvs.bytes\""));
  // A member of one fact given twice.
  std::string StatusTwice = Good;
  const size_t SetupAt = StatusTwice.find("\"status\"", StatusTwice.find("\"variable.Setup\""));
  StatusTwice.insert(SetupAt, "\"status\": \"EFI_NOT_FOUND\",\n");
  const std::string StatusLines =
      LineOf(StatusTwice, SetupAt) + " and " + LineOf(StatusTwice, StatusTwice.find("\"status\"", SetupAt + 1));
  // A log of two runs of the application.
  const std::string TwoRuns = Log + Good + "\r\n" + BOARD_REPORT_END_MARKER + "\r\nShell> report\r\n" +
                              BOARD_REPORT_BEGIN_MARKER + "\r\n" + Good + "\r\n" + BOARD_REPORT_END_MARKER + "\r\n";
  const std::string TwoRunsLines = "2 and " + LineOf(TwoRuns, TwoRuns.rfind(BOARD_REPORT_BEGIN_MARKER));
  // ... the first of them cut off before its end marker.
  const std::string CutThenWhole = Log + Good.substr(0, 100) + "\r\n" + BOARD_REPORT_BEGIN_MARKER + "\r\n" + Good +
                                   BOARD_REPORT_END_MARKER;
  const std::string CutThenWholeLines = "2 and " + LineOf(CutThenWhole, CutThenWhole.rfind(BOARD_REPORT_BEGIN_MARKER));
  const std::pair<std::string, std::string> Cases[] = {
      {"Shell> dmpstore -all\r\n", "not JSON: "},
      {Deep, "nested too deep: a value opens level 17 at " + DeepAt + " (a report nests at most 16 levels)"},
      {DeepLog, "nested too deep: a value opens level 17 at " + DeepLogAt},
      {Twice, "fact \"nvs.bytes\" given twice, at lines " + TwiceLines + " (each is given once)"},
      {Escaped, "fact \"nvs.bytes\" given twice, at lines " + EscapedLines},
      {StatusTwice, "fact \"variable.Setup\": member \"status\" given twice, at lines " + StatusLines},
      {std::string(Good).insert(2, "\"board\": \"OtherBoard\",\n"),
       "member \"board\" given twice, at lines 2 and "},
      {TwoRuns, "two reports in one log: begin markers at lines " + TwoRunsLines},
      {CutThenWhole, "two reports in one log: begin markers at lines " + CutThenWholeLines},
      {Edited([](Json &D) { D["facts"][std::string("fan\0speed", 9)] = {{"status", "EFI_SUCCESS"}}; }),
       "facts of another board: fact \"fan\\u0000speed\" is not in schema version 2"},
      {Edited([](Json &D) { D["facts"]["nvs.bytes"].erase("status"); }), "fact \"nvs.bytes\": no status name"},
      // A status without a name, in its 64-bit form: the top bit says error.
      {Edited([](Json &D) { D["facts"]["nvs.bytes"]["status"] = "0x8000000000000003"; }),
       "fact \"nvs.bytes\": a value beside an error status"},
      {Edited([](Json &D) { D["facts"]["variable.Setup"]["value"] = "0a0"; }),
       "fact \"variable.Setup\": the value is not lower-case hex bytes"},
      {Edited([](Json &D) { D["facts"]["nvs.area"]["value"]["size"] = 4096; }), "fact \"nvs.area\": the value is not {"},
      {Edited([](Json &D) { D.erase("source"); }), "no \"source\" string"},
      // A DEL where a fact's name should start: the parser's "last read" shows
      // it, escaped like the parser's own escapes.
      {Inserted(std::string("\x7f")), "not JSON: "},
      {Edited([](Json &D) { D["board"] = "Other\x7f"; }), "facts of another board: board \"Other<U+007F>\""},
      // A number no double holds, as a member the schema does not know.
      {Inserted(" \"big\": 1" + std::string(400, '0') + ",\n"),
       "not JSON: [json.exception.out_of_range.406] number overflow"},
      // One byte too many after a whole document is not a cut-off one.
      {Good + "}", "not JSON: "},
      {"", "not JSON: the document is empty"},
      {Good.substr(0, Good.size() / 2), "cut off: the document ends at byte"},
      {std::string(BOARD_REPORT_BEGIN_MARKER) + "\n" + Good.substr(0, 100), "cut off: the report's begin marker"},
      {"[1, 2, 3]", "not a board-layer report: the document is not a JSON object"},
      {Edited([](Json &D) { D["schema"] = "boot-report"; }), "not a board-layer report: schema \"boot-report\""},
      {Edited([](Json &D) { D["version"] = 3; }), "schema version 3: this tool reads versions 1 to 2"},
      {Edited([](Json &D) { D["version"] = 0; }), "schema version 0: this tool reads versions 1 to 2"},
      {Edited([](Json &D) { D["version"] = "2"; }), "schema version \"2\": this tool reads versions 1 to 2"},
      {Edited([](Json &D) { D.erase("version"); }), "schema version missing"},
      {Edited([](Json &D) { D["board"] = "OtherBoard"; }), "facts of another board: board \"OtherBoard\""},
      {Edited([](Json &D) { D["facts"]["fan.0.speed"] = {{"status", "EFI_SUCCESS"}, {"value", 1}}; }),
       "facts of another board: fact \"fan.0.speed\""},
      {Edited([](Json &D) { D["facts"].erase("nvs.area"); }), "incomplete: fact \"nvs.area\" is missing"},
      {Edited([](Json &D) { D["facts"]["dsdt.length"]["value"] = "219"; }),
       "fact \"dsdt.length\": the value is not an unsigned number"},
      {Edited([](Json &D) { D["facts"]["i2c.0.ic_con"]["value"] = 0x100000000ULL; }),
       "fact \"i2c.0.ic_con\": the value is not a register value"},
      {Edited([](Json &D) { D["facts"]["variable.Setup"]["value"] = "0A0B"; }),
       "fact \"variable.Setup\": the value is not lower-case hex bytes"},
      {Edited([](Json &D) { D["facts"]["nvs.area"]["value"] = 4096; }), "fact \"nvs.area\": the value is not {"},
      {Edited([](Json &D) { D["facts"]["nvs.bytes"]["status"] = "EFI_NOT_FOUND"; }),
       "fact \"nvs.bytes\": a value beside an error status"},
      {Edited([](Json &D) { D["facts"]["variable.AmdSetup"].erase("value"); }),
       "fact \"variable.AmdSetup\": no value beside a success status"},
      {Edited([](Json &D) { D["facts"]["variable.AmdSetup"]["status"] = "SUCCESS"; }),
       "fact \"variable.AmdSetup\": no status name"},
  };
  for (const auto &[Text, Cause] : Cases) {
    std::string Left = Scratch / "left.aml";
    Outcome O = Compare(Text, Live, "--write-dsdt '" + Left + "'");
    EXPECT_EQ(O.Status, 2) << Cause << "\n" << O.Out;
    EXPECT_EQ(O.Err.rfind("refused: " + (Scratch / "live.json") + ": " + Cause, 0), 0u) << O.Err;
    EXPECT_EQ(O.Out, "") << Cause;
    EXPECT_FALSE(std::filesystem::exists(Left)) << Cause;
    EXPECT_EQ(std::count_if(O.Err.begin(), O.Err.end(),
                            [](unsigned char C) { return (C < 0x20 && C != '\n') || C == 0x7F; }),
              0)
        << Cause << ": a control character in " << O.Err;
  }
}

// What --facts predicts for the default board: the facts the application
// would print after this boot, each with its status.
TEST_F(ReportCompareTest, FactsOfTheDefaultBoot) {
  RunResult R = RunCommand(Scratch, Boot("--facts"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  Json D = report_compare::ReadDocument(R.Out);
  EXPECT_EQ(D["source"], "prediction");
  const Json &F = D["facts"];
  auto Value = [](const Json &Fact) { return Fact.contains("value") ? Fact["value"] : Json(); };
  const std::pair<const char *, Json> Present[] = {
      {"image.TavrinOntraDxe.resident", true},
      {"image.BoardDxeAnchor.resident", true},
      {"controller.handle", {{"what", "handle of its own"}}},
      {"controller.interface", {{"what", "TavrinOntraDxe"}}},
      // The power-up setting arms 300 (0x012C).
      {"controller.watchdog_timeout", 300},
      {"nvs.handle", {{"what", "SmbNvsAreaDxe image handle"}}},
      {"nvs.area", {{"what", "NVS page"}}},
      {"nvs.memory_type", "EfiACPIMemoryNVS"},
      // Setup options 1 and 0, the selector answered, the charger (device 0) last.
      {"nvs.bytes", "01000100"},
      {"dsdt.ganv_offset", {{"what", "NVS page"}}},
      {"dsdt.ganv_length", 4},
      {"dsdt.checksum_valid", true},
      // AT mode powers the board on: low nibble 1.
      {"power_fail_state", 0x01},
      // 8N1, FIFOs on.
      {"uart.0.lcr", 0x03},
      {"uart.1.iir", 0xC1},
      {"serial_port.0.base", 0xFEDC9000},
      {"serial_port.1.base", 0xFEDCA000},
      {"serial_port.0.clock_hz", 48000000},
      {"serial_port.0.stride", 4},
      {"serial_port.1.device_path", "VenHw(1B8B5F2B-605A-4D09-AFDA-842C3933A050)/Acpi(PNP0501,1)/Uart(115200,8,N,1)"},
  };
  for (const auto &[Key, Expected] : Present) {
    ASSERT_TRUE(F.contains(Key)) << Key;
    EXPECT_EQ(F[Key]["status"], "EFI_SUCCESS") << Key;
    Json Got = Value(F[Key]);
    if (Expected.is_object()) {
      EXPECT_EQ(Got["what"], Expected["what"]) << Key;
    } else {
      EXPECT_EQ(Got, Expected) << Key;
    }
  }
  // Speed codes 2 2 1 (0 leaves controller 3 alone) in IC_CON bits 2:1.
  const uint64_t Speeds[] = {2, 2, 1};
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ((Value(F["i2c." + std::to_string(Index) + ".ic_con"]).get<uint64_t>() >> 1) & 3, Speeds[Index]) << Index;
  }
  EXPECT_EQ(Value(F["variable.Setup"]).get<std::string>().size(), 2u * 233);
  EXPECT_EQ(Value(F["variable.AmdSetup"]).get<std::string>().size(), 2u * 1785);
  // Absent, each with the status the application would get.
  const std::pair<const char *, const char *> Absent[] = {
      {"image.NvsAreaDxe.file", "EFI_NOT_FOUND"},  // the alternative NVS driver is not loaded
      {"image.NvsAreaDxe.resident", "EFI_NOT_FOUND"},
      {"platform.system_manufacturer", "EFI_NOT_FOUND"},
      // The divisor latch is closed after programming: reading it would take a write.
      {"uart.0.divisor", "EFI_ACCESS_DENIED"},
      {"uart.1.divisor", "EFI_ACCESS_DENIED"},
  };
  for (const auto &[Key, Status] : Absent) {
    EXPECT_EQ(F[Key], Json({{"status", Status}})) << Key;
  }
}

// The GANV region is found however its name is written: plain, from the
// root (\GANV) or from the parent scope (^GANV), the prefix byte between the
// OperationRegion opcode and the name.
TEST_F(ReportCompareTest, FactsFindTheGanvRegionWhateverItsNamePrefix) {
  for (const std::string &Dsdt : {std::string(DEFAULT_DSDT), std::string(SCOPED_DSDT),
                                 std::string(BRINGUP_AML_DIR) + "/dsdt_parent_ganv.aml"}) {
    RunResult R = RunCommand(Scratch, Boot("--facts --dsdt '" + Dsdt + "'"));
    ASSERT_EQ(R.Status, 0) << Dsdt << "\n" << R.Err;
    const Json F = report_compare::ReadDocument(R.Out)["facts"];
    EXPECT_EQ(F["nvs.area"]["value"]["what"], "NVS page") << Dsdt;
    EXPECT_EQ(F["dsdt.ganv_offset"]["status"], "EFI_SUCCESS") << Dsdt;
    EXPECT_EQ(F["dsdt.ganv_offset"]["value"]["what"], "NVS page") << Dsdt;
    EXPECT_EQ(F["dsdt.ganv_length"]["value"], 4) << Dsdt;
    EXPECT_EQ(F["dsdt.checksum_valid"]["value"], true) << Dsdt;
  }
}

// A GANV region whose length iasl wrote as a ByteConst (a length of 4
// written plainly) is not one the application finds: the prediction shows it
// absent too, so that such a board compares clean.
TEST_F(ReportCompareTest, FactsShowNoGanvRegionOfAByteConstLength) {
  RunResult R = RunCommand(Scratch, Boot("--facts --dsdt '" + std::string(BRINGUP_AML_DIR) + "/dsdt_ganv_byte_length.aml'"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Json F = report_compare::ReadDocument(R.Out)["facts"];
  EXPECT_EQ(F["dsdt.ganv_offset"], Json({{"status", "EFI_NOT_FOUND"}}));
  EXPECT_EQ(F["dsdt.ganv_length"], Json({{"status", "EFI_NOT_FOUND"}}));
  EXPECT_EQ(F["dsdt.checksum_valid"]["value"], true);
}

// Without the layer's images nothing of it is found: each such fact absent
// with its status, the DSDT's region left where the table put it.
TEST_F(ReportCompareTest, FactsOfABoardWithoutTheLayerAreAbsent) {
  RunResult R = RunCommand(Scratch, Boot("--facts --only BoardDxeAnchor"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Json F = report_compare::ReadDocument(R.Out)["facts"];
  for (const char *Key : {"image.TavrinOntraDxe.file", "image.SmbNvsAreaDxe.resident", "controller.interface",
                          "controller.handle", "controller.info_string", "controller.watchdog_timeout",
                          "nvs.interface", "nvs.handle", "nvs.area", "nvs.memory_type", "nvs.bytes",
                          "serial_port.0.interface", "serial_port.0.device_path", "serial_port.1.base"}) {
    EXPECT_EQ(F[Key], Json({{"status", "EFI_NOT_FOUND"}})) << Key;
  }
  EXPECT_EQ(F["image.BoardDxeAnchor.resident"]["value"], true);
  EXPECT_EQ(F["dsdt.ganv_offset"]["value"]["what"], "");
  EXPECT_EQ(F["dsdt.checksum_valid"]["value"], true);
}

// An image whose entry fails is unloaded: the application finds nothing of
// it. The shell's dump turns UART 1 off (its driver ends with
// EFI_UNSUPPORTED) and puts UART 0 at COM1.
TEST_F(ReportCompareTest, FactsOfAnUnloadedImageAreAbsent) {
  RunResult R = RunCommand(Scratch, Boot("--facts --variable '" + Fixture("dmpstore_all.bin") + "'"));
  ASSERT_EQ(R.Status, 0) << R.Err;
  const Json F = report_compare::ReadDocument(R.Out)["facts"];
  for (const char *Key : {"image.LegacyUart1Dxe.file", "image.LegacyUart1Dxe.resident", "serial_port.1.interface",
                          "serial_port.1.device_path"}) {
    EXPECT_EQ(F[Key], Json({{"status", "EFI_NOT_FOUND"}})) << Key;
  }
  EXPECT_EQ(F["image.LegacyUart0Dxe.resident"]["value"], true);
  EXPECT_EQ(F["serial_port.0.base"]["value"], 0x3F8);
  EXPECT_EQ(F["serial_port.0.memory_mapped"]["value"], false);
}

// The registers the report reads are the chipset's, at the widths the
// drivers use; nothing else is read.
TEST(ReportSchemaTest, RegisterFactsReadTheChipsetsRegisters) {
  const struct {
    const char *Key;
    uint64_t Address;
    unsigned Width;
  } Registers[] = {
      {"power_fail_state", 0xFED8035B, 8},
      {"i2c.0.ic_con", 0xFEDC2000, 32}, {"i2c.0.ic_enable", 0xFEDC206C, 32},
      {"i2c.1.ic_con", 0xFEDC3000, 32}, {"i2c.1.ic_enable", 0xFEDC306C, 32},
      {"i2c.2.ic_con", 0xFEDC4000, 32}, {"i2c.2.ic_enable", 0xFEDC406C, 32},
      {"i2c.3.ic_con", 0xFEDC5000, 32}, {"i2c.3.ic_enable", 0xFEDC506C, 32},
      {"uart.0.ier", 0xFEDC9004, 8}, {"uart.0.iir", 0xFEDC9008, 8},
      {"uart.0.lcr", 0xFEDC900C, 8}, {"uart.0.mcr", 0xFEDC9010, 8},
      {"uart.1.ier", 0xFEDCA004, 8}, {"uart.1.iir", 0xFEDCA008, 8},
      {"uart.1.lcr", 0xFEDCA00C, 8}, {"uart.1.mcr", 0xFEDCA010, 8},
  };
  std::map<std::string, std::pair<uint64_t, unsigned>> Schema;
  for (const auto &Row : BOARD_REPORT_FACT_TABLE) {
    if (Row.Kind == BOARD_REPORT_KIND::Register) {
      Schema[Row.Key] = {Row.Address, Row.Width};
    }
  }
  std::map<std::string, std::pair<uint64_t, unsigned>> Expected;
  for (const auto &R : Registers) {
    Expected[R.Key] = {R.Address, R.Width};
  }
  EXPECT_EQ(Schema, Expected);
}

}  // namespace
