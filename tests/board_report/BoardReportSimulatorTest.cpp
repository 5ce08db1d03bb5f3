// The whole board report gathered on the simulated board after a boot of the
// ten images and ReadyToBoot: what it reports where the simulator models the
// hardware, and that gathering it changes nothing (register accesses only
// reads, each once, only where the board layer works; SMBus transactions only
// reads of the controller; no variable written).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Board.h"
#include "BoardReport.h"
#include "DriverSupportLib.h"
#include "BoardTestSupport.h"
#include "FixedNumbers.h"
#include "Trace.h"

namespace {

using nlohmann::json;

const char *const IMAGES[] = {"BoardDxeAnchor", "TavrinOntraDxe", "TavrinOntraWatchdogDxe", "NvsAreaDxe",
                              "SmbNvsAreaDxe", "TAVRIN_PsuAtAtxModeSwitch", "I2cBusSpeedDxe", "SetupHookDxe",
                              "LegacyUart0Dxe", "LegacyUart1Dxe"};

// Every register the report may read, once each: the power-failure state
// register, IC_CON and IC_ENABLE of the four I2C controllers, and LCR, IER,
// IIR and MCR of the two UARTs (register n at base + 4n).
std::set<uint64_t> ReportRegisters() {
  std::set<uint64_t> Addresses = {fixed::chipset::kPowerFailState};
  for (uint64_t Index = 0; Index < 4; Index++) {
    uint64_t Base = fixed::chipset::kI2cBase0 + 0x1000 * Index;
    Addresses.insert({Base + fixed::chipset::kI2cControl, Base + fixed::chipset::kI2cEnable});
  }
  for (uint64_t Base : {fixed::serial::kUart0Base, fixed::serial::kUart1Base}) {
    Addresses.insert({Base + 0x0C, Base + 0x04, Base + 0x08, Base + 0x10});
  }
  return Addresses;
}

class BoardReportOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    Board = std::make_unique<sim::Board>();
    Board->SetDefaultVariables();
    std::ifstream In(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml", std::ios::binary);
    std::vector<uint8_t> Dsdt((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Board->InstallDsdt(Dsdt);
    for (const char *Name : IMAGES) {
      Board->Core().LoadImage(std::filesystem::absolute(std::string(IMAGE_DIR) + "/" + Name + ".so").string(), Name);
    }
    Board->Core().SignalReadyToBoot();
  }

  // The report as the application gathers it, with this test as the
  // application: the core's tables are the ones it reaches the firmware by.
  json Gather() {
    const sim::Trace &Log = Board->Core().Log();
    RegistersBefore = Log.Registers.size();
    SmbusBefore = Log.Smbus.size();
    SetVariablesBefore = Log.CountCalls("SetVariable");
    gST = Board->Core().SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    static char Document[64 * 1024];
    static BOARD_REPORT_INPUTS Inputs;
    BOARD_JSON Json(Document, sizeof(Document));
    WriteBoardReport(Json, &Inputs);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    EXPECT_FALSE(Json.Overflow);
    return json::parse(std::string(Document, Json.Length));
  }

  // What the report did to the board while it gathered.
  void ExpectNothingChanged() {
    const sim::Trace &Log = Board->Core().Log();
    std::map<uint64_t, int> Reads;
    for (size_t Index = RegistersBefore; Index < Log.Registers.size(); Index++) {
      const sim::RegisterAccess &Access = Log.Registers[Index];
      EXPECT_FALSE(Access.Write) << "register write at 0x" << std::hex << Access.Address;
      Reads[Access.Address]++;
    }
    std::set<uint64_t> Allowed = ReportRegisters();
    for (const auto &[Address, Count] : Reads) {
      EXPECT_TRUE(Allowed.count(Address) != 0 || AlsoAllowed.count(Address) != 0)
          << "read at 0x" << std::hex << Address << ", where the board layer does not work";
      EXPECT_EQ(Count, 1) << "0x" << std::hex << Address << " read " << std::dec << Count << " times";
    }
    for (size_t Index = SmbusBefore; Index < Log.Smbus.size(); Index++) {
      const sim::SmbusTransaction &T = Log.Smbus[Index];
      EXPECT_TRUE(T.Operation == EfiSmbusReadBlock || T.Operation == EfiSmbusReadWord ||
                  T.Operation == EfiSmbusReadByte || T.Operation == EfiSmbusReceiveByte ||
                  T.Operation == EfiSmbusQuickRead)
          << "SMBus operation " << T.Operation << " command 0x" << std::hex << T.Command;
      EXPECT_EQ(T.Address, fixed::board_controller::kSmbusAddress);
    }
    EXPECT_GT(Log.Smbus.size(), SmbusBefore) << "the controller's read operations made no transaction";
    EXPECT_EQ(Log.CountCalls("SetVariable"), SetVariablesBefore);
  }

  static const json &Fact(const json &Report, const std::string &Key) { return Report.at("facts").at(Key); }

  std::unique_ptr<sim::Board> Board;
  size_t RegistersBefore = 0, SmbusBefore = 0, SetVariablesBefore = 0;
  std::set<uint64_t> AlsoAllowed;
};

TEST_F(BoardReportOnSimulator, ReportsTheSerialPortsAndRegistersTheDriversLeftAndChangesNothing) {
  json Report = Gather();
  ExpectNothingChanged();

  struct EXPECTED {
    const char *Key;
    json Value;
  };
  const EXPECTED Expected[] = {
      {"serial_port.0.device_path", "VenHw(FC8377DE-A3DA-421C-A455-E111BAA679E9)/Acpi(PNP0501,0)/Uart(115200,8,N,1)"},
      {"serial_port.1.device_path", "VenHw(1B8B5F2B-605A-4D09-AFDA-842C3933A050)/Acpi(PNP0501,1)/Uart(115200,8,N,1)"},
      {"serial_port.0.base", fixed::serial::kUart0Base},
      {"serial_port.1.base", fixed::serial::kUart1Base},
      {"serial_port.0.access_width", 1},
      {"serial_port.0.memory_mapped", true},
      {"serial_port.0.stride", 4},
      {"serial_port.0.clock_hz", 48000000},
      {"serial_port.1.option_flag", 0},
      // Programmed: 8 data bits, no parity, 1 stop bit, latch closed.
      {"uart.0.lcr", 0x03},
      {"uart.1.lcr", 0x03},
      {"image.LegacyUart0Dxe.file", "\\LegacyUart0Dxe.efi"},
      {"image.LegacyUart0Dxe.resident", true},
  };
  for (const EXPECTED &E : Expected) {
    EXPECT_EQ(Fact(Report, E.Key), json({{"status", "EFI_SUCCESS"}, {"value", E.Value}})) << E.Key;
  }
  EXPECT_EQ(Fact(Report, "serial_port.0.interface")["value"]["what"], "LegacyUart0Dxe");
  EXPECT_EQ(Fact(Report, "serial_port.1.interface")["value"]["what"], "LegacyUart1Dxe");
  // Reading the divisor needs the latch open, which is a write.
  EXPECT_EQ(Fact(Report, "uart.0.divisor"), json({{"status", "EFI_ACCESS_DENIED"}}));
  EXPECT_EQ(Fact(Report, "controller.handle")["value"]["what"], "handle of its own");
}

TEST_F(BoardReportOnSimulator, ADivisorLatchFoundOpenIsReadInsteadOfTheInterruptEnable) {
  // Someone left UART 1's latch open: offsets 0 and 4 are the divisor now.
  Board->Uart(1).SetLineControl(0x83);
  AlsoAllowed = {fixed::serial::kUart1Base + 0x00};
  json Report = Gather();
  ExpectNothingChanged();
  EXPECT_EQ(Fact(Report, "uart.1.lcr")["value"], 0x83);
  EXPECT_EQ(Fact(Report, "uart.1.divisor"), json({{"status", "EFI_SUCCESS"}, {"value", 26}}));
  EXPECT_EQ(Fact(Report, "uart.1.ier"), json({{"status", "EFI_ACCESS_DENIED"}}));
  EXPECT_EQ(Board->Uart(1).LineControl(), 0x83) << "the latch must stay as found";
}

TEST_F(BoardReportOnSimulator, TheVariablesReportedAreTheStoresBytes) {
  json Report = Gather();
  const sim::Variable *Setup = Board->Core().Variables().Find(fixed::setup::kName, boardtest::AsGuid(fixed::setup::kGuid));
  ASSERT_NE(Setup, nullptr);
  std::string Hex;
  for (uint8_t Byte : Setup->Data) {
    char Two[3];
    snprintf(Two, sizeof(Two), "%02x", Byte);
    Hex += Two;
  }
  EXPECT_EQ(Fact(Report, "variable.Setup")["value"], Hex);
  EXPECT_EQ(Hex.size(), 2 * fixed::setup::kSize);
}

// The platform's own answers: whether it has an SMBus host controller, and
// the UARTs' selectors where its PCD database holds them, never read where
// it does not (Get8 of a token the database lacks would read past an EDK II
// database's table).
TEST_F(BoardReportOnSimulator, PlatformFactsReadTheSelectorsOnlyWhereTheDatabaseHoldsThem) {
  const json Absent = {{"status", "EFI_NOT_FOUND"}};
  auto Value = [](int V) { return json{{"status", "EFI_SUCCESS"}, {"value", V}}; };
  struct Case {
    const char *What;
    size_t TokenCount;
    bool PcdProtocol;
    json Uart0, Uart1;
    size_t Reads;
  } Cases[] = {
      {"both held", 447, true, Value(4), Value(2), 2},
      {"ending at 446", 446, true, Value(4), Absent, 1},
      {"47 tokens", 47, true, Absent, Absent, 0},
      {"no PCD protocol", 447, false, Absent, Absent, 0},
  };
  for (const auto &C : Cases) {
    if (&C != &Cases[0]) {
      Board.reset();
      SetUp();
    }
    Board->Core().Pcd().SetTokenCount(C.TokenCount);
    if (!C.PcdProtocol) {
      Board->Core().Pcd().UninstallProtocol();
    }
    size_t ReadsBefore = Board->Core().Log().CountCalls("Pcd.Get8");
    json Report = Gather();
    EXPECT_EQ(Fact(Report, "pcd.446"), C.Uart0) << C.What;
    EXPECT_EQ(Fact(Report, "pcd.447"), C.Uart1) << C.What;
    EXPECT_EQ(Board->Core().Log().CountCalls("Pcd.Get8") - ReadsBefore, C.Reads) << C.What;
    EXPECT_EQ(Fact(Report, "platform.smbus_host_controller"), json({{"status", "EFI_SUCCESS"}, {"value", true}}));
  }
  Board->Smbus().Uninstall();
  EXPECT_EQ(Fact(Gather(), "platform.smbus_host_controller"), json({{"status", "EFI_SUCCESS"}, {"value", false}}));
}

}  // namespace
