// SmbNvsAreaDxe: the setup options it copies into the area and the probe for
// Smart Battery System devices on the SMBus controller at I/O port 0x0B20.
#include <algorithm>

#include "NvsAreaFixture.h"

namespace nvstest {
namespace {

using State = sim::SmartBatteryDevice::State;
// One-letter aliases keep the columns of kProbeCases short.
constexpr State P = State::Present;
constexpr State A = State::Absent;
// Failing is a third device state; the probe cases expect it to be treated exactly like Absent.
constexpr State F = State::Failing;

constexpr const char *kDriver = "SmbNvsAreaDxe";
// 0x5A and 0xA5 differ in every bit, so a swapped or partly copied option shows in the area bytes.
constexpr uint8_t kOption0 = 0x5A;
constexpr uint8_t kOption1 = 0xA5;
// The host controller driver's field before the driver runs; a value of its
// own, so that any write by the driver shows.
constexpr uint16_t kIoBaseBefore = 0x0BEE;

struct Transaction {
  // Address is the 7-bit device address; Command is the SMBus command code.
  uint8_t Address;
  uint64_t Command;
  EFI_SMBUS_OPERATION Operation;
  // Length is the length the driver passes in, compared with LengthIn in the log.
  uint64_t Length;
};
// In this order, whatever the earlier ones answered.
const Transaction kProbe[] = {
    {0x0A, 0x01, EfiSmbusReadWord, 2},
    {0x09, 0x13, EfiSmbusReadWord, 2},
    {0x10, 0x01, EfiSmbusWriteBlock, 3},
    {0x0B, 0x20, EfiSmbusReadWord, 10},
};

class SmbNvsArea : public NvsBoard {
 protected:
  // Every SmbNvsArea test starts with the GANV fixture installed and the controller's I/O base set
  // to a known value.
  void SetUp() override {
    Board.InstallDsdt(Fixture("dsdt_ganv"));
    Board.Smbus().SetIoBase(kIoBaseBefore);
    // Words the reads deliver, low byte first on the wire.
    Board.SbsDevice(0x0A).SetWord(0x01, 0xA1B2);
    Board.SbsDevice(0x09).SetWord(0x13, 0xC3D4);
  }
  // The arguments are in probe-address order: 0x0A, 0x09, 0x10 and 0x0B.
  void SetStates(State Selector, State Charger, State Device10, State Battery) {
    Board.SbsDevice(0x0A).SetState(Selector);
    Board.SbsDevice(0x09).SetState(Charger);
    Board.SbsDevice(0x10).SetState(Device10);
    Board.SbsDevice(0x0B).SetState(Battery);
  }
  void SetSetup(const Bytes &Setup) { boardtest::SetSetup(Core(), Setup); }
  // The area after a load that must succeed and install the protocol.
  Bytes LoadAndReadArea() {
    // The checks use EXPECT, and the function returns an empty vector when the protocol or page is
    // missing, so the caller's comparison fails rather than reading a null pointer.
    auto &Image = Load(kDriver);
    EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
    NVS_AREA_PROTOCOL *Protocol = ProtocolOn(Image);
    EXPECT_NE(Protocol, nullptr);
    const sim::Allocation *Page = PageOf(kDriver);
    if (Protocol == nullptr || Page == nullptr) {
      return {};
    }
    EXPECT_EQ(Protocol->Area, reinterpret_cast<uint64_t>(Page->Address));
    return AreaBytes(*Page);
  }
  bool LocatedSmbusHc() {
    // The host controller lookup is found by "SMBUS_HC" in the call detail, so other
    // LocateProtocol calls do not count.
    auto Calls = Core().Log().CallsTo("LocateProtocol");
    return std::any_of(Calls.begin(), Calls.end(),
                       [](const sim::ServiceCall &Call) { return Call.Detail.find("SMBUS_HC") != std::string::npos; });
  }
};

// ---- The probe -------------------------------------------------------------------------

struct ProbeCase {
  // Name is printed for the case and used in the test name.
  const char *Name;
  uint8_t Option;
  State Selector, Charger, Device10, Battery;  // 0x0A, 0x09, 0x10, 0x0B
  // SbsPresent and SbsDevice are the expected area bytes 2 and 3.
  uint8_t SbsPresent;
  uint8_t SbsDevice;
  Bytes BlockSent;  // what the block write to 0x10 carried; empty: no probe
};

// gtest prints the case by its name instead of dumping its bytes when a check fails.
void PrintTo(const ProbeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class SmbNvsAreaProbe : public SmbNvsArea, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SmbNvsAreaProbe, AreaRecordsWhichDevicesAnswered) {
  const ProbeCase &Case = GetParam();
  SetStates(Case.Selector, Case.Charger, Case.Device10, Case.Battery);
  SetSetup(SetupWith(kOption0, kOption1, Case.Option));

  Bytes Area = LoadAndReadArea();
  // The area holds the two copied options, then the probe results in bytes 2 and 3.
  EXPECT_EQ(Area, (Bytes{kOption0, kOption1, Case.SbsPresent, Case.SbsDevice}));

  const auto &Log = Core().Log().Smbus;
  // An empty BlockSent marks an option that makes no probe. Then the controller must not even be
  // looked up, and its I/O base must not be written.
  if (Case.BlockSent.empty()) {
    EXPECT_TRUE(Log.empty()) << "no SMBus traffic";
    EXPECT_FALSE(LocatedSmbusHc());
    EXPECT_EQ(Board.Smbus().IoBase(), kIoBaseBefore) << "the I/O base field is not touched";
    return;
  }
  // All four transactions go out whatever the earlier ones answered, so the log always holds four
  // entries once the probe runs.
  ASSERT_EQ(Log.size(), 4u) << "all four transactions are made";
  for (size_t Index = 0; Index < 4; Index++) {
    SCOPED_TRACE("transaction " + std::to_string(Index + 1));
    EXPECT_EQ(Log[Index].IoBase, 0x0B20);
    EXPECT_EQ(Log[Index].Address, kProbe[Index].Address);
    // RawAddress equal to the 7-bit address shows no other bit of the address field was set.
    EXPECT_EQ(Log[Index].RawAddress, kProbe[Index].Address) << "only the 7-bit address field is set";
    EXPECT_EQ(Log[Index].Command, kProbe[Index].Command);
    EXPECT_EQ(Log[Index].Operation, kProbe[Index].Operation);
    EXPECT_EQ(Log[Index].LengthIn, kProbe[Index].Length);
    EXPECT_FALSE(Log[Index].PecCheck);
  }
  // The block write sends the last word that a read delivered, followed by a zero.
  EXPECT_EQ(Log[2].Sent, Case.BlockSent);
  // The probe runs at 0x0B20, and the I/O base is then set to 0x0B00, not back to kIoBaseBefore.
  EXPECT_EQ(Board.Smbus().IoBase(), 0x0B00) << "set back to the primary controller";
  for (uint8_t Address : sim::Board::SBS_ADDRESSES) {
    // Each SBS address gets exactly one transaction, so no device is probed twice.
    EXPECT_EQ(Board.SbsDevice(Address).Transactions(), 1u) << "device " << int(Address);
  }
}

// The transaction buffer starts cleared: a byte no read delivered goes out as
// 0, where an uncleared one would carry the fixture's stack pattern.
const Bytes kNothingRead = {0x00, 0x00, 0x00};
// Low byte first: 0xA1B2 is sent as B2 A1, then the zeroed third byte.
const Bytes kSelectorWord = {0xB2, 0xA1, 0x00};
const Bytes kChargerWord = {0xD4, 0xC3, 0x00};

// Options 1 and 2 probe; 0, 3 and 255 do not. SbsPresent is 1 when 0x0A, 0x09 or 0x10 answers.
// SbsDevice is 2 when 0x10 answers, otherwise 1 when 0x0A answers and 0x09 does not, otherwise 0.
// The battery at 0x0B never changes either byte.
const ProbeCase kProbeCases[] = {
    {"Option0MakesNoProbe", 0, P, P, P, P, 0, 0, {}},
    {"Option3MakesNoProbe", 3, P, P, P, P, 0, 0, {}},
    {"Option255MakesNoProbe", 255, P, P, P, P, 0, 0, {}},
    {"Option1NoDeviceAnswers", 1, A, A, A, A, 0, 0, kNothingRead},
    {"Option1OnlySelectorAnswers", 1, P, A, A, A, 1, 1, kSelectorWord},
    {"Option2OnlySelectorAnswers", 2, P, A, A, A, 1, 1, kSelectorWord},
    {"Option1SelectorAndChargerAnswer", 1, P, P, A, A, 1, 0, kChargerWord},
    {"Option1OnlyChargerAnswers", 1, A, P, A, A, 1, 0, kChargerWord},
    {"Option1OnlyDevice10Answers", 1, A, A, P, A, 1, 2, kNothingRead},
    {"Option1Device10AnswersAfterTheSelector", 1, P, A, P, A, 1, 2, kSelectorWord},
    {"Option1AllAnswer", 1, P, P, P, P, 1, 2, kChargerWord},
    {"Option2AllAnswer", 2, P, P, P, P, 1, 2, kChargerWord},
    {"Option1OnlyBatteryAnswers", 1, A, A, A, P, 0, 0, kNothingRead},
    {"Option1FailingDevicesCountAsSilent", 1, F, F, F, F, 0, 0, kNothingRead},
    {"Option1SelectorAnswersChargerFails", 1, P, F, A, P, 1, 1, kSelectorWord},
};

// Names each instance by the case's own Name.
INSTANTIATE_TEST_SUITE_P(Sbs, SmbNvsAreaProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Traffic as a device sees it, and the area, for one load with a probe option.
std::vector<std::string> ProbeOutcome(uint8_t Option) {
  // A Board of its own per call, so the two loads compared below share no state.
  sim::Board Board;
  Board.Core().FillStackBeforeImageCode(kStackPattern);
  Board.InstallDsdt(Fixture("dsdt_ganv"));
  // With the charger absent, the trace includes a failed transaction, so matching traces cover
  // failure results as well.
  Board.SbsDevice(0x09).SetState(State::Absent);
  boardtest::SetSetup(Board.Core(), SetupWith(1, 2, Option));
  Board.Core().LoadImage(ImagePath(kDriver), kDriver);
  std::vector<std::string> Outcome;
  for (const auto &Tx : Board.Core().Log().Smbus) {
    // Each transaction becomes one line of its fields, so two runs compare as a whole.
    Outcome.push_back(sim::Hex(Tx.IoBase) + " " + sim::Hex(Tx.RawAddress) + " " + sim::Hex(Tx.Command) + " " +
                      sim::SmbusOperationName(Tx.Operation) + " " + std::to_string(Tx.LengthIn) + " " +
                      std::to_string(Tx.LengthOut) + " " + sim::StatusName(Tx.Status) + " " +
                      std::to_string(Tx.Sent.size()) + " " + std::to_string(Tx.Received.size()));
  }
  // Find by GUID alone gives the interface wherever it was installed.
  auto *Protocol = static_cast<NVS_AREA_PROTOCOL *>(Board.Core().Find(NVS_AREA_PROTOCOL_GUID));
  if (Protocol != nullptr) {
    auto *Area = reinterpret_cast<const uint8_t *>(Protocol->Area);
    // Only bytes 2 and 3 are recorded, because the options 1 and 2 are the same in both runs.
    Outcome.push_back(sim::Hex(Area[2]) + " " + sim::Hex(Area[3]));
  }
  return Outcome;
}

TEST(SmbNvsAreaProbeOptions, OptionsOneAndTwoMakeTheSameTrafficAndResults) {
  auto One = ProbeOutcome(1);
  auto Two = ProbeOutcome(2);
  // Four transaction lines and one area line; fewer would mean the probe or the protocol was
  // missing.
  EXPECT_EQ(One.size(), 5u) << "four transactions and the area";
  EXPECT_EQ(One, Two);
}

// ---- Setup and the host controller ---------------------------------------------------------

struct UnreadableSetup {
  // Each case is a way the Setup read can fail.
  const char *Name;
  size_t Size;  // 0: no variable
  // FailRead makes the first GetVariable call return EFI_DEVICE_ERROR.
  bool FailRead;
};

// The bytes a failed GetVariable leaves in its caller's buffer are undefined.
// This variable service fills them with 1, a value that option 0 and 1 would
// carry into the area and that the probe option would act on, so a driver that
// took any of the three from a failed read would show it.
constexpr uint8_t kFailedReadFill = 0x01;
// Holds the board's own GetVariable, which the wrapper calls and TearDown puts back.
EFI_GET_VARIABLE gStoreGetVariable;

EFI_STATUS EFIAPI GetVariableLeavingGarbage(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                            UINTN *DataSize, VOID *Data) {
  // The room is captured before the call, because GetVariable can rewrite *DataSize, for example
  // with the needed size on EFI_BUFFER_TOO_SMALL.
  UINTN Room = DataSize != nullptr ? *DataSize : 0;
  EFI_STATUS Status = gStoreGetVariable(Name, Guid, Attributes, DataSize, Data);
  if (EFI_ERROR(Status) && Data != nullptr) {
    // The whole buffer the caller offered is filled, so every option byte the driver might read
    // holds 1.
    std::memset(Data, kFailedReadFill, Room);
  }
  return Status;
}

class SmbNvsAreaUnreadableSetup : public SmbNvsArea, public ::testing::WithParamInterface<UnreadableSetup> {
 protected:
  void SetUp() override {
    SmbNvsArea::SetUp();
    // The real service is saved first, so the wrapper can call it and TearDown can restore it.
    gStoreGetVariable = Core().RuntimeServices()->GetVariable;
    Core().RuntimeServices()->GetVariable = GetVariableLeavingGarbage;
  }
  void TearDown() override { Core().RuntimeServices()->GetVariable = gStoreGetVariable; }
};

TEST_P(SmbNvsAreaUnreadableSetup, OptionsCountAsZeroAndNoProbeIsMade) {
  const UnreadableSetup &Case = GetParam();
  if (Case.Size != 0) {
    Bytes Setup = SetupWith(kOption0, kOption1, 1);
    // Bytes past the setup are filled with 0x77, so a too-long variable carries non-zero data
    // beyond the driver's room.
    Setup.resize(Case.Size, 0x77);
    SetSetup(Setup);
  }
  if (Case.FailRead) {
    Core().Faults().FailCall("GetVariable", 1, EFI_DEVICE_ERROR);
  }
  // Every failure yields an all-zero area, and the fill of 1s does not reach it.
  EXPECT_EQ(LoadAndReadArea(), Bytes(4, 0));
  EXPECT_TRUE(Core().Log().Smbus.empty());
  EXPECT_FALSE(LocatedSmbusHc());
  EXPECT_EQ(Board.Smbus().IoBase(), kIoBaseBefore);
}

const UnreadableSetup kUnreadableSetups[] = {
    {"SetupAbsent", 0, false},
    {"SetupLongerThan233Bytes", fixed::setup::kSize + 1, false},
    {"GetVariableFails", fixed::setup::kSize, true},
};

INSTANTIATE_TEST_SUITE_P(Setup, SmbNvsAreaUnreadableSetup, ::testing::ValuesIn(kUnreadableSetups),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(SmbNvsArea, OptionsBeyondTheEndOfAShortSetupCountAsZero) {
  Bytes Setup = SetupWith(kOption0, kOption1, 1);
  // With the variable ending here, option 1 and the probe option lie beyond the data the read
  // returns.
  Setup.resize(fixed::setup::kNvsOption1);  // holds byte 217 only
  SetSetup(Setup);
  // Option 0 is copied; option 1 and the probe option count as 0, so no probe runs and bytes 2 and
  // 3 stay 0.
  EXPECT_EQ(LoadAndReadArea(), (Bytes{kOption0, 0, 0, 0}));
  EXPECT_TRUE(Core().Log().Smbus.empty()) << "the probe option reads 0";
}

TEST_F(SmbNvsArea, SetupIsReadIntoA233ByteBufferBeforeThePageIsReserved) {
  SetSetup(SetupWith(kOption0, kOption1, 0));
  LoadAndReadArea();
  const auto &Calls = Core().Log().Calls;
  auto Read = std::find_if(Calls.begin(), Calls.end(), [](const auto &C) { return C.Service == "GetVariable"; });
  auto Reserve = std::find_if(Calls.begin(), Calls.end(), [](const auto &C) { return C.Service == "AllocatePages"; });
  ASSERT_NE(Read, Calls.end());
  ASSERT_NE(Reserve, Calls.end());
  // The Setup read must come before the page is reserved.
  EXPECT_LT(Read - Calls.begin(), Reserve - Calls.begin());
  // The detail shows the variable name and the 233 bytes of room the driver offered.
  EXPECT_NE(Read->Detail.find("\"Setup\", room 233"), std::string::npos) << Read->Detail;
}

TEST_F(SmbNvsArea, WithoutTheSmbusHostControllerNoProbeIsMadeAndBytesTwoAndThreeStayZero) {
  // Removing the host controller makes the probe's lookup fail after the probe option has selected
  // a probe.
  Board.Smbus().Uninstall();
  SetSetup(SetupWith(kOption0, kOption1, 1));
  EXPECT_EQ(LoadAndReadArea(), (Bytes{kOption0, kOption1, 0, 0}));
  // The driver did look for the controller; with none found, the SMBus is not touched and the area
  // bytes stay 0.
  EXPECT_TRUE(LocatedSmbusHc()) << "the probe looked for it";
  EXPECT_TRUE(Core().Log().Smbus.empty());
  EXPECT_EQ(Board.Smbus().IoBase(), kIoBaseBefore);
}

TEST_F(SmbNvsArea, WithoutGanvTheAreaIsStillFilledAndPublished) {
  // The tables are cleared before the GANV-less DSDT goes in, so it is the only DSDT.
  Core().Acpi().Clear();
  Board.InstallDsdt(Fixture("dsdt_no_ganv"));
  SetSetup(SetupWith(kOption0, kOption1, 1));
  SetStates(P, A, A, A);
  // The selector alone answers, so the area gets 1 and 1 even though the DSDT is not patched.
  EXPECT_EQ(LoadAndReadArea(), (Bytes{kOption0, kOption1, 1, 1}));
  EXPECT_EQ(Dsdt(), OriginalDsdt());
}

TEST_F(SmbNvsArea, WithoutDsdtTheDriverFailsBeforeCopyingOrProbing) {
  // No DSDT at all, so the DSDT lookup fails with EFI_NOT_FOUND.
  Core().Acpi().Clear();
  SetSetup(SetupWith(kOption0, kOption1, 1));
  auto &Image = Load(kDriver);
  EXPECT_EQ(Image.EntryStatus, EFI_NOT_FOUND);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_TRUE(Core().HandlesWith(NVS_AREA_PROTOCOL_GUID).empty());
  const sim::Allocation *Page = PageOf(kDriver);
  ASSERT_NE(Page, nullptr);
  // The page is reserved before the lookup and stays zero, so no options were copied into it.
  EXPECT_EQ(AreaBytes(*Page), Bytes(4, 0));
  EXPECT_TRUE(Core().Log().Smbus.empty());
  EXPECT_EQ(Board.Smbus().IoBase(), kIoBaseBefore);
}

}  // namespace
}  // namespace nvstest
