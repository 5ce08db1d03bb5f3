// The DriverSupportLib name-segment search, shared by the NVS area and
// power-supply drivers, against a plain forward scan: the first place wholly
// inside the range, or none, and nothing read outside the range. Built with
// AddressSanitizer, each range is a heap block of exactly its length. Lengths
// run past several 8-byte words, so a word-wise search is held to it too.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "DriverSupportLib.h"

namespace {

// The scan the search must agree with, written out byte by byte.
const UINT8 *PlainScan(const std::vector<UINT8> &Aml, const char Key[4]) {
  for (size_t Index = 0; Index + 4 <= Aml.size(); Index++) {
    if (std::memcmp(&Aml[Index], Key, 4) == 0) {
      return &Aml[Index];
    }
  }
  return nullptr;
}

// Searches a copy that ends exactly where the range ends.
ptrdiff_t Search(const std::vector<UINT8> &Aml, const char *Name) {
  std::unique_ptr<UINT8[]> Exact(new UINT8[Aml.size() + (Aml.empty() ? 1 : 0)]);
  std::copy(Aml.begin(), Aml.end(), Exact.get());
  UINT8 *Found = FindAmlNameSeg(Exact.get(), Aml.size(), Name);
  return Found == nullptr ? -1 : Found - Exact.get();
}

ptrdiff_t Expected(const std::vector<UINT8> &Aml, const char Key[4]) {
  const UINT8 *Found = PlainScan(Aml, Key);
  return Found == nullptr ? -1 : Found - Aml.data();
}

// Every length up to 40, the key at every place, with decoys that share its
// first and last byte in front of it.
TEST(AmlNameSegSearch, AgreesWithAPlainScanAtEveryPlaceAndLength) {
  const char Key[4] = {'_', 'S', '3', '_'};
  for (size_t Length = 0; Length <= 40; Length++) {
    for (size_t Place = 0; Place + 4 <= Length + 4; Place++) {
      for (int Decoys = 0; Decoys < 2; Decoys++) {
        std::vector<UINT8> Aml(Length, 0xA3);
        for (size_t At = 0; Decoys && At + 4 <= Place && At + 4 <= Length; At += 4) {
          std::memcpy(&Aml[At], "_X3_", 4);  // first and last byte as the key's
        }
        if (Place + 4 <= Length) {
          std::memcpy(&Aml[Place], Key, 4);
        }
        ASSERT_EQ(Search(Aml, "_S3"), Expected(Aml, Key)) << "length " << Length << ", place " << Place;
      }
    }
  }
}

// Several occurrences close together, and one cut off by the range's end.
TEST(AmlNameSegSearch, FirstOfSeveralWinsAndACutOffOneDoesNot) {
  struct Case {
    const char *Name;
    std::vector<UINT8> Aml;
    ptrdiff_t Found;
  };
  const std::vector<Case> Cases = {
      {"SameBlock", {'x', 'G', 'A', 'N', 'V', 'G', 'A', 'N', 'V', 'x', 'x', 'x'}, 1},
      {"Overlapping", {'_', '_', '_', '_', '_', '_', 'x', 'x', 'x', 'x', 'x', 'x'}, 0},
      {"TailOnly", {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'G', 'A', 'N', 'V'}, 9},
      {"CutOff", {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'G', 'A', 'N'}, -1},
      {"MiddleDiffers", {'G', 'A', 'X', 'V', 'G', 'X', 'N', 'V', 'x', 'x', 'x', 'x'}, -1},
  };
  for (const auto &C : Cases) {
    const char *Name = std::strcmp(C.Name, "Overlapping") == 0 ? "" : "GANV";
    EXPECT_EQ(Search(C.Aml, Name), C.Found) << C.Name;
  }
}

// Random tables over a small alphabet, so near misses are common.
TEST(AmlNameSegSearch, AgreesWithAPlainScanOnRandomTables) {
  std::mt19937 Random(20261217);
  const UINT8 Alphabet[] = {'_', 'S', '3', '5', 'G', 'A', 'N', 'V', 0x5B, 0x80};
  for (int Round = 0; Round < 4000; Round++) {
    std::vector<UINT8> Aml(Random() % 200);
    for (auto &Byte : Aml) {
      Byte = Alphabet[Random() % sizeof(Alphabet)];
    }
    for (const char *Name : {"_S3", "_S5", "GANV", "_"}) {
      char Key[4] = {'_', '_', '_', '_'};
      std::memcpy(Key, Name, std::strlen(Name));
      ASSERT_EQ(Search(Aml, Name), Expected(Aml, Key)) << "round " << Round << ", " << Name;
    }
  }
}

}  // namespace
