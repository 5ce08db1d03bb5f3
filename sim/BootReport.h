// The boot report: each image with its entry status and what it left
// installed, the ACPI tables and variables the drivers changed, and the state
// of the board's devices after the boot; as text or as one JSON document.
//
// Host addresses differ from run to run, so the report names what lies there
// instead: "NVS page", "DSDT table+0x2F", "TavrinOntraDxe+0x3CC0",
// "TavrinOntraDxe image handle", "handle #2", "pool #1"; anything else above
// 4 GiB becomes "address #N" in order of first mention. Two runs of the same
// input print the same bytes.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Board.h"

namespace sim {

// Where the boot's inputs came from, as the front end tells it.
struct BootInputsNote {
  std::string Dsdt;  // e.g. "board.dsl.aml (AML binary)"; empty: none given
  // One entry per variable the drivers read: name and where its bytes came from.
  std::vector<std::pair<std::string, std::string>> Variables;
  std::vector<std::string> Ignored;  // variables in the files that no driver reads
};

class BootReport {
 public:
  explicit BootReport(Board &Target, BootInputsNote Inputs = {});
  ~BootReport();

  // The report as text, without the trace.
  void Write(std::ostream &Out);
  // The ordered trace, one line each, with stable names.
  std::vector<std::string> TraceLines();
  // The same facts as one JSON document; WithTrace adds the trace lines.
  void WriteJson(std::ostream &Out, bool WithTrace);
  // The board-layer report's facts (BoardReportSchema.h) as the board
  // application would find them after this boot: a JSON document whose
  // "source" is "prediction". Reads the controller through its protocol, so
  // it adds SMBus transactions to the trace.
  std::string FactsDocument();

  // The stable name of a host address (see above).
  std::string AddressName(uint64_t Address);
  // Text with every hex number that is a host address replaced by its name.
  std::string Rewrite(const std::string &Text);

  struct Facts;

 private:
  Board &TheBoard;
  DxeCore &TheCore;
  BootInputsNote Inputs;
  std::map<uint64_t, std::string> Numbered;
  size_t NextHandle = 1;
  size_t NextAddress = 1;
  Facts Gather();
};

}  // namespace sim
