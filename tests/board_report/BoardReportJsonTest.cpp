// The report's JSON writer read back by a JSON library, and the cutting of
// the document from a serial log as a firmware terminal writes it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "BoardReportCut.h"
#include "BoardReportJson.h"

namespace {

using nlohmann::json;

// Parses exactly Length bytes of the writer's buffer, so a missing terminator cannot leak into the
// parse; a set Overflow or malformed output fails the calling test.
json RoundTrip(BOARD_JSON &Writer) {
  EXPECT_FALSE(Writer.Overflow);
  return json::parse(std::string(Writer.Buffer, Writer.Length));
}

struct STRING_CASE {
  const char *Name;
  std::string Text;
};

TEST(BoardReportJson, StringsReadBackAsWrittenWhateverTheyHold) {
  const STRING_CASE Cases[] = {
      {"plain", "BRDCTL-0042"},
      {"quote and backslash", "say \"hi\" C:\\dir\\"},
      {"line breaks and tab", "a\nb\rc\td"},
      {"other controls", std::string("\x01\x1f\x7f", 3)},
      {"bytes above ASCII", "\xe9t\xe9"},
      {"empty", ""},
  };
  for (const STRING_CASE &Case : Cases) {
    char Buffer[256];
    BOARD_JSON Writer(Buffer, sizeof(Buffer));
    // StringN gets an explicit size, so the three-byte control case keeps every byte, including
    // 0x7F.
    Writer.BeginObject().Key("text").StringN(Case.Text.data(), Case.Text.size()).EndObject();
    json Read = RoundTrip(Writer);
    std::string Got = Read["text"];
    // Each byte comes back as the code point of the same value (Latin-1 read).
    std::u32string Expected(Case.Text.begin(), Case.Text.end());
    // Converting a possibly signed char to char32_t sign-extends bytes above 0x7F, for example
    // 0xE9 becomes 0xFFFFFFE9; masking with 0xFF restores 0xE9.
    for (char32_t &C : Expected) {
      C &= 0xFF;
    }
    std::string ExpectedUtf8;
    for (char32_t C : Expected) {
      // Code points here never exceed 0xFF, so two-byte UTF-8 is enough: 0xE9 becomes
      // 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
      if (C < 0x80) {
        ExpectedUtf8.push_back(static_cast<char>(C));
      } else {
        ExpectedUtf8.push_back(static_cast<char>(0xC0 | (C >> 6)));
        ExpectedUtf8.push_back(static_cast<char>(0x80 | (C & 0x3F)));
      }
    }
    EXPECT_EQ(Got, ExpectedUtf8) << Case.Name << ": " << Buffer;
  }
}

TEST(BoardReportJson, Ucs2TextKeepsItsCharactersAndLoneSurrogatesBecomeReplacements) {
  const char16_t Vendor[] = u"EDK \u00e9\u4e2d\xd800!";
  char Buffer[256];
  BOARD_JSON Writer(Buffer, sizeof(Buffer));
  // The limit of 64 is larger than the array's nine code units, so the expectation depends on
  // String16 stopping at the terminating zero.
  Writer.BeginObject().Key("vendor").String16(Vendor, 64).EndObject();
  json Read = RoundTrip(Writer);
  // 0xD800 is a high surrogate with no low surrogate after it, because '!' follows, so it must
  // read back as U+FFFD.
  EXPECT_EQ(Read["vendor"], "EDK \u00e9\u4e2d\ufffd!");
}

TEST(BoardReportJson, NumbersFlagsBytesAndNestingReadBack) {
  char Buffer[512];
  BOARD_JSON Writer(Buffer, sizeof(Buffer));
  const uint8_t Bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  // ~0ULL checks the full 64-bit range, HexBytes must give two lower-case digits per byte, and a
  // NewLine between members must still leave valid JSON.
  Writer.BeginObject()
      .Key("zero").Number(0)
      .Key("max").Number(~0ULL)
      .Key("yes").Flag(TRUE)
      .Key("no").Flag(FALSE)
      .Key("bytes").HexBytes(Bytes, sizeof(Bytes))
      .NewLine()
      .Key("inner").BeginObject().Key("a").Number(1).Key("b").BeginObject().EndObject().EndObject()
      .Key("after").Number(2)
      .EndObject();
  json Read = RoundTrip(Writer);
  EXPECT_EQ(Read["zero"], 0u);
  EXPECT_EQ(Read["max"], 18446744073709551615ULL);
  EXPECT_EQ(Read["yes"], true);
  EXPECT_EQ(Read["no"], false);
  EXPECT_EQ(Read["bytes"], "000fa5ff");
  EXPECT_EQ(Read["inner"], json::parse(R"({"a":1,"b":{}})"));
  EXPECT_EQ(Read["after"], 2);
}

TEST(BoardReportJson, ADocumentTooLongIsMarkedAndNeverWrittenPastItsBuffer) {
  // A room of 1 leaves space only for the terminator; eight extra '#' bytes past Room catch any
  // write beyond the stated size.
  for (size_t Room : {1, 2, 5, 16}) {
    std::vector<char> Buffer(Room + 8, '#');
    BOARD_JSON Writer(Buffer.data(), Room);
    Writer.BeginObject().Key("text").String("more than sixteen characters").EndObject();
    EXPECT_TRUE(Writer.Overflow) << Room;
    // Length stays below Room and Buffer[Length] holds '\0', so the cut-off text remains a
    // terminated C string.
    EXPECT_LT(Writer.Length, Room);
    EXPECT_EQ(Buffer[Writer.Length], '\0') << Room;
    for (size_t At = Room; At < Buffer.size(); At++) {
      EXPECT_EQ(Buffer[At], '#') << "byte " << At << " past a buffer of " << Room;
    }
  }
}

// ---- Cutting the document from a serial log ----------------------------------------------

const char BEGIN[] = "==== BOARD-LAYER-REPORT BEGIN ====";
const char END[] = "==== BOARD-LAYER-REPORT END ====";

struct CUT_CASE {
  const char *Name;
  std::string Log;
  bool Cut;
  // When Cut is false, this field holds the expected start of the error text instead.
  std::string Document;  // or the start of the error
};

TEST(BoardReportCut, TheDocumentBetweenTheMarkerLinesWithoutTerminalSequences) {
  const std::string B = BEGIN, E = END;
  // Expected documents use LF where the log has CR LF, have terminal escape sequences removed, and
  // treat a marker as one only when it fills a whole line.
  const CUT_CASE Cases[] = {
      {"plain", "Shell> x\r\n" + B + "\r\n{\"a\":1}\r\n" + E + "\r\nShell>", true, "{\"a\":1}\n"},
      {"colour and cursor moves inside a line",
       B + "\r\n{\"a\":\"12\x1b[0m\x1b[40m\x1b[37m34\x1b[25;1H56\"}\r\n" + E + "\r\n", true, "{\"a\":\"123456\"}\n"},
      {"character-set selection", B + "\r\n\x1b(B{}\r\n" + E + "\r\n", true, "{}\n"},
      {"marker text inside a line is no marker", "echo " + B + "\r\n" + B + "\r\n{}\r\n" + E + "\r\n", true, "{}\n"},
      {"no begin marker", "{}\r\n" + E + "\r\n", false, "no line"},
      {"cut off before the end marker", B + "\r\n{\"a\":", false, "no line " + E},
      {"a second begin before the end", B + "\r\n{\r\n" + B + "\r\n{}\r\n" + E + "\r\n", false, "a second begin"},
  };
  for (const CUT_CASE &Case : Cases) {
    std::string Document, Error;
    bool Cut = CutBoardReport(Case.Log, &Document, &Error);
    EXPECT_EQ(Cut, Case.Cut) << Case.Name << ": " << Error;
    if (Case.Cut) {
      EXPECT_EQ(Document, Case.Document) << Case.Name;
    } else {
      // rfind with position 0 returns 0 only when Error begins with the expected prefix.
      EXPECT_EQ(Error.rfind(Case.Document, 0), 0u) << Case.Name << ": " << Error;
    }
  }
}

}  // namespace
