// ACPI table layouts used by the drivers (ACPI specification, section 5.2).
#pragma once

#include "UefiBaseType.h"

#pragma pack(push, 1)
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "ACPI table header is 36 bytes");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "header layout");
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "header layout");

constexpr UINT32 AcpiSignature(char A, char B, char C, char D) {
  return (UINT32)(UINT8)A | ((UINT32)(UINT8)B << 8) | ((UINT32)(UINT8)C << 16) | ((UINT32)(UINT8)D << 24);
}

constexpr UINT32 EFI_ACPI_FADT_SIGNATURE = AcpiSignature('F', 'A', 'C', 'P');
constexpr UINT32 EFI_ACPI_DSDT_SIGNATURE = AcpiSignature('D', 'S', 'D', 'T');
static_assert(EFI_ACPI_FADT_SIGNATURE == 0x50434146, "FACP signature");

// Fixed ACPI Description Table: offsets of the two DSDT address fields.
constexpr UINT32 EFI_ACPI_FADT_DSDT_OFFSET = 40;    // UINT32 Dsdt
constexpr UINT32 EFI_ACPI_FADT_X_DSDT_OFFSET = 140;  // UINT64 X_DSDT (ACPI 2.0 and later)
