// The prediction follows the live board where the board, not the board
// layer, decides: the variables it has, its SMBus host controller, its PCD
// database and its NVS area driver. What the live document shows absent is
// absent from the prediction; what it shows present must come from a file.
#include <cstring>
#include "ReportCompareSupport.h"

namespace {

using namespace bringup_test;
using namespace report_compare_test;

const char *const kSetup = "Setup";
const char *const kAmdSetup = "AmdSetup";
const char *const kPowerUp = "TavrinOntraNewPowerUpVarstore";

std::u16string Utf16(const char *Name) { return sim::Utf16(Name); }

// The three variables by name, with their vendor GUIDs as the live report's
// efivarfs file names carry them.
EFI_GUID GuidOf(sim::Board &B, const std::string &Name) {
  for (const auto &Key : B.StartVariableKeys()) {
    if (sim::Narrow(Key.first) == Name) {
      return Key.second;
    }
  }
  throw std::runtime_error("no default variable " + Name);
}

std::function<void(sim::Board &)> Without(std::vector<std::string> Names) {
  return [Names](sim::Board &B) {
    for (const auto &Name : Names) {
      B.Core().Variables().Erase(Utf16(Name.c_str()), GuidOf(B, Name));
    }
  };
}

class ReportFollowsBoardTest : public ReportCompareTest {};

// A version 2 document made into a version 1 one: the per-image facts that
// say why an image is or is not resident came with version 2.
void EraseImageFactsSince2(Json &Document) {
  std::vector<std::string> Keys;
  for (const auto &Item : Document["facts"].items()) {
    const std::string &Key = Item.key();
    for (const char *Field : {".carried", ".depex", ".depex_missing"}) {
      if (Key.rfind("image.", 0) == 0 && Key.size() > std::strlen(Field) &&
          Key.compare(Key.size() - std::strlen(Field), std::string::npos, Field) == 0) {
        Keys.push_back(Key);
      }
    }
  }
  for (const auto &Key : Keys) {
    Document["facts"].erase(Key);
  }
}

// A fresh board before its setup defaults are stored, and boards that lack
// one variable: the prediction boots without them too and compares clean
// (the watchdog driver, without its power-up setting, fails on both sides).
TEST_F(ReportFollowsBoardTest, VariablesTheLiveBoardLacksAreLeftOutOfThePrediction) {
  const std::vector<std::vector<std::string>> Cases = {
      {kSetup, kAmdSetup, kPowerUp}, {kPowerUp}, {kAmdSetup}, {kSetup}};
  for (const auto &Names : Cases) {
    LiveRun Live = BootLive({{}, Without(Names), nullptr});
    ASSERT_EQ(Live.Variables.size(), 3 - Names.size());
    Outcome O = Compare(Live, Live);
    EXPECT_EQ(O.Status, 0) << Names.size() << " missing, first " << Names[0] << "\n" << O.Out << O.Err;
    EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
    for (const auto &Name : Names) {
      EXPECT_NE(O.Out.find("agrees    variable." + Name), std::string::npos) << O.Out;
    }
  }
}

// The application writes variables.bin empty on a board with none of the
// three: boardsim-boot takes it as a dump of none.
TEST_F(ReportFollowsBoardTest, EmptyDmpstoreFileOfABoardWithoutTheVariablesIsTaken) {
  LiveRun Live = BootLive({{}, Without({kSetup, kAmdSetup, kPowerUp}), nullptr});
  WriteAll(Scratch / "variables.bin", {});
  Outcome O = Compare(Live.Report.dump(1), Live, "--variable '" + (Scratch / "variables.bin") + "'");
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
}

// A variable the live board has must come from a file, never from a
// default; one it lacks must not come from a file. Each is refused before
// the boot, naming the variable.
TEST_F(ReportFollowsBoardTest, VariableOfTheLiveBoardThatNoFileSuppliesIsRefusedByName) {
  LiveRun Live = BootLive({});
  LiveRun Fresh = BootLive({{}, Without({kSetup, kAmdSetup, kPowerUp}), nullptr});
  for (const char *Name : {kSetup, kAmdSetup, kPowerUp}) {
    LiveRun Dump = Live;
    for (auto It = Dump.Variables.begin(); It != Dump.Variables.end();) {
      It = It->first.rfind(std::string(Name) + "-", 0) == 0 ? Dump.Variables.erase(It) : std::next(It);
    }
    ASSERT_EQ(Dump.Variables.size(), 2u) << Name;
    Outcome O = Compare(Live.Report.dump(1), Dump);
    EXPECT_EQ(O.Status, 2) << Name << "\n" << O.Out;
    EXPECT_EQ(O.Out, "");
    EXPECT_EQ(O.Err.rfind(std::string("refused: missing input: variable \"") + Name + "\" ", 0), 0u) << O.Err;
    EXPECT_NE(O.Err.find("is present on the live board (" + (Scratch / "live.json") +
                         ") but no --variable file supplies it"),
              std::string::npos)
        << O.Err;
  }
  // The board's files beside a report of a board without the variables.
  Outcome O = Compare(Fresh.Report.dump(1), Live);
  EXPECT_EQ(O.Status, 2) << O.Out;
  EXPECT_NE(O.Err.find("is absent on the live board"), std::string::npos) << O.Err;
  EXPECT_EQ(O.Err.rfind("refused: variable \"Setup\" ", 0), 0u) << O.Err;
}

// Without an SMBus host controller the two images whose depex waits for it
// never run, and with them the controller's protocol and, on the board
// whose NVS area driver probes the batteries, the NVS area: each line is
// explained by the missing controller. A version 1 report does not say
// whether the platform has one: the same lines are unexplained differences.
TEST_F(ReportFollowsBoardTest, MissingSmbusHostControllerExplainsWhatWaitsForIt) {
  const std::set<std::string> Controller = {
      "image.TavrinOntraDxe.file", "image.TavrinOntraDxe.resident", "controller.interface", "controller.handle",
      "controller.watchdog_timeout"};
  std::set<std::string> WithSmbNvs = Controller;
  for (const char *Key : {"image.SmbNvsAreaDxe.file", "image.SmbNvsAreaDxe.resident", "nvs.interface", "nvs.handle",
                          "nvs.area", "nvs.memory_type", "nvs.bytes", "dsdt.ganv_offset", "dsdt.ganv_length"}) {
    WithSmbNvs.insert(Key);
  }
  // Left out of the volume here, the waiting images are not carried either
  // (a version 2 report says so; a version 1 report has no such facts).
  auto WithCarried = [](std::set<std::string> Keys, std::initializer_list<const char *> Images) {
    for (const char *Image : Images) {
      Keys.insert(std::string("image.") + Image + ".carried");
      Keys.insert(std::string("image.") + Image + ".depex");
    }
    return Keys;
  };
  struct Case {
    const char *Variant;
    std::set<std::string> Explained;
    std::set<std::string> ExplainedV2;
  } Cases[] = {{"SmbNvsAreaDxe", WithSmbNvs, WithCarried(WithSmbNvs, {"TavrinOntraDxe", "SmbNvsAreaDxe"})},
               {"NvsAreaDxe", Controller, WithCarried(Controller, {"TavrinOntraDxe"})}};
  for (const auto &C : Cases) {
    LiveBoard Board{{}, [](sim::Board &B) { B.Smbus().Uninstall(); }, nullptr, C.Variant};
    // What a dispatcher that honours the depex leaves: the waiting images never ran.
    Board.LeftOut = {"TavrinOntraDxe", "SmbNvsAreaDxe"};
    LiveRun Live = BootLive(Board);
    LiveRun Dump = BootLive({{}, nullptr, nullptr, C.Variant});
    std::string Variant = std::string("--nvs-area-driver ") + C.Variant;
    ASSERT_EQ(Live.Report["facts"]["platform.smbus_host_controller"]["value"], false);
    Outcome O = Compare(Live.Report.dump(1), Dump, Variant);
    EXPECT_EQ(O.Status, 0) << C.Variant << "\n" << O.Out << O.Err;
    EXPECT_EQ(With(O, "no device"), C.ExplainedV2) << C.Variant << "\n" << O.Out;
    EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
    EXPECT_NE(O.Out.find("-- no SMBus host controller on the live board: TavrinOntraDxe's depex waits for it"),
              std::string::npos)
        << O.Out;

    Json Old = Live.Report;
    Old["version"] = 1;
    for (const char *Key : {"platform.smbus_host_controller", "pcd.446", "pcd.447"}) {
      Old["facts"].erase(Key);
    }
    EraseImageFactsSince2(Old);
    O = Compare(Old.dump(1), Dump, Variant);
    EXPECT_EQ(O.Status, 1) << O.Out << O.Err;
    EXPECT_EQ(With(O, "DIFFERS"), C.Explained) << C.Variant << "\n" << O.Out;
  }
}

// A version 1 document is still read and compared in the facts it has; the
// facts version 2 added are shown beside it as not in its version.
TEST_F(ReportFollowsBoardTest, VersionOneDocumentIsComparedInTheFactsItHas) {
  LiveRun Live = BootLive({});
  Json Old = Live.Report;
  Old["version"] = 1;
  for (const char *Key : {"platform.smbus_host_controller", "pcd.446", "pcd.447"}) {
    Old["facts"].erase(Key);
  }
  EraseImageFactsSince2(Old);
  Outcome O = Compare(Old.dump(1), Live);
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
  EXPECT_NE(O.Out.find("info      pcd.446                                  4 | not in version 1\n"), std::string::npos)
      << O.Out;
  EXPECT_EQ(With(O, "info").count("platform.smbus_host_controller"), 1u) << O.Out;
  // A version 2 document that leaves out a fact of version 2 is incomplete.
  Json Cut = Live.Report;
  Cut["facts"].erase("pcd.447");
  O = Compare(Cut.dump(1), Live);
  EXPECT_EQ(O.Status, 2) << O.Out;
  EXPECT_NE(O.Err.find("incomplete: fact \"pcd.447\" is missing"), std::string::npos) << O.Err;
}

// The UARTs' selectors are the platform's: the prediction's PCD database
// holds what the live one answered, and no more, so a board whose database
// ends before the selector tokens keeps both ports memory-mapped on both
// sides, and one that holds them takes its legacy addresses on both sides.
TEST_F(ReportFollowsBoardTest, PredictionTakesThePlatformsPcdDatabase) {
  struct Case {
    const char *What;
    size_t TokenCount;
    uint8_t Uart0, Uart1;
    uint64_t Base0, Base1;
  } Cases[] = {
      {"47 tokens, as EDK II's OVMF", 47, 0, 0, 0xFEDC9000, 0xFEDCA000},
      {"ending at UART 0's selector", 446, 3, 0, 0x3E8, 0xFEDCA000},
      {"holding both selectors", 447, 1, 2, 0x2E8, 0x2F8},
  };
  for (const auto &C : Cases) {
    LiveRun Live = BootLive({{}, [&C](sim::Board &B) {
                               auto *AmdSetup = B.Core().Variables().Find(Utf16(kAmdSetup), GuidOf(B, kAmdSetup));
                               AmdSetup->Data.at(390) = 1;
                               AmdSetup->Data.at(392) = 1;
                               B.Core().Pcd().SetTokenCount(0);
                               B.Core().Pcd().SetTokenCount(C.TokenCount);
                               if (C.TokenCount >= 446) B.Core().Pcd().Set8(446, C.Uart0);
                               if (C.TokenCount >= 447) B.Core().Pcd().Set8(447, C.Uart1);
                             }, nullptr});
    ASSERT_EQ(Live.Report["facts"]["serial_port.0.base"]["value"], C.Base0) << C.What;
    ASSERT_EQ(Live.Report["facts"]["serial_port.1.base"]["value"], C.Base1) << C.What;
    EXPECT_EQ(Live.Report["facts"]["pcd.446"].contains("value"), C.TokenCount >= 446) << C.What;
    EXPECT_EQ(Live.Report["facts"]["pcd.447"].contains("value"), C.TokenCount >= 447) << C.What;
    Outcome O = Compare(Live, Live);
    EXPECT_EQ(O.Status, 0) << C.What << "\n" << O.Out << O.Err;
    EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << C.What << "\n" << O.Out;
  }
}

// One option picks the variant as the build's BOARD_NVS_AREA_DRIVER does;
// without it the default variant's prediction differs in the NVS area.
TEST_F(ReportFollowsBoardTest, NvsAreaDriverOptionChoosesTheBoardVariant) {
  LiveRun Live = BootLive({{}, nullptr, nullptr, "NvsAreaDxe"});
  Outcome O = Compare(Live.Report.dump(1), Live, "--nvs-area-driver NvsAreaDxe");
  EXPECT_EQ(O.Status, 0) << O.Out << O.Err;
  EXPECT_EQ(With(O, "DIFFERS"), std::set<std::string>{}) << O.Out;
  O = Compare(Live.Report.dump(1), Live);
  EXPECT_EQ(O.Status, 1) << O.Out;
  EXPECT_EQ(With(O, "DIFFERS").count("image.NvsAreaDxe.file"), 1u) << O.Out;
  O = Compare(Live.Report.dump(1), Live, "--nvs-area-driver NvsArea");
  EXPECT_EQ(O.Status, 2) << O.Out;
  EXPECT_EQ(O.Err, "--nvs-area-driver: 'NvsArea' is neither SmbNvsAreaDxe nor NvsAreaDxe\n");
}

}  // namespace
