// The fv checker's ACPI checks: the tables the drivers changed and the GANV
// region that points at the NVS area.
#include "BoardFvCheck.h"
#include "BoardLayerFacts.h"
#include "NvsAreaProtocol.h"
#include "uefi/Acpi.h"
#include "uefi/AcpiSdt.h"

namespace fvcheck {

// Expects both pointers to be non-null, since Companion is read at once and the entry routine
// calls it only when both protocols were found. It checks four things in order: the companion's
// DXE-time install, the platform's later table calls, the tables as the SDT protocol lists them,
// and the GANV patch and checksum of the installed DSDT.
VOID CheckAcpi(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const BOARD_ACPI_COMPANION_PROTOCOL *Companion) {
  ConsolePrint("REPORT == ACPI tables");
  HARNESS_LINE How;
  How.Add("  board tables installed ").Add(Companion->FromProtocolNotify ? "when the ACPI table protocol appeared"
                                                                        : "at the companion's entry")
      .Add(", ").Dec(Companion->TablesBefore).Add(" tables listed before, NVS_AREA_PROTOCOL ")
      .Add(Companion->NvsAreaBefore ? "already installed" : "not yet installed").Add("; DSDT ")
      .Status(Companion->DsdtStatus).Add(" key ").Dec(Companion->DsdtKey).Add(", FADT ").Status(Companion->FadtStatus)
      .Add(" key ").Dec(Companion->FadtKey);
  Report(How);
  HARNESS_LINE Early;
  // The else-if chain reports only the first problem found, so a failed install hides any question
  // of dispatch order.
  if (!Companion->Installed || Companion->DsdtStatus != EFI_SUCCESS || Companion->FadtStatus != EFI_SUCCESS) {
    Early.Add("board tables not installed at DXE time");
  } else if (!Companion->FromProtocolNotify) {
    Early.Add("the ACPI table protocol was there before the companion: its dispatch order is not the one relied on");
  } else if (Companion->TablesBefore != 0 || Companion->NvsAreaBefore) {
    Early.Add("other tables or an NVS area were there before the board tables");
  }
  Result("Acpi.BoardTablesBeforeNvsDrivers", "", Early.Length == 0, Early);

  // QEMU's tables arrive in BDS: all go in but its DSDT.
  HARNESS_LINE Platform;
  UINTN KeptOut = 0;
  // A count of zero or above the record's capacity fails. The loop below stops at
  // ACPI_COMPANION_LATER_MAX, so Later is never read past its end.
  if (Companion->LaterCount == 0 || Companion->LaterCount > ACPI_COMPANION_LATER_MAX) {
    Platform.Dec(Companion->LaterCount).Add(" calls of the ACPI table protocol after the board's tables");
  }
  for (UINTN Index = 0; Index < Companion->LaterCount && Index < ACPI_COMPANION_LATER_MAX; Index++) {
    const ACPI_TABLE_CALL &Call = Companion->Later[Index];
    KeptOut += Call.KeptOut ? 1 : 0;
    // Only the first refused call is named, because any earlier text in Platform blocks this
    // branch.
    if (EFI_ERROR(Call.Status) && Platform.Length == 0) {
      Platform.Add("call ").Dec(Index).Add(" refused: ").Status(Call.Status);
    }
    // The four signature bytes go into a zeroed five-byte buffer so that Add receives a terminated
    // string.
    CHAR8 Signature[5] = {};
    CopyMem(Signature, &Call.Signature, 4);
    HARNESS_LINE Line;
    if (Call.Install) {
      Line.Add("  later InstallAcpiTable ").Add(Signature).Add(", ").Dec(Call.Length).Add(" bytes -> ");
    } else {
      Line.Add("  later UninstallAcpiTable key ").Dec(Call.Key).Add(" -> ");
    }
    Line.Status(Call.Status).Add(Call.KeptOut ? " (kept out by the companion)" : "");
    if (Call.Install && !EFI_ERROR(Call.Status) && !Call.KeptOut) {
      Line.Add(", key ").Dec(Call.Key);
    }
    Report(Line);
  }
  // Exactly one kept-out call is expected, QEMU's DSDT. This is judged only when no earlier
  // problem was recorded.
  if (Platform.Length == 0 && KeptOut != 1) {
    Platform.Dec(KeptOut).Add(" DSDTs kept out, expected QEMU's one");
  }
  Result("Acpi.PlatformTablesInstalledBesideBoardDsdt", "", Platform.Length == 0, Platform);

  // The tables as the OS will find them.
  auto *Sdt = Locate<EFI_ACPI_SDT_PROTOCOL>(ACPI_SDT_GUID);
  UINTN Dsdts = 0;
  UINTN Fadts = 0;
  const UINT8 *Dsdt = nullptr;
  UINT64 FadtDsdt = 0;
  // The index walk ends at the first GetAcpiTable failure, past the last table. Without the SDT
  // protocol nothing is counted, so the one-each check fails with 0 and 0.
  for (UINTN Index = 0; Sdt != nullptr; Index++) {
    EFI_ACPI_SDT_HEADER *Table;
    EFI_ACPI_TABLE_VERSION Version;
    UINTN Key;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key))) {
      break;
    }
    CHAR8 Signature[5] = {};
    CopyMem(Signature, &Table->Signature, 4);
    HARNESS_LINE Line;
    Line.Add("  installed at the end: ").Add(Signature).Add(" at ").Hex(reinterpret_cast<UINT64>(Table)).Add(", ")
        .Dec(Table->Length).Add(" bytes, key ").Dec(Key);
    Report(Line);
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Table);
    if (Table->Signature == EFI_ACPI_DSDT_SIGNATURE) {
      Dsdts++;
      Dsdt = Bytes;
    } else if (Table->Signature == EFI_ACPI_FADT_SIGNATURE) {
      Fadts++;
      UINT64 X = 0;
      // In the ACPI FADT, X_DSDT lies at byte 140 and needs a length of at least 148; the 32-bit
      // DSDT field lies at byte 40. For example, a 116-byte FADT leaves X at 0, so the address is
      // taken from byte 40.
      if (Table->Length >= 148) {
        CopyMem(&X, Bytes + 140, 8);
      }
      FadtDsdt = X != 0 ? X : ReadLe32(Bytes + 40);
    }
  }
  HARNESS_LINE One;
  if (Dsdts != 1 || Fadts != 1) {
    One.Dec(Dsdts).Add(" DSDT and ").Dec(Fadts).Add(" FADT installed, expected one each");
  } else if (FadtDsdt != reinterpret_cast<UINT64>(Dsdt)) {
    One.Add("the FADT points at ").Hex(FadtDsdt).Add(", the DSDT lies at ").Hex(reinterpret_cast<UINT64>(Dsdt));
  } else if (ReadLe32(Dsdt + 4) != Companion->DsdtLength || !BytesEqual(Dsdt + 10, Companion->Dsdt + 10, 26)) {
    One.Add("the installed DSDT is not the board's (header differs)");
  }
  Result("Acpi.BoardDsdtIsTheInstalledOne", "", One.Length == 0, One);
  // With no DSDT at all there is nothing to patch, sum or dump. When more than one DSDT is
  // installed, the last one seen is used.
  if (Dsdt == nullptr) {
    return;
  }

  // GANV points at the NVS area of the driver that patched last, length 4;
  // every other byte is the board's.
  const UINT32 Length = ReadLe32(Dsdt + 4);
  UINTN Field = 0;
  HARNESS_LINE Patch;
  // Requiring the board's length here keeps every index of the byte loop inside Companion->Dsdt.
  if (Length != Companion->DsdtLength || !FindGanvRegion(Dsdt, Length, &Field)) {
    Patch.Add("no GANV OperationRegion in the installed DSDT");
  } else {
    const UINT32 Offset = GanvRegionOffset(Dsdt, Field);
    const UINT16 RegionLength = GanvRegionLength(Dsdt, Field);
    HARNESS_LINE Region;
    Region.Add("  OperationRegion (GANV, SystemMemory, ").Hex(Offset, 8).Add(", ").Hex(RegionLength, 4).Add(")");
    Report(Region);
    BOOLEAN Ours = FALSE;
    const CHAR8 *const NvsDrivers[] = {"NvsAreaDxe", "SmbNvsAreaDxe"};
    for (const CHAR8 *Name : NvsDrivers) {
      const RECORDED_IMAGE *Load = LoadByName(Recorder, Name);
      NVS_AREA_PROTOCOL *Area;
      if (Load != nullptr &&
          !EFI_ERROR(gBS->HandleProtocol(Load->Handle, &NVS_AREA_GUID, reinterpret_cast<VOID **>(&Area))) &&
          Area->Area == Offset) {
        Ours = TRUE;
      }
    }
    // Either NVS driver's area may match the region offset, but the region length must be 4.
    if (!Ours || RegionLength != 4) {
      Patch.Add("region at ").Hex(Offset).Add(" length ").Dec(RegionLength).Add(" is no NVS area's page with length 4");
    }
    // The loop starts at 10 so the header bytes, which include the checksum, are skipped. It stops
    // at the first differing byte.
    for (UINTN Index = 10; Index < Length && Patch.Length == 0; Index++) {
      // The seven bytes from Field may differ, except Field+4. For Field 100, bytes 100 to 103 and
      // 105 to 106 may change, but byte 104 must match.
      BOOLEAN Patched = Index >= Field && Index < Field + 7 && Index != Field + 4;
      if (!Patched && Dsdt[Index] != Companion->Dsdt[Index]) {
        Patch.Add("byte ").Dec(Index).Add(" differs from the board DSDT");
      }
    }
  }
  Result("Acpi.GanvPatchedToNvsArea", "", Patch.Length == 0, Patch);

  HARNESS_LINE Checksum;
  // An ACPI table's bytes must sum to 0 modulo 256.
  if (AcpiByteSum(Dsdt, Length) != 0) {
    Checksum.Add("bytes add up to ").Hex(AcpiByteSum(Dsdt, Length), 2);
  }
  Result("Acpi.DsdtChecksumValid", "", Checksum.Length == 0, Checksum);

  // For an AML reader outside the firmware (iasl -d in the runner).
  for (UINTN Offset = 0; Offset < Length; Offset += 64) {
    HARNESS_LINE Dump;
    Dump.Add("  dsdt ").Hex(Offset, 4).Add(": ").Bytes(Dsdt + Offset, Length - Offset < 64 ? Length - Offset : 64);
    Report(Dump);
  }
}

}  // namespace fvcheck
