// The live boards and the command runner that the comparison's tests share.
//
// The "live" boards here are simulated boots of the real images, gathered
// with the same fact gathering, run in this process so a test can change the
// board the way a real one goes wrong: a setup byte changed after the dump,
// an image missing from the firmware, a DSDT byte changed after the NVS
// drivers, a chipset device that is not there. Their DSDT (GANV already
// pointing at the live board's page) and their variables, as efivarfs files,
// are what the command gets, as it would from the application's -o folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "Board.h"
#include "BoardTestSupport.h"
#include "BoardImages.h"
#include "BoardReportSchema.h"
#include "BootReport.h"
#include "BringupSupport.h"
#include "ReportCompare.h"

namespace report_compare_test {

using namespace bringup_test;
using Json = nlohmann::ordered_json;

inline std::vector<uint8_t> FixtureDsdt() { return ReadAll(DEFAULT_DSDT); }

inline uint8_t &SetupByte(sim::Board &B, size_t Offset) {
  return B.Core().Variables().Find(fixed::setup::kName, boardtest::AsGuid(fixed::setup::kGuid))->Data.at(Offset);
}

inline EFI_ACPI_DESCRIPTION_HEADER *FindDsdt(sim::Board &B) {
  for (size_t Index = 0; Index < B.Core().Acpi().Count(); Index++) {
    if (std::memcmp(B.Core().Acpi().Table(Index), "DSDT", 4) == 0) {
      return B.Core().Acpi().Table(Index);
    }
  }
  throw std::runtime_error("no DSDT installed");
}

// The second byte of the GANV region's DWordConst offset: name, space, 0x0C,
// then the offset.
inline uint8_t &GanvOffsetByte(sim::Board &B) {
  auto *Table = reinterpret_cast<uint8_t *>(FindDsdt(B));
  for (size_t Index = sizeof(EFI_ACPI_DESCRIPTION_HEADER); Index + 8 < FindDsdt(B)->Length; Index++) {
    if (std::memcmp(Table + Index, "GANV", 4) == 0 && Table[Index - 1] == 0x80) {
      return Table[Index + 4 + 2 + 1];
    }
  }
  throw std::runtime_error("no GANV region");
}

// One boot of the images on a simulated board, seen as the application sees it.
struct LiveRun {
  Json Report;                  // the facts, "source": "live"
  std::vector<uint8_t> Dsdt;    // the DSDT as found after the boot
  std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>> Variables;  // efivarfs file name -> attrs, data
};

struct LiveBoard {
  std::vector<std::string> LeftOut;               // images the firmware lacks
  std::function<void(sim::Board &)> BeforeBoot;   // the board's state before the images run
  std::function<void(sim::Board &)> AfterBoot;    // what happens after ReadyToBoot
  std::string NvsAreaDriver = "SmbNvsAreaDxe";    // the variant's NVS area driver
};

inline std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

inline LiveRun BootLive(const LiveBoard &How) {
  sim::Board Board;
  Board.SetDefaultVariables();
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = Board.InstallDsdt(FixtureDsdt());
  if (How.BeforeBoot) {
    How.BeforeBoot(Board);
  }
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    bool OtherNvsArea = (std::string(Name) == "NvsAreaDxe" || std::string(Name) == "SmbNvsAreaDxe") &&
                        Name != How.NvsAreaDriver;
    if (OtherNvsArea ||
        std::find(How.LeftOut.begin(), How.LeftOut.end(), Name) != How.LeftOut.end()) {
      continue;
    }
    Board.Core().LoadImage(std::string(IMAGE_DIR) + "/" + Name + ".so", Name);
  }
  Board.Core().SignalReadyToBoot();
  if (How.AfterBoot) {
    How.AfterBoot(Board);
  }
  LiveRun Run;
  Run.Report = Json::parse(sim::BootReport(Board).FactsDocument());
  Run.Report["source"] = "live";
  auto *Bytes = reinterpret_cast<const uint8_t *>(Dsdt);
  Run.Dsdt.assign(Bytes, Bytes + Dsdt->Length);
  for (const auto &Key : Board.StartVariableKeys()) {
    const sim::Variable *Now = Board.Core().Variables().Find(Key.first, Key.second);
    if (Now != nullptr) {
      Run.Variables[sim::Narrow(Key.first) + "-" + Lower(sim::GuidText(Key.second))] = {Now->Attributes, Now->Data};
    }
  }
  return Run;
}

struct Outcome {
  int Status;
  std::string Out, Err;
  std::map<std::string, std::string> Lines;  // key -> verdict word
};

class ReportCompareTest : public testing::Test {
 protected:
  // The command on the live report, with the DSDT and variables of the run
  // the dump came from.
  Outcome Compare(const std::string &LiveText, const LiveRun &Dump, const std::string &Extra = "") {
    WriteText(Scratch / "live.json", LiveText);
    WriteAll(Scratch / "dsdt.aml", Dump.Dsdt);
    std::string Arguments = "--compare '" + (Scratch / "live.json") + "' --dsdt '" + (Scratch / "dsdt.aml") + "'";
    for (const auto &[Name, Variable] : Dump.Variables) {
      std::vector<uint8_t> File(4);
      std::memcpy(File.data(), &Variable.first, 4);
      File.insert(File.end(), Variable.second.begin(), Variable.second.end());
      WriteAll(Scratch / Name, File);
      Arguments += " --variable '" + (Scratch / Name) + "'";
    }
    RunResult R = RunCommand(Scratch, Boot(Arguments + " " + Extra));
    Outcome O{R.Status, R.Out, R.Err, {}};
    std::regex Line("^  (agrees|info|no device|DIFFERS) +([a-zA-Z0-9_.]+) ");
    std::smatch M;
    std::istringstream In(R.Out);
    for (std::string Text; std::getline(In, Text);) {
      if (std::regex_search(Text, M, Line)) {
        O.Lines[M[2]] = M[1];
      }
    }
    return O;
  }
  Outcome Compare(const LiveRun &Live, const LiveRun &Dump) { return Compare(Live.Report.dump(1), Dump); }

  static void WriteText(const std::string &Path, const std::string &Text) {
    WriteAll(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
  }

  // The keys with a given verdict.
  static std::set<std::string> With(const Outcome &O, const std::string &Verdict) {
    std::set<std::string> Keys;
    for (const auto &[Key, Word] : O.Lines) {
      if (Word == Verdict) {
        Keys.insert(Key);
      }
    }
    return Keys;
  }

  ScratchDir Scratch;
};

}  // namespace report_compare_test
