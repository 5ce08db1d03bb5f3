// The simulator's printer of debug records (sim/DebugRecordFormat.h), which
// the checks of the messages and the OVMF companion both rely on: how each
// specifier reads its 64-bit slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugRecordFormat.h"

namespace {

// One case of the table: the slots are passed in order, and SlotsUsed is the count
// FormatDebugRecord must return for the format.
struct FormatCase {
  const char *Format;
  std::vector<UINT64> Slots;
  const char *Expected;
  size_t SlotsUsed;
};

// Collects every character the printer hands to the callback into one string, and passes back the
// printer's count of slots read when Used is given.
std::string Print(const char *Format, const std::vector<UINT64> &Slots, size_t *Used = nullptr) {
  std::string Text;
  size_t Count = FormatDebugRecord(Format, Slots.data(), Slots.size(), [&Text](CHAR8 C) { Text.push_back(C); });
  if (Used != nullptr) {
    *Used = Count;
  }
  return Text;
}

const EFI_GUID kGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

TEST(DebugRecordFormat, EachSpecifierReadsItsSlotAsThePlatformPrinterDoes) {
  // Each specifier consumes slots in order; "%*u" takes its width from one slot (6) and its value
  // from the next (42), so it uses two. A 0xFFFFFFFF slot under "%d" is read as a signed 32-bit
  // value, giving -1.
  const FormatCase Cases[] = {
      {"plain text\n", {}, "plain text\n", 0},
      {"%a and %a", {reinterpret_cast<UINTN>("one"), reinterpret_cast<UINTN>("two")}, "one and two", 2},
      // Without 'l' only the low 32 bits of the slot count.
      {"%x", {0xFFFFFFFF00001234ull}, "1234", 1},
      {"%lx", {0xFFFFFFFF00001234ull}, "FFFFFFFF00001234", 1},
      {"%u", {0x100000005ull}, "5", 1},
      {"%lu", {0x100000005ull}, "4294967301", 1},
      {"%d", {static_cast<UINT64>(-7)}, "-7", 1},
      {"%ld", {static_cast<UINT64>(-7)}, "-7", 1},
      {"%d", {0xFFFFFFFFull}, "-1", 1},
      {"%04x|%-4u|%5a", {0xA, 3, reinterpret_cast<UINTN>("ab")}, "000A|3   |   ab", 3},
      {"%*u", {6, 42}, "    42", 2},
      {"%r %r", {0, 0x800000000000000Eull}, "EFI_SUCCESS EFI_NOT_FOUND", 2},
      {"%r", {0xA000000000000002ull}, "A000000000000002", 1},
      {"%p", {0x1000}, "0000000000001000", 1},
      {"%c%c", {'o', 'k'}, "ok", 2},
      {"100%% %u", {1}, "100% 1", 1},
      {"%g", {reinterpret_cast<UINTN>(&kGuid)}, "9A4E9246-D553-11D5-87E2-00062945C3B9", 1},
  };
  for (const FormatCase &Case : Cases) {
    size_t Used = 0;
    EXPECT_EQ(Print(Case.Format, Case.Slots, &Used), Case.Expected) << Case.Format;
    EXPECT_EQ(Used, Case.SlotsUsed) << Case.Format;
  }
}

// With one slot and two specifiers, the second reads zero, yet it still counts as used, so the
// count is 2, not 1.
TEST(DebugRecordFormat, ASlotPastTheEndReadsZero) {
  size_t Used = 0;
  EXPECT_EQ(Print("%u %u", {9}, &Used), "9 0");
  EXPECT_EQ(Used, 2u);
}

}  // namespace
