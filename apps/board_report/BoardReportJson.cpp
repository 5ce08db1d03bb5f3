// The board report's JSON writer.
#include "BoardReportJson.h"

namespace {

constexpr CHAR8 HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

VOID BOARD_JSON::Put(CHAR8 Character) {
  // One place is always kept for the NUL.
  if (Length + 1 >= Size) {
    Overflow = TRUE;
    return;
  }
  Buffer[Length++] = Character;
  Buffer[Length] = '\0';
}

VOID BOARD_JSON::PutText(const CHAR8 *Text) {
  while (*Text != '\0') {
    Put(*Text++);
  }
}

VOID BOARD_JSON::Separate() {
  if (NeedComma) {
    Put(',');
  }
  NeedComma = TRUE;
}

// Inside a string: '"' and '\' escaped, control characters and everything
// outside printable ASCII as \u00XX or \uXXXX (JSON allows no raw controls).
VOID BOARD_JSON::EscapedChar(UINT32 Character) {
  if (Character == '"' || Character == '\\') {
    Put('\\');
    Put(static_cast<CHAR8>(Character));
  } else if (Character == '\n') {
    PutText("\\n");
  } else if (Character == '\r') {
    PutText("\\r");
  } else if (Character == '\t') {
    PutText("\\t");
  } else if (Character < 0x20 || Character > 0x7E) {
    // A lone UTF-16 surrogate is no character: JSON readers refuse it.
    if (Character >= 0xD800 && Character <= 0xDFFF) {
      Character = 0xFFFD;
    }
    PutText("\\u");
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      Put(HEX_DIGITS[(Character >> Shift) & 0xF]);
    }
  } else {
    Put(static_cast<CHAR8>(Character));
  }
}

BOARD_JSON &BOARD_JSON::BeginObject() {
  Separate();
  Put('{');
  NeedComma = FALSE;
  return *this;
}

BOARD_JSON &BOARD_JSON::EndObject() {
  Put('}');
  NeedComma = TRUE;
  return *this;
}

BOARD_JSON &BOARD_JSON::Key(const CHAR8 *Name) {
  Separate();
  Put('"');
  while (*Name != '\0') {
    EscapedChar(static_cast<UINT8>(*Name++));
  }
  PutText("\":");
  // The value follows the colon without a comma of its own.
  NeedComma = FALSE;
  return *this;
}

BOARD_JSON &BOARD_JSON::String(const CHAR8 *Text) { return StringN(Text, ~static_cast<UINTN>(0)); }

BOARD_JSON &BOARD_JSON::StringN(const CHAR8 *Text, UINTN Count) {
  Separate();
  Put('"');
  for (UINTN Index = 0; Index < Count && Text[Index] != '\0'; Index++) {
    EscapedChar(static_cast<UINT8>(Text[Index]));
  }
  Put('"');
  return *this;
}

BOARD_JSON &BOARD_JSON::String16(const CHAR16 *Text, UINTN MaxCount) {
  Separate();
  Put('"');
  for (UINTN Index = 0; Index < MaxCount && Text[Index] != 0; Index++) {
    EscapedChar(Text[Index]);
  }
  Put('"');
  return *this;
}

BOARD_JSON &BOARD_JSON::Number(UINT64 Value) {
  Separate();
  CHAR8 Digits[21];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count != 0) {
    Put(Digits[--Count]);
  }
  return *this;
}

BOARD_JSON &BOARD_JSON::Flag(BOOLEAN Value) {
  Separate();
  PutText(Value ? "true" : "false");
  return *this;
}

BOARD_JSON &BOARD_JSON::HexBytes(const UINT8 *Data, UINTN Count) {
  Separate();
  Put('"');
  for (UINTN Index = 0; Index < Count; Index++) {
    Put(HEX_DIGITS[Data[Index] >> 4]);
    Put(HEX_DIGITS[Data[Index] & 0xF]);
  }
  Put('"');
  return *this;
}

BOARD_JSON &BOARD_JSON::NewLine() {
  Put('\n');
  return *this;
}
