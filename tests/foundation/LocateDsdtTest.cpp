// LocateDsdt over sets of installed tables, as the ACPI SDT protocol reports
// them with their version masks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"
#include "DriverSupportLib.h"

namespace {

// Each constant is one table-version bit of the SDT protocol's mask, except V2_4, which sets the
// 2.0, 3.0 and 4.0 bits together, so a table installed with it counts as a 2.0-or-later table.
constexpr EFI_ACPI_TABLE_VERSION V1 = EFI_ACPI_TABLE_VERSION_1_0B;
constexpr EFI_ACPI_TABLE_VERSION V2 = EFI_ACPI_TABLE_VERSION_2_0;
constexpr EFI_ACPI_TABLE_VERSION V2_4 = 0x1C;
constexpr EFI_ACPI_TABLE_VERSION V5 = EFI_ACPI_TABLE_VERSION_5_0;
// This all-ones pointer is put into the output before each call, so reading it back unchanged
// shows that LocateDsdt wrote nothing.
constexpr uint64_t NoAddress = ~0ULL;  // the output keeps its initial value

// One installed table of a case. If Fadt is false it is a filler SSDT, and Mask is the version
// mask it is installed under. The default Length covers both Dsdt, which ends at byte 44, and
// X_DSDT, which ends at byte 148.
struct Table {
  bool Fadt;
  uint32_t Dsdt;
  uint64_t XDsdt;
  EFI_ACPI_TABLE_VERSION Mask;
  uint32_t Length = 276;
};

Table Fadt(uint32_t Dsdt, uint64_t XDsdt, EFI_ACPI_TABLE_VERSION Mask, uint32_t Length = 276) {
  return {true, Dsdt, XDsdt, Mask, Length};
}
// Non-FADT filler under the 2.0-4.0 mask; its zero addresses are never used because OtherTable
// ignores them.
Table Other() { return {false, 0, 0, V2_4}; }

// TablesRead lets a case assert how far the search went. For example, "BothKindsStopEarlyV1First"
// installs four tables but expects only two reads, because both kinds of address are known after
// the second FADT.
struct LocateCase {
  const char *Name;
  std::vector<Table> Tables;
  EFI_STATUS Status;
  uint64_t Address;          // NoAddress: output not written
  unsigned TablesRead;       // successful GetAcpiTable calls (early stop shows here)
};

// A 40-byte table with the SSDT signature, its length in byte 4 and a correct checksum, so it is a
// valid header that the locator has to pass over because it is not a FADT.
std::vector<uint8_t> OtherTable() {
  std::vector<uint8_t> Bytes(40, 0);
  std::memcpy(Bytes.data(), "SSDT", 4);
  Bytes[4] = 40;
  sim::FixChecksum(Bytes);
  return Bytes;
}

// Lets gtest name a failing case by its Name field instead of dumping the struct's bytes.
void PrintTo(const LocateCase &Case, std::ostream *Out) { *Out << Case.Name; }

class LocateDsdtCases : public ::testing::TestWithParam<LocateCase> {};

// Points the global boot-services table at this board's core before calling LocateDsdt. Tables are
// added in the order Case.Tables lists them.
TEST_P(LocateDsdtCases, PicksTheAddressTheFadtsSupply) {
  const LocateCase &Case = GetParam();
  sim::Board Board;
  gBS = Board.Core().BootServices();
  for (const auto &T : Case.Tables) {
    Board.Core().Acpi().Add(T.Fadt ? sim::MakeFadt(T.Dsdt, T.XDsdt, T.Length) : OtherTable(), T.Mask);
  }
  auto *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(NoAddress);
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  EXPECT_EQ(Status, Case.Status) << sim::StatusName(Status);
  EXPECT_EQ(reinterpret_cast<uint64_t>(Dsdt), Case.Address);
  // Only successful reads are counted, so a case that expects fewer reads than it has tables is
  // asserting an early stop.
  EXPECT_EQ(boardtest::SuccessfulCalls(Board.Core().Log(), "AcpiSdt.GetAcpiTable"), Case.TablesRead);
}

INSTANTIATE_TEST_SUITE_P(
    FadtSets, LocateDsdtCases,
    ::testing::Values(
        LocateCase{"Mask1CTakesXDsdtAfterVisitingAll", {Other(), Fadt(0x1000, 0x2000, V2_4), Other()},
                   EFI_SUCCESS, 0x2000, 3},
        LocateCase{"Mask3CTakesXDsdt", {Fadt(0x1000, 0x2000, 0x3C)}, EFI_SUCCESS, 0x2000, 1},
        LocateCase{"Mask1ETakesXDsdt", {Fadt(0x1000, 0x2000, 0x1E)}, EFI_SUCCESS, 0x2000, 1},
        LocateCase{"Mask02TakesDsdtZeroExtended", {Fadt(0xFEDC1000, 0x2000, V1)}, EFI_SUCCESS, 0xFEDC1000, 1},
        LocateCase{"Mask06TakesXDsdtNeverDsdt", {Fadt(0x1000, 0x2000, V1 | V2)}, EFI_SUCCESS, 0x2000, 1},
        // Only a zero X_DSDT shows that the 1.0B bit beside 2.0 does not
        // make the Dsdt field count.
        LocateCase{"Mask06WithZeroXDsdtIgnoresDsdt", {Fadt(0x1000, 0, V1 | V2)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"Mask20AloneIsIgnored", {Fadt(0x1000, 0x2000, V5)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"BothKindsStopEarlyV1First",
                   {Fadt(0x1000, 0, V1), Fadt(0, 0x2000, V2), Other(), Other()}, EFI_SUCCESS, 0x2000, 2},
        LocateCase{"BothKindsStopEarlyV2First",
                   {Fadt(0, 0x2000, V2), Fadt(0x1000, 0, V1), Other()}, EFI_SUCCESS, 0x2000, 2},
        LocateCase{"ZeroXDsdtFallsBackToDsdt", {Fadt(0, 0, V2), Fadt(0x1000, 0, V1)}, EFI_SUCCESS, 0x1000, 2},
        LocateCase{"LaterV2FadtWins", {Fadt(0, 0x2000, V2), Fadt(0, 0x3000, V2_4)}, EFI_SUCCESS, 0x3000, 2},
        LocateCase{"LaterZeroClearsTheXDsdtCandidate",
                   {Fadt(0x1000, 0x2000, V2), Fadt(0, 0, V2), Fadt(0x1000, 0, V1)}, EFI_SUCCESS, 0x1000, 3},
        LocateCase{"LaterZeroWithNoDsdtIsNotFound", {Fadt(0, 0x2000, V2), Fadt(0, 0, V2)}, EFI_NOT_FOUND,
                   NoAddress, 2},
        LocateCase{"OnlyZeroAddresses", {Fadt(0, 0, V1), Fadt(0, 0, V2)}, EFI_NOT_FOUND, NoAddress, 2},
        LocateCase{"NoFadt", {Other(), Other()}, EFI_NOT_FOUND, NoAddress, 2},
        LocateCase{"NoTables", {}, EFI_NOT_FOUND, NoAddress, 0},
        // A FADT whose Length stops before a field does not supply it: the
        // locator must not read past the table (the simulator's guard page
        // right after each table turns such a read into a crash).
        LocateCase{"ShortV2FadtSuppliesNoXDsdt", {Fadt(0x1000, 0x2000, V2_4, 116)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"ShortV2FadtKeepsAnEarlierXDsdt", {Fadt(0, 0x2000, V2), Fadt(0, 0x3000, V2, 116)}, EFI_SUCCESS,
                   0x2000, 2},
        LocateCase{"FadtTooShortForDsdt", {Fadt(0x1000, 0, V1, 40)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"FadtJustLongEnoughForDsdt", {Fadt(0x1000, 0, V1, 44)}, EFI_SUCCESS, 0x1000, 1},
        // Lengths that end inside a field: Dsdt is bytes 40-43, X_DSDT 140-147.
        LocateCase{"FadtEndingInsideDsdt", {Fadt(0x1000, 0, V1, 43)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"FadtEndingAfterDsdtsFirstByte", {Fadt(0x1000, 0, V1, 41)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"V2FadtEndingInsideXDsdt", {Fadt(0x1000, 0x2000, V2_4, 147)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"V2FadtEndingAfterXDsdtsLowHalf", {Fadt(0x1000, 0x2000, V2_4, 144)}, EFI_NOT_FOUND, NoAddress, 1},
        LocateCase{"V2FadtJustLongEnoughForXDsdt", {Fadt(0x1000, 0x2000, V2_4, 148)}, EFI_SUCCESS, 0x2000, 1}),
    [](const ::testing::TestParamInfo<LocateCase> &Info) { return std::string(Info.param.Name); });

// With the SDT protocol uninstalled, LocateDsdt is expected to return the fixed OEM status, leave
// the output as it was and never call GetAcpiTable.
TEST(LocateDsdt, NoSdtProtocolIsTheOemErrorAndLeavesTheOutputAlone) {
  sim::Board Board;
  gBS = Board.Core().BootServices();
  Board.Core().Acpi().Add(sim::MakeFadt(0x1000, 0x2000), V2);
  Board.Core().Acpi().UninstallProtocol();
  auto *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(NoAddress);
  EXPECT_EQ(LocateDsdt(&Dsdt), 0xA000000000000002ULL);
  EXPECT_EQ(reinterpret_cast<uint64_t>(Dsdt), NoAddress);
  EXPECT_EQ(Board.Core().Log().CountCalls("AcpiSdt.GetAcpiTable"), 0u);
}

// An injected EFI_DEVICE_ERROR on GetAcpiTable must come back unchanged as the result. The output
// starts as null and must still be null afterwards.
TEST(LocateDsdt, AFailingIndexZeroReadReturnsItsStatus) {
  sim::Board Board;
  gBS = Board.Core().BootServices();
  Board.Core().Acpi().Add(sim::MakeFadt(0x1000, 0x2000), V2);
  Board.Core().Faults().FailCall("AcpiSdt.GetAcpiTable", 1, EFI_DEVICE_ERROR);
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = nullptr;
  EXPECT_EQ(LocateDsdt(&Dsdt), EFI_DEVICE_ERROR);
  EXPECT_EQ(Dsdt, nullptr);
}

// The same rules over FADTs that iasl's data-table compiler laid out: a
// revision 1 table of 116 bytes, which has no X_DSDT at all, and a revision 5
// table whose Dsdt and X_DSDT differ.
TEST(LocateDsdt, ReadsTheFieldsWhereIaslPutsThem) {
  // Each case loads a compiled fixture under a chosen mask. The 116-byte facp_v1 under the 2.0-4.0
  // mask is expected to give EFI_NOT_FOUND because it ends before X_DSDT. facp_v5 yields its Dsdt
  // under V1 and its differing X_DSDT under 0x3C.
  struct Case {
    const char *Fixture;
    EFI_ACPI_TABLE_VERSION Mask;
    EFI_STATUS Status;
    uint64_t Address;
  } Cases[] = {
      {"facp_v1.aml", V1, EFI_SUCCESS, 0x7FFE1000},
      {"facp_v1.aml", V2_4, EFI_NOT_FOUND, NoAddress},
      {"facp_v5.aml", V1, EFI_SUCCESS, 0x7FFE1000},
      {"facp_v5.aml", 0x3C, EFI_SUCCESS, 0x17FFE3000},
  };
  // Each case gets a fresh board, so tables from one case are never seen in another case's search.
  for (const auto &C : Cases) {
    sim::Board Board;
    gBS = Board.Core().BootServices();
    Board.Core().Acpi().Add(sim::ReadFile(std::string(FIXTURE_DIR) + "/" + C.Fixture), C.Mask);
    auto *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(NoAddress);
    EXPECT_EQ(LocateDsdt(&Dsdt), C.Status) << C.Fixture << " mask " << C.Mask;
    EXPECT_EQ(reinterpret_cast<uint64_t>(Dsdt), C.Address) << C.Fixture << " mask " << C.Mask;
  }
}

}  // namespace
