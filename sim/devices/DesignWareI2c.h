// A Synopsys DesignWare APB I2C controller as the speed-programming code
// sees it: IC_CON, IC_ENABLE and IC_ENABLE_STATUS, 32-bit accesses only.
//
// Clearing IC_ENABLE bit 0 does not disable the controller at once: it ends
// the transfer in progress first, so IC_ENABLE_STATUS bit 0 keeps reading 1
// for a configurable number of status reads (or for ever). IC_CON accepts a
// write only while IC_ENABLE_STATUS shows the controller disabled; a write at
// any other time is dropped, as the hardware drops it.
#pragma once

#include <cstdint>
#include <optional>

#include "../RegisterBus.h"

namespace sim {

class DesignWareI2c : public MmioDevice {
 public:
  static constexpr uint64_t IC_CON = 0x00;
  static constexpr uint64_t IC_ENABLE = 0x6C;
  static constexpr uint64_t IC_ENABLE_STATUS = 0x9C;
  static constexpr uint64_t BlockSize = 0x1000;

  // Master mode, standard speed, restart enabled, slave disabled; enabled.
  DesignWareI2c();

  // Power-on state, set by the board or a test before the drivers run.
  void SetControl(uint32_t Value) { Con = Value; }
  // The raw IC_ENABLE value; bit 0 also sets IC_ENABLE_STATUS bit 0 at once.
  void SetEnableRegister(uint32_t Value);
  // Status reads that still show the controller enabled after a disable;
  // 0 means the first read already shows it disabled.
  void SetDisableLatency(unsigned StatusReads) { DisableLatency = StatusReads; }
  void SetDisableNeverCompletes() { DisableLatency.reset(); }

  uint32_t Control() const { return Con; }
  uint32_t EnableRegister() const { return Enable; }
  bool Active() const { return StatusEnabled; }
  unsigned SpeedMode() const { return (Con >> 1) & 0x3; }
  unsigned DroppedControlWrites() const { return Dropped; }

  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

 private:
  uint32_t Con = 0x63;
  uint32_t Enable = 0x1;
  bool StatusEnabled = true;
  // Reads left before a pending disable shows; empty: it never does.
  std::optional<unsigned> DisableLatency = 0;
  std::optional<unsigned> ReadsUntilDisabled;
  bool DisablePending = false;
  unsigned Dropped = 0;
};

}  // namespace sim
