// Why a board image is or is not resident: the depex decoder on malformed and
// well-formed byte code, and the report's image facts gathered on the
// simulated board with a firmware volume of the board's files, with and
// without an SMBus host controller, and the reasons a comparison prints.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Board.h"
#include "BootReport.h"
#include "BoardDepex.h"
#include "BoardReport.h"
#include "Depex.h"
#include "DriverSupportLib.h"
#include "ReportCompare.h"
#include "uefi/FirmwareVolume2.h"

namespace {

using nlohmann::json;

// Parses the text and copies its bytes into an EFI_GUID, so names from the tables below can be
// compared with the GUIDs the UEFI code passes.
EFI_GUID GuidOf(const std::string &Text) {
  fvpack::Guid Parsed = fvpack::Guid::Parse(Text);
  EFI_GUID Value;
  std::memcpy(&Value, &Parsed, sizeof(Value));
  return Value;
}

const char *const kSmbusHc = "E49D33ED-513D-4634-B698-6F55AA751C1B";
const char *const kMetronome = "26BACCB2-6F42-11D4-BCE7-0080C73C8881";
const char *const kVariable = "1E5668E2-8481-11D4-BCF1-0080C73C8881";
const char *const kVariableWrite = "6441F818-6362-4E44-B570-7DBA31DD2453";
const char *const kUnnamed = "01234567-89AB-CDEF-0123-456789ABCDEF";

// One PUSH instruction: the opcode byte, then the GUID's 16 bytes as they lie in memory, 17 bytes
// in all.
std::vector<uint8_t> Push(const std::string &Guid) {
  fvpack::Guid Value = fvpack::Guid::Parse(Guid);
  std::vector<uint8_t> Code = {0x02};
  const uint8_t *Raw = reinterpret_cast<const uint8_t *>(&Value);
  Code.insert(Code.end(), Raw, Raw + 16);
  return Code;
}

// Concatenates instruction byte strings in order, so a case can be written as a sequence of
// opcodes.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Copies of the decoder's outputs, which outlive the buffers Decode hands it.
struct Decoded {
  EFI_STATUS Status;
  bool Holds;
  std::string Text;
  std::string Missing;
};

// Decodes Code against the Installed set and returns the decoder's status, verdict, expression
// text and missing names. The lambda captures nothing, so it reads the set through the static
// Present, which is overwritten before each call. Work is reused across calls. Result starts with
// Holds TRUE, so each rejected case below shows that the decoder itself clears it. Text gets
// TextSize bytes and Missing gets 256.
Decoded Decode(const std::vector<uint8_t> &Code, const std::set<std::string> &Installed, size_t TextSize = 512) {
  static BOARD_DEPEX_WORK Work;
  static std::set<std::string> Present;
  Present = Installed;
  std::vector<CHAR8> Text(TextSize), Missing(256);
  BOARD_DEPEX_RESULT Result = {TRUE, Text.data(), Missing.data()};
  auto IsPresent = [](const EFI_GUID &Guid, VOID *) -> BOOLEAN {
    for (const auto &Name : Present) {
      if (CompareGuid(GuidOf(Name), Guid)) {
        return TRUE;
      }
    }
    return FALSE;
  };
  EFI_STATUS Status =
      BoardDepexDecode(Code.data(), Code.size(), IsPresent, nullptr, Work, Result, Text.size(), Missing.size());
  return {Status, Result.Holds != FALSE, Text.data(), Missing.data()};
}

TEST(BoardDepexDecode, RefusesByteCodeTheDispatcherWouldNotEvaluate) {
  const std::vector<uint8_t> True = {0x06}, And = {0x03}, Not = {0x05}, End = {0x08};
  // DeepStack is 33 TRUEs, then 32 ANDs, then END: one value is left at the end, but the stack
  // reaches 33. DeepNesting is TRUE, then 33 NOTs, then END: the stack never holds more than one
  // value, but the expression nests 33 deep. Long is 1025 bytes ending in END, one byte over the
  // limit.
  std::vector<uint8_t> DeepStack, DeepNesting = True, Long(1025, 0x06);
  for (int Index = 0; Index < 33; Index++) {
    DeepStack.push_back(0x06);
    DeepNesting.push_back(0x05);
  }
  for (int Index = 0; Index < 32; Index++) {
    DeepStack.push_back(0x03);
  }
  DeepStack.push_back(0x08);
  DeepNesting.push_back(0x08);
  Long.back() = 0x08;
  std::vector<uint8_t> TruncatedPush = Push(kSmbusHc);
  // Keeps the opcode and only 9 of the operand's 16 bytes.
  TruncatedPush.resize(10);
  const struct {
    const char *What;
    std::vector<uint8_t> Code;
    EFI_STATUS Status;
  } Cases[] = {
      {"empty section", {}, EFI_BAD_BUFFER_SIZE},
      {"longer than 1024 bytes", Long, EFI_BAD_BUFFER_SIZE},
      {"unknown opcode 0x0A", {0x0A, 0x08}, EFI_INVALID_PARAMETER},
      {"opcode 0xFF", {0x06, 0xFF, 0x08}, EFI_INVALID_PARAMETER},
      {"PUSH operand past the end", TruncatedPush, EFI_INVALID_PARAMETER},
      {"AND with one operand", Join({True, And, End}), EFI_INVALID_PARAMETER},
      {"NOT with none", Join({Not, True, End}), EFI_INVALID_PARAMETER},
      {"no END", Join({True, True, And}), EFI_INVALID_PARAMETER},
      {"bytes after END", Join({True, End, True}), EFI_INVALID_PARAMETER},
      {"END with two values", Join({True, True, End}), EFI_INVALID_PARAMETER},
      {"END alone", End, EFI_INVALID_PARAMETER},
      {"BEFORE not alone", Join({{0x00}, Push(kSmbusHc), True, End}), EFI_INVALID_PARAMETER},
      {"AFTER cut short", {0x01, 0x08}, EFI_INVALID_PARAMETER},
      {"SOR after the start", Join({True, {0x09}, End}), EFI_INVALID_PARAMETER},
      {"stack deeper than 32", DeepStack, EFI_OUT_OF_RESOURCES},
      {"NOT nested deeper than 32", DeepNesting, EFI_OUT_OF_RESOURCES},
  };
  // Nothing is installed here, so an empty Missing shows that a refused program names nothing,
  // whatever it pushes.
  for (const auto &C : Cases) {
    Decoded Out = Decode(C.Code, {});
    EXPECT_EQ(Out.Status, C.Status) << C.What;
    EXPECT_FALSE(Out.Holds) << C.What;
    EXPECT_EQ(Out.Missing, "") << C.What;
  }
  // Text that does not fit is cut, NUL-terminated, and said so.
  Decoded Cut = Decode(fvpack::CompileDepex("gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid"), {}, 8);
  // With 8 bytes of room, the text keeps 7 characters plus the NUL: "(gEfiSm".
  EXPECT_EQ(Cut.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Cut.Text, "(gEfiSm");
}

TEST(BoardDepexDecode, WritesTheExpressionParenthesisedAndNamesWhatIsMissing) {
  const struct {
    const char *Expression;
    std::set<std::string> Installed;
    const char *Text;
    bool Holds;
    const char *Missing;
  } Cases[] = {
      {"gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid", {kMetronome},
       "(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)", false, "gEfiSmbusHcProtocolGuid"},
      {"gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid", {kMetronome, kSmbusHc},
       "(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)", true, ""},
      {"gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid AND gEfiSmbusHcProtocolGuid", {},
       "((gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid) AND gEfiSmbusHcProtocolGuid)", false,
       "gEfiVariableArchProtocolGuid gEfiAcpiSdtProtocolGuid gEfiSmbusHcProtocolGuid"},
      // AND binds tighter than OR in the manifests; the text shows how the bytes group.
      {"gEfiSmbusHcProtocolGuid OR gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid",
       {kVariable, kVariableWrite},
       "(gEfiSmbusHcProtocolGuid OR (gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid))", true, ""},
      {"NOT 01234567-89AB-CDEF-0123-456789ABCDEF AND TRUE", {kUnnamed},
       "(NOT 01234567-89AB-CDEF-0123-456789ABCDEF AND TRUE)", false, ""},
      {"(01234567-89AB-CDEF-0123-456789ABCDEF OR gEfiSmbusHcProtocolGuid) AND 01234567-89AB-CDEF-0123-456789ABCDEF",
       {}, "((01234567-89AB-CDEF-0123-456789ABCDEF OR gEfiSmbusHcProtocolGuid) AND 01234567-89AB-CDEF-0123-456789ABCDEF)",
       false, "01234567-89AB-CDEF-0123-456789ABCDEF gEfiSmbusHcProtocolGuid"},
      {"TRUE", {}, "TRUE", true, ""},
      {"FALSE", {}, "FALSE", false, ""},
      {"AFTER 01234567-89AB-CDEF-0123-456789ABCDEF", {}, "AFTER 01234567-89AB-CDEF-0123-456789ABCDEF", true, ""},
  };
  // Missing lists each absent pushed GUID once, in the order the expression names it. The repeated
  // unnamed GUID appears once in Missing. Under NOT, an installed GUID makes the AND false, yet
  // nothing is missing. FALSE fails with an empty list, and AFTER holds on its own.
  for (const auto &C : Cases) {
    Decoded Out = Decode(fvpack::CompileDepex(C.Expression), C.Installed);
    EXPECT_EQ(Out.Status, EFI_SUCCESS) << C.Expression;
    EXPECT_EQ(Out.Text, C.Text) << C.Expression;
    EXPECT_EQ(Out.Holds, C.Holds) << C.Expression;
    EXPECT_EQ(Out.Missing, C.Missing) << C.Expression;
  }
}

// A firmware volume of the board's files, each with a depex section (one
// file left out, one with malformed byte code), as a platform's DXE core
// publishes it through EFI_FIRMWARE_VOLUME2_PROTOCOL.
struct TestVolume {
  // Only ReadFile and ReadSection are set, in SetUp. The report is expected to call no other
  // member.
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  std::map<std::string, std::vector<uint8_t>> Files;  // registry GUID -> depex section body

  // The callbacks are plain functions that get only the protocol pointer, so they find the files
  // through this pointer. SetUp sets it before any report is gathered.
  static TestVolume *Self;

  // Answers only a query for size and type, made with *Buffer null. A GUID not in Files gets
  // EFI_NOT_FOUND, which is how LegacyUart0Dxe and NvsAreaDxe come out as not carried.
  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, VOID **Buffer,
                                    UINTN *Size, EFI_FV_FILETYPE *Type, EFI_FV_FILE_ATTRIBUTES *Attributes,
                                    UINT32 *Authentication) {
    for (const auto &[Guid, Depex] : Self->Files) {
      if (CompareGuid(GuidOf(Guid), *Name)) {
        if (*Buffer != nullptr) {
          return EFI_UNSUPPORTED;  // the report only asks whether the file is there
        }
        *Size = Depex.size() + 4;
        *Type = 0x07;  // EFI_FV_FILETYPE_DRIVER
        *Attributes = 0;
        *Authentication = 0;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  // Returns the depex body only for a request of type 0x13, instance 0, with no caller buffer. The
  // copy goes into pool memory from gBS, so gBS must already point at the simulator's boot
  // services, as Gather arranges. An empty body counts as no section.
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, UINT8 Type,
                                       UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
    for (const auto &[Guid, Depex] : Self->Files) {
      if (!CompareGuid(GuidOf(Guid), *Name)) {
        continue;
      }
      if (Type != 0x13 || Instance != 0 || *Buffer != nullptr || Depex.empty()) {
        return EFI_NOT_FOUND;
      }
      EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, Depex.size(), Buffer);
      if (!EFI_ERROR(Status)) {
        std::memcpy(*Buffer, Depex.data(), Depex.size());
        *Size = Depex.size();
        *Authentication = 0;
      }
      return Status;
    }
    return EFI_NOT_FOUND;
  }
};
// Stays null until SetUp points it at the fixture's volume.
TestVolume *TestVolume::Self = nullptr;

// The board's files by FFS GUID with their manifests' expressions.
const struct {
  const char *Name;
  const char *File;
  const char *Expression;
} kBoardFiles[] = {
    {"BoardDxeAnchor", "71A0644B-8546-4B20-B41C-E01F48E9C5D1", "TRUE"},
    {"TavrinOntraDxe", "66E26D62-1EE1-44F8-8DFA-4755D8DB4055",
     "gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid"},
    {"SmbNvsAreaDxe", "AEEC2189-28BF-4669-A1D7-44A4EAC6A957",
     "gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid AND gEfiSmbusHcProtocolGuid"},
    {"TAVRIN_PsuAtAtxModeSwitch", "0042BD7F-524A-4016-B764-F9BD8E22D164",
     "gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid"},
    {"I2cBusSpeedDxe", "7E8F5565-71D4-47CB-92B4-7999A0695774", "TRUE"},
};
// Loaded as an image in SetUp and given malformed byte code in the volume, so the report's depex
// facts for it carry the decoder's error.
const char *const kMalformedFile = "9FD5FF7B-9734-4BB3-9E2F-AB659E0897F5";  // SetupHookDxe

class ImageReasonsOnSimulator : public ::testing::Test {
 protected:
  // Loads nine images and signals ReadyToBoot. NvsAreaDxe is neither loaded nor in the volume.
  // Some loaded images, such as LegacyUart0Dxe, are not in the volume either. The volume is filled
  // afterwards with each board file's compiled expression.
  void SetUp() override {
    Board = std::make_unique<sim::Board>();
    Board->SetDefaultVariables();
    std::ifstream In(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml", std::ios::binary);
    std::vector<uint8_t> Dsdt((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Board->InstallDsdt(Dsdt);
    for (const char *Name : {"BoardDxeAnchor", "TavrinOntraDxe", "TavrinOntraWatchdogDxe", "SmbNvsAreaDxe",
                             "TAVRIN_PsuAtAtxModeSwitch", "I2cBusSpeedDxe", "SetupHookDxe", "LegacyUart0Dxe",
                             "LegacyUart1Dxe"}) {
      Board->Core().LoadImage(std::filesystem::absolute(std::string(IMAGE_DIR) + "/" + Name + ".so").string(), Name);
    }
    Board->Core().SignalReadyToBoot();
    for (const auto &File : kBoardFiles) {
      Volume.Files[File.File] = fvpack::CompileDepex(File.Expression);
    }
    // TRUE, AND, END: the program the first test refuses with EFI_INVALID_PARAMETER.
    Volume.Files[kMalformedFile] = {0x06, 0x03, 0x08};  // AND with one operand
    Volume.Protocol.ReadFile = TestVolume::ReadFile;
    Volume.Protocol.ReadSection = TestVolume::ReadSection;
    TestVolume::Self = &Volume;
  }

  // The report as the application gathers it, after the platform installed
  // the volume and the architectural protocols the board's depexes name.
  json Gather() {
    // The report reaches the firmware through these globals, so they are set from the simulator's
    // system table first and cleared once the report is written.
    gST = Board->Core().SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
    EFI_HANDLE Handle = nullptr;
    // Handle starts null, so a new handle is made. The loop below adds the architectural protocols
    // to that same handle.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                            &Volume.Protocol),
              EFI_SUCCESS);
    // Static, so the interface pointer installed for all three protocols still points at live
    // storage after Gather returns.
    static UINT8 Stand;
    for (const char *Arch : {kMetronome, kVariable, kVariableWrite}) {
      EFI_GUID Guid = GuidOf(Arch);
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, &Stand), EFI_SUCCESS);
    }
    // 64 KiB for the JSON text. Overflow is checked before parsing, so a cut document fails the
    // test rather than the parse.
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

  std::unique_ptr<sim::Board> Board;
  TestVolume Volume;
};

// A fact that was read: success status plus the value.
json Value(json V) { return json{{"status", "EFI_SUCCESS"}, {"value", std::move(V)}}; }
// A fact that could not be read: its status alone, with no value key.
json Absent(const char *Status) { return json{{"status", Status}}; }

// gEfiAcpiSdtProtocolGuid is not installed by Gather, yet SmbNvsAreaDxe never lists it as missing,
// so the simulated board supplies it.
TEST_F(ImageReasonsOnSimulator, ReportsCarriedDepexAndMissingWithAndWithoutAnSmbusHostController) {
  const json SmbusDepex = Value("(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)");
  const json NvsDepex = Value("((gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid) AND gEfiSmbusHcProtocolGuid)");
  const struct {
    bool Smbus;
    const char *Image;
    json Carried, Depex, Missing;
  } Cases[] = {
      {true, "TavrinOntraDxe", Value(true), SmbusDepex, Value("")},
      {false, "TavrinOntraDxe", Value(true), SmbusDepex, Value("gEfiSmbusHcProtocolGuid")},
      {true, "SmbNvsAreaDxe", Value(true), NvsDepex, Value("")},
      {false, "SmbNvsAreaDxe", Value(true), NvsDepex, Value("gEfiSmbusHcProtocolGuid")},
      {false, "TAVRIN_PsuAtAtxModeSwitch", Value(true),
       Value("(gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid)"), Value("")},
      {false, "BoardDxeAnchor", Value(true), Value("TRUE"), Value("")},
      {true, "SetupHookDxe", Value(true), Absent("EFI_INVALID_PARAMETER"), Absent("EFI_INVALID_PARAMETER")},
      {true, "LegacyUart0Dxe", Value(false), Absent("EFI_NOT_FOUND"), Absent("EFI_NOT_FOUND")},
      {true, "NvsAreaDxe", Value(false), Absent("EFI_NOT_FOUND"), Absent("EFI_NOT_FOUND")},
  };
  // The run with SMBus comes first, because Uninstall is not undone for the second Gather.
  for (bool Smbus : {true, false}) {
    if (!Smbus) {
      Board->Smbus().Uninstall();
    }
    json Report = Gather();
    for (const auto &C : Cases) {
      // Only the two images whose depex names SMBus are checked against the matching run. Every
      // other case is checked in both runs.
      if (C.Smbus != Smbus && (std::string(C.Image) == "TavrinOntraDxe" || std::string(C.Image) == "SmbNvsAreaDxe")) {
        continue;
      }
      std::string Prefix = std::string("image.") + C.Image + ".";
      const json &Facts = Report["facts"];
      EXPECT_EQ(Facts[Prefix + "carried"], C.Carried) << Prefix << " SMBus " << Smbus;
      EXPECT_EQ(Facts[Prefix + "depex"], C.Depex) << Prefix << " SMBus " << Smbus;
      EXPECT_EQ(Facts[Prefix + "depex_missing"], C.Missing) << Prefix << " SMBus " << Smbus;
    }
  }
}

// The prediction decodes each manifest's compiled depex the same way and
// evaluates it against the simulated platform (whose core gives the
// architectural services itself): without the SMBus host controller the two
// images that wait for it name it; the image the boot did not load is not carried.
TEST_F(ImageReasonsOnSimulator, ThePredictionNamesWhatTheDepexLacks) {
  // Mirrors the previous test, but takes the facts from the simulator's prediction rather than
  // from a gathered report.
  for (bool Smbus : {true, false}) {
    if (!Smbus) {
      Board->Smbus().Uninstall();
    }
    json Facts = json::parse(sim::BootReport(*Board).FactsDocument())["facts"];
    const json Missing = Value(Smbus ? "" : "gEfiSmbusHcProtocolGuid");
    EXPECT_EQ(Facts["image.TavrinOntraDxe.depex_missing"], Missing) << Smbus;
    EXPECT_EQ(Facts["image.SmbNvsAreaDxe.depex_missing"], Missing) << Smbus;
    EXPECT_EQ(Facts["image.SmbNvsAreaDxe.depex"],
              Value("((gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid) AND gEfiSmbusHcProtocolGuid)"));
    // LegacyUart1Dxe is not among the volume's files, yet the prediction expects it carried with
    // nothing missing.
    EXPECT_EQ(Facts["image.LegacyUart1Dxe.depex_missing"], Value("")) << Smbus;
    EXPECT_EQ(Facts["image.LegacyUart1Dxe.carried"], Value(true));
    EXPECT_EQ(Facts["image.NvsAreaDxe.carried"], Value(false));
    EXPECT_EQ(Facts["image.NvsAreaDxe.depex"], Absent("EFI_NOT_FOUND"));
  }
}

TEST(ImageReason, TellsUnmetDepexFromAFailedEntryAndFromAFileNotCarried) {
  // A null Resident stands for an image that is not resident: its file and resident facts become
  // EFI_NOT_FOUND. A null Carried leaves out the carried and depex facts, as a version 1 report
  // would.
  auto Facts = [](json Resident, json Carried, json Depex, json Missing) {
    json F = {{"image.X.file", Resident == nullptr ? Absent("EFI_NOT_FOUND") : Value("Fv(1)/FvFile(2)")},
              {"image.X.resident", Resident == nullptr ? Absent("EFI_NOT_FOUND") : Resident}};
    if (Carried != nullptr) {
      F["image.X.carried"] = Carried;
      F["image.X.depex"] = Depex;
      F["image.X.depex_missing"] = Missing;
    }
    return F;
  };
  const json NotFound = Absent("EFI_NOT_FOUND");
  const struct {
    const char *What;
    json Facts;
    const char *Reason;
  } Cases[] = {
      {"resident", Facts(Value(true), Value(true), Value("TRUE"), Value("")), "resident"},
      {"depex unmet", Facts(nullptr, Value(true), Value("(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)"),
                            Value("gEfiSmbusHcProtocolGuid")),
       "depex unmet: gEfiSmbusHcProtocolGuid absent"},
      {"entry failed", Facts(nullptr, Value(true), Value("gEfiVariableArchProtocolGuid"), Value("")),
       "dispatched, not resident (entry failed or unloaded)"},
      {"no depex section", Facts(nullptr, Value(true), NotFound, NotFound),
       "dispatched, not resident (entry failed or unloaded)"},
      {"not carried", Facts(nullptr, Value(false), NotFound, NotFound), "not carried in any firmware volume"},
      {"malformed depex", Facts(nullptr, Value(true), Absent("EFI_INVALID_PARAMETER"), Absent("EFI_INVALID_PARAMETER")),
       "carried, depex unreadable (EFI_INVALID_PARAMETER), not resident"},
      {"version 1", Facts(nullptr, nullptr, nullptr, nullptr), "not resident (a version 1 report does not say why)"},
  };
  // The expected reasons split as follows. Resident wins first. A non-empty missing list gives
  // "depex unmet". A carried image with a readable depex, or with none found, and nothing missing
  // was dispatched. Carried false means it was not carried. Any other depex status is unreadable.
  // No carried fact gives the version 1 wording.
  for (const auto &C : Cases) {
    EXPECT_EQ(report_compare::ImageReason(C.Facts, "X"), C.Reason) << C.What;
  }
}

}  // namespace
