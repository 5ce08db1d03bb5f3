// PCD_PROTOCOL over the platform's token values.
#pragma once

#include <map>

#include "uefi/Uefi.h"

namespace sim {

class DxeCore;

class PcdDatabase {
 public:
  explicit PcdDatabase(DxeCore &Core);
  void Set8(UINTN Token, UINT8 Value) { Values[Token] = Value; }
  void InstallProtocol();
  void UninstallProtocol();
  PCD_PROTOCOL *Protocol() { return &Pcd; }

 private:
  static UINT8 EFIAPI Get8(UINTN TokenNumber);
  DxeCore &Core;
  std::map<UINTN, UINT8> Values;
  PCD_PROTOCOL Pcd{};
  EFI_HANDLE Handle = nullptr;
};

}  // namespace sim
