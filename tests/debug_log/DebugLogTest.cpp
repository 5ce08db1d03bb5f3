// The DEBUG images' messages on the simulated board, as the platform's
// status-code protocol receives them: each one an EFI_DEBUG_CODE with a
// debug record, from the image that made it under that image's file GUID;
// the decisions of each entry and notification with their values; every
// controller transaction with its status; the failure paths. And the DEBUG
// images do the same work as the RELEASE ones.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "BoardImages.h"
#include "BoardTestSupport.h"
#include "NvsAreaProtocol.h"
#include "StatusCodeRecorder.h"
#include "uefi/StatusNames.h"

namespace {

// Fixed by PI: EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED,
// the debug data type, the 20-byte header and the record behind it.
constexpr UINT32 kDebugCode = 0x00000003;
constexpr UINT32 kDxeBsDriverUnspecified = 0x03050000;
// The same GUID as a struct, for the core's lookup log and for counting LocateProtocol calls.
const EFI_GUID kStatusCodeProtocolGuid = {0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
// Kept as raw bytes because it is compared with memcmp against the record bytes, not field by
// field.
const uint8_t kDebugDataType[16] = {0x46, 0x92, 0x4E, 0x9A, 0x53, 0xD5, 0xD5, 0x11,
                                    0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9};
// 2 bytes of header size, 2 bytes of data size and 16 bytes of type GUID: 2 + 2 + 16 = 20. The
// test below reads exactly these three from Data[0..1], Data[2..3] and Data[4..19].
constexpr size_t kHeaderSize = 20;
// 4 + 96 = 100, so the format string starts at byte 120 of the report's data, counting the 20-byte
// header.
constexpr size_t kFormatOffset = 4 + 12 * 8;  // behind the error level and twelve slots
// The error level that a message about a failed controller transaction must carry.
constexpr UINT32 kDebugError = 0x80000000;

// Does no checking: a missing file yields an empty vector, and the board then gets an empty DSDT.
std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The image's FFS file GUID as its manifest gives it.
EFI_GUID ManifestGuid(const std::string &Image) {
  // Searches the whole driver source tree. The first manifest named after the image that has a
  // matching guid line decides. A manifest without such a line is passed over, and the search goes
  // on to later entries.
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(DRIVER_SOURCE_DIR)) {
    if (Entry.path().filename() != Image + ".manifest") {
      continue;
    }
    std::ifstream In(Entry.path());
    std::string Line;
    std::smatch Match;
    // Allows leading blanks and blanks around '='. Because regex_search is used, text after the
    // twelve-digit group is ignored.
    const std::regex GuidLine(
        R"(^\s*guid\s*=\s*([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12}))");
    while (std::getline(In, Line)) {
      if (std::regex_search(Line, Match, GuidLine)) {
        EFI_GUID Guid{};
        // The first three groups are parsed as numbers and stored into the fields, so the struct
        // gets host byte order as EFI_GUID expects.
        Guid.Data1 = static_cast<UINT32>(std::stoul(Match[1], nullptr, 16));
        Guid.Data2 = static_cast<UINT16>(std::stoul(Match[2], nullptr, 16));
        Guid.Data3 = static_cast<UINT16>(std::stoul(Match[3], nullptr, 16));
        // The last two groups join into 16 hex digits, split into eight bytes in written order.
        // Example: "AABB" and "CCDDEEFF0011" give Data4 = AA BB CC DD EE FF 00 11.
        std::string Rest = Match[4].str() + Match[5].str();
        for (size_t Index = 0; Index < 8; Index++) {
          Guid.Data4[Index] = static_cast<UINT8>(std::stoul(Rest.substr(2 * Index, 2), nullptr, 16));
        }
        return Guid;
      }
    }
  }
  // Records the missing manifest without stopping the test. The value-initialised GUID returned
  // then fails the caller's comparison as well.
  ADD_FAILURE() << "no manifest for " << Image;
  return {};
}

// Uppercase digits after "0x" with no zero padding, e.g. 2816 gives "0xB00". Expected messages are
// built with it, so it must match the form the images print.
std::string Hex(uint64_t Value) {
  std::ostringstream Out;
  Out << "0x" << std::uppercase << std::hex << Value;
  return Out.str();
}

// A board with its default configuration and the fixture DSDT, booting the
// ten images of one flavour with the status-code protocol installed first.
class DebugBoot {
 public:
  // Recorder is built from Board.Core(), so Board must stay declared before Recorder. Members are
  // initialised in declaration order, not in the order of this list. With InstallStatusCode false,
  // a test can load images before the protocol exists.
  explicit DebugBoot(bool Debug = true, bool InstallStatusCode = true) : Recorder(Board.Core()), Debug(Debug) {
    Board.SetDefaultVariables();
    // The fixture DSDT gives the power-supply image its _S1/_S5 lookup and checksum messages.
    Board.InstallDsdt(ReadFile(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml"));
    if (InstallStatusCode) {
      Recorder.Install();
    }
  }
  // Loads every image of the chosen flavour in BOARD_IMAGE_NAMES order and runs each entry point.
  // ReadyToBoot is signalled once, after all of them, so entry messages always come before
  // notification messages.
  void Boot() {
    for (const char *Name : {BOARD_IMAGE_NAMES}) {
      std::string Dir = Debug ? DEBUG_IMAGE_DIR : IMAGE_DIR;
      // The shared object is given an absolute path, so the result does not depend on the test's
      // working directory.
      Core().LoadImage(std::filesystem::absolute(Dir + "/" + Name + ".so").string(), Name);
    }
    Core().SignalReadyToBoot();
  }
  sim::DxeCore &Core() { return Board.Core(); }
  // The image's messages without their line ends: those its own code names
  // it in, and the support library's while it was the running image. (A
  // message of TavrinOntraDxe's protocol code comes while its consumer runs.)
  std::vector<std::string> Lines(const std::string &Image) const {
    std::vector<std::string> Result;
    for (const sim::StatusCodeReport &Report : Recorder.Reports()) {
      std::string Text = Report.Text;
      // rfind(prefix, 0) == 0 is a prefix test. A message is kept if it names the image, or if it
      // is the support library's LocateDsdt message made while this image was the running one.
      if (Text.rfind(Image + ": ", 0) != 0 && !(Report.Image == Image && Text.rfind("LocateDsdt: ", 0) == 0)) {
        continue;
      }
      // Strips at most one trailing newline, so expectations are written without it.
      if (!Text.empty() && Text.back() == '\n') {
        Text.pop_back();
      }
      Result.push_back(Text);
    }
    return Result;
  }
  // Walks the interfaces the named image installed and returns the one under the NVS area protocol
  // GUID. Returns nullptr if the image installed none. EXPECT_NE records a missing image without
  // stopping the test.
  NVS_AREA_PROTOCOL *NvsAreaOf(const std::string &Image) {
    sim::LoadedImage *Loaded = Core().FindImage(Image);
    EXPECT_NE(Loaded, nullptr) << Image;
    // Converts the test side's byte form into the struct the core's GUID comparison takes.
    const EFI_GUID Guid = boardtest::AsGuid(fixed::nvs::kProtocolGuid);
    for (const auto &[Handle, Protocol] : Core().InterfacesIn(*Loaded)) {
      if (CompareGuid(Protocol, Guid)) {
        return static_cast<NVS_AREA_PROTOCOL *>(Core().Find(Handle, Guid));
      }
    }
    return nullptr;
  }

  // Owns the simulated core and devices that every call above reaches through Core().
  sim::Board Board;
  // Holds every status-code report in arrival order; its Install puts the protocol on the core.
  sim::StatusCodeRecorder Recorder;
  // Selects DEBUG_IMAGE_DIR or IMAGE_DIR when Boot loads the images.
  bool Debug;
};

// Indents each message by two spaces for the failure output.
std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += "  " + Line + "\n";
  }
  return Text;
}

// Expected appear among Lines in this order (others may come between); an
// entry starting "re:" is a regular expression the whole line must match.
bool LineMatches(const std::string &Line, const std::string &Expected) {
  // After "re:", regex_match must cover the whole line, not just a part of it.
  if (Expected.rfind("re:", 0) == 0) {
    return std::regex_match(Line, std::regex(Expected.substr(3)));
  }
  return Line == Expected;
}

// One cursor moves forward only, and each expectation takes the first matching line at or after
// it. This enforces order and keeps one message from satisfying two expectations. Example: lines
// A, X, B pass for A then B, but fail for B then A. Only the first missing line is reported,
// together with all the messages.
void ExpectInOrder(const std::vector<std::string> &Lines, const std::vector<std::string> &Expected,
                   const std::string &What) {
  size_t At = 0;
  for (const std::string &Line : Expected) {
    while (At < Lines.size() && !LineMatches(Lines[At], Line)) {
      At++;
    }
    if (At == Lines.size()) {
      ADD_FAILURE() << What << ": missing, or out of order: \"" << Line << "\"\nmessages:\n" << Joined(Lines);
      return;
    }
    At++;
  }
}

// Uses regex_search, so the pattern may match anywhere in a line. The cases use alternation such
// as "armed|described" to forbid several messages at once.
void ExpectNone(const std::vector<std::string> &Lines, const std::string &Pattern, const std::string &What) {
  for (const std::string &Line : Lines) {
    EXPECT_FALSE(std::regex_search(Line, std::regex(Pattern))) << What << ": unexpected \"" << Line << "\"";
  }
}

// Checks every report from a full DEBUG boot against the fixed PI numbers and the record layout.
TEST(DebugRecords, EveryMessageIsADebugCodeUnderItsImagesFileGuid) {
  DebugBoot Boot;
  Boot.Boot();
  const auto &Reports = Boot.Recorder.Reports();
  ASSERT_FALSE(Reports.empty());
  std::set<std::string> Reporting;
  for (const sim::StatusCodeReport &Report : Reports) {
    SCOPED_TRACE(Report.Image + ": " + Report.Format);
    EXPECT_EQ(Report.Type, kDebugCode);
    EXPECT_EQ(Report.Value, kDxeBsDriverUnspecified);
    EXPECT_EQ(Report.Instance, 0u);
    ASSERT_TRUE(Report.HasCallerId);
    // The image whose code made the message: the one it names, or for the
    // support library's messages the running one.
    std::string Image = Report.Image;
    // A message whose text begins with an image's name belongs to that image. Any other message,
    // for instance the library's LocateDsdt message, belongs to the image that was running.
    for (const char *Name : {BOARD_IMAGE_NAMES}) {
      if (Report.Text.rfind(std::string(Name) + ": ", 0) == 0) {
        Image = Name;
      }
    }
    // The caller ID must be the file GUID from that image's manifest, not some shared value.
    EXPECT_TRUE(CompareGuid(Report.CallerId, ManifestGuid(Image)));
    ASSERT_TRUE(Report.IsDebug);
    // The bytes as a handler reads them: header size, data size, type; the
    // format NUL-terminated at its fixed place, ending the data.
    const std::vector<uint8_t> &Data = Report.Data;
    // 20 + 100 + 1 = 121 bytes is the least possible size: an empty format still needs its NUL.
    ASSERT_GE(Data.size(), kHeaderSize + kFormatOffset + 1);
    // The size fields are little-endian 16-bit values.
    EXPECT_EQ(Data[0] | Data[1] << 8, static_cast<int>(kHeaderSize));
    size_t FormatLength = std::strlen(reinterpret_cast<const char *>(Data.data() + kHeaderSize + kFormatOffset));
    // The data size must end exactly at the format's NUL. A 30-character format gives 100 + 30 + 1
    // = 131.
    EXPECT_EQ(static_cast<size_t>(Data[2] | Data[3] << 8), kFormatOffset + FormatLength + 1);
    EXPECT_EQ(std::memcmp(Data.data() + 4, kDebugDataType, sizeof(kDebugDataType)), 0);
    EXPECT_EQ(Report.Format.size(), FormatLength);
    Reporting.insert(Image);
  }
  // All ten report: each was built DEBUG and found the protocol.
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    // Counted against the set, so each image must own at least one message; an image that reported
    // nothing shows a count of 0.
    EXPECT_EQ(Reporting.count(Name), 1u) << Name << " reported nothing";
  }
}

// The first argument slot must hold the NVS page address the protocol hands out, and every later
// slot must read zero.
TEST(DebugRecords, ArgumentsTravelWidenedToTheirSlots) {
  DebugBoot Boot;
  Boot.Boot();
  // The NVS page address in its 64-bit slot, the region length in a 32-bit
  // one with the slot's upper half clear, unused slots zero.
  const NVS_AREA_PROTOCOL *Nvs = Boot.NvsAreaOf("SmbNvsAreaDxe");
  ASSERT_NE(Nvs, nullptr);
  bool Found = false;
  for (const sim::StatusCodeReport &Report : Boot.Recorder.Reports()) {
    // Picks the NVS-page message by the image that ran and a substring of its format, not by the
    // formatted text.
    if (Report.Image == "SmbNvsAreaDxe" && Report.Format.find("NVS page at") != std::string::npos) {
      Found = true;
      EXPECT_EQ(Report.Arguments[0], Nvs->Area);
      for (size_t Index = 1; Index < Report.Arguments.size(); Index++) {
        EXPECT_EQ(Report.Arguments[Index], 0u) << "slot " << Index;
      }
    }
  }
  EXPECT_TRUE(Found);
}

TEST(DebugMessages, ADefaultBootReportsEachDecisionWithItsValue) {
  DebugBoot Boot;
  Boot.Boot();
  const NVS_AREA_PROTOCOL *Nvs = Boot.NvsAreaOf("SmbNvsAreaDxe");
  ASSERT_NE(Nvs, nullptr);
  // Formatted with Hex, as the image prints it, because the page address is known only after the
  // boot.
  std::string Page = Hex(Nvs->Area);
  // The power-failure register as the driver read and wrote it.
  auto Pm = boardtest::RegisterAccessesIn(Boot.Core().Log(), fixed::chipset::kPowerFailState, 1);
  ASSERT_EQ(Pm.size(), 2u);

  // The default power-up setting enables the watchdog with 300 s, so ReadyToBoot sends the
  // auxiliary code and then arms the watchdog.
  ExpectInOrder(Boot.Lines("TavrinOntraWatchdogDxe"),
                {"TavrinOntraWatchdogDxe: power-up setting, 7 bytes: watchdog enabled, timeout 300 s",
                 "TavrinOntraWatchdogDxe: ReadyToBoot event -> EFI_SUCCESS",
                 "TavrinOntraWatchdogDxe: ReadyToBoot: auxiliary code 3 -> EFI_SUCCESS",
                 "TavrinOntraWatchdogDxe: ReadyToBoot: watchdog armed with 300 s -> EFI_SUCCESS"},
                "watchdog");
  ExpectInOrder(Boot.Lines("SmbNvsAreaDxe"),
                {"SmbNvsAreaDxe: Setup -> EFI_SUCCESS, 233 bytes: option0 1, option1 0, probe 1",
                 "SmbNvsAreaDxe: NVS page at " + Page,
                 "SmbNvsAreaDxe: SMBus I/O base 0xB00 -> 0xB20 for the probe",
                 "SmbNvsAreaDxe: SMBus I/O base back to 0xB00; SbsPresent 1, SbsDevice 0",
                 "SmbNvsAreaDxe: NVS_AREA_PROTOCOL -> EFI_SUCCESS"},
                "NVS area");
  // The _S1 and _S5 lines accept either outcome, since which one occurs depends on the fixture
  // DSDT; only that they come in this order is fixed.
  ExpectInOrder(Boot.Lines("TAVRIN_PsuAtAtxModeSwitch"),
                {"TAVRIN_PsuAtAtxModeSwitch: Setup -> EFI_SUCCESS, 233 bytes: PsuMode 0",
                 "TAVRIN_PsuAtAtxModeSwitch: AmdSetup -> EFI_SUCCESS, 1785 bytes",
                 "TAVRIN_PsuAtAtxModeSwitch: AT mode: power on when power returns",
                 "TAVRIN_PsuAtAtxModeSwitch: power-failure state 0xFED8035B: " + Hex(Pm[0].Value) + " -> " +
                     Hex(Pm[1].Value),
                 "TAVRIN_PsuAtAtxModeSwitch: Setup written, 233 bytes, attributes 0x7 -> EFI_SUCCESS",
                 "TAVRIN_PsuAtAtxModeSwitch: AmdSetup written, byte 389 = 1 -> EFI_SUCCESS",
                 "TAVRIN_PsuAtAtxModeSwitch: ReadyToBoot event -> EFI_SUCCESS",
                 "re:TAVRIN_PsuAtAtxModeSwitch: ReadyToBoot: _S1 (found at DSDT\\+0x[0-9A-F]+|absent at DSDT\\+0x0)",
                 "re:TAVRIN_PsuAtAtxModeSwitch: ReadyToBoot: _S5 (found at DSDT\\+0x[0-9A-F]+|absent at DSDT\\+0x0)",
                 "re:TAVRIN_PsuAtAtxModeSwitch: ReadyToBoot: DSDT checksum 0x[0-9A-F]+ after"},
                "power supply");
}


TEST(DebugMessages, I2cAndUartDecisionsOfADefaultBoot) {
  DebugBoot Boot;
  Boot.Boot();
  ExpectInOrder(Boot.Lines("I2cBusSpeedDxe"),
                {"I2cBusSpeedDxe: ReadyToBoot event -> EFI_SUCCESS",
                 "I2cBusSpeedDxe: ReadyToBoot: I2C0 at 0xFEDC2000 speed 2",
                 "re:I2cBusSpeedDxe: controller at 0xFEDC2000: IC_ENABLE 0x[0-9A-F]+, IC_CON 0x[0-9A-F]+ -> 0x[0-9A-F]+",
                 "I2cBusSpeedDxe: ReadyToBoot: I2C1 at 0xFEDC3000 speed 2",
                 "I2cBusSpeedDxe: ReadyToBoot: I2C2 at 0xFEDC4000 speed 1",
                 "I2cBusSpeedDxe: ReadyToBoot: I2C3 at 0xFEDC5000 speed 0, left alone"},
                "I2C");
  // The IC_CON values in the message are the ones read and written.
  auto Control = boardtest::RegisterAccessesIn(Boot.Core().Log(), fixed::chipset::kI2cBase0 + fixed::chipset::kI2cControl, 4);
  ASSERT_EQ(Control.size(), 2u);
  ExpectInOrder(Boot.Lines("I2cBusSpeedDxe"),
                {"re:I2cBusSpeedDxe: controller at 0xFEDC2000: IC_ENABLE 0x[0-9A-F]+, IC_CON " + Hex(Control[0].Value) +
                 " -> " + Hex(Control[1].Value)},
                "IC_CON values");
  // The two UART images differ only in their number, their base and the offset of their AmdSetup
  // enable byte, so one set of expectations serves both.
  for (const char *Image : {"LegacyUart0Dxe", "LegacyUart1Dxe"}) {
    std::string N = Image == std::string("LegacyUart0Dxe") ? "0" : "1";
    std::string Base = N == "0" ? "0xFEDC9000" : "0xFEDCA000";
    std::string Offset = N == "0" ? "390" : "392";
    ExpectInOrder(Boot.Lines(Image),
                  {std::string(Image) + ": AmdSetup, 1785 bytes: UART" + N + " enable byte 15 at " + Offset,
                   std::string(Image) + ": UART" + N + " described at " + Base + " (memory-mapped), clock 48000000 Hz",
                   "re:" + std::string(Image) + ": UART at " + Base + " found: divisor [0-9]+, frame 0x[0-9A-F]+, IIR 0x[0-9A-F]+",
                   std::string(Image) + ": SERIAL_PORT_INFO_PROTOCOL and device path -> EFI_SUCCESS"},
                  Image);
  }
}

// One configuration change or injected fault, and the messages it must
// bring (in order) and must not.
struct DecisionCase {
  // The test name, so it must be a valid identifier.
  const char *Name;
  // Runs after the default variables and the DSDT are in place, and before any image is loaded.
  std::function<void(DebugBoot &)> Arrange;
  const char *Image;
  std::vector<std::string> Expected;
  // An empty string skips the ExpectNone check.
  const char *Absent;  // a pattern no message of the image may match, or ""
};

// Returns a copy of the stored variable's bytes for the callers to change and write back; Stored
// must not be null.
std::vector<uint8_t> Variable(DebugBoot &Boot, const sim::Variable *Stored) {
  (void)Boot;
  return Stored->Data;
}

// Rewrites the whole variable, so every byte except the one at Offset keeps its default. Offset
// must be below the stored size, because operator[] does not check it.
void SetSetupByte(DebugBoot &Boot, size_t Offset, uint8_t Value) {
  std::vector<uint8_t> Setup = Variable(Boot, boardtest::StoredSetup(Boot.Core()));
  Setup[Offset] = Value;
  boardtest::SetSetup(Boot.Core(), Setup);
}

void SetAmdSetupByte(DebugBoot &Boot, size_t Offset, uint8_t Value) {
  std::vector<uint8_t> AmdSetup = Variable(Boot, boardtest::StoredAmdSetup(Boot.Core()));
  AmdSetup[Offset] = Value;
  boardtest::SetAmdSetup(Boot.Core(), AmdSetup);
}

// Builds the whole power-up setting from zeros and stores the timeout little-endian. Example: 300
// = 0x012C is stored as 0x2C, 0x01.
void SetWatchdog(DebugBoot &Boot, uint8_t Enable, uint16_t Timeout) {
  std::vector<uint8_t> Bytes(fixed::power_up::kSize, 0);
  Bytes[fixed::power_up::kWatchdogEnable] = Enable;
  Bytes[fixed::power_up::kWatchdogTimeout] = static_cast<uint8_t>(Timeout);
  Bytes[fixed::power_up::kWatchdogTimeout + 1] = static_cast<uint8_t>(Timeout >> 8);
  boardtest::SetPowerUpSetting(Boot.Core(), Bytes);
}

// Each case changes one input or injects one fault, names the image whose messages show the
// result, and lists a pattern that must then be missing.
const DecisionCase kDecisionCases[] = {
    {"AtxMode", [](DebugBoot &B) { SetSetupByte(B, fixed::setup::kPsuMode, 1); }, "TAVRIN_PsuAtAtxModeSwitch",
     {"TAVRIN_PsuAtAtxModeSwitch: Setup -> EFI_SUCCESS, 233 bytes: PsuMode 1",
      "TAVRIN_PsuAtAtxModeSwitch: ATX mode: Setup PsuAtAtxMode 2",
      "TAVRIN_PsuAtAtxModeSwitch: Setup written, 233 bytes, attributes 0x7 -> EFI_SUCCESS"},
     "AT mode|power-failure|AmdSetup written|ReadyToBoot"},
    {"AtModeWithoutAmdSetup",
     [](DebugBoot &B) {
       // With AmdSetup gone, AT mode is still chosen and the power-failure register is still
       // handled. The case only requires that the write-back be skipped with a message.
       B.Core().Variables().Erase(fixed::amd_setup::kName, boardtest::AsGuid(fixed::amd_setup::kGuid));
     },
     "TAVRIN_PsuAtAtxModeSwitch",
     {"TAVRIN_PsuAtAtxModeSwitch: AmdSetup -> EFI_NOT_FOUND, 1785 bytes",
      "TAVRIN_PsuAtAtxModeSwitch: AT mode: power on when power returns",
      "TAVRIN_PsuAtAtxModeSwitch: AmdSetup not written: its read failed"},
     "AmdSetup written"},
    {"WatchdogTimeoutRaisedToTheMinimum", [](DebugBoot &B) { SetWatchdog(B, 1, 5); }, "TavrinOntraWatchdogDxe",
     {"TavrinOntraWatchdogDxe: power-up setting, 7 bytes: watchdog enabled, timeout 5 s",
      "TavrinOntraWatchdogDxe: timeout 5 s below the minimum, raised to 24 s",
      "TavrinOntraWatchdogDxe: ReadyToBoot: watchdog armed with 24 s -> EFI_SUCCESS"},
     ""},
    {"WatchdogDisabled", [](DebugBoot &B) { SetWatchdog(B, 0, 300); }, "TavrinOntraWatchdogDxe",
     {"TavrinOntraWatchdogDxe: power-up setting, 7 bytes: watchdog disabled, timeout 300 s",
      "TavrinOntraWatchdogDxe: ReadyToBoot: auxiliary code 3 -> EFI_SUCCESS"},
     "armed"},
    {"NoPowerUpSetting",
     [](DebugBoot &B) {
       // Without the power-up setting, the image reports the failed read and registers nothing for
       // ReadyToBoot, so no ReadyToBoot message of its own may appear.
       B.Core().Variables().Erase(fixed::power_up::kName, boardtest::AsGuid(fixed::power_up::kGuid));
     },
     "TavrinOntraWatchdogDxe", {"TavrinOntraWatchdogDxe: power-up setting not read: EFI_NOT_FOUND"}, "ReadyToBoot"},
    {"UartAtALegacyAddress",
     [](DebugBoot &B) {
       // Enable byte 1 instead of the default 15, together with a PCD selector. The expected lines
       // show the image describing an I/O-port UART instead of the memory-mapped one.
       SetAmdSetupByte(B, fixed::amd_setup::kUart0Enable, 1);
       B.Core().Pcd().Set8(fixed::serial::kPcdTokenUart0, 4);
     },
     "LegacyUart0Dxe",
     {"LegacyUart0Dxe: AmdSetup, 1785 bytes: UART0 enable byte 1 at 390",
      "LegacyUart0Dxe: PCD 446: legacy address selector 4",
      "LegacyUart0Dxe: UART0 described at 0x3F8 (I/O), clock 1843200 Hz"},
     ""},
    {"UartDisabled", [](DebugBoot &B) { SetAmdSetupByte(B, fixed::amd_setup::kUart1Enable, 0); }, "LegacyUart1Dxe",
     {"LegacyUart1Dxe: AmdSetup, 1785 bytes: UART1 enable byte 0 at 392",
      "LegacyUart1Dxe: UART1 disabled: EFI_UNSUPPORTED"},
     "programmed|described"},
    {"UartTransmitterNeverIdle",
     [](DebugBoot &B) {
       // With the transmitter held busy, the image gives up after the read count its message names
       // and installs nothing.
       B.Board.Uart(0).SetDivisor(1);
       B.Board.Uart(0).HoldTransmitterBusyForever();
     },
     "LegacyUart0Dxe",
     {"LegacyUart0Dxe: UART transmitter not idle after 65536 LSR reads: EFI_DEVICE_ERROR"}, "programmed|PROTOCOL"},
    {"UartProgrammed",
     [](DebugBoot &B) {
       // UART1 is found with divisor 1 and LCR 0x1B and is reprogrammed. Divisor 26 matches the
       // 48000000 Hz clock: 48000000 / (16 × 115200) ≈ 26.04.
       B.Board.Uart(1).SetDivisor(1);
       B.Board.Uart(1).SetLineControl(0x1B);
     },
     "LegacyUart1Dxe",
     {"re:LegacyUart1Dxe: UART at 0xFEDCA000 found: divisor 1, frame 0x1B, IIR 0x[0-9A-F]+",
      "LegacyUart1Dxe: UART programmed: divisor 26 (115200 baud), LCR 0x3, FCR 0x1"},
     "left as it is"},
    {"I2cSpeedsOutOfRange",
     [](DebugBoot &B) {
       // The speed bytes are per controller from kSetupI2cSpeed. I2C1 gets 7, which is out of
       // range and left alone. I2C3 gets 3, which is programmed, while its default of 0 would
       // leave it alone.
       SetSetupByte(B, fixed::setup::kI2cSpeed + 1, 7);
       SetSetupByte(B, fixed::setup::kI2cSpeed + 3, 3);
     },
     "I2cBusSpeedDxe",
     {"I2cBusSpeedDxe: ReadyToBoot: I2C1 at 0xFEDC3000 speed 7, left alone",
      "I2cBusSpeedDxe: ReadyToBoot: I2C3 at 0xFEDC5000 speed 3",
      "re:I2cBusSpeedDxe: controller at 0xFEDC5000: IC_ENABLE 0x[0-9A-F]+, IC_CON 0x[0-9A-F]+ -> 0x[0-9A-F]+"},
     "controller at 0xFEDC3000"},
    {"I2cControllerAbsent", [](DebugBoot &B) { B.Core().Bus().Unmap(&B.Board.I2c(2)); }, "I2cBusSpeedDxe",
     {"I2cBusSpeedDxe: controller at 0xFEDC4000 absent (IC_ENABLE reads 0xFFFFFFFF), left alone"}, ""},
    {"I2cDisableNeverCompletes",
     [](DebugBoot &B) { B.Board.I2c(0).SetEnableRegister(1);
       // The controller reports enabled and never finishes disabling. The image stops after the
       // stall count in its message and never reaches its IC_ENABLE/IC_CON message for that
       // controller.
       B.Board.I2c(0).SetDisableNeverCompletes();
     }, "I2cBusSpeedDxe",
     {"I2cBusSpeedDxe: controller at 0xFEDC2000 still enabled after 1001 stalls of 10 us: EFI_TIMEOUT"},
     "controller at 0xFEDC2000: IC_ENABLE"},
    {"NvsPageNotAllocated",
     [](DebugBoot &B) { B.Core().Faults().FailEvery("AllocatePages", EFI_OUT_OF_RESOURCES); }, "SmbNvsAreaDxe",
     {"SmbNvsAreaDxe: NVS page not allocated: EFI_OUT_OF_RESOURCES"}, "NVS_AREA_PROTOCOL"},
    {"NoDsdt", [](DebugBoot &B) { B.Core().Acpi().UninstallProtocol(); }, "SmbNvsAreaDxe",
     {"re:SmbNvsAreaDxe: NVS page at 0x[0-9A-F]+", "SmbNvsAreaDxe: DSDT not found: A000000000000002"},
     "NVS_AREA_PROTOCOL"},
    {"ControllerWithoutAuxiliaryCommands",
     [](DebugBoot &B) { B.Board.Controller().SetCapabilities({0x01, 0x00, 0, 0, 0, 0, 0, 0}); }, "TavrinOntraDxe",
     {"TavrinOntraDxe: capabilities 0x1 (8 bytes), kept for the boot",
      "TavrinOntraDxe: no auxiliary commands (capabilities 0x1): EFI_UNSUPPORTED"},
     "command 0x25"},
};

// Prints only the case name when a case fails.
void PrintTo(const DecisionCase &Case, std::ostream *Out) { *Out << Case.Name; }

// An empty fixture binding TestWithParam to DecisionCase.
class DecisionMessages : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionMessages, CarryTheValuesTheImageActedOn) {
  const DecisionCase &Case = GetParam();
  DebugBoot Boot;
  // Must run before Boot so that the images' entry points see the changed state.
  Case.Arrange(Boot);
  Boot.Boot();
  std::vector<std::string> Lines = Boot.Lines(Case.Image);
  ExpectInOrder(Lines, Case.Expected, Case.Name);
  if (std::strlen(Case.Absent) != 0) {
    ExpectNone(Lines, Case.Absent, Case.Name);
  }
}

// Case names are identifiers, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, DecisionMessages, ::testing::ValuesIn(kDecisionCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Every transaction with the management controller has one message, in the
// transactions' order, naming its command and the status it ended with.
TEST(ControllerTransactions, EachHasOneMessageWithItsStatus) {
  // Runs twice: once with every controller command answered and once with the capabilities command
  // failing.
  for (bool Failing : {false, true}) {
    SCOPED_TRACE(Failing ? "configuration reads fail" : "controller answers");
    DebugBoot Boot;
    if (Failing) {
      // Every capabilities command to the controller ends with EFI_DEVICE_ERROR.
      Boot.Board.Controller().FailCommand(fixed::board_controller::kCmdCapabilities, EFI_DEVICE_ERROR);
    }
    Boot.Boot();
    std::vector<std::string> Expected;
    bool SawError = false;
    // Builds one expectation per transaction to the controller's address, in log order. The
    // command is in Hex form; the status is its name, or Hex when it has none.
    for (const sim::SmbusTransaction &Tx : Boot.Core().Log().Smbus) {
      if (Tx.Address != fixed::board_controller::kSmbusAddress) {
        continue;
      }
      SawError |= EFI_ERROR(Tx.Status);
      std::string Status = EfiStatusName(Tx.Status) != nullptr ? EfiStatusName(Tx.Status) : Hex(Tx.Status);
      Expected.push_back("re:TavrinOntraDxe: SMBus 0x66 command " + Hex(Tx.Command) + " .* -> " + Status);
    }
    ASSERT_FALSE(Expected.empty());
    // The failing run must log at least one error status and the normal run none; otherwise the
    // variation did nothing.
    EXPECT_EQ(SawError, Failing);
    // Only SMBus messages are collected, so the equal count proves a one-to-one pairing of
    // messages and transactions.
    std::vector<std::string> Transactions;
    for (const std::string &Line : Boot.Lines("TavrinOntraDxe")) {
      if (Line.rfind("TavrinOntraDxe: SMBus ", 0) == 0) {
        Transactions.push_back(Line);
      }
    }
    ASSERT_EQ(Transactions.size(), Expected.size()) << Joined(Transactions);
    ExpectInOrder(Transactions, Expected, "transactions");
    // A failed transaction is reported as an error.
    for (const sim::StatusCodeReport &Report : Boot.Recorder.Reports()) {
      if (Report.Image == "TavrinOntraDxe" && Report.Text.find("-> EFI_DEVICE_ERROR") != std::string::npos) {
        EXPECT_EQ(Report.ErrorLevel, kDebugError) << Report.Text;
      }
    }
  }
}

// What a boot did, captured as plain values so that vector equality compares the DEBUG and RELEASE
// boots element by element, in order.
struct BootOutcome {
  std::vector<std::tuple<uint64_t, bool, uint32_t>> Registers;
  std::vector<std::tuple<uint64_t, std::vector<uint8_t>, EFI_STATUS>> Smbus;
  // Simulated time; a stall only one flavour made would show as a difference.
  uint64_t NowUs = 0;
  std::vector<uint8_t> Setup, AmdSetup;
  std::vector<EFI_STATUS> EntryStatuses;
  // How many times the status-code protocol GUID was looked up; 0 is expected for RELEASE.
  size_t StatusCodeLookups = 0;
  size_t Messages = 0;
};

BootOutcome BootFlavour(bool Debug) {
  DebugBoot Boot(Debug);
  Boot.Boot();
  BootOutcome Outcome;
  const sim::Trace &Log = Boot.Core().Log();
  for (const auto &Access : Log.Registers) {
    Outcome.Registers.emplace_back(Access.Address, Access.Write, Access.Value);
  }
  for (const auto &Tx : Log.Smbus) {
    Outcome.Smbus.emplace_back(Tx.Command, Tx.Sent, Tx.Status);
  }
  Outcome.NowUs = Boot.Core().NowUs();
  Outcome.Setup = boardtest::StoredSetup(Boot.Core())->Data;
  Outcome.AmdSetup = boardtest::StoredAmdSetup(Boot.Core())->Data;
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    // Entry-point statuses in load order, so a DEBUG image that fails where its RELEASE twin
    // succeeds is seen.
    Outcome.EntryStatuses.push_back(Boot.Core().FindImage(Name)->EntryStatus);
  }
  // Counts lookups of the status-code GUID in the core's log.
  Outcome.StatusCodeLookups = boardtest::LookupsOf(Log, kStatusCodeProtocolGuid);
  Outcome.Messages = Boot.Recorder.Reports().size();
  return Outcome;
}

// The DEBUG images do the same work as the RELEASE ones: the same register
// accesses, SMBus transactions, time and variables; and a RELEASE image
// never looks for the status-code protocol.
TEST(DebugFlavour, DoesTheSameWorkAsRelease) {
  // Each flavour boots a fresh board with the same defaults, so any difference comes from the
  // images.
  BootOutcome Release = BootFlavour(false);
  BootOutcome Debug = BootFlavour(true);
  EXPECT_EQ(Release.StatusCodeLookups, 0u);
  EXPECT_EQ(Release.Messages, 0u);
  EXPECT_GT(Debug.StatusCodeLookups, 0u);
  EXPECT_GT(Debug.Messages, 0u);
  EXPECT_FALSE(Release.Registers.empty());
  // The whole register trace must match: addresses, read or write, and values, in the same order.
  EXPECT_EQ(Release.Registers, Debug.Registers);
  EXPECT_FALSE(Release.Smbus.empty());
  EXPECT_EQ(Release.Smbus, Debug.Smbus);
  EXPECT_EQ(Release.NowUs, Debug.NowUs);
  EXPECT_EQ(Release.Setup, Debug.Setup);
  EXPECT_EQ(Release.AmdSetup, Debug.AmdSetup);
  EXPECT_EQ(Release.EntryStatuses, Debug.EntryStatuses);
}

// Located once and kept; messages made while the platform has no
// status-code protocol are dropped, and the next one after it arrives gets
// through.
TEST(StatusCodeProtocol, IsLocatedOnceAndLateMessagesGetThrough) {
  // No status-code protocol is installed at construction, so every message made while the entry
  // points run has nowhere to go.
  DebugBoot Boot(true, false);
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    Boot.Core().LoadImage(std::filesystem::absolute(std::string(DEBUG_IMAGE_DIR) + "/" + Name + ".so").string(), Name);
  }
  // Messages made before the protocol exists are dropped; none is held back for later.
  EXPECT_TRUE(Boot.Recorder.Reports().empty());
  Boot.Recorder.Install();
  Boot.Core().SignalReadyToBoot();
  // After the protocol is installed, the first ReadyToBoot message must arrive.
  ExpectInOrder(Boot.Lines("TavrinOntraWatchdogDxe"),
                {"TavrinOntraWatchdogDxe: ReadyToBoot: watchdog armed with 300 s -> EFI_SUCCESS"}, "late");
  // A second ReadyToBoot gives the images a second chance to look the protocol up again.
  Boot.Core().SignalReadyToBoot();
  const std::string StatusCode = sim::GuidName(kStatusCodeProtocolGuid);
  for (const char *Name : {"TavrinOntraWatchdogDxe", "I2cBusSpeedDxe"}) {
    size_t Found = 0;
    for (const auto &Call : Boot.Core().Log().CallsTo("LocateProtocol")) {
      // Only successful lookups are counted, since the failed ones during loading are expected.
      // One success per image across both signals shows the interface was kept after it was first
      // found.
      Found += Call.Image == Name && Call.Detail == StatusCode && Call.Status == EFI_SUCCESS ? 1 : 0;
    }
    EXPECT_EQ(Found, 1u) << Name;
  }
}

}  // namespace
