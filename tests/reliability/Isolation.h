// Runs pieces of work in child processes, several at a time, so that a crash,
// a sanitizer report or a hang in one run is a finding about that run rather
// than the end of the test program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace reliability {

struct ChildOutcome {
  bool Finished = false;  // the work returned and the child exited 0
  std::string Result;     // what the work returned
  std::string Ending;     // how the child ended when it did not finish
  std::string Log;        // the child's stdout and stderr (sanitizer reports land here)
};

// Each work item runs in a child process: several items one after the other
// in one child, and an item that ended its child early (a crash, a sanitizer
// report, a hang) alone in a child of its own again, so that the outcome is
// its own. An item running longer than WallSeconds of real time hangs. The
// items must leave nothing behind in the child that a later one could meet.
std::vector<ChildOutcome> RunIsolated(const std::vector<std::function<std::string()>> &Work,
                                      unsigned WallSeconds = 60);

}  // namespace reliability
