/*
 * Builds fixed-size text lines through chained HARNESS_LINE appenders, all of which end up in
 * Char, so a line stops growing at HARNESS_LINE_MAX - 1 characters and stays NUL-terminated.
 * Numbers, statuses, byte runs and GUIDs are formatted in hex or decimal without a C library;
 * GUIDs are looked up by name in a table first. Plain equality helpers compare narrow strings,
 * wide strings and byte ranges.
 */
#include "HarnessText.h"

#include "BoardControllerProtocol.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"
#include "uefi/StatusNames.h"
#include "uefi/AcpiTable.h"
#include "uefi/LoadedImage.h"

namespace {

struct NAMED_GUID {
  const EFI_GUID *Guid;
  const CHAR8 *Name;
};

// Searched in order and the first match wins; a GUID not listed here is printed in registry form.
const NAMED_GUID mGuidNames[] = {
    {&BOARD_CONTROLLER_PROTOCOL_GUID, "BOARD_CONTROLLER_PROTOCOL"},
    {&NVS_AREA_PROTOCOL_GUID, "NVS_AREA_PROTOCOL"},
    {&SERIAL_PORT_INFO_PROTOCOL_GUID, "SERIAL_PORT_INFO_PROTOCOL"},
    {&SETUP_HOOK_TRIGGER_PROTOCOL_GUID, "SETUP_HOOK_TRIGGER_PROTOCOL"},
    {&EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
    {&EFI_SMBUS_HC_PROTOCOL_GUID, "EFI_SMBUS_HC_PROTOCOL"},
    {&EFI_ACPI_SDT_PROTOCOL_GUID, "EFI_ACPI_SDT_PROTOCOL"},
    {&EFI_ACPI_TABLE_PROTOCOL_GUID, "EFI_ACPI_TABLE_PROTOCOL"},
    {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL"},
    {&PCD_PROTOCOL_GUID, "PCD_PROTOCOL"},
    {&EFI_EVENT_READY_TO_BOOT_GUID, "ReadyToBoot"},
    {&SETUP_VARIABLE_GUID, "SETUP_VARIABLE_GUID"},
    {&AMD_SETUP_VARIABLE_GUID, "AMD_SETUP_VARIABLE_GUID"},
    {&POWER_UP_VARSTORE_GUID, "POWER_UP_VARSTORE_GUID"},
};

}  // namespace

HARNESS_LINE &HARNESS_LINE::Char(CHAR8 Character) {
  // One slot stays free for the terminator; characters beyond the limit are dropped without any
  // error.
  if (Length + 1 < HARNESS_LINE_MAX) {
    Text[Length++] = Character;
    Text[Length] = 0;
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Add(const CHAR8 *String) {
  while (String != nullptr && *String != 0) {
    Char(*String++);
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Add(const CHAR16 *String) {
  while (String != nullptr && *String != 0) {
    CHAR16 Unit = *String++;
    // Only 7-bit units are kept as they are; any other unit shows as '?'.
    Char(Unit < 0x80 ? static_cast<CHAR8>(Unit) : '?');
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Hex(UINT64 Value, UINTN MinDigits) {
  Add("0x");
  UINTN Digits = 1;
  // Digits counts significant nibbles, with at least one so that zero prints "0x0"; for 0x1A3 it
  // stops at 3, and with MinDigits 4 the output becomes 0x01A3.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  if (Digits < MinDigits) {
    Digits = MinDigits;
  }
  while (Digits-- > 0) {
    Char("0123456789ABCDEF"[(Value >> (4 * Digits)) & 0xF]);
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Dec(UINT64 Value) {
  // Twenty-one bytes hold the 20 digits of the largest UINT64; digits are collected least
  // significant first, then emitted in reverse, and the do-while makes 0 print "0".
  CHAR8 Digits[21];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    Char(Digits[--Count]);
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Status(EFI_STATUS Value) {
  const CHAR8 *Name = EfiStatusName(Value);
  // A status with no known name prints as 16 hex digits, so negative and error values show in
  // full.
  return Name != nullptr ? Add(Name) : Hex(Value, 16);
}

HARNESS_LINE &HARNESS_LINE::Bytes(const UINT8 *Data, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Index != 0) {
      Char(' ');
    }
    Char("0123456789ABCDEF"[Data[Index] >> 4]);
    Char("0123456789ABCDEF"[Data[Index] & 0xF]);
  }
  return *this;
}

HARNESS_LINE &HARNESS_LINE::Guid(const EFI_GUID &Value) {
  for (const NAMED_GUID &Entry : mGuidNames) {
    if (CompareGuid(*Entry.Guid, Value)) {
      return Add(Entry.Name);
    }
  }
  Char('{');
  HARNESS_LINE &Self = *this;
  // Field always emits exactly Digits nibbles with leading zeros, which gives the 8-4-4-4-12
  // registry layout.
  auto Field = [&Self](UINT64 V, UINTN Digits) {
    for (UINTN Shift = Digits; Shift-- > 0;) {
      Self.Char("0123456789ABCDEF"[(V >> (4 * Shift)) & 0xF]);
    }
  };
  Field(Value.Data1, 8);
  Char('-');
  Field(Value.Data2, 4);
  Char('-');
  Field(Value.Data3, 4);
  Char('-');
  Field(Value.Data4[0], 2);
  Field(Value.Data4[1], 2);
  Char('-');
  for (UINTN Index = 2; Index < 8; Index++) {
    Field(Value.Data4[Index], 2);
  }
  return Char('}');
}

// Neither pointer may be null; the loop stops at the first difference or at the end of A, and the
// strings are equal only when both end together.
BOOLEAN TextEqual(const CHAR8 *A, const CHAR8 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

BOOLEAN Text16Equal(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// A Count of 0 compares nothing and yields TRUE.
BOOLEAN BytesEqual(const VOID *A, const VOID *B, UINTN Count) {
  auto *Left = static_cast<const UINT8 *>(A);
  auto *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
