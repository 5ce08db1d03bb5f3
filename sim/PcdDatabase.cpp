// PCD_PROTOCOL over a token map the platform fills.
#include "PcdDatabase.h"

#include <string>

#include "DxeCore.h"

namespace sim {

PcdDatabase::PcdDatabase(DxeCore &Owner) : Core(Owner) { Pcd.Get8 = Get8; }

UINT8 EFIAPI PcdDatabase::Get8(UINTN TokenNumber) {
  DxeCore &Core = DxeCore::Current();
  Core.Enter("Pcd.Get8");
  auto &Values = Core.Pcd().Values;
  auto Found = Values.find(TokenNumber);
  // A token the platform's database does not hold reads 0 here; real
  // firmware would assert.
  UINT8 Value = Found == Values.end() ? 0 : Found->second;
  Core.Record("Pcd.Get8", "token " + std::to_string(TokenNumber) + " -> " + std::to_string(Value) +
                              (Found == Values.end() ? " (unknown token)" : ""),
              EFI_SUCCESS);
  return Value;
}

void PcdDatabase::InstallProtocol() {
  if (Handle == nullptr) {
    Core.Install(&Handle, PCD_PROTOCOL_GUID, &Pcd);
  }
}

void PcdDatabase::UninstallProtocol() {
  if (Handle != nullptr) {
    Core.Uninstall(Handle, PCD_PROTOCOL_GUID, &Pcd);
    Handle = nullptr;
  }
}

}  // namespace sim
