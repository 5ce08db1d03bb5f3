// TavrinOntraDxe loaded on the simulated board, its interface taken from the
// protocol database and called slot by slot, with the management controller
// model answering at SMBus 0x66.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "Board.h"
#include "BoardControllerProtocol.h"
#include "BoardTestSupport.h"

namespace bctest {

using boardtest::kSentinel;
// The controller's command codes, as the tests expect them on the wire.
using fixed::board_controller::kCmdAuxCode;
using fixed::board_controller::kCmdAuxValue;
using fixed::board_controller::kCmdCapabilities;
using fixed::board_controller::kCmdConfiguration;
using fixed::board_controller::kCmdInfoString;
using fixed::board_controller::kCmdWatchdogTimeout;
inline const EFI_GUID kProtocolGuid = boardtest::AsGuid(fixed::board_controller::kProtocolGuid);

inline const std::string kDriverPath = std::string(IMAGE_DIR) + "/TavrinOntraDxe.so";
inline const std::string kDriverName = "TavrinOntraDxe";

using Block4 = std::array<uint8_t, 4>;

// The capability block as GetCapabilities delivers it: byte i in bits 8i..8i+7.
inline UINT64 CapabilityValue(const std::array<uint8_t, 8> &Bytes) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Value |= static_cast<UINT64>(Bytes[Index]) << (8 * Index);
  }
  return Value;
}

class BoardControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = &Core().LoadImage(kDriverPath, kDriverName);
    ASSERT_EQ(Image->EntryStatus, EFI_SUCCESS);
    Protocol = static_cast<BOARD_CONTROLLER_PROTOCOL *>(Core().Find(kProtocolGuid));
    ASSERT_NE(Protocol, nullptr);
  }

  sim::DxeCore &Core() { return Board.Core(); }
  sim::BoardController &Controller() { return Board.Controller(); }
  const std::vector<sim::SmbusTransaction> &Transactions() { return Core().Log().Smbus; }

  // Transactions with one command and operation, in order.
  std::vector<sim::SmbusTransaction> TransactionsWith(uint8_t Command, EFI_SMBUS_OPERATION Operation) {
    return boardtest::TransactionsWith(Core().Log(), Command, Operation);
  }

  // Makes the next Execute call that reaches the host controller fail with
  // Status, Nth counted from the next one (1 = the next call).
  void FailExecute(unsigned Nth, EFI_STATUS Status) {
    Core().Faults().FailCall("SmbusHc.Execute", Core().Faults().CallCount("SmbusHc.Execute") + Nth, Status);
  }

  // LocateProtocol calls for Guid. Slots called from a test run with no
  // active image, so the calls are told apart by protocol only.
  size_t LookupsOf(const EFI_GUID &Guid) { return boardtest::LookupsOf(Core().Log(), Guid); }

  sim::Board Board;
  sim::LoadedImage *Image = nullptr;
  BOARD_CONTROLLER_PROTOCOL *Protocol = nullptr;
};

}  // namespace bctest
