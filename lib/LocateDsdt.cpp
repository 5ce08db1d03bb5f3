#include "DriverSupportLib.h"

namespace {

constexpr EFI_ACPI_TABLE_VERSION ACPI_2_0_TO_4_0 =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0;

// Fields are read only where the FADT's Length covers them: a short ACPI 1.0
// FADT has no X_DSDT, and a truncated table must not make us read past it.
bool FadtField32(const EFI_ACPI_DESCRIPTION_HEADER *Fadt, UINT32 Offset, UINT64 *Value) {
  if (Fadt->Length < Offset + sizeof(UINT32)) {
    return false;
  }
  UINT32 Field;
  CopyMem(&Field, reinterpret_cast<const UINT8 *>(Fadt) + Offset, sizeof(Field));
  *Value = Field;
  return true;
}

bool FadtField64(const EFI_ACPI_DESCRIPTION_HEADER *Fadt, UINT32 Offset, UINT64 *Value) {
  if (Fadt->Length < Offset + sizeof(UINT64)) {
    return false;
  }
  CopyMem(Value, reinterpret_cast<const UINT8 *>(Fadt) + Offset, sizeof(*Value));
  return true;
}

}  // namespace

EFI_STATUS LocateDsdt(EFI_ACPI_DESCRIPTION_HEADER **Dsdt) {
  EFI_ACPI_SDT_PROTOCOL *AcpiSdt = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt)))) {
    BOARD_DEBUG(DEBUG_ERROR, "LocateDsdt: no EFI_ACPI_SDT_PROTOCOL\n");
    return EFI_ACPI_SDT_NOT_PRESENT;
  }

  // The last Dsdt of a 1.0B-only FADT and the last X_DSDT of a 2.0-4.0 FADT.
  UINT64 Candidate32 = 0;
  UINT64 Candidate64 = 0;
  EFI_STATUS Status;
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table;
    EFI_ACPI_TABLE_VERSION Version;
    UINTN TableKey;
    Status = AcpiSdt->GetAcpiTable(Index, &Table, &Version, &TableKey);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Table->Signature != EFI_ACPI_FADT_SIGNATURE) {
      continue;
    }
    // A later FADT of the same kind replaces the candidate, with 0 as well; a
    // FADT too short to hold the field does not supply it.
    if (Version == EFI_ACPI_TABLE_VERSION_1_0B) {
      FadtField32(Table, EFI_ACPI_FADT_DSDT_OFFSET, &Candidate32);
    }
    if ((Version & ACPI_2_0_TO_4_0) != 0) {
      FadtField64(Table, EFI_ACPI_FADT_X_DSDT_OFFSET, &Candidate64);
    }
    if (Candidate32 != 0 && Candidate64 != 0) {
      BOARD_DEBUG(DEBUG_INFO, "LocateDsdt: X_DSDT 0x%lx (Dsdt 0x%lx)\n", Candidate64, Candidate32);
      *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Candidate64);
      return EFI_SUCCESS;
    }
  }

  // Both candidates non-zero ended the walk above, with X_DSDT. Here at most
  // one is: a non-zero X_DSDT, else the Dsdt of a 1.0B FADT.
  UINT64 Address = Candidate64 != 0 ? Candidate64 : Candidate32;
  if (Address == 0) {
    BOARD_DEBUG(DEBUG_ERROR, "LocateDsdt: no FADT names a DSDT: %r\n", Status);
    return Status;
  }
  BOARD_DEBUG(DEBUG_INFO, "LocateDsdt: %a 0x%lx\n", Candidate64 != 0 ? "X_DSDT" : "Dsdt", Address);
  *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Address);
  return EFI_SUCCESS;
}
