// Line formatting for the harness's serial output. The harness runs
// freestanding inside OVMF (no C library) and inside the host simulator, so it
// formats its own text into fixed buffers.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN HARNESS_LINE_MAX = 512;

struct HARNESS_LINE {
  CHAR8 Text[HARNESS_LINE_MAX];
  UINTN Length;

  HARNESS_LINE() : Length(0) { Text[0] = 0; }

  HARNESS_LINE &Add(const CHAR8 *String);
  HARNESS_LINE &Add(const CHAR16 *String);
  HARNESS_LINE &Char(CHAR8 Character);
  // "0x" and at least MinDigits hexadecimal digits.
  HARNESS_LINE &Hex(UINT64 Value, UINTN MinDigits = 1);
  HARNESS_LINE &Dec(UINT64 Value);
  // The UEFI name of a status ("EFI_DEVICE_ERROR"), or its value in hex.
  HARNESS_LINE &Status(EFI_STATUS Value);
  // Bytes as two-digit hex pairs separated by spaces.
  HARNESS_LINE &Bytes(const UINT8 *Data, UINTN Count);
  // The name of a GUID the board layer or the harness uses, or its registry form.
  HARNESS_LINE &Guid(const EFI_GUID &Value);
};

BOOLEAN TextEqual(const CHAR8 *A, const CHAR8 *B);
BOOLEAN Text16Equal(const CHAR16 *A, const CHAR16 *B);
BOOLEAN BytesEqual(const VOID *A, const VOID *B, UINTN Count);
