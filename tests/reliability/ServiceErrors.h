// The error statuses a firmware service may return, by the UEFI and PI
// specifications, under the names the simulator's trace gives the services.
#pragma once

#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace reliability {

struct ServiceErrors {
  bool Known;                       // the service is in the table
  std::vector<EFI_STATUS> Statuses;  // empty: the service cannot fail
};

ServiceErrors ErrorsOf(const std::string &Service);

}  // namespace reliability
