// The boot report: what the driver images left on the simulated board, as
// the boot front end prints it.
#include "BootReport.h"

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

// Types that BootReport::Facts holds; the rest of this file's helpers are local.
namespace report {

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


// One changed place of a table or variable. A range whose bytes depend on a
// host address carries a name instead of values ("GANV offset" -> "NVS page").
struct ByteChange {
  size_t Offset;
  size_t Length;
  int Old;  // -1: absent before, or a named range
  int New;  // -1: absent after, or a named range
  std::string What;
  std::string To;
};

}  // namespace report

using namespace report;

namespace {

// ---- Facts ------------------------------------------------------------------------------

struct NamedRange {
  size_t Offset;
  size_t Length;
  std::string What;
  std::string To;
  bool Listed;  // listed even when its bytes happen to be as they were
};

std::vector<ByteChange> Changes(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After,
                                const std::vector<NamedRange> &Named = {}) {
  std::vector<ByteChange> Result;
  size_t Size = std::max(Before.size(), After.size());
  for (size_t Index = 0; Index < Size; Index++) {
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

std::string ChangesText(const std::vector<ByteChange> &List) {
  std::string Text;
  size_t Count = 0;
  for (const auto &Change : List) {
    if (++Count > 16) {
      Text += " ...";
      break;
    }
    if (!Change.What.empty()) {
      std::string Last = Change.Length > 1 ? ".." + std::to_string(Change.Offset + Change.Length - 1) : "";
      Text += " [" + std::to_string(Change.Offset) + Last + "] " + Change.What + " -> " + Change.To;
      continue;
    }
    Text += " [" + std::to_string(Change.Offset) + "] " + (Change.Old < 0 ? std::string("--") : Hex(Change.Old, 2)) +
            "->" + (Change.New < 0 ? std::string("--") : Hex(Change.New, 2));
  }
  return Text.empty() ? " unchanged" : Text;
}

// The GANV OperationRegion as an AML reader sees its operands.
struct GanvRegion {
  bool Declared = false;
  size_t TermOffset = 0;
  size_t OffsetField = 0;  // table offset of the region's 32-bit offset
  bool Encodable = false;  // DWordConst offset and WordConst length
  uint8_t Space = 0;
  uint32_t Offset = 0;
  uint16_t Length = 0;
};

GanvRegion FindGanv(const std::vector<uint8_t> &Dsdt) {
  static const uint8_t Name[] = {'G', 'A', 'N', 'V'};
  GanvRegion Region;
  for (size_t Index = sizeof(EFI_ACPI_DESCRIPTION_HEADER); Index + sizeof(Name) <= Dsdt.size(); Index++) {
    if (std::memcmp(&Dsdt[Index], Name, sizeof(Name)) != 0) {
      continue;
    }
    size_t Term = Index - ((Dsdt[Index - 1] == 0x5C || Dsdt[Index - 1] == 0x5E) ? 3 : 2);
    if (Dsdt[Term] != 0x5B || Dsdt[Term + 1] != 0x80) {
      continue;
    }
    size_t Data = Index + sizeof(Name);
    Region.Declared = true;
    Region.TermOffset = Term;
    if (Data + 9 > Dsdt.size() || Dsdt[Data + 1] != 0x0C || Dsdt[Data + 6] != 0x0B) {
      return Region;
    }
    Region.Encodable = true;
    Region.Space = Dsdt[Data];
    Region.OffsetField = Data + 2;
    std::memcpy(&Region.Offset, &Dsdt[Data + 2], sizeof(Region.Offset));
    std::memcpy(&Region.Length, &Dsdt[Data + 7], sizeof(Region.Length));
    return Region;
  }
  return Region;
}

// A tiny JSON writer: values are written as they come, commas and escapes
// are its business.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream &Out) : Out(Out) {}
  JsonWriter &Open(const char *Key, char Bracket) {
    Comma();
    if (Key != nullptr) {
      String(Key);
      Out << ":";
    }
    Out << Bracket;
    First.push_back(true);
    return *this;
  }
  JsonWriter &Object(const char *Key = nullptr) { return Open(Key, '{'); }
  JsonWriter &Array(const char *Key = nullptr) { return Open(Key, '['); }
  JsonWriter &Close(char Bracket) {
    First.pop_back();
    Out << Bracket;
    return *this;
  }
  JsonWriter &End() { return Close('}'); }
  JsonWriter &EndArray() { return Close(']'); }
  JsonWriter &Field(const char *Key, const std::string &Value) {
    Name(Key);
    String(Value);
    return *this;
  }
  JsonWriter &Field(const char *Key, const char *Value) { return Field(Key, std::string(Value)); }
  JsonWriter &Field(const char *Key, uint64_t Value) {
    Name(Key);
    Out << Value;
    return *this;
  }
  JsonWriter &Field(const char *Key, bool Value) {
    Name(Key);
    Out << (Value ? "true" : "false");
    return *this;
  }
  JsonWriter &Null(const char *Key) {
    Name(Key);
    Out << "null";
    return *this;
  }
  JsonWriter &Value(const std::string &Text) {
    Comma();
    String(Text);
    return *this;
  }
  JsonWriter &Value(uint64_t Number) {
    Comma();
    Out << Number;
    return *this;
  }

 private:
  void Comma() {
    if (!First.empty()) {
      if (!First.back()) {
        Out << ",";
      }
      First.back() = false;
    }
  }
  void Name(const char *Key) {
    Comma();
    String(Key);
    Out << ":";
  }
  void String(const std::string &Text) {
    Out << '"';
    for (unsigned char C : Text) {
      if (C == '"' || C == '\\') {
        Out << '\\' << C;
      } else if (C < 0x20) {
        char Escape[8];
        std::snprintf(Escape, sizeof(Escape), "\\u%04X", C);
        Out << Escape;
      } else {
        Out << C;
      }
    }
    Out << '"';
  }
  std::ostream &Out;
  std::vector<bool> First;
};

void WriteChanges(JsonWriter &J, const std::vector<ByteChange> &List) {
  J.Array("changes");
  for (const auto &Change : List) {
    J.Object().Field("offset", uint64_t(Change.Offset)).Field("length", uint64_t(Change.Length));
    if (!Change.What.empty()) {
      J.Field("what", Change.What).Field("to", Change.To);
    } else {
      Change.Old < 0 ? J.Null("old") : J.Field("old", uint64_t(Change.Old));
      Change.New < 0 ? J.Null("new") : J.Field("new", uint64_t(Change.New));
    }
    J.End();
  }
  J.EndArray();
}

}  // namespace

struct BootReport::Facts {
  struct Image {
    std::string Name, Entry;
    bool Resident;
    std::vector<std::pair<std::string, std::string>> Installed;  // protocol, handle
    std::vector<std::string> HandleCarries;
    size_t Events;
    std::vector<std::string> Leftovers;
  };
  std::vector<Image> Images;
  struct Table {
    std::string Signature;
    size_t Length;
    bool ChecksumValid;
    std::vector<ByteChange> Changes;
  };
  std::vector<Table> Tables;
  struct Nvs {
    std::string Owner, Page;
    bool GanvPointsHere;
    uint8_t SetupOption0, SetupOption1, SbsPresent, SbsDevice;
  };
  std::vector<Nvs> NvsAreas;
  std::string Ganv;
  uint8_t PowerFailState;
  std::vector<uint8_t> PowerFailWrites;
  struct Var {
    std::string Name, Source;
    size_t Writes;
    bool Deleted;
    std::vector<ByteChange> Changes;
  };
  std::vector<Var> Variables;
  std::string ControllerHandle;  // empty: not installed
  uint16_t WatchdogTimeout;
  std::optional<uint8_t> AuxCode;
  ControllerTraffic AtReadyToBoot;
  struct I2c {
    bool Present;
    uint32_t Control, Enable;
    unsigned Speed;
    bool Active;
  };
  std::vector<I2c> I2cControllers;
  struct Uart {
    bool Present;
    uint16_t Divisor;
    uint8_t LineControl, FifoControl, InterruptEnable, ModemControl;
    bool Fifos;
  };
  std::vector<Uart> Uarts;
  struct Port {
    uint8_t Instance, Width, MemoryMapped, Stride, LocationInstance, Option;
    UINT64 Base, Clock, Location0, Location1, Location2;
    std::string DevicePath;
  };
  std::vector<Port> Ports;
};

BootReport::BootReport(Board &Target, BootInputsNote Note)
    : TheBoard(Target), TheCore(Target.Core()), Inputs(std::move(Note)) {}

BootReport::~BootReport() = default;

std::string BootReport::AddressName(uint64_t Address) {
  auto Plus = [](uint64_t Offset) { return Offset == 0 ? std::string() : "+" + Hex(Offset); };
  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID));
    if (Address >= Nvs->Area && Address < Nvs->Area + EFI_PAGE_SIZE) {
      return "NVS page" + Plus(Address - Nvs->Area);
    }
  }
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Start = reinterpret_cast<uint64_t>(TheCore.Acpi().Table(Index));
    if (Address >= Start && Address < Start + TheCore.Acpi().Original(Index).size()) {
      char Sig[5] = {};
      std::memcpy(Sig, TheCore.Acpi().Table(Index), 4);
      return std::string(Sig) + " table" + Plus(Address - Start);
    }
  }
  for (const auto &Image : TheCore.Images()) {
    if (reinterpret_cast<uint64_t>(Image->Handle) == Address) {
      return Image->Name + " image handle";
    }
    if (reinterpret_cast<uint64_t>(&Image->Protocol) == Address) {
      return Image->Name + " loaded-image interface";
    }
    if (Image->Contains(reinterpret_cast<const void *>(Address))) {
      return Image->Name + Plus(Address - Image->Low);
    }
  }
  const auto &Allocations = TheCore.Allocations();
  for (size_t Index = 0; Index < Allocations.size(); Index++) {
    auto Start = reinterpret_cast<uint64_t>(Allocations[Index].Address);
    if (Address >= Start && Address < Start + Allocations[Index].Size) {
      return std::string(Allocations[Index].Pages ? "pages #" : "pool #") + std::to_string(Index + 1) +
             Plus(Address - Start);
    }
  }
  auto Known = Numbered.find(Address);
  if (Known != Numbered.end()) {
    return Known->second;
  }
  if (TheCore.IsHandle(reinterpret_cast<EFI_HANDLE>(Address))) {
    return Numbered[Address] = "handle #" + std::to_string(NextHandle++);
  }
  if (Address > 0xFFFFFFFF) {
    return Numbered[Address] = "address #" + std::to_string(NextAddress++);
  }
  return Hex(Address);
}

std::string BootReport::Rewrite(const std::string &Text) {
  std::string Result;
  size_t Index = 0;
  while (Index < Text.size()) {
    size_t Start = Text.find("0x", Index);
    if (Start == std::string::npos) {
      break;
    }
    size_t End = Start + 2;
    while (End < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[End]))) {
      End++;
    }
    Result.append(Text, Index, Start - Index);
    // Register addresses and values are 32-bit at most and not host memory;
    // eight digits or more may be an address.
    std::string Token = Text.substr(Start, End - Start);
    if (End - Start >= 10 && End - Start <= 18) {
      std::string Name = AddressName(std::stoull(Token.substr(2), nullptr, 16));
      Result += Name.rfind("0x", 0) == 0 ? Token : Name;
    } else {
      Result += Token;
    }
    Index = End;
  }
  Result.append(Text, Index, std::string::npos);
  return Result;
}

std::vector<std::string> BootReport::TraceLines() {
  std::vector<std::string> Lines = TheCore.Log().Lines();
  for (auto &Line : Lines) {
    Line = Rewrite(Line);
  }
  return Lines;
}

BootReport::Facts BootReport::Gather() {
  Facts F;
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
  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    NvsPages.push_back(static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID))->Area);
  }
  GanvRegion Ganv;
  bool HaveDsdt = false;
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Now = TheCore.Acpi().Bytes(Index);
    char Sig[5] = {};
    std::memcpy(Sig, Now.data(), 4);
    std::vector<NamedRange> Named;
    if (std::strcmp(Sig, "DSDT") == 0 && Now.size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
      HaveDsdt = true;
      Ganv = FindGanv(Now);
      bool AtPage = Ganv.Encodable && std::count(NvsPages.begin(), NvsPages.end(), Ganv.Offset) != 0;
      if (AtPage) {
        // The new checksum covers the page's address, so it may even come out
        // as it was; it is named in every run alike.
        Named.push_back({Ganv.OffsetField, 4, "GANV offset", "NVS page", false});
        Named.push_back({offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum), 1, "checksum", "recomputed", true});
      }
    }
    bool Valid = TableSum(Now.data(), Now.size()) == 0;
    F.Tables.push_back({Sig, Now.size(), Valid, Changes(TheCore.Acpi().Original(Index), Now, Named)});
  }

  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID));
    const auto *Area = reinterpret_cast<const NVS_AREA *>(Nvs->Area);
    std::string Owner;
    for (const auto &Image : TheCore.Images()) {
      if (Image->Handle == Handle) {
        Owner = Image->Name;
      }
    }
    F.NvsAreas.push_back({Owner, AddressName(Nvs->Area), Ganv.Encodable && Ganv.Offset == Nvs->Area,
                          Area->SetupOption0, Area->SetupOption1, Area->SbsPresent, Area->SbsDevice});
  }
  if (!HaveDsdt) {
    F.Ganv = "no DSDT";
  } else if (!Ganv.Declared) {
    F.Ganv = "no GANV OperationRegion";
  } else if (!Ganv.Encodable) {
    F.Ganv = "OperationRegion at table offset " + std::to_string(Ganv.TermOffset) +
             ", offset/length not DWordConst/WordConst";
  } else {
    std::string Space = Ganv.Space == 0 ? "SystemMemory" : "space " + Hex(Ganv.Space, 2);
    std::string Offset = AddressName(Ganv.Offset);
    F.Ganv = "OperationRegion (GANV, " + Space + ", " + (Offset.rfind("0x", 0) == 0 ? Hex(Ganv.Offset, 8) : Offset) +
             ", " + Hex(Ganv.Length, 2) + ") at table offset " + std::to_string(Ganv.TermOffset);
  }

  auto &Pm = TheBoard.PmRegisters();
  F.PowerFailState = Pm.Get(PmRegisterBlock::POWER_FAIL_STATE);
  for (const auto &Write : Pm.Writes()) {
    if (Write.Offset == PmRegisterBlock::POWER_FAIL_STATE && Write.Width == 1) {
      F.PowerFailWrites.push_back(static_cast<uint8_t>(Write.Value));
    }
  }

  for (const auto &Start : TheBoard.StartVariables()) {
    const Variable *Now = nullptr;
    for (const auto &Key : TheBoard.StartVariableKeys()) {
      if (Key.first == Start.first) {
        Now = TheCore.Variables().Find(Key.first, Key.second);
      }
    }
    // A write of the same bytes leaves nothing to list, but it was a write.
    std::string Name = Narrow(Start.first);
    const std::string Quoted = "\"" + Name + "\",";
    size_t Writes = std::count_if(TheCore.Log().Calls.begin(), TheCore.Log().Calls.end(), [&](const ServiceCall &Call) {
      return Call.Service == "SetVariable" && Call.Status == EFI_SUCCESS && Call.Detail.rfind(Quoted, 0) == 0;
    });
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
  F.ControllerHandle = Interfaces.empty() ? "" : AddressName(reinterpret_cast<uint64_t>(Interfaces.front()));
  F.WatchdogTimeout = TheBoard.Controller().GetWatchdogTimeout();
  F.AuxCode = TheBoard.Controller().LastAuxCode();
  F.AtReadyToBoot = ControllerTrafficAtReadyToBoot(TheCore.Log());

  for (size_t Index = 0; Index < Board::I2C_CONTROLLER_COUNT; Index++) {
    const DesignWareI2c &I2c = TheBoard.I2c(Index);
    bool Present = TheCore.Bus().Read(Board::I2cBase(Index) + DesignWareI2c::IC_ENABLE, 4) != 0xFFFFFFFF;
    F.I2cControllers.push_back({Present, I2c.Control(), I2c.EnableRegister(), I2c.SpeedMode(), I2c.Active()});
  }
  for (size_t Index = 0; Index < Board::UART_COUNT; Index++) {
    const Uart16550 &Uart = TheBoard.Uart(Index);
    bool Present = TheCore.Bus().Read(Board::UartBase(Index) + 3 * Uart16550::RegisterStride, 1) != 0xFF;
    F.Uarts.push_back({Present, Uart.DivisorLatch(), Uart.LineControl(), Uart.FifoControl(), Uart.InterruptEnable(),
                       Uart.ModemControl(), Uart.FifosEnabled()});
  }
  for (EFI_HANDLE Handle : TheCore.HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
    auto *Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(TheCore.Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
    Facts::Port P{};
    Info->GetBaseAddress(Info, &P.Base);
    Info->GetAccessInfo(Info, &P.Width, &P.MemoryMapped, &P.Stride);
    Info->GetLocation(Info, &P.Location0, &P.Location1, &P.Location2, &P.LocationInstance);
    Info->GetOptionFlag(Info, &P.Option);
    Info->GetInstance(Info, &P.Instance);
    Info->GetClockRate(Info, &P.Clock);
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(TheCore.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    P.DevicePath = Path != nullptr ? DevicePathText(Path) : "none";
    F.Ports.push_back(P);
  }
  return F;
}

void BootReport::Write(std::ostream &Out) {
  Facts F = Gather();
  if (!Inputs.Dsdt.empty() || !Inputs.Variables.empty() || !Inputs.Ignored.empty()) {
    Out << "== Inputs\n";
    Out << "  DSDT: " << (Inputs.Dsdt.empty() ? std::string("none") : Inputs.Dsdt) << "\n";
    for (const auto &Var : F.Variables) {
      Out << "  \"" << Var.Name << "\": " << Var.Source << "\n";
    }
    for (const auto &Ignored : Inputs.Ignored) {
      Out << "  ignored: " << Ignored << "\n";
    }
  }
  Out << "== Images\n";
  for (const auto &Image : F.Images) {
    Out << "  " << Image.Name << ": entry " << Image.Entry << (Image.Resident ? ", resident" : ", unloaded") << "\n";
    for (const auto &Entry : Image.Installed) {
      Out << "    installed " << Entry.first << " on " << Entry.second << "\n";
    }
    for (const auto &Name : Image.HandleCarries) {
      Out << "    image handle carries " << Name << "\n";
    }
    if (Image.Events != 0) {
      Out << "    events registered: " << Image.Events << "\n";
    }
    for (const auto &L : Image.Leftovers) {
      Out << "    LEFTOVER: " << L << "\n";
    }
  }
  Out << "== ACPI tables\n";
  for (const auto &Table : F.Tables) {
    Out << "  " << Table.Signature << ", " << Table.Length << " bytes, checksum "
        << (Table.ChecksumValid ? "valid" : "INVALID") << ", changes:" << ChangesText(Table.Changes) << "\n";
  }
  Out << "== NVS area\n";
  if (F.NvsAreas.empty()) {
    Out << "  NVS_AREA_PROTOCOL: not installed\n";
  }
  for (const auto &Nvs : F.NvsAreas) {
    Out << "  NVS_AREA_PROTOCOL" << (Nvs.Owner.empty() ? "" : " of " + Nvs.Owner) << ": " << Nvs.Page
        << (Nvs.GanvPointsHere ? " (GANV points here)" : "") << "\n    SetupOption0 " << Hex(Nvs.SetupOption0, 2)
        << ", SetupOption1 " << Hex(Nvs.SetupOption1, 2) << ", SbsPresent " << Hex(Nvs.SbsPresent, 2)
        << ", SbsDevice " << Hex(Nvs.SbsDevice, 2) << "\n";
  }
  Out << "  DSDT GANV: " << F.Ganv << "\n";
  Out << "== Power-failure state register " << Hex(PmRegisterBlock::Base + PmRegisterBlock::POWER_FAIL_STATE) << ": "
      << Hex(F.PowerFailState, 2) << ", written:";
  for (uint8_t Value : F.PowerFailWrites) {
    Out << " " << Hex(Value, 2);
  }
  Out << (F.PowerFailWrites.empty() ? " never\n" : "\n");
  Out << "== Variables\n";
  for (const auto &Var : F.Variables) {
    Out << "  \"" << Var.Name << "\": written " << Var.Writes << (Var.Writes == 1 ? " time," : " times,")
        << (Var.Deleted ? std::string(" deleted") : ChangesText(Var.Changes)) << "\n";
  }
  Out << "== Board controller (SMBus " << Hex(BOARD_CONTROLLER_SMBUS_ADDRESS, 2) << ")\n";
  Out << "  BOARD_CONTROLLER_PROTOCOL: "
      << (F.ControllerHandle.empty() ? std::string("not installed") : "installed on " + F.ControllerHandle) << "\n";
  Out << "  watchdog: "
      << (F.WatchdogTimeout == 0 ? std::string("not armed") : "armed, timeout " + std::to_string(F.WatchdogTimeout))
      << "\n";
  Out << "  aux code: " << (F.AuxCode ? Hex(*F.AuxCode, 2) : std::string("none received")) << "\n";
  Out << "  at ReadyToBoot: " << F.AtReadyToBoot.Commands.size() << " transaction(s)";
  for (size_t Index = 0; Index < F.AtReadyToBoot.Commands.size(); Index++) {
    Out << (Index == 0 ? " [" : ", ") << F.AtReadyToBoot.Commands[Index];
  }
  Out << (F.AtReadyToBoot.Commands.empty() ? "" : "]") << ", " << F.AtReadyToBoot.StallUs
      << " us of stall after them\n";
  Out << "== I2C controllers\n";
  static const char *const SpeedNames[] = {"0 (reserved)", "1 standard", "2 fast", "3 high speed"};
  for (size_t Index = 0; Index < F.I2cControllers.size(); Index++) {
    const auto &I2c = F.I2cControllers[Index];
    Out << "  " << Index << " at " << Hex(Board::I2cBase(Index)) << ": ";
    if (!I2c.Present) {
      Out << "absent\n";
      continue;
    }
    Out << "IC_CON " << Hex(I2c.Control, 8) << ", speed " << SpeedNames[I2c.Speed & 3] << ", "
        << (I2c.Active ? "enabled" : "disabled") << " (IC_ENABLE " << Hex(I2c.Enable, 8) << ")\n";
  }
  Out << "== UARTs\n";
  for (size_t Index = 0; Index < F.Uarts.size(); Index++) {
    const auto &Uart = F.Uarts[Index];
    Out << "  " << Index << " at " << Hex(Board::UartBase(Index)) << ": ";
    if (!Uart.Present) {
      Out << "absent\n";
      continue;
    }
    Out << "divisor " << Uart.Divisor;
    if (Uart.Divisor != 0) {
      Out << " (" << 48000000 / (16 * Uart.Divisor) << " baud at 48 MHz)";
    }
    Out << ", LCR " << Hex(Uart.LineControl, 2) << ", FIFOs " << (Uart.Fifos ? "on" : "off") << " (FCR "
        << Hex(Uart.FifoControl, 2) << "), IER " << Hex(Uart.InterruptEnable, 2) << ", MCR "
        << Hex(Uart.ModemControl, 2) << "\n";
  }
  Out << "== Serial ports described\n";
  for (const auto &P : F.Ports) {
    Out << "  instance " << unsigned(P.Instance) << ": " << (P.MemoryMapped ? "memory-mapped at " : "I/O port ")
        << Hex(P.Base) << ", access width " << unsigned(P.Width) << ", stride " << unsigned(P.Stride) << ", clock "
        << P.Clock << " Hz, location " << P.Location0 << "/" << P.Location1 << "/" << P.Location2 << "/"
        << unsigned(P.LocationInstance) << ", option flag " << unsigned(P.Option) << "\n";
    Out << "    device path " << P.DevicePath << "\n";
  }
  const Trace &Log = TheCore.Log();
  Out << "== SMBus: " << Log.Smbus.size() << " transaction(s)\n";
  Out << "== Stall: " << Log.TotalStallUs() << " us in " << Log.Stalls.size() << " call(s)\n";
  Out << "== Register accesses: " << Log.Registers.size() << "\n";
  Out << "== Simulated time: " << TheCore.NowUs() << " us\n";
}

void BootReport::WriteJson(std::ostream &Out, bool WithTrace) {
  Facts F = Gather();
  JsonWriter J(Out);
  J.Object();
  J.Object("inputs").Field("dsdt", Inputs.Dsdt).Array("variables");
  for (const auto &Var : F.Variables) {
    J.Object().Field("name", Var.Name).Field("source", Var.Source).End();
  }
  J.EndArray().Array("ignored");
  for (const auto &Ignored : Inputs.Ignored) {
    J.Value(Ignored);
  }
  J.EndArray().End();

  J.Array("images");
  for (const auto &Image : F.Images) {
    J.Object().Field("name", Image.Name).Field("entry", Image.Entry).Field("resident", Image.Resident);
    J.Array("installed");
    for (const auto &Entry : Image.Installed) {
      J.Object().Field("protocol", Entry.first).Field("handle", Entry.second).End();
    }
    J.EndArray().Array("image_handle_carries");
    for (const auto &Name : Image.HandleCarries) {
      J.Value(Name);
    }
    J.EndArray().Field("events", uint64_t(Image.Events)).Array("leftovers");
    for (const auto &L : Image.Leftovers) {
      J.Value(L);
    }
    J.EndArray().End();
  }
  J.EndArray();

  J.Array("acpi_tables");
  for (const auto &Table : F.Tables) {
    J.Object().Field("signature", Table.Signature).Field("length", uint64_t(Table.Length));
    J.Field("checksum_valid", Table.ChecksumValid);
    WriteChanges(J, Table.Changes);
    J.End();
  }
  J.EndArray();

  J.Object("nvs_area").Array("protocols");
  for (const auto &Nvs : F.NvsAreas) {
    J.Object().Field("owner", Nvs.Owner).Field("page", Nvs.Page).Field("ganv_points_here", Nvs.GanvPointsHere);
    J.Field("setup_option0", uint64_t(Nvs.SetupOption0)).Field("setup_option1", uint64_t(Nvs.SetupOption1));
    J.Field("sbs_present", uint64_t(Nvs.SbsPresent)).Field("sbs_device", uint64_t(Nvs.SbsDevice)).End();
  }
  J.EndArray().Field("dsdt_ganv", F.Ganv).End();

  J.Object("power_fail_state").Field("register", uint64_t(PmRegisterBlock::Base + PmRegisterBlock::POWER_FAIL_STATE));
  J.Field("value", uint64_t(F.PowerFailState)).Array("writes");
  for (uint8_t Value : F.PowerFailWrites) {
    J.Value(uint64_t(Value));
  }
  J.EndArray().End();

  J.Array("variables");
  for (const auto &Var : F.Variables) {
    J.Object().Field("name", Var.Name).Field("source", Var.Source).Field("writes", uint64_t(Var.Writes));
    J.Field("deleted", Var.Deleted);
    WriteChanges(J, Var.Changes);
    J.End();
  }
  J.EndArray();

  const Trace &Log = TheCore.Log();
  J.Array("variable_writes");
  for (const auto &Call : Log.Calls) {
    if (Call.Service == "SetVariable") {
      J.Object().Field("time_us", Call.TimeUs).Field("image", Call.Image).Field("detail", Rewrite(Call.Detail));
      J.Field("status", StatusName(Call.Status)).End();
    }
  }
  J.EndArray();

  J.Object("board_controller").Field("protocol_handle", F.ControllerHandle);
  J.Field("watchdog_timeout", uint64_t(F.WatchdogTimeout));
  F.AuxCode ? J.Field("aux_code", uint64_t(*F.AuxCode)) : J.Null("aux_code");
  J.Array("at_ready_to_boot");
  for (const auto &Command : F.AtReadyToBoot.Commands) {
    J.Value(Command);
  }
  J.EndArray().Field("stall_after_us", F.AtReadyToBoot.StallUs).End();

  J.Array("i2c_controllers");
  for (size_t Index = 0; Index < F.I2cControllers.size(); Index++) {
    const auto &I2c = F.I2cControllers[Index];
    J.Object().Field("base", Board::I2cBase(Index)).Field("present", I2c.Present);
    if (I2c.Present) {
      J.Field("ic_con", uint64_t(I2c.Control)).Field("speed", uint64_t(I2c.Speed & 3));
      J.Field("enabled", I2c.Active).Field("ic_enable", uint64_t(I2c.Enable));
    }
    J.End();
  }
  J.EndArray();

  J.Array("uarts");
  for (size_t Index = 0; Index < F.Uarts.size(); Index++) {
    const auto &Uart = F.Uarts[Index];
    J.Object().Field("base", Board::UartBase(Index)).Field("present", Uart.Present);
    if (Uart.Present) {
      J.Field("divisor", uint64_t(Uart.Divisor)).Field("lcr", uint64_t(Uart.LineControl));
      J.Field("fifos", Uart.Fifos).Field("fcr", uint64_t(Uart.FifoControl));
      J.Field("ier", uint64_t(Uart.InterruptEnable)).Field("mcr", uint64_t(Uart.ModemControl));
    }
    J.End();
  }
  J.EndArray();

  J.Array("serial_ports");
  for (const auto &P : F.Ports) {
    J.Object().Field("instance", uint64_t(P.Instance)).Field("memory_mapped", P.MemoryMapped != 0);
    J.Field("base", uint64_t(P.Base)).Field("access_width", uint64_t(P.Width)).Field("stride", uint64_t(P.Stride));
    J.Field("clock_hz", uint64_t(P.Clock)).Field("option_flag", uint64_t(P.Option)).Field("device_path", P.DevicePath).End();
  }
  J.EndArray();

  J.Array("smbus_transactions");
  for (const auto &Tx : Log.Smbus) {
    J.Object().Field("time_us", Tx.TimeUs).Field("io_base", uint64_t(Tx.IoBase)).Field("address", uint64_t(Tx.Address));
    J.Field("command", Tx.Command).Field("operation", SmbusOperationName(Tx.Operation)).Array("sent");
    for (uint8_t Byte : Tx.Sent) {
      J.Value(uint64_t(Byte));
    }
    J.EndArray().Array("received");
    for (uint8_t Byte : Tx.Received) {
      J.Value(uint64_t(Byte));
    }
    J.EndArray().Field("status", StatusName(Tx.Status)).End();
  }
  J.EndArray();

  J.Array("register_accesses");
  for (const auto &Access : Log.Registers) {
    J.Object().Field("time_us", Access.TimeUs).Field("write", Access.Write).Field("width", uint64_t(Access.Width));
    J.Field("address", Access.Address).Field("value", uint64_t(Access.Value)).End();
  }
  J.EndArray();

  J.Object("stall").Field("total_us", Log.TotalStallUs()).Field("calls", uint64_t(Log.Stalls.size())).End();
  J.Field("simulated_time_us", TheCore.NowUs());
  if (WithTrace) {
    J.Array("trace");
    for (const auto &Line : TraceLines()) {
      J.Value(Line);
    }
    J.EndArray();
  }
  J.End();
  Out << "\n";
}

}  // namespace sim
