/*
 * Counts every call per service name in OnCall, including calls that get failed. A FailCall entry
 * for that exact call number wins over a FailEvery entry, and Clear drops both tables but keeps
 * the counts.
 */
#include "FaultPlan.h"

namespace sim {

void FaultPlan::FailCall(const std::string &Service, unsigned N, EFI_STATUS Status) { Nth[{Service, N}] = Status; }
void FaultPlan::FailEvery(const std::string &Service, EFI_STATUS Status) { Every[Service] = Status; }
void FaultPlan::Clear() {
  Nth.clear();
  Every.clear();
}
std::optional<EFI_STATUS> FaultPlan::OnCall(const std::string &Service) {
  // The count is raised before lookup, so the first call looks up (Service, 1).
  unsigned N = ++Counts[Service];
  auto Hit = Nth.find({Service, N});
  if (Hit != Nth.end()) {
    return Hit->second;
  }
  auto All = Every.find(Service);
  if (All != Every.end()) {
    return All->second;
  }
  return std::nullopt;
}
unsigned FaultPlan::CallCount(const std::string &Service) const {
  auto Found = Counts.find(Service);
  return Found == Counts.end() ? 0 : Found->second;
}

}  // namespace sim
