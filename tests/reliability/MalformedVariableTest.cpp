// Every variable each driver reads, stored absent, empty, one byte short of
// what the driver uses, exactly that long, one byte longer, as long as the
// driver's buffer and one byte longer, and far too large. Every run ends with
// the checks of the fault sweep (under the sanitizers a read past the data
// read into pool is caught), and with the outcome the driver's rules give:
// a variable that does not fit the buffer is not read, and bytes a short
// variable does not deliver count as zero. The stack is filled with a pattern
// before each driver runs, so a driver that used undelivered bytes of a local
// buffer would see the pattern, not zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "Scenarios.h"
#include "SerialPortInfoProtocol.h"
#include "SetupVariables.h"

namespace reliability {
namespace {

constexpr size_t FAR_TOO_LARGE = 64 * 1024;

// What a run stored: nothing, or a variable of Size bytes.
struct Stored {
  std::optional<size_t> Size;
  bool Delivers(size_t Offset, size_t Buffer) const { return Fits(Buffer) && Offset < *Size; }
  // GetVariable into a buffer of Buffer bytes succeeds (0: read whole).
  bool Fits(size_t Buffer) const { return Size && (Buffer == 0 ? *Size > 0 : *Size <= Buffer); }
};

using Expectation = std::function<void(Bench &, const Stored &, std::vector<std::string> &)>;

struct VariableCase {
  std::string Name;      // test name
  std::string Scenario;  // the driver scenario that reads the variable
  std::u16string Variable;
  EFI_GUID Guid;
  size_t Used;    // one past the last byte the driver uses
  size_t Buffer;  // the driver's buffer; 0 when it reads the variable whole
  std::function<void(std::vector<uint8_t> &)> Content = [](std::vector<uint8_t> &) {};
  Expectation Expect = [](Bench &, const Stored &, std::vector<std::string> &) {};
};
void PrintTo(const VariableCase &Case, std::ostream *Out) { *Out << Case.Name; }

std::vector<std::optional<size_t>> Sizes(const VariableCase &Case) {
  std::vector<std::optional<size_t>> Result = {std::nullopt, 0, Case.Used - 1, Case.Used, Case.Used + 1};
  if (Case.Buffer != 0) {
    Result.push_back(Case.Buffer);
    Result.push_back(Case.Buffer + 1);
  }
  Result.push_back(FAR_TOO_LARGE);
  std::sort(Result.begin(), Result.end());
  Result.erase(std::unique(Result.begin(), Result.end()), Result.end());
  return Result;
}

std::string SizeName(const std::optional<size_t> &Size) {
  return Size ? std::to_string(*Size) + " bytes" : std::string("absent");
}

const sim::LoadedImage &Image(Bench &Board, const std::string &Name) {
  static const sim::LoadedImage None;
  const sim::LoadedImage *Found = Board.Core().FindImage(Name);
  return Found != nullptr ? *Found : None;
}

void ExpectEntry(Bench &Board, const std::string &Name, EFI_STATUS Status, std::vector<std::string> &Problems) {
  EFI_STATUS Got = Image(Board, Name).EntryStatus;
  if (Got != Status) {
    Problems.push_back(Name + " entry returned " + sim::StatusName(Got) + ", not " + sim::StatusName(Status));
  }
}

size_t RegisterAccesses(Bench &Board, uint64_t Base, uint64_t Size) {
  const auto &Registers = Board.Core().Log().Registers;
  return std::count_if(Registers.begin(), Registers.end(), [&](const sim::RegisterAccess &Access) {
    return Access.Address >= Base && Access.Address < Base + Size;
  });
}

// The variable after the run: unchanged, or written back with its size and
// only the bytes in Written changed to the values given.
void ExpectWrittenBack(Bench &Board, const VariableCase &Case, const std::vector<uint8_t> &Before, bool WrittenBack,
                       const std::map<size_t, uint8_t> &Written, std::vector<std::string> &Problems) {
  const sim::Variable *Now = Board.Core().Variables().Find(Case.Variable, Case.Guid);
  std::vector<uint8_t> Expected = Before;
  if (WrittenBack) {
    for (const auto &Byte : Written) {
      if (Byte.first < Expected.size()) {
        Expected[Byte.first] = Byte.second;
      }
    }
  }
  if (Now == nullptr || Now->Data != Expected) {
    Problems.push_back(sim::Narrow(Case.Variable) + " is not as expected afterwards" +
                       (Now == nullptr ? " (deleted)" : " (" + std::to_string(Now->Data.size()) + " bytes)"));
  }
}

std::vector<VariableCase> Cases() {
  std::vector<VariableCase> All;

  // The stored power-up setting: watchdog enabled, timeout 300 (0x012C).
  VariableCase PowerUp{"PowerUpSetting", "TavrinOntraWatchdogDxe", POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID,
                       offsetof(POWER_UP_SETTING, WatchdogTimeout) + 2, sizeof(POWER_UP_SETTING)};
  PowerUp.Expect = [](Bench &Board, const Stored &Var, std::vector<std::string> &Problems) {
    const sim::BoardController &Controller = Board.Board().Controller();
    if (!Var.Fits(sizeof(POWER_UP_SETTING))) {
      ExpectEntry(Board, "TavrinOntraWatchdogDxe", Var.Size ? EFI_BUFFER_TOO_SMALL : EFI_NOT_FOUND, Problems);
      if (Controller.LastAuxCode() || Controller.GetWatchdogTimeout() != 0) {
        Problems.push_back("the controller was served without a setting");
      }
      return;
    }
    ExpectEntry(Board, "TavrinOntraWatchdogDxe", EFI_SUCCESS, Problems);
    bool Enabled = Var.Delivers(3, 7);
    uint16_t Timeout = (Var.Delivers(4, 7) ? 0x2C : 0) | (Var.Delivers(5, 7) ? 0x0100 : 0);
    uint16_t Armed = Enabled ? std::max<uint16_t>(Timeout, MIN_WATCHDOG_TIMEOUT) : 0;
    if (Controller.LastAuxCode() != std::optional<uint8_t>(3) || Controller.GetWatchdogTimeout() != Armed) {
      Problems.push_back("controller timeout " + std::to_string(Controller.GetWatchdogTimeout()) + ", expected " +
                         std::to_string(Armed));
    }
  };
  All.push_back(PowerUp);

  // Setup as the battery-probing NVS driver reads it: options 0x5A and 0xA5,
  // probe on.
  VariableCase Nvs{"SetupForSmbNvsArea", "SmbNvsAreaDxe", SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID,
                   SETUP_SBS_PROBE_OFFSET + 1, SETUP_VARIABLE_SIZE};
  Nvs.Content = [](std::vector<uint8_t> &Data) {
    Data[SETUP_NVS_OPTION0_OFFSET] = 0x5A;
    Data[SETUP_NVS_OPTION1_OFFSET] = 0xA5;
    Data[SETUP_SBS_PROBE_OFFSET] = 1;
  };
  Nvs.Expect = [](Bench &Board, const Stored &Var, std::vector<std::string> &Problems) {
    ExpectEntry(Board, "SmbNvsAreaDxe", EFI_SUCCESS, Problems);
    auto *Nvs = static_cast<NVS_AREA_PROTOCOL *>(Board.Core().Find(NVS_AREA_PROTOCOL_GUID));
    if (Nvs == nullptr) {
      Problems.push_back("no NVS_AREA_PROTOCOL");
      return;
    }
    bool Probed = Var.Delivers(SETUP_SBS_PROBE_OFFSET, SETUP_VARIABLE_SIZE);
    // Of the board's battery devices 0x0A and 0x09 answer: 0x09 is the last.
    const NVS_AREA Expected = {static_cast<UINT8>(Var.Delivers(SETUP_NVS_OPTION0_OFFSET, SETUP_VARIABLE_SIZE) ? 0x5A : 0),
                               static_cast<UINT8>(Var.Delivers(SETUP_NVS_OPTION1_OFFSET, SETUP_VARIABLE_SIZE) ? 0xA5 : 0),
                               static_cast<UINT8>(Probed ? 1 : 0), 0};
    auto *Area = reinterpret_cast<const NVS_AREA *>(Nvs->Area);
    if (std::memcmp(Area, &Expected, sizeof(Expected)) != 0 || Board.Core().Log().Smbus.empty() == Probed) {
      Problems.push_back("NVS area " + sim::Hex(Area->SetupOption0, 2) + " " + sim::Hex(Area->SetupOption1, 2) + " " +
                         sim::Hex(Area->SbsPresent, 2) + " " + sim::Hex(Area->SbsDevice, 2) + ", " +
                         std::to_string(Board.Core().Log().Smbus.size()) + " SMBus transactions");
    }
  };
  All.push_back(Nvs);

  // Setup as the power-supply driver reads it, selecting ATX mode: the mode
  // byte delivered makes ATX, not delivered AT.
  VariableCase Psu{"SetupForPsuMode", "TAVRIN_PsuAtAtxModeSwitch", SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID,
                   SETUP_PSU_MODE_OFFSET + 1, SETUP_VARIABLE_SIZE};
  Psu.Content = [](std::vector<uint8_t> &Data) { Data[SETUP_PSU_MODE_OFFSET] = 1; };
  All.push_back(Psu);

  // AmdSetup as the power-supply driver reads it, in AT mode.
  VariableCase PsuAmd{"AmdSetupForPsuMode", "TAVRIN_PsuAtAtxModeSwitch", AMD_SETUP_VARIABLE_NAME,
                      AMD_SETUP_VARIABLE_GUID, AMD_SETUP_AT_MODE_OFFSET + 1, AMD_SETUP_VARIABLE_SIZE};
  All.push_back(PsuAmd);

  // Setup as the I2C driver reads it: speeds 2, 3, 2, 3, all differing from
  // the controllers' power-on standard speed.
  VariableCase I2c{"SetupForI2cSpeed", "I2cBusSpeedDxe", SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID,
                   SETUP_I2C_SPEED_OFFSET + SETUP_I2C_CONTROLLER_COUNT, SETUP_VARIABLE_SIZE};
  I2c.Content = [](std::vector<uint8_t> &Data) {
    for (size_t Index = 0; Index < SETUP_I2C_CONTROLLER_COUNT; Index++) {
      Data[SETUP_I2C_SPEED_OFFSET + Index] = Index % 2 == 0 ? 2 : 3;
    }
  };
  I2c.Expect = [](Bench &Board, const Stored &Var, std::vector<std::string> &Problems) {
    for (size_t Index = 0; Index < SETUP_I2C_CONTROLLER_COUNT; Index++) {
      bool Programmed = Var.Delivers(SETUP_I2C_SPEED_OFFSET + Index, SETUP_VARIABLE_SIZE);
      unsigned Speed = Board.Board().I2c(Index).SpeedMode();
      size_t Accesses = RegisterAccesses(Board, sim::Board::I2cBase(Index), sim::DesignWareI2c::BlockSize);
      if (Programmed ? Speed != (Index % 2 == 0 ? 2u : 3u) : Accesses != 0) {
        Problems.push_back("I2C controller " + std::to_string(Index) + ": speed " + std::to_string(Speed) + ", " +
                           std::to_string(Accesses) + " register accesses");
      }
    }
  };
  All.push_back(I2c);

  All.push_back({"SetupForSetupHooks", "SetupHookDxe", SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, SETUP_VARIABLE_SIZE,
                 SETUP_VARIABLE_SIZE});

  for (unsigned Uart : {0u, 1u}) {
    size_t Enable = Uart == 0 ? AMD_SETUP_UART0_ENABLE_OFFSET : AMD_SETUP_UART1_ENABLE_OFFSET;
    std::string Driver = "LegacyUart" + std::to_string(Uart) + "Dxe";
    VariableCase Port{"AmdSetupFor" + Driver, Driver, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, Enable + 1, 0};
    Port.Expect = [Uart, Enable, Driver](Bench &Board, const Stored &Var, std::vector<std::string> &Problems) {
      // Enabled (15) when the byte is delivered; a shorter variable counts as
      // the port disabled.
      bool Enabled = Var.Delivers(Enable, 0);
      ExpectEntry(Board, Driver, Enabled ? EFI_SUCCESS : EFI_UNSUPPORTED, Problems);
      size_t Accesses = RegisterAccesses(Board, sim::Board::UartBase(Uart), sim::Uart16550::BlockSize);
      size_t Ports = Board.Core().HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID).size();
      if (Enabled ? (Accesses == 0 || Ports != 1) : (Accesses != 0 || Ports != 0)) {
        Problems.push_back(std::to_string(Accesses) + " UART register accesses, " + std::to_string(Ports) +
                           " ports described");
      }
    };
    All.push_back(Port);
  }
  return All;
}

// The power-supply driver's cases need the variable as it was before the run.
void ExpectPsu(const VariableCase &Case, Bench &Board, const Stored &Var, const std::vector<uint8_t> &Before,
               std::vector<std::string> &Problems) {
  ExpectEntry(Board, "TAVRIN_PsuAtAtxModeSwitch", EFI_SUCCESS, Problems);
  bool SetupCase = Case.Variable == SETUP_VARIABLE_NAME;
  size_t Buffer = SetupCase ? SETUP_VARIABLE_SIZE : AMD_SETUP_VARIABLE_SIZE;
  bool AtMode = !(SetupCase && Var.Delivers(SETUP_PSU_MODE_OFFSET, Buffer));
  bool RegisterWritten = !Board.Board().PmRegisters().Writes().empty();
  if (RegisterWritten != AtMode) {
    Problems.push_back(std::string(AtMode ? "AT" : "ATX") + " mode, power-failure register " +
                       (RegisterWritten ? "written" : "not written"));
  }
  if (!Var.Size) {
    if (Board.Core().Variables().Find(Case.Variable, Case.Guid) != nullptr) {
      Problems.push_back(sim::Narrow(Case.Variable) + " was created");
    }
    return;
  }
  std::map<size_t, uint8_t> Written;
  if (SetupCase) {
    Written = {{SETUP_PSU_AT_ATX_MODE_OFFSET, AtMode ? 0 : 2}, {SETUP_PSU_AT_ATX_MODE_OFFSET + 1, 0}};
  } else {
    Written = {{AMD_SETUP_AT_MODE_OFFSET, 1}};
  }
  ExpectWrittenBack(Board, Case, Before, Var.Fits(Buffer), Written, Problems);
}

class MalformedVariables : public testing::TestWithParam<VariableCase> {};

TEST_P(MalformedVariables, EachSizeGivesTheOutcomeOfTheDriversRules) {
  const VariableCase &Case = GetParam();
  const Scenario &Run = ScenarioNamed(Case.Scenario);
  for (const std::string &Image : Run.Images) {
    if (!ImageBuilt(Image)) {
      GTEST_SKIP();
    }
  }
  std::vector<std::function<std::string()>> Work;
  std::vector<std::string> What;
  for (const std::optional<size_t> &Size : Sizes(Case)) {
    Work.push_back([&Case, &Run, Size] {
      auto Before = std::make_shared<std::vector<uint8_t>>();
      return ScenarioRun(
          Run, std::nullopt,
          [&Case, Size, Before](Bench &Board) {
            sim::VariableStore &Store = Board.Core().Variables();
            const sim::Variable *Default = Store.Find(Case.Variable, Case.Guid);
            std::vector<uint8_t> Data = Default->Data;
            UINT32 Attributes = Default->Attributes;
            Case.Content(Data);
            Data.resize(Size.value_or(0), 0);
            *Before = Data;
            Store.Erase(Case.Variable, Case.Guid);
            if (Size) {
              Store.Set(Case.Variable, Case.Guid, Data, Attributes);
            }
          },
          [&Case, Size, Before](Bench &Board) {
            std::vector<std::string> Problems;
            Stored Var{Size};
            // A UEFI store cannot hold an empty variable (writing one
            // deletes it): only the checks every run ends with apply.
            if (Size == std::optional<size_t>(0)) {
              return Problems;
            }
            if (Case.Scenario == "TAVRIN_PsuAtAtxModeSwitch") {
              ExpectPsu(Case, Board, Var, *Before, Problems);
            } else {
              Case.Expect(Board, Var, Problems);
            }
            return Problems;
          });
    });
    What.push_back(sim::Narrow(Case.Variable) + " " + SizeName(Size));
  }
  std::vector<RunReport> Reports = RunBatch(Work);
  for (size_t Index = 0; Index < Reports.size(); Index++) {
    EXPECT_TRUE(Reports[Index].Problems.empty())
        << What[Index] << ": " << testing::PrintToString(Reports[Index].Problems) << "\n"
        << Reports[Index].Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, MalformedVariables, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<VariableCase> &Info) { return Info.param.Name; });

}  // namespace
}  // namespace reliability
