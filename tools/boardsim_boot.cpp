// Boots the board layer's driver images on the simulated board and prints a
// boot report: each image and its entry status, what it left installed or
// registered, its register and SMBus traffic, stall time and DSDT changes.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardImages.h"
#include "SetupHookTrigger.h"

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

const char *const kAlternativeNvsDriver = "NvsAreaDxe";

void Usage() {
  std::cout << "usage: boardsim-boot [--images DIR] [--dsdt FILE.aml] [--only NAME]... [--no-trace]\n"
               "       boardsim-boot --ovmf [--images DIR] [--dsdt FILE.aml] [--no-trace]\n"
               "Loads the driver images (NAME.so in DIR) on the simulated board with the default\n"
               "board configuration, signals ReadyToBoot, installs a setup-hook trigger and prints\n"
               "what happened. NvsAreaDxe, the alternative to SmbNvsAreaDxe, is loaded only when\n"
               "named with --only. With --ovmf the PE32+ images (NAME.efi in DIR) boot in OVMF under\n"
               "QEMU instead, with BoardFirmwareTest.efi, and the report comes from its serial output.\n";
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

}  // namespace

int main(int argc, char **argv) {
  std::string ImageDir = BOARD_DEFAULT_IMAGE_DIR;
  std::string DsdtPath = BOARD_DEFAULT_DSDT;
  std::vector<std::string> Only;
  bool ShowTrace = true;
  bool Ovmf = false;
  for (int Index = 1; Index < argc; Index++) {
    std::string Arg = argv[Index];
    if (Arg == "--ovmf") {
      Ovmf = true;
    } else if (Arg == "--images" && Index + 1 < argc) {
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

  if (Ovmf) {
    if (!Only.empty()) {
      std::cerr << "--only does not apply to --ovmf: the OVMF run loads all ten images\n";
      return 2;
    }
    bool DefaultImages = ImageDir == BOARD_DEFAULT_IMAGE_DIR;
    return BootInOvmf(DefaultImages ? std::string(BOARD_FIRMWARE_DIR) + "/images" : ImageDir, DsdtPath, ShowTrace);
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
    // NvsAreaDxe and SmbNvsAreaDxe are alternatives: both point GANV at a page
    // of their own, so a board carries one. This board's default is the one
    // that also fills the area; --only NvsAreaDxe boots the other.
    if (Only.empty() && std::string(Name) == kAlternativeNvsDriver) {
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
