// The OVMF board scenario on the simulated board.
//
// BoardFirmwareTest.efi runs tests/firmware/harness/BoardScenario in OVMF.
// Here the same scenario code runs against the simulator's DXE core, with the
// same variables, the same SMBus devices, the same DSDT and the same expected
// answers; only the platform functions (loading an image, putting the DSDT in
// place, the memory map, printing) are the simulator's. A check that passes
// here and in OVMF got the same answer from both firmwares.
//
// Chipset registers are where the two cannot agree by themselves: QEMU
// decodes nothing at the chipset's addresses (reads give 0, writes vanish),
// while the simulator's unmapped addresses read all ones, as absent hardware
// does on the board's bus. The first two tests map a device that behaves
// like QEMU there: one expects exactly the list of checks the OVMF run must
// pass, the other the register accesses the drivers' rules give for
// registers reading 0, which OVMF cannot show. The third leaves the
// addresses unmapped and expects the outcomes the drivers' rules give for
// all ones.
//
// The negative controls change one thing a check exists to see (the
// controller's word order, a second SMBus user, a DSDT or Setup byte changed
// behind the drivers, a missing image, registers that keep their writes) and
// expect exactly the checks that see it to fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardScenario.h"
#include "DriverSupportLib.h"
#include "DxeCore.h"
#include "HarnessText.h"
#include "ScenarioSupport.h"
#include "SmbusBoardModel.h"
#include "Trace.h"

namespace {

constexpr uint64_t CHIPSET_WINDOW_BASE = 0xFED80000;  // power-management block up to the second UART
constexpr uint64_t CHIPSET_WINDOW_SIZE = 0xFEDCB000 - CHIPSET_WINDOW_BASE;

struct ChipsetAccess {
  bool Write;
  unsigned Width;
  uint64_t Address;
  uint32_t Value;  // what a write carried; every read gives 0

  bool operator==(const ChipsetAccess &Other) const {
    return Write == Other.Write && Width == Other.Width && Address == Other.Address && Value == Other.Value;
  }
};

std::ostream &operator<<(std::ostream &Out, const ChipsetAccess &Access) {
  Out << (Access.Write ? "write " : "read ") << Access.Width << " byte(s) at 0x" << std::hex << Access.Address;
  if (Access.Write) {
    Out << " <- 0x" << Access.Value;
  }
  return Out << std::dec;
}

// What QEMU has at an address nothing decodes: reads give 0, writes vanish.
// Every access is kept, so that what the drivers do there can be compared
// with what their rules say.
class UndecodedRegisters : public sim::MmioDevice {
 public:
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    Accesses.push_back({false, Width, CHIPSET_WINDOW_BASE + Offset, 0});
    return 0;
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    Accesses.push_back({true, Width, CHIPSET_WINDOW_BASE + Offset, Value});
  }
  std::vector<ChipsetAccess> Accesses;
};

// Registers that keep what is written and read 0 until then: a platform on
// which the drivers' register writes would leave a trace.
class HoldingRegisters : public sim::MmioDevice {
 public:
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    uint32_t Value = 0;
    for (unsigned Byte = 0; Byte < Width; Byte++) {
      auto Found = Bytes.find(Offset + Byte);
      Value |= static_cast<uint32_t>(Found != Bytes.end() ? Found->second : 0) << (8 * Byte);
    }
    return Value;
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    for (unsigned Byte = 0; Byte < Width; Byte++) {
      Bytes[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
    }
  }
  std::map<uint64_t, uint8_t> Bytes;
};

// The simulator's DXE core with the platform protocols OVMF also has (ACPI
// SDT, PCD) and none of the simulated board's device models: the harness
// brings its own SMBus host controller and devices, as it does in OVMF.
struct HostRun {
  HostRun() {
    Core.Acpi().InstallProtocol();
    Core.Pcd().InstallProtocol();
  }
  sim::DxeCore Core;
  UINT32 ChipsetValue = CHIPSET_READS_ZERO;
  std::vector<uint8_t> Dsdt;
  std::vector<std::string> Lines;
  SCENARIO_RESULT Result{};
  // Negative controls: images the platform does not have, and what happens
  // on the platform right after an image's entry returned.
  std::set<std::string> MissingImages;
  std::function<void(const std::string &Image)> AfterEntry;
  UINT8 *InstalledDsdt = nullptr;
  sim::MmioDevice *Chipset = nullptr;  // mapped over the chipset window
};

HostRun *gRun;

std::vector<std::string> ExpectedChecks() {
  std::ifstream In(EXPECTED_CHECKS);
  std::vector<std::string> Names;
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line[0] != '#') {
      Names.push_back(Line);
    }
  }
  return Names;
}

struct RunOutcome {
  std::vector<std::string> Passed;
  std::vector<std::string> Other;  // FAIL and SKIP lines
  std::string Summary;
  bool SentinelLast = false;
};

RunOutcome Outcome(const std::vector<std::string> &Lines) {
  RunOutcome Result;
  for (const auto &Line : Lines) {
    if (Line.rfind("PASS ", 0) == 0) {
      Result.Passed.push_back(Line.substr(5));
    } else if (Line.rfind("FAIL ", 0) == 0 || Line.rfind("SKIP ", 0) == 0) {
      Result.Other.push_back(Line);
    } else if (Line.find(" passed, ") != std::string::npos) {
      Result.Summary = Line;
    }
  }
  Result.SentinelLast = !Lines.empty() && Lines.back() == SCENARIO_SENTINEL;
  return Result;
}

class SimulatorComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    Run = std::make_unique<HostRun>();
    gRun = Run.get();
    Run->Dsdt = sim::ReadFile(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml");
  }

  void TearDown() override {
    gRun = nullptr;
    gBoardControllerWordOrder = BoardControllerHighByteFirst;
  }

  // The harness's entry, as OVMF's StartImage would call it.
  void RunScenario() {
    EFI_STATUS Status = DriverEntryPoint(nullptr, Run->Core.SystemTable());
    Output = Outcome(Run->Lines);
    std::string Text;
    for (const auto &Line : Run->Lines) {
      Text += Line + "\n";
    }
    Transcript = Text;
    EXPECT_EQ(Status, Run->Result.Failed == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR);
  }

  std::unique_ptr<HostRun> Run;
  RunOutcome Output;
  std::string Transcript;
  UndecodedRegisters Undecoded;
};

TEST_F(SimulatorComparison, EveryOvmfCheckPassesWhenChipsetRegistersReadZeroAsUnderQemu) {
  Run->ChipsetValue = CHIPSET_READS_ZERO;
  Run->Core.Bus().Map(CHIPSET_WINDOW_BASE, CHIPSET_WINDOW_SIZE, &Undecoded);
  RunScenario();

  auto Expected = ExpectedChecks();
  ASSERT_GT(Expected.size(), 50u);
  EXPECT_TRUE(Output.Other.empty()) << Transcript;
  EXPECT_EQ(Output.Passed, Expected) << Transcript;
  EXPECT_EQ(Output.Summary, std::to_string(Expected.size()) + " passed, 0 failed");
  EXPECT_TRUE(Output.SentinelLast);
  Run->Core.Bus().Unmap(&Undecoded);
}

// In OVMF the register accesses cannot be seen, only their outcomes. Here,
// over the same undecoded window, the whole sequence the images make is
// compared with the one their rules give for registers that read 0:
//   - power-supply driver, AT mode at load: the power-fail byte read, then
//     (0 & 0xF0) | 0x01 written; the ATX rerun touches nothing;
//   - each UART driver at load: LCR read, LCR read and written back with
//     DLAB, DLM and DLL read, LCR read and written back without DLAB, IIR
//     read (not configured: IIR bits 7:6 clear, divisor 0), then 65,536 LSR
//     reads that never show 0x60, and nothing more; the disabled rerun of
//     UART 1 touches nothing;
//   - I2C driver at each of the two ReadyToBoot signals, for the controllers
//     with speed codes 2, 2, 1 (the fourth has 0): IC_ENABLE reads 0, so the
//     controller counts as present and disabled: IC_CON read and written
//     with the code in bits 2:1, no IC_ENABLE write, no IC_ENABLE_STATUS read.
// Before and after them come the harness's own reads of every register.
TEST_F(SimulatorComparison, DriversTouchRegistersReadingZeroAsTheirRulesSay) {
  Run->ChipsetValue = CHIPSET_READS_ZERO;
  Run->Core.Bus().Map(CHIPSET_WINDOW_BASE, CHIPSET_WINDOW_SIZE, &Undecoded);
  RunScenario();
  Run->Core.Bus().Unmap(&Undecoded);
  ASSERT_TRUE(Output.Other.empty()) << Transcript;

  struct Step {
    bool Write;
    unsigned Width;
    uint64_t Address;
    uint32_t Value;
    size_t Repeat;
  };
  constexpr uint64_t PM_POWER_FAIL = 0xFED8035B;
  std::vector<Step> Steps = {{false, 1, PM_POWER_FAIL, 0, 1}, {true, 1, PM_POWER_FAIL, 0x01, 1}};
  for (uint64_t Uart : {0xFEDC9000ULL, 0xFEDCA000ULL}) {
    const uint64_t DLL = Uart, DLM = Uart + 0x04, IIR = Uart + 0x08, LCR = Uart + 0x0C, LSR = Uart + 0x14;
    Steps.insert(Steps.end(), {{false, 1, LCR, 0, 1},
                               {false, 1, LCR, 0, 1},
                               {true, 1, LCR, 0x80, 1},
                               {false, 1, DLM, 0, 1},
                               {false, 1, DLL, 0, 1},
                               {false, 1, LCR, 0, 1},
                               {true, 1, LCR, 0x00, 1},
                               {false, 1, IIR, 0, 1},
                               {false, 1, LSR, 0, 65536}});
  }
  const std::pair<uint64_t, uint32_t> I2cSpeeds[] = {{0xFEDC2000, 2}, {0xFEDC3000, 2}, {0xFEDC4000, 1}};
  for (int Signal = 0; Signal < 2; Signal++) {
    for (const auto &[Base, Speed] : I2cSpeeds) {
      Steps.insert(Steps.end(),
                   {{false, 4, Base + 0x6C, 0, 1}, {false, 4, Base, 0, 1}, {true, 4, Base, Speed << 1, 1}});
    }
  }
  std::vector<ChipsetAccess> HarnessReads;
  for (const CHIPSET_REGISTER &Register : SCENARIO_CHIPSET_REGISTERS) {
    HarnessReads.push_back({false, Register.Width, Register.Address, 0});
  }
  std::vector<ChipsetAccess> Expected = HarnessReads;
  for (const Step &S : Steps) {
    Expected.insert(Expected.end(), S.Repeat, ChipsetAccess{S.Write, S.Width, S.Address, S.Value});
  }
  Expected.insert(Expected.end(), HarnessReads.begin(), HarnessReads.end());

  const auto &Seen = Undecoded.Accesses;
  for (size_t Index = 0; Index < Expected.size() && Index < Seen.size(); Index++) {
    ASSERT_EQ(Seen[Index], Expected[Index]) << "access " << Index << " of " << Expected.size();
  }
  EXPECT_EQ(Seen.size(), Expected.size());
}

TEST_F(SimulatorComparison, AbsentChipsetRegistersGiveTheOutcomesOfReadingAllOnes) {
  Run->ChipsetValue = CHIPSET_READS_ALL_ONES;
  RunScenario();

  // Reading all ones, each UART counts as not configured but idle, so it is
  // programmed and published; the rest of the list is the same.
  auto Expected = ExpectedChecks();
  for (auto &Name : Expected) {
    auto Dot = Name.find(".UartNeverIdlePublishesNothing");
    if (Dot != std::string::npos) {
      Name = Name.substr(0, Dot) + ".AbsentUartProgrammedAndPublished";
    }
  }
  EXPECT_TRUE(Output.Other.empty()) << Transcript;
  EXPECT_EQ(Output.Passed, Expected) << Transcript;
  EXPECT_TRUE(Output.SentinelLast);
}

TEST_F(SimulatorComparison, ScenarioExpectingZeroFailsOnRegistersReadingAllOnes) {
  // The register-dependent checks can fail: the QEMU expectations on a board
  // whose chipset registers read all ones.
  Run->ChipsetValue = CHIPSET_READS_ZERO;
  RunScenario();

  std::set<std::string> Failed;
  for (const auto &Line : Output.Other) {
    Failed.insert(Line.substr(5, Line.find(':') - 5));
  }
  const std::set<std::string> Expected = {"Harness.ChipsetRegistersReadAsExpected", "Load.LegacyUart0Dxe",
                                          "Load.LegacyUart1Dxe", "LegacyUart0Dxe.UartNeverIdlePublishesNothing",
                                          "LegacyUart1Dxe.UartNeverIdlePublishesNothing"};
  EXPECT_EQ(Failed, Expected) << Transcript;
  EXPECT_EQ(Output.Summary, std::to_string(Output.Passed.size()) + " passed, 5 failed");
}

// ---- Negative controls ------------------------------------------------------------------
// Each control changes one thing on the platform that a check exists to see,
// runs the QEMU-like scenario, and expects exactly the listed checks to fail
// (FAIL or SKIP) and every other check to pass.

std::set<std::string> FailedChecks(const RunOutcome &Output) {
  std::set<std::string> Names;
  for (const auto &Line : Output.Other) {
    Names.insert(Line.substr(5, Line.find(':') - 5));
  }
  return Names;
}

// A second user of the board's SMBus (another driver's transaction to an
// EEPROM at 0x50), once, during the first 40 ms pause the controller driver
// takes in the consumer calls: it lands between a transaction and the next.
EFI_STALL gRealStall;
bool gSecondUserDone;

EFI_STATUS EFIAPI StallWithSecondSmbusUser(UINTN Microseconds) {
  if (!gSecondUserDone && gHarnessPhase == scenario::PHASE_CONSUMER) {
    gSecondUserDone = true;
    EFI_SMBUS_DEVICE_ADDRESS Eeprom = {};
    Eeprom.SmbusDeviceAddress = 0x50;
    UINT8 Byte = 0;
    UINTN Length = 1;
    gHarnessSmbus.Protocol.Execute(&gHarnessSmbus.Protocol, Eeprom, 0, EfiSmbusReadByte, FALSE, &Length, &Byte);
  }
  return gRealStall(Microseconds);
}

struct NegativeControl {
  const char *Name;
  std::function<void(HostRun &)> Arrange;
  std::set<std::string> Failing;
};

std::ostream &operator<<(std::ostream &Out, const NegativeControl &Control) { return Out << Control.Name; }

HoldingRegisters gHolding;

const NegativeControl kNegativeControls[] = {
    {"ControllerSendsWordsLowByteFirst",
     [](HostRun &) { gBoardControllerWordOrder = BoardControllerLowByteFirst; },
     {"Watchdog.ReadyToBootSendsCodeThenRaisedTimeout", "BoardController.AuxValueHighByteFirst"}},
    {"SecondSmbusUserDuringTheControllersPause",
     [](HostRun &Run) {
       gSecondUserDone = false;
       gRealStall = Run.Core.SystemTable()->BootServices->Stall;
       Run.Core.SystemTable()->BootServices->Stall = StallWithSecondSmbusUser;
     },
     {"BoardController.ConfigurationReadInReceivedOrder"}},
    // A header byte no driver reads, changed with the checksum kept right,
    // so that only the byte comparison can see it.
    {"DsdtByteChangedAfterTheNvsDrivers",
     [](HostRun &Run) {
       Run.AfterEntry = [&Run](const std::string &Image) {
         if (Image == "SmbNvsAreaDxe" && Run.InstalledDsdt != nullptr) {
           Run.InstalledDsdt[10] = static_cast<UINT8>(Run.InstalledDsdt[10] + 1);  // OEMID
           Run.InstalledDsdt[9] = static_cast<UINT8>(Run.InstalledDsdt[9] - 1);    // checksum
         }
       };
     },
     {"SmbNvsAreaDxe.GanvRepointedAtItsPage"}},
    // A Setup byte no driver reads, changed in the store after the
    // power-supply driver wrote the variable back and before the check reads it.
    {"SetupByteChangedBetweenWriteBackAndCheck",
     [](HostRun &Run) {
       Run.AfterEntry = [&Run, Done = false](const std::string &Image) mutable {
         sim::Variable *Setup = Run.Core.Variables().Find(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID);
         if (!Done && Image == "TAVRIN_PsuAtAtxModeSwitch" && Setup != nullptr && Setup->Data.size() > 100) {
           Setup->Data[100] ^= 0x01;
           Done = true;
         }
       };
     },
     {"PsuMode.AtModeWritesBackSetupVariables"}},
    {"AnchorImageMissing", [](HostRun &Run) { Run.MissingImages.insert("BoardDxeAnchor"); },
     {"Load.BoardDxeAnchor", "BoardDxeAnchor.InstallsAndRegistersNothing"}},
    {"ChipsetRegistersKeepWhatIsWritten",
     [](HostRun &Run) {
       gHolding.Bytes.clear();
       Run.Chipset = &gHolding;
     },
     {"Harness.ChipsetRegisterWritesLeaveNoTrace"}},
};

class NegativeControls : public SimulatorComparison, public ::testing::WithParamInterface<NegativeControl> {};

TEST_P(NegativeControls, ExactlyTheChecksThatSeeTheChangeFail) {
  Run->ChipsetValue = CHIPSET_READS_ZERO;
  Run->Chipset = &Undecoded;
  GetParam().Arrange(*Run);
  Run->Core.Bus().Map(CHIPSET_WINDOW_BASE, CHIPSET_WINDOW_SIZE, Run->Chipset);
  RunScenario();
  Run->Core.Bus().Unmap(Run->Chipset);

  EXPECT_EQ(FailedChecks(Output), GetParam().Failing) << Transcript;
  auto Expected = ExpectedChecks();
  size_t Failing = GetParam().Failing.size();
  EXPECT_EQ(Output.Passed.size() + Failing, Expected.size()) << Transcript;
  // A SKIP counts as a failure in the summary, as a FAIL does.
  EXPECT_EQ(Output.Summary, std::to_string(Expected.size() - Failing) + " passed, " + std::to_string(Failing) + " failed");
  EXPECT_TRUE(Output.SentinelLast);
}

INSTANTIATE_TEST_SUITE_P(SimulatorComparison, NegativeControls, ::testing::ValuesIn(kNegativeControls),
                         [](const ::testing::TestParamInfo<NegativeControl> &Info) { return Info.param.Name; });

// The simulator's trace and the harness print a status with one name, the
// one the firmware's own status codes carry; a status without a name is
// printed as its value.
TEST(StatusNames, TraceAndHarnessNameEachStatusAlike) {
  const struct {
    EFI_STATUS Status;
    const char *Name;
  } Cases[] = {
      {0x0000000000000000ULL, "EFI_SUCCESS"},
      {0x0000000000000004ULL, "EFI_WARN_BUFFER_TOO_SMALL"},
      {0x8000000000000002ULL, "EFI_INVALID_PARAMETER"},
      {0x8000000000000003ULL, "EFI_UNSUPPORTED"},
      {0x8000000000000005ULL, "EFI_BUFFER_TOO_SMALL"},
      {0x8000000000000007ULL, "EFI_DEVICE_ERROR"},
      {0x8000000000000009ULL, "EFI_OUT_OF_RESOURCES"},
      {0x800000000000000EULL, "EFI_NOT_FOUND"},
      {0x800000000000000FULL, "EFI_ACCESS_DENIED"},
      {0x8000000000000012ULL, "EFI_TIMEOUT"},
      {0x8000000000000013ULL, "EFI_NOT_STARTED"},
      {0x800000000000001BULL, "EFI_CRC_ERROR"},
      {0xA000000000000002ULL, "0xA000000000000002"},
  };
  for (const auto &Case : Cases) {
    HARNESS_LINE Line;
    Line.Status(Case.Status);
    EXPECT_STREQ(Line.Text, Case.Name);
    EXPECT_EQ(sim::StatusName(Case.Status), Case.Name);
  }
}

}  // namespace

// ---- The scenario's platform functions on the simulated board ---------------------------------
VOID PlatformPrint(const CHAR8 *Line) { gRun->Lines.emplace_back(Line); }

EFI_STATUS PlatformLoadImage(HARNESS_IMAGE *Image) {
  if (gRun->MissingImages.count(Image->Name) != 0) {
    return EFI_NOT_FOUND;
  }
  std::string Path = std::string(IMAGE_DIR) + "/" + Image->Name + ".so";
  return std::filesystem::exists(Path) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PlatformStartImage(HARNESS_IMAGE *Image) {
  // A second start of the same image gets module variables of its own, as a
  // second LoadImage in firmware does: the simulator maps a private copy.
  std::string Path = std::string(IMAGE_DIR) + "/" + Image->Name + ".so";
  sim::LoadedImage &Loaded = gRun->Core.LoadImage(Path, Image->Name);
  Image->Handle = Loaded.Handle;
  Image->Base = Loaded.Low;
  Image->Size = Loaded.High - Loaded.Low;
  if (gRun->AfterEntry) {
    gRun->AfterEntry(Image->Name);
  }
  return Loaded.EntryStatus;
}

EFI_STATUS PlatformInstallDsdt(const UINT8 *Aml, UINTN Length) {
  PlatformPrint("REPORT == DSDT and an ACPI 2.0+ FADT pointing at it added to the simulator's ACPI tables");
  auto &Tables = gRun->Core.Acpi();
  auto Address =
      reinterpret_cast<uint64_t>(Tables.Add(std::vector<uint8_t>(Aml, Aml + Length), EFI_ACPI_TABLE_VERSION_NONE));
  gRun->InstalledDsdt = reinterpret_cast<UINT8 *>(Address);
  Tables.Add(sim::MakeFadt(static_cast<uint32_t>(Address), Address),
             EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
                 EFI_ACPI_TABLE_VERSION_5_0);
  return EFI_SUCCESS;
}

EFI_STATUS PlatformMemoryType(EFI_PHYSICAL_ADDRESS Address, EFI_MEMORY_TYPE *Type) {
  for (const auto &Allocation : gRun->Core.Allocations()) {
    auto Start = reinterpret_cast<uint64_t>(Allocation.Address);
    if (Address >= Start && Address - Start < Allocation.Size) {
      *Type = Allocation.Type;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The harness image's entry routine: the scenario on the simulated board.
EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  const SCENARIO_PLATFORM Platform = {"the simulated board", gRun->ChipsetValue, TRUE, gRun->Dsdt.data(),
                                      gRun->Dsdt.size()};
  gRun->Result = RunBoardScenario(Platform);
  return gRun->Result.Failed == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
