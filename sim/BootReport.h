// The boot report: each image with its entry status and what it left
// installed, the ACPI tables and variables the drivers changed, and the state
// of the board's devices after the boot.
#pragma once

#include <ostream>

#include "Board.h"

namespace sim {

class BootReport {
 public:
  explicit BootReport(Board &Target) : TheBoard(Target), TheCore(Target.Core()) {}
  void Write(std::ostream &Out);

 private:
  void WriteI2cAndUarts(std::ostream &Out);
  void WriteNvsAndPm(std::ostream &Out);
  Board &TheBoard;
  DxeCore &TheCore;
};

}  // namespace sim
