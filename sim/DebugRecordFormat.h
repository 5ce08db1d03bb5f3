// Formats a debug status-code record (format string and 64-bit argument
// slots) the way a platform's status-code handler prints it: %a, %c, %x/%X,
// %u, %d, %p, %r, %g and %%, with the flags '-', '0', ' ', '+', a width
// (digits or '*') and 'l'/'L'; a number without 'l' is the low 32 bits of its
// slot. Hexadecimal digits are upper case. %r prints the status's name.
//
// Freestanding (no library, characters go to a sink callable): the
// simulator's status-code recorder and the test-only OVMF companion that
// logs the DEBUG images' records both print with it.
#pragma once

#include "uefi/StatusNames.h"
#include "uefi/UefiBaseType.h"

template <typename SINK>
VOID FormatDebugRecordNumber(SINK &Sink, UINT64 Value, BOOLEAN Negative, UINT32 Radix, UINTN Width,
                             BOOLEAN ZeroPad, BOOLEAN LeftJustify, CHAR8 Prefix) {
  CHAR8 Digits[24];
  UINTN Count = 0;
  do {
    UINT32 Digit = static_cast<UINT32>(Value % Radix);
    Digits[Count++] = static_cast<CHAR8>(Digit < 10 ? '0' + Digit : 'A' + Digit - 10);
    Value /= Radix;
  } while (Value != 0);
  CHAR8 Sign = Negative ? '-' : Prefix;
  UINTN Length = Count + (Sign != 0 ? 1 : 0);
  UINTN Pad = Width > Length ? Width - Length : 0;
  if (!LeftJustify && !ZeroPad) {
    for (; Pad > 0; Pad--) Sink(' ');
  }
  if (Sign != 0) Sink(Sign);
  if (!LeftJustify && ZeroPad) {
    for (; Pad > 0; Pad--) Sink('0');
  }
  while (Count > 0) Sink(Digits[--Count]);
  for (; Pad > 0; Pad--) Sink(' ');
}

template <typename SINK>
VOID FormatDebugRecordText(SINK &Sink, const CHAR8 *Text, UINTN Width, BOOLEAN LeftJustify) {
  if (Text == nullptr) {
    Text = "(null)";
  }
  UINTN Length = 0;
  while (Text[Length] != '\0') Length++;
  UINTN Pad = Width > Length ? Width - Length : 0;
  if (!LeftJustify) {
    for (; Pad > 0; Pad--) Sink(' ');
  }
  for (UINTN Index = 0; Index < Length; Index++) Sink(Text[Index]);
  for (; Pad > 0; Pad--) Sink(' ');
}

// Returns the number of argument slots the format used (at most SlotCount;
// a slot past the end reads 0).
template <typename SINK>
UINTN FormatDebugRecord(const CHAR8 *Format, const UINT64 *Slots, UINTN SlotCount, SINK &&Sink) {
  UINTN Used = 0;
  auto Next = [&]() -> UINT64 { return Used < SlotCount ? Slots[Used++] : (Used++, 0); };
  for (; *Format != '\0'; Format++) {
    if (*Format != '%') {
      Sink(*Format);
      continue;
    }
    BOOLEAN LeftJustify = FALSE, ZeroPad = FALSE, Long = FALSE;
    CHAR8 Prefix = 0;
    UINTN Width = 0;
    for (Format++;; Format++) {
      CHAR8 C = *Format;
      if (C == '-') {
        LeftJustify = TRUE;
      } else if (C == '0' && Width == 0) {
        ZeroPad = TRUE;
      } else if (C == ' ' || C == '+') {
        Prefix = C;
      } else if (C >= '0' && C <= '9') {
        Width = Width * 10 + static_cast<UINTN>(C - '0');
      } else if (C == '*') {
        Width = static_cast<UINTN>(Next());
      } else if (C == 'l' || C == 'L') {
        Long = TRUE;
      } else if (C != '.') {
        break;
      }
    }
    CHAR8 Type = *Format;
    if (Type == '\0') {
      break;
    }
    switch (Type) {
      case 'a':
        FormatDebugRecordText(Sink, reinterpret_cast<const CHAR8 *>(static_cast<UINTN>(Next())), Width, LeftJustify);
        break;
      case 'c':
        Sink(static_cast<CHAR8>(Next()));
        break;
      case 'p':
        FormatDebugRecordNumber(Sink, Next(), FALSE, 16, Width == 0 ? 16 : Width, TRUE, LeftJustify, 0);
        break;
      case 'X':
      case 'x':
      case 'u': {
        UINT64 Value = Next();
        if (!Long) Value &= 0xFFFFFFFFull;
        FormatDebugRecordNumber(Sink, Value, FALSE, Type == 'u' ? 10 : 16, Width, ZeroPad || Type == 'X',
                                LeftJustify, Type == 'u' ? 0 : Prefix);
        break;
      }
      case 'd': {
        UINT64 Value = Next();
        INT64 Signed = Long ? static_cast<INT64>(Value) : static_cast<INT64>(static_cast<INT32>(Value));
        BOOLEAN Negative = Signed < 0;
        FormatDebugRecordNumber(Sink, Negative ? 0 - static_cast<UINT64>(Signed) : static_cast<UINT64>(Signed),
                                Negative, 10, Width, ZeroPad, LeftJustify, Prefix);
        break;
      }
      case 'r': {
        EFI_STATUS Status = Next();
        const CHAR8 *Name = EfiStatusName(Status);
        if (Name != nullptr) {
          FormatDebugRecordText(Sink, Name, Width, LeftJustify);
        } else {
          FormatDebugRecordNumber(Sink, Status, FALSE, 16, 16, TRUE, FALSE, 0);
        }
        break;
      }
      case 'g': {
        const auto *Guid = reinterpret_cast<const EFI_GUID *>(static_cast<UINTN>(Next()));
        if (Guid == nullptr) {
          FormatDebugRecordText(Sink, nullptr, 0, FALSE);
          break;
        }
        FormatDebugRecordNumber(Sink, Guid->Data1, FALSE, 16, 8, TRUE, FALSE, 0);
        Sink('-');
        FormatDebugRecordNumber(Sink, Guid->Data2, FALSE, 16, 4, TRUE, FALSE, 0);
        Sink('-');
        FormatDebugRecordNumber(Sink, Guid->Data3, FALSE, 16, 4, TRUE, FALSE, 0);
        for (UINTN Index = 0; Index < 8; Index++) {
          if (Index == 0 || Index == 2) Sink('-');
          FormatDebugRecordNumber(Sink, Guid->Data4[Index], FALSE, 16, 2, TRUE, FALSE, 0);
        }
        break;
      }
      case '%':
        Sink('%');
        break;
      default:
        Sink('%');
        Sink(Type);
        break;
    }
  }
  return Used;
}
