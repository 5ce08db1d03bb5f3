// The simulated board: a DXE core with the platform's protocols, the board's
// devices, and a default configuration (setup variables, ACPI tables) that
// the boot front end and the tests start from.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DxeCore.h"
#include "devices/BoardController.h"
#include "devices/DesignWareI2c.h"
#include "devices/PmRegisterBlock.h"
#include "devices/SmartBattery.h"
#include "devices/SmbusHostController.h"
#include "devices/Uart16550.h"

namespace sim {

class Board {
 public:
  Board();
  ~Board();

  DxeCore &Core() { return TheCore; }
  SmbusHostController &Smbus() { return SmbusHc; }
  // The management controller at 0x66 on the primary SMBus.
  BoardController &Controller() { return ManagementController; }

  // The chipset's four I2C controllers at 0xFEDC2000 + 0x1000 * Index and
  // its two UARTs at 0xFEDC9000 and 0xFEDCA000, mapped on the register bus.
  // Unmapping one (Core().Bus().Unmap(&I2c(Index))) makes it absent.
  static constexpr size_t I2C_CONTROLLER_COUNT = 4;
  static constexpr size_t UART_COUNT = 2;
  static uint64_t I2cBase(size_t Index) { return 0xFEDC2000 + 0x1000 * Index; }
  static uint64_t UartBase(size_t Index) { return 0xFEDC9000 + 0x1000 * Index; }
  DesignWareI2c &I2c(size_t Index) { return I2cControllers.at(Index); }
  Uart16550 &Uart(size_t Index) { return Uarts.at(Index); }

  // Devices of a Smart Battery System on the secondary SMBus controller
  // (I/O base 0x0B20): the selector 0x0A, the charger 0x09 and the battery
  // 0x0B present, the device at 0x10 absent.
  static constexpr std::array<uint8_t, 4> SBS_ADDRESSES = {0x0A, 0x09, 0x10, 0x0B};
  SmartBatteryDevice &SbsDevice(uint8_t Address);
  // The chipset's power-management registers at 0xFED80300.
  PmRegisterBlock &PmRegisters() { return PmBlock; }

  // Installs a DSDT and a FADT (ACPI 2.0+, Dsdt and X_DSDT both pointing at
  // it). Returns the installed DSDT.
  EFI_ACPI_DESCRIPTION_HEADER *InstallDsdt(const std::vector<uint8_t> &Dsdt);

  // Default setup variables: Setup (233 bytes), AmdSetup (1785 bytes) and the
  // power-up setting (7 bytes).
  void SetDefaultVariables();
  // Takes the variables as they are now as the state before the boot, which
  // the report compares with; SetDefaultVariables does it too.
  void SnapshotVariables();

  // The boot report of what the drivers left behind (BootReport).
  void Report(std::ostream &Out);

  // The variables as SetDefaultVariables left them, before any image ran.
  const std::vector<std::pair<std::u16string, Variable>> &StartVariables() const { return VariablesAtStart; }
  const std::vector<std::pair<std::u16string, EFI_GUID>> &StartVariableKeys() const { return VariableKeysAtStart; }

 private:
  DxeCore TheCore;
  SmbusHostController SmbusHc;
  BoardController ManagementController;
  std::array<DesignWareI2c, I2C_CONTROLLER_COUNT> I2cControllers;
  std::array<Uart16550, UART_COUNT> Uarts;
  void MapI2cAndUarts();
  std::array<SmartBatteryDevice, SBS_ADDRESSES.size()> SbsDevices;
  PmRegisterBlock PmBlock;
  void AttachSbsAndPm();
  std::vector<std::pair<std::u16string, Variable>> VariablesAtStart;
  std::vector<std::pair<std::u16string, EFI_GUID>> VariableKeysAtStart;
};

std::vector<uint8_t> ReadFile(const std::string &Path);

}  // namespace sim
