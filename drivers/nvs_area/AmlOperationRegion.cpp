#include "AmlOperationRegion.h"

namespace {

constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
constexpr UINT8 AML_EXT_REGION_OP = 0x80;
constexpr UINT8 AML_ROOT_CHAR = 0x5C;
constexpr UINT8 AML_PARENT_PREFIX_CHAR = 0x5E;
constexpr UINT8 AML_DWORD_PREFIX = 0x0C;
constexpr UINT8 AML_WORD_PREFIX = 0x0B;

// Operands of OperationRegion behind the name segment, from DataStart:
// RegionSpace, DWordPrefix, 4-byte offset, WordPrefix, 2-byte length.
constexpr UINTN REGION_OFFSET_PREFIX = 1;
constexpr UINTN REGION_OFFSET_VALUE = 2;
constexpr UINTN REGION_LENGTH_PREFIX = 6;
constexpr UINTN REGION_LENGTH_VALUE = 7;
constexpr UINTN REGION_OPERANDS_SIZE = 9;

}  // namespace

EFI_STATUS FindOperationRegion(UINT8 *Aml, UINT32 AmlLength, const CHAR8 *RegionName, AML_OBJECT_LOCATION *Location) {
  UINT8 *Name;
  while ((Name = FindAmlNameSeg(Aml, AmlLength, RegionName)) != nullptr) {
    UINT8 *Written = (Name[-1] == AML_ROOT_CHAR || Name[-1] == AML_PARENT_PREFIX_CHAR) ? Name - 1 : Name;
    if (Written[-2] == AML_EXT_OP_PREFIX && Written[-1] == AML_EXT_REGION_OP) {
      Location->TermStart = Written - 2;
      Location->NameStart = Written;
      Location->DataStart = Name + AML_NAME_SEG_SIZE;
      Location->ObjectKind = AML_OBJECT_KIND_OPERATION_REGION;
      Location->ObjectLength = 0;
      return EFI_SUCCESS;
    }
    // A field unit, a reference, a string or a longer path: go on behind
    // this name segment.
    AmlLength -= static_cast<UINT32>(Name + AML_NAME_SEG_SIZE - Aml);
    Aml = Name + AML_NAME_SEG_SIZE;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PatchOperationRegion(const AML_OBJECT_LOCATION *Location, const UINT8 *AmlEnd, UINT64 RegionAddress,
                                UINT16 RegionLength) {
  UINT8 *Data = Location->DataStart;
  // iasl encodes small constants compactly (ZeroOp, OneOp, ByteConst), which
  // leaves no room for a 32-bit address or a 16-bit length; and a declaration
  // cut off by the end of the table has no operands to overwrite.
  if (AmlEnd - Data < static_cast<INTN>(REGION_OPERANDS_SIZE) || Data[REGION_OFFSET_PREFIX] != AML_DWORD_PREFIX ||
      Data[REGION_LENGTH_PREFIX] != AML_WORD_PREFIX) {
    return EFI_UNSUPPORTED;
  }
  // AML integers are little-endian, as x64 is.
  UINT32 RegionOffset = static_cast<UINT32>(RegionAddress);
  __builtin_memcpy(Data + REGION_OFFSET_VALUE, &RegionOffset, sizeof(RegionOffset));
  __builtin_memcpy(Data + REGION_LENGTH_VALUE, &RegionLength, sizeof(RegionLength));
  return EFI_SUCCESS;
}

EFI_STATUS PatchDsdtOperationRegion(EFI_ACPI_DESCRIPTION_HEADER *Dsdt, const CHAR8 *RegionName,
                                    UINT64 RegionAddress, UINT16 RegionLength) {
  UINT32 TableLength = Dsdt->Length;
  // The AML length would wrap and send the search far past such a table.
  if (TableLength < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_NOT_FOUND;
  }
  auto *Table = reinterpret_cast<UINT8 *>(Dsdt);
  UINT8 *Aml = Table + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  AML_OBJECT_LOCATION Location;
  EFI_STATUS Status =
      FindOperationRegion(Aml, TableLength - sizeof(EFI_ACPI_DESCRIPTION_HEADER), RegionName, &Location);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = PatchOperationRegion(&Location, Table + TableLength, RegionAddress, RegionLength);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A changed table must again add up to 0 modulo 256, checksum included.
  UpdateAcpiTableChecksum(Dsdt, TableLength);
  return EFI_SUCCESS;
}
