// The whole board report gathered on the simulated board after a boot of the
// ten images and ReadyToBoot: what it reports where the simulator models the
// hardware, and that gathering it changes nothing (register accesses only
// reads, each once, only where the board layer works; SMBus transactions only
// reads of the controller; no variable written).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <sys/mman.h>

#include "Board.h"
#include "BoardReport.h"
#include "BootReport.h"
#include "DriverSupportLib.h"
#include "BoardTestSupport.h"
#include "FixedNumbers.h"
#include "Trace.h"

namespace {

using nlohmann::json;

const char *const IMAGES[] = {"BoardDxeAnchor", "TavrinOntraDxe", "TavrinOntraWatchdogDxe", "NvsAreaDxe",
                              "SmbNvsAreaDxe", "TAVRIN_PsuAtAtxModeSwitch", "I2cBusSpeedDxe", "SetupHookDxe",
                              "LegacyUart0Dxe", "LegacyUart1Dxe"};

// Every register the report may read, once each: the power-failure state
// register, IC_CON and IC_ENABLE of the four I2C controllers, and LCR, IER,
// IIR and MCR of the two UARTs (register n at base + 4n).
std::set<uint64_t> ReportRegisters() {
  std::set<uint64_t> Addresses = {fixed::chipset::kPowerFailState};
  for (uint64_t Index = 0; Index < 4; Index++) {
    uint64_t Base = fixed::chipset::kI2cBase0 + 0x1000 * Index;
    Addresses.insert({Base + fixed::chipset::kI2cControl, Base + fixed::chipset::kI2cEnable});
  }
  for (uint64_t Base : {fixed::serial::kUart0Base, fixed::serial::kUart1Base}) {
    Addresses.insert({Base + 0x0C, Base + 0x04, Base + 0x08, Base + 0x10});
  }
  return Addresses;
}

class BoardReportOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    Board = std::make_unique<sim::Board>();
    Board->SetDefaultVariables();
    std::ifstream In(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml", std::ios::binary);
    std::vector<uint8_t> Dsdt((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Board->InstallDsdt(Dsdt);
    for (const char *Name : IMAGES) {
      Board->Core().LoadImage(std::filesystem::absolute(std::string(IMAGE_DIR) + "/" + Name + ".so").string(), Name);
    }
    Board->Core().SignalReadyToBoot();
  }

  // The report as the application gathers it, with this test as the
  // application: the core's tables are the ones it reaches the firmware by.
  json Gather() {
    const sim::Trace &Log = Board->Core().Log();
    RegistersBefore = Log.Registers.size();
    SmbusBefore = Log.Smbus.size();
    SetVariablesBefore = Log.CountCalls("SetVariable");
    gST = Firmware != nullptr ? Firmware : Board->Core().SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    static char Document[64 * 1024];
    static BOARD_REPORT_INPUTS Inputs;
    BOARD_JSON Json(Document, sizeof(Document));
    WriteBoardReport(Json, &Inputs);
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    EXPECT_FALSE(Json.Overflow);
    return json::parse(std::string(Document, Json.Length));
  }

  // What the report did to the board while it gathered.
  void ExpectNothingChanged() {
    const sim::Trace &Log = Board->Core().Log();
    std::map<uint64_t, int> Reads;
    for (size_t Index = RegistersBefore; Index < Log.Registers.size(); Index++) {
      const sim::RegisterAccess &Access = Log.Registers[Index];
      EXPECT_FALSE(Access.Write) << "register write at 0x" << std::hex << Access.Address;
      Reads[Access.Address]++;
    }
    std::set<uint64_t> Allowed = ReportRegisters();
    for (const auto &[Address, Count] : Reads) {
      EXPECT_TRUE(Allowed.count(Address) != 0 || AlsoAllowed.count(Address) != 0)
          << "read at 0x" << std::hex << Address << ", where the board layer does not work";
      EXPECT_EQ(Count, 1) << "0x" << std::hex << Address << " read " << std::dec << Count << " times";
    }
    for (size_t Index = SmbusBefore; Index < Log.Smbus.size(); Index++) {
      const sim::SmbusTransaction &T = Log.Smbus[Index];
      EXPECT_TRUE(T.Operation == EfiSmbusReadBlock || T.Operation == EfiSmbusReadWord ||
                  T.Operation == EfiSmbusReadByte || T.Operation == EfiSmbusReceiveByte ||
                  T.Operation == EfiSmbusQuickRead)
          << "SMBus operation " << T.Operation << " command 0x" << std::hex << T.Command;
      EXPECT_EQ(T.Address, fixed::board_controller::kSmbusAddress);
    }
    EXPECT_GT(Log.Smbus.size(), SmbusBefore) << "the controller's read operations made no transaction";
    EXPECT_EQ(Log.CountCalls("SetVariable"), SetVariablesBefore);
  }

  static const json &Fact(const json &Report, const std::string &Key) { return Report.at("facts").at(Key); }

  std::unique_ptr<sim::Board> Board;
  EFI_SYSTEM_TABLE *Firmware = nullptr;  // the core's own tables unless a test changes them
  size_t RegistersBefore = 0, SmbusBefore = 0, SetVariablesBefore = 0;
  std::set<uint64_t> AlsoAllowed;
};

TEST_F(BoardReportOnSimulator, ReportsTheSerialPortsAndRegistersTheDriversLeftAndChangesNothing) {
  json Report = Gather();
  ExpectNothingChanged();

  struct EXPECTED {
    const char *Key;
    json Value;
  };
  const EXPECTED Expected[] = {
      {"serial_port.0.device_path", "VenHw(FC8377DE-A3DA-421C-A455-E111BAA679E9)/Acpi(PNP0501,0)/Uart(115200,8,N,1)"},
      {"serial_port.1.device_path", "VenHw(1B8B5F2B-605A-4D09-AFDA-842C3933A050)/Acpi(PNP0501,1)/Uart(115200,8,N,1)"},
      {"serial_port.0.base", fixed::serial::kUart0Base},
      {"serial_port.1.base", fixed::serial::kUart1Base},
      {"serial_port.0.access_width", 1},
      {"serial_port.0.memory_mapped", true},
      {"serial_port.0.stride", 4},
      {"serial_port.0.clock_hz", 48000000},
      {"serial_port.1.option_flag", 0},
      // Programmed: 8 data bits, no parity, 1 stop bit, latch closed.
      {"uart.0.lcr", 0x03},
      {"uart.1.lcr", 0x03},
      {"image.LegacyUart0Dxe.file", "\\LegacyUart0Dxe.efi"},
      {"image.LegacyUart0Dxe.resident", true},
  };
  for (const EXPECTED &E : Expected) {
    EXPECT_EQ(Fact(Report, E.Key), json({{"status", "EFI_SUCCESS"}, {"value", E.Value}})) << E.Key;
  }
  EXPECT_EQ(Fact(Report, "serial_port.0.interface")["value"]["what"], "LegacyUart0Dxe");
  EXPECT_EQ(Fact(Report, "serial_port.1.interface")["value"]["what"], "LegacyUart1Dxe");
  // Reading the divisor needs the latch open, which is a write.
  EXPECT_EQ(Fact(Report, "uart.0.divisor"), json({{"status", "EFI_ACCESS_DENIED"}}));
  EXPECT_EQ(Fact(Report, "controller.handle")["value"]["what"], "handle of its own");
}

TEST_F(BoardReportOnSimulator, ADivisorLatchFoundOpenIsReadInsteadOfTheInterruptEnable) {
  // Someone left UART 1's latch open: offsets 0 and 4 are the divisor now.
  Board->Uart(1).SetLineControl(0x83);
  AlsoAllowed = {fixed::serial::kUart1Base + 0x00};
  json Report = Gather();
  ExpectNothingChanged();
  EXPECT_EQ(Fact(Report, "uart.1.lcr")["value"], 0x83);
  EXPECT_EQ(Fact(Report, "uart.1.divisor"), json({{"status", "EFI_SUCCESS"}, {"value", 26}}));
  EXPECT_EQ(Fact(Report, "uart.1.ier"), json({{"status", "EFI_ACCESS_DENIED"}}));
  EXPECT_EQ(Board->Uart(1).LineControl(), 0x83) << "the latch must stay as found";
}

TEST_F(BoardReportOnSimulator, TheVariablesReportedAreTheStoresBytes) {
  json Report = Gather();
  const sim::Variable *Setup = Board->Core().Variables().Find(fixed::setup::kName, boardtest::AsGuid(fixed::setup::kGuid));
  ASSERT_NE(Setup, nullptr);
  std::string Hex;
  for (uint8_t Byte : Setup->Data) {
    char Two[3];
    snprintf(Two, sizeof(Two), "%02x", Byte);
    Hex += Two;
  }
  EXPECT_EQ(Fact(Report, "variable.Setup")["value"], Hex);
  EXPECT_EQ(Hex.size(), 2 * fixed::setup::kSize);
}

// A UART divisor of 256 and more: its high byte is DLM, the register at
// offset 4 (the registers are 4 bytes apart), on both sides of the
// comparison: the application's gathering and the simulator's prediction.
TEST_F(BoardReportOnSimulator, TheDivisorsHighByteIsTheNextRegisterInBothGatherings) {
  Board->Uart(1).SetLineControl(0x83);
  Board->Uart(1).SetDivisor(0x0102);
  json Live = Gather();
  json Predicted = json::parse(sim::BootReport(*Board).FactsDocument());
  for (const json *Report : {&Live, &Predicted}) {
    EXPECT_EQ(Fact(*Report, "uart.1.divisor"), json({{"status", "EFI_SUCCESS"}, {"value", 0x0102}}))
        << (Report == &Live ? "application" : "simulator");
  }
}

// ---- The firmware around the report: its memory map and SMBIOS tables ----

// The core's system table with the memory map and the configuration tables
// a test chooses.
struct FIRMWARE_VIEW {
  EFI_SYSTEM_TABLE System;
  EFI_BOOT_SERVICES Boot;
  std::vector<EFI_CONFIGURATION_TABLE> Tables;

  explicit FIRMWARE_VIEW(EFI_SYSTEM_TABLE *Core) : System(*Core), Boot(*Core->BootServices) {
    System.BootServices = &Boot;
    Tables.assign(Core->ConfigurationTable, Core->ConfigurationTable + Core->NumberOfTableEntries);
  }
  void Add(const EFI_GUID &Guid, const void *Table) {
    Tables.push_back({Guid, const_cast<void *>(Table)});
    System.ConfigurationTable = Tables.data();
    System.NumberOfTableEntries = Tables.size();
  }
};

struct MAP_ENTRY {
  UINT32 Type;
  UINT64 Start;
  UINT64 Pages;
};
std::vector<uint8_t> mTestMap;
UINTN mTestDescriptorSize;
EFI_STATUS mTestMapStatus;

EFI_STATUS EFIAPI TestGetMemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                                   UINT32 *DescriptorVersion) {
  if (EFI_ERROR(mTestMapStatus)) {
    return mTestMapStatus;
  }
  *DescriptorSize = mTestDescriptorSize;
  *DescriptorVersion = 1;
  *MapKey = 0x4D4150;
  if (*MapSize < mTestMap.size() || Map == nullptr) {
    *MapSize = mTestMap.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Map, mTestMap.data(), mTestMap.size());
  *MapSize = mTestMap.size();
  return EFI_SUCCESS;
}

// The NVS facts under a memory map: the bytes are read only from a page the
// map shows, and the type and the "NVS page" name follow the map.
TEST_F(BoardReportOnSimulator, NvsFactsFollowTheMemoryMap) {
  json Before = Gather();
  const uint64_t Area = Fact(Before, "nvs.area")["value"]["address"].get<uint64_t>();
  const uint64_t Page = Area & ~0xFFFull;
  char Hex[9];
  auto *Nvs = reinterpret_cast<const uint8_t *>(Area);
  std::snprintf(Hex, sizeof(Hex), "%02x%02x%02x%02x", Nvs[0], Nvs[1], Nvs[2], Nvs[3]);
  const uint32_t ConventionalMemory = 7, BootServicesData = 4, AcpiNvs = 10;
  const struct {
    const char *Name;
    std::vector<MAP_ENTRY> Map;
    UINTN DescriptorSize;
    EFI_STATUS MapStatus;
    json MemoryType;  // the nvs.memory_type fact
    bool BytesRead;
    const char *What;  // nvs.area's "what"
  } Cases[] = {
      {"in an ACPI NVS range", {{BootServicesData, Page - 0x10000, 16}, {AcpiNvs, Page - 0x1000, 3}}, 40, EFI_SUCCESS,
       {{"status", "EFI_SUCCESS"}, {"value", "EfiACPIMemoryNVS"}}, true, "NVS page"},
      {"descriptors 48 bytes apart", {{ConventionalMemory, 0, 1}, {AcpiNvs, Page, 1}}, 48, EFI_SUCCESS,
       {{"status", "EFI_SUCCESS"}, {"value", "EfiACPIMemoryNVS"}}, true, "NVS page"},
      {"in boot-services data", {{BootServicesData, Page, 1}}, 40, EFI_SUCCESS,
       {{"status", "EFI_SUCCESS"}, {"value", "EfiBootServicesData"}}, true, ""},
      {"in no range: one ends at the page, one starts after it",
       {{ConventionalMemory, 0, Page / 0x1000}, {AcpiNvs, Page + 0x1000, 1}}, 40, EFI_SUCCESS,
       {{"status", "EFI_NOT_FOUND"}}, false, ""},
      {"the map not readable", {}, 40, EFI_UNSUPPORTED, {{"status", "EFI_UNSUPPORTED"}}, false, ""},
  };
  for (const auto &Case : Cases) {
    mTestDescriptorSize = Case.DescriptorSize;
    mTestMapStatus = Case.MapStatus;
    mTestMap.assign(Case.Map.size() * Case.DescriptorSize, 0);
    for (size_t Index = 0; Index < Case.Map.size(); Index++) {
      EFI_MEMORY_DESCRIPTOR D = {Case.Map[Index].Type, Case.Map[Index].Start, 0, Case.Map[Index].Pages, 0};
      std::memcpy(&mTestMap[Index * Case.DescriptorSize], &D, sizeof(D));
    }
    FIRMWARE_VIEW View(Board->Core().SystemTable());
    View.Boot.GetMemoryMap = TestGetMemoryMap;
    Firmware = &View.System;
    json Report = Gather();
    EXPECT_EQ(Fact(Report, "nvs.memory_type"), Case.MemoryType) << Case.Name;
    json Bytes = Case.BytesRead ? json({{"status", "EFI_SUCCESS"}, {"value", Hex}}) : Case.MemoryType;
    EXPECT_EQ(Fact(Report, "nvs.bytes"), Bytes) << Case.Name;
    EXPECT_EQ(Fact(Report, "nvs.area")["value"]["what"], Case.What) << Case.Name;
  }
  Firmware = nullptr;
}

// An SMBIOS structure table: BIOS information, system information (maker
// "Crafted Maker"), end of table.
std::vector<uint8_t> SmbiosTable(const char *Maker) {
  std::vector<uint8_t> Table = {0, 4, 0x00, 0x00, 'V', 0, 0};
  const uint8_t System[] = {1, 8, 0x01, 0x00, 1, 2, 0, 0};
  Table.insert(Table.end(), System, System + sizeof(System));
  Table.insert(Table.end(), Maker, Maker + std::strlen(Maker) + 1);
  const char Product[] = "Board";
  Table.insert(Table.end(), Product, Product + sizeof(Product));
  Table.push_back(0);
  const uint8_t End[] = {127, 4, 0x02, 0x00, 0, 0};
  Table.insert(Table.end(), End, End + sizeof(End));
  return Table;
}

// The SMBIOS maker through the 2.x entry point (32-bit table address at
// 0x18, its 16-bit length at 0x16) or the 3.0 one (64-bit address at 0x10,
// its 32-bit maximum size at 0x0C), which wins when both are there. The
// length bounds the walk.
TEST_F(BoardReportOnSimulator, SystemManufacturerThroughEitherSmbiosEntryPoint) {
  // Below 4 GiB, and at an address whose low 16 bits are 0, unlike any length here.
  const size_t Room = 0x30000;
  auto *Mapped = static_cast<uint8_t *>(
      mmap(nullptr, Room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(Mapped, MAP_FAILED);
  uint8_t *Tables = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(Mapped) + 0xFFFF) & ~uintptr_t{0xFFFF});
  const std::vector<uint8_t> Crafted = SmbiosTable("Crafted Maker"), Other = SmbiosTable("Other Maker");
  std::memcpy(Tables, Crafted.data(), Crafted.size());
  std::memcpy(Tables + 0x10000, Other.data(), Other.size());
  const EFI_GUID Smbios2 = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  const EFI_GUID Smbios3 = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
  auto EntryPoint2 = [](const uint8_t *Table, uint16_t Length, const char *Anchor) {
    std::vector<uint8_t> Entry(0x1F, 0);
    std::memcpy(Entry.data(), Anchor, 4);
    std::memcpy(Entry.data() + 0x10, "_DMI_", 5);
    std::memcpy(Entry.data() + 0x16, &Length, 2);
    auto Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Table));
    std::memcpy(Entry.data() + 0x18, &Address, 4);
    return Entry;
  };
  auto EntryPoint3 = [](const uint8_t *Table, uint32_t Length) {
    std::vector<uint8_t> Entry(0x18, 0);
    std::memcpy(Entry.data(), "_SM3_", 5);
    std::memcpy(Entry.data() + 0x0C, &Length, 4);
    auto Address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Table));
    std::memcpy(Entry.data() + 0x10, &Address, 8);
    return Entry;
  };
  // A table above 4 GiB, reached only through the 3.0 entry point's 64-bit address.
  const std::vector<uint8_t> High = SmbiosTable("High Maker");
  ASSERT_GT(reinterpret_cast<uintptr_t>(High.data()), 0xFFFFFFFFu);
  const auto Whole = static_cast<uint16_t>(Crafted.size());
  const uint16_t FirstStructure = 7;  // the BIOS information structure alone
  const struct {
    const char *Name;
    std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> Entries;
    json Expected;
  } Cases[] = {
      {"2.x", {{Smbios2, EntryPoint2(Tables, Whole, "_SM_")}}, {{"status", "EFI_SUCCESS"}, {"value", "Crafted Maker"}}},
      {"2.x, length ending before system information", {{Smbios2, EntryPoint2(Tables, FirstStructure, "_SM_")}},
       {{"status", "EFI_NOT_FOUND"}}},
      {"2.x with another anchor", {{Smbios2, EntryPoint2(Tables, Whole, "_SM3")}}, {{"status", "EFI_NOT_FOUND"}}},
      {"3.0", {{Smbios3, EntryPoint3(Tables, Whole)}}, {{"status", "EFI_SUCCESS"}, {"value", "Crafted Maker"}}},
      {"3.0, length ending before system information", {{Smbios3, EntryPoint3(Tables, FirstStructure)}},
       {{"status", "EFI_NOT_FOUND"}}},
      {"2.x listed first, then 3.0",
       {{Smbios2, EntryPoint2(Tables, Whole, "_SM_")}, {Smbios3, EntryPoint3(Tables + 0x10000, Other.size())}},
       {{"status", "EFI_SUCCESS"}, {"value", "Other Maker"}}},
      {"3.0 listed first, then 2.x",
       {{Smbios3, EntryPoint3(Tables + 0x10000, Other.size())}, {Smbios2, EntryPoint2(Tables, Whole, "_SM_")}},
       {{"status", "EFI_SUCCESS"}, {"value", "Other Maker"}}},
      {"3.0, table above 4 GiB", {{Smbios3, EntryPoint3(High.data(), High.size())}},
       {{"status", "EFI_SUCCESS"}, {"value", "High Maker"}}},
  };
  for (const auto &Case : Cases) {
    FIRMWARE_VIEW View(Board->Core().SystemTable());
    for (const auto &[Guid, Entry] : Case.Entries) {
      View.Add(Guid, Entry.data());
    }
    Firmware = &View.System;
    json Report = Gather();
    EXPECT_EQ(Fact(Report, "platform.system_manufacturer"), Case.Expected) << Case.Name;
  }
  Firmware = nullptr;
  munmap(Mapped, Room);
}

// The platform's own answers: whether it has an SMBus host controller, and
// the UARTs' selectors where its PCD database holds them, never read where
// it does not (Get8 of a token the database lacks would read past an EDK II
// database's table).
TEST_F(BoardReportOnSimulator, PlatformFactsReadTheSelectorsOnlyWhereTheDatabaseHoldsThem) {
  const json Absent = {{"status", "EFI_NOT_FOUND"}};
  auto Value = [](int V) { return json{{"status", "EFI_SUCCESS"}, {"value", V}}; };
  struct Case {
    const char *What;
    size_t TokenCount;
    bool PcdProtocol;
    json Uart0, Uart1;
    size_t Reads;
  } Cases[] = {
      {"both held", 447, true, Value(4), Value(2), 2},
      {"ending at 446", 446, true, Value(4), Absent, 1},
      {"47 tokens", 47, true, Absent, Absent, 0},
      {"no PCD protocol", 447, false, Absent, Absent, 0},
  };
  for (const auto &C : Cases) {
    if (&C != &Cases[0]) {
      Board.reset();
      SetUp();
    }
    Board->Core().Pcd().SetTokenCount(C.TokenCount);
    if (!C.PcdProtocol) {
      Board->Core().Pcd().UninstallProtocol();
    }
    size_t ReadsBefore = Board->Core().Log().CountCalls("Pcd.Get8");
    json Report = Gather();
    EXPECT_EQ(Fact(Report, "pcd.446"), C.Uart0) << C.What;
    EXPECT_EQ(Fact(Report, "pcd.447"), C.Uart1) << C.What;
    EXPECT_EQ(Board->Core().Log().CountCalls("Pcd.Get8") - ReadsBefore, C.Reads) << C.What;
    EXPECT_EQ(Fact(Report, "platform.smbus_host_controller"), json({{"status", "EFI_SUCCESS"}, {"value", true}}));
  }
  Board->Smbus().Uninstall();
  EXPECT_EQ(Fact(Gather(), "platform.smbus_host_controller"), json({{"status", "EFI_SUCCESS"}, {"value", false}}));
}

}  // namespace
