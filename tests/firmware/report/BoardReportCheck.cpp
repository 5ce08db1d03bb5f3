// board_report_check: judges what one OVMF run of BoardLayerReport.efi left
// (run_report_boot.sh's output directory): the document cut from the serial
// log, the files the application wrote with -o, its exit status, and the
// witness's records around its run.
//
//   board_report_check --run DIR --expect board|stock --manifests DIR --dsdt FILE
//                      [--comparison FILE]
//
// board: OVMF's code image with the board files and the test companions, the
//        variables of the fv checker's first boot; stock: Debian's OVMF with
//        no board layer, where every board fact must be absent.
// FILE: boardsim-boot --compare's output for the run's report, variables and
// DSDT (board run).
// Prints one line per failure and exits 1 when there is any, 0 otherwise.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BoardReportCut.h"

namespace {

using nlohmann::json;

std::vector<std::string> gFailures;

void Fail(const std::string &Why) { gFailures.push_back(Why); }

std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

// ---- What the run must show --------------------------------------------------------------

// QEMU's q35 machine decodes nothing at the chipset's addresses: every
// register the board layer programs reads 0 there.
const char *const REGISTER_FACTS[] = {
    "power_fail_state", "i2c.0.ic_con", "i2c.0.ic_enable", "i2c.1.ic_con", "i2c.1.ic_enable", "i2c.2.ic_con",
    "i2c.2.ic_enable", "i2c.3.ic_con", "i2c.3.ic_enable", "uart.0.lcr", "uart.0.ier", "uart.0.iir",
    "uart.0.mcr", "uart.1.lcr", "uart.1.ier", "uart.1.iir", "uart.1.mcr"};

// With LCR reading 0 the divisor latch is closed: opening it would be a write.
const char *const DIVISOR_FACTS[] = {"uart.0.divisor", "uart.1.divisor"};

const char *const BOARD_IMAGES[] = {"BoardDxeAnchor", "TavrinOntraDxe", "TavrinOntraWatchdogDxe", "NvsAreaDxe",
                                    "SmbNvsAreaDxe", "TAVRIN_PsuAtAtxModeSwitch", "I2cBusSpeedDxe", "SetupHookDxe",
                                    "LegacyUart0Dxe", "LegacyUart1Dxe"};

// Under QEMU the UARTs' transmitters never show idle: both drivers fail their
// entry with EFI_DEVICE_ERROR and are unloaded, so no description is installed.
const char *const UNLOADED_UNDER_QEMU[] = {"LegacyUart0Dxe", "LegacyUart1Dxe"};

// OVMF's DXE volume, where the board files sit in the board code image.
const char DXE_VOLUME[] = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1";

struct EXPECTED_VALUE {
  const char *Key;
  json Value;
};

// The board run: what the companions model and the first boot wrote.
const std::vector<EXPECTED_VALUE> &BoardValues() {
  static const std::vector<EXPECTED_VALUE> Values = {
      {"controller.info_string", "BRDCTL-0042"},
      {"controller.capabilities", "1102334480667788"},
      // ReadyToBoot armed the watchdog with 10 raised to 24; the model keeps it.
      {"controller.watchdog_timeout", 24},
      {"controller.aux_value", 0},
      {"nvs.memory_type", "EfiACPIMemoryNVS"},
      {"dsdt.ganv_length", 4},
      {"dsdt.checksum_valid", true},
      // Watchdog on, timeout 10, as the first boot wrote it.
      {"variable.TavrinOntraNewPowerUpVarstore", "000000010a0000"},
  };
  return Values;
}

const json *Fact(const json &Document, const std::string &Key) {
  auto Facts = Document.find("facts");
  if (Facts == Document.end() || !Facts->is_object()) {
    return nullptr;
  }
  auto Found = Facts->find(Key);
  return Found == Facts->end() ? nullptr : &*Found;
}

// A fact with this status and, when Value is given, this value.
void ExpectFact(const json &Document, const std::string &Key, const std::string &Status, const json *Value = nullptr) {
  const json *F = Fact(Document, Key);
  if (F == nullptr) {
    Fail("fact " + Key + " missing");
    return;
  }
  if (F->value("status", "") != Status) {
    Fail("fact " + Key + ": status " + F->dump() + ", expected " + Status);
    return;
  }
  if (Value != nullptr && (!F->contains("value") || (*F)["value"] != *Value)) {
    Fail("fact " + Key + ": " + F->dump() + ", expected value " + Value->dump());
  }
}

void ExpectWhat(const json &Document, const std::string &Key, const std::string &What) {
  const json *F = Fact(Document, Key);
  if (F == nullptr || !F->contains("value") || !(*F)["value"].is_object() ||
      (*F)["value"].value("what", "?") != What) {
    Fail("fact " + Key + ": " + (F != nullptr ? F->dump() : "missing") + ", expected what \"" + What + "\"");
  }
}

std::vector<uint8_t> HexBytes(const json *F) {
  std::vector<uint8_t> Bytes;
  if (F == nullptr || !F->contains("value") || !(*F)["value"].is_string()) {
    return Bytes;
  }
  std::string Text = (*F)["value"];
  for (size_t At = 0; At + 1 < Text.size(); At += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoul(Text.substr(At, 2), nullptr, 16)));
  }
  return Bytes;
}

std::string ManifestGuid(const std::filesystem::path &Dir, const std::string &Image) {
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(Dir)) {
    if (Entry.path().filename() == Image + ".manifest") {
      std::smatch Match;
      std::string Text = ReadFile(Entry.path());
      static const std::regex GUID_LINE(R"(\bguid\s*=\s*([0-9A-Fa-f-]{36}))");
      if (std::regex_search(Text, Match, GUID_LINE)) {
        std::string Guid = Match[1];
        for (char &C : Guid) {
          C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        }
        return Guid;
      }
    }
  }
  return "";
}

// Each board file's dependency expression as the report must read it back
// from the volume's depex section: fully parenthesised, AND binding tighter
// than OR as the manifests write it.
const std::map<std::string, std::string> &ExpectedDepex() {
  static const std::map<std::string, std::string> Depex = {
      {"BoardDxeAnchor", "TRUE"},
      {"TavrinOntraDxe", "(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)"},
      {"TavrinOntraWatchdogDxe", "gEfiVariableArchProtocolGuid"},
      {"NvsAreaDxe", "gEfiAcpiSdtProtocolGuid"},
      {"SmbNvsAreaDxe", "((gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid) AND gEfiSmbusHcProtocolGuid)"},
      {"TAVRIN_PsuAtAtxModeSwitch", "(gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid)"},
      {"I2cBusSpeedDxe", "TRUE"},
      {"SetupHookDxe", "gEfiVariableArchProtocolGuid"},
      {"LegacyUart0Dxe", "(gEfiVariableArchProtocolGuid AND gPcdProtocolGuid)"},
      {"LegacyUart1Dxe", "(gEfiVariableArchProtocolGuid AND gPcdProtocolGuid)"},
  };
  return Depex;
}

void CheckBoardFacts(const json &Document, const std::filesystem::path &Manifests,
                     const std::vector<std::string> &Carried, const std::vector<uint8_t> &FixtureDsdt) {
  auto IsCarried = [&](const std::string &Image) {
    return std::find(Carried.begin(), Carried.end(), Image) != Carried.end();
  };
  for (const char *Image : BOARD_IMAGES) {
    std::string Prefix = std::string("image.") + Image;
    // Why: every file of the list is in OVMF's DXE volume with its depex, which
    // holds with the companion SMBus host controller; the others are not carried.
    json CarriedFlag = IsCarried(Image);
    ExpectFact(Document, Prefix + ".carried", "EFI_SUCCESS", &CarriedFlag);
    if (IsCarried(Image)) {
      json Depex = ExpectedDepex().at(Image);
      json Nothing = "";
      ExpectFact(Document, Prefix + ".depex", "EFI_SUCCESS", &Depex);
      ExpectFact(Document, Prefix + ".depex_missing", "EFI_SUCCESS", &Nothing);
    } else {
      ExpectFact(Document, Prefix + ".depex", "EFI_NOT_FOUND");
      ExpectFact(Document, Prefix + ".depex_missing", "EFI_NOT_FOUND");
    }
    // An image the code image does not carry (the other NVS area driver) is
    // reported as not found, like one that unloaded.
    bool Unloaded = !IsCarried(Image);
    for (const char *Name : UNLOADED_UNDER_QEMU) {
      Unloaded = Unloaded || std::string(Name) == Image;
    }
    if (Unloaded) {
      ExpectFact(Document, Prefix + ".file", "EFI_NOT_FOUND");
      ExpectFact(Document, Prefix + ".resident", "EFI_NOT_FOUND");
      continue;
    }
    json Path = std::string("Fv(") + DXE_VOLUME + ")/FvFile(" + ManifestGuid(Manifests, Image) + ")";
    json Resident = true;
    ExpectFact(Document, Prefix + ".file", "EFI_SUCCESS", &Path);
    ExpectFact(Document, Prefix + ".resident", "EFI_SUCCESS", &Resident);
  }
  for (const EXPECTED_VALUE &Expected : BoardValues()) {
    ExpectFact(Document, Expected.Key, "EFI_SUCCESS", &Expected.Value);
  }
  ExpectWhat(Document, "controller.interface", "TavrinOntraDxe");
  ExpectWhat(Document, "controller.handle", "handle of its own");
  // The board carries one NVS area driver; the area is the one it installed.
  const std::string Nvs = IsCarried("SmbNvsAreaDxe") ? "SmbNvsAreaDxe" : "NvsAreaDxe";
  ExpectWhat(Document, "nvs.interface", Nvs);
  ExpectWhat(Document, "nvs.handle", Nvs + " image handle");
  ExpectWhat(Document, "nvs.area", "NVS page");
  json Length = FixtureDsdt.size();
  ExpectFact(Document, "dsdt.length", "EFI_SUCCESS", &Length);
  // The AT-mode write-back: Setup bytes 47-48 0, AmdSetup byte 389 1; the
  // options the drivers read stay as the first boot wrote them.
  struct BYTE_CHECK {
    const char *Key;
    size_t Size;
    size_t Offset;
    uint8_t Value;
  };
  static const BYTE_CHECK BYTES[] = {
      {"variable.Setup", 233, 47, 0x00},   {"variable.Setup", 233, 48, 0x00},    {"variable.Setup", 233, 217, 0x5A},
      {"variable.Setup", 233, 219, 1},     {"variable.Setup", 233, 229, 0},      {"variable.AmdSetup", 1785, 389, 1},
      {"variable.AmdSetup", 1785, 390, 15}, {"variable.AmdSetup", 1785, 392, 15},
  };
  for (const BYTE_CHECK &Check : BYTES) {
    std::vector<uint8_t> Data = HexBytes(Fact(Document, Check.Key));
    if (Data.size() != Check.Size || Data[Check.Offset] != Check.Value) {
      Fail(std::string(Check.Key) + ": " + std::to_string(Data.size()) + " bytes, byte " +
           std::to_string(Check.Offset) + " not " + std::to_string(Check.Value));
    }
  }
  for (const char *Prefix : {"serial_port.0.", "serial_port.1."}) {
    for (const char *Field : {"interface", "device_path", "base", "access_width", "memory_mapped", "stride",
                              "clock_hz", "option_flag"}) {
      ExpectFact(Document, std::string(Prefix) + Field, "EFI_NOT_FOUND");
    }
  }
  // The companion host controller plays the board's SMBus.
  json True = true;
  ExpectFact(Document, "platform.smbus_host_controller", "EFI_SUCCESS", &True);
}

void CheckStockFacts(const json &Document) {
  // Every board fact absent; only the platform's own (its firmware, its
  // DSDT, whether it has an SMBus host controller: it has none) and the
  // register reads are there. Its PCD database ends far below the UARTs'
  // selector tokens, so both are absent too.
  static const std::set<std::string> PRESENT = {"platform.firmware_vendor", "platform.system_manufacturer",
                                                "dsdt.length", "dsdt.checksum_valid",
                                                "platform.smbus_host_controller"};
  json False = false;
  ExpectFact(Document, "platform.smbus_host_controller", "EFI_SUCCESS", &False);
  std::set<std::string> Registers(std::begin(REGISTER_FACTS), std::end(REGISTER_FACTS));
  std::set<std::string> Divisors(std::begin(DIVISOR_FACTS), std::end(DIVISOR_FACTS));
  // No volume of stock OVMF carries a board file: each reads not carried,
  // and its depex is then absent like every other board fact.
  std::set<std::string> CarriedKeys;
  for (const char *Image : BOARD_IMAGES) {
    CarriedKeys.insert(std::string("image.") + Image + ".carried");
    ExpectFact(Document, std::string("image.") + Image + ".carried", "EFI_SUCCESS", &False);
  }
  for (const auto &[Key, F] : Document["facts"].items()) {
    if (PRESENT.count(Key) != 0 || Registers.count(Key) != 0 || Divisors.count(Key) != 0 ||
        CarriedKeys.count(Key) != 0) {
      continue;
    }
    if (F.value("status", "") != "EFI_NOT_FOUND" || F.contains("value")) {
      Fail("stock OVMF: fact " + Key + " is " + F.dump() + ", expected absent (EFI_NOT_FOUND)");
    }
  }
  for (const std::string &Key : PRESENT) {
    ExpectFact(Document, Key, "EFI_SUCCESS");
  }
}

void CheckRegisters(const json &Document) {
  json Zero = 0;
  for (const char *Key : REGISTER_FACTS) {
    ExpectFact(Document, Key, "EFI_SUCCESS", &Zero);
  }
  for (const char *Key : DIVISOR_FACTS) {
    ExpectFact(Document, Key, "EFI_ACCESS_DENIED");
  }
}

// ---- The files written with -o -----------------------------------------------------------

uint32_t Crc32(const uint8_t *Bytes, size_t Length) {
  uint32_t Crc = 0xFFFFFFFF;
  for (size_t Index = 0; Index < Length; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
  }
  return ~Crc;
}

uint32_t Le32(const std::string &Bytes, size_t At) {
  return static_cast<uint8_t>(Bytes[At]) | static_cast<uint8_t>(Bytes[At + 1]) << 8 |
         static_cast<uint8_t>(Bytes[At + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(Bytes[At + 3])) << 24;
}

// variables.bin: dmpstore -s records, one per variable the document shows
// present, with the same bytes.
void CheckVariableFile(const json &Document, const std::string &Bytes) {
  std::map<std::string, std::vector<uint8_t>> Records;
  size_t At = 0;
  while (At < Bytes.size()) {
    if (Bytes.size() - At < 8) {
      Fail("variables.bin: short record at " + std::to_string(At));
      return;
    }
    size_t NameSize = Le32(Bytes, At);
    size_t DataSize = Le32(Bytes, At + 4);
    size_t Covered = 8 + NameSize + 16 + 4 + DataSize;
    if (At + Covered + 4 > Bytes.size()) {
      Fail("variables.bin: record at " + std::to_string(At) + " runs past the end");
      return;
    }
    auto *Record = reinterpret_cast<const uint8_t *>(Bytes.data() + At);
    if (Crc32(Record, Covered) != Le32(Bytes, At + Covered)) {
      Fail("variables.bin: bad CRC32 in the record at " + std::to_string(At));
    }
    std::string Name;
    for (size_t Index = 0; Index + 2 < NameSize; Index += 2) {
      Name.push_back(static_cast<char>(Record[8 + Index]));
    }
    if (Le32(Bytes, At + 8 + NameSize + 16) != 0x7) {
      Fail("variables.bin: " + Name + " attributes are not NV+BS+RT");
    }
    Records[Name].assign(Record + Covered - DataSize, Record + Covered);
    At += Covered + 4;
  }
  for (const char *Name : {"Setup", "AmdSetup", "TavrinOntraNewPowerUpVarstore"}) {
    const json *F = Fact(Document, std::string("variable.") + Name);
    bool Present = F != nullptr && F->contains("value");
    if (Present != (Records.count(Name) != 0)) {
      Fail(std::string("variables.bin ") + (Present ? "lacks " : "holds ") + Name);
    } else if (Present && Records[Name] != HexBytes(F)) {
      Fail(std::string("variables.bin: ") + Name + " differs from the document");
    }
  }
}

void CheckDsdtFile(const json &Document, const std::string &Bytes) {
  const json *Length = Fact(Document, "dsdt.length");
  if (Length == nullptr || !Length->contains("value") || (*Length)["value"] != Bytes.size()) {
    Fail("dsdt.aml: " + std::to_string(Bytes.size()) + " bytes, the document says " +
         (Length != nullptr ? Length->dump() : "nothing"));
    return;
  }
  unsigned Sum = 0;
  for (char Byte : Bytes) {
    Sum += static_cast<uint8_t>(Byte);
  }
  json Valid = (Sum & 0xFF) == 0;
  ExpectFact(Document, "dsdt.checksum_valid", "EFI_SUCCESS", &Valid);
}

// ---- The witness's records around the run ---------------------------------------------------

struct RECORD {
  bool Seen = false;
  std::vector<std::string> Transactions;  // "op N addr ... data [...]"
  std::set<std::string> Variables;
  bool SmbusAbsent = false;
};

RECORD ReadRecord(const std::string &Log, const std::string &Label) {
  RECORD Record;
  std::istringstream In(Log);
  std::string Line;
  const std::string Head = "AUDIT " + Label + " ";
  while (std::getline(In, Line)) {
    if (Line.rfind(Head, 0) != 0) {
      continue;
    }
    std::string Rest = Line.substr(Head.size());
    if (Rest == "end") {
      Record.Seen = true;
    } else if (Rest == "smbus absent") {
      Record.SmbusAbsent = true;
    } else if (Rest.rfind("transaction ", 0) == 0) {
      Record.Transactions.push_back(Rest.substr(Rest.find(" op ") + 1));
    } else if (Rest.rfind("variable ", 0) == 0) {
      // The shell itself sets these volatile variables of its own after
      // every command, the witness's among them.
      static const std::regex SHELL_STATUS("^(debug)?lasterror \\{158DEF5A-F656-419C-B027-7A3192C079D2\\} ");
      if (!std::regex_search(Rest.substr(9), SHELL_STATUS)) {
        Record.Variables.insert(Rest.substr(9));
      }
    }
  }
  return Record;
}

// SMBus operations that only read (PI: EFI_SMBUS_OPERATION).
bool IsReadOperation(int Operation) {
  return Operation == 0 || Operation == 2 || Operation == 4 || Operation == 6 || Operation == 8;
}

void CheckWitness(const std::string &Log, bool Board) {
  RECORD Before = ReadRecord(Log, "before");
  RECORD After = ReadRecord(Log, "after");
  if (!Before.Seen || !After.Seen) {
    Fail("the witness's records before and after the application are not both in the log");
    return;
  }
  if (Before.Variables != After.Variables) {
    for (const std::string &Line : After.Variables) {
      if (Before.Variables.count(Line) == 0) {
        Fail("variable store changed during the application's run: now " + Line);
      }
    }
    for (const std::string &Line : Before.Variables) {
      if (After.Variables.count(Line) == 0) {
        Fail("variable store changed during the application's run: was " + Line);
      }
    }
  }
  if (!Board) {
    if (!Before.SmbusAbsent || !After.SmbusAbsent) {
      Fail("stock OVMF: the SMBus recorder is there");
    }
    return;
  }
  if (After.Transactions.size() < Before.Transactions.size() ||
      !std::equal(Before.Transactions.begin(), Before.Transactions.end(), After.Transactions.begin())) {
    Fail("the SMBus record before the application is not the start of the one after it");
    return;
  }
  if (After.Transactions.size() == Before.Transactions.size()) {
    Fail("no SMBus transaction during the application's run: its controller reads did not reach the bus");
  }
  for (size_t Index = Before.Transactions.size(); Index < After.Transactions.size(); Index++) {
    const std::string &T = After.Transactions[Index];
    int Operation = std::stoi(T.substr(3));
    if (!IsReadOperation(Operation) || T.find("addr 0x66 ") == std::string::npos) {
      Fail("SMBus transaction during the application's run is not a read of the controller: " + T);
    }
  }
}

// boardsim-boot --compare's lines: every fact agrees or is shown only, but
// for exactly those QEMU's missing chipset devices explain, each named so.
void CheckComparison(const std::string &Output) {
  static const std::set<std::string> MISSING_DEVICE = [] {
    std::set<std::string> Keys = {"image.LegacyUart0Dxe.file", "image.LegacyUart0Dxe.resident",
                                  "image.LegacyUart1Dxe.file", "image.LegacyUart1Dxe.resident",
                                  "power_fail_state", "uart.0.lcr", "uart.0.iir", "uart.1.lcr", "uart.1.iir"};
    for (const char *I2c : {"i2c.0.", "i2c.1.", "i2c.2.", "i2c.3."}) {
      Keys.insert({std::string(I2c) + "ic_con", std::string(I2c) + "ic_enable"});
    }
    for (const char *Port : {"serial_port.0.", "serial_port.1."}) {
      for (const char *Field : {"interface", "device_path", "base", "access_width", "memory_mapped", "stride",
                                "clock_hz", "option_flag"}) {
        Keys.insert(std::string(Port) + Field);
      }
    }
    return Keys;
  }();
  std::set<std::string> NoDevice;
  size_t Facts = 0;
  std::istringstream In(Output);
  std::string Line;
  static const std::regex FACT_LINE(R"(^  (agrees|info|no device|DIFFERS)\s+(\S+)\s)");
  while (std::getline(In, Line)) {
    std::smatch Match;
    if (!std::regex_search(Line, Match, FACT_LINE)) {
      continue;
    }
    Facts++;
    if (Match[1] == "DIFFERS") {
      Fail("comparison: " + Line.substr(2));
    } else if (Match[1] == "no device") {
      NoDevice.insert(Match[2]);
      if (MISSING_DEVICE.count(Match[2]) == 0) {
        Fail("comparison: a missing device named for a fact QEMU's machine does not explain: " + Line.substr(2));
      }
    }
  }
  if (Facts == 0) {
    Fail("comparison: no fact lines in boardsim-boot --compare's output");
  }
  for (const std::string &Key : MISSING_DEVICE) {
    if (NoDevice.count(Key) == 0) {
      Fail("comparison: " + Key + " not explained by QEMU's missing device");
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::filesystem::path Run, Manifests, Dsdt, Comparison, ImageList;
  std::string Expect;
  for (int Index = 1; Index + 1 < argc; Index += 2) {
    std::string Option = argv[Index];
    if (Option == "--run") {
      Run = argv[Index + 1];
    } else if (Option == "--expect") {
      Expect = argv[Index + 1];
    } else if (Option == "--manifests") {
      Manifests = argv[Index + 1];
    } else if (Option == "--dsdt") {
      Dsdt = argv[Index + 1];
    } else if (Option == "--comparison") {
      Comparison = argv[Index + 1];
    } else if (Option == "--image-list") {
      ImageList = argv[Index + 1];
    }
  }
  if (Run.empty() || (Expect != "board" && Expect != "stock") || (Expect == "board" && (Manifests.empty() || Dsdt.empty() || ImageList.empty()))) {
    std::cerr << "usage: board_report_check --run DIR --expect board|stock [--manifests DIR --dsdt FILE --image-list FILE]\n";
    return 2;
  }
  const bool Board = Expect == "board";
  const std::string Log = ReadFile(Run / "serial.log");
  const std::string Clean = ReadFile(Run / "serial.txt");

  std::string Cut;
  std::string CutError;
  json Document;
  if (!CutBoardReport(Log, &Cut, &CutError)) {
    Fail("serial log: " + CutError);
  } else {
    try {
      Document = json::parse(Cut);
    } catch (const json::exception &Error) {
      Fail(std::string("the document cut from the serial log is no JSON: ") + Error.what());
    }
  }
  const std::filesystem::path Files = Run / "files" / "report";
  json Written;
  try {
    Written = json::parse(ReadFile(Files / "report.json"));
  } catch (const json::exception &Error) {
    Fail(std::string("report.json written with -o is no JSON: ") + Error.what());
  }
  if (!Document.is_null() && !Written.is_null() && Document != Written) {
    Fail("the document on the console and report.json differ");
  }
  // The usage run before it: refused with EFI_INVALID_PARAMETER (the shell
  // shows a status without its error bit), and the one document in the log
  // is the real run's.
  if (Clean.find("\nREPORT-APP-USAGE-EXIT 0x2\n") == std::string::npos) {
    Fail("an unknown option was not refused with EFI_INVALID_PARAMETER (REPORT-APP-USAGE-EXIT)");
  }
  size_t Begins = 0;
  for (size_t At = Clean.find("\n==== BOARD-LAYER-REPORT BEGIN ====\n"); At != std::string::npos;
       At = Clean.find("\n==== BOARD-LAYER-REPORT BEGIN ====\n", At + 1)) {
    Begins++;
  }
  if (Begins != 1) {
    Fail(std::to_string(Begins) + " documents in the serial log, expected the one of the run with -o");
  }
  if (Clean.find("\nREPORT-APP-EXIT 0x0\n") == std::string::npos) {
    Fail("the shell did not see the application exit with EFI_SUCCESS (REPORT-APP-EXIT 0x0)");
  }
  if (Document.is_object()) {
    if (Document.value("schema", "") != "board-layer-report" || Document.value("version", 0) != 2 ||
        Document.value("board", "") != "TavrinOntra" || Document.value("source", "") != "live") {
      Fail("document header: " + Document.dump().substr(0, 120));
    }
    CheckRegisters(Document);
    if (Board) {
      std::string Fixture = ReadFile(Dsdt);
      std::vector<std::string> Carried;
      std::istringstream Lines(ReadFile(ImageList));
      for (std::string Name; std::getline(Lines, Name);) {
        if (!Name.empty()) {
          Carried.push_back(Name);
        }
      }
      CheckBoardFacts(Document, Manifests, Carried, std::vector<uint8_t>(Fixture.begin(), Fixture.end()));
    } else {
      CheckStockFacts(Document);
    }
    CheckVariableFile(Document, ReadFile(Files / "variables.bin"));
    CheckDsdtFile(Document, ReadFile(Files / "dsdt.aml"));
  }
  CheckWitness(Clean, Board);
  if (!Comparison.empty()) {
    CheckComparison(ReadFile(Comparison));
  }
  for (const std::string &Why : gFailures) {
    std::cout << "board_report_check: FAIL: " << Why << "\n";
  }
  if (!gFailures.empty()) {
    return 1;
  }
  std::cout << "board_report_check: PASS: " << (Board ? "board image" : "stock OVMF")
            << ": document, files, exit status and the witness's records as expected\n";
  return 0;
}
