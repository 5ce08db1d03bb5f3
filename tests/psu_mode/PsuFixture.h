// TAVRIN_PsuAtAtxModeSwitch on the simulated board: setup variables with a
// byte pattern of their own, the power-management register block, and the
// calls and register accesses the driver made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"

namespace psutest {

using boardtest::Bytes;
namespace setup = fixed::setup;
namespace amd_setup = fixed::amd_setup;

constexpr const char *kDriver = "TAVRIN_PsuAtAtxModeSwitch";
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

inline Bytes SetupWithMode(uint8_t PsuMode, size_t Size = setup::kSize) {
  Bytes Setup = Pattern(Size, 0x11);
  if (setup::kPsuMode < Size) {
    Setup[setup::kPsuMode] = PsuMode;
  }
  return Setup;
}

class PsuBoard : public ::testing::Test {
 protected:
  sim::Board Board;
  sim::DxeCore &Core() { return Board.Core(); }

  void SetSetup(const Bytes &Data) { boardtest::SetSetup(Core(), Data, kSetupAttributes); }
  void SetAmdSetup(const Bytes &Data) { boardtest::SetAmdSetup(Core(), Data, kAmdSetupAttributes); }
  const sim::Variable *StoredSetup() { return boardtest::StoredSetup(Core()); }
  const sim::Variable *StoredAmdSetup() { return boardtest::StoredAmdSetup(Core()); }
  sim::LoadedImage &Load() { return Core().LoadImage(ImagePath(), kDriver); }

  std::vector<sim::RegisterAccess> PowerFailStateAccesses() {
    return boardtest::RegisterAccessesIn(Core().Log(), fixed::chipset::kPowerFailState, 1);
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
