/*
 * Runs a scenario once without faults to record its service calls. It then queues a faulted rerun
 * for each call site and each status its service may return, plus one rerun per fallible service
 * in which every call fails with its first status. Result.Runs and Work are appended in step, so
 * each report from RunBatch is paired with the run at the same index.
 */
#include "Sweep.h"

#include <set>
#include <sstream>

#include "ServiceErrors.h"

namespace reliability {

// Number 0 marks an every-call run. Otherwise, Service AllocatePool with Number 2, an empty Image
// and an empty Detail gives "AllocatePool #2 by a consumer's call".
std::string Where(const CallSite &Site) {
  if (Site.Number == 0) {
    return "every call of " + Site.Service;
  }
  return Site.Service + " #" + std::to_string(Site.Number) + " by " +
         (Site.Image.empty() ? std::string("a consumer's call") : Site.Image) +
         (Site.Detail.empty() ? "" : " (" + Site.Detail + ")");
}

SweepResult Sweep(const Scenario &Run) {
  SweepResult Result;
  Result.Recorded = RunOne([&] { return ScenarioRun(Run); });
  std::ostringstream Coverage;
  std::vector<std::function<std::string()>> Work;
  for (const CallSite &Site : Result.Recorded.Sites) {
    ServiceErrors Errors = ErrorsOf(Site.Service);
    if (!Errors.Known) {
      Result.UnknownServices.push_back(Site.Service);
    }
    Coverage << "    " << Where(Site) << ": ";
    if (Errors.Statuses.empty()) {
      Coverage << "cannot fail\n";
      continue;
    }
    Result.FallibleSites++;
    if (Run.FirstStatusOnly) {
      // Statuses is non-empty at this point, so this keeps exactly the first listed status.
      Errors.Statuses.resize(1);
    }
    for (EFI_STATUS Status : Errors.Statuses) {
      Coverage << sim::StatusName(Status) << " ";
      Result.Runs.push_back({Site, Status, {}});
      InjectedFault Fault{Site.Service, Site.Number, Status};
      // Run is captured by reference, so it must outlive the RunBatch call below; Fault is copied
      // into each closure.
      Work.push_back([&Run, Fault] { return ScenarioRun(Run, Fault); });
    }
    Coverage << "\n";
  }
  // Then every call of each fallible service failing at once, with its first
  // status: the failures a driver meets together when a service is down.
  std::set<std::string> Services;
  for (const CallSite &Site : Result.Recorded.Sites) {
    ServiceErrors Errors = ErrorsOf(Site.Service);
    // insert().second is true only the first time a service is seen, so each fallible service gets
    // one every-call run, in order of first appearance.
    if (!Errors.Statuses.empty() && Services.insert(Site.Service).second) {
      CallSite Every{Site.Service, 0, "", "", ""};
      Result.Runs.push_back({Every, Errors.Statuses.front(), {}});
      InjectedFault Fault{Site.Service, 0, Errors.Statuses.front()};
      Work.push_back([&Run, Fault] { return ScenarioRun(Run, Fault); });
      Coverage << "    " << Where(Every) << ": " << sim::StatusName(Errors.Statuses.front()) << "\n";
    }
  }
  std::vector<RunReport> Reports = RunBatch(Work);
  for (size_t Index = 0; Index < Reports.size(); Index++) {
    Result.Runs[Index].Report = std::move(Reports[Index]);
  }
  Result.Coverage = Coverage.str();
  return Result;
}

}  // namespace reliability
