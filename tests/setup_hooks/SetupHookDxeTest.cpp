// SetupHookDxe: the dispatcher compiled into this test with recording hooks,
// and the built image with its own list.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"
#include "RecordingHookList.h"
#include "SetupHookDxe.h"

namespace {

using boardtest::kStackPattern;

// Byte i is i*7+1 kept to eight bits. Indices 0, 1 and 37 give 1, 8 and 4 (260 minus 256), so each
// size gives a recognisable, non-uniform buffer.
std::vector<UINT8> SetupPattern(size_t Size) {
  std::vector<UINT8> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<UINT8>(Index * 7 + 1);
  }
  return Bytes;
}

// Hook positions in call order, for example {0, 1} when the second hook stopped the list.
std::vector<int> HooksCalled() {
  std::vector<int> Hooks;
  for (const auto &Call : HookCalls) {
    Hooks.push_back(Call.Hook);
  }
  return Hooks;
}

// Fills the stack below the caller with a pattern, so that a buffer the
// notification leaves uncleared would show it.
__attribute__((noinline)) void DirtyStack() {
  // volatile keeps the stores from being dropped as dead, since Junk is never read back.
  volatile UINT8 Junk[16384];
  for (size_t Index = 0; Index < sizeof(Junk); Index++) {
    Junk[Index] = kStackPattern;
  }
}

// The dispatcher of this test executable, started through the entry frame
// as the firmware starts the image.
class SetupHooks : public ::testing::Test {
 protected:
  // HookCalls and SecondHookResult are globals shared by every test, so each test starts with no
  // calls recorded and the second hook returning FALSE. Setup gets a full-size variable.
  void SetUp() override {
    HookCalls.clear();
    SecondHookResult = FALSE;
    boardtest::SetSetup(Core(), SetupPattern(fixed::setup::kSize));
  }

  sim::DxeCore &Core() { return Board.Core(); }
  // Passes a null image handle.
  EFI_STATUS Start() { return DriverEntryPoint(nullptr, Core().SystemTable()); }
  // Installing under the trigger GUID is what signals the dispatcher's notification. The tests
  // read HookCalls straight after, expecting the hooks to have run before Install returns.
  EFI_HANDLE Trigger(SETUP_HOOK_TRIGGER_PROTOCOL &Instance) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Core().Install(&Handle, boardtest::AsGuid(fixed::setup_hook::kTriggerGuid), &Instance), EFI_SUCCESS);
    return Handle;
  }

  sim::Board Board;
};

TEST_F(SetupHooks, EntryOnlyRegistersForTheTriggerProtocol) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Exactly one event is live after entry, and Setup is not read until a trigger instance appears.
  EXPECT_EQ(Core().LiveEventCount(), 1u);
  EXPECT_EQ(Core().Log().CountCalls("CreateEvent"), 1u);
  EXPECT_EQ(Core().Log().CountCalls("RegisterProtocolNotify"), 1u);
  EXPECT_EQ(Core().Log().CountCalls("GetVariable"), 0u);
  EXPECT_TRUE(HookCalls.empty());
}

TEST_F(SetupHooks, EachHookGetsTheNewInstanceAndTheSetupDataInListOrder) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SETUP_HOOK_TRIGGER_PROTOCOL Instance = {1, {}, 1};
  Trigger(Instance);
  ASSERT_EQ(HooksCalled(), (std::vector<int>{0, 1, 2}));
  for (const auto &Call : HookCalls) {
    EXPECT_EQ(Call.Trigger, &Instance);
    EXPECT_EQ(Call.SetupData, SetupPattern(fixed::setup::kSize));
  }
  auto Reads = Core().Log().CallsTo("GetVariable");
  ASSERT_EQ(Reads.size(), 1u);
  // The single read asked for the Setup variable with room for 233 bytes.
  EXPECT_NE(Reads[0].Detail.find("\"Setup\", room 233"), std::string::npos) << Reads[0].Detail;
}

TEST_F(SetupHooks, HookReturningTrueStopsTheListForThatNotificationOnly) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SETUP_HOOK_TRIGGER_PROTOCOL First = {1, {}, 1}, Second = {1, {}, 1}, Third = {1, {}, 1};
  // Any non-zero byte counts as TRUE.
  for (BOOLEAN Handled : {BOOLEAN(1), BOOLEAN(0x80)}) {
    HookCalls.clear();
    SecondHookResult = Handled;
    Trigger(First);
    EXPECT_EQ(HooksCalled(), (std::vector<int>{0, 1})) << "second hook returned " << int(Handled);
  }
  HookCalls.clear();
  // SecondHookResult is still 0x80 here, so the list stops after hook 1 again. Hook 0 runs first,
  // which shows the stop did not carry over to this notification.
  Trigger(Second);
  EXPECT_EQ(HooksCalled(), (std::vector<int>{0, 1})) << "the next notification starts at the first hook again";

  HookCalls.clear();
  SecondHookResult = FALSE;
  Trigger(Third);
  EXPECT_EQ(HooksCalled(), (std::vector<int>{0, 1, 2}));
}

struct TriggerFields {
  const char *Name;
  UINT64 Context;
  UINT8 NotRead;  // fills bytes 8 to 15, which are not read
  UINT8 Enabled;
  // Whether all three hooks and the Setup read are expected.
  bool Runs;
};
std::ostream &operator<<(std::ostream &Out, const TriggerFields &Case) { return Out << Case.Name; }

class TriggerFieldTest : public SetupHooks, public ::testing::WithParamInterface<TriggerFields> {};

TEST_P(TriggerFieldTest, HooksRunOnlyWithNonZeroContextAndEnabled) {
  const TriggerFields &Case = GetParam();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Context is the UINT64 in bytes 0 to 7, and Enabled follows NotRead. 0x100000000 has its low 32
  // bits zero, so a check of only the low half would see zero there.
  SETUP_HOOK_TRIGGER_PROTOCOL Instance = {Case.Context, {}, Case.Enabled};
  std::fill(std::begin(Instance.NotRead), std::end(Instance.NotRead), Case.NotRead);
  Trigger(Instance);
  if (Case.Runs) {
    EXPECT_EQ(HooksCalled(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Core().Log().CountCalls("GetVariable"), 1u);
  } else {
    EXPECT_TRUE(HookCalls.empty());
    EXPECT_EQ(Core().Log().CountCalls("GetVariable"), 0u) << "Setup is read only after both fields pass";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SetupHooks, TriggerFieldTest,
    ::testing::Values(TriggerFields{"ContextZero", 0, 0xFF, 1, false},
                      TriggerFields{"EnabledZero", 1, 0xFF, 0, false},
                      TriggerFields{"BothZero", 0, 0, 0, false},
                      TriggerFields{"ContextOnlyInItsHighHalf", 0x100000000ULL, 0, 1, true},
                      TriggerFields{"EnabledAnyNonZeroByte", 1, 0, 0x80, true},
                      TriggerFields{"BytesBetweenTheFieldsAreIgnored", 1, 0, 1, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

struct SetupSize {
  const char *Name;
  size_t Size;  // 0: no Setup variable
  // False where GetVariable cannot fill the buffer: 234 bytes exceed the 233 of room, and a
  // missing variable has nothing to read.
  bool Runs;
};
std::ostream &operator<<(std::ostream &Out, const SetupSize &Case) { return Out << Case.Name; }

class SetupSizeTest : public SetupHooks, public ::testing::WithParamInterface<SetupSize> {};

TEST_P(SetupSizeTest, HooksSeeTheVariableAndZerosPastItsEnd) {
  const SetupSize &Case = GetParam();
  if (Case.Size == 0) {
    boardtest::EraseSetup(Core());
  } else {
    boardtest::SetSetup(Core(), SetupPattern(Case.Size));
  }
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SETUP_HOOK_TRIGGER_PROTOCOL Instance = {1, {}, 1};
  // The pattern also lies right where the notification's frame will be.
  Core().FillStackBeforeImageCode(kStackPattern);
  // With both fills in place, any byte of the hooks' buffer that the notification leaves unset
  // would show kStackPattern instead of the expected zero.
  DirtyStack();
  Trigger(Instance);
  if (!Case.Runs) {
    EXPECT_TRUE(HookCalls.empty());
    return;
  }
  ASSERT_EQ(HooksCalled(), (std::vector<int>{0, 1, 2}));
  std::vector<UINT8> Expected = SetupPattern(Case.Size);
  // For 100 bytes, this is 100 pattern bytes followed by 133 zeros, making up the 233 the hooks
  // see.
  Expected.resize(fixed::setup::kSize, 0);
  EXPECT_EQ(HookCalls[0].SetupData, Expected);
}

INSTANTIATE_TEST_SUITE_P(SetupHooks, SetupSizeTest,
                         ::testing::Values(SetupSize{"Exactly233Bytes", 233, true},
                                           SetupSize{"ShortVariable100Bytes", 100, true},
                                           SetupSize{"OneByte", 1, true},
                                           SetupSize{"TooLong234Bytes", 234, false},
                                           SetupSize{"Missing", 0, false}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SetupHooks, InstanceInstalledBeforeTheDriverStartsRunsNoHook) {
  SETUP_HOOK_TRIGGER_PROTOCOL Early = {1, {}, 1}, Late = {1, {}, 1};
  Trigger(Early);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Registration only reacts to later installs, because the entry point does not search for
  // instances already present.
  EXPECT_EQ(Core().Log().CountCalls("LocateHandle"), 0u);
  EXPECT_TRUE(HookCalls.empty());

  Trigger(Late);
  ASSERT_EQ(HooksCalled(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(HookCalls[0].Trigger, &Late);
}

TEST_F(SetupHooks, TwoInstancesInstalledBeforeTheNotificationRunsAreTakenOnePerSignal) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SETUP_HOOK_TRIGGER_PROTOCOL A = {1, {}, 1}, B = {2, {}, 1}, C = {3, {}, 1}, D = {4, {}, 1};
  // Raising above TPL_CALLBACK holds the notification back, so both installs signal it before it
  // runs, once, at Restore.
  EFI_TPL Old = Core().Raise(TPL_NOTIFY);
  Trigger(A);
  Trigger(B);
  EXPECT_TRUE(HookCalls.empty()) << "nothing runs above TPL_CALLBACK";
  Core().Restore(Old);

  auto Seen = [&] {
    std::vector<SETUP_HOOK_TRIGGER_PROTOCOL *> Triggers;
    for (const auto &Call : HookCalls) {
      Triggers.push_back(Call.Trigger);
    }
    HookCalls.clear();
    return Triggers;
  };
  using List = std::vector<SETUP_HOOK_TRIGGER_PROTOCOL *>;
  // Each run of the notification takes one waiting handle, oldest first. The install of C signals
  // again, and that run takes B, left over from before.
  EXPECT_EQ(Seen(), (List{&A, &A, &A})) << "one notification, one handle";
  Trigger(C);
  EXPECT_EQ(Seen(), (List{&B, &B, &B})) << "the next signal takes the handle left over";
  Trigger(D);
  EXPECT_EQ(Seen(), (List{&C, &C, &C}));
  // There are three look-ups for the three notification runs; D stays installed but has not been
  // handled.
  EXPECT_EQ(Core().Log().CountCalls("LocateHandle"), 3u);
}

TEST_F(SetupHooks, FailedHandleLookUpsEndTheNotificationQuietly) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SETUP_HOOK_TRIGGER_PROTOCOL Instance = {1, {}, 1};
  for (const char *Service : {"LocateHandle", "HandleProtocol"}) {
    // Every call of the service fails with EFI_NOT_FOUND until Clear, which resets the faults
    // before the next service is tried.
    Core().Faults().FailEvery(Service, EFI_NOT_FOUND);
    Trigger(Instance);
    Core().Faults().Clear();
    EXPECT_TRUE(HookCalls.empty()) << Service << " failed";
    EXPECT_EQ(Core().Log().CountCalls("GetVariable"), 0u) << Service << " failed";
  }
}

// ---- The built image ----------------------------------------------------------------------

class SetupHookImage : public ::testing::Test {
 protected:
  // Log entries carry the image name given here in their Image field, which is used below to keep
  // only this image's calls.
  sim::LoadedImage &Load() { return Core().LoadImage(IMAGE_DIR "/SetupHookDxe.so", "SetupHookDxe"); }
  sim::DxeCore &Core() { return Board.Core(); }
  sim::Board Board;
};

TEST_F(SetupHookImage, BuiltListRunsEmptySetupHookWhichChangesNothing) {
  Board.SetDefaultVariables();
  auto SetupBefore = boardtest::StoredSetup(Core())->Data;
  auto &Image = Load();
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(Core().LiveEventCount(Image), 1u);

  static SETUP_HOOK_TRIGGER_PROTOCOL Instance = {1, {}, 1};
  EFI_HANDLE Handle = nullptr;
  size_t CallsBefore = Core().Log().Calls.size();
  Core().Install(&Handle, boardtest::AsGuid(fixed::setup_hook::kTriggerGuid), &Instance);
  std::vector<std::string> Services;
  // Keeps only calls made after CallsBefore by the image itself, so the test's own Install is left
  // out.
  for (size_t Index = CallsBefore; Index < Core().Log().Calls.size(); Index++) {
    if (Core().Log().Calls[Index].Image == "SetupHookDxe") {
      Services.push_back(Core().Log().Calls[Index].Service);
    }
  }
  // The built list's hook makes no service call of its own. Setup is unchanged and no register
  // access is logged, so the dispatcher's three calls are all that is seen.
  EXPECT_EQ(Services, (std::vector<std::string>{"LocateHandle", "HandleProtocol", "GetVariable"}));
  EXPECT_EQ(boardtest::StoredSetup(Core())->Data, SetupBefore);
  EXPECT_TRUE(Core().Log().Registers.empty());
}

TEST_F(SetupHookImage, InstanceInstalledBeforeLoadIsNeverLookedAt) {
  static SETUP_HOOK_TRIGGER_PROTOCOL Instance = {1, {}, 1};
  EFI_HANDLE Handle = nullptr;
  Core().Install(&Handle, boardtest::AsGuid(fixed::setup_hook::kTriggerGuid), &Instance);
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(Core().Log().CountCalls("LocateHandle"), 0u);
  // Neither the look-up nor the Setup read happens for an instance present before load.
  EXPECT_EQ(Core().Log().CountCalls("GetVariable"), 0u);
}

TEST(SetupHookImageEntry, FailedRegistrationIsReturnedAndLeavesNothingBehind) {
  for (const char *Service : {"CreateEvent", "RegisterProtocolNotify"}) {
    // A fresh board for each service keeps the previous pass's faults, events and leftovers out.
    sim::Board Fresh;
    // Fails only the first call of the service.
    Fresh.Core().Faults().FailCall(Service, 1, EFI_OUT_OF_RESOURCES);
    auto &Image = Fresh.Core().LoadImage(IMAGE_DIR "/SetupHookDxe.so", "SetupHookDxe");
    EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES) << Service;
    EXPECT_FALSE(Image.Resident) << Service;
    EXPECT_TRUE(Fresh.Core().AllLeftovers().empty()) << Service << ": the event outlived the image";
    // For RegisterProtocolNotify, the event created before the failure must also be gone, since no
    // live event may remain.
    EXPECT_EQ(Fresh.Core().LiveEventCount(), 0u) << Service;
  }
}

}  // namespace
