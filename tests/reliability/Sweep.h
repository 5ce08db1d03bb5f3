// The fault-injection sweep over one scenario: a recorded run names every
// service call, and each is then made to fail with each status its service
// may return, in a fresh run of its own; then every call of each service
// fails at once.
#pragma once

#include <string>
#include <vector>

#include "Bench.h"

namespace reliability {

struct SweepRun {
  CallSite Site;
  EFI_STATUS Status;
  RunReport Report;
};

struct SweepResult {
  RunReport Recorded;
  std::vector<std::string> UnknownServices;
  size_t FallibleSites = 0;
  std::vector<SweepRun> Runs;
  std::string Coverage;  // one line per call site: where, and the statuses used
};

SweepResult Sweep(const Scenario &Run);

std::string Where(const CallSite &Site);

}  // namespace reliability
