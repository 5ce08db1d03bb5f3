// The board-layer report read and compared fact by fact.
#include "ReportCompare.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "BoardImages.h"
#include "BoardReportSchema.h"
#include "HostFile.h"
#include "ReportDocumentScan.h"
#include "uefi/StatusNames.h"

namespace report_compare {

namespace {

// One expected fact: its key, value kind and comparison rule. For a register fact it also holds
// the address, the bit width and the mask that the Masked rule compares under; image facts carry 0
// in all three.
struct KeySpec {
  std::string Key;
  BOARD_REPORT_KIND Kind;
  BOARD_REPORT_RULE Rule;
  uint64_t Address;
  unsigned Width;
  uint32_t Mask;
};

// Every key of the schema in the document's order: the images, then the
// table; without Version, the current version's.
const std::vector<KeySpec> &Keys(unsigned Version = BOARD_REPORT_SCHEMA_VERSION) {
  // Built once, on the first call, as a function-local static. There is one list for each version
  // from the oldest to the current. A field or fact joins version V's list when its Since is at
  // most V, so each version's list holds every key of the older ones. For each image name the
  // image fields come first, then the fact table in index order.
  static const std::map<unsigned, std::vector<KeySpec>> ByVersion = [] {
    std::map<unsigned, std::vector<KeySpec>> Lists;
    for (unsigned V = BOARD_REPORT_SCHEMA_OLDEST_VERSION; V <= BOARD_REPORT_SCHEMA_VERSION; V++) {
      std::vector<KeySpec> &List = Lists[V];
      for (const char *Name : {BOARD_IMAGE_NAMES}) {
        for (const auto &Field : BOARD_REPORT_IMAGE_FACT_TABLE) {
          if (Field.Since > V) {
            continue;
          }
          List.push_back({std::string("image.") + Name + "." + Field.Field, Field.Kind, Field.Rule, 0, 0, 0});
        }
      }
      for (size_t Index = 0; Index < static_cast<size_t>(BOARD_REPORT_FACT::Count); Index++) {
        const auto &Row = BOARD_REPORT_FACT_TABLE[Index];
        if (BoardReportFactSince(static_cast<BOARD_REPORT_FACT>(Index)) <= V) {
          List.push_back({Row.Key, Row.Kind, Row.Rule, Row.Address, Row.Width, Row.Mask});
        }
      }
    }
    return Lists;
  }();
  // at throws for a version outside the built range; ReadDocument checks the document's version
  // against that range before calling.
  return ByVersion.at(Version);
}

// Digits is the minimum width after "0x", with 0 meaning no padding: (0x1F, 8) gives "0x0000001F"
// and (0x1F, 0) gives "0x1F". Hex digits are upper case.
std::string HexValue(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// A status name as the document writes it: a name of StatusNames.h, or the
// value in hex. Sets IsError from the value's top bit.
bool ParseStatus(const std::string &Text, bool &IsError) {
  // Names must match exactly, case included.
  for (const auto &Entry : EFI_STATUS_NAMES) {
    if (Text == Entry.Name) {
      IsError = (Entry.Status & EFI_MAX_BIT) != 0;
      return true;
    }
  }
  // The hex form must be "0x" and exactly 16 hex digits, 18 characters in all. Sixteen digits
  // always fit in 64 bits, so stoull cannot throw. Digits of either case are accepted here.
  if (Text.size() == 18 && Text.rfind("0x", 0) == 0 &&
      std::all_of(Text.begin() + 2, Text.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); })) {
    IsError = (std::stoull(Text.substr(2), nullptr, 16) & EFI_MAX_BIT) != 0;
    return true;
  }
  return false;
}

// Only lower-case digits and an even length pass. The empty string passes, so a zero-byte value is
// accepted.
bool IsHexBytes(const std::string &Text) {
  return Text.size() % 2 == 0 && std::all_of(Text.begin(), Text.end(), [](char C) {
           return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f');
         });
}

// Whether a value has its kind's JSON shape. An Address value must be an object with exactly
// "address" and "what".
bool ValueFits(const KeySpec &Spec, const Json &Value) {
  switch (Spec.Kind) {
    case BOARD_REPORT_KIND::String:
      return Value.is_string();
    case BOARD_REPORT_KIND::Number:
      return Value.is_number_unsigned();
    case BOARD_REPORT_KIND::Flag:
      return Value.is_boolean();
    case BOARD_REPORT_KIND::Bytes:
      return Value.is_string() && IsHexBytes(Value.get<std::string>());
    case BOARD_REPORT_KIND::Address:
      return Value.is_object() && Value.size() == 2 && Value.contains("address") &&
             Value["address"].is_number_unsigned() && Value.contains("what") && Value["what"].is_string();
    case BOARD_REPORT_KIND::Register:
      // With a Width of 16, 0xFFFF fits and 0x10000 does not, because shifting it by 16 leaves 1.
      // A width of 64 or more skips the shift, which would be undefined.
      return Value.is_number_unsigned() && (Spec.Width >= 64 || Value.get<uint64_t>() >> Spec.Width == 0);
  }
  return false;
}

const char *KindName(BOARD_REPORT_KIND Kind) {
  switch (Kind) {
    case BOARD_REPORT_KIND::String: return "a string";
    case BOARD_REPORT_KIND::Number: return "an unsigned number";
    case BOARD_REPORT_KIND::Flag: return "true or false";
    case BOARD_REPORT_KIND::Bytes: return "lower-case hex bytes";
    case BOARD_REPORT_KIND::Address: return "{\"address\",\"what\"}";
    case BOARD_REPORT_KIND::Register: return "a register value";
  }
  return "?";
}

// The JSON text of a report: between the marker lines when they are there.
// Start receives the body's offset in Text.
std::string DocumentText(const std::string &Text, size_t &Start) {
  // Start stays 0 when there is no marker, so offsets into the returned body are offsets into
  // Text.
  Start = 0;
  size_t Begin = Text.find(BOARD_REPORT_BEGIN_MARKER);
  if (Begin == std::string::npos) {
    return Text;
  }
  // A log of two runs: which one the board meant cannot be told.
  size_t Again = Text.find(BOARD_REPORT_BEGIN_MARKER, Begin + 1);
  if (Again != std::string::npos) {
    throw DocumentError("two reports in one log: begin markers at lines " + std::to_string(LineAt(Text, Begin)) +
                        " and " + std::to_string(LineAt(Text, Again)));
  }
  // The body starts after the marker text, and the end marker is searched for only after that
  // point.
  Begin += std::string(BOARD_REPORT_BEGIN_MARKER).size();
  size_t End = Text.find(BOARD_REPORT_END_MARKER, Begin);
  if (End == std::string::npos) {
    throw DocumentError("cut off: the report's begin marker is not followed by its end marker");
  }
  Start = Begin;
  return Text.substr(Begin, End - Begin);
}

// The deepest the schema nests is 4 (document, facts, fact, address value):
// anything far deeper is not a report, and is refused before the parse
// builds it.
constexpr size_t MAX_DOCUMENT_DEPTH = 16;

// Offsets must be positions in the whole Text, so that line numbers count from the start of a log.
std::string Where(const std::string &Text, size_t Offset) {
  return "line " + std::to_string(LineAt(Text, Offset)) + ", byte " + std::to_string(Offset);
}

// The message depends on the path the scan reports. For Object {"facts"} and Name "x" it names
// fact "x". For {"facts","x"} and "status" it names fact "x": member "status". Any other path is
// joined with dots. First and Second must be offsets in Text; ReadDocument shifts them by Start
// first.
std::string RepeatedCause(const std::string &Text, const RepeatedMember &R) {
  std::string What;
  if (R.Object.size() == 1 && R.Object[0] == "facts") {
    What = "fact " + QuotedForMessage(R.Name);
  } else if (R.Object.size() == 2 && R.Object[0] == "facts") {
    What = "fact " + QuotedForMessage(R.Object[1]) + ": member " + QuotedForMessage(R.Name);
  } else {
    What = "member " + QuotedForMessage(R.Name);
    for (size_t Level = 0; Level < R.Object.size(); Level++) {
      What += (Level == 0 ? " of " : ".") + QuotedForMessage(R.Object[Level]);
    }
  }
  return What + " given twice, at lines " + std::to_string(LineAt(Text, R.First)) + " and " +
         std::to_string(LineAt(Text, R.Second)) + " (each is given once)";
}

}  // namespace

// The order of checks is fixed. Markers come first, then emptiness, then depth. Depth is checked
// before the parse, so a deeply nested input is refused without building it. Then come the parse,
// repeated members, the top-level members, unknown fact keys, and last each fact of the version's
// list.
Json ReadDocument(const std::string &Text) {
  size_t Start;
  std::string Body = DocumentText(Text, Start);
  size_t Last = Body.find_last_not_of(" \t\r\n");
  // Last is the index of the last non-blank byte; a body of only blanks counts as empty.
  if (Last == std::string::npos) {
    throw DocumentError("not JSON: the document is empty");
  }
  DocumentScan Scan = ScanDocument(Body, MAX_DOCUMENT_DEPTH);
  if (Scan.TooDeepAt != std::string::npos) {
    // Start shifts the scan's offset so that the line reported is a line of the whole log.
    throw DocumentError("nested too deep: a value opens level " + std::to_string(MAX_DOCUMENT_DEPTH + 1) + " at " +
                        Where(Text, Start + Scan.TooDeepAt) + " (a report nests at most " +
                        std::to_string(MAX_DOCUMENT_DEPTH) + " levels)");
  }
  Json Document;
  try {
    Document = Json::parse(Body);
  } catch (const Json::parse_error &Error) {
    // An input that ends in the middle of a value: the document was cut off.
    if (Error.byte > Last + 1) {
      throw DocumentError("cut off: the document ends at byte " + std::to_string(Last + 1) + " before it is complete");
    }
    throw DocumentError(std::string("not JSON: ") + Error.what());
  } catch (const Json::exception &Error) {
    // A number beyond a double's range is refused by the parser as out of range.
    throw DocumentError(std::string("not JSON: ") + Error.what());
  }
  // This check runs after the parse, which keeps only one of two repeated members; the scan is
  // what saw both.
  if (Scan.Repeated) {
    Scan.Repeated->First += Start;
    Scan.Repeated->Second += Start;
    throw DocumentError(RepeatedCause(Text, *Scan.Repeated));
  }
  if (!Document.is_object()) {
    throw DocumentError("not a board-layer report: the document is not a JSON object");
  }
  // Compared as a JSON value, so a schema that is not a string also fails and is printed as JSON.
  if (!Document.contains("schema") || Document["schema"] != BOARD_REPORT_SCHEMA_NAME) {
    throw DocumentError(std::string("not a board-layer report: schema ") +
                        (Document.contains("schema") ? Document["schema"].dump() : "missing") + ", expected \"" +
                        BOARD_REPORT_SCHEMA_NAME + "\"");
  }
  // The type is checked before get, and the range bounds the value, so the get<unsigned> below
  // cannot fail or truncate.
  if (!Document.contains("version") || !Document["version"].is_number_unsigned() ||
      Document["version"].get<uint64_t>() < BOARD_REPORT_SCHEMA_OLDEST_VERSION ||
      Document["version"].get<uint64_t>() > BOARD_REPORT_SCHEMA_VERSION) {
    throw DocumentError("schema version " + (Document.contains("version") ? Document["version"].dump() : "missing") +
                        ": this tool reads versions " + std::to_string(BOARD_REPORT_SCHEMA_OLDEST_VERSION) + " to " +
                        std::to_string(BOARD_REPORT_SCHEMA_VERSION));
  }
  const unsigned Version = Document["version"].get<unsigned>();
  if (!Document.contains("board") || Document["board"] != BOARD_REPORT_BOARD) {
    throw DocumentError("facts of another board: board " +
                        (Document.contains("board") ? Document["board"].dump() : "missing") + ", expected \"" +
                        BOARD_REPORT_BOARD + "\"");
  }
  if (!Document.contains("source") || !Document["source"].is_string()) {
    throw DocumentError("no \"source\" string");
  }
  if (!Document.contains("facts") || !Document["facts"].is_object()) {
    throw DocumentError("no \"facts\" object");
  }
  const Json &Facts = Document["facts"];
  // Every key must be in this version's list. Unknown keys are refused before missing ones are
  // reported.
  for (const auto &Item : Facts.items()) {
    bool Known = std::any_of(Keys(Version).begin(), Keys(Version).end(),
                             [&](const KeySpec &Spec) { return Spec.Key == Item.key(); });
    if (!Known) {
      throw DocumentError("facts of another board: fact " + QuotedForMessage(Item.key()) + " is not in schema version " +
                          std::to_string(Version));
    }
  }
  for (const auto &Spec : Keys(Version)) {
    if (!Facts.contains(Spec.Key)) {
      throw DocumentError("incomplete: fact \"" + Spec.Key + "\" is missing");
    }
    const Json &Fact = Facts[Spec.Key];
    bool IsError = false;
    // A fact must be an object whose status is a known name or an 18-character hex value.
    if (!Fact.is_object() || !Fact.contains("status") || !Fact["status"].is_string() ||
        !ParseStatus(Fact["status"].get<std::string>(), IsError)) {
      throw DocumentError("fact \"" + Spec.Key + "\": no status name");
    }
    bool HasValue = Fact.contains("value");
    // A fact holds only status, or status and value; any other member changes the size and is
    // refused.
    if (Fact.size() != (HasValue ? 2u : 1u)) {
      throw DocumentError("fact \"" + Spec.Key + "\": members other than status and value");
    }
    // An error status must stand alone and a success status must carry a value, so later code can
    // use Present in place of the status.
    if (HasValue == IsError) {
      throw DocumentError("fact \"" + Spec.Key + "\": " +
                          (IsError ? "a value beside an error status" : "no value beside a success status"));
    }
    if (HasValue && !ValueFits(Spec, Fact["value"])) {
      throw DocumentError("fact \"" + Spec.Key + "\": the value is not " + KindName(Spec.Kind));
    }
  }
  return Document;
}

// The bytes become a string as they are, with no encoding check, and ReadDocument finds the report
// inside them.
Json ReadDocumentFile(const std::string &Path) {
  // A report, or a serial log holding one: a few hundred KiB at most.
  constexpr size_t MAX_DOCUMENT_FILE = 64 * 1024 * 1024;
  std::vector<uint8_t> Bytes = hostfile::ReadRegularFile(Path, MAX_DOCUMENT_FILE);
  return ReadDocument(std::string(Bytes.begin(), Bytes.end()));
}

namespace {

// Whether the fact carries a value, which ReadDocument ties to a success status.
bool Present(const Json &Fact) { return Fact.contains("value"); }

// The chipset device a fact depends on: the I2C controller or UART whose
// registers it reads or whose driver produced it, or the power-management
// register. A device is absent from the live board when one of its
// registers reads all ones, or, in QEMU, which decodes none of the chipset's
// registers, when all of them read 0.
struct Device {
  // The name that missing-device notes print.
  std::string Name;
  // The address printed for a missing device.
  uint64_t Base;
  // Key prefixes of the facts that depend on this device.
  std::vector<std::string> Prefixes;
};

// Order matters to DeviceBase, which takes the first device whose prefix matches.
const std::vector<Device> &Devices() {
  static const std::vector<Device> List = {
      {"I2C controller 0", 0xFEDC2000, {"i2c.0."}},
      {"I2C controller 1", 0xFEDC3000, {"i2c.1."}},
      {"I2C controller 2", 0xFEDC4000, {"i2c.2."}},
      {"I2C controller 3", 0xFEDC5000, {"i2c.3."}},
      {"UART 0", 0xFEDC9000, {"uart.0.", "serial_port.0.", "image.LegacyUart0Dxe."}},
      {"UART 1", 0xFEDCA000, {"uart.1.", "serial_port.1.", "image.LegacyUart1Dxe."}},
      {"power-management register", 0xFED8035B, {"power_fail_state"}},
  };
  return List;
}

// rfind at position 0 is a prefix test.
bool InDevice(const Device &D, const std::string &Key) {
  return std::any_of(D.Prefixes.begin(), D.Prefixes.end(), [&](const std::string &P) { return Key.rfind(P, 0) == 0; });
}

// The base of the device a register belongs to.
uint64_t DeviceBase(const KeySpec &Spec) {
  // A register key outside every device's prefixes is shown by its own address.
  for (const auto &D : Devices()) {
    if (InDevice(D, Spec.Key)) {
      return D.Base;
    }
  }
  return Spec.Address;
}

// What follows on a platform without EFI_SMBUS_HC_PROTOCOL: the images whose
// manifest depex names it are never dispatched, so neither is what they
// produce. The NVS area follows only when the prediction's comes from the
// battery-probing driver (the other variant does not wait for the SMBus).
struct SmbusDependent {
  // Key prefix of the facts affected.
  std::string Prefix;
  // Appended to the note of a fact the missing SMBus explains.
  std::string Why;
  // When set, the prefix is excused only if the prediction's NVS area comes from SmbNvsAreaDxe.
  bool OnlyWithSmbNvsArea;
};

const std::vector<SmbusDependent> &SmbusDependents() {
  static const std::vector<SmbusDependent> List = {
      {"image.TavrinOntraDxe.", "TavrinOntraDxe's depex waits for it", false},
      {"controller.", "the controller's protocol comes from TavrinOntraDxe, whose depex waits for it", false},
      {"image.SmbNvsAreaDxe.", "SmbNvsAreaDxe's depex waits for it", false},
      {"nvs.", "the NVS area comes from SmbNvsAreaDxe, whose depex waits for it", true},
      {"dsdt.ganv_", "GANV's offset and length are patched by SmbNvsAreaDxe, whose depex waits for it", true},
  };
  return List;
}

// Width 8 gives 0xFF and width 32 gives 0xFFFFFFFF. Width 64 is handled apart because shifting by
// 64 is undefined.
uint64_t AllOnes(unsigned Width) { return Width >= 64 ? ~0ULL : (1ULL << Width) - 1; }

// The text one side of a report line shows for a fact; an absent fact shows its status.
std::string Shown(const KeySpec &Spec, const Json &Fact) {
  if (!Present(Fact)) {
    return "absent (" + Fact["status"].get<std::string>() + ")";
  }
  const Json &Value = Fact["value"];
  switch (Spec.Kind) {
    case BOARD_REPORT_KIND::String:
      return Value.dump();
    case BOARD_REPORT_KIND::Number: {
      uint64_t Number = Value.get<uint64_t>();
      // Small numbers stand alone and larger ones add hex: 7 gives "7", 26 gives "26 (0x1A)".
      return Number < 10 ? std::to_string(Number) : std::to_string(Number) + " (" + HexValue(Number, 0) + ")";
    }
    case BOARD_REPORT_KIND::Flag:
      return Value.get<bool>() ? "true" : "false";
    case BOARD_REPORT_KIND::Bytes: {
      std::string Hex = Value.get<std::string>();
      // More than 16 bytes (32 hex characters) show only a count, so 40 characters give "20
      // bytes". Up to 16 bytes are shown in spaced pairs such as "01 ff", and the empty string
      // gives "0 bytes".
      if (Hex.size() > 32) {
        return std::to_string(Hex.size() / 2) + " bytes";
      }
      std::string Spaced;
      for (size_t Index = 0; Index < Hex.size(); Index += 2) {
        Spaced += (Index == 0 ? "" : " ") + Hex.substr(Index, 2);
      }
      return Spaced.empty() ? "0 bytes" : Spaced;
    }
    case BOARD_REPORT_KIND::Address: {
      std::string What = Value["what"].get<std::string>();
      // The what text is preferred; the address is shown in 8-digit hex only when what is empty.
      return What.empty() ? HexValue(Value["address"].get<uint64_t>(), 8) : What;
    }
    case BOARD_REPORT_KIND::Register: {
      uint64_t Read = Value.get<uint64_t>();
      // A read of all ones is shown as a missing device, named by the device's base rather than
      // the register's address.
      if (Read == AllOnes(Spec.Width)) {
        return "no device at " + HexValue(DeviceBase(Spec), 8);
      }
      // Width / 4 digits: a 32-bit read of 0x1F shows as 0x0000001F.
      return HexValue(Read, Spec.Width / 4);
    }
  }
  return "?";
}

// Where two byte strings differ: the first few offsets with both values.
std::string ByteDifferences(const std::string &Predicted, const std::string &Live) {
  // Count is the longer string's length in bytes; a byte past the shorter one shows as "--". For
  // predicted "0102" and live "0103ff" the note reads "length predicted 2 live 3; byte 1 predicted
  // 02 live 03, byte 2 predicted -- live ff".
  size_t Count = std::max(Predicted.size(), Live.size()) / 2;
  std::string Note;
  size_t Listed = 0, Differing = 0;
  for (size_t Index = 0; Index < Count; Index++) {
    std::string P = Index * 2 < Predicted.size() ? Predicted.substr(Index * 2, 2) : "--";
    std::string L = Index * 2 < Live.size() ? Live.substr(Index * 2, 2) : "--";
    if (P == L) {
      continue;
    }
    Differing++;
    // Listed keeps counting past 8, so Listed ends equal to Differing. Only the first 8
    // differences are written out.
    if (Listed++ < 8) {
      Note += (Note.empty() ? "" : ", ") + std::string("byte ") + std::to_string(Index) + " predicted " + P + " live " + L;
    }
  }
  if (Predicted.size() != Live.size()) {
    Note = "length predicted " + std::to_string(Predicted.size() / 2) + " live " + std::to_string(Live.size() / 2) +
           (Note.empty() ? "" : "; " + Note);
  }
  // Nine or more differences add the total, because the list stops at 8; exactly 8 add nothing.
  if (Listed > 8) {
    Note += " (" + std::to_string(Differing) + " bytes differ)";
  }
  return Note;
}

}  // namespace

// Copies the live controller's info text, capability block and aux value into the simulated
// board's controller. An absent fact, capability hex of any other length, or an aux value above
// 0xFFFF leaves that setting as it was.
void TakeControllerFromLive(sim::Board &Board, const Json &Live) {
  const Json &Facts = Live["facts"];
  auto Fact = [&](BOARD_REPORT_FACT Id) -> const Json & {
    return Facts[BOARD_REPORT_FACT_TABLE[static_cast<size_t>(Id)].Key];
  };
  const Json &Info = Fact(BOARD_REPORT_FACT::ControllerInfoString);
  if (Present(Info)) {
    Board.Controller().SetInfoText(Info["value"].get<std::string>());
  }
  const Json &Capabilities = Fact(BOARD_REPORT_FACT::ControllerCapabilities);
  std::string Hex = Present(Capabilities) ? Capabilities["value"].get<std::string>() : "";
  // Exactly two hex digits per block byte. ReadDocument has already checked that the hex is
  // lower-case hex, so stoul gets valid digits.
  if (Hex.size() == 2 * sizeof(sim::BoardController::CapabilityBlock)) {
    sim::BoardController::CapabilityBlock Block;
    for (size_t Index = 0; Index < Block.size(); Index++) {
      Block[Index] = static_cast<uint8_t>(std::stoul(Hex.substr(2 * Index, 2), nullptr, 16));
    }
    Board.Controller().SetCapabilities(Block);
  }
  const Json &Aux = Fact(BOARD_REPORT_FACT::ControllerAuxValue);
  if (Present(Aux) && Aux["value"].get<uint64_t>() <= 0xFFFF) {
    Board.Controller().SetAuxValue(static_cast<uint16_t>(Aux["value"].get<uint64_t>()));
  }
}

// Stores each live selector in token order and stops at the first one the live board does not
// hold. If 446 is absent, the token count is cut to at most 445 and 447 is not looked at. If only
// 447 is absent, 446 is set and the count is cut to at most 446. The cast keeps a value's low 8
// bits.
void TakePlatformFromLive(sim::Board &Board, const Json &Live) {
  const Json &Facts = Live["facts"];
  // Each selector token the live database holds, with its value; the database
  // ends before the first one it does not hold, as a build numbers tokens
  // without gaps.
  auto &Pcd = Board.Core().Pcd();
  const std::pair<BOARD_REPORT_FACT, UINTN> Selectors[] = {{BOARD_REPORT_FACT::PcdUart0Selector, 446},
                                                           {BOARD_REPORT_FACT::PcdUart1Selector, 447}};
  for (const auto &[Id, Token] : Selectors) {
    const char *Key = BOARD_REPORT_FACT_TABLE[static_cast<size_t>(Id)].Key;
    if (!Facts.contains(Key)) {
      return;  // a version 1 document: the board's default database
    }
    if (!Present(Facts[Key])) {
      Pcd.SetTokenCount(std::min(Pcd.TokenCount(), Token - 1));
      return;
    }
    Pcd.Set8(Token, static_cast<UINT8>(Facts[Key]["value"].get<uint64_t>()));
  }
}

// Judges each key of the current schema, in order, against the live document. Differences are then
// reclassified as NoDevice when the key belongs to a device the live reads show missing, or to a
// dependent of an absent SMBus. The SMBus loop runs last, so its note replaces a device note.
std::vector<Line> Compare(const Json &Prediction, const Json &Live) {
  const Json &P = Prediction["facts"];
  const Json &L = Live["facts"];
  const Json &Manufacturer = L[BOARD_REPORT_FACT_TABLE[static_cast<size_t>(BOARD_REPORT_FACT::PlatformSystemManufacturer)].Key];
  // Only the exact manufacturer string "QEMU" counts.
  bool Qemu = Present(Manufacturer) && Manufacturer["value"] == "QEMU";

  // The devices that are not there on the live board, with why.
  std::map<std::string, std::string> Missing;
  // For each device, its present live register facts are scanned. Any read of all ones marks the
  // device missing. On QEMU, all reads being 0 also marks it, but only when at least one register
  // was read, since AllZero starts true.
  for (const auto &D : Devices()) {
    bool AnyAllOnes = false, AllZero = true, AnyRegister = false;
    for (const auto &Spec : Keys()) {
      if (Spec.Kind != BOARD_REPORT_KIND::Register || !InDevice(D, Spec.Key) || !Present(L[Spec.Key])) {
        continue;
      }
      uint64_t Read = L[Spec.Key]["value"].get<uint64_t>();
      AnyRegister = true;
      AnyAllOnes |= Read == AllOnes(Spec.Width);
      AllZero &= Read == 0;
    }
    if (AnyAllOnes) {
      Missing[D.Name] = "no device at " + HexValue(D.Base, 8) + " (" + D.Name + " reads all ones)";
    } else if (Qemu && AnyRegister && AllZero) {
      Missing[D.Name] = "no device at " + HexValue(D.Base, 8) + " (QEMU has no " + D.Name + "; it reads 0)";
    }
  }

  // Whether the live board has an SMBus host controller (version 2 on).
  const std::string SmbusKey =
      BOARD_REPORT_FACT_TABLE[static_cast<size_t>(BOARD_REPORT_FACT::PlatformSmbusHostController)].Key;
  // True only when the fact exists (from version 2 on), carries a value, and that value is false.
  // An older document or an error status leaves it false, and nothing is excused.
  bool NoSmbus = L.contains(SmbusKey) && Present(L[SmbusKey]) && L[SmbusKey]["value"] == false;
  const std::string NvsKey = BOARD_REPORT_FACT_TABLE[static_cast<size_t>(BOARD_REPORT_FACT::NvsInterface)].Key;
  // Taken from the prediction, which decides whether the nvs. and dsdt.ganv_ prefixes are excused.
  bool SmbNvsArea = Present(P[NvsKey]) && P[NvsKey]["value"]["what"] == "SmbNvsAreaDxe";

  std::vector<Line> Lines;
  for (const auto &Spec : Keys()) {
    const Json &PF = P[Spec.Key];
    // A key that an older live version lacks becomes an Info line with only the predicted side.
    if (!L.contains(Spec.Key)) {
      // A fact the live document's older schema version does not have.
      Lines.push_back({Spec.Key, Verdict::Info, Shown(Spec, PF),
                       "not in version " + Live["version"].dump(), ""});
      continue;
    }
    const Json &LF = L[Spec.Key];
    Line Out{Spec.Key, Verdict::Agrees, Shown(Spec, PF), Shown(Spec, LF), ""};
    // Info-rule facts are shown but never judged.
    if (Spec.Rule == BOARD_REPORT_RULE::Info) {
      Out.Outcome = Verdict::Info;
      Lines.push_back(Out);
      continue;
    }
    // A presence mismatch is noted first. If both are absent, their statuses are compared; if both
    // are present, the key's rule decides.
    if (Present(PF) != Present(LF)) {
      Out.Note = Present(PF) ? "absent on the live board" : "present on the live board, not predicted";
    } else if (!Present(PF)) {
      if (PF["status"] != LF["status"]) {
        Out.Note = "absent with another status";
      }
    } else {
      const Json &PV = PF["value"];
      const Json &LV = LF["value"];
      switch (Spec.Rule) {
        case BOARD_REPORT_RULE::Presence:
        case BOARD_REPORT_RULE::Info:
          break;
        case BOARD_REPORT_RULE::ByWhat:
          if (PV["what"] != LV["what"]) {
            Out.Note = "another thing lies there";
          }
          break;
        case BOARD_REPORT_RULE::Masked: {
          // With mask 0x0F, predicted 0x12 and live 0x13 differ inside the mask. Predicted 0x12
          // and live 0x32 differ only outside it, which gives the "agrees in" note, and that note
          // does not count as a difference.
          uint64_t Pv = PV.get<uint64_t>(), Lv = LV.get<uint64_t>();
          if (((Pv ^ Lv) & Spec.Mask) != 0) {
            Out.Note = "the board layer's bits " + HexValue(Spec.Mask, 0) + " differ";
          } else if (Pv != Lv && Lv != AllOnes(Spec.Width)) {
            Out.Note = "agrees in the board layer's bits " + HexValue(Spec.Mask, 0) + "; other bits are not its own";
          }
          // A live read of all ones that differs from the prediction replaces either note above.
          if (Lv == AllOnes(Spec.Width) && Pv != Lv) {
            Out.Note = "no device";
          }
          break;
        }
        case BOARD_REPORT_RULE::Exact:
          if (PV != LV) {
            // Bytes values list differing offsets; other kinds say only that the values differ.
            // Address values are equal only when both address and what match.
            Out.Note = Spec.Kind == BOARD_REPORT_KIND::Bytes
                           ? ByteDifferences(PV.get<std::string>(), LV.get<std::string>())
                           : "values differ";
          }
          break;
      }
    }
    // Any note counts as a difference except one that starts with "agrees"; for example, "absent
    // with another status" counts.
    bool Differs = !Out.Note.empty() && Out.Note.rfind("agrees", 0) != 0;
    if (Differs) {
      Out.Outcome = Verdict::Differs;
      // When several matching devices are missing, the last one's note is kept.
      for (const auto &D : Devices()) {
        if (InDevice(D, Spec.Key) && Missing.count(D.Name) != 0) {
          Out.Outcome = Verdict::NoDevice;
          Out.Note = Missing[D.Name];
        }
      }
      for (const auto &Dependent : SmbusDependents()) {
        if (NoSmbus && Spec.Key.rfind(Dependent.Prefix, 0) == 0 && (!Dependent.OnlyWithSmbNvsArea || SmbNvsArea)) {
          Out.Outcome = Verdict::NoDevice;
          Out.Note = "no SMBus host controller on the live board: " + Dependent.Why;
        }
      }
    }
    Lines.push_back(Out);
  }
  return Lines;
}

// Writes one line per fact, then the totals. Info lines appear in no total. The return value is
// the number of unexplained differences, 0 when every judged fact agrees or is explained by a
// missing device.
size_t WriteComparison(std::ostream &Out, const std::vector<Line> &Lines) {
  size_t Agree = 0, Explained = 0;
  std::vector<std::string> Differing;
  Out << "== Board-layer report, " << BOARD_REPORT_SCHEMA_NAME << " version " << BOARD_REPORT_SCHEMA_VERSION
      << ": prediction | live\n";
  for (const auto &L : Lines) {
    const char *Tag = "agrees";
    switch (L.Outcome) {
      case Verdict::Agrees: Tag = "agrees"; Agree++; break;
      case Verdict::Info: Tag = "info"; break;
      case Verdict::NoDevice: Tag = "no device"; Explained++; break;
      case Verdict::Differs: Tag = "DIFFERS"; Differing.push_back(L.Key); break;
    }
    // The head is 96 bytes: two spaces, the tag padded to 9, then the key padded to 40. snprintf
    // cuts off a key longer than 82 characters.
    char Head[96];
    std::snprintf(Head, sizeof(Head), "  %-9s %-40s ", Tag, L.Key.c_str());
    Out << Head << L.Predicted << " | " << L.Live;
    if (!L.Note.empty()) {
      Out << "  -- " << L.Note;
    }
    Out << "\n";
  }
  Out << "== " << Agree << " agree, " << Explained << " explained by a missing device, " << Differing.size()
      << " unexplained difference(s)";
  for (size_t Index = 0; Index < Differing.size(); Index++) {
    Out << (Index == 0 ? ": " : ", ") << Differing[Index];
  }
  Out << "\n";
  return Differing.size();
}

}  // namespace report_compare
