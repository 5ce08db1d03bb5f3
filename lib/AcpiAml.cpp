#include "DriverSupportLib.h"

namespace {

inline UINT32 Load32(const UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

inline UINT64 Load64(const UINT8 *Bytes) {
  UINT64 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

constexpr UINT64 EVERY_BYTE = 0x0101010101010101ULL;
constexpr UINT64 LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7FULL;

// The top bit of each byte of Value that is 0, and of no other: the carry of
// the addition stays inside its own byte, so a zero byte never marks the one
// above it.
inline UINT64 ZeroBytes(UINT64 Value) { return ~(((Value & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | Value | LOW_SEVEN_BITS); }

}  // namespace

UINT8 *FindAmlNameSeg(UINT8 *Aml, UINTN AmlLength, const CHAR8 *Name) {
  UINT8 Key[AML_NAME_SEG_SIZE];
  AmlNameSegKey(Name, Key);
  const UINT32 Wanted = Load32(Key);
  const UINT64 First = EVERY_BYTE * Key[0];
  const UINT64 Last = EVERY_BYTE * Key[AML_NAME_SEG_SIZE - 1];
  UINTN Index = 0;
  // Eight places per step. A place can match only where both its first and
  // its last byte do, which two overlapping 8-byte loads, at the place and
  // three bytes behind it, screen for eight places at once; only the places
  // that pass are compared whole, lowest first, so the first match still
  // wins. Both loads end inside the range while Index + 11 <= AmlLength.
  for (; Index + 8 + AML_NAME_SEG_SIZE - 1 <= AmlLength; Index += 8) {
    UINT64 Candidates = ZeroBytes((Load64(Aml + Index) ^ First) | (Load64(Aml + Index + 3) ^ Last));
    for (; Candidates != 0; Candidates &= Candidates - 1) {
      UINT8 *Place = Aml + Index + static_cast<UINTN>(__builtin_ctzll(Candidates)) / 8;
      if (Load32(Place) == Wanted) {
        return Place;
      }
    }
  }
  for (; Index + AML_NAME_SEG_SIZE <= AmlLength; Index++) {
    if (Load32(Aml + Index) == Wanted) {
      return Aml + Index;
    }
  }
  return nullptr;
}

VOID UpdateAcpiTableChecksum(EFI_ACPI_DESCRIPTION_HEADER *Table, UINT32 TableLength) {
  auto *Bytes = reinterpret_cast<UINT8 *>(Table);
  Table->Checksum = 0;
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < TableLength; Index++) {
    Sum = static_cast<UINT8>(Sum + Bytes[Index]);
  }
  Table->Checksum = static_cast<UINT8>(0 - Sum);
}
