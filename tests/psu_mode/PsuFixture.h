// TAVRIN_PsuAtAtxModeSwitch on the simulated board: setup variables with a
// byte pattern of their own, the power-management register block, and the
// calls and register accesses the driver made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board.h"
#include "SetupVariables.h"

namespace psutest {

using Bytes = std::vector<uint8_t>;

constexpr const char *kDriver = "TAVRIN_PsuAtAtxModeSwitch";
constexpr uint64_t kPowerFailState = 0xFED8035B;
// Attributes of their own, so a write-back that changed them would show.
constexpr UINT32 kSetupAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kAmdSetupAttributes = sim::NV_BS_RT;

inline std::string ImagePath() { return std::string(IMAGE_DIR) + "/" + kDriver + ".so"; }
inline Bytes Fixture(const std::string &Name) { return sim::ReadFile(std::string(FIXTURE_DIR) + "/" + Name + ".aml"); }

// Every byte different from its neighbours and none of the written values
// where they are written.
inline Bytes Pattern(size_t Size, uint8_t Seed) {
  Bytes Data(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<uint8_t>(Index * 7 + Seed) | 0x80;
  }
  return Data;
}

inline Bytes SetupWithMode(uint8_t PsuMode, size_t Size = SETUP_VARIABLE_SIZE) {
  Bytes Setup = Pattern(Size, 0x11);
  if (SETUP_PSU_MODE_OFFSET < Size) {
    Setup[SETUP_PSU_MODE_OFFSET] = PsuMode;
  }
  return Setup;
}

class PsuBoard : public ::testing::Test {
 protected:
  sim::Board Board;
  sim::DxeCore &Core() { return Board.Core(); }

  void SetSetup(const Bytes &Data) {
    Core().Variables().Set(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, Data, kSetupAttributes);
  }
  void SetAmdSetup(const Bytes &Data) {
    Core().Variables().Set(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, Data, kAmdSetupAttributes);
  }
  const sim::Variable *StoredSetup() { return Core().Variables().Find(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID); }
  const sim::Variable *StoredAmdSetup() {
    return Core().Variables().Find(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID);
  }
  sim::LoadedImage &Load() { return Core().LoadImage(ImagePath(), kDriver); }

  std::vector<sim::RegisterAccess> PowerFailStateAccesses() {
    std::vector<sim::RegisterAccess> Result;
    for (const auto &Access : Core().Log().Registers) {
      if (Access.Address == kPowerFailState) {
        Result.push_back(Access);
      }
    }
    return Result;
  }
  // "Service name" for every call the driver made, in order.
  std::vector<std::string> DriverCalls(const std::string &Service) {
    std::vector<std::string> Result;
    for (const auto &Call : Core().Log().CallsTo(Service)) {
      if (Call.Image == kDriver) {
        Result.push_back(Call.Detail.substr(0, Call.Detail.find(',')));
      }
    }
    return Result;
  }
};

}  // namespace psutest
