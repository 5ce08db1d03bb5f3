// The board-layer report's facts (BoardReportSchema.h) from a simulated boot:
// what the board application would find on a board after the same boot,
// gathered the way it gathers them, through the installed protocols, the
// variable store, the installed DSDT and single register reads.
#include <cstring>

#include <nlohmann/json.hpp>

#include "BoardControllerProtocol.h"
#include "BoardDepex.h"
#include "BoardImages.h"
#include "BoardReportSchema.h"
#include "BootReportFacts.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupVariables.h"
#include "Depex.h"

namespace sim {

using namespace report;
using json = nlohmann::ordered_json;

namespace {

// Two lower-case digits per byte in memory order: bytes 0x0A, 0xFF give "0aff". A zero length
// gives "".
std::string HexBytes(const uint8_t *Bytes, size_t Length) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (size_t Index = 0; Index < Length; Index++) {
    Text += Digits[Bytes[Index] >> 4];
    Text += Digits[Bytes[Index] & 15];
  }
  return Text;
}

// Each fact carries a "status". Only Present and a non-error Fact add a "value", and Fact keeps a
// warning status's own name beside its value.
json Present(json Value) { return json{{"status", "EFI_SUCCESS"}, {"value", std::move(Value)}}; }

json Absent(EFI_STATUS Status) { return json{{"status", StatusName(Status)}}; }

json Fact(EFI_STATUS Status, json Value) {
  return EFI_ERROR(Status) ? Absent(Status) : json{{"status", StatusName(Status)}, {"value", std::move(Value)}};
}

json Where(uint64_t Address, const std::string &What) { return json{{"address", Address}, {"what", What}}; }

// Indexes BOARD_REPORT_FACT_TABLE by the enum's numeric value.
const BOARD_REPORT_FACT_SPEC &Spec(BOARD_REPORT_FACT Id) { return BOARD_REPORT_FACT_TABLE[static_cast<size_t>(Id)]; }

// Each board image's manifest depex, the expression its firmware file carries.
struct IMAGE_DEPEX {
  const char *Name;
  const char *Expression;
};
const IMAGE_DEPEX kImageDepex[] = {
#include "BoardImageDepex.inc"
};

// The simulated core gives the DXE foundation's services itself, as a real
// one does once every architectural protocol is in: those count as installed.
BOOLEAN Installed(const EFI_GUID &Guid, VOID *Context) {
  // Any GUID whose table name ends in "ArchProtocolGuid" counts as installed. The size check keeps
  // compare inside the name.
  for (const BOARD_DEPEX_NAME &Named : BOARD_DEPEX_NAMES) {
    std::string Name = Named.Name;
    if (CompareGuid(Named.Guid, Guid) && Name.size() > 16 && Name.compare(Name.size() - 16, 16, "ArchProtocolGuid") == 0) {
      return TRUE;
    }
  }
  // Any other GUID counts only if at least one handle carries it.
  return !static_cast<DxeCore *>(Context)->HandlesWith(Guid).empty();
}

// The depex facts of a carried image: its manifest expression compiled to
// byte code and read back as the application reads a depex section.
std::pair<json, json> DepexFacts(DxeCore &Core, const std::string &Name) {
  for (const IMAGE_DEPEX &Entry : kImageDepex) {
    if (Name != Entry.Name) {
      continue;
    }
    fvpack::Bytes Code = fvpack::CompileDepex(Entry.Expression);
    // Static, so one work area is reused by every call.
    static BOARD_DEPEX_WORK Work;
    CHAR8 Text[512], Missing[256];
    // Both text buffers go to the decoder with their sizes. Both facts share one status, so a
    // failed decode makes both absent with that status.
    BOARD_DEPEX_RESULT Result = {FALSE, Text, Missing};
    EFI_STATUS Status =
        BoardDepexDecode(Code.data(), Code.size(), Installed, &Core, Work, Result, sizeof(Text), sizeof(Missing));
    return {Fact(Status, std::string(Text)), Fact(Status, std::string(Missing))};
  }
  // An image with no manifest entry gets EFI_NOT_FOUND for both facts.
  return {Absent(EFI_NOT_FOUND), Absent(EFI_NOT_FOUND)};
}

}  // namespace

// Facts is ordered_json, so keys appear in the order they are set: images, platform, controller,
// NVS, DSDT, variables, registers, divisors, ports, then platform services.
std::string BootReport::FactsDocument() {
  json Facts = json::object();
  auto Set = [&](BOARD_REPORT_FACT Id, json Value) { Facts[Spec(Id).Key] = std::move(Value); };

  // The board image whose loaded range holds an address, as the application
  // finds it through each image's EFI_LOADED_IMAGE_PROTOCOL.
  auto OwnerOf = [&](const void *Address) -> std::string {
    for (const auto &Image : TheCore.Images()) {
      if (Image->Resident && Image->Contains(Address)) {
        return Image->Name;
      }
    }
    // An address no resident image holds gets an empty "what".
    return "";
  };
  auto HandleWhat = [&](EFI_HANDLE Handle) -> std::string {
    for (const auto &Image : TheCore.Images()) {
      if (Image->Resident && Image->Handle == Handle) {
        return Image->Name + BOARD_REPORT_WHAT_IMAGE_HANDLE;
      }
    }
    // A handle that is no resident image's handle is named as a handle of its own.
    return BOARD_REPORT_WHAT_OWN_HANDLE;
  };

  // A non-resident image has been unloaded: nothing on the board shows it.
  // The images this boot loaded are the ones the board's volumes carry.
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    const LoadedImage *Found = nullptr;
    bool Carried = false;
    for (const auto &Image : TheCore.Images()) {
      Carried |= Image->Name == Name;
      if (Image->Name == Name && Image->Resident) {
        Found = Image.get();
      }
    }
    std::string Prefix = std::string("image.") + Name + ".";
    Facts[Prefix + "file"] = Found == nullptr ? Absent(EFI_NOT_FOUND) : Present(std::string(Name) + ".so");
    Facts[Prefix + "resident"] = Found == nullptr ? Absent(EFI_NOT_FOUND) : Present(true);
    Facts[Prefix + "carried"] = Present(Carried);
    auto [Depex, Missing] = Carried ? DepexFacts(TheCore, Name) : std::pair{Absent(EFI_NOT_FOUND), Absent(EFI_NOT_FOUND)};
    Facts[Prefix + "depex"] = Depex;
    Facts[Prefix + "depex_missing"] = Missing;
  }

  Set(BOARD_REPORT_FACT::PlatformFirmwareVendor, Present("board simulator"));
  Set(BOARD_REPORT_FACT::PlatformSystemManufacturer, Absent(EFI_NOT_FOUND));

  // The controller through its protocol's read operations, after the boot.
  auto Controllers = TheCore.HandlesWith(BOARD_CONTROLLER_PROTOCOL_GUID);
  if (Controllers.empty()) {
    for (auto Id : {BOARD_REPORT_FACT::ControllerInterface, BOARD_REPORT_FACT::ControllerHandle,
                    BOARD_REPORT_FACT::ControllerInfoString, BOARD_REPORT_FACT::ControllerCapabilities,
                    BOARD_REPORT_FACT::ControllerWatchdogTimeout, BOARD_REPORT_FACT::ControllerAuxValue}) {
      Set(Id, Absent(EFI_NOT_FOUND));
    }
  } else {
    // With several controller handles, only the first is reported.
    auto *Controller =
        static_cast<BOARD_CONTROLLER_PROTOCOL *>(TheCore.Find(Controllers.front(), BOARD_CONTROLLER_PROTOCOL_GUID));
    Set(BOARD_REPORT_FACT::ControllerInterface,
        Present(Where(reinterpret_cast<uint64_t>(Controller), OwnerOf(Controller))));
    Set(BOARD_REPORT_FACT::ControllerHandle, Present(Where(reinterpret_cast<uint64_t>(Controllers.front()),
                                                           HandleWhat(Controllers.front()))));
    CHAR8 Info[32] = {};
    EFI_STATUS Status = Controller->GetInfoString(Info);
    // Forces termination in case GetInfoString fills all 32 bytes.
    Info[sizeof(Info) - 1] = 0;
    Set(BOARD_REPORT_FACT::ControllerInfoString, Fact(Status, std::string(Info)));
    UINT64 Capabilities = 0;
    Status = Controller->GetCapabilities(&Capabilities);
    Set(BOARD_REPORT_FACT::ControllerCapabilities,
        Fact(Status, HexBytes(reinterpret_cast<const uint8_t *>(&Capabilities), sizeof(Capabilities))));
    UINT16 Value = 0;
    Status = Controller->GetWatchdogTimeout(&Value);
    Set(BOARD_REPORT_FACT::ControllerWatchdogTimeout, Fact(Status, Value));
    // Reset so a call that succeeds without writing shows 0, not the watchdog timeout.
    Value = 0;
    Status = Controller->GetAuxValue(&Value);
    Set(BOARD_REPORT_FACT::ControllerAuxValue, Fact(Status, Value));
  }

  // The NVS area and the DSDT's region that points at it.
  auto NvsHandles = TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID);
  // Stays 0 without an NVS area, so the GANV offset is never labelled as the NVS page.
  uint64_t Area = 0;
  if (NvsHandles.empty()) {
    for (auto Id : {BOARD_REPORT_FACT::NvsInterface, BOARD_REPORT_FACT::NvsHandle, BOARD_REPORT_FACT::NvsArea,
                    BOARD_REPORT_FACT::NvsMemoryType, BOARD_REPORT_FACT::NvsBytes}) {
      Set(Id, Absent(EFI_NOT_FOUND));
    }
  } else {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(NvsHandles.front(), NVS_AREA_PROTOCOL_GUID));
    Area = Nvs->Area;
    Set(BOARD_REPORT_FACT::NvsInterface, Present(Where(reinterpret_cast<uint64_t>(Nvs), OwnerOf(Nvs))));
    Set(BOARD_REPORT_FACT::NvsHandle,
        Present(Where(reinterpret_cast<uint64_t>(NvsHandles.front()), HandleWhat(NvsHandles.front()))));
    Set(BOARD_REPORT_FACT::NvsArea, Present(Where(Area, BOARD_REPORT_WHAT_NVS_PAGE)));
    json Type = Absent(EFI_NOT_FOUND);
    // Takes the memory type of a page allocation holding Area. The last match wins, and a type
    // past the names table leaves the fact absent.
    for (const auto &Allocation : TheCore.Allocations()) {
      auto Start = reinterpret_cast<uint64_t>(Allocation.Address);
      if (Allocation.Pages && Area >= Start && Area < Start + Allocation.Size &&
          Allocation.Type < sizeof(BOARD_REPORT_MEMORY_TYPE_NAMES) / sizeof(BOARD_REPORT_MEMORY_TYPE_NAMES[0])) {
        Type = Present(BOARD_REPORT_MEMORY_TYPE_NAMES[Allocation.Type]);
      }
    }
    Set(BOARD_REPORT_FACT::NvsMemoryType, Type);
    // Reads NVS_AREA_REGION_LENGTH bytes straight from host memory at Area.
    Set(BOARD_REPORT_FACT::NvsBytes, Present(HexBytes(reinterpret_cast<const uint8_t *>(Area), NVS_AREA_REGION_LENGTH)));
  }

  std::vector<uint8_t> Dsdt;
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Bytes = TheCore.Acpi().Bytes(Index);
    // Uses the first table signed "DSDT" that is at least a header long.
    if (Bytes.size() >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && std::memcmp(Bytes.data(), "DSDT", 4) == 0) {
      Dsdt = Bytes;
      break;
    }
  }
  if (Dsdt.empty()) {
    for (auto Id : {BOARD_REPORT_FACT::DsdtLength, BOARD_REPORT_FACT::DsdtGanvOffset, BOARD_REPORT_FACT::DsdtGanvLength,
                    BOARD_REPORT_FACT::DsdtChecksumValid}) {
      Set(Id, Absent(EFI_NOT_FOUND));
    }
  } else {
    Set(BOARD_REPORT_FACT::DsdtLength, Present(Dsdt.size()));
    GanvRegion Ganv = FindGanv(Dsdt);
    if (Ganv.Encodable) {
      Set(BOARD_REPORT_FACT::DsdtGanvOffset,
          Present(Where(Ganv.Offset, Area != 0 && Ganv.Offset == Area ? BOARD_REPORT_WHAT_NVS_PAGE : "")));
      Set(BOARD_REPORT_FACT::DsdtGanvLength, Present(Ganv.Length));
    } else {
      Set(BOARD_REPORT_FACT::DsdtGanvOffset, Absent(EFI_NOT_FOUND));
      Set(BOARD_REPORT_FACT::DsdtGanvLength, Absent(EFI_NOT_FOUND));
    }
    // Valid when TableSum over the whole table is zero.
    Set(BOARD_REPORT_FACT::DsdtChecksumValid, Present(TableSum(Dsdt.data(), Dsdt.size()) == 0));
  }

  const std::pair<BOARD_REPORT_FACT, std::pair<const CHAR16 *, EFI_GUID>> Variables[] = {
      {BOARD_REPORT_FACT::VariableSetup, {SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID}},
      {BOARD_REPORT_FACT::VariableAmdSetup, {AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID}},
      {BOARD_REPORT_FACT::VariablePowerUp, {POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID}},
  };
  for (const auto &[Id, Which] : Variables) {
    const Variable *Found = TheCore.Variables().Find(Which.first, Which.second);
    Set(Id, Found == nullptr ? Absent(EFI_NOT_FOUND) : Present(HexBytes(Found->Data.data(), Found->Data.size())));
  }

  // One read of each register, of the width the drivers use there.
  for (const auto &Row : BOARD_REPORT_FACT_TABLE) {
    // Width is in bits: a 32-bit row is one 4-byte read.
    if (Row.Kind == BOARD_REPORT_KIND::Register) {
      Facts[Row.Key] = Present(TheCore.Bus().Read(Row.Address, Row.Width / 8));
    }
  }
  // The divisor latch is read only when it is already open.
  const BOARD_REPORT_FACT Divisors[][2] = {{BOARD_REPORT_FACT::Uart0Lcr, BOARD_REPORT_FACT::Uart0Divisor},
                                           {BOARD_REPORT_FACT::Uart1Lcr, BOARD_REPORT_FACT::Uart1Divisor}};
  for (const auto &Pair : Divisors) {
    uint64_t LcrAddress = Spec(Pair[0]).Address;
    // The divisor facts depend on the register loop above having set the LCR facts first.
    // Registers sit 4 bytes apart, so LCR at base+0x0C is register 3, and the divisor comes from
    // base (low byte) and base+4 (high byte).
    uint64_t Base = LcrAddress - 0x0C;
    // Bit 7 is the divisor-latch access bit. With LCR 0x83, low 0x1A and high 0 give 26. With the
    // bit clear the fact is EFI_ACCESS_DENIED, and nothing is read.
    if ((Facts[Spec(Pair[0]).Key]["value"].get<uint32_t>() & 0x80) != 0) {
      uint32_t Divisor = TheCore.Bus().Read(Base, 1) | (TheCore.Bus().Read(Base + 4, 1) << 8);
      Set(Pair[1], Present(Divisor));
    } else {
      Set(Pair[1], Absent(EFI_ACCESS_DENIED));
    }
  }

  // Serial-port descriptions: port N is the one whose interface lies in LegacyUart<N>Dxe.
  const BOARD_REPORT_FACT PortFacts[][8] = {
      {BOARD_REPORT_FACT::Port0Interface, BOARD_REPORT_FACT::Port0DevicePath, BOARD_REPORT_FACT::Port0Base,
       BOARD_REPORT_FACT::Port0AccessWidth, BOARD_REPORT_FACT::Port0MemoryMapped, BOARD_REPORT_FACT::Port0Stride,
       BOARD_REPORT_FACT::Port0ClockHz, BOARD_REPORT_FACT::Port0OptionFlag},
      {BOARD_REPORT_FACT::Port1Interface, BOARD_REPORT_FACT::Port1DevicePath, BOARD_REPORT_FACT::Port1Base,
       BOARD_REPORT_FACT::Port1AccessWidth, BOARD_REPORT_FACT::Port1MemoryMapped, BOARD_REPORT_FACT::Port1Stride,
       BOARD_REPORT_FACT::Port1ClockHz, BOARD_REPORT_FACT::Port1OptionFlag}};
  // Every port fact starts absent, so a port with no interface reports EFI_NOT_FOUND.
  for (size_t Port = 0; Port < 2; Port++) {
    for (auto Id : PortFacts[Port]) {
      Set(Id, Absent(EFI_NOT_FOUND));
    }
  }
  for (EFI_HANDLE Handle : TheCore.HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
    auto *Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(TheCore.Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
    std::string Owner = OwnerOf(Info);
    // Interfaces outside the two UART images are skipped. Two interfaces in one image leave the
    // later handle's values.
    size_t Port = Owner == "LegacyUart0Dxe" ? 0 : Owner == "LegacyUart1Dxe" ? 1 : 2;
    if (Port > 1) {
      continue;
    }
    UINT64 Base = 0, Clock = 0;
    UINT8 Width = 0, MemoryMapped = 0, Stride = 0, Option = 0;
    // Return statuses are not checked, so an output a call leaves unset reports as 0.
    Info->GetBaseAddress(Info, &Base);
    Info->GetAccessInfo(Info, &Width, &MemoryMapped, &Stride);
    Info->GetOptionFlag(Info, &Option);
    Info->GetClockRate(Info, &Clock);
    auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(TheCore.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
    const auto &Ids = PortFacts[Port];
    Set(Ids[0], Present(Where(reinterpret_cast<uint64_t>(Info), Owner)));
    Set(Ids[1], Path != nullptr ? Present(DevicePathText(Path)) : Absent(EFI_NOT_FOUND));
    Set(Ids[2], Present(Base));
    Set(Ids[3], Present(Width));
    Set(Ids[4], Present(MemoryMapped != 0));
    Set(Ids[5], Present(Stride));
    Set(Ids[6], Present(Clock));
    Set(Ids[7], Present(Option));
  }

  // The platform's own: whether it has an SMBus host controller, and what its
  // PCD database holds for the UARTs' selectors (read only where it holds them).
  Set(BOARD_REPORT_FACT::PlatformSmbusHostController, Present(!TheCore.HandlesWith(EFI_SMBUS_HC_PROTOCOL_GUID).empty()));
  bool HavePcd = !TheCore.HandlesWith(PCD_PROTOCOL_GUID).empty();
  for (auto [Id, Token] : {std::pair{BOARD_REPORT_FACT::PcdUart0Selector, UINTN{446}},
                           std::pair{BOARD_REPORT_FACT::PcdUart1Selector, UINTN{447}}}) {
    // Read only when the PCD protocol is installed and its database holds the token.
    Set(Id, HavePcd && TheCore.Pcd().Holds(Token) ? Present(TheCore.Pcd().Value(Token)) : Absent(EFI_NOT_FOUND));
  }

  json Document = {{"schema", BOARD_REPORT_SCHEMA_NAME},
                   {"version", BOARD_REPORT_SCHEMA_VERSION},
                   {"board", BOARD_REPORT_BOARD},
                   {"source", "prediction"},
                   {"facts", Facts}};
  // One-space indentation, ending in a newline.
  return Document.dump(1) + "\n";
}

}  // namespace sim
