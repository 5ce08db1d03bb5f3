#include "DriverSupportLib.h"

namespace {

inline UINT32 Load32(const UINT8 *Bytes) {
  UINT32 Value;
  __builtin_memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

}  // namespace

UINT8 *FindAmlNameSeg(UINT8 *Aml, UINTN AmlLength, const CHAR8 *Name) {
  UINT8 Key[AML_NAME_SEG_SIZE];
  AmlNameSegKey(Name, Key);
  // One 32-bit compare per place. Screening eight places per step with
  // 64-bit loads doubles the throughput on the host but costs each image that
  // links this 160 to 190 bytes, more than the images may grow.
  const UINT32 Wanted = Load32(Key);
  for (UINTN Index = 0; Index + AML_NAME_SEG_SIZE <= AmlLength; Index++) {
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
