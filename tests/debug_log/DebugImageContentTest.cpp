// What the two flavours of PE32+ image carry: every DEBUG image the
// status-code protocol's GUID and the debug data type's GUID (it reports
// through one, with the other), and no RELEASE image either of them: the
// messages and assertions compile out of RELEASE completely. (The host forms
// are not searched: their DWARF names every constant a header declares. The
// simulator shows that a RELEASE image never looks the protocol up.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BoardImages.h"

namespace {

// EFI_STATUS_CODE_PROTOCOL (D2B2B828-0826-48A7-B3DF-983C006024F0) and
// EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID (9A4E9246-D553-11D5-87E2-00062945C3B9)
// as they lie in memory.
const std::array<uint8_t, 16> kStatusCodeProtocol = {0x28, 0xB8, 0xB2, 0xD2, 0x26, 0x08, 0xA7, 0x48,
                                                     0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0};
const std::array<uint8_t, 16> kDebugDataType = {0x46, 0x92, 0x4E, 0x9A, 0x53, 0xD5, 0xD5, 0x11,
                                                0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9};

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In.good()) << Path;
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool Holds(const std::vector<uint8_t> &Bytes, const std::array<uint8_t, 16> &Pattern) {
  return std::search(Bytes.begin(), Bytes.end(), Pattern.begin(), Pattern.end()) != Bytes.end();
}

TEST(DebugImageContent, OnlyTheDebugImagesCarryTheStatusCodeReporter) {
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    const std::string File(Name);
    for (const std::string &Release : {std::string(FIRMWARE_IMAGE_DIR) + "/" + File + ".efi"}) {
      std::vector<uint8_t> Bytes = ReadFile(Release);
      ASSERT_FALSE(Bytes.empty()) << Release;
      EXPECT_FALSE(Holds(Bytes, kStatusCodeProtocol)) << Release;
      EXPECT_FALSE(Holds(Bytes, kDebugDataType)) << Release;
    }
    for (const std::string &Debug : {std::string(FIRMWARE_DEBUG_IMAGE_DIR) + "/" + File + ".efi"}) {
      std::vector<uint8_t> Bytes = ReadFile(Debug);
      ASSERT_FALSE(Bytes.empty()) << Debug;
      EXPECT_TRUE(Holds(Bytes, kStatusCodeProtocol)) << Debug;
      EXPECT_TRUE(Holds(Bytes, kDebugDataType)) << Debug;
    }
  }
}

}  // namespace
