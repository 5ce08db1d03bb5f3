// Fault injection: any service call can be made to fail, the Nth call
// (1-based) of a service or every call of it. A failed call returns the status
// without doing anything.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "uefi/Uefi.h"

namespace sim {

class FaultPlan {
 public:
  void FailCall(const std::string &Service, unsigned Nth, EFI_STATUS Status);
  void FailEvery(const std::string &Service, EFI_STATUS Status);
  void Clear();
  // Counts the call; returns the status to fail it with, if any.
  std::optional<EFI_STATUS> OnCall(const std::string &Service);
  unsigned CallCount(const std::string &Service) const;

 private:
  std::map<std::pair<std::string, unsigned>, EFI_STATUS> Nth;
  std::map<std::string, EFI_STATUS> Every;
  std::map<std::string, unsigned> Counts;
};

}  // namespace sim
