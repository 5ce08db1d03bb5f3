// PCD_PROTOCOL over the platform's token values.
#pragma once

#include <map>
#include <utility>

#include "uefi/Uefi.h"

namespace sim {

class DxeCore;

// The default token space as a platform build numbers it: tokens 1 to
// TokenCount(), as EDK II's PcdDxe numbers them. A platform with DynamicEx
// tokens in its PEI database has a gap: those numbers (after the PEI phase's
// own tokens, before the DXE phase's) are not in the default space. A token
// without a value set reads 0.
class PcdDatabase {
 public:
  explicit PcdDatabase(DxeCore &Core);
  // Sets a token's value; the database grows to hold it.
  void Set8(UINTN Token, UINT8 Value);
  // The number of tokens the platform's build gave its database (0: none);
  // values above it are dropped.
  void SetTokenCount(UINTN Count);
  UINTN TokenCount() const { return Count; }
  // Tokens First to Last are the PEI database's DynamicEx tokens.
  void SetExGap(UINTN First, UINTN Last) { Gap = {First, Last}; }
  bool Holds(UINTN Token) const {
    return Token != 0 && Token <= Count && !(Token >= Gap.first && Token <= Gap.second);
  }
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
  std::pair<UINTN, UINTN> Gap{1, 0};  // none
  PCD_PROTOCOL Pcd{};
  EFI_HANDLE Handle = nullptr;
};

}  // namespace sim
