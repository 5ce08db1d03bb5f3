// FindAmlName over exactly sized heap blocks; this executable always runs
// under AddressSanitizer, so a byte read outside a block fails the test.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AmlName.h"
#include "TestBytes.h"

namespace {

using boardtest::Bytes;
using boardtest::operator+;

Bytes Text(const std::string &Characters) { return Bytes(Characters.begin(), Characters.end()); }

constexpr long kNull = LONG_MIN;

struct NameCase {
  const char *Title;
  Bytes Block;
  size_t AmlLength;  // bytes searched from the block's start
  const char *Name;
  long Found;  // offset of the result, or kNull
};

class FindAmlNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(FindAmlNameCases, ReturnsTheFirstPlaceWhollyInsideTheRange) {
  const NameCase &Case = GetParam();
  std::unique_ptr<uint8_t[]> Block(new uint8_t[Case.Block.size()]);
  if (!Case.Block.empty()) {
    std::memcpy(Block.get(), Case.Block.data(), Case.Block.size());
  }
  UINT8 *Result = FindAmlName(Block.get(), Case.Name, Case.AmlLength);
  if (Case.Found == kNull) {
    EXPECT_EQ(Result, nullptr);
  } else {
    ASSERT_NE(Result, nullptr);
    EXPECT_EQ(Result - Block.get(), Case.Found);
  }
  EXPECT_EQ(Bytes(Block.get(), Block.get() + Case.Block.size()), Case.Block) << "the search writes nothing";
}

// Name (_S3, Package (4) {5, 5, 0, 0}) as iasl emits it.
const Bytes kS3 = Bytes{0x08} + Text("_S3_") + Bytes{0x12, 0x08, 0x04, 0x0A, 0x05, 0x0A, 0x05, 0x00, 0x00};

const NameCase kNameCases[] = {
    {"FirstOfThreeOccurrences", Bytes{0x10} + kS3 + kS3 + kS3, 1 + 3 * kS3.size(), "_S3", 2},
    {"FirstFourBytes", Text("_S1_") + Bytes{0x12, 0x06}, 6, "_S1", 0},
    {"LastFourBytes", Bytes{0x08, 0x00} + Text("_S5_"), 6, "_S5", 2},
    {"ThreeBytesAtTheVeryEnd", Bytes{0x08, 0x00} + Text("_S5"), 5, "_S5", kNull},
    {"KeyStraddlingTheRangeEnd", Text("_S1_"), 3, "_S1", kNull},
    {"Length0", Bytes{}, 0, "_S1", kNull},
    {"Length1", Text("_"), 1, "_", kNull},
    {"Length2", Text("_S"), 2, "_S", kNull},
    {"Length3", Text("_S1"), 3, "_S1", kNull},
    {"TwoCharacterNameKeepsTwoUnderscores", Text("ABCDAB_XAB__"), 12, "AB", 8},
    {"OneCharacterNameKeepsThreeUnderscores", Text("X__YX___"), 8, "X", 4},
    {"FourCharacterNameIsItsOwnKey", Text("xGANV"), 5, "GANV", 1},
    {"LongerNameUsesItsFirstFourCharacters", Text("xx_S1_"), 6, "_S1_X", 2},
    {"OccurrenceInAStringCounts", Bytes{0x0D} + Text("_S4_") + Bytes{0x00} + Bytes{0x08} + Text("_S4_"), 11, "_S4", 1},
    {"AbsentName", kS3, kS3.size(), "_S1", kNull},
};

INSTANTIATE_TEST_SUITE_P(Aml, FindAmlNameCases, ::testing::ValuesIn(kNameCases),
                         [](const auto &Info) { return std::string(Info.param.Title); });

// A range too short for a key is not read at all: it lies on a page that
// faults on any access.
TEST(FindAmlName, RangeShorterThanAKeyIsNotRead) {
  void *Page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  for (size_t Length = 0; Length < 4; Length++) {
    EXPECT_EQ(FindAmlName(static_cast<UINT8 *>(Page), "_S1", Length), nullptr) << "length " << Length;
  }
  munmap(Page, 4096);
}

}  // namespace
