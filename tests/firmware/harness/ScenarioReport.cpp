// The boot report: "REPORT " lines after the checks.
#include "ScenarioSupport.h"

namespace scenario {

// ---- Boot report ------------------------------------------------------------------------------------------
VOID Report(HARNESS_LINE &Line) {
  // The prefix takes 7 of the line's characters, so a line that is already full loses its last 7
  // characters here.
  HARNESS_LINE Out;
  Out.Add("REPORT ").Add(Line.Text);
  Print(Out);
}

VOID ReportImages() {
  HARNESS_LINE Head;
  Report(Head.Add("== Images (").Add(mPlatform->Name).Add(")"));
  for (UINTN Index = 0; Index < IMAGE_COUNT; Index++) {
    const HARNESS_IMAGE &Image = mImages[Index];
    HARNESS_LINE Line;
    Line.Add("  ").Add(Image.Name);
    // Rerun images appear twice in the list, so their entries name the phase they were loaded in.
    if (Index >= BOOT_IMAGE_COUNT) {
      AddPhase(Line.Add(" ["), Image.LoadPhase).Add("]");
    }
    if (!Image.Present) {
      Report(Line.Add(": not found"));
      continue;
    }
    // An entry status that is an error is reported as unloaded; any other status is reported as
    // resident.
    Line.Add(": entry ").Status(Image.EntryStatus).Add(EFI_ERROR(Image.EntryStatus) ? ", unloaded" : ", resident");
    Line.Add(", loaded at ").Hex(Image.Base).Add(" (").Dec(Image.Size).Add(" bytes)");
    Report(Line);
    // mInstalledCount can exceed INSTALLED_MAX, because LoadAndStart counts every new pair but
    // stores only the first INSTALLED_MAX, so the loop is bounded by both.
    for (UINTN Entry = 0; Entry < mInstalledCount[Index] && Entry < INSTALLED_MAX; Entry++) {
      const INSTALLED &Installed = mInstalled[Index][Entry];
      HARNESS_LINE Item;
      Item.Add("    installed ").Guid(Installed.Guid).Add(" on ");
      Item.Add(Installed.Handle == Image.Handle ? "its image handle " : "handle ")
          .Hex(reinterpret_cast<UINT64>(Installed.Handle));
      Report(Item);
    }
    // Both kinds of event creation are counted over all phases, together with the closes made by
    // the image itself.
    UINTN Created = CountCalls(static_cast<IMAGE_INDEX>(Index), ANY_PHASE, SERVICE_CREATE_EVENT) +
                    CountCalls(static_cast<IMAGE_INDEX>(Index), ANY_PHASE, SERVICE_CREATE_EVENT_EX);
    UINTN Closed = CountCalls(static_cast<IMAGE_INDEX>(Index), ANY_PHASE, SERVICE_CLOSE_EVENT);
    if (Created != 0) {
      HARNESS_LINE Item;
      Report(Item.Add("    events created: ").Dec(Created).Add(", closed by the image: ").Dec(Closed));
    }
  }
}

VOID ReportCalls() {
  HARNESS_LINE Head;
  Report(Head.Add("== Firmware calls made by the images"));
  for (UINTN Index = 0; Index < RecordedCallCount(); Index++) {
    const SERVICE_CALL &Call = RecordedCallAt(Index);
    HARNESS_IMAGE *Image = ImageOfCall(Call);
    // Calls that belong to no image, such as the harness's own, are left out.
    if (Image == nullptr) {
      continue;
    }
    HARNESS_LINE Line;
    AddPhase(Line.Add("  ["), Call.Phase).Add("] ").Add(Image->Name).Add(": ").Add(ServiceName(Call.Service));
    // The Arg slots mean different things for each service; for GetVariable, for example, Arg[0]
    // and Arg[1] are the size passed in and the size returned.
    switch (Call.Service) {
      case SERVICE_GET_VARIABLE:
        Line.Add(" \"").Add(Call.Name).Add("\" size ").Dec(Call.Arg[0]).Add("->").Dec(Call.Arg[1]);
        break;
      case SERVICE_SET_VARIABLE:
        Line.Add(" \"").Add(Call.Name).Add("\" attributes ").Hex(Call.Arg[0]).Add(" size ").Dec(Call.Arg[1]);
        break;
      case SERVICE_STALL:
        Line.Add(" ").Dec(Call.Arg[0]).Add(" us");
        break;
      case SERVICE_ALLOCATE_PAGES:
        Line.Add(" type ")
            .Dec(Call.Arg[0])
            .Add(" memory ")
            .Dec(Call.Arg[1])
            .Add(" pages ")
            .Dec(Call.Arg[2])
            .Add(" -> ")
            .Hex(Call.Arg[4]);
        break;
      case SERVICE_ALLOCATE_POOL:
        Line.Add(" ").Dec(Call.Arg[1]).Add(" bytes");
        break;
      case SERVICE_CREATE_EVENT:
      case SERVICE_CREATE_EVENT_EX:
        Line.Add(" type ").Hex(Call.Arg[0]).Add(" TPL ").Dec(Call.Arg[1]);
        break;
      default:
        break;
    }
    // For variable calls the name is printed instead of the GUID.
    if (Call.HasGuid && Call.Service != SERVICE_GET_VARIABLE && Call.Service != SERVICE_SET_VARIABLE) {
      Line.Char(' ').Guid(Call.Guid);
    }
    // SetMem returns nothing in UEFI, so no status is printed for it.
    if (Call.Service != SERVICE_SET_MEM) {
      Line.Add(" -> ").Status(Call.Status);
    }
    Report(Line);
  }
}

VOID ReportSmbus() {
  HARNESS_LINE Head;
  Report(Head.Add("== SMBus: ").Dec(SmbusTransactionCount()).Add(" transaction(s)"));
  for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
    const SMBUS_TRANSACTION &T = SmbusTransactionAt(Index);
    // A transaction whose caller matches no image is labelled as coming from the harness.
    HARNESS_IMAGE *Image = ImageOfCaller(T.Caller, T.Phase);
    HARNESS_LINE Line;
    AddPhase(Line.Add("  ["), T.Phase).Add("] ").Add(Image != nullptr ? Image->Name : "harness").Add(": ");
    Report(AddTransaction(Line, T));
  }
}

VOID ReportDsdt() {
  HARNESS_LINE Head;
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = nullptr;
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  // A table whose length differs from the installed one also ends the report here, even if the
  // status shows success.
  if (EFI_ERROR(Status) || Dsdt == nullptr || Dsdt->Length != mAmlLength) {
    Report(Head.Add("== DSDT: LocateDsdt -> ").Status(Status));
    return;
  }
  auto *Bytes = reinterpret_cast<const UINT8 *>(Dsdt);
  Report(Head.Add("== DSDT at ")
             .Hex(reinterpret_cast<UINT64>(Dsdt))
             .Add(", ")
             .Dec(mAmlLength)
             .Add(" bytes, checksum ")
             .Add(Sum(Bytes, mAmlLength) == 0 ? "valid" : "INVALID"));
  HARNESS_LINE Line;
  Line.Add("  changed bytes:");
  // Each byte that differs from the original mAml is listed as [offset] old->new; the line stays
  // within HARNESS_LINE_MAX, so a long list is cut short.
  for (UINTN Index = 0; Index < mAmlLength; Index++) {
    if (Bytes[Index] != mAml[Index]) {
      Line.Add(" [").Hex(Index, 2).Add("] ").Hex(mAml[Index], 2).Add("->").Hex(Bytes[Index], 2);
    }
  }
  Report(Line);
  HARNESS_LINE Region;
  UINT32 Offset;
  UINT16 Length;
  // CopyMem is used because the fields are unaligned; they are read at the offsets FindGanvFields
  // found, from the table as it is now.
  CopyMem(&Offset, &Bytes[mGanvOffsetField], sizeof(Offset));
  CopyMem(&Length, &Bytes[mGanvLengthField], sizeof(Length));
  Report(Region.Add("  OperationRegion (GANV, SystemMemory, ").Hex(Offset, 8).Add(", ").Hex(Length, 2).Add(")"));
  // The table as it lies in memory, for a disassembler outside the firmware.
  for (UINTN Index = 0; Index < mAmlLength; Index += 16) {
    HARNESS_LINE Dump;
    // The last row holds only what is left; for a 70-byte table the rows start at 0, 16, 32, 48
    // and 64, and the last holds 6 bytes.
    Dump.Add("  dsdt ").Hex(Index, 4).Add(": ").Bytes(&Bytes[Index], mAmlLength - Index < 16 ? mAmlLength - Index : 16);
    Report(Dump);
  }
}

// Taken once the boot images have run and ReadyToBoot has been signalled,
// before the reruns change the setup; printed with the rest of the report.
HARNESS_LINE mVariableReport[VARIABLE_REPORT_LINES];

// Only the overlap of the written size and the stored size is compared, and a difference in size
// is not noted; changed bytes appear as [index] written->stored, read from mVariable, which
// ReadVariable fills.
VOID NoteVariable(HARNESS_LINE &Line, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Written, UINTN Size) {
  UINT32 Attributes;
  UINTN StoredSize;
  EFI_STATUS Status = ReadVariable(Name, Guid, &Attributes, &StoredSize);
  Line.Add("  \"").Add(Name).Add("\":");
  if (EFI_ERROR(Status)) {
    Line.Add(" ").Status(Status);
    return;
  }
  BOOLEAN Changed = FALSE;
  for (UINTN Index = 0; Index < Size && Index < StoredSize; Index++) {
    if (mVariable[Index] != Written[Index]) {
      Line.Add(" [").Dec(Index).Add("] ").Hex(Written[Index], 2).Add("->").Hex(mVariable[Index], 2);
      Changed = TRUE;
    }
  }
  // Adding an empty string changes nothing, so only an unchanged variable gets a suffix.
  Line.Add(Changed ? "" : " unchanged");
}

// Fixed slots 0 to 2 of mVariableReport, one for each variable SetUpBoard wrote.
VOID NoteVariables() {
  NoteVariable(mVariableReport[0], SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup));
  NoteVariable(mVariableReport[1], AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup));
  NoteVariable(mVariableReport[2], POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID,
               reinterpret_cast<const UINT8 *>(&mPowerUp), sizeof(mPowerUp));
}

VOID ReportVariables() {
  HARNESS_LINE Head;
  Report(Head.Add("== Variables after the boot images and ReadyToBoot (against what the harness wrote)"));
  // A slot that NoteVariables never filled prints as a bare "REPORT " line.
  for (HARNESS_LINE &Line : mVariableReport) {
    Report(Line);
  }
}
}  // namespace scenario
