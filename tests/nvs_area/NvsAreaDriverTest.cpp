// What both NVS area drivers do alike: the ACPI NVS page, the GANV patch with
// the checksum recomputed, NVS_AREA_PROTOCOL, and the tables they must leave
// alone. Without a Setup variable SmbNvsAreaDxe leaves its area all zero, as
// NvsAreaDxe always does.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "NvsAreaFixture.h"

namespace nvstest {
namespace {

// Every test of the NvsAreaDriver suite, and the driver half of each Combine below, runs once per
// name here, so both drivers must pass the same checks.
const char *const kDrivers[] = {"NvsAreaDxe", "SmbNvsAreaDxe"};

// Each test instance gets a fresh NvsBoard, and GetParam() holds the driver name that Load() and
// PageOf() take.
class NvsAreaDriver : public NvsBoard, public ::testing::WithParamInterface<const char *> {
 protected:
  std::string Driver() const { return GetParam(); }
};

// Uses the driver name as the test-name suffix, such as
// "Drivers/NvsAreaDriver.SecondDriverRepointsTheRegionAtItsOwnPage/SmbNvsAreaDxe".
std::string DriverName(const ::testing::TestParamInfo<const char *> &Info) { return Info.param; }

TEST_P(NvsAreaDriver, GanvPointsAtAZeroedAcpiNvsPageBelow4GiBAndTheTableSumsToZero) {
  Board.InstallDsdt(Fixture("dsdt_ganv"));
  // Name is the offset of the "GANV" name segment; it can never be 0 for a real hit, because
  // GanvNameOffset returns the match index plus 2.
  size_t Name = GanvNameOffset(OriginalDsdt());
  ASSERT_NE(Name, 0u);
  // From Name, the region reads: Name..+3 "GANV", +4 the space byte, +5 a 0x0C prefix, +6..+9 the
  // offset, +10 a 0x0B prefix, +11..+12 the length. The reads below depend on this layout.
  ASSERT_EQ(OriginalDsdt()[Name + 5], 0x0C) << "the fixture's offset is a DWordConst";
  ASSERT_EQ(OriginalDsdt()[Name + 10], 0x0B) << "the fixture's length is a WordConst";

  auto &Image = Load(Driver());
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Image.Resident);

  const sim::Allocation *Page = PageOf(Driver());
  ASSERT_NE(Page, nullptr);
  auto Address = reinterpret_cast<uint64_t>(Page->Address);
  EXPECT_TRUE(Page->Pages);
  EXPECT_EQ(Page->Type, EfiACPIMemoryNVS);
  EXPECT_EQ(Page->Size, static_cast<size_t>(EFI_PAGE_SIZE));
  // The whole page must lie below 4 GiB, because its address goes into the 4-byte DWordConst at
  // Name + 6.
  EXPECT_LE(Address + Page->Size - 1, 0xFFFFFFFFull);
  auto Reservations = Core().Log().CallsTo("AllocatePages");
  ASSERT_EQ(Reservations.size(), 1u);
  // rfind at position 0 checks that Detail starts with this text, whatever the service log appends
  // after it.
  EXPECT_EQ(Reservations[0].Detail.rfind("type 1, memory 10, 1 page(s)", 0), 0u)
      << "AllocateMaxAddress, EfiACPIMemoryNVS: " << Reservations[0].Detail;

  Bytes Now = Dsdt();
  EXPECT_EQ(Read32(Now, Name + 6), Address);
  EXPECT_EQ(Read16(Now, Name + 11), 4);
  // A byte sum of 0 over the whole table shows the driver recomputed the checksum after writing
  // the new operands.
  EXPECT_EQ(sim::TableSum(Now.data(), Now.size()), 0);
  for (size_t Index = 0; Index < Now.size(); Index++) {
    // Only the offset dword, the two length bytes and the checksum at header offset 9 may differ.
    // The 0x0C and 0x0B prefixes must stay as they were.
    bool Operand = (Index >= Name + 6 && Index < Name + 10) || Index == Name + 11 || Index == Name + 12;
    if (!Operand && Index != 9) {
      EXPECT_EQ(Now[Index], OriginalDsdt()[Index]) << "byte " << Index << " changed";
    }
  }

  NVS_AREA_PROTOCOL *Protocol = ProtocolOn(Image);
  ASSERT_NE(Protocol, nullptr) << "NVS_AREA_PROTOCOL is installed on the image handle";
  // The protocol's Area must be the same page address that was patched into the DSDT.
  EXPECT_EQ(Protocol->Area, Address);
  VOID *Located = nullptr;
  EXPECT_EQ(Core().BootServices()->LocateProtocol(&NVS_AREA_PROTOCOL_GUID, nullptr, &Located), EFI_SUCCESS);
  EXPECT_EQ(Located, Protocol);
  // AreaBytes copies sizeof(NVS_AREA) bytes, so this comparison also requires the area to be 4
  // bytes.
  EXPECT_EQ(AreaBytes(*Page), Bytes(4, 0));
  EXPECT_TRUE(Core().AllLeftovers().empty());

  // The page first, then the DSDT, then the protocol; each service once in a
  // row. How the page is cleared is the driver's business: its bytes say it is.
  std::vector<std::string> Order;
  for (const auto &Call : Core().Log().Calls) {
    // Runs of the same service collapse to one entry. For example, AllocatePages, LocateProtocol,
    // GetAcpiTable, GetAcpiTable, InstallMultipleProtocolInterfaces gives the four names listed in
    // Expected.
    if (Call.Image == Driver() && (Order.empty() || Order.back() != Call.Service) &&
        Call.Service != "InstallProtocolInterface" && Call.Service != "SetMem") {
      Order.push_back(Call.Service);
    }
  }
  std::vector<std::string> Expected = {"AllocatePages", "LocateProtocol", "AcpiSdt.GetAcpiTable",
                                       "InstallMultipleProtocolInterfaces"};
  if (Driver() == "SmbNvsAreaDxe") {
    // SmbNvsAreaDxe reads its Setup variable before reserving the page, so GetVariable comes
    // first.
    Expected.insert(Expected.begin(), "GetVariable");
  }
  EXPECT_EQ(Order, Expected);
}

// Disassembles a table with iasl in a directory of its own and returns the .dsl.
std::string Disassemble(const Bytes &Table) {
  // mkdtemp replaces the six X's in place, so the template must be a writable array and not a
  // string literal.
  char Directory[] = "/tmp/nvs_area_iasl_XXXXXX";
  if (mkdtemp(Directory) == nullptr) {
    ADD_FAILURE() << "no temporary directory";
    return "";
  }
  std::string Base = std::string(Directory) + "/dsdt";
  {
    std::ofstream Out(Base + ".aml", std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Table.data()), static_cast<std::streamsize>(Table.size()));
  }
  // iasl's messages go to the .log file, so a checksum warning can be searched for in the returned
  // text.
  std::string Command = std::string(IASL_EXECUTABLE) + " -d " + Base + ".aml > " + Base + ".log 2>&1";
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  std::stringstream Text;
  // The .dsl text comes first and the log follows it. A missing .dsl just adds nothing, and the
  // failure shows through the system() check.
  Text << std::ifstream(Base + ".dsl").rdbuf() << std::ifstream(Base + ".log").rdbuf();
  for (const char *Suffix : {".aml", ".dsl", ".log"}) {
    unlink((Base + Suffix).c_str());
  }
  rmdir(Directory);
  return Text.str();
}

// iasl's disassembly is an independent check that the patched bytes still parse as an
// OperationRegion at the page address.
TEST_P(NvsAreaDriver, IaslDisassemblyShowsTheRegionAtTheNvsPageWithoutChecksumComplaint) {
  Board.InstallDsdt(Fixture("dsdt_ganv"));
  ASSERT_EQ(Load(Driver()).EntryStatus, EFI_SUCCESS);
  const sim::Allocation *Page = PageOf(Driver());
  ASSERT_NE(Page, nullptr);

  std::string Dsl = Disassemble(Dsdt());
  char Address[16];
  // iasl prints a DWordConst as eight uppercase hex digits, so the address is formatted the same
  // way to match.
  std::snprintf(Address, sizeof(Address), "0x%08llX", static_cast<unsigned long long>(
                                                          reinterpret_cast<uint64_t>(Page->Address)));
  // "0x0*4" accepts the length however many leading zeros iasl prints, for example 0x04 or 0x0004.
  std::regex Region(std::string("OperationRegion \\(GANV, SystemMemory, ") + Address + ", 0x0*4\\)");
  EXPECT_TRUE(std::regex_search(Dsl, Region)) << Dsl;
  // "ncorrect" leaves out the first letter, so either capitalisation of the warning is caught.
  EXPECT_EQ(Dsl.find("ncorrect checksum"), std::string::npos) << Dsl;
  // The original placeholder is gone.
  EXPECT_EQ(Dsl.find("0xFFFF0000, 0x1234"), std::string::npos);
}

TEST_P(NvsAreaDriver, FailedAllocatePagesReturnsTheErrorPatchesNothingAndInstallsNothing) {
  Bytes Table = Fixture("dsdt_ganv");
  Table[9] ^= 0x40;  // even a wrong checksum stays as it was
  Board.InstallDsdt(Table);
  // The first AllocatePages call fails. With no page, the driver must stop before it touches the
  // DSDT or the SMBus.
  Core().Faults().FailCall("AllocatePages", 1, EFI_OUT_OF_RESOURCES);

  auto &Image = Load(Driver());
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_TRUE(Core().HandlesWith(NVS_AREA_PROTOCOL_GUID).empty());
  // Even the corrupted checksum byte must come through unchanged; the driver does not re-sum a
  // table it does not patch.
  EXPECT_EQ(Dsdt(), OriginalDsdt());
  EXPECT_TRUE(Core().AllocationsBy(Driver()).empty());
  EXPECT_EQ(Core().Log().CountCalls("SetMem"), 0u) << "nothing is written through the unset page address";
  EXPECT_EQ(Core().Log().CountCalls("AcpiSdt.GetAcpiTable"), 0u);
  EXPECT_TRUE(Core().Log().Smbus.empty());
}

// Describes one way the DSDT lookup can fail, and the entry status that each failure must produce.
struct LocateFailure {
  const char *Name;
  bool Tables;       // a DSDT and FADT are installed
  bool SdtProtocol;  // EFI_ACPI_SDT_PROTOCOL is installed
  // Status is the expected entry status of the image.
  EFI_STATUS Status;
};

class NvsAreaWithoutDsdt : public NvsBoard,
                           public ::testing::WithParamInterface<std::tuple<const char *, LocateFailure>> {};

TEST_P(NvsAreaWithoutDsdt, LocateDsdtFailureIsTheResultWithThePageClearedAndNoProtocol) {
  const char *Driver = std::get<0>(GetParam());
  const LocateFailure &Case = std::get<1>(GetParam());
  // NoAcpiTables leaves the board with no tables; NoSdtProtocol installs them but removes
  // EFI_ACPI_SDT_PROTOCOL.
  if (Case.Tables) {
    Board.InstallDsdt(Fixture("dsdt_ganv"));
  }
  if (!Case.SdtProtocol) {
    Core().Acpi().UninstallProtocol();
  }
  auto &Image = Load(Driver);
  EXPECT_EQ(Image.EntryStatus, Case.Status);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_TRUE(Core().HandlesWith(NVS_AREA_PROTOCOL_GUID).empty());
  // The page is reserved before the DSDT is looked up, so it exists even though loading failed,
  // and it is left reserved and zeroed.
  const sim::Allocation *Page = PageOf(Driver);
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Page->Type, EfiACPIMemoryNVS) << "the page stays reserved";
  EXPECT_EQ(AreaBytes(*Page), Bytes(4, 0));
  if (Case.Tables) {
    EXPECT_EQ(Dsdt(), OriginalDsdt());
  }
}

// Each case runs against both drivers through the Combine below.
const LocateFailure kLocateFailures[] = {
    {"NoAcpiTables", false, true, EFI_NOT_FOUND},
    {"NoSdtProtocol", true, false, 0xA000000000000002ULL},
};

INSTANTIATE_TEST_SUITE_P(Drivers, NvsAreaWithoutDsdt,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::ValuesIn(kLocateFailures)),
                         [](const auto &Info) {
                           // Builds names such as "SmbNvsAreaDxe_NoSdtProtocol" from the driver
                           // name and the case name.
                           return std::string(std::get<0>(Info.param)) + "_" + std::get<1>(Info.param).Name;
                         });

// Installing the protocol comes after the patch, so a failure at that step leaves the DSDT
// pointing at the page with a valid checksum.
TEST_P(NvsAreaDriver, FailedInstallationIsTheResultAndTheTableKeepsPointingAtThePage) {
  Board.InstallDsdt(Fixture("dsdt_ganv"));
  Core().Faults().FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Load(Driver());
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  const sim::Allocation *Page = PageOf(Driver());
  ASSERT_NE(Page, nullptr);
  Bytes Now = Dsdt();
  EXPECT_EQ(Read32(Now, GanvNameOffset(Now) + 6), reinterpret_cast<uint64_t>(Page->Address));
  EXPECT_EQ(sim::TableSum(Now.data(), Now.size()), 0);
}

// A second load must move the region to the second driver's page and re-sum the table, even though
// the table is already patched.
TEST_P(NvsAreaDriver, SecondDriverRepointsTheRegionAtItsOwnPage) {
  Board.InstallDsdt(Fixture("dsdt_ganv"));
  ASSERT_EQ(Load(Driver()).EntryStatus, EFI_SUCCESS);
  // Other is whichever of the two drivers this instance did not load first.
  std::string Other = Driver() == kDrivers[0] ? kDrivers[1] : kDrivers[0];
  ASSERT_EQ(Load(Other).EntryStatus, EFI_SUCCESS);
  const sim::Allocation *Page = PageOf(Other);
  ASSERT_NE(Page, nullptr);
  Bytes Now = Dsdt();
  // The offset is found again in the current table; the patch keeps the declaration at the same
  // place.
  size_t Name = GanvNameOffset(Now);
  EXPECT_EQ(Read32(Now, Name + 6), reinterpret_cast<uint64_t>(Page->Address));
  EXPECT_EQ(Read16(Now, Name + 11), 4);
  EXPECT_EQ(sim::TableSum(Now.data(), Now.size()), 0);
}

// Runs every NvsAreaDriver test once for each name in kDrivers.
INSTANTIATE_TEST_SUITE_P(Drivers, NvsAreaDriver, ::testing::ValuesIn(kDrivers), DriverName);

// ---- Tables the drivers must leave byte for byte as they are ------------------------

struct UntouchedTable {
  // Name becomes the suffix of the test name.
  const char *Name;
  const char *FixtureName;  // an iasl-compiled fixture, else Table
  // Table is used only when FixtureName is null.
  Bytes Table;
  // The Length override is applied after the table is built, so a fixture can carry a false
  // Length.
  uint32_t LengthField = 0;  // when not 0, written over the table's Length
};

// A table of only Length bytes, too short for the ACPI header.
Bytes ShortTable(uint32_t Length) {
  // The Length field is set to the real size, so these tables are short both in their header and
  // in bytes.
  Bytes Table(Length, 0);
  std::memcpy(Table.data(), "DSDT", 4);
  // Only bytes 4..7 are written, so even a 9-byte table has room for them.
  std::memcpy(&Table[4], &Length, 4);
  return Table;
}

// The opcode 5B 80, the name GANV and a space byte of 0x00. The cases below append different
// operand encodings to it.
const Bytes kGanvOp = {0x5B, 0x80, 'G', 'A', 'N', 'V', 0x00};

const UntouchedTable kUntouchedTables[] = {
    {"NoGanvDeclaration", "dsdt_no_ganv", {}},
    {"IaslOffsetZeroOpAndLengthByteConst", "dsdt_ganv_small", {}},
    {"LengthByteConst", nullptr, MakeDsdt(kGanvOp + Bytes{0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0A, 0x10, 0x5B, 0x81})},
    {"OffsetWordConst", nullptr, MakeDsdt(kGanvOp + Bytes{0x0B, 0x00, 0x10, 0x0B, 0x34, 0x12, 0x5B, 0x81})},
    {"DeclarationCutOffInItsOffset", nullptr, MakeDsdt(kGanvOp + Bytes{0x0C, 0x00, 0x00})},
    {"DeclarationCutOffInItsLength", nullptr, MakeDsdt(kGanvOp + Bytes{0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0B, 0x34})},
    {"GanvOnlyInAStringAndAField", nullptr,
     MakeDsdt(Bytes{0x08, 'N', 'V', 'S', 'G', 0x0D, 'G', 'A', 'N', 'V', 0x00, 0x5B, 0x81, 0x0C, 'B', 'R', 'N', 'V',
                    0x01, 'G', 'A', 'N', 'V', 0x20})},
    {"HeaderOnly", nullptr, MakeDsdt({})},
    {"LengthFieldBelowHeaderSizeOverAWholeTable", "dsdt_ganv", {}, 20},
    {"TableOf35Bytes", nullptr, ShortTable(35)},
    {"TableOf9Bytes", nullptr, ShortTable(9)},
};

class NvsAreaUntouchedTable : public NvsBoard,
                              public ::testing::WithParamInterface<std::tuple<const char *, UntouchedTable>> {};

TEST_P(NvsAreaUntouchedTable, TableStaysAsItWasAndTheProtocolIsInstalled) {
  const char *Driver = std::get<0>(GetParam());
  const UntouchedTable &Case = std::get<1>(GetParam());
  // Fixture cases load a compiled table; the others use the bytes built in the case table.
  Bytes Table = Case.FixtureName != nullptr ? Fixture(Case.FixtureName) : Case.Table;
  if (Case.LengthField != 0) {
    // This overwrites only the header's Length field; the real table bytes stay whole.
    std::memcpy(&Table[4], &Case.LengthField, 4);
  }
  Board.InstallDsdt(Table);
  auto &Image = Load(Driver);
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  // The installed DSDT must equal the original byte for byte, including its checksum.
  EXPECT_EQ(Dsdt(), OriginalDsdt());
  const sim::Allocation *Page = PageOf(Driver);
  ASSERT_NE(Page, nullptr);
  NVS_AREA_PROTOCOL *Protocol = ProtocolOn(Image);
  ASSERT_NE(Protocol, nullptr);
  // Leaving the table alone does not stop the driver: the page is still reserved and published
  // through the protocol.
  EXPECT_EQ(Protocol->Area, reinterpret_cast<uint64_t>(Page->Address));
  EXPECT_EQ(AreaBytes(*Page), Bytes(4, 0));
}

INSTANTIATE_TEST_SUITE_P(Drivers, NvsAreaUntouchedTable,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::ValuesIn(kUntouchedTables)),
                         [](const auto &Info) {
                           // Names each instance by driver and case, such as
                           // "NvsAreaDxe_HeaderOnly".
                           return std::string(std::get<0>(Info.param)) + "_" + std::get<1>(Info.param).Name;
                         });

}  // namespace
}  // namespace nvstest
