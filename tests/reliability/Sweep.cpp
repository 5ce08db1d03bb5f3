#include "Sweep.h"

#include <sstream>

#include "ServiceErrors.h"

namespace reliability {

std::string Where(const CallSite &Site) {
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
      Errors.Statuses.resize(1);
    }
    for (EFI_STATUS Status : Errors.Statuses) {
      Coverage << sim::StatusName(Status) << " ";
      Result.Runs.push_back({Site, Status, {}});
      InjectedFault Fault{Site.Service, Site.Number, Status};
      Work.push_back([&Run, Fault] { return ScenarioRun(Run, Fault); });
    }
    Coverage << "\n";
  }
  std::vector<RunReport> Reports = RunBatch(Work);
  for (size_t Index = 0; Index < Reports.size(); Index++) {
    Result.Runs[Index].Report = std::move(Reports[Index]);
  }
  Result.Coverage = Coverage.str();
  return Result;
}

}  // namespace reliability
