// TavrinOntraWatchdogDxe over the whole path: the stored power-up setting,
// the ReadyToBoot notification, BOARD_CONTROLLER_PROTOCOL of TavrinOntraDxe
// and the management controller model at SMBus 0x66.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"

namespace {

using fixed::board_controller::kCmdAuxCode;
using fixed::board_controller::kCmdCapabilities;
using fixed::board_controller::kCmdWatchdogTimeout;
namespace power_up = fixed::power_up;

// Each driver image is a shared object under IMAGE_DIR, loaded by the simulated core under its
// driver name; the watchdog's name is also the handle for its events and leftovers.
const std::string kWatchdogPath = std::string(IMAGE_DIR) + "/TavrinOntraWatchdogDxe.so";
const std::string kWatchdogName = "TavrinOntraWatchdogDxe";
const std::string kControllerPath = std::string(IMAGE_DIR) + "/TavrinOntraDxe.so";
const std::string kControllerName = "TavrinOntraDxe";

// The 7-byte power-up setting, with bytes the driver does not read set apart.
std::vector<uint8_t> Setting(uint8_t Enable, uint16_t Timeout) {
  // The buffer is zero-filled to the full setting size, so every field other than the ones set
  // below reads as 0; byte 0 and the last byte get nonzero values only so they differ from that
  // fill.
  std::vector<uint8_t> Bytes(power_up::kSize, 0);
  Bytes[0] = 0x5A;
  Bytes[power_up::kWatchdogEnable] = Enable;
  Bytes[power_up::kWatchdogTimeout] = static_cast<uint8_t>(Timeout);
  // The timeout is stored low byte first: 300 (0x012C) becomes 0x2C then 0x01, as in the
  // EightBytes case below.
  Bytes[power_up::kWatchdogTimeout + 1] = static_cast<uint8_t>(Timeout >> 8);
  Bytes[power_up::kSize - 1] = 0xC3;
  return Bytes;
}

class WatchdogArmingTest : public ::testing::Test {
 protected:
  sim::DxeCore &Core() { return Board.Core(); }
  sim::BoardController &Controller() { return Board.Controller(); }

  // The variable has to be stored before the watchdog is loaded, because its entry point reads the
  // setting there and not at ReadyToBoot.
  void StoreSetting(const std::vector<uint8_t> &Bytes) { boardtest::SetPowerUpSetting(Core(), Bytes); }
  sim::LoadedImage &LoadController() { return Core().LoadImage(kControllerPath, kControllerName); }
  sim::LoadedImage &LoadWatchdog() { return Core().LoadImage(kWatchdogPath, kWatchdogName); }
  // Both drivers, as the dispatcher loads them.
  sim::LoadedImage &LoadBoth() {
    // EXPECT_EQ rather than ASSERT_EQ, because gtest's ASSERT macros return void and cannot be
    // used in a function that returns a reference.
    EXPECT_EQ(LoadController().EntryStatus, EFI_SUCCESS);
    return LoadWatchdog();
  }

  // (command, operation) of every transaction, in order.
  std::vector<std::pair<uint64_t, EFI_SMBUS_OPERATION>> Commands() {
    std::vector<std::pair<uint64_t, EFI_SMBUS_OPERATION>> Result;
    // The SMBus log is never cleared during a test, so this holds the transactions of every
    // ReadyToBoot signalled so far.
    for (const auto &Tx : Core().Log().Smbus) {
      Result.push_back({Tx.Command, Tx.Operation});
    }
    return Result;
  }
  std::vector<sim::SmbusTransaction> Writes(uint8_t Command) {
    return boardtest::TransactionsWith(Core().Log(), Command, EfiSmbusWriteBlock);
  }

  // gtest builds a new fixture for each test, so each test starts with an empty log, a clock at 0
  // and no stored variables.
  sim::Board Board;
};

using Sequence = std::vector<std::pair<uint64_t, EFI_SMBUS_OPERATION>>;
// The capability read always comes before the aux code write; an enabled setting adds the timeout
// write last.
const Sequence kCodeOnly = {{kCmdCapabilities, EfiSmbusReadBlock}, {kCmdAuxCode, EfiSmbusWriteBlock}};
const Sequence kCodeThenTimeout = {{kCmdCapabilities, EfiSmbusReadBlock},
                                   {kCmdAuxCode, EfiSmbusWriteBlock},
                                   {kCmdWatchdogTimeout, EfiSmbusWriteBlock}};

TEST_F(WatchdogArmingTest, DisabledSettingSendsOnlyTheAuxCode) {
  StoreSetting(Setting(0, 300));
  auto &Watchdog = LoadBoth();
  ASSERT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);
  // Loading both drivers alone sends nothing: all traffic waits for ReadyToBoot.
  EXPECT_TRUE(Core().Log().Smbus.empty());

  Core().SignalReadyToBoot();
  EXPECT_EQ(Commands(), kCodeOnly);
  // The aux code goes out as a single byte, 3, in both the disabled and the enabled case.
  EXPECT_EQ(Writes(kCmdAuxCode)[0].Sent, std::vector<uint8_t>{3});
  EXPECT_EQ(Controller().LastAuxCode(), 3);
  EXPECT_EQ(Controller().GetWatchdogTimeout(), 0);
  // After its one run the notification event is gone, so a later ReadyToBoot does nothing more.
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 0u);
}

// Stored is the timeout put in the setting, and Armed is the timeout the controller is expected to
// end up with.
struct ArmCase {
  const char *Name;
  uint8_t Enable;
  uint16_t Stored;
  uint16_t Armed;
};

// gtest prints a parameter with PrintTo, so a failure shows the case name and not raw bytes.
void PrintTo(const ArmCase &Case, std::ostream *Out) { *Out << Case.Name; }

class WatchdogTimeoutTest : public WatchdogArmingTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(WatchdogTimeoutTest, EnabledSettingArmsTheTimeoutNeverBelow24) {
  const ArmCase &Case = GetParam();
  StoreSetting(Setting(Case.Enable, Case.Stored));
  auto &Watchdog = LoadBoth();
  ASSERT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);

  Core().SignalReadyToBoot();
  EXPECT_EQ(Commands(), kCodeThenTimeout);
  auto Armed = Writes(kCmdWatchdogTimeout);
  ASSERT_EQ(Armed.size(), 1u);
  // On the wire the timeout goes high byte first, the reverse of the stored order: 300 is sent as
  // {0x01, 0x2C}.
  EXPECT_EQ(Armed[0].Sent, (std::vector<uint8_t>{static_cast<uint8_t>(Case.Armed >> 8),
                                                 static_cast<uint8_t>(Case.Armed)}));
  EXPECT_EQ(Controller().GetWatchdogTimeout(), Case.Armed);
  EXPECT_EQ(Controller().LastAuxCode(), 3);
  // The capability read and the timeout write pause; the code does not.
  EXPECT_EQ(Core().NowUs(), 80000u);
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 0u);

  Core().SignalReadyToBoot();
  // The count stays at three after a second signal, which shows the notification did not run
  // again.
  EXPECT_EQ(Core().Log().Smbus.size(), 3u);
}

// An enable byte of 0x80 arms just as 1 does. Timeouts 0, 10 and 23 are raised to 24, while 24 and
// 65535 pass unchanged.
const ArmCase kArmCases[] = {
    {"Enable80With300", 0x80, 300, 300}, {"Timeout0", 1, 0, 24},     {"Timeout10", 1, 10, 24},
    {"Timeout23", 1, 23, 24},            {"Timeout24", 1, 24, 24},   {"Timeout65535", 1, 65535, 65535},
};

INSTANTIATE_TEST_SUITE_P(Settings, WatchdogTimeoutTest, ::testing::ValuesIn(kArmCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

struct BadSetting {
  const char *Name;
  std::optional<std::vector<uint8_t>> Stored;  // none: the variable is absent
  // ReadFault, when set, is the status forced onto the watchdog's own read of the setting. Status
  // is the entry status expected back.
  std::optional<EFI_STATUS> ReadFault;
  EFI_STATUS Status;
};

void PrintTo(const BadSetting &Case, std::ostream *Out) { *Out << Case.Name; }

class WatchdogBadSettingTest : public WatchdogArmingTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(WatchdogBadSettingTest, UnreadableSettingFailsTheEntryAndLeavesNoNotification) {
  const BadSetting &Case = GetParam();
  if (Case.Stored) {
    StoreSetting(*Case.Stored);
  }
  ASSERT_EQ(LoadController().EntryStatus, EFI_SUCCESS);
  if (Case.ReadFault) {
    // The controller is loaded first, so its own GetVariable calls are already counted. Failing
    // call number count+1 therefore hits only the watchdog's read.
    Core().Faults().FailCall("GetVariable", Core().Faults().CallCount("GetVariable") + 1, *Case.ReadFault);
  }
  auto &Watchdog = LoadWatchdog();
  EXPECT_EQ(Watchdog.EntryStatus, Case.Status);
  // A failed entry point leaves the image unloaded, and the core then checks that nothing of it is
  // still registered.
  EXPECT_FALSE(Watchdog.Resident);
  // Checked by the core at the unload: an event notifying into the image
  // would be a leftover.
  EXPECT_TRUE(Watchdog.Leftovers.empty());
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_EQ(Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u);  // TavrinOntraDxe's own

  Core().SignalReadyToBoot();
  EXPECT_TRUE(Core().Log().Smbus.empty());
  EXPECT_FALSE(Controller().LastAuxCode().has_value());
}

// Eight stored bytes are one more than the 7-byte setting, so the read fails with
// EFI_BUFFER_TOO_SMALL. A shorter variable is accepted, as the next two tests show.
const BadSetting kBadSettings[] = {
    {"Absent", std::nullopt, std::nullopt, EFI_NOT_FOUND},
    {"EightBytes", std::vector<uint8_t>{0, 0, 0, 1, 0x2C, 0x01, 0, 0}, std::nullopt, EFI_BUFFER_TOO_SMALL},
    {"ReadFails", Setting(1, 300), EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Settings, WatchdogBadSettingTest, ::testing::ValuesIn(kBadSettings),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(WatchdogArmingTest, ShorterSettingReadsUndeliveredBytesAsZero) {
  // Ends after WatchdogEnable: enabled, with a timeout of 0 raised to 24.
  StoreSetting({0x00, 0x00, 0x00, 0x01});
  ASSERT_EQ(LoadBoth().EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  EXPECT_EQ(Controller().GetWatchdogTimeout(), 24);
}

TEST_F(WatchdogArmingTest, SettingEndingBeforeWatchdogEnableLeavesTheWatchdogOff) {
  // Three bytes end before WatchdogEnable; the undelivered enable byte reads as 0, so only the aux
  // code is sent.
  StoreSetting({0x01, 0x01, 0x01});
  ASSERT_EQ(LoadBoth().EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  EXPECT_EQ(Commands(), kCodeOnly);
}

TEST_F(WatchdogArmingTest, InterfaceMissingAtFirstReadyToBootIsServedAtTheSecond) {
  StoreSetting(Setting(1, 300));
  // The watchdog is loaded without TavrinOntraDxe, so BOARD_CONTROLLER_PROTOCOL is absent at the
  // first ReadyToBoot.
  auto &Watchdog = LoadWatchdog();
  ASSERT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);

  Core().SignalReadyToBoot();
  EXPECT_TRUE(Core().Log().Smbus.empty());
  // Finding no interface, the notification sends nothing and keeps its event, so the next signal
  // runs it again.
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 1u);

  ASSERT_EQ(LoadController().EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  EXPECT_EQ(Commands(), kCodeThenTimeout);
  EXPECT_EQ(Controller().GetWatchdogTimeout(), 300);
  EXPECT_EQ(Controller().LastAuxCode(), 3);
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 0u);
}

// Without EFI_SMBUS_HC_PROTOCOL the controller cannot be reached: both slots
// report the look-up's error at once, nothing is sent and no time is spent on
// pauses, and the notification ends as it does for any answer.
TEST_F(WatchdogArmingTest, SmbusHostControllerMissingAtReadyToBootSendsNothing) {
  // The host controller is removed before either driver loads, so every look-up made at
  // ReadyToBoot fails.
  Board.Smbus().Uninstall();
  StoreSetting(Setting(1, 300));
  auto &Watchdog = LoadBoth();
  ASSERT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  EXPECT_TRUE(Core().Log().Smbus.empty());
  EXPECT_TRUE(Core().Log().Stalls.empty());
  EXPECT_EQ(Core().NowUs(), 0u);
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 0u);
  // The capability read of SendAuxCode and the timeout write of ArmWatchdog
  // each looked for the host controller.
  EXPECT_EQ(boardtest::LookupsOf(Core().Log(), boardtest::AsGuid(fixed::platform::kSmbusHcGuid)), 2u);
  EXPECT_FALSE(Controller().LastAuxCode().has_value());
  EXPECT_EQ(Controller().GetWatchdogTimeout(), 0);
}

// The slots' statuses are not examined: the timeout is sent and the
// notification ends whatever the controller answered.
struct Refusal {
  const char *Name;
  // Arrange sets up the controller model before anything is loaded. Expected is the whole
  // transaction sequence then seen.
  void (*Arrange)(sim::BoardController &);
  Sequence Expected;
};

void PrintTo(const Refusal &Case, std::ostream *Out) { *Out << Case.Name; }

class WatchdogRefusalTest : public WatchdogArmingTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WatchdogRefusalTest, ControllerRefusalsDoNotStopArmingOrKeepTheNotification) {
  GetParam().Arrange(Controller());
  StoreSetting(Setting(1, 300));
  auto &Watchdog = LoadBoth();
  ASSERT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  EXPECT_EQ(Commands(), GetParam().Expected);
  EXPECT_EQ(Core().LiveEventCount(Watchdog), 0u);
}

// With these capability bytes the aux code write is left out, while the timeout write still
// follows the capability read.
const Refusal kRefusals[] = {
    {"CapabilityBitClear",
     [](sim::BoardController &C) { C.SetCapabilities({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); },
     {{kCmdCapabilities, EfiSmbusReadBlock}, {kCmdWatchdogTimeout, EfiSmbusWriteBlock}}},
    {"AuxCodeRefused", [](sim::BoardController &C) { C.FailCommand(kCmdAuxCode, EFI_DEVICE_ERROR); },
     kCodeThenTimeout},
    {"TimeoutRefused", [](sim::BoardController &C) { C.FailCommand(kCmdWatchdogTimeout, EFI_DEVICE_ERROR); },
     kCodeThenTimeout},
};

INSTANTIATE_TEST_SUITE_P(Answers, WatchdogRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(WatchdogArmingTest, FailedEventCreationIsNotReportedAndNothingIsSent) {
  StoreSetting(Setting(1, 300));
  ASSERT_EQ(LoadController().EntryStatus, EFI_SUCCESS);
  // Only the watchdog's CreateEventEx call fails, counted past the ones TavrinOntraDxe made. The
  // entry still returns EFI_SUCCESS and the image stays resident, yet no notification exists to
  // send anything.
  Core().Faults().FailCall("CreateEventEx", Core().Faults().CallCount("CreateEventEx") + 1, EFI_OUT_OF_RESOURCES);
  auto &Watchdog = LoadWatchdog();
  EXPECT_EQ(Watchdog.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Watchdog.Resident);
  Core().SignalReadyToBoot();
  EXPECT_TRUE(Core().Log().Smbus.empty());
}

TEST_F(WatchdogArmingTest, BootReportShowsTheControllerArmedAtReadyToBoot) {
  Board.SetDefaultVariables();  // enabled, timeout 300
  ASSERT_EQ(LoadBoth().EntryStatus, EFI_SUCCESS);
  Core().SignalReadyToBoot();
  // Stalls made by others at ReadyToBoot do not count as the controller's.
  Core().BootServices()->Stall(10);
  std::ostringstream Report;
  Board.Report(Report);
  EXPECT_NE(Report.str().find("BOARD_CONTROLLER_PROTOCOL: installed"), std::string::npos) << Report.str();
  EXPECT_NE(Report.str().find("watchdog: armed, timeout 300"), std::string::npos) << Report.str();
  EXPECT_NE(Report.str().find("aux code: 0x03"), std::string::npos) << Report.str();
  // The 80000 us are the stalls of the capability read and the timeout write. The 10 us stall made
  // afterwards must not be added to them.
  EXPECT_NE(Report.str().find("at ReadyToBoot: 3 transaction(s) [0x2F ReadBlock, 0x25 WriteBlock, 0x20 WriteBlock], "
                              "80000 us of stall after them"),
            std::string::npos)
      << Report.str();
}

}  // namespace
