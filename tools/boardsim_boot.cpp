// Boots the board layer's driver images on the simulated board and prints a
// boot report: each image and its entry status, what it left installed or
// registered, its register and SMBus traffic, stall time and DSDT changes.
// A board's own DSDT and variable dumps can replace the defaults, so the
// report answers what the drivers will do on that board.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardImages.h"
#include "BoardReportSchema.h"
#include "BootInputs.h"
#include "BootReport.h"
#include "HostFile.h"
#include "NvsAreaProtocol.h"
#include "PageArena.h"
#include "ReportCompare.h"
#include "PowerUpSetting.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"

#ifndef BOARD_DEFAULT_IMAGE_DIR
#define BOARD_DEFAULT_IMAGE_DIR "images"
#endif
#ifndef BOARD_DEFAULT_DSDT
#define BOARD_DEFAULT_DSDT ""
#endif
// Where --ovmf finds the runner and the PE32+ build (set by tests/firmware).
#ifndef BOARD_OVMF_RUNNER
#define BOARD_OVMF_RUNNER "tests/firmware/run_firmware_tests.sh"
#endif
#ifndef BOARD_FIRMWARE_DIR
#define BOARD_FIRMWARE_DIR "fw"
#endif

namespace {

// The build's list, in the order a DXE dispatcher might choose; no driver
// depends on another at load.
const char *const kImages[] = {BOARD_IMAGE_NAMES};

const std::string kAlternativeNvsDriver = "NvsAreaDxe";
const std::string kDefaultNvsDriver = "SmbNvsAreaDxe";

void Usage() {
  std::cout << "usage: boardsim-boot [--images DIR] [--dsdt FILE] [--variable FILE]... [--only NAME]...\n"
               "                     [--nvs-area-driver NAME] [--write-dsdt OUT.aml]\n"
               "                     [--json | --facts | --compare LIVE.json] [--no-trace]\n"
               "       boardsim-boot --ovmf [--images DIR] [--dsdt FILE.aml] [--no-trace]\n"
               "Loads the driver images (NAME.so in DIR) on the simulated board, signals ReadyToBoot,\n"
               "installs a setup-hook trigger and prints what happened. NvsAreaDxe, the alternative to\n"
               "SmbNvsAreaDxe, is loaded only when named with --only or --nvs-area-driver.\n"
               "  --nvs-area-driver NAME  the board variant, as the build's BOARD_NVS_AREA_DRIVER: the\n"
               "                   images of the list with NAME (SmbNvsAreaDxe or NvsAreaDxe) as the\n"
               "                   NVS area driver\n"
               "  --dsdt FILE      the board's DSDT: AML (iasl, acpixtract) or acpidump's text dump\n"
               "  --variable FILE  variables from a dump: an efivarfs file (<Name>-<GUID>) or a file\n"
               "                   of the UEFI shell's dmpstore -s (an empty one holds none); variables\n"
               "                   no file supplies keep the board's defaults. A damaged file is\n"
               "                   refused before the boot.\n"
               "  --write-dsdt OUT the DSDT as the drivers left it (its NVS page goes to stderr)\n"
               "  --json           the report as one JSON document\n"
               "  --facts          the board-layer report's facts the board application would print\n"
               "  --compare LIVE   the board application's report (its JSON, or a serial log holding\n"
               "                   it) beside the prediction, one line per fact; exit status 1 when a\n"
               "                   difference remains unexplained. Give the --dsdt and --variable\n"
               "                   files the application wrote in the same run: the prediction boots\n"
               "                   without the variables the live board lacks, and a variable it has\n"
               "                   that no file supplies is refused as a missing input.\n"
               "With --ovmf the PE32+ images (NAME.efi in DIR) boot in OVMF under QEMU instead, with\n"
               "BoardFirmwareTest.efi, and the report comes from its serial output.\n";
}

// The images in OVMF: tests/firmware/run_firmware_tests.sh with its boot
// report. --no-trace leaves out the list of firmware calls.
int BootInOvmf(const std::string &ImageDir, const std::string &DsdtPath, bool ShowTrace) {
  std::string Command = std::string("'") + BOARD_OVMF_RUNNER + "' --report --quiet --images '" + ImageDir +
                        "' --app '" + BOARD_FIRMWARE_DIR + "/apps/BoardFirmwareTest.efi' --dsdt '" + DsdtPath + "'";
  FILE *Runner = popen(Command.c_str(), "r");
  if (Runner == nullptr) {
    std::cerr << "cannot run " << BOARD_OVMF_RUNNER << "\n";
    return 1;
  }
  bool InTrace = false;
  char Buffer[4096];
  while (std::fgets(Buffer, sizeof(Buffer), Runner) != nullptr) {
    std::string Line = Buffer;
    if (Line.rfind("==", 0) == 0) {
      InTrace = Line.rfind("== Firmware calls", 0) == 0;
    }
    if (ShowTrace || !InTrace) {
      std::cout << Line;
    }
  }
  int Status = pclose(Runner);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 1;
}


// The variable files, read whole before anything boots: the drivers' own
// variables replace the defaults, anything else is only noted.
struct VariableInputs {
  std::vector<bringup::FileVariable> Variables;
  std::vector<std::string> Files;
};

void ApplyVariables(sim::Board &Board, const VariableInputs &Inputs, sim::BootInputsNote &Note) {
  for (size_t Index = 0; Index < Inputs.Variables.size(); Index++) {
    const auto &Variable = Inputs.Variables[Index];
    std::string Source = Inputs.Files[Index] + " (" + Variable.Origin + ")";
    size_t Expected = bringup::DriverVariableSize(Variable.Name, Variable.Guid);
    if (Expected == 0) {
      Note.Ignored.push_back("\"" + bringup::PrintableName(Variable.Name) + "\" " + sim::GuidText(Variable.Guid) + " from " +
                             Source + ": no driver reads it");
      continue;
    }
    // A size other than the drivers' buffer is a board's own: GetVariable
    // into that buffer fails with EFI_BUFFER_TOO_SMALL for a longer one and
    // leaves the buffer's tail unwritten for a shorter one.
    if (Variable.Data.size() != Expected) {
      Source += ", " + std::to_string(Variable.Data.size()) + " bytes where the drivers' buffer holds " +
                std::to_string(Expected);
    }
    Board.Core().Variables().Set(Variable.Name, Variable.Guid, Variable.Data, Variable.Attributes);
    std::string Name = sim::Narrow(Variable.Name);
    auto Known = std::find_if(Note.Variables.begin(), Note.Variables.end(),
                              [&](const auto &Entry) { return Entry.first == Name; });
    if (Known != Note.Variables.end()) {
      Known->second = Source + ", replacing " + Known->second;
    } else {
      Note.Variables.push_back({Name, Source});
    }
  }
  Board.SnapshotVariables();
}

// The board layer's variables as the live report shows them: those it lacks
// are taken out of the prediction's store, and one it has must come from a
// file, never from a default. Empty when the inputs fit, else the refusal.
std::string FollowLiveVariables(sim::Board &Board, const VariableInputs &Inputs, const report_compare::Json &Live,
                                const std::string &LivePath) {
  const std::pair<BOARD_REPORT_FACT, std::pair<const CHAR16 *, EFI_GUID>> Variables[] = {
      {BOARD_REPORT_FACT::VariableSetup, {SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID}},
      {BOARD_REPORT_FACT::VariableAmdSetup, {AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID}},
      {BOARD_REPORT_FACT::VariablePowerUp, {POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID}},
  };
  for (const auto &[Id, Which] : Variables) {
    std::u16string Name(reinterpret_cast<const char16_t *>(Which.first));
    std::string Shown = "\"" + sim::Narrow(Name) + "\" " + sim::GuidText(Which.second);
    const EFI_GUID &Vendor = Which.second;
    auto Supplier = std::find_if(Inputs.Variables.begin(), Inputs.Variables.end(), [&](const auto &V) {
      return V.Name == Name && CompareGuid(V.Guid, Vendor);
    });
    std::string File = Supplier == Inputs.Variables.end() ? "" : Inputs.Files[Supplier - Inputs.Variables.begin()];
    bool LivePresent = Live["facts"][BOARD_REPORT_FACT_TABLE[static_cast<size_t>(Id)].Key].contains("value");
    if (LivePresent && File.empty()) {
      return "missing input: variable " + Shown + " is present on the live board (" + LivePath +
             ") but no --variable file supplies it";
    }
    if (!LivePresent && !File.empty()) {
      return "variable " + Shown + " from " + File + " is absent on the live board (" + LivePath +
             "): the inputs are of different runs";
    }
    if (!LivePresent) {
      Board.Core().Variables().Erase(Name, Which.second);
    }
  }
  Board.SnapshotVariables();
  return "";
}

}  // namespace

int Run(int argc, char **argv) {
  std::string ImageDir = BOARD_DEFAULT_IMAGE_DIR;
  std::string DsdtPath = BOARD_DEFAULT_DSDT;
  std::string WriteDsdtPath;
  std::vector<std::string> Only;
  std::string NvsAreaDriver;
  std::vector<std::string> VariableFiles;
  bool ShowTrace = true;
  bool Ovmf = false;
  bool Json = false;
  bool Facts = false;
  std::string ComparePath;
  for (int Index = 1; Index < argc; Index++) {
    std::string Arg = argv[Index];
    if (Arg == "--ovmf") {
      Ovmf = true;
    } else if (Arg == "--images" && Index + 1 < argc) {
      ImageDir = argv[++Index];
    } else if (Arg == "--dsdt" && Index + 1 < argc) {
      DsdtPath = argv[++Index];
    } else if (Arg == "--variable" && Index + 1 < argc) {
      VariableFiles.push_back(argv[++Index]);
    } else if (Arg == "--write-dsdt" && Index + 1 < argc) {
      WriteDsdtPath = argv[++Index];
    } else if (Arg == "--only" && Index + 1 < argc) {
      Only.push_back(argv[++Index]);
    } else if (Arg == "--nvs-area-driver" && Index + 1 < argc) {
      NvsAreaDriver = argv[++Index];
      if (NvsAreaDriver != kAlternativeNvsDriver && NvsAreaDriver != kDefaultNvsDriver) {
        std::cerr << "--nvs-area-driver: '" << NvsAreaDriver << "' is neither " << kDefaultNvsDriver << " nor "
                  << kAlternativeNvsDriver << "\n";
        return 2;
      }
    } else if (Arg == "--no-trace") {
      ShowTrace = false;
    } else if (Arg == "--json") {
      Json = true;
    } else if (Arg == "--facts") {
      Facts = true;
    } else if (Arg == "--compare" && Index + 1 < argc) {
      ComparePath = argv[++Index];
    } else {
      Usage();
      return Arg == "--help" ? 0 : 2;
    }
    // An empty file name would quietly mean "none": no DSDT, nothing written.
    bool NamesFile = Arg == "--images" || Arg == "--dsdt" || Arg == "--variable" || Arg == "--write-dsdt" ||
                     Arg == "--compare";
    if (NamesFile && argv[Index][0] == '\0') {
      std::cerr << Arg << ": an empty file name\n";
      return 2;
    }
  }

  if (Ovmf) {
    if (!Only.empty() || !NvsAreaDriver.empty() || !VariableFiles.empty() || Json || Facts || !ComparePath.empty() ||
        !WriteDsdtPath.empty()) {
      std::cerr << "--only, --nvs-area-driver, --variable, --json, --facts, --compare and --write-dsdt do not apply "
                   "to --ovmf\n";
      return 2;
    }
    bool DefaultImages = ImageDir == BOARD_DEFAULT_IMAGE_DIR;
    return BootInOvmf(DefaultImages ? std::string(BOARD_FIRMWARE_DIR) + "/images" : ImageDir, DsdtPath, ShowTrace);
  }

  if (int(Json) + int(Facts) + int(!ComparePath.empty()) > 1) {
    std::cerr << "--json, --facts and --compare exclude each other\n";
    return 2;
  }

  // Every input is read and checked before the first image runs.
  report_compare::Json Live;
  if (!ComparePath.empty()) {
    try {
      Live = report_compare::ReadDocumentFile(ComparePath);
    } catch (const hostfile::FileError &Error) {
      std::cerr << "refused: " << Error.what() << "\n";
      return 2;
    } catch (const std::exception &Error) {
      std::cerr << "refused: " << ComparePath << ": " << Error.what() << "\n";
      return 2;
    }
  }
  VariableInputs Variables;
  std::vector<uint8_t> Dsdt;
  std::string DsdtFormat;
  try {
    for (const auto &File : VariableFiles) {
      for (auto &Variable : bringup::ReadVariableFile(File)) {
        Variables.Variables.push_back(std::move(Variable));
        Variables.Files.push_back(File);
      }
    }
    if (!DsdtPath.empty()) {
      Dsdt = bringup::ReadDsdtFile(DsdtPath, &DsdtFormat);
    }
    if (!WriteDsdtPath.empty()) {
      hostfile::CheckWritableTarget(WriteDsdtPath);
    }
  } catch (const bringup::InputError &Error) {
    std::cerr << "refused: " << Error.what() << "\n";
    return 2;
  } catch (const hostfile::FileError &Error) {
    std::cerr << "refused: --write-dsdt " << Error.what() << "\n";
    return 2;
  }

  sim::Board Board;
  auto &Core = Board.Core();
  if (!sim::PageArena::Board().FixedAddress()) {
    std::cerr << "warning: the simulated board's memory is not at its fixed address (something of this process "
                 "lies there); page addresses will differ from run to run\n";
  }
  if (!ComparePath.empty()) {
    report_compare::TakeControllerFromLive(Board, Live);
    report_compare::TakePlatformFromLive(Board, Live);
  }
  Board.SetDefaultVariables();
  sim::BootInputsNote Note;
  ApplyVariables(Board, Variables, Note);
  if (!ComparePath.empty()) {
    std::string Refusal = FollowLiveVariables(Board, Variables, Live, ComparePath);
    if (!Refusal.empty()) {
      std::cerr << "refused: " << Refusal << "\n";
      return 2;
    }
  }
  EFI_ACPI_DESCRIPTION_HEADER *InstalledDsdt = nullptr;
  if (!DsdtPath.empty()) {
    InstalledDsdt = Board.InstallDsdt(Dsdt);
    Note.Dsdt = std::filesystem::path(DsdtPath).filename().string() + " (" + DsdtFormat + ", " +
                std::to_string(Dsdt.size()) + " bytes)";
  }

  int Loaded = 0;
  for (const char *Name : kImages) {
    if (!Only.empty() && std::find(Only.begin(), Only.end(), Name) == Only.end()) {
      continue;
    }
    // NvsAreaDxe and SmbNvsAreaDxe are alternatives: both point GANV at a page
    // of their own, so a board carries one. This board's default is the one
    // that also fills the area; --only NvsAreaDxe boots the other.
    if (Only.empty() && NvsAreaDriver.empty() && Name == kAlternativeNvsDriver) {
      continue;
    }
    // The variant carries one of the two.
    if (!NvsAreaDriver.empty() && (Name == kAlternativeNvsDriver || Name == kDefaultNvsDriver) &&
        Name != NvsAreaDriver) {
      continue;
    }
    std::string Path = ImageDir + "/" + Name + ".so";
    if (!std::filesystem::exists(Path)) {
      continue;
    }
    auto &Image = Core.LoadImage(std::filesystem::absolute(Path).string(), Name);
    if (Image.EntryStatus == EFI_LOAD_ERROR) {
      std::cerr << "cannot load " << Path << "\n";
      return 1;
    }
    Loaded++;
  }
  if (Loaded == 0) {
    std::cerr << "no driver images found in " << ImageDir << "\n";
    return 1;
  }

  Core.SignalReadyToBoot();

  // The platform's trigger for the setup hooks.
  static SETUP_HOOK_TRIGGER_PROTOCOL Trigger = {1, {}, 1};
  EFI_HANDLE TriggerHandle = nullptr;
  Core.Note("-- install SETUP_HOOK_TRIGGER_PROTOCOL");
  Core.Install(&TriggerHandle, SETUP_HOOK_TRIGGER_PROTOCOL_GUID, &Trigger);

  sim::BootReport Report(Board, Note);
  if (!WriteDsdtPath.empty()) {
    if (InstalledDsdt == nullptr) {
      std::cerr << "--write-dsdt: no DSDT was installed\n";
      return 2;
    }
    auto *Bytes = reinterpret_cast<const uint8_t *>(InstalledDsdt);
    try {
      hostfile::WriteFileVerified(WriteDsdtPath, std::vector<uint8_t>(Bytes, Bytes + InstalledDsdt->Length));
    } catch (const hostfile::FileError &Error) {
      std::cerr << "--write-dsdt: " << Error.what() << "\n";
      return 1;
    }
    // The board's memory map puts the page at the same address in every run
    // (PageArena); the report still names it by what it is.
    for (EFI_HANDLE Handle : Core.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
      auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(Core.Find(Handle, NVS_AREA_PROTOCOL_GUID));
      std::cerr << "NVS page: " << sim::Hex(Nvs->Area, 8) << "\n";
    }
    std::cerr << "DSDT written to " << WriteDsdtPath << " (" << InstalledDsdt->Length << " bytes)\n";
  }

  auto Leftovers = Core.AllLeftovers();
  if (Facts) {
    std::cout << Report.FactsDocument();
    return Leftovers.empty() ? 0 : 1;
  }
  if (!ComparePath.empty()) {
    auto Prediction = report_compare::ReadDocument(Report.FactsDocument());
    // The reasons first, so that the comparison's summary stays the last line.
    report_compare::WriteReasons(std::cout, report_compare::ImageReasons(Prediction, Live));
    size_t Unexplained = report_compare::WriteComparison(std::cout, report_compare::Compare(Prediction, Live));
    return Unexplained == 0 && Leftovers.empty() ? 0 : 1;
  }
  if (Json) {
    Report.WriteJson(std::cout, ShowTrace);
    return Leftovers.empty() ? 0 : 1;
  }
  if (ShowTrace) {
    std::cout << "== Trace\n";
    for (const auto &Line : Report.TraceLines()) {
      std::cout << "  " << Line << "\n";
    }
  }
  Report.Write(std::cout);
  if (!Leftovers.empty()) {
    std::cout << "FAILED: " << Leftovers.size() << " leftover(s) from unloaded images\n";
    return 1;
  }
  std::cout << "Boot finished: " << Loaded << " image(s) loaded\n";
  return 0;
}

int main(int argc, char **argv) {
  // Whatever escapes (the simulator out of memory, say) ends in a message
  // and a failure status, not an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception &Error) {
    std::cerr << "boardsim-boot: " << Error.what() << "\n";
    return 1;
  }
}
