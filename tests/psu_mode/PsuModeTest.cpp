// InitializePsuMode: AT or ATX mode from Setup byte 229, the power-failure
// state register and the write-backs of Setup and AmdSetup.
#include <cstring>
#include <regex>
#include <sstream>

#include "PsuFixture.h"

namespace psutest {
namespace {

// Offsets at which two variables differ; sizes must match.
std::vector<size_t> Differences(const Bytes &Before, const Bytes &After) {
  // Only the common prefix is compared, so a size change is reported by the EXPECT above instead
  // of reading past the shorter vector. For example, {1, 2, 3} against {1, 9, 3} gives {1}.
  std::vector<size_t> Result;
  EXPECT_EQ(Before.size(), After.size()) << "the variable keeps its size";
  for (size_t Index = 0; Index < std::min(Before.size(), After.size()); Index++) {
    if (Before[Index] != After[Index]) {
      Result.push_back(Index);
    }
  }
  return Result;
}

// ---- AT mode ------------------------------------------------------------------------------

struct RegisterCase {
  // Value placed in register 0x5B before load; the driver's read must return it.
  uint8_t Before;
  // Value the driver's single write must carry and the register must hold afterwards.
  uint8_t Written;
};

class PsuAtModeRegister : public PsuBoard, public ::testing::WithParamInterface<RegisterCase> {};

// Only the low four bits are replaced with 1: 0xA7 gives 0xA1, 0xFF gives 0xF1 and 0x0E gives
// 0x01. 0xF1 already qualifies and is still written.
TEST_P(PsuAtModeRegister, LowFourBitsBecomePowerOnAndTheHighFourAreKept) {
  SetSetup(SetupWithMode(0));
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  Board.PmRegisters().Set(0x5B, GetParam().Before);
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);

  auto Accesses = PowerFailStateAccesses();
  ASSERT_EQ(Accesses.size(), 2u) << "one read, then one write, even of an unchanged value";
  EXPECT_FALSE(Accesses[0].Write);
  EXPECT_EQ(Accesses[0].Width, 1u);
  EXPECT_EQ(Accesses[0].Value, GetParam().Before);
  EXPECT_TRUE(Accesses[1].Write);
  EXPECT_EQ(Accesses[1].Width, 1u);
  EXPECT_EQ(Accesses[1].Value, GetParam().Written);
  EXPECT_EQ(Board.PmRegisters().Get(0x5B), GetParam().Written);
  // With exactly two entries in the whole register log, the read and write above are the driver's
  // only register accesses.
  EXPECT_EQ(Core().Log().Registers.size(), 2u) << "no other register is touched";
}

// substr(2) drops the first two characters of sim::Hex's text, giving names like FromA7.
INSTANTIATE_TEST_SUITE_P(Psu, PsuAtModeRegister,
                         ::testing::Values(RegisterCase{0xA7, 0xA1}, RegisterCase{0xF1, 0xF1},
                                           RegisterCase{0x00, 0x01}, RegisterCase{0xFF, 0xF1},
                                           RegisterCase{0x0E, 0x01}),
                         [](const auto &Info) { return "From" + sim::Hex(Info.param.Before, 2).substr(2); });

// Differences confirms that AT mode changes only Setup bytes 47 and 48 (both to 0) and AmdSetup
// byte 389 (to 1). Both variables keep their own attributes.
TEST_F(PsuBoard, AtModeWritesOnlyTheAtBytesAndRegistersTheReadyToBootNotification) {
  Bytes SetupBefore = SetupWithMode(0);
  Bytes AmdSetupBefore = Pattern(amd_setup::kSize, 0x22);
  SetSetup(SetupBefore);
  SetAmdSetup(AmdSetupBefore);

  auto &Image = Load();
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Image.Resident);

  ASSERT_NE(StoredSetup(), nullptr);
  EXPECT_EQ(Differences(SetupBefore, StoredSetup()->Data), (std::vector<size_t>{47, 48}));
  EXPECT_EQ(StoredSetup()->Data[47], 0x00);
  EXPECT_EQ(StoredSetup()->Data[48], 0x00);
  EXPECT_EQ(StoredSetup()->Attributes, kSetupAttributes);
  ASSERT_NE(StoredAmdSetup(), nullptr);
  EXPECT_EQ(Differences(AmdSetupBefore, StoredAmdSetup()->Data), (std::vector<size_t>{389}));
  EXPECT_EQ(StoredAmdSetup()->Data[389], 0x01);
  EXPECT_EQ(StoredAmdSetup()->Attributes, kAmdSetupAttributes);

  EXPECT_EQ(Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u);
  EXPECT_EQ(Core().LiveEventCount(Image), 1u);
  auto Events = Core().Log().CallsTo("CreateEventEx");
  ASSERT_EQ(Events.size(), 1u);
  // The first 13 characters of the logged detail fix the event's type and TPL fields as the log
  // prints them.
  EXPECT_EQ(Events[0].Detail.substr(0, 13), "0x200, TPL 8,");

  // Both reads come first, whatever the mode; then Setup, AmdSetup, the event.
  std::vector<std::string> Order;
  for (const auto &Call : Core().Log().Calls) {
    if (Call.Image == kDriver) {
      // Each driver call is reduced to its service plus the detail up to the first comma, which is
      // the variable name or event type.
      Order.push_back(Call.Service + " " + Call.Detail.substr(0, Call.Detail.find(',')));
    }
  }
  EXPECT_EQ(Order, (std::vector<std::string>{"GetVariable \"Setup\"", "GetVariable \"AmdSetup\"",
                                             "SetVariable \"Setup\"", "SetVariable \"AmdSetup\"",
                                             "CreateEventEx 0x200"}));
  auto Reads = Core().Log().CallsTo("GetVariable");
  ASSERT_EQ(Reads.size(), 2u);
  // Each read offers room for exactly the expected size: 233 for Setup, one byte below the
  // SetupOf234Bytes case, and 1785 for AmdSetup.
  EXPECT_NE(Reads[0].Detail.find("room 233"), std::string::npos);
  EXPECT_NE(Reads[1].Detail.find("room 1785"), std::string::npos);
}

struct UnreadableSetup {
  const char *Name;
  size_t Size;  // 0: no Setup variable
};

class PsuUnreadableSetup : public PsuBoard, public ::testing::WithParamInterface<UnreadableSetup> {};

// A Setup that is absent, or one byte larger than the room offered, fails to read. The driver then
// falls back to AT mode, skips Setup's write-back and still writes AmdSetup, the register and the
// event.
TEST_P(PsuUnreadableSetup, AtModeIsAppliedWithoutWritingSetup) {
  if (GetParam().Size != 0) {
    // Mode 1 is ATX, so AT behaviour can only come from the failed read.
    SetSetup(SetupWithMode(1, GetParam().Size));  // ATX, but the read fails
  }
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  Board.PmRegisters().Set(0x5B, 0xA7);
  // Taken before load; an absent Setup leaves an empty snapshot, and the comparison below is
  // skipped.
  const sim::Variable *Before = StoredSetup();
  Bytes SetupBefore = Before != nullptr ? Before->Data : Bytes{};

  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(DriverCalls("SetVariable"), (std::vector<std::string>{"\"AmdSetup\""}));
  EXPECT_EQ(Board.PmRegisters().Get(0x5B), 0xA1);
  EXPECT_EQ(StoredAmdSetup()->Data[389], 0x01);
  EXPECT_EQ(Core().LiveEventCount(Image), 1u);
  if (StoredSetup() != nullptr) {
    EXPECT_EQ(StoredSetup()->Data, SetupBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Psu, PsuUnreadableSetup,
                         ::testing::Values(UnreadableSetup{"SetupAbsent", 0},
                                           UnreadableSetup{"SetupOf234Bytes", setup::kSize + 1}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A 100-byte Setup reads successfully, but SetupWithMode cannot place byte 229 inside it. The mode
// reads as 0, AT mode is applied, and the write-back keeps the 100-byte size rather than padding
// to 233.
TEST_F(PsuBoard, SetupOf100BytesReadsPsuModeZeroAndIsWrittenBackWith100Bytes) {
  Bytes Before = SetupWithMode(1, 100);  // byte 229 lies past its end
  SetSetup(Before);
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(PowerFailStateAccesses().size(), 2u) << "AT mode";
  ASSERT_NE(StoredSetup(), nullptr);
  EXPECT_EQ(Differences(Before, StoredSetup()->Data), (std::vector<size_t>{47, 48}));
  EXPECT_EQ(StoredSetup()->Data[47], 0x00);
  EXPECT_EQ(StoredSetup()->Data[48], 0x00);
  auto Writes = Core().Log().CallsTo("SetVariable");
  ASSERT_FALSE(Writes.empty());
  EXPECT_NE(Writes[0].Detail.find("100 bytes"), std::string::npos) << Writes[0].Detail;
}

// Size 0 means no AmdSetup is created; Written says whether the driver writes it back.
struct AmdSetupCase {
  const char *Name;
  size_t Size;  // 0: no AmdSetup variable
  bool Written;
};

class PsuAmdSetup : public PsuBoard, public ::testing::WithParamInterface<AmdSetupCase> {};

// Absent or 1786 bytes fails the read, so no write happens. Sizes of 1785 and 390 (kAtMode + 1,
// the smallest size holding byte 389) are written with only that byte changed. Size 300 is written
// back unchanged because byte 389 lies past its end.
TEST_P(PsuAmdSetup, IsWrittenBackOnlyFromASuccessfulReadAndWithItsOwnSize) {
  SetSetup(SetupWithMode(0));
  Bytes Before = Pattern(GetParam().Size, 0x22);
  if (GetParam().Size != 0) {
    SetAmdSetup(Before);
  }
  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  std::vector<std::string> Expected = {"\"Setup\""};
  if (GetParam().Written) {
    Expected.push_back("\"AmdSetup\"");
  }
  EXPECT_EQ(DriverCalls("SetVariable"), Expected);
  if (GetParam().Size == 0) {
    EXPECT_EQ(StoredAmdSetup(), nullptr);
  } else if (GetParam().Size > amd_setup::kAtMode && GetParam().Written) {
    EXPECT_EQ(Differences(Before, StoredAmdSetup()->Data), (std::vector<size_t>{amd_setup::kAtMode}));
  } else {
    EXPECT_EQ(StoredAmdSetup()->Data, Before);
  }
  EXPECT_EQ(Core().LiveEventCount(Image), 1u) << "the rest of AT mode is applied";
  EXPECT_EQ(PowerFailStateAccesses().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Psu, PsuAmdSetup,
                         ::testing::Values(AmdSetupCase{"Absent", 0, false},
                                           AmdSetupCase{"Of1786Bytes", amd_setup::kSize + 1, false},
                                           AmdSetupCase{"Of1785Bytes", amd_setup::kSize, true},
                                           AmdSetupCase{"Of390Bytes", amd_setup::kAtMode + 1, true},
                                           AmdSetupCase{"Of300BytesWrittenBackUnchanged", 300, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// In AT mode both write-backs are attempted even though each is refused, the entry status stays
// EFI_SUCCESS and the event is still registered.
TEST_F(PsuBoard, AtModeFailedWritesAreNotReported) {
  Bytes SetupBefore = SetupWithMode(0);
  Bytes AmdSetupBefore = Pattern(amd_setup::kSize, 0x22);
  SetSetup(SetupBefore);
  SetAmdSetup(AmdSetupBefore);
  Core().Faults().FailEvery("SetVariable", EFI_WRITE_PROTECTED);
  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(DriverCalls("SetVariable").size(), 2u);
  EXPECT_EQ(StoredSetup()->Data, SetupBefore);
  EXPECT_EQ(StoredAmdSetup()->Data, AmdSetupBefore);
  EXPECT_EQ(Core().LiveEventCount(Image), 1u);
}

// The boot report counts the writes that took: a refused SetVariable is
// no write, and the variable it aimed at is listed as unchanged.
TEST_F(PsuBoard, BootReportCountsOnlyTheWritesThatSucceeded) {
  SetSetup(SetupWithMode(0));
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  Board.SnapshotVariables();
  Core().Faults().FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);  // Setup's write-back
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  ASSERT_EQ(DriverCalls("SetVariable").size(), 2u);
  // A write the variable store itself refuses (other attributes than the
  // stored ones) is no write either.
  Bytes Other = SetupWithMode(1);
  EFI_GUID SetupGuid;
  // kGuid is held as bytes, so it is copied into an EFI_GUID for the service call.
  std::memcpy(&SetupGuid, setup::kGuid.data(), sizeof(SetupGuid));
  // Setup is stored with non-volatile and boot-service attributes only, so a write asking for
  // runtime access as well is refused by the store.
  ASSERT_EQ(Core().RuntimeServices()->SetVariable(setup::kName, &SetupGuid, sim::NV_BS_RT, Other.size(), Other.data()),
            EFI_INVALID_PARAMETER);
  std::ostringstream Report;
  Board.Report(Report);
  EXPECT_NE(Report.str().find("  \"Setup\": written 0 times, unchanged\n"), std::string::npos) << Report.str();
  EXPECT_TRUE(std::regex_search(Report.str(), std::regex("\n  \"AmdSetup\": written 1 time, \\[389\\] 0x[0-9A-F]{2}->0x01\n")))
      << Report.str();
}

// A failed CreateEventEx becomes the entry status and the image is unloaded with nothing left
// over. The register write and the AmdSetup change made earlier are not undone.
TEST_F(PsuBoard, AtModeFailedCreateEventExIsTheResultAndLeavesNoEvent) {
  SetSetup(SetupWithMode(0));
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  Board.PmRegisters().Set(0x5B, 0xA7);
  Core().Faults().FailCall("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_EQ(Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 0u);
  EXPECT_EQ(Board.PmRegisters().Get(0x5B), 0xA1) << "what was done before stays in effect";
  EXPECT_EQ(StoredAmdSetup()->Data[389], 0x01);
}

// ---- ATX mode -----------------------------------------------------------------------------

class PsuAtxMode : public PsuBoard, public ::testing::WithParamInterface<uint8_t> {};

// For mode values 1 and 0xFF, Setup byte 47 becomes 2 and byte 48 becomes 0. AmdSetup is read but
// not written, and the register and event are left alone. The image still stays resident.
TEST_P(PsuAtxMode, OnlySetupIsWrittenAndNothingIsRegistered) {
  Bytes SetupBefore = SetupWithMode(GetParam());
  Bytes AmdSetupBefore = Pattern(amd_setup::kSize, 0x22);
  SetSetup(SetupBefore);
  SetAmdSetup(AmdSetupBefore);
  Board.PmRegisters().Set(0x5B, 0xA7);

  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Image.Resident);
  EXPECT_EQ(Differences(SetupBefore, StoredSetup()->Data), (std::vector<size_t>{47, 48}));
  EXPECT_EQ(StoredSetup()->Data[47], 0x02);
  EXPECT_EQ(StoredSetup()->Data[48], 0x00);
  EXPECT_EQ(StoredSetup()->Attributes, kSetupAttributes);
  EXPECT_EQ(DriverCalls("GetVariable"), (std::vector<std::string>{"\"Setup\"", "\"AmdSetup\""}))
      << "AmdSetup is read in either mode";
  EXPECT_EQ(DriverCalls("SetVariable"), (std::vector<std::string>{"\"Setup\""}));
  EXPECT_EQ(StoredAmdSetup()->Data, AmdSetupBefore);
  EXPECT_TRUE(Core().Log().Registers.empty()) << "the register is neither read nor written";
  EXPECT_EQ(Board.PmRegisters().Get(0x5B), 0xA7);
  EXPECT_EQ(Core().LiveEventCount(Image), 0u);
  EXPECT_EQ(Core().Log().CountCalls("CreateEventEx"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Psu, PsuAtxMode, ::testing::Values(1, 0xFF),
                         [](const auto &Info) { return "PsuMode" + std::to_string(Info.param); });

// Unlike AT mode, a refused Setup write in ATX mode is returned as the entry status, so the image
// is unloaded with no leftovers or live events.
TEST_F(PsuBoard, AtxModeFailedSetupWriteIsTheResult) {
  SetSetup(SetupWithMode(1));
  SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
  Core().Faults().FailCall("SetVariable", 1, EFI_WRITE_PROTECTED);
  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_WRITE_PROTECTED);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_EQ(Core().LiveEventCount(), 0u);
}

}  // namespace
}  // namespace psutest
