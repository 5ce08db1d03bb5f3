// PCD_PROTOCOL over a token map the platform fills.
#include "PcdDatabase.h"

#include <algorithm>
#include <string>

#include "DxeCore.h"

namespace sim {

PcdDatabase::PcdDatabase(DxeCore &Owner) : Core(Owner) {
  Pcd.Get8 = Get8;
  Pcd.GetNextToken = GetNextToken;
}

void PcdDatabase::Set8(UINTN Token, UINT8 Value) {
  Values[Token] = Value;
  Count = std::max(Count, Token);
}

void PcdDatabase::SetTokenCount(UINTN NewCount) {
  Count = NewCount;
  Values.erase(Values.upper_bound(NewCount), Values.end());
}

UINT8 EFIAPI PcdDatabase::Get8(UINTN TokenNumber) {
  DxeCore &Core = DxeCore::Current();
  Core.Enter("Pcd.Get8");
  auto &Database = Core.Pcd();
  auto Found = Database.Values.find(TokenNumber);
  // A token the platform's database does not hold reads 0 here; EDK II's
  // PcdDxe asserts in DEBUG builds and reads past its token table in RELEASE.
  UINT8 Value = Found == Database.Values.end() ? 0 : Found->second;
  Core.Record("Pcd.Get8", "token " + std::to_string(TokenNumber) + " -> " + std::to_string(Value) +
                              (Database.Holds(TokenNumber) ? "" : " (a token the database does not hold)"),
              EFI_SUCCESS);
  return Value;
}

// EDK II's PcdDxe answers for the default token space: the token after a
// held one (past the PEI DynamicEx gap), EFI_NOT_FOUND (and token 0) after
// the last, EFI_NOT_FOUND (token unchanged) for a token it does not hold.
// This board has no token spaces of its own.
EFI_STATUS EFIAPI PcdDatabase::GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  DxeCore &Core = DxeCore::Current();
  auto Fault = Core.Enter("Pcd.GetNextToken");
  auto &Database = Core.Pcd();
  UINTN Asked = *TokenNumber;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Fault) {
    Status = *Fault;
  } else if (Guid != nullptr || (Asked != 0 && !Database.Holds(Asked))) {
    Status = EFI_NOT_FOUND;
  } else {
    UINTN Next = Asked + 1;
    if (Next >= Database.Gap.first && Next <= Database.Gap.second) {
      Next = Database.Gap.second + 1;
    }
    if (Next > Database.Count) {
      *TokenNumber = 0;
      Status = EFI_NOT_FOUND;
    } else {
      *TokenNumber = Next;
    }
  }
  Core.Record("Pcd.GetNextToken",
              std::string(Guid != nullptr ? "token space " + GuidText(*Guid) + ", " : "") + "token " +
                  std::to_string(Asked) + " -> " + std::to_string(*TokenNumber),
              Status, Fault.has_value());
  return Status;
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
