// The simulated board: a DXE core with the platform's protocols, the board's
// devices, and a default configuration (setup variables, ACPI tables) that
// the boot front end and the tests start from.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DxeCore.h"
#include "devices/BoardController.h"
#include "devices/SmbusHostController.h"

namespace sim {

class Board {
 public:
  Board();
  ~Board();

  DxeCore &Core() { return TheCore; }
  SmbusHostController &Smbus() { return SmbusHc; }
  // The management controller at 0x66 on the primary SMBus.
  BoardController &Controller() { return ManagementController; }

  // Installs a DSDT and a FADT (ACPI 2.0+, Dsdt and X_DSDT both pointing at
  // it). Returns the installed DSDT.
  EFI_ACPI_DESCRIPTION_HEADER *InstallDsdt(const std::vector<uint8_t> &Dsdt);

  // Default setup variables: Setup (233 bytes), AmdSetup (1785 bytes) and the
  // power-up setting (7 bytes).
  void SetDefaultVariables();

  // What the drivers left behind, for the boot report.
  void Report(std::ostream &Out);

 private:
  DxeCore TheCore;
  SmbusHostController SmbusHc;
  BoardController ManagementController;
  std::vector<std::pair<std::u16string, Variable>> VariablesAtStart;
  std::vector<std::pair<std::u16string, EFI_GUID>> VariableKeysAtStart;
};

std::vector<uint8_t> ReadFile(const std::string &Path);

}  // namespace sim
