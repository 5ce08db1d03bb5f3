// PCD_PROTOCOL over the platform's token values.
#pragma once

#include <map>

#include "uefi/Uefi.h"

namespace sim {

class DxeCore;

// The default token space as a platform build numbers it: tokens 1 to
// TokenCount() with no gap, as EDK II's PcdDxe numbers a platform without
// PEI DynamicEx tokens. A token without a value set reads 0.
class PcdDatabase {
 public:
  explicit PcdDatabase(DxeCore &Core);
  // Sets a token's value; the database grows to hold it.
  void Set8(UINTN Token, UINT8 Value);
  // The number of tokens the platform's build gave its database (0: none);
  // values above it are dropped.
  void SetTokenCount(UINTN Count);
  UINTN TokenCount() const { return Count; }
  bool Holds(UINTN Token) const { return Token != 0 && Token <= Count; }
  // A held token's value, without a firmware call.
  UINT8 Value(UINTN Token) const {
    auto Found = Values.find(Token);
    return Found == Values.end() ? 0 : Found->second;
  }
  void InstallProtocol();
  void UninstallProtocol();
  PCD_PROTOCOL *Protocol() { return &Pcd; }

 private:
  static UINT8 EFIAPI Get8(UINTN TokenNumber);
  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);
  DxeCore &Core;
  std::map<UINTN, UINT8> Values;
  UINTN Count = 0;
  PCD_PROTOCOL Pcd{};
  EFI_HANDLE Handle = nullptr;
};

}  // namespace sim
