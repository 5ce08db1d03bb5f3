// The boot report: what the driver images left on the simulated board, as
// the boot front end prints it.
#include "BootReport.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "BoardControllerProtocol.h"
#include "NvsAreaProtocol.h"
#include "SerialPortInfoProtocol.h"

namespace sim {

static std::string ListBytes(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::string Text;
  size_t Count = 0;
  for (size_t Index = 0; Index < std::max(Before.size(), After.size()); Index++) {
    int Old = Index < Before.size() ? Before[Index] : -1;
    int New = Index < After.size() ? After[Index] : -1;
    if (Old != New) {
      if (++Count > 16) {
        Text += " ...";
        break;
      }
      Text += " [" + std::to_string(Index) + "] " + (Old < 0 ? std::string("--") : Hex(Old, 2)) + "->" +
              (New < 0 ? std::string("--") : Hex(New, 2));
    }
  }
  return Text.empty() ? " unchanged" : Text;
}

namespace {

struct ControllerTraffic {
  std::vector<std::string> Commands;
  uint64_t StallUs = 0;
};

// Transactions with the management controller while a ReadyToBoot signal was
// being delivered, and the stalls that came right after them (the transport's
// settle time), told apart from stalls that other drivers made meanwhile.
ControllerTraffic ControllerTrafficAtReadyToBoot(const Trace &Log) {
  const std::string Signal = "-- signal event group " + GuidName(EFI_EVENT_READY_TO_BOOT_GUID);
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const auto &Note : Log.Notes) {
    if (!Windows.empty() && Windows.back().second == UINT64_MAX && Note.second.rfind("-- ", 0) == 0) {
      Windows.back().second = Note.first;
    }
    if (Note.second == Signal) {
      Windows.push_back({Note.first, UINT64_MAX});
    }
  }
  auto InWindow = [&](uint64_t Seq) {
    return std::any_of(Windows.begin(), Windows.end(), [&](const auto &W) { return Seq > W.first && Seq < W.second; });
  };
  // Every record in sequence order: 'e' the host controller call itself, 's' a
  // stall, '-' anything else.
  std::map<uint64_t, char> Kinds;
  for (const auto &Call : Log.Calls) {
    Kinds[Call.Seq] = Call.Service == "SmbusHc.Execute" ? 'e' : '-';
  }
  for (const auto &Access : Log.Registers) {
    Kinds[Access.Seq] = '-';
  }
  for (const auto &Tx : Log.Smbus) {
    Kinds[Tx.Seq] = '-';
  }
  std::map<uint64_t, uint64_t> StallAt;
  for (const auto &Stall : Log.Stalls) {
    Kinds[Stall.Seq] = 's';
    StallAt[Stall.Seq] = Stall.Microseconds;
  }
  ControllerTraffic Traffic;
  for (const auto &Tx : Log.Smbus) {
    if (Tx.Address != BOARD_CONTROLLER_SMBUS_ADDRESS || !InWindow(Tx.Seq)) {
      continue;
    }
    Traffic.Commands.push_back(Hex(Tx.Command, 2) + " " + SmbusOperationName(Tx.Operation));
    auto Next = Kinds.upper_bound(Tx.Seq);
    if (Next != Kinds.end() && Next->second == 'e') {
      ++Next;
    }
    if (Next != Kinds.end() && Next->second == 's') {
      Traffic.StallUs += StallAt[Next->first];
    }
  }
  return Traffic;
}

}  // namespace

void BootReport::Write(std::ostream &Out) {
  Out << "== Images\n";
  for (const auto &Image : TheCore.Images()) {
    Out << "  " << Image->Name << ": entry " << StatusName(Image->EntryStatus)
        << (Image->Resident ? ", resident" : ", unloaded") << "\n";
    if (Image->Resident) {
      for (const auto &Entry : TheCore.InterfacesIn(*Image)) {
        Out << "    installed " << GuidName(Entry.second) << " on handle "
            << Hex(reinterpret_cast<uint64_t>(Entry.first)) << "\n";
      }
      for (const auto &Guid : TheCore.ProtocolsOn(Image->Handle)) {
        Out << "    image handle carries " << GuidName(Guid) << "\n";
      }
      size_t Events = TheCore.LiveEventCount(*Image);
      if (Events != 0) {
        Out << "    events registered: " << Events << "\n";
      }
    }
    for (const auto &L : Image->Leftovers) {
      Out << "    LEFTOVER: " << L.What << "\n";
    }
  }
  Out << "== ACPI tables\n";
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Now = TheCore.Acpi().Bytes(Index);
    char Sig[5] = {};
    std::memcpy(Sig, Now.data(), 4);
    Out << "  " << Sig << " at " << Hex(reinterpret_cast<uint64_t>(TheCore.Acpi().Table(Index))) << ", "
        << Now.size() << " bytes, checksum " << (TableSum(Now.data(), Now.size()) == 0 ? "valid" : "INVALID")
        << ", changes:" << ListBytes(TheCore.Acpi().Original(Index), Now) << "\n";
  }
  WriteNvsAndPm(Out);
  Out << "== Variables\n";
  for (const auto &Start : TheBoard.StartVariables()) {
    const Variable *Now = nullptr;
    for (const auto &Key : TheBoard.StartVariableKeys()) {
      if (Key.first == Start.first) {
        Now = TheCore.Variables().Find(Key.first, Key.second);
      }
    }
    // A write of the same bytes leaves nothing to list, but it was a write.
    const std::string Quoted = "\"" + Narrow(Start.first) + "\",";
    size_t Writes = std::count_if(TheCore.Log().Calls.begin(), TheCore.Log().Calls.end(), [&](const ServiceCall &Call) {
      return Call.Service == "SetVariable" && Call.Status == EFI_SUCCESS && Call.Detail.rfind(Quoted, 0) == 0;
    });
    Out << "  \"" << Narrow(Start.first) << "\": written " << Writes << (Writes == 1 ? " time," : " times,")
        << (Now == nullptr ? std::string(" deleted") : ListBytes(Start.second.Data, Now->Data)) << "\n";
  }
  Out << "== Board controller (SMBus " << Hex(BOARD_CONTROLLER_SMBUS_ADDRESS, 2) << ")\n";
  auto Interfaces = TheCore.HandlesWith(BOARD_CONTROLLER_PROTOCOL_GUID);
  Out << "  BOARD_CONTROLLER_PROTOCOL: "
      << (Interfaces.empty() ? std::string("not installed")
                             : "installed on handle " + Hex(reinterpret_cast<uint64_t>(Interfaces.front())))
      << "\n";
  Out << "  watchdog: "
      << (TheBoard.Controller().GetWatchdogTimeout() == 0
              ? std::string("not armed")
              : "armed, timeout " + std::to_string(TheBoard.Controller().GetWatchdogTimeout()))
      << "\n";
  auto Code = TheBoard.Controller().LastAuxCode();
  Out << "  aux code: " << (Code ? Hex(*Code, 2) : std::string("none received")) << "\n";
  auto Traffic = ControllerTrafficAtReadyToBoot(TheCore.Log());
  Out << "  at ReadyToBoot: " << Traffic.Commands.size() << " transaction(s)";
  for (size_t Index = 0; Index < Traffic.Commands.size(); Index++) {
    Out << (Index == 0 ? " [" : ", ") << Traffic.Commands[Index];
  }
  Out << (Traffic.Commands.empty() ? "" : "]") << ", " << Traffic.StallUs << " us of stall after them\n";
  WriteI2cAndUarts(Out);
  Out << "== SMBus: " << TheCore.Log().Smbus.size() << " transaction(s)\n";
  Out << "== Stall: " << TheCore.Log().TotalStallUs() << " us in " << TheCore.Log().Stalls.size() << " call(s)\n";
  Out << "== Register accesses: " << TheCore.Log().Registers.size() << "\n";
}

namespace {

const char *I2cSpeedName(unsigned Mode) {
  static const char *const Names[] = {"0 (reserved)", "1 standard", "2 fast", "3 high speed"};
  return Names[Mode & 3];
}

// The nodes the board's drivers install, in the UEFI text form; others by
// type and subtype.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  std::string Text;
  for (int Count = 0; Count < 16; Count++) {
    auto *Bytes = reinterpret_cast<const uint8_t *>(Node);
    size_t Length = Bytes[2] | (Bytes[3] << 8);
    if (Node->Type == END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return Text.empty() ? "(empty)" : Text;
    }
    if (!Text.empty()) {
      Text += "/";
    }
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_VENDOR_DP && Length >= sizeof(VENDOR_DEVICE_PATH)) {
      EFI_GUID Guid;
      std::memcpy(&Guid, Bytes + 4, sizeof(Guid));
      Text += "VenHw(" + GuidText(Guid) + ")";
    } else if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP && Length >= sizeof(ACPI_HID_DEVICE_PATH)) {
      ACPI_HID_DEVICE_PATH Acpi;
      std::memcpy(&Acpi, Bytes, sizeof(Acpi));
      Text += (Acpi.HID & 0xFFFF) == 0x41D0 ? "Acpi(PNP" + Hex(Acpi.HID >> 16, 4).substr(2) + "," : "Acpi(" + Hex(Acpi.HID) + ",";
      Text += std::to_string(Acpi.UID) + ")";
    } else if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_UART_DP && Length >= sizeof(UART_DEVICE_PATH)) {
      UART_DEVICE_PATH Uart;
      std::memcpy(&Uart, Bytes, sizeof(Uart));
      static const char Parity[] = "?NEOMS";
      Text += "Uart(" + std::to_string(Uart.BaudRate) + "," + std::to_string(Uart.DataBits) + "," +
              (Uart.Parity < 6 ? std::string(1, Parity[Uart.Parity]) : "?") + "," + std::to_string(Uart.StopBits) + ")";
    } else {
      Text += "Path(" + std::to_string(Node->Type) + "," + std::to_string(Node->SubType) + ")";
    }
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Length);
  }
  return Text + "/...";
}

}  // namespace

void BootReport::WriteI2cAndUarts(std::ostream &Out) {
  // Presence is judged as a driver would, from what the bus answers; these
  // reads have no side effect in the models and are not traced.
  Out << "== I2C controllers\n";
  for (size_t Index = 0; Index < Board::I2C_CONTROLLER_COUNT; Index++) {
    Out << "  " << Index << " at " << Hex(Board::I2cBase(Index)) << ": ";
    if (TheCore.Bus().Read(Board::I2cBase(Index) + DesignWareI2c::IC_ENABLE, 4) == 0xFFFFFFFF) {
      Out << "absent\n";
      continue;
    }
    const DesignWareI2c &I2c = TheBoard.I2c(Index);
    Out << "IC_CON " << Hex(I2c.Control(), 8) << ", speed " << I2cSpeedName(I2c.SpeedMode()) << ", "
        << (I2c.Active() ? "enabled" : "disabled") << " (IC_ENABLE " << Hex(I2c.EnableRegister(), 8) << ")\n";
  }
  Out << "== UARTs\n";
  for (size_t Index = 0; Index < Board::UART_COUNT; Index++) {
    Out << "  " << Index << " at " << Hex(Board::UartBase(Index)) << ": ";
    if (TheCore.Bus().Read(Board::UartBase(Index) + 3 * Uart16550::RegisterStride, 1) == 0xFF) {
      Out << "absent\n";
      continue;
    }
    const Uart16550 &Uart = TheBoard.Uart(Index);
    Out << "divisor " << Uart.DivisorLatch();
    if (Uart.DivisorLatch() != 0) {
      Out << " (" << 48000000 / (16 * Uart.DivisorLatch()) << " baud at 48 MHz)";
    }
    Out << ", LCR " << Hex(Uart.LineControl(), 2) << ", FIFOs " << (Uart.FifosEnabled() ? "on" : "off") << " (FCR "
        << Hex(Uart.FifoControl(), 2) << "), IER " << Hex(Uart.InterruptEnable(), 2) << ", MCR "
        << Hex(Uart.ModemControl(), 2) << "\n";
  }
  Out << "== Serial ports described\n";
  for (EFI_HANDLE Handle : TheCore.HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
    auto *Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(TheCore.Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
    UINT64 Base = 0, Location0 = 0, Location1 = 0, Location2 = 0, Clock = 0;
    UINT8 Width = 0, MemoryMapped = 0, Stride = 0, LocationInstance = 0, Option = 0, Instance = 0;
    Info->GetBaseAddress(Info, &Base);
    Info->GetAccessInfo(Info, &Width, &MemoryMapped, &Stride);
    Info->GetLocation(Info, &Location0, &Location1, &Location2, &LocationInstance);
    Info->GetOptionFlag(Info, &Option);
    Info->GetInstance(Info, &Instance);
    Info->GetClockRate(Info, &Clock);
    Out << "  instance " << unsigned(Instance) << ": " << (MemoryMapped ? "memory-mapped at " : "I/O port ")
        << Hex(Base) << ", access width " << unsigned(Width) << ", stride " << unsigned(Stride) << ", clock "
        << Clock << " Hz, location " << Location0 << "/" << Location1 << "/" << Location2 << "/"
        << unsigned(LocationInstance) << ", option flag " << unsigned(Option) << "\n";
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(TheCore.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    Out << "    device path " << (Path != nullptr ? DevicePathText(Path) : "none") << "\n";
  }
}

namespace {

// The GANV OperationRegion as an AML reader sees its operands.
std::string GanvRegionText(const std::vector<uint8_t> &Dsdt, uint32_t *Offset) {
  static const uint8_t Name[] = {'G', 'A', 'N', 'V'};
  for (size_t Index = sizeof(EFI_ACPI_DESCRIPTION_HEADER); Index + sizeof(Name) <= Dsdt.size(); Index++) {
    if (std::memcmp(&Dsdt[Index], Name, sizeof(Name)) != 0) {
      continue;
    }
    size_t Term = Index - ((Dsdt[Index - 1] == 0x5C || Dsdt[Index - 1] == 0x5E) ? 3 : 2);
    if (Dsdt[Term] != 0x5B || Dsdt[Term + 1] != 0x80) {
      continue;
    }
    size_t Data = Index + sizeof(Name);
    std::string Where = " at table offset " + std::to_string(Term);
    if (Data + 9 > Dsdt.size() || Dsdt[Data + 1] != 0x0C || Dsdt[Data + 6] != 0x0B) {
      return "OperationRegion" + Where + ", offset/length not DWordConst/WordConst";
    }
    uint16_t Length;
    std::memcpy(Offset, &Dsdt[Data + 2], sizeof(*Offset));
    std::memcpy(&Length, &Dsdt[Data + 7], sizeof(Length));
    std::string Space = Dsdt[Data] == 0 ? "SystemMemory" : "space " + Hex(Dsdt[Data], 2);
    return "OperationRegion (GANV, " + Space + ", " + Hex(*Offset, 8) + ", " + Hex(Length, 2) + ")" + Where;
  }
  return "no GANV OperationRegion";
}

}  // namespace

void BootReport::WriteNvsAndPm(std::ostream &Out) {
  Out << "== NVS area\n";
  std::string Ganv = "no DSDT";
  uint32_t GanvOffset = 0;
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Now = TheCore.Acpi().Bytes(Index);
    if (Now.size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && std::memcmp(Now.data(), "DSDT", 4) == 0) {
      Ganv = GanvRegionText(Now, &GanvOffset);
    }
  }
  auto Handles = TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID);
  if (Handles.empty()) {
    Out << "  NVS_AREA_PROTOCOL: not installed\n";
  }
  for (EFI_HANDLE Handle : Handles) {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID));
    const auto *Area = reinterpret_cast<const NVS_AREA *>(Nvs->Area);
    std::string Owner;
    for (const auto &Image : TheCore.Images()) {
      if (Image->Handle == Handle) {
        Owner = " of " + Image->Name;
      }
    }
    Out << "  NVS_AREA_PROTOCOL" << Owner << ": page " << Hex(Nvs->Area, 8)
        << (GanvOffset != 0 && GanvOffset == Nvs->Area ? " (GANV points here)" : "") << "\n    SetupOption0 "
        << Hex(Area->SetupOption0, 2) << ", SetupOption1 " << Hex(Area->SetupOption1, 2) << ", SbsPresent "
        << Hex(Area->SbsPresent, 2) << ", SbsDevice " << Hex(Area->SbsDevice, 2) << "\n";
  }
  Out << "  DSDT GANV: " << Ganv << "\n";
  Out << "== Power-failure state register " << Hex(PmRegisterBlock::Base + PmRegisterBlock::POWER_FAIL_STATE) << ": "
      << Hex(TheBoard.PmRegisters().Get(PmRegisterBlock::POWER_FAIL_STATE), 2) << ", written:";
  size_t Writes = 0;
  for (const auto &Write : TheBoard.PmRegisters().Writes()) {
    if (Write.Offset == PmRegisterBlock::POWER_FAIL_STATE && Write.Width == 1) {
      Out << " " << Hex(Write.Value, 2);
      Writes++;
    }
  }
  Out << (Writes == 0 ? " never\n" : "\n");
}
}  // namespace sim
