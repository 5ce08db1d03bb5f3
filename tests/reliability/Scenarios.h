// Each driver's normal scenario on the bench: what is loaded, what the
// firmware then does (ReadyToBoot, protocol installations, consumers calling
// the interfaces), and the rules a run of it is judged by.
#pragma once

#include <vector>

#include "Bench.h"

namespace reliability {

const std::vector<Scenario> &DriverScenarios();
const Scenario &ScenarioNamed(const std::string &Name);

// Consumers as other firmware would be: they find the interfaces the drivers
// installed and call every operation with exactly sized heap buffers, so an
// operation that writes past what it was given is caught by the sanitizers.
void CallBoardControllerSlots(sim::DxeCore &Core);
void CallSerialPortInfoSlots(sim::DxeCore &Core);
void ReadNvsArea(sim::DxeCore &Core);
void InstallSetupHookTriggers(sim::DxeCore &Core);

// Wait bounds of the drivers' loops.
constexpr uint64_t BOARD_CONTROLLER_SETTLE_US = 40000;
constexpr uint64_t I2C_DISABLE_WAIT_MAX_US = 1001 * 10;
constexpr uint64_t I2C_STATUS_READS_MAX = 1001;
constexpr uint64_t UART_IDLE_READS_MAX = 65536;
constexpr uint64_t UART_LSR_OFFSET = 0x14;
constexpr uint64_t I2C_IC_ENABLE_STATUS = 0x9C;

}  // namespace reliability
