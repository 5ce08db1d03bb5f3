// The boot report's facts: what the driver images left on the simulated
// board, gathered once for the text and JSON writers.
#include "BootReportFacts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "BoardControllerProtocol.h"
#include "NvsAreaProtocol.h"
#include "SerialPortInfoProtocol.h"

namespace sim {

namespace report {

// Transactions with the management controller while a ReadyToBoot signal was
// being delivered, and the stalls that came right after them (the transport's
// settle time), told apart from stalls that other drivers made meanwhile.
ControllerTraffic ControllerTrafficAtReadyToBoot(const Trace &Log) {
  // The ReadyToBoot signal is recognised by this exact note text. Each match opens a window of
  // sequence numbers.
  const std::string Signal = "-- signal event group " + GuidName(EFI_EVENT_READY_TO_BOOT_GUID);
  // Each pair holds the sequence number of the opening note and of the closing note. UINT64_MAX
  // marks a window that is still open; if no later note closes it, it stays open to the end of the
  // log.
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const auto &Note : Log.Notes) {
    // The close check runs before the open check. So a note never closes its own window, and a
    // second signal note first closes the previous window and then opens a new one.
    if (!Windows.empty() && Windows.back().second == UINT64_MAX && Note.second.rfind("-- ", 0) == 0) {
      Windows.back().second = Note.first;
    }
    if (Note.second == Signal) {
      Windows.push_back({Note.first, UINT64_MAX});
    }
  }
  // Both bounds are strict, so the boundary notes themselves fall outside every window.
  auto InWindow = [&](uint64_t Seq) {
    return std::any_of(Windows.begin(), Windows.end(), [&](const auto &W) { return Seq > W.first && Seq < W.second; });
  };
  // Every record in sequence order: 'e' the host controller call itself, 's' a
  // stall, '-' anything else.
  std::map<uint64_t, char> Kinds;
  // All records go into one map keyed by sequence number. Stalls are entered last, so a stall wins
  // if a sequence number were shared.
  for (const auto &Call : Log.Calls) {
    Kinds[Call.Seq] = Call.Service == "SmbusHc.Execute" ? 'e' : '-';
  }
  for (const auto &Access : Log.Registers) {
    Kinds[Access.Seq] = '-';
  }
  // Transactions are marked '-' so that a transaction directly after another does not count as a
  // stall or as the Execute call.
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
    // Only the record right after the transaction matters, with at most one 'e' skipped. Example:
    // transaction 40, Execute call 41, stall 42 of 500 us adds 500. If 42 were a register access,
    // nothing is added.
    auto Next = Kinds.upper_bound(Tx.Seq);
    if (Next != Kinds.end() && Next->second == 'e') {
      ++Next;
    }
    if (Next != Kinds.end() && Next->second == 's') {
      // StallAt has an entry for every 's' record, so this lookup never inserts.
      Traffic.StallUs += StallAt[Next->first];
    }
  }
  return Traffic;
}

// The nodes the board's drivers install, in the UEFI text form; others by
// type and subtype.
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  std::string Text;
  // At most sixteen nodes are printed. A path without an end node within them returns with "/..."
  // appended.
  for (int Count = 0; Count < 16; Count++) {
    auto *Bytes = reinterpret_cast<const uint8_t *>(Node);
    // The node length is little-endian in header bytes 2 and 3. A length below the header size
    // also stops the walk, since Node would otherwise not advance.
    size_t Length = Bytes[2] | (Bytes[3] << 8);
    if (Node->Type == END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      // An end node as the first node gives "(empty)".
      return Text.empty() ? "(empty)" : Text;
    }
    if (!Text.empty()) {
      Text += "/";
    }
    // Each known node kind needs its full struct length before it is copied. A shorter node falls
    // through to the generic Path(type,subtype).
    if (Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_VENDOR_DP && Length >= sizeof(VENDOR_DEVICE_PATH)) {
      EFI_GUID Guid;
      // The vendor GUID follows the 4-byte node header.
      std::memcpy(&Guid, Bytes + 4, sizeof(Guid));
      Text += "VenHw(" + GuidText(Guid) + ")";
    } else if (Node->Type == ACPI_DEVICE_PATH && Node->SubType == ACPI_DP && Length >= sizeof(ACPI_HID_DEVICE_PATH)) {
      ACPI_HID_DEVICE_PATH Acpi;
      std::memcpy(&Acpi, Bytes, sizeof(Acpi));
      // A low half of 0x41D0 is the EISA "PNP" prefix, and the high 16 bits become four hex digits
      // once substr(2) drops Hex's two-character prefix. Example: HID 0x050141D0, UID 0 gives
      // "Acpi(PNP0501,0)". Any other HID is shown whole.
      Text += (Acpi.HID & 0xFFFF) == 0x41D0 ? "Acpi(PNP" + Hex(Acpi.HID >> 16, 4).substr(2) + "," : "Acpi(" + Hex(Acpi.HID) + ",";
      Text += std::to_string(Acpi.UID) + ")";
    } else if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_UART_DP && Length >= sizeof(UART_DEVICE_PATH)) {
      UART_DEVICE_PATH Uart;
      std::memcpy(&Uart, Bytes, sizeof(Uart));
      // The parity code indexes this string: 0 shows '?', 1 to 5 show N, E, O, M, S. Codes of 6
      // and above also show '?'.
      static const char Parity[] = "?NEOMS";
      Text += "Uart(" + std::to_string(Uart.BaudRate) + "," + std::to_string(Uart.DataBits) + "," +
              (Uart.Parity < 6 ? std::string(1, Parity[Uart.Parity]) : "?") + "," + std::to_string(Uart.StopBits) + ")";
    } else {
      Text += "Path(" + std::to_string(Node->Type) + "," + std::to_string(Node->SubType) + ")";
    }
    // The next node starts Length bytes further on.
    Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Length);
  }
  return Text + "/...";
}

namespace {

// The form of the AML integer term at Term and its size; size 0 for what is
// not a constant (a name, an expression), whose size is not known here.
std::pair<std::string, size_t> IntegerForm(const std::vector<uint8_t> &Dsdt, size_t Term) {
  // A term at or past the end reports size 0, so the caller cannot step past it.
  if (Term >= Dsdt.size()) {
    return {"cut off by the end of the table", 0};
  }
  switch (Dsdt[Term]) {
    // Each size counts the prefix opcode byte plus its payload. A ByteConst is 2 and a QWordConst
    // is 9.
    case 0x00: return {"Zero (ZeroOp)", 1};
    case 0x01: return {"One (OneOp)", 1};
    case 0xFF: return {"Ones (OnesOp)", 1};
    case 0x0A: return {"a ByteConst", 2};
    case 0x0B: return {"a WordConst", 3};
    case 0x0C: return {"a DWordConst", 5};
    case 0x0E: return {"a QWordConst", 9};
    default: return {"not a constant (opcode " + Hex(Dsdt[Term], 2) + ")", 0};
  }
}

// Which of the region's operands keeps the drivers from patching it: iasl
// gives a constant the shortest form that holds it.
std::string UnfixedOperand(const std::vector<uint8_t> &Dsdt, size_t Data) {
  auto [OffsetForm, OffsetSize] = IntegerForm(Dsdt, Data + 1);
  if (OffsetForm != "a DWordConst") {
    return "its offset is " + OffsetForm;
  }
  return "its length is " + IntegerForm(Dsdt, Data + 1 + OffsetSize).first;
}

}  // namespace

GanvRegion FindGanv(const std::vector<uint8_t> &Dsdt) {
  static const uint8_t Name[] = {'G', 'A', 'N', 'V'};
  GanvRegion Region;
  for (size_t Index = sizeof(EFI_ACPI_DESCRIPTION_HEADER); Index + sizeof(Name) <= Dsdt.size(); Index++) {
    if (std::memcmp(&Dsdt[Index], Name, sizeof(Name)) != 0) {
      continue;
    }
    // An OperationRegion term is 0x5B 0x80 followed by its name. One root (0x5C) or parent (0x5E)
    // prefix byte before the name moves the term start three bytes back instead of two.
    size_t Term = Index - ((Dsdt[Index - 1] == 0x5C || Dsdt[Index - 1] == 0x5E) ? 3 : 2);
    // Occurrences of the name that are not an OperationRegion term, such as field references, are
    // skipped.
    if (Dsdt[Term] != 0x5B || Dsdt[Term + 1] != 0x80) {
      continue;
    }
    // A second declaration ends the scan at once. Only its term offset is kept, and the first
    // declaration's data stays in Region.
    if (++Region.Declarations > 1) {
      Region.SecondTerm = Term;
      return Region;
    }
    size_t Data = Index + sizeof(Name);
    Region.Declared = true;
    Region.TermOffset = Term;
    // The encodable layout is: space byte at Data, DWordConst 0x0C at Data+1 with value bytes
    // Data+2..5, then WordConst 0x0B at Data+6 with value bytes Data+7..8. That needs Data+9
    // bytes. Otherwise the scan goes on so that a later duplicate is still found.
    if (Data + 9 > Dsdt.size() || Dsdt[Data + 1] != 0x0C || Dsdt[Data + 6] != 0x0B) {
      Region.Unfixed = UnfixedOperand(Dsdt, Data);
      continue;
    }
    Region.Encodable = true;
    Region.Space = Dsdt[Data];
    Region.OffsetField = Data + 2;
    std::memcpy(&Region.Offset, &Dsdt[Data + 2], sizeof(Region.Offset));
    std::memcpy(&Region.Length, &Dsdt[Data + 7], sizeof(Region.Length));
  }
  return Region;
}

}  // namespace report

using namespace report;

namespace {

// ---- Facts ------------------------------------------------------------------------------

struct NamedRange {
  size_t Offset;
  size_t Length;
  std::string What;
  std::string To;
  // An unchanged range still produces an entry when Listed is true.
  bool Listed;  // listed even when its bytes happen to be as they were
};

// Bytes are compared up to the longer of the two buffers. A byte missing on one side shows as -1.
// Example: Before of 10 bytes and After of 12 lists offsets 10 and 11 with Old -1.
std::vector<ByteChange> Changes(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After,
                                const std::vector<NamedRange> &Named = {}) {
  std::vector<ByteChange> Result;
  size_t Size = std::max(Before.size(), After.size());
  for (size_t Index = 0; Index < Size; Index++) {
    // A byte inside a named range produces one entry for the whole range, with no values. The
    // first matching range in Named is used.
    auto Range = std::find_if(Named.begin(), Named.end(),
                              [&](const NamedRange &R) { return Index >= R.Offset && Index < R.Offset + R.Length; });
    if (Range != Named.end()) {
      bool Changed = Range->Listed;
      for (size_t At = Range->Offset; At < Range->Offset + Range->Length && At < Size; At++) {
        Changed |= At >= Before.size() || At >= After.size() || Before[At] != After[At];
      }
      if (Changed) {
        Result.push_back({Range->Offset, Range->Length, -1, -1, Range->What, Range->To});
      }
      // The loop's increment then lands on the first byte after the range.
      Index = Range->Offset + Range->Length - 1;
      continue;
    }
    int Old = Index < Before.size() ? Before[Index] : -1;
    int New = Index < After.size() ? After[Index] : -1;
    if (Old != New) {
      Result.push_back({Index, 1, Old, New, "", ""});
    }
  }
  return Result;
}


}  // namespace

BootReport::BootReport(Board &Target, BootInputsNote Note)
    : TheBoard(Target), TheCore(Target.Core()), Inputs(std::move(Note)) {}

BootReport::~BootReport() = default;

BootReport::Facts BootReport::Gather() {
  Facts F;
  // Every image gets an entry in the core's order. Installed interfaces, handle protocols and
  // event counts are gathered only for resident images, and leftovers for all of them.
  for (const auto &Image : TheCore.Images()) {
    Facts::Image I{Image->Name, StatusName(Image->EntryStatus), Image->Resident, {}, {}, 0, {}};
    if (Image->Resident) {
      for (const auto &Entry : TheCore.InterfacesIn(*Image)) {
        I.Installed.push_back({GuidName(Entry.second), AddressName(reinterpret_cast<uint64_t>(Entry.first))});
      }
      for (const auto &Guid : TheCore.ProtocolsOn(Image->Handle)) {
        I.HandleCarries.push_back(GuidName(Guid));
      }
      I.Events = TheCore.LiveEventCount(*Image);
    }
    for (const auto &L : Image->Leftovers) {
      I.Leftovers.push_back(Rewrite(L.What));
    }
    F.Images.push_back(std::move(I));
  }

  // The NVS page's address is a host address: the GANV offset that holds it,
  // and the checksum that covers it, are named rather than shown.
  std::vector<uint64_t> NvsPages;
  // The published NVS page addresses are collected so the DSDT scan can tell whether GANV points
  // at one.
  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    NvsPages.push_back(static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID))->Area);
  }
  GanvRegion Ganv;
  bool HaveDsdt = false;
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Now = TheCore.Acpi().Bytes(Index);
    // Sig has a fifth zero byte, so the four-byte signature compares as a C string.
    char Sig[5] = {};
    std::memcpy(Sig, Now.data(), 4);
    std::vector<NamedRange> Named;
    if (std::strcmp(Sig, "DSDT") == 0 && Now.size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
      HaveDsdt = true;
      Ganv = FindGanv(Now);
      // The offset and checksum are named only when the GANV offset equals a published page. Other
      // values print as bytes.
      bool AtPage = Ganv.Encodable && std::count(NvsPages.begin(), NvsPages.end(), Ganv.Offset) != 0;
      if (AtPage) {
        // The new checksum covers the page's address, so it may even come out
        // as it was; it is named in every run alike.
        Named.push_back({Ganv.OffsetField, 4, "GANV offset", "NVS page", false});
        Named.push_back({offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum), 1, "checksum", "recomputed", true});
      }
    }
    // A table whose bytes sum to zero passes its checksum.
    bool Valid = TableSum(Now.data(), Now.size()) == 0;
    // Changes are taken against the table as first installed.
    F.Tables.push_back({Sig, Now.size(), Valid, Changes(TheCore.Acpi().Original(Index), Now, Named)});
  }

  // If more than one DSDT was seen, Ganv holds the last one scanned.
  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID));
    const auto *Area = reinterpret_cast<const NVS_AREA *>(Nvs->Area);
    std::string Owner;
    // The owner is the image whose handle carries the protocol. The last match wins, and the owner
    // is empty if none matches.
    for (const auto &Image : TheCore.Images()) {
      if (Image->Handle == Handle) {
        Owner = Image->Name;
      }
    }
    F.NvsAreas.push_back({Owner, AddressName(Nvs->Area), Ganv.Encodable && Ganv.Offset == Nvs->Area,
                          Area->SetupOption0, Area->SetupOption1, Area->SbsPresent, Area->SbsDevice});
  }
  // The GANV summary takes the first of four cases in this order: no DSDT, no declaration,
  // operands in other forms, patchable region.
  if (!HaveDsdt) {
    F.Ganv = "no DSDT";
  } else if (!Ganv.Declared) {
    F.Ganv = "no GANV OperationRegion";
  } else if (!Ganv.Encodable) {
    F.Ganv = "OperationRegion at table offset " + std::to_string(Ganv.TermOffset) + ", " + Ganv.Unfixed +
             "; the drivers patch only a DWordConst offset and a WordConst length: declare it with placeholders "
             "that compile to those forms, e.g. OperationRegion (GANV, SystemMemory, 0xFFFF0000, 0xAA55)";
  } else {
    // Region space 0 is SystemMemory.
    std::string Space = Ganv.Space == 0 ? "SystemMemory" : "space " + Hex(Ganv.Space, 2);
    std::string Offset = AddressName(Ganv.Offset);
    // A plain hex name for the offset is replaced by the fixed eight-digit form. A named address
    // such as "NVS page" is kept as it is.
    F.Ganv = "OperationRegion (GANV, " + Space + ", " + (Offset.rfind("0x", 0) == 0 ? Hex(Ganv.Offset, 8) : Offset) +
             ", " + Hex(Ganv.Length, 2) + ") at table offset " + std::to_string(Ganv.TermOffset);
    if (Ganv.Space != 0) {
      F.GanvWarnings.push_back("GANV is not a SystemMemory region; the NVS area is in memory");
    }
  }
  // A second declaration is warned about even when the first could not be patched.
  if (Ganv.Declarations > 1) {
    F.GanvWarnings.push_back("GANV declared again at table offset " + std::to_string(Ganv.SecondTerm) +
                             "; the drivers point only the first at the NVS page");
  }

  auto &Pm = TheBoard.PmRegisters();
  F.PowerFailState = Pm.Get(PmRegisterBlock::POWER_FAIL_STATE);
  // Only one-byte writes to the power-fail offset are listed, in the order they were made.
  for (const auto &Write : Pm.Writes()) {
    if (Write.Offset == PmRegisterBlock::POWER_FAIL_STATE && Write.Width == 1) {
      F.PowerFailWrites.push_back(static_cast<uint8_t>(Write.Value));
    }
  }

  for (const auto &Start : TheBoard.StartVariables()) {
    const Variable *Now = nullptr;
    // The key is found by name, and the last match wins. A null result means the variable is gone
    // and shows as Deleted.
    for (const auto &Key : TheBoard.StartVariableKeys()) {
      if (Key.first == Start.first) {
        Now = TheCore.Variables().Find(Key.first, Key.second);
      }
    }
    // A write of the same bytes leaves nothing to list, but it was a write.
    std::string Name = Narrow(Start.first);
    const std::string Quoted = "\"" + Name + "\",";
    // The count covers successful SetVariable calls whose detail begins with the quoted name and a
    // comma.
    size_t Writes = std::count_if(TheCore.Log().Calls.begin(), TheCore.Log().Calls.end(), [&](const ServiceCall &Call) {
      return Call.Service == "SetVariable" && Call.Status == EFI_SUCCESS && Call.Detail.rfind(Quoted, 0) == 0;
    });
    // Source stays "default" unless the front end noted the variable. The last note for a name
    // wins.
    std::string Source = "default";
    for (const auto &Note : Inputs.Variables) {
      if (Note.first == Name) {
        Source = Note.second;
      }
    }
    F.Variables.push_back({Name, Source, Writes, Now == nullptr,
                           Now == nullptr ? std::vector<ByteChange>{} : Changes(Start.second.Data, Now->Data)});
  }

  auto Interfaces = TheCore.HandlesWith(BOARD_CONTROLLER_PROTOCOL_GUID);
  // Only the first handle with the controller protocol is named.
  F.ControllerHandle = Interfaces.empty() ? "" : AddressName(reinterpret_cast<uint64_t>(Interfaces.front()));
  F.WatchdogTimeout = TheBoard.Controller().GetWatchdogTimeout();
  F.AuxCode = TheBoard.Controller().LastAuxCode();
  F.AtReadyToBoot = ControllerTrafficAtReadyToBoot(TheCore.Log());

  for (size_t Index = 0; Index < Board::I2C_CONTROLLER_COUNT; Index++) {
    const DesignWareI2c &I2c = TheBoard.I2c(Index);
    // The register bus is probed at IC_ENABLE, and an all-ones read counts as absent. The register
    // fields are read from the device object either way.
    bool Present = TheCore.Bus().Read(Board::I2cBase(Index) + DesignWareI2c::IC_ENABLE, 4) != 0xFFFFFFFF;
    F.I2cControllers.push_back({Present, I2c.Control(), I2c.EnableRegister(), I2c.SpeedMode(), I2c.Active()});
  }
  for (size_t Index = 0; Index < Board::UART_COUNT; Index++) {
    const Uart16550 &Uart = TheBoard.Uart(Index);
    // The UART is probed at register 3 scaled by the stride, and a read of 0xFF counts as absent.
    bool Present = TheCore.Bus().Read(Board::UartBase(Index) + 3 * Uart16550::RegisterStride, 1) != 0xFF;
    F.Uarts.push_back({Present, Uart.DivisorLatch(), Uart.LineControl(), Uart.FifoControl(), Uart.InterruptEnable(),
                       Uart.ModemControl(), Uart.FifosEnabled()});
  }
  for (EFI_HANDLE Handle : TheCore.HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
    auto *Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(TheCore.Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
    // P{} starts every field at zero. The getters' statuses are not checked.
    Facts::Port P{};
    Info->GetBaseAddress(Info, &P.Base);
    Info->GetAccessInfo(Info, &P.Width, &P.MemoryMapped, &P.Stride);
    Info->GetLocation(Info, &P.Location0, &P.Location1, &P.Location2, &P.LocationInstance);
    Info->GetOptionFlag(Info, &P.Option);
    Info->GetInstance(Info, &P.Instance);
    Info->GetClockRate(Info, &P.Clock);
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(TheCore.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    // A port without a device path shows "none".
    P.DevicePath = Path != nullptr ? DevicePathText(Path) : "none";
    F.Ports.push_back(P);
  }
  return F;
}

}  // namespace sim
