/*
 * Builds the simulated board on one DxeCore. The constructor names the board's GUIDs for traces
 * and installs the ACPI SDT, PCD and SMBus host-controller protocols. It maps the I2C controllers,
 * UARTs and power-management registers on the bus, and attaches the management controller and
 * smart-battery devices to SMBus. Tables and variables come later, from InstallDsdt and
 * SetDefaultVariables; the latter ends with the SnapshotVariables baseline. Report hands the board
 * to BootReport.
 */
#include "Board.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "BoardControllerProtocol.h"
#include "BootReport.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"

namespace sim {

Board::Board() : SmbusHc(TheCore) {
  // The board's protocols and variable vendors, by name in traces and reports.
  static const std::pair<EFI_GUID, const char *> BoardGuids[] = {
      {BOARD_CONTROLLER_PROTOCOL_GUID, "BOARD_CONTROLLER_PROTOCOL"},
      {NVS_AREA_PROTOCOL_GUID, "NVS_AREA_PROTOCOL"},
      {SERIAL_PORT_INFO_PROTOCOL_GUID, "SERIAL_PORT_INFO_PROTOCOL"},
      {SETUP_HOOK_TRIGGER_PROTOCOL_GUID, "SETUP_HOOK_TRIGGER_PROTOCOL"},
      {SETUP_VARIABLE_GUID, "SETUP_VARIABLE_GUID"},
      {AMD_SETUP_VARIABLE_GUID, "AMD_SETUP_VARIABLE_GUID"},
      {POWER_UP_VARSTORE_GUID, "POWER_UP_VARSTORE_GUID"},
  };
  for (const auto &Entry : BoardGuids) {
    RegisterGuidName(Entry.first, Entry.second);
  }
  // Installed while no tables exist; tables added later are still seen, because GetAcpiTable reads
  // the list on every call.
  TheCore.Acpi().InstallProtocol();
  TheCore.Pcd().InstallProtocol();
  SmbusHc.Install();
  MapI2cAndUarts();

  // A controller with the auxiliary commands (capability byte 1 bit 1), its
  // watchdog disarmed.
  ManagementController.SetCapabilities({0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  ManagementController.SetConfiguration({0x00, 0x01, 0x00, 0x00});
  ManagementController.SetInfoText("BMC FW 1.02");
  // The management controller sits on the primary SMBus; the battery devices go on the secondary
  // one.
  SmbusHc.Attach(SMBUS_PRIMARY_IO_BASE, BOARD_CONTROLLER_SMBUS_ADDRESS, &ManagementController);
  AttachSbsAndPm();
}

Board::~Board() = default;

// Adds the DSDT, then a FADT naming it in both Dsdt and X_DSDT; Add maps below 4 GiB, so the
// 32-bit cast keeps the address whole. The FADT's versions lack 1.0B, so LocateDsdt reads only
// X_DSDT. It skips index 0 as not a FADT, takes X_DSDT from index 1, and ends on index 2's
// EFI_NOT_FOUND with that address. After a second call, the later FADT's address wins.
EFI_ACPI_DESCRIPTION_HEADER *Board::InstallDsdt(const std::vector<uint8_t> &Dsdt) {
  EFI_ACPI_DESCRIPTION_HEADER *Installed = TheCore.Acpi().Add(Dsdt, EFI_ACPI_TABLE_VERSION_NONE);
  auto Address = reinterpret_cast<uint64_t>(Installed);
  TheCore.Acpi().Add(MakeFadt(static_cast<uint32_t>(Address), Address),
                     EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
                         EFI_ACPI_TABLE_VERSION_5_0);
  return Installed;
}

void Board::SetDefaultVariables() {
  auto &Vars = TheCore.Variables();
  // Zero-filled, so every option not set below reads 0.
  std::vector<uint8_t> Setup(SETUP_VARIABLE_SIZE, 0);
  Setup[SETUP_NVS_OPTION0_OFFSET] = 1;
  Setup[SETUP_NVS_OPTION1_OFFSET] = 0;
  Setup[SETUP_SBS_PROBE_OFFSET] = 1;
  Setup[SETUP_I2C_SPEED_OFFSET + 0] = 2;
  Setup[SETUP_I2C_SPEED_OFFSET + 1] = 2;
  Setup[SETUP_I2C_SPEED_OFFSET + 2] = 1;
  Setup[SETUP_I2C_SPEED_OFFSET + 3] = 0;
  Setup[SETUP_PSU_MODE_OFFSET] = 0;  // AT mode
  Vars.Set(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, Setup);

  std::vector<uint8_t> AmdSetup(AMD_SETUP_VARIABLE_SIZE, 0);
  AmdSetup[AMD_SETUP_UART0_ENABLE_OFFSET] = 15;  // memory-mapped description
  AmdSetup[AMD_SETUP_UART1_ENABLE_OFFSET] = 15;
  Vars.Set(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, AmdSetup);

  POWER_UP_SETTING PowerUp{};
  PowerUp.WatchdogEnable = 1;
  PowerUp.WatchdogTimeout = 300;
  std::vector<uint8_t> PowerUpBytes(sizeof(PowerUp));
  std::memcpy(PowerUpBytes.data(), &PowerUp, sizeof(PowerUp));
  Vars.Set(POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID, PowerUpBytes);

  // Taken last so the baseline includes these defaults.
  SnapshotVariables();
}

// Records each variable's key and data as the store holds them now. Every key comes from Names, so
// each Find is expected to succeed.
void Board::SnapshotVariables() {
  auto &Vars = TheCore.Variables();
  VariableKeysAtStart = Vars.Names();
  VariablesAtStart.clear();
  for (const auto &Key : VariableKeysAtStart) {
    VariablesAtStart.push_back({Key.first, *Vars.Find(Key.first, Key.second)});
  }
}

void Board::Report(std::ostream &Out) { BootReport(*this).Write(Out); }

// ---- I2C controllers and UARTs ----------------------------------------------------------
void Board::MapI2cAndUarts() {
  for (size_t Index = 0; Index < I2C_CONTROLLER_COUNT; Index++) {
    TheCore.Bus().Map(I2cBase(Index), DesignWareI2c::BlockSize, &I2cControllers[Index]);
  }
  for (size_t Index = 0; Index < UART_COUNT; Index++) {
    TheCore.Bus().Map(UartBase(Index), Uart16550::BlockSize, &Uarts[Index]);
  }
  // UART 0 as an earlier phase's debug console leaves it: 115200 8N1 from the
  // 48 MHz clock, FIFOs on. UART 1 keeps its power-on values.
  Uarts[0].SetDivisor(26);
  Uarts[0].SetLineControl(0x03);
  Uarts[0].SetFifoControl(0x01);
  // Legacy address selectors of the two ports: COM1 (0x3F8) and COM2 (0x2F8).
  TheCore.Pcd().Set8(446, 4);
  TheCore.Pcd().Set8(447, 2);
}

// Raw bytes of the whole file, empty for an empty file; a file that cannot be opened throws
// instead.
std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error("cannot read " + Path);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// ---- Smart Battery System devices, NVS area, power-management registers ----------------
void Board::AttachSbsAndPm() {
  // The board's devices as the shared model describes them, the same the
  // OVMF harness answers with.
  static_assert(SBS_ADDRESSES.size() == SMART_BATTERY_BOARD_COUNT, "one device per address");
  // The immediately called lambda is constant-evaluated, so a model table out of order against
  // SBS_ADDRESSES fails the build rather than loading a device at another's address.
  static_assert(
      [] {
        for (size_t Index = 0; Index < SMART_BATTERY_BOARD_COUNT; Index++) {
          if (SMART_BATTERY_BOARD[Index].Address != SBS_ADDRESSES[Index]) {
            return false;
          }
        }
        return true;
      }(),
      "the model's devices at the board's addresses");
  for (size_t Index = 0; Index < SBS_ADDRESSES.size(); Index++) {
    SbsDevices[Index].Load(SMART_BATTERY_BOARD[Index]);
    SmbusHc.Attach(SMBUS_SECONDARY_IO_BASE, SBS_ADDRESSES[Index], &SbsDevices[Index]);
  }
  TheCore.Bus().Map(PmRegisterBlock::Base, PmRegisterBlock::BlockSize, &PmBlock);
}

// Linear search by SMBus address; an address with no device throws out_of_range naming it in
// two-digit hex.
SmartBatteryDevice &Board::SbsDevice(uint8_t Address) {
  for (size_t Index = 0; Index < SBS_ADDRESSES.size(); Index++) {
    if (SBS_ADDRESSES[Index] == Address) {
      return SbsDevices[Index];
    }
  }
  throw std::out_of_range("no smart-battery device at " + Hex(Address, 2));
}

}  // namespace sim
