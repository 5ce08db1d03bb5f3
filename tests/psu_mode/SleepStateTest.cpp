// SleepStateReadyToBoot: registered in AT mode, it runs once and leaves the
// installed DSDT with a valid checksum. Every DSDT here ends right at an
// inaccessible page, so a read past its Length fails the test.
//
// The notification also looks up the sleep-state names, but changes nothing
// at what it finds: no test here can see the look-up, and one that dropped it
// or searched other names would pass. What these tests show is the bounds
// (nothing read or written outside Length) and the checksum; FindAmlName's
// own results are AmlNameTest's.
#include <cstring>

#include "PsuFixture.h"

namespace psutest {
namespace {

using boardtest::operator+;
using sim::MakeDsdt;

Bytes WrongChecksum(Bytes Table) {
  Table[9] ^= 0x40;
  return Table;
}

class SleepState : public PsuBoard {
 protected:
  // Loads the driver in AT mode (or ATX) with the DSDT installed.
  sim::LoadedImage &LoadWith(const Bytes &Dsdt, uint8_t PsuMode = 0) {
    Board.InstallDsdt(Dsdt);
    SetSetup(SetupWithMode(PsuMode));
    SetAmdSetup(Pattern(amd_setup::kSize, 0x22));
    auto &Image = Load();
    EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
    return Image;
  }
  Bytes Dsdt() { return Core().Acpi().Bytes(0); }
  const Bytes &OriginalDsdt() { return Core().Acpi().Original(0); }
  size_t DriverCallCount(const std::string &Service) { return boardtest::CallsBy(Core().Log(), Service, kDriver); }
};

TEST_F(SleepState, WrongChecksumIsMadeRightAndNoOtherByteChanges) {
  Bytes Right = Fixture("dsdt_ganv");
  ASSERT_EQ(sim::TableSum(Right.data(), Right.size()), 0);
  LoadWith(WrongChecksum(Right));
  EXPECT_EQ(Dsdt(), OriginalDsdt()) << "nothing changes before ReadyToBoot";
  Core().SignalReadyToBoot();
  EXPECT_EQ(Dsdt(), Right);
}

TEST_F(SleepState, RightChecksumOfAnUnchangedTableIsKept) {
  LoadWith(Fixture("dsdt_ganv"));
  Core().SignalReadyToBoot();
  EXPECT_EQ(Dsdt(), OriginalDsdt());
  EXPECT_EQ(DriverCallCount("AcpiSdt.GetAcpiTable"), 3u) << "the DSDT was located";
}

TEST_F(SleepState, ReadyToBootSignalledTwiceRunsTheCallbackOnce) {
  auto &Image = LoadWith(WrongChecksum(Fixture("dsdt_ganv")));
  Core().SignalReadyToBoot();
  size_t Lookups = DriverCallCount("AcpiSdt.GetAcpiTable");
  // A change made after the first run would be covered by a second one.
  Core().Acpi().Table(0)->Checksum ^= 0x01;
  Core().SignalReadyToBoot();
  EXPECT_EQ(DriverCallCount("CloseEvent"), 1u);
  EXPECT_EQ(DriverCallCount("AcpiSdt.GetAcpiTable"), Lookups);
  EXPECT_EQ(Core().LiveEventCount(Image), 0u);
  Bytes Now = Dsdt();
  EXPECT_NE(sim::TableSum(Now.data(), Now.size()), 0) << "the later change is not covered";
}

TEST_F(SleepState, WithoutSdtProtocolTheEventIsClosedAndTheTableUntouched) {
  auto &Image = LoadWith(WrongChecksum(Fixture("dsdt_ganv")));
  Core().Acpi().UninstallProtocol();
  Core().SignalReadyToBoot();
  EXPECT_EQ(DriverCallCount("CloseEvent"), 1u);
  EXPECT_EQ(Core().LiveEventCount(Image), 0u);
  EXPECT_EQ(DriverCallCount("AcpiSdt.GetAcpiTable"), 0u);
  EXPECT_EQ(Dsdt(), OriginalDsdt());
}

TEST_F(SleepState, WithoutFadtTheEventIsClosedAndNothingIsWritten) {
  // The DSDT alone, with no FADT pointing at it.
  Core().Acpi().Add(WrongChecksum(Fixture("dsdt_ganv")), EFI_ACPI_TABLE_VERSION_NONE);
  SetSetup(SetupWithMode(0));
  auto &Image = Load();
  Core().SignalReadyToBoot();
  EXPECT_EQ(Core().LiveEventCount(Image), 0u);
  EXPECT_EQ(Dsdt(), OriginalDsdt());
}

TEST_F(SleepState, AtxModeLeavesTheTableAlone) {
  LoadWith(WrongChecksum(Fixture("dsdt_ganv")), 1);
  Core().SignalReadyToBoot();
  EXPECT_EQ(Dsdt(), OriginalDsdt());
  EXPECT_EQ(DriverCallCount("AcpiSdt.GetAcpiTable"), 0u);
}

// ---- Tables of every shape ------------------------------------------------------------

struct TableCase {
  const char *Name;
  const char *FixtureName;  // an iasl-compiled fixture, else Table
  Bytes Table;           // installed with a wrong checksum where it has one
  bool Checksummed;      // whether the callback makes the checksum right
  uint32_t LengthField;  // when not 0, written over the table's Length
};

Bytes Text(const char *Characters) { return Bytes(Characters, Characters + std::strlen(Characters)); }

// A table of only Length bytes, too short for the ACPI header.
Bytes ShortTable(uint32_t Length) {
  Bytes Table(Length, 0x33);
  std::memcpy(Table.data(), "DSDT", 4);
  std::memcpy(&Table[4], &Length, 4);
  return Table;
}

// The rows with sleep-state names at the edges of the AML hold a search that
// would step past Length onto the guard page; they cannot show whether the
// names are found.
const TableCase kTableCases[] = {
    {"IaslFixture", "dsdt_ganv", {}, true, 0},
    {"NoSleepStateNames", nullptr, MakeDsdt(Bytes{0x08} + Text("NVSG") + Bytes{0x0A, 0x01}), true, 0},
    {"NameFirstInTheAml", nullptr, MakeDsdt(Text("_S1_") + Bytes{0x12, 0x03, 0x01, 0x00}), true, 0},
    {"NameInTheLastFourBytes", nullptr, MakeDsdt(Bytes{0x08} + Text("_S5_")), true, 0},
    {"ThreeBytesOfANameAtTheVeryEnd", nullptr, MakeDsdt(Bytes{0x08} + Text("_S5")), true, 0},
    {"HeaderOnly", nullptr, MakeDsdt({}), true, 0},
    {"LengthFieldBelowHeaderSizeOverAWholeTable", "dsdt_ganv", {}, false, 20},
    {"TableOf35Bytes", nullptr, ShortTable(35), false, 0},
    {"TableOf9Bytes", nullptr, ShortTable(9), false, 0},
};

class SleepStateTable : public SleepState, public ::testing::WithParamInterface<TableCase> {};

TEST_P(SleepStateTable, ChecksumIsMadeRightOnlyInsideAWellFormedTable) {
  const TableCase &Case = GetParam();
  Bytes Table = Case.FixtureName != nullptr ? Fixture(Case.FixtureName) : Case.Table;
  if (Case.LengthField != 0) {
    std::memcpy(&Table[4], &Case.LengthField, 4);
  }
  if (Table.size() > 9) {
    Table[9] ^= 0x40;
  }
  LoadWith(Table);
  Core().SignalReadyToBoot();
  Bytes Now = Dsdt();
  if (!Case.Checksummed) {
    EXPECT_EQ(Now, Table) << "a table shorter than its header is neither searched nor checksummed";
    return;
  }
  EXPECT_EQ(sim::TableSum(Now.data(), Now.size()), 0);
  Now[9] = Table[9];
  EXPECT_EQ(Now, Table) << "only the checksum byte changes";
}

INSTANTIATE_TEST_SUITE_P(Dsdt, SleepStateTable, ::testing::ValuesIn(kTableCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace psutest
