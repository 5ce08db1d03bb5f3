// The whole board layer booted on the simulated board with hostile inputs:
// the setup variables Setup (233 bytes) and AmdSetup (1785), the power-up
// setting (7), the management controller's capability block and failures,
// the smart-battery devices, the power-on state of the chipset registers and
// a DSDT. All ten images load in the dispatcher's order, then ReadyToBoot is
// signalled once.
//
// Properties checked in every run, each an abort naming what broke:
// - no crash, no bad access, no leak (AddressSanitizer, UBSan, LeakSanitizer);
// - each image's entry status is the one its rules give for these inputs;
// - register accesses: only the power-failure state register, the four I2C
//   controllers' IC_CON / IC_ENABLE / IC_ENABLE_STATUS and the two UARTs'
//   registers are touched, each with the width, in the order and with the
//   written values that the rules derive from the inputs and the power-on
//   state;
// - SMBus: the management controller sees exactly the watchdog hand-over the
//   power-up setting and its capability block call for, the battery bus
//   exactly the probe the setup option asks for, and the host controller is
//   left pointing at the primary bus;
// - both NVS areas hold the four bytes the rules derive (setup options, probe
//   result; all zero for NvsAreaDxe);
// - the only variable writes are the power-supply driver's write-backs of
//   Setup and AmdSetup, and afterwards every variable holds what the rules
//   give: the input with Setup bytes 47-48 and AmdSetup byte 389 set by mode.
//
// The expectations are stated here from the rules, with the numbers typed in
// (tests/common/FixedNumbers.h and the literals below); nothing of the
// drivers' own headers or helpers computes them.
//
// The images stay mapped between inputs (sim::DxeCore::KeepImageMappings):
// each boot restores their writable data as it was after the first mapping,
// which is a fresh load at a fraction of dlopen's cost.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardImages.h"
#include "FixedNumbers.h"

namespace {

// ---- Input layout --------------------------------------------------------------------------
// Fixed-size fields, then the DSDT (the rest of the input).
constexpr size_t IN_PRESENT = 0;        // bit 0 Setup, bit 1 AmdSetup, bit 2 power-up setting stored
constexpr size_t IN_SETUP = 1;          // 233 bytes
constexpr size_t IN_AMD_SETUP = IN_SETUP + 233;
constexpr size_t IN_POWER_UP = IN_AMD_SETUP + 1785;
constexpr size_t IN_CAPABILITIES = IN_POWER_UP + 7;   // 8 bytes the controller holds
constexpr size_t IN_CONTROLLER_FAULTS = IN_CAPABILITIES + 8;  // bit 0: 0x2F fails, 1: 0x25 fails, 2: 0x20 fails
constexpr size_t IN_CAPABILITY_SHORT = IN_CONTROLLER_FAULTS + 1;  // below 8: 0x2F answers this many bytes
constexpr size_t IN_SBS_STATES = IN_CAPABILITY_SHORT + 1;         // 0x0A, 0x09, 0x10, 0x0B: value % 3
constexpr size_t IN_POWER_FAIL_STATE = IN_SBS_STATES + 4;
constexpr size_t IN_I2C = IN_POWER_FAIL_STATE + 1;  // per controller: IC_ENABLE, IC_CON, disable latency (255: never)
constexpr size_t IN_UART = IN_I2C + 4 * 3;          // per UART: LCR, flags, busy LSR reads (255: for ever)
constexpr size_t IN_PCD = IN_UART + 2 * 3;          // selectors 446 and 447
constexpr size_t IN_STACK_FILL = IN_PCD + 2;
constexpr size_t IN_DSDT = IN_STACK_FILL + 1;

// ---- Numbers of the rules (UEFI, PI and the board's) ------------------------------------
constexpr uint64_t S_SUCCESS = 0;
constexpr uint64_t S_UNSUPPORTED = 0x8000000000000003ULL;
constexpr uint64_t S_DEVICE_ERROR = 0x8000000000000007ULL;
constexpr uint64_t S_NOT_FOUND = 0x800000000000000EULL;
// EFI_SMBUS_OPERATION (PI)
constexpr int OP_READ_WORD = 6;
constexpr int OP_READ_BLOCK = 8;
constexpr int OP_WRITE_BLOCK = 9;
constexpr int MEMORY_ACPI_NVS = 10;  // EfiACPIMemoryNVS
constexpr uint32_t NV_BS_RT = 0x7;

constexpr uint64_t PM_POWER_FAIL_STATE = fixed::chipset::kPowerFailState;
constexpr uint64_t I2C_BLOCK = 0x1000;
constexpr uint64_t IC_CON = fixed::chipset::kI2cControl;
constexpr uint64_t IC_ENABLE = fixed::chipset::kI2cEnable;
constexpr uint64_t IC_ENABLE_STATUS = fixed::chipset::kI2cEnableStatus;
constexpr unsigned I2C_STATUS_READS_MAX = 1001;
constexpr uint64_t UART_BASES[2] = {fixed::serial::kUart0Base, fixed::serial::kUart1Base};
constexpr uint64_t UART_BLOCK = 0x1000;
constexpr uint64_t U_DLL = 0x00, U_DLM = 0x04, U_IER = 0x04, U_IIR_FCR = 0x08, U_LCR = 0x0C, U_MCR = 0x10,
                   U_LSR = 0x14;
constexpr unsigned UART_IDLE_READS_MAX = 65536;
constexpr uint16_t UART_DIVISOR = 26;
constexpr uint8_t SBS_ADDRESSES[4] = {0x0A, 0x09, 0x10, 0x0B};
constexpr size_t AMD_SETUP_ENABLE[2] = {fixed::amd_setup::kUart0Enable, fixed::amd_setup::kUart1Enable};
constexpr uint16_t UART_DIVISORS[4] = {26, 0, 282, 0xFFFF};

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "whole-boot property violated: %s\n", What.c_str());
  std::abort();
}
void Check(bool Holds, const std::string &What) {
  if (!Holds) {
    Fail(What);
  }
}
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// ---- Feedback from what the board saw ------------------------------------------------
// Besides the code coverage of the images and the simulator: each distinct
// register access (address, direction, value), SMBus transaction, service
// call with its status and entry status bumps a counter of its own.
// With WHOLE_BOOT_CODE_COVERAGE_ONLY set in the environment they stay silent,
// so that a merge keeps only the inputs that add code coverage: the corpus
// committed for the replays stays small.
__attribute__((used, section("__libfuzzer_extra_counters"))) uint8_t ExtraCounters[1 << 14];
const bool TraceFeatures = std::getenv("WHOLE_BOOT_CODE_COVERAGE_ONLY") == nullptr;
void Feed(uint64_t Value) {
  if (!TraceFeatures) {
    return;
  }
  uint64_t Hash = (Value ^ 0xCBF29CE484222325ULL) * 0x100000001B3ULL;
  Hash ^= Hash >> 29;
  ExtraCounters[Hash % sizeof(ExtraCounters)]++;
}
void FeedText(const std::string &Text, uint64_t Value) {
  uint64_t Hash = 0xCBF29CE484222325ULL;
  for (char C : Text) {
    Hash = (Hash ^ static_cast<uint8_t>(C)) * 0x100000001B3ULL;
  }
  Feed(Hash ^ Value);
}

// ---- The inputs as the rules read them -------------------------------------------------
struct Inputs {
  bool SetupStored, AmdSetupStored, PowerUpStored;
  std::vector<uint8_t> Setup, AmdSetup, PowerUp;
  std::array<uint8_t, 8> Capabilities;
  uint8_t Faults, CapabilityShort;
  uint8_t SbsState[4];
  uint8_t PowerFailState;
  struct I2c {
    uint8_t Enable, Control, Latency;
  } I2cs[4];
  struct Uart {
    uint8_t Lcr, Flags, BusyReads;
  } Uarts[2];
  uint8_t Pcd[2];
  uint8_t StackFill;
  std::vector<uint8_t> Dsdt;  // empty: no DSDT installed

  bool AtMode() const { return !SetupStored || Setup[fixed::setup::kPsuMode] == 0; }
  bool DsdtInstalled() const { return !Dsdt.empty(); }
};

Inputs Parse(const uint8_t *Data, size_t Size) {
  Inputs In;
  In.SetupStored = Data[IN_PRESENT] & 1;
  In.AmdSetupStored = Data[IN_PRESENT] & 2;
  In.PowerUpStored = Data[IN_PRESENT] & 4;
  In.Setup.assign(Data + IN_SETUP, Data + IN_SETUP + fixed::setup::kSize);
  In.AmdSetup.assign(Data + IN_AMD_SETUP, Data + IN_AMD_SETUP + fixed::amd_setup::kSize);
  In.PowerUp.assign(Data + IN_POWER_UP, Data + IN_POWER_UP + fixed::power_up::kSize);
  std::memcpy(In.Capabilities.data(), Data + IN_CAPABILITIES, 8);
  In.Faults = Data[IN_CONTROLLER_FAULTS];
  In.CapabilityShort = Data[IN_CAPABILITY_SHORT];
  for (size_t Index = 0; Index < 4; Index++) {
    In.SbsState[Index] = Data[IN_SBS_STATES + Index] % 3;
    In.I2cs[Index] = {Data[IN_I2C + 3 * Index], Data[IN_I2C + 3 * Index + 1], Data[IN_I2C + 3 * Index + 2]};
  }
  In.PowerFailState = Data[IN_POWER_FAIL_STATE];
  for (size_t Index = 0; Index < 2; Index++) {
    In.Uarts[Index] = {Data[IN_UART + 3 * Index], Data[IN_UART + 3 * Index + 1], Data[IN_UART + 3 * Index + 2]};
    In.Pcd[Index] = Data[IN_PCD + Index];
  }
  In.StackFill = Data[IN_STACK_FILL];
  // The firmware's ACPI support installs a table of at least a header with
  // Length equal to its size; anything shorter is no DSDT at all.
  if (Size - IN_DSDT >= 36) {
    In.Dsdt.assign(Data + IN_DSDT, Data + Size);
    auto Length = static_cast<uint32_t>(In.Dsdt.size());
    std::memcpy(&In.Dsdt[4], &Length, 4);
  }
  return In;
}

EFI_GUID AsGuid(const fixed::GuidBytes &Bytes) {
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data(), sizeof(Guid));
  return Guid;
}

void SetUp(sim::Board &Board, const Inputs &In) {
  auto &Core = Board.Core();
  auto &Vars = Core.Variables();
  if (In.SetupStored) {
    Vars.Set(fixed::setup::kName, AsGuid(fixed::setup::kGuid), In.Setup, NV_BS_RT);
  }
  if (In.AmdSetupStored) {
    Vars.Set(fixed::amd_setup::kName, AsGuid(fixed::amd_setup::kGuid), In.AmdSetup, NV_BS_RT);
  }
  if (In.PowerUpStored) {
    Vars.Set(fixed::power_up::kName, AsGuid(fixed::power_up::kGuid), In.PowerUp, NV_BS_RT);
  }
  Board.SnapshotVariables();

  auto &Controller = Board.Controller();
  Controller.SetCapabilities(In.Capabilities);
  const uint8_t FaultCommands[3] = {fixed::board_controller::kCmdCapabilities, fixed::board_controller::kCmdAuxCode,
                                    fixed::board_controller::kCmdWatchdogTimeout};
  for (unsigned Bit = 0; Bit < 3; Bit++) {
    if (In.Faults & (1u << Bit)) {
      Controller.FailCommand(FaultCommands[Bit], S_DEVICE_ERROR);
    }
  }
  if (In.CapabilityShort < 8) {
    Controller.AnswerShort(fixed::board_controller::kCmdCapabilities, In.CapabilityShort);
  }
  const sim::SmartBatteryDevice::State States[3] = {sim::SmartBatteryDevice::State::Present,
                                                     sim::SmartBatteryDevice::State::Absent,
                                                     sim::SmartBatteryDevice::State::Failing};
  for (size_t Index = 0; Index < 4; Index++) {
    Board.SbsDevice(SBS_ADDRESSES[Index]).SetState(States[In.SbsState[Index]]);
  }
  Board.PmRegisters().Set(PM_POWER_FAIL_STATE & 0xFF, In.PowerFailState);
  for (size_t Index = 0; Index < 4; Index++) {
    auto &I2c = Board.I2c(Index);
    I2c.SetControl(In.I2cs[Index].Control);
    I2c.SetEnableRegister(In.I2cs[Index].Enable);
    if (In.I2cs[Index].Latency == 255) {
      I2c.SetDisableNeverCompletes();
    } else {
      I2c.SetDisableLatency(In.I2cs[Index].Latency);
    }
  }
  for (size_t Index = 0; Index < 2; Index++) {
    auto &Uart = Board.Uart(Index);
    const auto &U = In.Uarts[Index];
    Uart.SetLineControl(U.Lcr);
    Uart.SetFifoControl(U.Flags & 1);
    Uart.SetFifosUnusable(U.Flags & 2);
    Uart.SetDivisor(UART_DIVISORS[(U.Flags >> 2) & 3]);
    if (U.BusyReads == 255) {
      Uart.HoldTransmitterBusyForever();
    } else {
      Uart.HoldTransmitterBusy(U.BusyReads);
    }
    Core.Pcd().Set8(Index == 0 ? fixed::serial::kPcdTokenUart0 : fixed::serial::kPcdTokenUart1, In.Pcd[Index]);
  }
  Core.FillStackBeforeImageCode(In.StackFill);
  if (In.DsdtInstalled()) {
    Board.InstallDsdt(In.Dsdt);
  }
}

// ---- Register accesses -----------------------------------------------------------------
struct Access {
  bool Write;
  unsigned Width;
  uint64_t Address;
  uint32_t Value;  // compared for writes only
};

void Read(std::vector<Access> &Out, unsigned Width, uint64_t Address) { Out.push_back({false, Width, Address, 0}); }
void Write(std::vector<Access> &Out, unsigned Width, uint64_t Address, uint32_t Value) {
  Out.push_back({true, Width, Address, Value});
}

// The power-failure state register: AT mode only, one read, then the low
// nibble set to 0001 with the high nibble kept.
std::vector<Access> ExpectedPm(const Inputs &In) {
  std::vector<Access> Out;
  if (In.AtMode()) {
    Read(Out, 1, PM_POWER_FAIL_STATE);
    Write(Out, 1, PM_POWER_FAIL_STATE, (In.PowerFailState & 0xF0) | 0x01);
  }
  return Out;
}

// One I2C controller at the single ReadyToBoot: speed code 1-3 from Setup
// bytes 220-223 programmed into IC_CON bits 2:1, disabled around the change.
// Codes 0 and above 3 leave the controller alone.
std::vector<Access> ExpectedI2c(const Inputs &In, size_t Index) {
  std::vector<Access> Out;
  if (!In.SetupStored) {
    return Out;
  }
  uint8_t Speed = In.Setup[fixed::setup::kI2cSpeed + Index];
  if (Speed == 0 || Speed > 3) {
    return Out;
  }
  uint64_t Base = fixed::chipset::kI2cBase0 + I2C_BLOCK * Index;
  uint32_t Enable = In.I2cs[Index].Enable;
  Read(Out, 4, Base + IC_ENABLE);
  bool WasEnabled = Enable & 1;
  if (WasEnabled) {
    Write(Out, 4, Base + IC_ENABLE, Enable & ~1u);
    unsigned Latency = In.I2cs[Index].Latency == 255 ? UINT32_MAX : In.I2cs[Index].Latency;
    unsigned Reads = Latency < I2C_STATUS_READS_MAX ? Latency + 1 : I2C_STATUS_READS_MAX;
    for (unsigned Count = 0; Count < Reads; Count++) {
      Read(Out, 4, Base + IC_ENABLE_STATUS);
    }
    if (Latency >= I2C_STATUS_READS_MAX) {
      return Out;  // gave up: left disabled with its old speed
    }
  }
  Read(Out, 4, Base + IC_CON);
  Write(Out, 4, Base + IC_CON, (In.I2cs[Index].Control & ~0x6u) | (uint32_t{Speed} << 1));
  if (WasEnabled) {
    Read(Out, 4, Base + IC_ENABLE);
    Write(Out, 4, Base + IC_ENABLE, (Enable & ~1u) | 1);
  }
  return Out;
}

// Whether a UART driver gets as far as its UART, and whether it finds it
// configured and idle: the entry status follows.
bool UartEnabled(const Inputs &In, size_t Index) {
  return In.AmdSetupStored && In.AmdSetup[AMD_SETUP_ENABLE[Index]] != 0;
}
bool UartConfigured(const Inputs &In, size_t Index) {
  const auto &U = In.Uarts[Index];
  bool FifosBoth = (U.Flags & 1) && !(U.Flags & 2);
  return FifosBoth && UART_DIVISORS[(U.Flags >> 2) & 3] == UART_DIVISOR && (U.Lcr & 0x3F) == 0x03;
}
bool UartTimesOut(const Inputs &In, size_t Index) {
  return !UartConfigured(In, Index) && In.Uarts[Index].BusyReads == 255;
}

std::vector<Access> ExpectedUart(const Inputs &In, size_t Index) {
  std::vector<Access> Out;
  if (!UartEnabled(In, Index)) {
    return Out;
  }
  uint64_t B = UART_BASES[Index];
  uint8_t Lcr = In.Uarts[Index].Lcr;
  Read(Out, 1, B + U_LCR);
  Read(Out, 1, B + U_LCR);
  Write(Out, 1, B + U_LCR, Lcr | 0x80);
  Read(Out, 1, B + U_DLM);
  Read(Out, 1, B + U_DLL);
  Read(Out, 1, B + U_LCR);
  Write(Out, 1, B + U_LCR, Lcr & 0x7F);
  Read(Out, 1, B + U_IIR_FCR);
  if (UartConfigured(In, Index)) {
    return Out;
  }
  unsigned Busy = In.Uarts[Index].BusyReads;
  unsigned Reads = Busy == 255 ? UART_IDLE_READS_MAX : Busy + 1;
  for (unsigned Count = 0; Count < Reads; Count++) {
    Read(Out, 1, B + U_LSR);
  }
  if (Busy == 255) {
    return Out;
  }
  Write(Out, 1, B + U_LCR, 0x80);
  Write(Out, 1, B + U_DLM, 0x00);
  Write(Out, 1, B + U_DLL, 0x1A);
  Write(Out, 1, B + U_LCR, 0x03);
  Write(Out, 1, B + U_IIR_FCR, 0x00);
  Write(Out, 1, B + U_IIR_FCR, 0x01);
  Write(Out, 1, B + U_IER, 0x00);
  Write(Out, 1, B + U_MCR, 0x00);
  return Out;
}

void CompareAccesses(const std::vector<Access> &Expected, const std::vector<Access> &Seen, const std::string &What) {
  size_t Common = std::min(Expected.size(), Seen.size());
  for (size_t Index = 0; Index < Common; Index++) {
    const Access &E = Expected[Index];
    const Access &S = Seen[Index];
    if (E.Write == S.Write && E.Address == S.Address && E.Width == S.Width && (!E.Write || E.Value == S.Value)) {
      continue;
    }
    std::string At = What + " access #" + std::to_string(Index) + " at " + Hex(S.Address);
    Check(E.Write == S.Write, At + ": " + (S.Write ? "a write where the rules read" : "a read where the rules write"));
    Check(E.Address == S.Address, At + ": the rules access " + Hex(E.Address));
    Check(E.Width == S.Width, At + ": width " + std::to_string(S.Width) + ", the rules use " + std::to_string(E.Width));
    Fail(At + ": wrote " + Hex(S.Value) + ", the rules give " + Hex(E.Value));
  }
  Check(Seen.size() == Expected.size(), What + ": " + std::to_string(Seen.size()) + " accesses, the rules make " +
                                            std::to_string(Expected.size()));
}

void CheckRegisters(const sim::Trace &Log, const Inputs &In) {
  std::vector<Access> Pm, I2c[4], Uart[2];
  for (const auto &A : Log.Registers) {
    Feed((A.Address << 33) ^ (uint64_t{A.Write} << 32) ^ A.Value);
    Access Seen{A.Write, A.Width, A.Address, A.Value};
    if (A.Address == PM_POWER_FAIL_STATE) {
      Pm.push_back(Seen);
      continue;
    }
    bool Owned = false;
    for (size_t Index = 0; Index < 4 && !Owned; Index++) {
      uint64_t Base = fixed::chipset::kI2cBase0 + I2C_BLOCK * Index;
      if (A.Address >= Base && A.Address < Base + I2C_BLOCK) {
        I2c[Index].push_back(Seen);
        Owned = true;
      }
    }
    for (size_t Index = 0; Index < 2 && !Owned; Index++) {
      if (A.Address >= UART_BASES[Index] && A.Address < UART_BASES[Index] + UART_BLOCK) {
        Uart[Index].push_back(Seen);
        Owned = true;
      }
    }
    Check(Owned, std::string(A.Write ? "write of " : "read of ") + Hex(A.Address) +
                     ", a register the board layer does not own");
  }
  CompareAccesses(ExpectedPm(In), Pm, "power-failure state register");
  for (size_t Index = 0; Index < 4; Index++) {
    CompareAccesses(ExpectedI2c(In, Index), I2c[Index], "I2C controller " + std::to_string(Index));
  }
  for (size_t Index = 0; Index < 2; Index++) {
    CompareAccesses(ExpectedUart(In, Index), Uart[Index], "UART " + std::to_string(Index));
  }
}

// ---- SMBus -----------------------------------------------------------------------------
struct Transaction {
  uint8_t Address;
  uint64_t Command;
  int Operation;
  uint64_t Length;
  bool CheckSent;
  std::vector<uint8_t> Sent;
};

// The capability block as the board-controller driver caches it: what the
// controller delivered, zero where it delivered nothing.
uint64_t CachedCapabilities(const Inputs &In) {
  if (In.Faults & 1) {
    return 0;
  }
  size_t Delivered = In.CapabilityShort < 8 ? In.CapabilityShort : 8;
  uint64_t Cache = 0;
  for (size_t Index = 0; Index < Delivered; Index++) {
    Cache |= uint64_t{In.Capabilities[Index]} << (8 * Index);
  }
  return Cache;
}

// The watchdog hand-over at ReadyToBoot: the capability read, the code 3 when
// capability byte 1 bit 1 is set, the timeout (at least 24, high byte first)
// when the setting enables the watchdog. Nothing without a readable setting.
std::vector<Transaction> ExpectedController(const Inputs &In) {
  std::vector<Transaction> Out;
  if (!In.PowerUpStored) {
    return Out;
  }
  Out.push_back({0x66, 0x2F, OP_READ_BLOCK, 8, true, {}});
  if ((CachedCapabilities(In) >> 8) & 0x02) {
    Out.push_back({0x66, 0x25, OP_WRITE_BLOCK, 1, true, {0x03}});
  }
  if (In.PowerUp[3] != 0) {
    unsigned Timeout = In.PowerUp[4] | (In.PowerUp[5] << 8);
    if (Timeout < 24) {
      Timeout = 24;
    }
    Out.push_back({0x66, 0x20, OP_WRITE_BLOCK, 2, true,
                   {static_cast<uint8_t>(Timeout >> 8), static_cast<uint8_t>(Timeout)}});
  }
  return Out;
}

bool ProbeRuns(const Inputs &In) {
  if (!In.DsdtInstalled() || !In.SetupStored) {
    return false;
  }
  uint8_t Option = In.Setup[fixed::setup::kSbsProbe];
  return Option == 1 || Option == 2;
}

std::vector<Transaction> ExpectedProbe(const Inputs &In) {
  if (!ProbeRuns(In)) {
    return {};
  }
  // What transaction 3 sends is whatever the first two left in the buffer.
  return {{0x0A, 0x01, OP_READ_WORD, 2, true, {}},
          {0x09, 0x13, OP_READ_WORD, 2, true, {}},
          {0x10, 0x01, OP_WRITE_BLOCK, 3, false, {}},
          {0x0B, 0x20, OP_READ_WORD, 10, true, {}}};
}

void CompareTransactions(const std::vector<Transaction> &Expected, const std::vector<sim::SmbusTransaction> &Seen,
                         const std::string &What) {
  size_t Common = std::min(Expected.size(), Seen.size());
  for (size_t Index = 0; Index < Common; Index++) {
    const Transaction &E = Expected[Index];
    const sim::SmbusTransaction &S = Seen[Index];
    std::string At = What + " transaction #" + std::to_string(Index) + " (device " + Hex(S.Address) + ", command " +
                     Hex(S.Command) + ")";
    Check(S.RawAddress == E.Address, At + ": device address " + Hex(S.RawAddress) + ", the rules give " +
                                         Hex(E.Address) + " and no other bit");
    Check(S.Command == E.Command, At + ": the rules send command " + Hex(E.Command));
    Check(static_cast<int>(S.Operation) == E.Operation, At + ": operation " + std::to_string(S.Operation) +
                                                            ", the rules use " + std::to_string(E.Operation));
    Check(!S.PecCheck, At + ": packet error checking asked for");
    Check(S.LengthIn == E.Length, At + ": length " + std::to_string(S.LengthIn) + ", the rules pass " +
                                      std::to_string(E.Length));
    Check(!E.CheckSent || S.Sent == E.Sent, At + ": sent other bytes than the rules give");
  }
  Check(Seen.size() == Expected.size(), What + ": " + std::to_string(Seen.size()) +
                                            " transactions, the rules make " + std::to_string(Expected.size()));
}

void CheckSmbus(sim::Board &Board, const Inputs &In) {
  std::vector<sim::SmbusTransaction> Controller, Batteries;
  for (const auto &Tx : Board.Core().Log().Smbus) {
    Feed((uint64_t{Tx.IoBase} << 40) ^ (uint64_t{Tx.Address} << 32) ^ (Tx.Command << 8) ^ (Tx.Operation << 4) ^
         Tx.Status);
    if (Tx.IoBase == fixed::nvs::kSmbusPrimaryIoBase && Tx.Address == fixed::board_controller::kSmbusAddress) {
      Controller.push_back(Tx);
    } else if (Tx.IoBase == fixed::nvs::kSmbusBatteryIoBase) {
      Batteries.push_back(Tx);
    } else {
      Fail("SMBus transaction with device " + Hex(Tx.Address) + " on the controller at " + Hex(Tx.IoBase) +
           ", which no rule makes");
    }
  }
  CompareTransactions(ExpectedController(In), Controller, "management controller");
  CompareTransactions(ExpectedProbe(In), Batteries, "battery bus");
  Check(Board.Smbus().IoBase() == fixed::nvs::kSmbusPrimaryIoBase,
        "the SMBus host controller was left at I/O base " + Hex(Board.Smbus().IoBase()));
}

// ---- Entry statuses --------------------------------------------------------------------
uint64_t ExpectedEntryStatus(const std::string &Image, const Inputs &In) {
  if (Image == "TavrinOntraWatchdogDxe") {
    return In.PowerUpStored ? S_SUCCESS : S_NOT_FOUND;
  }
  if (Image == "NvsAreaDxe" || Image == "SmbNvsAreaDxe") {
    // No table at all: the SDT protocol's walk ends at index 0.
    return In.DsdtInstalled() ? S_SUCCESS : S_NOT_FOUND;
  }
  for (size_t Index = 0; Index < 2; Index++) {
    if (Image == "LegacyUart" + std::to_string(Index) + "Dxe") {
      if (!UartEnabled(In, Index)) {
        return S_UNSUPPORTED;
      }
      return UartTimesOut(In, Index) ? S_DEVICE_ERROR : S_SUCCESS;
    }
  }
  // The anchor, the board controller, the power-supply driver (AT: the event;
  // ATX: the write-back of a variable it just read), the I2C and the hook
  // drivers succeed on this board.
  return S_SUCCESS;
}

// ---- NVS areas -------------------------------------------------------------------------
std::array<uint8_t, 4> ExpectedSmbNvsArea(const Inputs &In) {
  std::array<uint8_t, 4> Area{};
  if (!In.DsdtInstalled() || !In.SetupStored) {
    return Area;
  }
  Area[0] = In.Setup[fixed::setup::kNvsOption0];
  Area[1] = In.Setup[fixed::setup::kNvsOption1];
  if (ProbeRuns(In)) {
    // Transactions 1 to 3: 0x0A (code 1), 0x09 (code 0), 0x10 (code 2); a
    // device answers when present.
    const uint8_t Codes[3] = {1, 0, 2};
    for (size_t Index = 0; Index < 3; Index++) {
      if (In.SbsState[Index] == 0) {
        Area[2] = 1;
        Area[3] = Codes[Index];
      }
    }
  }
  return Area;
}

void CheckNvsAreas(sim::DxeCore &Core, const Inputs &In) {
  for (const char *Owner : {"NvsAreaDxe", "SmbNvsAreaDxe"}) {
    std::array<uint8_t, 4> Expected{};
    if (std::string(Owner) == "SmbNvsAreaDxe") {
      Expected = ExpectedSmbNvsArea(In);
    }
    size_t Pages = 0;
    for (const auto &Block : Core.AllocationsBy(Owner)) {
      if (!Block.Pages || Block.Type != MEMORY_ACPI_NVS) {
        continue;
      }
      Pages++;
      Check(Block.Size == 4096 && reinterpret_cast<uint64_t>(Block.Address) + Block.Size - 1 <= 0xFFFFFFFFULL,
            std::string(Owner) + ": the NVS area is not one page below 4 GiB");
      auto *Bytes = static_cast<const uint8_t *>(Block.Address);
      for (size_t Index = 0; Index < 4; Index++) {
        Check(Bytes[Index] == Expected[Index], std::string(Owner) + ": NVS byte " + std::to_string(Index) + " is " +
                                                   Hex(Bytes[Index]) + ", the rules give " + Hex(Expected[Index]));
      }
    }
    Check(Pages == 1, std::string(Owner) + ": " + std::to_string(Pages) + " NVS pages, the rules reserve one");
  }
}

// ---- Variables -------------------------------------------------------------------------
struct Written {
  std::u16string Name;
  fixed::GuidBytes Guid;
  bool Stored;
  std::vector<uint8_t> Data;
};

void CheckVariables(sim::DxeCore &Core, const Inputs &In) {
  // The write-backs, in order: ATX mode writes Setup with bytes 47-48 = 2;
  // AT mode writes Setup with 0 there and AmdSetup with byte 389 = 1, each
  // only after a successful read.
  std::vector<Written> Expected = {
      {fixed::setup::kName, fixed::setup::kGuid, In.SetupStored, In.Setup},
      {fixed::amd_setup::kName, fixed::amd_setup::kGuid, In.AmdSetupStored, In.AmdSetup},
      {fixed::power_up::kName, fixed::power_up::kGuid, In.PowerUpStored, In.PowerUp},
  };
  std::vector<std::string> Writes;
  if (In.SetupStored) {
    Expected[0].Data[fixed::setup::kPsuAtAtxMode] = In.AtMode() ? 0 : 2;
    Expected[0].Data[fixed::setup::kPsuAtAtxMode + 1] = 0;
    Writes.push_back("Setup");
  }
  if (In.AtMode() && In.AmdSetupStored) {
    Expected[1].Data[fixed::amd_setup::kAtMode] = 1;
    Writes.push_back("AmdSetup");
  }
  std::vector<std::string> Seen;
  for (const auto &Call : Core.Log().CallsTo("SetVariable")) {
    FeedText(Call.Detail, Call.Status);
    auto Close = Call.Detail.find('"', 1);
    std::string Name = Call.Detail.size() > 1 && Call.Detail[0] == '"' && Close != std::string::npos
                           ? Call.Detail.substr(1, Close - 1)
                           : Call.Detail;
    Check(Call.Image == "TAVRIN_PsuAtAtxModeSwitch", Call.Image + " wrote the variable " + Name);
    Seen.push_back(Name);
  }
  std::string SeenList, ExpectedList;
  for (const auto &Name : Seen) {
    SeenList += " " + Name;
  }
  for (const auto &Name : Writes) {
    ExpectedList += " " + Name;
  }
  Check(Seen == Writes, "variable writes:" + SeenList + "; the rules write:" + ExpectedList);

  size_t Stored = 0;
  for (const auto &E : Expected) {
    const sim::Variable *Now = Core.Variables().Find(E.Name, AsGuid(E.Guid));
    std::string Name = sim::Narrow(E.Name);
    Check((Now != nullptr) == E.Stored, Name + (E.Stored ? " is gone after the boot" : " appeared in the boot"));
    if (Now == nullptr) {
      continue;
    }
    Stored++;
    Check(Now->Attributes == NV_BS_RT, Name + ": attributes changed to " + Hex(Now->Attributes));
    Check(Now->Data.size() == E.Data.size(), Name + ": size changed to " + std::to_string(Now->Data.size()));
    for (size_t Index = 0; Index < E.Data.size(); Index++) {
      Check(Now->Data[Index] == E.Data[Index], Name + " byte " + std::to_string(Index) + " is " +
                                                   Hex(Now->Data[Index]) + ", the rules give " + Hex(E.Data[Index]));
    }
  }
  Check(Core.Variables().Names().size() == Stored, "a variable the board layer has no business with was created");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < IN_DSDT) {
    return 0;
  }
  const Inputs In = Parse(Data, Size);
  // Each boot takes the images as they were right after their first mapping.
  sim::DxeCore::KeepImageMappings(true);
  {
    sim::Board Board;
    auto &Core = Board.Core();
    SetUp(Board, In);
    for (const char *Name : {BOARD_IMAGE_NAMES}) {
      auto &Image = Core.LoadImage(std::string(IMAGE_DIR) + "/" + Name + ".so", Name);
      Check(Image.EntryStatus != 0x8000000000000001ULL, std::string("cannot load ") + Name);  // EFI_LOAD_ERROR
      FeedText(Name, Image.EntryStatus);
      uint64_t Expected = ExpectedEntryStatus(Name, In);
      Check(Image.EntryStatus == Expected, std::string(Name) + " entry returned " + sim::StatusName(Image.EntryStatus) +
                                               ", the rules give " + sim::StatusName(Expected));
    }
    Core.SignalReadyToBoot();

    for (const auto &Call : Core.Log().Calls) {
      FeedText(Call.Image + Call.Service, Call.Status);
    }
    Check(Core.AllLeftovers().empty(), "an unloaded image left something behind");
    CheckRegisters(Core.Log(), In);
    CheckSmbus(Board, In);
    CheckNvsAreas(Core, In);
    CheckVariables(Core, In);
  }
  return 0;
}
