// The drivers' normal scenarios with the hardware misbehaving: each SMBus
// transaction of the board controller and the smart-battery devices failing
// in turn or answering short, I2C controllers that never report the disable
// or are absent, UARTs whose transmitter never goes idle or that are absent
// (reading all ones), the power-management block absent, the SMBus host
// controller protocol missing. Every run ends with the checks of the fault
// sweep; where the drivers' rules fix the outcome, it is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "BoardControllerProtocol.h"
#include "Scenarios.h"
#include "SerialPortInfoProtocol.h"

namespace reliability {
namespace {

// Stands on the bus in place of a device model and spoils one transaction
// addressed to it: no acknowledge, or a read that delivers fewer bytes than
// the device holds. Every other transaction reaches the device unchanged.
class SpoiledTransaction : public sim::SmbusDevice {
 public:
  // Fail never reaches the device and returns EFI_DEVICE_ERROR. OneShort lets the device answer in
  // full, but the caller receives one byte fewer than it returned. Empty lets the caller receive
  // no byte at all.
  enum class Spoil { Fail, OneShort, Empty };
  SpoiledTransaction(sim::SmbusDevice &Device, unsigned Nth, Spoil How) : Device(Device), Nth(Nth), How(How) {}

  EFI_STATUS Transact(sim::SmbusRequest &Request) override {
    if (++Seen != Nth) {
      return Device.Transact(Request);
    }
    if (How == Spoil::Fail) {
      return EFI_DEVICE_ERROR;
    }
    // The device writes into a private buffer of at least one byte, so a request whose Length is 0
    // still gives it somewhere to write. Only the delivered bytes reach the caller's buffer.
    std::vector<uint8_t> Answer(std::max<uint64_t>(Request.Length, 1));
    sim::SmbusRequest Full = Request;
    Full.Buffer = Answer.data();
    EFI_STATUS Status = Device.Transact(Full);
    // Example: a read word the device answers with Length 2 delivers 1 byte. A device answer of
    // Length 0 delivers 0 rather than wrapping the unsigned subtraction. Empty always delivers 0.
    uint64_t Delivered = How == Spoil::Empty || Full.Length == 0 ? 0 : Full.Length - 1;
    std::copy(Answer.begin(), Answer.begin() + Delivered, Request.Buffer);
    // Length tells the caller how much arrived, while the device's own status passes through
    // unchanged, so the driver sees success together with a short answer.
    Request.Length = Delivered;
    return Status;
  }

 private:
  sim::SmbusDevice &Device;
  unsigned Nth;
  Spoil How;
  unsigned Seen = 0;
};

// Only these operations carry data back to the caller, so only they are also answered short and
// empty; every other operation is only refused.
bool IsRead(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusReceiveByte || Operation == EfiSmbusReadByte || Operation == EfiSmbusReadWord ||
         Operation == EfiSmbusReadBlock || Operation == EfiSmbusProcessCall || Operation == EfiSmbusBWBRProcessCall;
}

// Maps a recorded transaction back to the device model it reached: the board controller on the
// primary host, or one of the smart-battery addresses on the secondary host. Anything else gives
// nullptr, and that run goes unspoiled.
sim::SmbusDevice *DeviceAt(Bench &Board, uint16_t IoBase, uint8_t Address) {
  if (IoBase == sim::SMBUS_PRIMARY_IO_BASE && Address == BOARD_CONTROLLER_SMBUS_ADDRESS) {
    return &Board.Board().Controller();
  }
  const auto &Sbs = sim::Board::SBS_ADDRESSES;
  if (IoBase == sim::SMBUS_SECONDARY_IO_BASE && std::find(Sbs.begin(), Sbs.end(), Address) != Sbs.end()) {
    return &Board.Board().SbsDevice(Address);
  }
  return nullptr;
}

// A scenario is skipped when any image it loads is not among the drivers this build produced.
bool Skipped(const Scenario &Run) {
  return std::any_of(Run.Images.begin(), Run.Images.end(), [](const std::string &Image) { return !ImageBuilt(Image); });
}

// Index pairs each report with the label at the same position, so What must hold one label per
// report, in the same order as the runs.
void ExpectClean(const std::vector<RunReport> &Reports, const std::vector<std::string> &What) {
  for (size_t Index = 0; Index < Reports.size(); Index++) {
    EXPECT_TRUE(Reports[Index].Problems.empty())
        << What[Index] << ": " << testing::PrintToString(Reports[Index].Problems) << "\n"
        << Reports[Index].Log;
  }
}

// ---- SMBus ---------------------------------------------------------------------------

class SmbusFaults : public testing::TestWithParam<std::string> {};

TEST_P(SmbusFaults, EveryTransactionFailingOrAnsweringShortLeavesTheBoardSound) {
  const Scenario &Run = ScenarioNamed(GetParam());
  if (Skipped(Run)) {
    GTEST_SKIP();
  }
  // The unspoiled run records every SMBus transaction. It must be clean first, or the spoiled runs
  // would be judged against a broken baseline.
  RunReport Recorded = RunOne([&] { return ScenarioRun(Run); });
  ASSERT_TRUE(Recorded.Problems.empty()) << testing::PrintToString(Recorded.Problems);

  std::vector<std::function<std::string()>> Work;
  std::vector<std::string> What;
  // Transactions are numbered per device (I/O base and address) to match the count each
  // SpoiledTransaction keeps, since it sees only transactions addressed to it. Example: the
  // sequence A, B, A gives A#1, B#1, A#2.
  std::map<std::pair<uint16_t, uint8_t>, unsigned> PerDevice;
  for (const SmbusSite &Tx : Recorded.Transactions) {
    unsigned Nth = ++PerDevice[{Tx.IoBase, Tx.Address}];
    // A write yields one spoiled run; a read yields three: refused, one short and empty.
    std::vector<SpoiledTransaction::Spoil> Spoils = {SpoiledTransaction::Spoil::Fail};
    if (IsRead(Tx.Operation)) {
      Spoils.push_back(SpoiledTransaction::Spoil::OneShort);
      Spoils.push_back(SpoiledTransaction::Spoil::Empty);
    }
    for (SpoiledTransaction::Spoil How : Spoils) {
      // Tx, Nth and How are copied because the closure runs later, after the loop has moved on.
      // Run is captured by reference, so the scenario it names must outlive the batch.
      Work.push_back([&Run, Tx, Nth, How] {
        return ScenarioRun(Run, std::nullopt, [&](Bench &Board) {
          sim::SmbusDevice *Device = DeviceAt(Board, Tx.IoBase, Tx.Address);
          if (Device != nullptr) {
            Board.Board().Smbus().Attach(Tx.IoBase, Tx.Address,
                                         &Board.Keep(std::make_shared<SpoiledTransaction>(*Device, Nth, How)));
          }
        });
      });
      What.push_back("transaction " + std::to_string(Nth) + " to " + sim::Hex(Tx.Address, 2) + " on " +
                     sim::Hex(Tx.IoBase, 4) + " (command " + sim::Hex(Tx.Command, 2) + ") " +
                     (How == SpoiledTransaction::Spoil::Fail       ? "not acknowledged"
                      : How == SpoiledTransaction::Spoil::OneShort ? "answered one byte short"
                                                                   : "answered with no byte"));
    }
  }
  std::cout << "[ devices  ] " << Run.Name << ": " << Recorded.Transactions.size() << " SMBus transactions, "
            << Work.size() << " spoiled runs\n";
  ExpectClean(RunBatch(Work), What);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SmbusFaults,
                         testing::Values("TavrinOntraDxe", "TavrinOntraWatchdogDxe", "SmbNvsAreaDxe", "AllDrivers"),
                         [](const testing::TestParamInfo<std::string> &Info) { return Info.param; });

TEST(SmbusFaults, MissingHostControllerProtocolLeavesTheBoardSound) {
  std::vector<std::function<std::string()>> Work;
  std::vector<std::string> What;
  for (const char *Name : {"TavrinOntraDxe", "TavrinOntraWatchdogDxe", "SmbNvsAreaDxe", "AllDrivers"}) {
    const Scenario &Run = ScenarioNamed(Name);
    if (Skipped(Run)) {
      continue;
    }
    Work.push_back([&Run] {
      // With the host controller protocol uninstalled, every driver must finish without leaving a
      // problem, and Expect demands that the log shows no SMBus transaction at all.
      return ScenarioRun(Run, std::nullopt, [](Bench &Board) { Board.Board().Smbus().Uninstall(); },
                         [](Bench &Board) {
                           std::vector<std::string> Problems;
                           if (!Board.Core().Log().Smbus.empty()) {
                             Problems.push_back("an SMBus transaction without a host controller");
                           }
                           return Problems;
                         });
    });
    What.push_back(Name);
  }
  ExpectClean(RunBatch(Work), What);
}

// ---- I2C ---------------------------------------------------------------------------------

struct I2cFault {
  std::string Name;
  std::vector<size_t> Controllers;
  bool Absent;  // else: the disable never completes
};
void PrintTo(const I2cFault &Fault, std::ostream *Out) { *Out << Fault.Name; }

class I2cFaults : public testing::TestWithParam<I2cFault> {};

TEST_P(I2cFaults, ControllerThatNeverDisablesOrIsAbsentCostsOnlyItsBound) {
  const I2cFault &Fault = GetParam();
  const Scenario &Run = ScenarioNamed("I2cBusSpeedDxe");
  if (Skipped(Run)) {
    GTEST_SKIP();
  }
  RunReport Report = RunOne([&] {
    return ScenarioRun(
        Run, std::nullopt,
        [&](Bench &Board) {
          // Absent unmaps the controller's register block, so the driver's accesses reach no
          // device. Otherwise the model keeps reporting itself enabled after each disable.
          for (size_t Index : Fault.Controllers) {
            if (Fault.Absent) {
              Board.Core().Bus().Unmap(&Board.Board().I2c(Index));
            } else {
              Board.Board().I2c(Index).SetDisableNeverCompletes();
            }
          }
        },
        [&](Bench &Board) {
          std::vector<std::string> Problems;
          const sim::Trace &Log = Board.Core().Log();
          for (size_t Index : Fault.Controllers) {
            // Writes counts any write inside the controller's block. StatusReads counts only reads
            // of IC_ENABLE_STATUS, the register the disable wait polls.
            uint64_t Base = sim::Board::I2cBase(Index);
            auto In = [&](const sim::RegisterAccess &Access) {
              return Access.Address >= Base && Access.Address < Base + sim::DesignWareI2c::BlockSize;
            };
            size_t Writes = std::count_if(Log.Registers.begin(), Log.Registers.end(),
                                          [&](const sim::RegisterAccess &Access) { return Access.Write && In(Access); });
            size_t StatusReads = std::count_if(Log.Registers.begin(), Log.Registers.end(), [&](const sim::RegisterAccess &A) {
              return !A.Write && A.Address == Base + I2C_IC_ENABLE_STATUS;
            });
            const sim::DesignWareI2c &I2c = Board.Board().I2c(Index);
            // An absent controller must never be written. The test puts no bound on its status
            // reads.
            if (Fault.Absent && Writes != 0) {
              Problems.push_back("absent controller " + std::to_string(Index) + " was written");
            }
            // The first ReadyToBoot waits out the full bound and leaves the
            // controller disabled with its old speed; the second finds it
            // disabled and does not wait (its IC_CON write is dropped).
            if (!Fault.Absent && (StatusReads != I2C_STATUS_READS_MAX || (I2c.EnableRegister() & 1) != 0 ||
                                  I2c.Control() != 0x63)) {
              Problems.push_back("controller " + std::to_string(Index) + " that never disables: " +
                                 std::to_string(StatusReads) + " status reads, IC_ENABLE " +
                                 sim::Hex(I2c.EnableRegister(), 8) + ", IC_CON " + sim::Hex(I2c.Control(), 8));
            }
          }
          return Problems;
        });
  });
  EXPECT_TRUE(Report.Problems.empty()) << testing::PrintToString(Report.Problems) << "\n" << Report.Log;
}

std::vector<I2cFault> I2cFaultCases() {
  std::vector<I2cFault> Cases;
  // Each controller gets both faults on its own. The last two cases give every controller the same
  // fault, listing the indices 0 to 3 explicitly.
  for (size_t Index = 0; Index < sim::Board::I2C_CONTROLLER_COUNT; Index++) {
    Cases.push_back({"Controller" + std::to_string(Index) + "NeverDisables", {Index}, false});
    Cases.push_back({"Controller" + std::to_string(Index) + "Absent", {Index}, true});
  }
  Cases.push_back({"NoneEverDisables", {0, 1, 2, 3}, false});
  Cases.push_back({"AllAbsent", {0, 1, 2, 3}, true});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Controllers, I2cFaults, testing::ValuesIn(I2cFaultCases()),
                         [](const testing::TestParamInfo<I2cFault> &Info) { return Info.param.Name; });

// ---- UARTs ---------------------------------------------------------------------------

struct UartFault {
  std::string Scenario;
  unsigned Uart;
  bool Absent;  // else: the transmitter never goes idle
};
void PrintTo(const UartFault &Fault, std::ostream *Out) { *Out << Fault.Scenario << (Fault.Absent ? " absent" : " never idle"); }

class UartFaults : public testing::TestWithParam<UartFault> {};

TEST_P(UartFaults, UartNeverIdleFailsWithinItsBoundAndAbsentUartIsProgrammedBlind) {
  const UartFault &Fault = GetParam();
  const Scenario &Run = ScenarioNamed(Fault.Scenario);
  if (Skipped(Run)) {
    GTEST_SKIP();
  }
  RunReport Report = RunOne([&] {
    return ScenarioRun(
        Run, std::nullopt,
        [&](Bench &Board) {
          if (Fault.Absent) {
            Board.Core().Bus().Unmap(&Board.Board().Uart(Fault.Uart));
          } else {
            Board.Board().Uart(Fault.Uart).HoldTransmitterBusyForever();
          }
        },
        [&](Bench &Board) {
          std::vector<std::string> Problems;
          const sim::Trace &Log = Board.Core().Log();
          // LSR reads are the driver's idle poll. Their count shows whether the wait ran once or
          // up to its full bound.
          uint64_t Lsr = sim::Board::UartBase(Fault.Uart) + UART_LSR_OFFSET;
          size_t LsrReads = std::count_if(Log.Registers.begin(), Log.Registers.end(),
                                          [&](const sim::RegisterAccess &A) { return !A.Write && A.Address == Lsr; });
          // The image is looked up by name. Installed is true only when some handle's serial port
          // info interface lies inside that image.
          const sim::LoadedImage *Image = Board.Core().FindImage("LegacyUart" + std::to_string(Fault.Uart) + "Dxe");
          bool Installed = false;
          for (EFI_HANDLE Handle : Board.Core().HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
            Installed |= Image != nullptr && Image->Contains(Board.Core().Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
          }
          if (Fault.Absent) {
            // All ones reads as idle and as not configured: programmed blind.
            if (Image == nullptr || Image->EntryStatus != EFI_SUCCESS || !Installed || LsrReads != 1) {
              Problems.push_back("absent UART: entry " + (Image ? sim::StatusName(Image->EntryStatus) : "-") +
                                 ", " + std::to_string(LsrReads) + " LSR reads");
            }
          } else if (Image == nullptr || Image->EntryStatus != EFI_DEVICE_ERROR || Installed ||
                     LsrReads != UART_IDLE_READS_MAX) {
            Problems.push_back("UART never idle: entry " + (Image ? sim::StatusName(Image->EntryStatus) : "-") +
                               ", " + std::to_string(LsrReads) + " LSR reads, " +
                               (Installed ? "installed" : "not installed"));
          }
          return Problems;
        });
  });
  EXPECT_TRUE(Report.Problems.empty()) << testing::PrintToString(Report.Problems) << "\n" << Report.Log;
}

std::vector<UartFault> UartFaultCases() {
  std::vector<UartFault> Cases;
  // Both UARTs, each in its default and its legacy-address scenario, each absent and never idle:
  // eight cases in all.
  for (unsigned Uart : {0u, 1u}) {
    for (const char *Where : {"", "AtLegacyAddress"}) {
      std::string Name = "LegacyUart" + std::to_string(Uart) + "Dxe" + Where;
      Cases.push_back({Name, Uart, false});
      Cases.push_back({Name, Uart, true});
    }
  }
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Uarts, UartFaults, testing::ValuesIn(UartFaultCases()),
                         [](const testing::TestParamInfo<UartFault> &Info) {
                           // The suffix keeps the absent and never-idle cases of one scenario
                           // apart in the test name.
                           return Info.param.Scenario + (Info.param.Absent ? "Absent" : "NeverIdle");
                         });

// ---- Power-management registers --------------------------------------------------------

TEST(PmRegisterFaults, AbsentRegisterBlockLeavesTheBoardSound) {
  const Scenario &Run = ScenarioNamed("TAVRIN_PsuAtAtxModeSwitch");
  if (Skipped(Run)) {
    GTEST_SKIP();
  }
  RunReport Report = RunOne([&] {
    // No Expect is given, so only the checks every run ends with judge a run whose
    // power-management block is unmapped.
    return ScenarioRun(Run, std::nullopt,
                       [](Bench &Board) { Board.Core().Bus().Unmap(&Board.Board().PmRegisters()); });
  });
  EXPECT_TRUE(Report.Problems.empty()) << testing::PrintToString(Report.Problems) << "\n" << Report.Log;
}

}  // namespace
}  // namespace reliability
