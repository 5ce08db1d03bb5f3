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
// does on the board's bus. The first test maps a device that behaves like
// QEMU there and expects exactly the list of checks the OVMF run must pass;
// the second leaves the addresses unmapped and expects the outcomes the
// drivers' rules give for all ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardScenario.h"
#include "DriverSupportLib.h"
#include "DxeCore.h"

namespace {

// What QEMU has at an address nothing decodes.
class UndecodedRegisters : public sim::MmioDevice {
 public:
  uint32_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t, unsigned, uint32_t) override {}
};

constexpr uint64_t CHIPSET_WINDOW_BASE = 0xFED80000;  // power-management block up to the second UART
constexpr uint64_t CHIPSET_WINDOW_SIZE = 0xFEDCB000 - CHIPSET_WINDOW_BASE;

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
  std::set<std::string> Started;  // image names whose entry has run once
  std::filesystem::path RerunDir;
  SCENARIO_RESULT Result{};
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
    Run->RerunDir =
        std::filesystem::temp_directory_path() / ("board_scenario_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Run->RerunDir);
  }

  void TearDown() override {
    gRun = nullptr;
    std::filesystem::remove_all(Run->RerunDir);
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

}  // namespace

// ---- The scenario's platform functions on the simulated board ---------------------------------
VOID PlatformPrint(const CHAR8 *Line) { gRun->Lines.emplace_back(Line); }

EFI_STATUS PlatformLoadImage(HARNESS_IMAGE *Image) {
  std::string Path = std::string(IMAGE_DIR) + "/" + Image->Name + ".so";
  return std::filesystem::exists(Path) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PlatformStartImage(HARNESS_IMAGE *Image) {
  std::string Path = std::string(IMAGE_DIR) + "/" + Image->Name + ".so";
  // dlopen hands out the library already open for the same file; a copy
  // under another name loads a fresh instance with its own module
  // variables, as a second LoadImage in firmware does.
  if (!gRun->Started.insert(Image->Name).second) {
    auto Copy = gRun->RerunDir / (std::string(Image->Name) + "-rerun.so");
    std::filesystem::copy_file(Path, Copy, std::filesystem::copy_options::overwrite_existing);
    Path = Copy.string();
  }
  sim::LoadedImage &Loaded = gRun->Core.LoadImage(Path, Image->Name);
  Image->Handle = Loaded.Handle;
  Image->Base = Loaded.Low;
  Image->Size = Loaded.High - Loaded.Low;
  return Loaded.EntryStatus;
}

EFI_STATUS PlatformInstallDsdt(const UINT8 *Aml, UINTN Length) {
  PlatformPrint("REPORT == DSDT and an ACPI 2.0+ FADT pointing at it added to the simulator's ACPI tables");
  auto &Tables = gRun->Core.Acpi();
  auto Address =
      reinterpret_cast<uint64_t>(Tables.Add(std::vector<uint8_t>(Aml, Aml + Length), EFI_ACPI_TABLE_VERSION_NONE));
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
