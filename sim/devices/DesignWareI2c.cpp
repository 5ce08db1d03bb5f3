/*
 * Models the controller's enable handshake. Write starts a pending disable, each read of
 * IC_ENABLE_STATUS counts it down, and IC_CON takes writes only once the status shows the
 * controller disabled.
 */
#include "DesignWareI2c.h"

namespace sim {

DesignWareI2c::DesignWareI2c() = default;

void DesignWareI2c::SetEnableRegister(uint32_t Value) {
  Enable = Value;
  // Unlike a bus write, this takes effect at once and cancels any pending disable.
  StatusEnabled = (Value & 1) != 0;
  DisablePending = false;
}

uint32_t DesignWareI2c::Read(uint64_t Offset, unsigned Width) {
  // The APB slave decodes whole 32-bit registers only.
  if (Width != 4) {
    return 0;
  }
  switch (Offset) {
    case IC_CON:
      return Con;
    case IC_ENABLE:
      return Enable;
    case IC_ENABLE_STATUS: {
      uint32_t Status = StatusEnabled ? 1 : 0;
      // With a latency of 2, the status reads after a disable return 1, 1, then 0. An empty count
      // keeps returning 1.
      if (DisablePending && ReadsUntilDisabled.has_value()) {
        if (*ReadsUntilDisabled == 0) {
          StatusEnabled = false;
          DisablePending = false;
          Status = 0;
        } else {
          --*ReadsUntilDisabled;
        }
      }
      return Status;
    }
    default:
      return 0;
  }
}

void DesignWareI2c::Write(uint64_t Offset, unsigned Width, uint32_t Value) {
  if (Width != 4) {
    return;
  }
  switch (Offset) {
    case IC_CON:
      if (StatusEnabled) {
        Dropped++;
      } else {
        Con = Value;
      }
      break;
    case IC_ENABLE: {
      bool WasEnabled = (Enable & 1) != 0;
      Enable = Value;
      if ((Value & 1) != 0) {
        StatusEnabled = true;
        DisablePending = false;
      } else if (WasEnabled && StatusEnabled) {
        DisablePending = true;
        ReadsUntilDisabled = DisableLatency;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace sim
