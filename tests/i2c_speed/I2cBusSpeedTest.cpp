// I2cBusSpeedDxe over the board's four DesignWare I2C controller models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"

namespace {

// Register offsets within one controller's 0x1000-byte block; Base adds the block's start.
constexpr uint64_t IC_CON = fixed::chipset::kI2cControl;
constexpr uint64_t IC_ENABLE = fixed::chipset::kI2cEnable;
constexpr uint64_t IC_ENABLE_STATUS = fixed::chipset::kI2cEnableStatus;
namespace setup = fixed::setup;

// One step of what the controllers saw: a 32-bit register read or write, or a
// Stall, in the order it happened.
struct Step {
  // 'S' steps carry no address and keep the stall length in Value.
  char Kind;  // 'R', 'W' or 'S'
  uint64_t Address;
  uint64_t Value;  // register value, or stall microseconds
  bool operator==(const Step &Other) const {
    return Kind == Other.Kind && Address == Other.Address && Value == Other.Value;
  }
};
// Printed form of a step, used in gtest's report of mismatching step vectors.
std::ostream &operator<<(std::ostream &Out, const Step &S) {
  if (S.Kind == 'S') {
    return Out << "Stall(" << S.Value << ")";
  }
  return Out << (S.Kind == 'R' ? "Read " : "Write ") << sim::Hex(S.Address) << " " << sim::Hex(S.Value, 8);
}

Step Read(uint64_t Address, uint32_t Value) { return {'R', Address, Value}; }
Step Write(uint64_t Address, uint32_t Value) { return {'W', Address, Value}; }
// Address 0 so two stalls compare equal by duration alone.
Step Stall(uint64_t Microseconds) { return {'S', 0, Microseconds}; }

void Append(std::vector<Step> &To, const std::vector<Step> &Steps) { To.insert(To.end(), Steps.begin(), Steps.end()); }

std::vector<Step> Repeat(const std::vector<Step> &Steps, unsigned Times) {
  std::vector<Step> Result;
  for (unsigned Index = 0; Index < Times; Index++) {
    Append(Result, Steps);
  }
  return Result;
}

// Controllers are 0x1000 apart; with controller 1 at 0xFEDC3000, controller 0 is at 0xFEDC2000.
constexpr uint64_t Base(size_t Controller) { return fixed::chipset::kI2cBase0 + 0x1000 * Controller; }

class I2cSpeed : public ::testing::Test {
 protected:
  // Builds a zeroed Setup variable of Size bytes with each controller's code at kI2cSpeed + index,
  // dropping codes past Size; a Size of kI2cSpeed + 2 keeps only controllers 0 and 1.
  void SetSpeeds(std::array<uint8_t, 4> Codes, size_t Size = setup::kSize) {
    std::vector<uint8_t> Setup(Size, 0);
    for (size_t Index = 0; Index < Codes.size(); Index++) {
      if (setup::kI2cSpeed + Index < Size) {
        Setup[setup::kI2cSpeed + Index] = Codes[Index];
      }
    }
    boardtest::SetSetup(Board.Core(), Setup);
  }

  sim::LoadedImage &Load() { return Board.Core().LoadImage(IMAGE_DIR "/I2cBusSpeedDxe.so", "I2cBusSpeedDxe"); }

  // Register accesses and stalls, merged in the order they happened.
  std::vector<Step> Steps() {
    // Register accesses and stalls are logged in separate lists; sorting by their shared sequence
    // number restores the order they happened in.
    std::vector<std::pair<uint64_t, Step>> Ordered;
    auto &Log = Board.Core().Log();
    for (const auto &Access : Log.Registers) {
      EXPECT_EQ(Access.Width, 4u) << "every I2C register access is 32 bits wide";
      Ordered.push_back({Access.Seq, Access.Write ? Write(Access.Address, Access.Value) : Read(Access.Address, Access.Value)});
    }
    for (const auto &S : Log.Stalls) {
      Ordered.push_back({S.Seq, Stall(S.Microseconds)});
    }
    std::sort(Ordered.begin(), Ordered.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    std::vector<Step> Result;
    for (const auto &Entry : Ordered) {
      Result.push_back(Entry.second);
    }
    return Result;
  }

  sim::Board Board;
};

// ---- One controller in each state, with its neighbour handled after it ----------------

struct ControllerCase {
  // Name also names the generated test, via the lambda given to INSTANTIATE_TEST_SUITE_P.
  const char *Name;
  // Setup byte for controller 1.
  uint8_t Code;
  // False unmaps the model, so its reads return all ones.
  bool Present;
  uint32_t Enable;   // IC_ENABLE as found
  uint32_t Control;  // IC_CON as found
  std::optional<unsigned> DisableLatency;  // status reads still showing enabled; none: never clears
  std::vector<Step> Expected;              // at controller 1, base 0xFEDC3000
  // FinalControl and FinalEnable are checked only when Present is true.
  uint32_t FinalControl;
  uint32_t FinalEnable;
};

std::ostream &operator<<(std::ostream &Out, const ControllerCase &Case) { return Out << Case.Name; }

constexpr uint64_t B1 = Base(1);

// The tail after a completed disable: IC_CON read and rewritten, then IC_ENABLE read (now 0) and
// set back to 1.
std::vector<Step> ReenabledSequence(uint32_t Control, uint32_t NewControl) {
  return {Read(B1 + IC_CON, Control), Write(B1 + IC_CON, NewControl), Read(B1 + IC_ENABLE, 0),
          Write(B1 + IC_ENABLE, 1)};
}

std::vector<Step> Concat(std::initializer_list<std::vector<Step>> Parts) {
  std::vector<Step> Result;
  for (const auto &Part : Parts) {
    Append(Result, Part);
  }
  return Result;
}

// The speed field is IC_CON bits 1-2: 0x63 holds 1, code 2 gives 0x65 and code 3 gives 0x67;
// 0xFFFFFF7B becomes 0xFFFFFF7D with every other bit kept. A timeout is 1001 status reads each
// followed by Stall(10), with no re-enable, leaving IC_ENABLE 0 and IC_CON unchanged.
const std::vector<ControllerCase> ControllerCases = {
    {"EnabledControllerIsDisabledProgrammedAndEnabledAgain", 2, true, 0x1, 0x63, 0,
     {Read(B1 + IC_ENABLE, 1), Write(B1 + IC_ENABLE, 0), Read(B1 + IC_ENABLE_STATUS, 0), Read(B1 + IC_CON, 0x63),
      Write(B1 + IC_CON, 0x65), Read(B1 + IC_ENABLE, 0), Write(B1 + IC_ENABLE, 1)},
     0x65, 0x1},
    {"DisabledControllerIsProgrammedWithoutStatusReadAndStaysDisabled", 3, true, 0x0, 0x63, 0,
     {Read(B1 + IC_ENABLE, 0), Read(B1 + IC_CON, 0x63), Write(B1 + IC_CON, 0x67)}, 0x67, 0x0},
    {"OtherEnableBitsAreWrittenAsReadAroundTheDisable", 1, true, 0x3, 0x65, 0,
     {Read(B1 + IC_ENABLE, 3), Write(B1 + IC_ENABLE, 2), Read(B1 + IC_ENABLE_STATUS, 0), Read(B1 + IC_CON, 0x65),
      Write(B1 + IC_CON, 0x63), Read(B1 + IC_ENABLE, 2), Write(B1 + IC_ENABLE, 3)},
     0x63, 0x3},
    {"OnlyTheSpeedFieldOfIcConChanges", 2, true, 0x0, 0xFFFFFF7B, 0,
     {Read(B1 + IC_ENABLE, 0), Read(B1 + IC_CON, 0xFFFFFF7B), Write(B1 + IC_CON, 0xFFFFFF7D)}, 0xFFFFFF7D, 0x0},
    {"SpeedAlreadySetIsWrittenAgain", 1, true, 0x0, 0x63, 0,
     {Read(B1 + IC_ENABLE, 0), Read(B1 + IC_CON, 0x63), Write(B1 + IC_CON, 0x63)}, 0x63, 0x0},
    {"EachStatusReadStillEnabledIsFollowedByTenMicrosecondStall", 2, true, 0x1, 0x63, 2,
     Concat({{Read(B1 + IC_ENABLE, 1), Write(B1 + IC_ENABLE, 0)},
             Repeat({Read(B1 + IC_ENABLE_STATUS, 1), Stall(10)}, 2),
             {Read(B1 + IC_ENABLE_STATUS, 0)},
             ReenabledSequence(0x63, 0x65)}),
     0x65, 0x1},
    {"DisableTakingEffectAtThe1001stReadIsProgrammedAfter1000Stalls", 2, true, 0x1, 0x63, 1000,
     Concat({{Read(B1 + IC_ENABLE, 1), Write(B1 + IC_ENABLE, 0)},
             Repeat({Read(B1 + IC_ENABLE_STATUS, 1), Stall(10)}, 1000),
             {Read(B1 + IC_ENABLE_STATUS, 0)},
             ReenabledSequence(0x63, 0x65)}),
     0x65, 0x1},
    {"DisableNeverTakingEffectGivesUpAfter1001ReadsAnd1001Stalls", 2, true, 0x1, 0x63, std::nullopt,
     Concat({{Read(B1 + IC_ENABLE, 1), Write(B1 + IC_ENABLE, 0)},
             Repeat({Read(B1 + IC_ENABLE_STATUS, 1), Stall(10)}, 1001)}),
     0x63, 0x0},
    {"AbsentControllerIsProbedOnceAndGetsNoWrite", 2, false, 0, 0, 0, {Read(B1 + IC_ENABLE, 0xFFFFFFFF)}, 0, 0},
    {"CodeZeroTouchesNoRegister", 0, true, 0x1, 0x63, 0, {}, 0x63, 0x1},
    {"CodeFourDoesNotFitTheFieldAndLeavesTheControllerAlone", 4, true, 0x1, 0x63, 0, {}, 0x63, 0x1},
    {"CodeAllOnesLeavesTheControllerAlone", 0xFF, true, 0x1, 0x63, 0, {}, 0x63, 0x1},
};

class OneController : public I2cSpeed, public ::testing::WithParamInterface<ControllerCase> {};

// Controllers 0 and 3 get code 0 and so no access; controller 2 gets code 1 from 0x65, so its full
// seven-step sequence must follow controller 1's, whatever controller 1 did.
TEST_P(OneController, ProgramsAsFoundAndStillHandlesTheNextController) {
  const ControllerCase &Case = GetParam();
  auto &Under = Board.I2c(1);
  Under.SetEnableRegister(Case.Enable);
  Under.SetControl(Case.Control);
  if (Case.DisableLatency.has_value()) {
    Under.SetDisableLatency(*Case.DisableLatency);
  } else {
    Under.SetDisableNeverCompletes();
  }
  if (!Case.Present) {
    // Its register window is gone, so the one probe of IC_ENABLE reads 0xFFFFFFFF.
    Board.Core().Bus().Unmap(&Under);
  }
  // Controller 2, enabled, is handled after it every time.
  auto &Next = Board.I2c(2);
  Next.SetEnableRegister(1);
  Next.SetControl(0x65);
  SetSpeeds({0, Case.Code, 1, 0});

  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  // Entry only registers the notification; programming happens when ReadyToBoot is signalled.
  Board.Core().SignalReadyToBoot();

  constexpr uint64_t B2 = Base(2);
  std::vector<Step> Expected = Case.Expected;
  Append(Expected, {Read(B2 + IC_ENABLE, 1), Write(B2 + IC_ENABLE, 0), Read(B2 + IC_ENABLE_STATUS, 0),
                    Read(B2 + IC_CON, 0x65), Write(B2 + IC_CON, 0x63), Read(B2 + IC_ENABLE, 0),
                    Write(B2 + IC_ENABLE, 1)});
  EXPECT_EQ(Steps(), Expected);
  if (Case.Present) {
    EXPECT_EQ(Under.Control(), Case.FinalControl);
    EXPECT_EQ(Under.EnableRegister(), Case.FinalEnable);
    // A dropped write would mean IC_CON was written before the disable took effect.
    EXPECT_EQ(Under.DroppedControlWrites(), 0u) << "IC_CON was written while the controller was still enabled";
  }
  // Code 1 turns 0x65 into 0x63, speed mode 1.
  EXPECT_EQ(Next.SpeedMode(), 1u);
  EXPECT_TRUE(Next.Active());
}

INSTANTIATE_TEST_SUITE_P(I2cSpeed, OneController, ::testing::ValuesIn(ControllerCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Whole runs --------------------------------------------------------------------------

TEST_F(I2cSpeed, EntryOnlyRegistersTheReadyToBootNotification) {
  // Entry with codes present must still read no variable and touch no register.
  SetSpeeds({1, 2, 3, 1});
  auto &Image = Load();
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(Board.Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u);
  EXPECT_EQ(Board.Core().LiveEventCount(Image), 1u);
  EXPECT_TRUE(Board.Core().Log().Registers.empty());
  EXPECT_EQ(Board.Core().Log().CountCalls("GetVariable"), 0u);
}

// Setup is still read once; code 0 for every controller means no register access and no stall.
TEST_F(I2cSpeed, AllCodesZeroTouchNoRegisterOfAnyController) {
  SetSpeeds({0, 0, 0, 0});
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  EXPECT_EQ(Board.Core().Log().CountCalls("GetVariable"), 1u);
  EXPECT_TRUE(Board.Core().Log().Registers.empty());
  EXPECT_TRUE(Board.Core().Log().Stalls.empty());
}

TEST_F(I2cSpeed, SetupIsReadWhole233ByteBufferAndEachControllerGetsItsOwnByte) {
  SetSpeeds({3, 1, 2, 3});
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  auto Reads = Board.Core().Log().CallsTo("GetVariable");
  ASSERT_EQ(Reads.size(), 1u);
  // Room 233 is setup::kSize, the size of the buffer the driver offers.
  EXPECT_NE(Reads[0].Detail.find("\"Setup\", room 233"), std::string::npos) << Reads[0].Detail;
  std::vector<uint64_t> FirstAccesses;
  for (const auto &Access : Board.Core().Log().Registers) {
    // Records each controller's first IC_ENABLE read; the later re-enable read has the same
    // address as the last one recorded, so it is not added again.
    if (Access.Address % 0x1000 == IC_ENABLE && !Access.Write &&
        (FirstAccesses.empty() || FirstAccesses.back() != Access.Address)) {
      FirstAccesses.push_back(Access.Address);
    }
  }
  EXPECT_EQ(FirstAccesses, (std::vector<uint64_t>{Base(0) + IC_ENABLE, Base(1) + IC_ENABLE, Base(2) + IC_ENABLE,
                                                  Base(3) + IC_ENABLE}))
      << "controllers in table order";
  EXPECT_EQ(Board.I2c(0).SpeedMode(), 3u);
  EXPECT_EQ(Board.I2c(1).SpeedMode(), 1u);
  EXPECT_EQ(Board.I2c(2).SpeedMode(), 2u);
  EXPECT_EQ(Board.I2c(3).SpeedMode(), 3u);
}

TEST_F(I2cSpeed, SetupOf234BytesProgramsNothing) {
  // 234 bytes do not fit the 233-byte buffer, so GetVariable returns EFI_BUFFER_TOO_SMALL.
  SetSpeeds({2, 2, 2, 2}, setup::kSize + 1);
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  auto Reads = Board.Core().Log().CallsTo("GetVariable");
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0].Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Board.Core().Log().Registers.empty());
}

TEST_F(I2cSpeed, ShortSetupLeavesControllersWithoutASpeedByteAlone) {
  // The stack the notification gets holds a valid speed code, so bytes the
  // read does not deliver would program controllers 2 and 3 unless the
  // buffer is cleared first.
  Board.Core().FillStackBeforeImageCode(0x02);
  // 222 bytes: the codes of controllers 0 and 1 arrive, those of 2 and 3 do not.
  SetSpeeds({3, 3, 3, 3}, setup::kI2cSpeed + 2);
  // With codes 3 only at indices 0 and 1, controllers 2 and 3 must keep IC_CON at 0x63.
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  EXPECT_EQ(Board.I2c(0).SpeedMode(), 3u);
  EXPECT_EQ(Board.I2c(1).SpeedMode(), 3u);
  EXPECT_EQ(Board.I2c(2).Control(), 0x63u);
  EXPECT_EQ(Board.I2c(3).Control(), 0x63u);
  // No access may reach Base(2) or beyond.
  for (const auto &Access : Board.Core().Log().Registers) {
    EXPECT_LT(Access.Address, Base(2)) << "access to a controller whose speed byte the variable lacks";
  }
}

TEST_F(I2cSpeed, MissingSetupProgramsNothingAndTheNextSignalTriesAgain) {
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  // No Setup variable: GetVariable reports EFI_NOT_FOUND and nothing is programmed.
  EXPECT_EQ(Board.Core().Log().CallsTo("GetVariable").at(0).Status, EFI_NOT_FOUND);
  EXPECT_TRUE(Board.Core().Log().Registers.empty());

  // The notification is still registered, so a later signal reads the now-present variable and
  // programs controller 3.
  SetSpeeds({0, 0, 0, 3});
  Board.Core().SignalReadyToBoot();
  EXPECT_EQ(Board.I2c(3).SpeedMode(), 3u);
}

TEST_F(I2cSpeed, EveryReadyToBootSignalProgramsAgainWithDisableAndReenable) {
  SetSpeeds({0, 2, 0, 0});
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  auto Once = Steps();
  // Seven steps: disable, status read, IC_CON read and write, re-enable, all at controller 1.
  ASSERT_EQ(Once.size(), 7u);
  Board.Core().SignalReadyToBoot();
  // The second run finds IC_CON already at 0x65 and writes it again.
  std::vector<Step> Twice = Once;
  Append(Twice, {Read(B1 + IC_ENABLE, 1), Write(B1 + IC_ENABLE, 0), Read(B1 + IC_ENABLE_STATUS, 0),
                 Read(B1 + IC_CON, 0x65), Write(B1 + IC_CON, 0x65), Read(B1 + IC_ENABLE, 0),
                 Write(B1 + IC_ENABLE, 1)});
  EXPECT_EQ(Steps(), Twice);
  EXPECT_EQ(Board.Core().Log().CountCalls("GetVariable"), 2u) << "Setup is read anew at each signal";
  EXPECT_EQ(Board.Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u) << "the notification stays registered";
}

// Each controller times out after 1001 stalls of 10 microseconds, 10010 per controller and 40040
// in all.
TEST_F(I2cSpeed, FourTimeOutsStall10010MicrosecondsEachAndLeaveAllDisabled) {
  for (size_t Index = 0; Index < 4; Index++) {
    Board.I2c(Index).SetDisableNeverCompletes();
  }
  SetSpeeds({1, 2, 3, 1});
  ASSERT_EQ(Load().EntryStatus, EFI_SUCCESS);
  Board.Core().SignalReadyToBoot();
  EXPECT_EQ(Board.Core().Log().Stalls.size(), 4u * 1001u);
  EXPECT_EQ(Board.Core().Log().TotalStallUs(), 4u * 10010u);
  for (size_t Index = 0; Index < 4; Index++) {
    EXPECT_EQ(Board.I2c(Index).Control(), 0x63u) << "controller " << Index;
    // Only bit 0 is checked: the timed-out controller is left disabled.
    EXPECT_EQ(Board.I2c(Index).EnableRegister() & 1, 0u) << "controller " << Index << " is not enabled again";
  }
}

TEST_F(I2cSpeed, FailedEventCreationIsReturnedAndNothingIsEverProgrammed) {
  SetSpeeds({1, 2, 3, 1});
  // The first CreateEventEx call fails with EFI_OUT_OF_RESOURCES.
  Board.Core().Faults().FailCall("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Load();
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Image.Resident);
  // A failed entry leaves the image unloaded and nothing allocated behind.
  EXPECT_TRUE(Board.Core().AllLeftovers().empty());
  Board.Core().SignalReadyToBoot();
  // With no notification registered, the signal reaches no code of the image.
  EXPECT_TRUE(Board.Core().Log().Registers.empty());
}

}  // namespace
