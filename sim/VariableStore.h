// UEFI variables by name and vendor GUID, as the runtime services see them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

struct Variable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class VariableStore {
 public:
  void Set(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, UINT32 Attributes = NV_BS_RT);
  void Erase(const std::u16string &Name, const EFI_GUID &Guid);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  Variable *Find(const std::u16string &Name, const EFI_GUID &Guid);
  std::vector<std::pair<std::u16string, EFI_GUID>> Names() const;

 private:
  static std::string Key(const std::u16string &Name, const EFI_GUID &Guid);
  struct Stored {
    std::u16string Name;
    EFI_GUID Guid;
    Variable Value;
  };
  std::map<std::string, Stored> Variables;
};

// A UTF-16 name from a narrow literal, for tests and the front end.
std::u16string Utf16(const std::string &Text);
std::string Narrow(const std::u16string &Text);

}  // namespace sim
