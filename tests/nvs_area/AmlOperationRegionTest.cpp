// FindOperationRegion, PatchOperationRegion and PatchDsdtOperationRegion over
// hand-placed AML. Every table is an exactly sized heap block (a 36-byte DSDT
// header, then the AML), and this executable is built with AddressSanitizer,
// so a byte read or written outside the table fails the test.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "AmlOperationRegion.h"
#include "TestBytes.h"

namespace {

using boardtest::Bytes;
using boardtest::operator+;
// 36 bytes. Search offsets are counted from the first byte after it.
constexpr size_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// The first four characters, with no terminator.
Bytes Seg(const char *Name) { return Bytes(Name, Name + 4); }

// ExtOpPrefix OpRegionOp, then the name as written.
Bytes RegionOp(const Bytes &NameAsWritten) { return Bytes{0x5B, 0x80} + NameAsWritten; }

// SystemMemory, DWordConst 0xFFFF0000, WordConst 0x1234: what iasl emits for
// a placeholder region.
const Bytes kOperands = {0x00, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0B, 0x34, 0x12};

// Two opcode bytes, the name and nine operand bytes. A plain four-character name makes 15 bytes,
// so a second declaration starts at offset 15.
Bytes Declaration(const Bytes &NameAsWritten) { return RegionOp(NameAsWritten) + kOperands; }

// A DSDT in a heap block of exactly its Length bytes.
class Table {
 public:
  // The header is filled with 0x20. It then gets "DSDT", Length at offset 4 and 2 at offset 8.
  // Byte 9 is set last so the bytes add up to zero.
  explicit Table(const Bytes &Aml, uint8_t HeaderTail0 = 0x20, uint8_t HeaderTail1 = 0x09)
      : Size(kHeaderSize + Aml.size()), Block(new uint8_t[Size]) {
    Bytes Header(kHeaderSize, 0x20);
    std::memcpy(Header.data(), "DSDT", 4);
    auto Length = static_cast<uint32_t>(Size);
    std::memcpy(&Header[4], &Length, 4);
    Header[8] = 2;
    // The last two header bytes (CreatorRevision) sit right in front of the AML.
    Header[kHeaderSize - 2] = HeaderTail0;
    Header[kHeaderSize - 1] = HeaderTail1;
    std::memcpy(Block.get(), Header.data(), kHeaderSize);
    // An empty vector's data() may be null, which memcpy must not get even with a size of 0.
    if (!Aml.empty()) {
      std::memcpy(Block.get() + kHeaderSize, Aml.data(), Aml.size());
    }
    // The sum includes byte 9's current 0x20. If the total is 0x37, byte 9 becomes 0x20 - 0x37 =
    // 0xE9, and the total becomes 0.
    uint8_t Sum = 0;
    for (size_t Index = 0; Index < Size; Index++) {
      Sum = static_cast<uint8_t>(Sum + Block[Index]);
    }
    Block[9] = static_cast<uint8_t>(Block[9] - Sum);
  }
  uint8_t *Start() { return Block.get(); }
  uint8_t *Aml() { return Block.get() + kHeaderSize; }
  uint32_t AmlLength() const { return static_cast<uint32_t>(Size - kHeaderSize); }
  // One past the last byte: the limit the patch must stay below.
  uint8_t *End() { return Block.get() + Size; }
  EFI_ACPI_DESCRIPTION_HEADER *Header() { return reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Block.get()); }
  Bytes Content() const { return Bytes(Block.get(), Block.get() + Size); }

 private:
  size_t Size;
  std::unique_ptr<uint8_t[]> Block;
};

// Byte sum modulo 256. It is zero for a table with a correct checksum.
uint8_t Sum(const Bytes &Content) {
  uint8_t Total = 0;
  for (uint8_t Byte : Content) {
    Total = static_cast<uint8_t>(Total + Byte);
  }
  return Total;
}

// ---- FindOperationRegion ------------------------------------------------------------

constexpr long kNotFound = LONG_MIN;

// The default header tail 0x20 0x09 is not 0x5B 0x80, so unless a case says so, no opcode can come
// from the header.
struct SearchCase {
  const char *Name;
  Bytes Aml;
  const char *RegionName;
  long Term;     // offsets from the first AML byte; kNotFound when not found
  long NameAt;
  long Data;
  // The last two header bytes. Setting them to 0x5B 0x80 lets the opcode lie in front of the AML.
  uint8_t HeaderTail0 = 0x20;
  uint8_t HeaderTail1 = 0x09;
};

void PrintTo(const SearchCase &Case, std::ostream *Out) { *Out << Case.Name; }

class FindOperationRegionCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindOperationRegionCases, AcceptsOnlyAnOpRegionOpInFrontOfTheName) {
  const SearchCase &Case = GetParam();
  Table Dsdt(Case.Aml, Case.HeaderTail0, Case.HeaderTail1);
  Bytes Before = Dsdt.Content();
  AML_OBJECT_LOCATION Location;
  // 0xA5 filling shows any write to Location on failure.
  std::memset(&Location, 0xA5, sizeof(Location));
  AML_OBJECT_LOCATION Untouched = Location;

  EFI_STATUS Status = FindOperationRegion(Dsdt.Aml(), Dsdt.AmlLength(), Case.RegionName, &Location);

  // The table is compared whole, checksum included.
  EXPECT_EQ(Dsdt.Content(), Before) << "the search writes nothing into the table";
  if (Case.Term == kNotFound) {
    EXPECT_EQ(Status, EFI_NOT_FOUND);
    EXPECT_EQ(std::memcmp(&Location, &Untouched, sizeof(Location)), 0) << "Location is written only on success";
    return;
  }
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Location.TermStart - Dsdt.Aml(), Case.Term);
  EXPECT_EQ(Location.NameStart - Dsdt.Aml(), Case.NameAt);
  EXPECT_EQ(Location.DataStart - Dsdt.Aml(), Case.Data);
  EXPECT_EQ(Location.ObjectKind, 9u);
  EXPECT_EQ(Location.ObjectLength, 0u);
}

// 11 bytes, with GANV behind a string prefix rather than the opcode. A declaration behind it
// starts at offset 11.
const Bytes kStringGanv = Bytes{0x08} + Seg("NVSG") + Bytes{0x0D} + Seg("GANV") + Bytes{0x00};       // Name (NVSG, "GANV")
// 13 bytes: a field whose unit name GANV follows the flags byte.
const Bytes kFieldWithGanv = Bytes{0x5B, 0x81, 0x0C} + Seg("BRNV") + Bytes{0x01} + Seg("GANV") + Bytes{0x20};
// 7 bytes, with GANV as a reference behind a ByteConst.
const Bytes kStoreToGanv = Bytes{0x70, 0x0A, 0x01} + Seg("GANV");                                     // Store (1, GANV)

// In each row, Term, NameAt and Data are offsets from the first AML byte. A root or parent prefix
// moves Data to 7, since the name is then five bytes. The skipped cases add the bytes ahead: 11 +
// 13 + 7 = 31, name at 33, data at 37. A first declaration with two parent prefixes is 17 bytes
// long, so the one behind it starts at 17. "GNV" is matched as "GNV_", passing "GNVX" at 0 for the
// declaration at 15. The header case finds the opcode at -2 and the data at 4.
const SearchCase kSearchCases[] = {
    {"TopLevelDeclaration", Declaration(Seg("GANV")), "GANV", 0, 2, 6},
    {"RootPrefixNameStartsAtTheBackslash", Declaration(Bytes{0x5C} + Seg("GANV")), "GANV", 0, 2, 7},
    {"OneParentPrefixIsAccepted", Declaration(Bytes{0x5E} + Seg("GANV")), "GANV", 0, 2, 7},
    {"TwoParentPrefixesAreRejected", Declaration(Bytes{0x5E, 0x5E} + Seg("GANV")), "GANV", kNotFound, 0, 0},
    {"TwoParentPrefixesAreSkippedForTheDeclarationBehind",
     Declaration(Bytes{0x5E, 0x5E} + Seg("GANV")) + Declaration(Seg("GANV")), "GANV", 17, 19, 23},
    {"DualNamePathIsRejected", Declaration(Bytes{0x2E} + Seg("BRD0") + Seg("GANV")), "GANV", kNotFound, 0, 0},
    {"MultiNamePathIsRejected", Declaration(Bytes{0x2F, 0x03} + Seg("_SB_") + Seg("BRD0") + Seg("GANV")), "GANV",
     kNotFound, 0, 0},
    {"StringAheadIsSkipped", kStringGanv + Declaration(Seg("GANV")), "GANV", 11, 13, 17},
    {"FieldUnitAheadIsSkipped", kFieldWithGanv + Declaration(Seg("GANV")), "GANV", 13, 15, 19},
    {"ReferenceAheadIsSkipped", kStoreToGanv + Declaration(Seg("GANV")), "GANV", 7, 9, 13},
    {"AllThreeAheadAreSkipped", kStringGanv + kFieldWithGanv + kStoreToGanv + Declaration(Seg("GANV")), "GANV", 31,
     33, 37},
    // Only the two opcode bytes together make a declaration: a ByteConst 0x80
    // (Store (0x80, GANV)) or an ExtOpPrefix opening another term
    // (Mutex (GANV, 0)) in front of the name is not one.
    {"ByteConst80AheadIsNotAnOpRegionOp", Bytes{0x70, 0x0A, 0x80} + Seg("GANV"), "GANV", kNotFound, 0, 0},
    {"ExtOpPrefixOfAnotherTermIsNotAnOpRegionOp", Bytes{0x5B, 0x01} + Seg("GANV") + Bytes{0x00}, "GANV", kNotFound, 0,
     0},
    {"ByteConst80AheadIsSkippedForTheDeclarationBehind",
     Bytes{0x70, 0x0A, 0x80} + Seg("GANV") + Declaration(Seg("GANV")), "GANV", 7, 9, 13},
    {"NameInTheLastFourBytesWithoutOpcode", Bytes{0x00, 0x00} + Seg("GANV"), "GANV", kNotFound, 0, 0},
    {"DeclarationWhoseNameEndsTheTable", RegionOp(Seg("GANV")), "GANV", 0, 2, 6},
    {"ThreeBytesOfTheNameAtTheEnd", RegionOp(Bytes{'G', 'A', 'N'}), "GANV", kNotFound, 0, 0},
    {"EmptyAml", Bytes{}, "GANV", kNotFound, 0, 0},
    {"NoGanvAnywhere", Declaration(Seg("BRNV")), "GANV", kNotFound, 0, 0},
    {"FirstAcceptedDeclarationWins", Declaration(Seg("GANV")) + Declaration(Seg("GANV")), "GANV", 0, 2, 6},
    {"ThreeCharacterNameIsPaddedWithUnderscore", Declaration(Seg("GNVX")) + Declaration(Seg("GNV_")), "GNV", 15, 17,
     21},
    {"OneCharacterNameIsPaddedWithUnderscores", Declaration(Seg("G___")), "G", 0, 2, 6},
    {"LongerNameUsesItsFirstFourCharacters", Declaration(Seg("GANV")), "GANVX", 0, 2, 6},
    // The bytes in front of the first AML byte are the header's; the search
    // may look at them but not beyond.
    {"NameAtTheAmlStartWithOpcodeInTheHeader", Seg("GANV") + kOperands, "GANV", -2, 0, 4, 0x5B, 0x80},
    {"NameAtTheAmlStartWithoutOpcode", Seg("GANV") + kOperands, "GANV", kNotFound, 0, 0},
};

// Test names are taken from the case names.
INSTANTIATE_TEST_SUITE_P(Aml, FindOperationRegionCases, ::testing::ValuesIn(kSearchCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// AML too short for a name segment is not compared at all: it lies on a page
// that faults on any access.
TEST(FindOperationRegion, AmlShorterThanANameSegmentIsNotRead) {
  // A PROT_NONE page faults on any access. So lengths 0 to 3 can only return EFI_NOT_FOUND if
  // nothing is read.
  void *Page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  for (uint32_t Length = 0; Length < 4; Length++) {
    AML_OBJECT_LOCATION Location;
    EXPECT_EQ(FindOperationRegion(static_cast<uint8_t *>(Page), Length, "GANV", &Location), EFI_NOT_FOUND)
        << "length " << Length;
  }
  munmap(Page, 4096);
}

// ---- PatchOperationRegion -----------------------------------------------------------

struct PatchCase {
  const char *Name;
  Bytes Aml;
  bool Patched;
};

void PrintTo(const PatchCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PatchOperationRegionCases : public ::testing::TestWithParam<PatchCase> {};

// Only 0x12345678, the low 32 bits, shows up in the patched table.
constexpr UINT64 kAddress = 0xAB12345678ULL;  // only the low 32 bits fit the field

TEST_P(PatchOperationRegionCases, WritesOnlyBehindDWordAndWordPrefixesInsideTheTable) {
  const PatchCase &Case = GetParam();
  Table Dsdt(Case.Aml);
  AML_OBJECT_LOCATION Location;
  ASSERT_EQ(FindOperationRegion(Dsdt.Aml(), Dsdt.AmlLength(), "GANV", &Location), EFI_SUCCESS);
  Bytes Before = Dsdt.Content();

  // Passing the table's End as the limit tells the patch where it must stop.
  EFI_STATUS Status = PatchOperationRegion(&Location, Dsdt.End(), kAddress, 4);

  Bytes After = Dsdt.Content();
  if (!Case.Patched) {
    EXPECT_EQ(Status, EFI_UNSUPPORTED);
    EXPECT_EQ(After, Before) << "the table stays byte for byte as it was";
    return;
  }
  ASSERT_EQ(Status, EFI_SUCCESS);
  // DataStart is the space byte. Data+1 is the DWord prefix and Data+2 to Data+5 are the offset.
  // Data+6 is the Word prefix and Data+7 to Data+8 are the length, 4 as 0x04 0x00.
  size_t Data = Location.DataStart - Dsdt.Start();
  Bytes Expected = Before;
  const uint8_t Offset[] = {0x78, 0x56, 0x34, 0x12};
  std::copy(Offset, Offset + 4, Expected.begin() + Data + 2);
  Expected[Data + 7] = 0x04;
  Expected[Data + 8] = 0x00;
  EXPECT_EQ(After, Expected) << "offset and length change, nothing else (checksum included)";
}

// Only a DWordConst offset followed by a WordConst length, all inside the table, is patched. The
// second row shows the length's last byte may be the table's last byte. Every other operand form,
// and every cut-off operand, must leave the table unchanged.
const PatchCase kPatchCases[] = {
    {"DWordOffsetWordLength", Declaration(Seg("GANV")) + Bytes{0x5B, 0x81}, true},
    {"OperandsEndingAtTheLastTableByte", Declaration(Seg("GANV")), true},
    {"RootPrefixedName", Declaration(Bytes{0x5C} + Seg("GANV")), true},
    {"OffsetZeroOp", RegionOp(Seg("GANV")) + Bytes{0x00, 0x00, 0x0A, 0x10, 0x5B, 0x81, 0, 0, 0, 0}, false},
    {"OffsetOneOp", RegionOp(Seg("GANV")) + Bytes{0x00, 0x01, 0x0B, 0x34, 0x12, 0, 0, 0, 0, 0}, false},
    {"OffsetByteConst", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0A, 0x10, 0x0B, 0x34, 0x12, 0, 0, 0, 0}, false},
    {"OffsetWordConst", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0B, 0x00, 0x10, 0x0B, 0x34, 0x12, 0, 0, 0}, false},
    {"OffsetQWordConst", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0E, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0x0B, 0x34, 0x12},
     false},
    {"LengthByteConst", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0A, 0x10, 0, 0}, false},
    {"LengthDWordConst", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0C, 0x10, 0, 0, 0},
     false},
    {"LengthCutOffByTheTableEnd", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0B, 0x34},
     false},
    {"OffsetCutOffByTheTableEnd", RegionOp(Seg("GANV")) + Bytes{0x00, 0x0C, 0x00, 0x00}, false},
    {"NothingBehindTheSpace", RegionOp(Seg("GANV")) + Bytes{0x00}, false},
    {"NothingBehindTheName", RegionOp(Seg("GANV")), false},
};

INSTANTIATE_TEST_SUITE_P(Aml, PatchOperationRegionCases, ::testing::ValuesIn(kPatchCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The patch changes only operand bytes. So a second search stops at the same declaration, and the
// second patch replaces the first.
TEST(PatchOperationRegion, SecondSearchFindsThePatchedDeclarationAndSecondPatchOverwritesTheFirst) {
  Table Dsdt(kStringGanv + Declaration(Seg("GANV")));
  AML_OBJECT_LOCATION First;
  ASSERT_EQ(FindOperationRegion(Dsdt.Aml(), Dsdt.AmlLength(), "GANV", &First), EFI_SUCCESS);
  ASSERT_EQ(PatchOperationRegion(&First, Dsdt.End(), 0x11223344, 4), EFI_SUCCESS);
  Bytes AfterFirst = Dsdt.Content();

  AML_OBJECT_LOCATION Second;
  ASSERT_EQ(FindOperationRegion(Dsdt.Aml(), Dsdt.AmlLength(), "GANV", &Second), EFI_SUCCESS);
  EXPECT_EQ(Second.DataStart, First.DataStart);
  ASSERT_EQ(PatchOperationRegion(&Second, Dsdt.End(), 0x55667788, 0x0102), EFI_SUCCESS);

  Bytes Expected = AfterFirst;
  size_t Data = First.DataStart - Dsdt.Start();
  // From Data+2: the new offset, the Word prefix left as it was, and 0x0102 as 0x02 0x01.
  const uint8_t Operands[] = {0x88, 0x77, 0x66, 0x55, 0x0B, 0x02, 0x01};
  std::copy(Operands, Operands + sizeof(Operands), Expected.begin() + Data + 2);
  EXPECT_EQ(Dsdt.Content(), Expected);
}

// ---- PatchDsdtOperationRegion -------------------------------------------------------

// The checksum covers every byte up to Length: the tables end in a non-zero
// byte as well as in the patched length's zero high byte, so a sum that
// skipped the first or the last byte would not add up.
struct ChecksumCase {
  const char *Name;
  Bytes Before;  // AML in front of the declaration
  Bytes After;   // AML behind it
};

void PrintTo(const ChecksumCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PatchedChecksum : public ::testing::TestWithParam<ChecksumCase> {};

// Byte 9 is spoiled first, so a zero sum shows the whole table was summed again after patching.
TEST_P(PatchedChecksum, PatchedTableAddsUpToZeroAgain) {
  const ChecksumCase &Case = GetParam();
  Table Dsdt(Case.Before + Declaration(Seg("GANV")) + Case.After);
  Dsdt.Start()[9] ^= 0x5A;  // a wrong checksum is made right as well
  ASSERT_EQ(PatchDsdtOperationRegion(Dsdt.Header(), "GANV", 0x7FFFF000, 4), EFI_SUCCESS);
  EXPECT_EQ(Sum(Dsdt.Content()), 0);
  uint32_t Offset;
  // Two opcode bytes, the name, the space and the DWord prefix come to 8 bytes ahead of the
  // offset.
  std::memcpy(&Offset, Dsdt.Aml() + Case.Before.size() + 8, sizeof(Offset));
  EXPECT_EQ(Offset, 0x7FFFF000u);
}

INSTANTIATE_TEST_SUITE_P(
    Aml, PatchedChecksum,
    ::testing::Values(ChecksumCase{"EndingInTheLengthHighByte", kFieldWithGanv, Bytes{}},
                      ChecksumCase{"EndingInANonZeroByte", kFieldWithGanv, kStoreToGanv},
                      ChecksumCase{"EndingInAByteOfAllOnes", Bytes{}, Bytes{0x70, 0x0A, 0xFF}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(PatchDsdtOperationRegion, TableThatCannotBePatchedKeepsEvenAWrongChecksum) {
  // These are a table without GANV, one with a ZeroOp offset, and one with no AML. Each must fail
  // and leave every byte, including the spoiled checksum, as it was.
  for (const Bytes &Aml : {Declaration(Seg("BRNV")), RegionOp(Seg("GANV")) + Bytes{0x00, 0x00, 0x0A, 0x10}, Bytes{}}) {
    Table Dsdt(Aml);
    Dsdt.Start()[9] ^= 0x5A;
    Bytes Before = Dsdt.Content();
    EXPECT_TRUE(EFI_ERROR(PatchDsdtOperationRegion(Dsdt.Header(), "GANV", 0x7FFFF000, 4)));
    EXPECT_EQ(Dsdt.Content(), Before);
  }
}

// Length - 36 would wrap to about 4 GiB and send the search, the patch and the
// checksum far past the table.
TEST(PatchDsdtOperationRegion, TableShorterThanItsHeaderIsNotSearchedPatchedOrChecksummed) {
  // Each block is exactly Length bytes long, so any access past it fails the test.
  for (uint32_t Length : {8u, 9u, 10u, 20u, 35u}) {
    std::unique_ptr<uint8_t[]> Block(new uint8_t[Length]);
    std::memset(Block.get(), 0, Length);
    std::memcpy(Block.get(), "DSDT", 4);
    std::memcpy(Block.get() + 4, &Length, 4);
    // Byte 9 is written only when the block reaches it.
    if (Length > 9) {
      Block[9] = 0x77;
    }
    Bytes Before(Block.get(), Block.get() + Length);
    EXPECT_EQ(PatchDsdtOperationRegion(reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Block.get()), "GANV",
                                       0x7FFFF000, 4),
              EFI_NOT_FOUND)
        << "Length " << Length;
    EXPECT_EQ(Bytes(Block.get(), Block.get() + Length), Before) << "Length " << Length;
  }
}

// 20 is below the 36-byte header, so the declaration behind the header must not be found.
TEST(PatchDsdtOperationRegion, HeaderLengthBelowHeaderSizeHidesADeclarationThatFollows) {
  Table Dsdt(Declaration(Seg("GANV")));
  uint32_t Short = 20;
  std::memcpy(Dsdt.Start() + 4, &Short, 4);
  Bytes Before = Dsdt.Content();
  EXPECT_EQ(PatchDsdtOperationRegion(Dsdt.Header(), "GANV", 0x7FFFF000, 4), EFI_NOT_FOUND);
  EXPECT_EQ(Dsdt.Content(), Before);
}

// A header with no AML behind it gives an AML length of 0. That yields EFI_NOT_FOUND and no
// writes.
TEST(PatchDsdtOperationRegion, HeaderOnlyTableHasNothingToPatch) {
  Table Dsdt(Bytes{});
  Bytes Before = Dsdt.Content();
  EXPECT_EQ(PatchDsdtOperationRegion(Dsdt.Header(), "GANV", 0x7FFFF000, 4), EFI_NOT_FOUND);
  EXPECT_EQ(Dsdt.Content(), Before);
}

}  // namespace
