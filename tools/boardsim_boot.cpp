// Boots the board layer's driver images on the simulated board and prints a
// boot report: each image and its entry status, what it left installed or
// registered, its register and SMBus traffic, stall time and DSDT changes.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Board.h"
#include "SetupHookTrigger.h"

#ifndef BOARD_DEFAULT_IMAGE_DIR
#define BOARD_DEFAULT_IMAGE_DIR "images"
#endif
#ifndef BOARD_DEFAULT_DSDT
#define BOARD_DEFAULT_DSDT ""
#endif

namespace {

// The order a DXE dispatcher might choose; no driver depends on another at load.
const char *const kImages[] = {
    "BoardDxeAnchor",         "TavrinOntraDxe",  "TavrinOntraWatchdogDxe", "NvsAreaDxe",
    "SmbNvsAreaDxe",          "TAVRIN_PsuAtAtxModeSwitch", "I2cBusSpeedDxe", "SetupHookDxe",
    "LegacyUart0Dxe",         "LegacyUart1Dxe",
};

void Usage() {
  std::cout << "usage: boardsim-boot [--images DIR] [--dsdt FILE.aml] [--only NAME]... [--no-trace]\n"
               "Loads the driver images (NAME.so in DIR) on the simulated board with the default\n"
               "board configuration, signals ReadyToBoot, installs a setup-hook trigger and prints\n"
               "what happened.\n";
}

}  // namespace

int main(int argc, char **argv) {
  std::string ImageDir = BOARD_DEFAULT_IMAGE_DIR;
  std::string DsdtPath = BOARD_DEFAULT_DSDT;
  std::vector<std::string> Only;
  bool ShowTrace = true;
  for (int Index = 1; Index < argc; Index++) {
    std::string Arg = argv[Index];
    if (Arg == "--images" && Index + 1 < argc) {
      ImageDir = argv[++Index];
    } else if (Arg == "--dsdt" && Index + 1 < argc) {
      DsdtPath = argv[++Index];
    } else if (Arg == "--only" && Index + 1 < argc) {
      Only.push_back(argv[++Index]);
    } else if (Arg == "--no-trace") {
      ShowTrace = false;
    } else {
      Usage();
      return Arg == "--help" ? 0 : 2;
    }
  }

  sim::Board Board;
  auto &Core = Board.Core();
  Board.SetDefaultVariables();
  if (!DsdtPath.empty()) {
    auto *Dsdt = Board.InstallDsdt(sim::ReadFile(DsdtPath));
    std::cout << "DSDT " << DsdtPath << " installed at " << sim::Hex(reinterpret_cast<uint64_t>(Dsdt)) << "\n";
  }

  int Loaded = 0;
  for (const char *Name : kImages) {
    if (!Only.empty() && std::find(Only.begin(), Only.end(), Name) == Only.end()) {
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

  if (ShowTrace) {
    std::cout << "== Trace\n";
    for (const auto &Line : Core.Log().Lines()) {
      std::cout << "  " << Line << "\n";
    }
  }
  Board.Report(std::cout);

  auto Leftovers = Core.AllLeftovers();
  if (!Leftovers.empty()) {
    std::cout << "FAILED: " << Leftovers.size() << " leftover(s) from unloaded images\n";
    return 1;
  }
  std::cout << "Boot finished: " << Loaded << " image(s) loaded\n";
  return 0;
}
