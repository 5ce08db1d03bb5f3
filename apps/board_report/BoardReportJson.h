// The little JSON the board report needs, written into a caller's buffer:
// objects, keys, strings with their escapes, unsigned numbers, flags and
// hex byte strings. Freestanding; nothing is allocated. A document that does
// not fit is cut short and marked Overflow, never written past the buffer.
#pragma once

#include "uefi/UefiBaseType.h"

struct BOARD_JSON {
  CHAR8 *Buffer;
  UINTN Size;      // room in Buffer, the terminating NUL included
  UINTN Length;    // characters written so far
  BOOLEAN Overflow;
  BOOLEAN NeedComma;  // a value was written at this level, so the next needs a ','

  BOARD_JSON(CHAR8 *Out, UINTN OutSize) : Buffer(Out), Size(OutSize), Length(0), Overflow(FALSE), NeedComma(FALSE) {
    if (Size != 0) {
      Buffer[0] = '\0';
    }
  }

  BOARD_JSON &BeginObject();
  BOARD_JSON &EndObject();
  // "Name": ; the value written next belongs to it.
  BOARD_JSON &Key(const CHAR8 *Name);
  BOARD_JSON &String(const CHAR8 *Text);
  // At most Count characters of Text, stopping at a NUL.
  BOARD_JSON &StringN(const CHAR8 *Text, UINTN Count);
  // UCS-2 text; characters outside printable ASCII go out as \uXXXX.
  BOARD_JSON &String16(const CHAR16 *Text, UINTN MaxCount);
  BOARD_JSON &Number(UINT64 Value);
  BOARD_JSON &Flag(BOOLEAN Value);
  // Two lower-case hex digits per byte, in memory order, as one string.
  BOARD_JSON &HexBytes(const UINT8 *Data, UINTN Count);
  // A line break between members, so a serial log keeps short lines.
  BOARD_JSON &NewLine();

 private:
  VOID Put(CHAR8 Character);
  VOID PutText(const CHAR8 *Text);
  VOID Separate();
  VOID EscapedChar(UINT32 Character);
};
