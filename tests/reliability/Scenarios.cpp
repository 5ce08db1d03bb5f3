/*
 * Defines the driver scenarios the reliability tests run. Each scenario names the images to load,
 * an optional Prepare step that adjusts the bench before they load, an Exercise step that calls
 * into what they installed, and the bounds it carries: stall time, register read counts,
 * allocations that may remain, and DSDT bytes that may change. BuildScenarios builds the list
 * once, DriverScenarios caches it, and ScenarioNamed finds an entry by name. The exercise helpers
 * act as consumers: they look up a protocol in the simulated core and call its slots with output
 * buffers of exactly the declared element count.
 */
#include "Scenarios.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "BoardControllerProtocol.h"
#include "BoardImages.h"
#include "NvsAreaProtocol.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"

namespace reliability {

namespace {

// Heap storage of exactly Count value-initialized elements, so a slot that writes past the count
// writes outside the allocation, where a sanitizer build reports it instead of the write landing
// in neighbouring stack data.
template <typename T>
std::unique_ptr<T[]> Exactly(size_t Count) {
  return std::make_unique<T[]>(Count);
}

// at() throws std::out_of_range for an offset past the stored Setup data rather than writing
// beyond it.
void SetSetupByte(Bench &Board, size_t Offset, uint8_t Value) {
  sim::Variable *Setup = Board.Core().Variables().Find(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID);
  Setup->Data.at(Offset) = Value;
}

void SetAmdSetupByte(Bench &Board, size_t Offset, uint8_t Value) {
  sim::Variable *AmdSetup = Board.Core().Variables().Find(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID);
  AmdSetup->Data.at(Offset) = Value;
}

// Accepts only a page-granular allocation of exactly one page of ACPI NVS memory owned by one of
// the two NVS drivers.
bool IsNvsPage(const sim::Allocation &Block) {
  return Block.Pages && Block.Size == EFI_PAGE_SIZE && Block.Type == EfiACPIMemoryNVS &&
         (Block.Owner == "NvsAreaDxe" || Block.Owner == "SmbNvsAreaDxe");
}

// The DSDT offsets the NVS scenarios allow to differ: every GANV operand plus the header checksum
// byte, which must follow any operand change.
std::set<size_t> GanvAndChecksum(const std::vector<uint8_t> &Dsdt) {
  std::set<size_t> May = GanvOperandOffsets(Dsdt);
  May.insert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum));
  return May;
}

std::set<size_t> ChecksumOnly(const std::vector<uint8_t> &) {
  return {offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)};
}

// Ready-to-boot is signalled twice so that a driver acting on the signal is also run against a
// repeat of it.
void ReadyToBootTwice(Bench &Board) {
  Board.Core().SignalReadyToBoot();
  Board.Core().SignalReadyToBoot();
}

// Signals is the number of ready-to-boot signals the scenario sends. With 2, each controller's
// IC_ENABLE_STATUS may be read up to 2 * I2C_STATUS_READS_MAX times.
std::vector<ReadBound> I2cStatusBounds(uint64_t Signals) {
  std::vector<ReadBound> Bounds;
  for (size_t Index = 0; Index < sim::Board::I2C_CONTROLLER_COUNT; Index++) {
    Bounds.push_back({sim::Board::I2cBase(Index) + I2C_IC_ENABLE_STATUS, Signals * I2C_STATUS_READS_MAX,
                      "IC_ENABLE_STATUS of I2C controller " + std::to_string(Index)});
  }
  return Bounds;
}

std::vector<ReadBound> UartLineStatusBounds() {
  std::vector<ReadBound> Bounds;
  for (size_t Index = 0; Index < sim::Board::UART_COUNT; Index++) {
    Bounds.push_back(
        {sim::Board::UartBase(Index) + UART_LSR_OFFSET, UART_IDLE_READS_MAX, "LSR of UART " + std::to_string(Index)});
  }
  return Bounds;
}

// Every transaction the consumer calls can cause, paused for.
constexpr uint64_t CONSUMER_TRANSACTIONS_MAX = 40;

// Instance 1 with LegacyAddress gives the name LegacyUart1DxeAtLegacyAddress; both variants load
// the same image and differ only in Prepare.
Scenario LegacyUart(unsigned Instance, bool LegacyAddress) {
  Scenario Run;
  Run.Name = "LegacyUart" + std::to_string(Instance) + "Dxe" + (LegacyAddress ? "AtLegacyAddress" : "");
  Run.Images = {"LegacyUart" + std::to_string(Instance) + "Dxe"};
  Run.Prepare = [Instance, LegacyAddress](Bench &Board) {
    // An unprogrammed UART, so the idle wait and the programming run too.
    Board.Board().Uart(Instance).SetDivisor(0);
    if (LegacyAddress) {
      SetAmdSetupByte(Board, Instance == 0 ? AMD_SETUP_UART0_ENABLE_OFFSET : AMD_SETUP_UART1_ENABLE_OFFSET, 1);
      Board.Core().Pcd().Set8(446 + Instance, 4);
    }
  };
  // CallSerialPortInfoSlots visits every handle carrying the protocol, so each port the driver
  // described is exercised.
  Run.Exercise = [](Bench &Board) { CallSerialPortInfoSlots(Board.Core()); };
  Run.ReadBounds = UartLineStatusBounds();
  return Run;
}

std::vector<Scenario> BuildScenarios() {
  std::vector<Scenario> All;

  Scenario Anchor;
  Anchor.Name = "BoardDxeAnchor";
  Anchor.Images = {"BoardDxeAnchor"};
  All.push_back(Anchor);

  Scenario Controller;
  Controller.Name = "TavrinOntraDxe";
  Controller.Images = {"TavrinOntraDxe"};
  Controller.Prepare = [](Bench &Board) {
    // Auxiliary commands and the wide ConfigFieldD range both announced.
    Board.Board().Controller().SetCapabilities({0x01, 0x02, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00});
  };
  Controller.Exercise = [](Bench &Board) {
    ReadyToBootTwice(Board);
    CallBoardControllerSlots(Board.Core());
  };
  // One settle pause for each transaction the consumer calls may cause.
  Controller.MaxStallUs = CONSUMER_TRANSACTIONS_MAX * BOARD_CONTROLLER_SETTLE_US;
  All.push_back(Controller);

  Scenario Watchdog;
  Watchdog.Name = "TavrinOntraWatchdogDxe";
  Watchdog.Images = {"TavrinOntraDxe", "TavrinOntraWatchdogDxe"};
  Watchdog.Exercise = ReadyToBootTwice;
  // Capabilities, then the timeout; the auxiliary code goes without a pause.
  Watchdog.MaxStallUs = 2 * 2 * BOARD_CONTROLLER_SETTLE_US;
  All.push_back(Watchdog);

  for (const char *Name : {"NvsAreaDxe", "SmbNvsAreaDxe"}) {
    Scenario Nvs;
    Nvs.Name = Name;
    Nvs.Images = {Name};
    Nvs.Exercise = [](Bench &Board) { ReadNvsArea(Board.Core()); };
    Nvs.MayKeep = IsNvsPage;
    Nvs.DsdtMayChange = GanvAndChecksum;
    All.push_back(Nvs);
  }

  Scenario AtMode;
  AtMode.Name = "TAVRIN_PsuAtAtxModeSwitch";
  AtMode.Images = {"TAVRIN_PsuAtAtxModeSwitch"};
  AtMode.Prepare = [](Bench &Board) { SetSetupByte(Board, SETUP_PSU_MODE_OFFSET, 0); };
  AtMode.Exercise = ReadyToBootTwice;
  AtMode.DsdtMayChange = ChecksumOnly;
  All.push_back(AtMode);

  // The copy keeps the images, exercise and DSDT rule of AtMode; only the name and the mode byte
  // written in Prepare differ.
  Scenario AtxMode = AtMode;
  AtxMode.Name = "TAVRIN_PsuAtAtxModeSwitchInAtxMode";
  AtxMode.Prepare = [](Bench &Board) { SetSetupByte(Board, SETUP_PSU_MODE_OFFSET, 1); };
  All.push_back(AtxMode);

  Scenario I2c;
  I2c.Name = "I2cBusSpeedDxe";
  I2c.Images = {"I2cBusSpeedDxe"};
  I2c.Prepare = [](Bench &Board) {
    // All four controllers programmed, one of them slow to disable.
    SetSetupByte(Board, SETUP_I2C_SPEED_OFFSET + 3, 3);
    Board.Board().I2c(1).SetDisableLatency(5);
  };
  I2c.Exercise = ReadyToBootTwice;
  // Two signals, and each controller may wait up to the full disable time after each one.
  I2c.MaxStallUs = 2 * sim::Board::I2C_CONTROLLER_COUNT * I2C_DISABLE_WAIT_MAX_US;
  I2c.ReadBounds = I2cStatusBounds(2);
  All.push_back(I2c);

  Scenario Hooks;
  Hooks.Name = "SetupHookDxe";
  Hooks.Images = {"SetupHookDxe"};
  Hooks.Exercise = [](Bench &Board) { InstallSetupHookTriggers(Board.Core()); };
  All.push_back(Hooks);

  for (unsigned Instance : {0u, 1u}) {
    All.push_back(LegacyUart(Instance, false));
    All.push_back(LegacyUart(Instance, true));
  }

  // The whole layer as the dispatcher loads it, with every consumer: failures
  // in one driver met by the others. Each driver's own scenario fails its
  // calls with every status; here one status per call serves.
  Scenario Everything;
  Everything.Name = "AllDrivers";
  // BOARD_IMAGE_NAMES expands to the board's image names as string literals.
  for (const char *Image : {BOARD_IMAGE_NAMES}) {
    // NvsAreaDxe is the alternative to SmbNvsAreaDxe; a board loads one.
    if (std::string(Image) != "NvsAreaDxe") {
      Everything.Images.push_back(Image);
    }
  }
  Everything.Exercise = [](Bench &Board) {
    ReadyToBootTwice(Board);
    CallBoardControllerSlots(Board.Core());
    ReadNvsArea(Board.Core());
    InstallSetupHookTriggers(Board.Core());
    CallSerialPortInfoSlots(Board.Core());
  };
  Everything.FirstStatusOnly = true;
  Everything.MayKeep = IsNvsPage;
  Everything.DsdtMayChange = GanvAndChecksum;
  // The sum of the watchdog budget, the consumer-call budget and the I2C budget of the
  // single-driver scenarios.
  Everything.MaxStallUs = (2 * 2 + CONSUMER_TRANSACTIONS_MAX) * BOARD_CONTROLLER_SETTLE_US +
                          2 * sim::Board::I2C_CONTROLLER_COUNT * I2C_DISABLE_WAIT_MAX_US;
  // The I2C status bounds come first, then the line status bounds of every UART.
  Everything.ReadBounds = I2cStatusBounds(2);
  for (const ReadBound &Bound : UartLineStatusBounds()) {
    Everything.ReadBounds.push_back(Bound);
  }
  All.push_back(Everything);
  return All;
}

}  // namespace

// A function-local static is built once, on first use, so every reference returned stays valid to
// the end of the program.
const std::vector<Scenario> &DriverScenarios() {
  static const std::vector<Scenario> All = BuildScenarios();
  return All;
}

// A linear search over the scenario list; an unknown name throws instead of returning a default
// scenario.
const Scenario &ScenarioNamed(const std::string &Name) {
  for (const Scenario &Run : DriverScenarios()) {
    if (Run.Name == Name) {
      return Run;
    }
  }
  throw std::invalid_argument("no scenario " + Name);
}

void CallBoardControllerSlots(sim::DxeCore &Core) {
  auto *Controller = static_cast<BOARD_CONTROLLER_PROTOCOL *>(Core.Find(BOARD_CONTROLLER_PROTOCOL_GUID));
  // Without the protocol installed, for example when the driver's entry failed, there is nothing
  // to call, and the run goes on.
  if (Controller == nullptr) {
    return;
  }
  auto Capabilities = Exactly<UINT64>(1);
  auto Configuration = Exactly<UINT8>(4);
  auto Text = Exactly<CHAR8>(17);
  auto Value = Exactly<UINT16>(1);
  auto Field = Exactly<UINT8>(1);
  Controller->GetCapabilities(Capabilities.get());
  Controller->GetConfiguration(Configuration.get());
  // The configuration is set from the buffer just read, so the value written is the one the
  // controller reported.
  Controller->SetConfiguration(Configuration.get());
  Controller->GetInfoString(Text.get());
  // A null output pointer is passed on purpose, so the slot's handling of it is exercised too.
  Controller->GetInfoString(nullptr);
  Controller->Reserved4();
  Controller->Reserved12();
  Controller->GetAuxValue(Value.get());
  Controller->SetAuxValue(0x1234);
  Controller->GetWatchdogTimeout(Value.get());
  Controller->SetWatchdogTimeout(300);
  Controller->ArmWatchdog(24);
  Controller->SendAuxCode(0);
  Controller->GetConfigFieldA(Field.get());
  Controller->SetConfigFieldA(1);
  Controller->SetConfigFieldA(0);
  Controller->GetConfigFieldB(Field.get());
  Controller->SetConfigFieldB(2);
  Controller->SetConfigFieldB(3);
  Controller->GetConfigFieldC(Field.get(), 0);
  Controller->SetConfigFieldC(1, 0);
  Controller->SetConfigFieldC(0, 1);
  Controller->GetConfigFieldD(Field.get(), 0);
  Controller->SetConfigFieldD(3, 0);
  Controller->SetConfigFieldD(1, 1);
  Controller->SetConfigFieldD(4, 0);
}

void CallSerialPortInfoSlots(sim::DxeCore &Core) {
  for (EFI_HANDLE Handle : Core.HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
    auto *Port = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Core.Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
    auto Base = Exactly<UINT64>(1);
    auto Width = Exactly<UINT8>(1);
    auto Mapped = Exactly<UINT8>(1);
    auto Stride = Exactly<UINT8>(1);
    // Three elements, one for each of the three UINT64 outputs of GetLocation.
    auto Location = Exactly<UINT64>(3);
    auto Instance = Exactly<UINT8>(1);
    auto Flag = Exactly<UINT8>(1);
    auto Clock = Exactly<UINT64>(1);
    Port->GetBaseAddress(Port, Base.get());
    Port->GetAccessInfo(Port, Width.get(), Mapped.get(), Stride.get());
    Port->GetLocation(Port, &Location[0], &Location[1], &Location[2], Instance.get());
    Port->GetOptionFlag(Port, Flag.get());
    Port->GetInstance(Port, Instance.get());
    Port->GetClockRate(Port, Clock.get());
  }
}

void ReadNvsArea(sim::DxeCore &Core) {
  auto *Nvs = static_cast<NVS_AREA_PROTOCOL *>(Core.Find(NVS_AREA_PROTOCOL_GUID));
  if (Nvs == nullptr) {
    return;
  }
  // The platform's ASL reads and writes the four bytes through GANV; here
  // each is written back as read.
  auto *Area = reinterpret_cast<volatile UINT8 *>(Nvs->Area);
  for (size_t Index = 0; Index < sizeof(NVS_AREA); Index++) {
    Area[Index] = Area[Index];
  }
}

void InstallSetupHookTriggers(sim::DxeCore &Core) {
  // Instances outlive every run's core: the protocol database keeps pointers.
  static SETUP_HOOK_TRIGGER_PROTOCOL Enabled = {1, {}, 1};
  static SETUP_HOOK_TRIGGER_PROTOCOL NoContext = {0, {}, 1};
  static SETUP_HOOK_TRIGGER_PROTOCOL Disabled = {1, {}, 0};
  static SETUP_HOOK_TRIGGER_PROTOCOL Again = {2, {}, 1};
  // Each trigger starts from a null handle, so under UEFI's install rules each is installed on a
  // handle of its own.
  for (SETUP_HOOK_TRIGGER_PROTOCOL *Trigger : {&Enabled, &NoContext, &Disabled, &Again}) {
    EFI_HANDLE Handle = nullptr;
    Core.Install(&Handle, SETUP_HOOK_TRIGGER_PROTOCOL_GUID, Trigger);
  }
}

}  // namespace reliability
