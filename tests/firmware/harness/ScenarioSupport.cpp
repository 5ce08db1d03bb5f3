/*
 * Shared helpers for the scenario checks: queries over the recorded firmware calls and SMBus
 * transactions, comparisons against expected values, variable read-back, DSDT checks against a
 * copy the harness builds, and the accounting of protocols each image installed. LoadAndStart sets
 * gHarnessPhase to the image's load phase, so that calls are tagged with it, and surrounds the
 * entry point with snapshots of every handle and protocol pair; the pairs that are new afterwards
 * are filed under that image. ReadVariable overwrites the shared mVariable on each call, and the
 * DSDT helpers all work from mAml, mAmlLength and the GANV offsets that FindGanvFields sets.
 */
#include "ScenarioSupport.h"

namespace scenario {

UINTN mPassed;
UINTN mFailed;

VOID Print(const HARNESS_LINE &Line) { PlatformPrint(Line.Text); }

// ---- Recorded calls ----------------------------------------------------------------------
const SERVICE_CALL *FindCall(IMAGE_INDEX Image, UINTN Phase, SERVICE_ID Service, UINTN Nth) {
  // Nth is decremented only when every other condition matches, because of short-circuit
  // evaluation, so the result is the Nth match counting from 0; with Nth 1 the first match is
  // skipped.
  for (UINTN Index = 0; Index < RecordedCallCount(); Index++) {
    const SERVICE_CALL &Call = RecordedCallAt(Index);
    if (Call.Service == Service && (Phase == ANY_PHASE || Call.Phase == Phase) && CallIsFrom(Call, &mImages[Image]) &&
        Nth-- == 0) {
      return &Call;
    }
  }
  return nullptr;
}

UINTN CountCalls(IMAGE_INDEX Image, UINTN Phase, SERVICE_ID Service) {
  UINTN Count = 0;
  // The count comes from asking for match 0, 1, 2 and so on until none is found; each request
  // scans the whole list again.
  while (FindCall(Image, Phase, Service, Count) != nullptr) {
    Count++;
  }
  return Count;
}

// Calls of any service the image made in the phase.
UINTN CountAllCalls(IMAGE_INDEX Image, UINTN Phase) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < RecordedCallCount(); Index++) {
    const SERVICE_CALL &Call = RecordedCallAt(Index);
    if ((Phase == ANY_PHASE || Call.Phase == Phase) && CallIsFrom(Call, &mImages[Image])) {
      Count++;
    }
  }
  return Count;
}

BOOLEAN IsVariableCall(const SERVICE_CALL &Call, const CHAR16 *Name, const EFI_GUID &Guid) {
  // A recorded call with no GUID never matches, whatever its name.
  return Call.HasGuid && CompareGuid(Call.Guid, Guid) && Text16Equal(Call.Name, Name);
}

// The event the image created for the ReadyToBoot group at load, or NULL.
EFI_EVENT ReadyToBootEventOf(IMAGE_INDEX Image) {
  // CreateEventEx calls made at load are walked in order; the first one for the ReadyToBoot group
  // that succeeded gives its event from Arg[3].
  for (UINTN Nth = 0;; Nth++) {
    const SERVICE_CALL *Call = FindCall(Image, LoadPhase(Image), SERVICE_CREATE_EVENT_EX, Nth);
    if (Call == nullptr) {
      return nullptr;
    }
    if (Call->HasGuid && CompareGuid(Call->Guid, EFI_EVENT_READY_TO_BOOT_GUID) && !EFI_ERROR(Call->Status)) {
      return reinterpret_cast<EFI_EVENT>(Call->Arg[3]);
    }
  }
}

// A ReadyToBoot registration as the drivers make it: a signal event at TPL_CALLBACK in the group.
BOOLEAN RegisteredForReadyToBoot(CHECK &Check, IMAGE_INDEX Image) {
  // Only the first CreateEventEx made at load is examined, so any other event created earlier
  // makes this check fail.
  const SERVICE_CALL *Call = FindCall(Image, LoadPhase(Image), SERVICE_CREATE_EVENT_EX);
  if (!Check.That(Call != nullptr, Describe().Add("no CreateEventEx at load"))) {
    return FALSE;
  }
  return Check.That(Call->HasGuid && CompareGuid(Call->Guid, EFI_EVENT_READY_TO_BOOT_GUID) &&
                        Call->Arg[0] == EVT_NOTIFY_SIGNAL && Call->Arg[1] == TPL_CALLBACK && !EFI_ERROR(Call->Status),
                    Describe()
                        .Add("CreateEventEx(")
                        .Hex(Call->Arg[0])
                        .Add(", TPL ")
                        .Dec(Call->Arg[1])
                        .Add(", ")
                        .Guid(Call->Guid)
                        .Add(") -> ")
                        .Status(Call->Status));
}

// Whether the image closed the given event in the phase.
BOOLEAN ClosedEventIn(IMAGE_INDEX Image, UINTN Phase, EFI_EVENT Event) {
  // Arg[0] is the event that was closed; a close that failed does not count.
  for (UINTN Nth = 0;; Nth++) {
    const SERVICE_CALL *Call = FindCall(Image, Phase, SERVICE_CLOSE_EVENT, Nth);
    if (Call == nullptr) {
      return FALSE;
    }
    if (reinterpret_cast<EFI_EVENT>(Call->Arg[0]) == Event && !EFI_ERROR(Call->Status)) {
      return TRUE;
    }
  }
}

// ---- SMBus transactions ------------------------------------------------------------------
HARNESS_LINE &AddOperation(HARNESS_LINE &Line, EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusReadWord:
      return Line.Add("ReadWord");
    case EfiSmbusWriteWord:
      return Line.Add("WriteWord");
    case EfiSmbusReadBlock:
      return Line.Add("ReadBlock");
    case EfiSmbusWriteBlock:
      return Line.Add("WriteBlock");
    default:
      // Any other operation is shown by its number.
      return Line.Add("operation ").Dec(Operation);
  }
}

HARNESS_LINE &AddTransaction(HARNESS_LINE &Line, const SMBUS_TRANSACTION &T) {
  Line.Add("I/O ").Hex(T.IoBase, 4).Add(" dev ").Hex(T.Address, 2).Add(" cmd ").Hex(T.Command, 2).Char(' ');
  AddOperation(Line, T.Operation).Add(" len ").Dec(T.LengthIn).Add("->").Dec(T.LengthOut);
  if (T.PecCheck) {
    Line.Add(" PEC");
  }
  // The raw address word is shown only when it differs from the decoded device address.
  if (T.RawAddress != T.Address) {
    Line.Add(" address word ").Hex(T.RawAddress);
  }
  if (T.DataCount != 0) {
    Line.Add(" [").Bytes(T.Data, T.DataCount).Char(']');
  }
  return Line.Add(" -> ").Status(T.Status);
}

BOOLEAN Matches(const SMBUS_TRANSACTION &T, const EXPECTED_TRANSACTION &E) {
  // RawAddress must also equal the expected address, PEC must be off, and LengthOut is not
  // compared; the data is compared over E.DataCount bytes once the counts agree.
  return T.IoBase == E.IoBase && T.Address == E.Address && T.RawAddress == E.Address && T.Command == E.Command &&
         T.Operation == E.Operation && !T.PecCheck && T.LengthIn == E.LengthIn && T.Status == E.Status &&
         T.DataCount == E.DataCount && BytesEqual(T.Data, E.Data, E.DataCount);
}

// The transactions from First on are exactly the expected ones, in order.
VOID ExpectTransactions(CHECK &Check, UINTN First, const EXPECTED_TRANSACTION *Expected, UINTN Count) {
  // First must not exceed the recorded count, since Seen is unsigned; extra or missing
  // transactions fail only the final count check.
  UINTN Seen = SmbusTransactionCount() - First;
  for (UINTN Index = 0; Index < Count && Index < Seen; Index++) {
    const SMBUS_TRANSACTION &T = SmbusTransactionAt(First + Index);
    HARNESS_LINE Detail;
    Detail.Add("transaction ").Dec(Index + 1).Add(": ");
    AddTransaction(Detail, T);
    Check.That(Matches(T, Expected[Index]), Detail);
  }
  Check.That(Seen == Count, Describe().Dec(Seen).Add(" transaction(s), expected ").Dec(Count));
}

EXPECTED_TRANSACTION ConfigurationRead(const UINT8 (&Block)[4]) {
  return {BUS, BC,         BC_CMD_CONFIGURATION, EfiSmbusReadBlock, 4, {Block[0], Block[1], Block[2], Block[3]},
          4,   EFI_SUCCESS};
}

// The block as the controller holds it goes out as bytes 2, 1, 0, 3.
EXPECTED_TRANSACTION ConfigurationWrite(const UINT8 (&Block)[4]) {
  return {BUS, BC,         BC_CMD_CONFIGURATION, EfiSmbusWriteBlock, 4, {Block[2], Block[1], Block[0], Block[3]},
          4,   EFI_SUCCESS};
}

// ---- Variables ----------------------------------------------------------------------------
UINT8 mVariable[AMD_SETUP_VARIABLE_SIZE + 64];

// Size is in and out: it is reset to the whole buffer on each call, which is 64 bytes larger than
// the AMD setup variable, and on return it holds the stored size.
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 *Attributes, UINTN *Size) {
  *Size = sizeof(mVariable);
  return gRT->GetVariable(Name, &Guid, Attributes, Size, mVariable);
}

VOID ExpectVariable(CHECK &Check, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Expected, UINTN Size,
                    const BYTE_CHANGE *Changes, UINTN ChangeCount) {
  UINT32 Attributes = 0;
  UINTN StoredSize;
  EFI_STATUS Status = ReadVariable(Name, Guid, &Attributes, &StoredSize);
  if (!Check.That(Status == EFI_SUCCESS, Describe().Add("GetVariable ").Add(Name).Add(" -> ").Status(Status))) {
    return;
  }
  // A size mismatch fails, but the bytes are still compared over the shorter of the two sizes.
  Check.That(StoredSize == Size,
             Describe().Add(Name).Add(" holds ").Dec(StoredSize).Add(" bytes, expected ").Dec(Size));
  Check.That(Attributes == NV_BS_RT, Describe().Add(Name).Add(" attributes ").Hex(Attributes));
  for (UINTN Index = 0; Index < Size && Index < StoredSize; Index++) {
    UINT8 Want = Expected[Index];
    // With no break in the loop, a later change for the same offset overrides an earlier one.
    for (UINTN Change = 0; Change < ChangeCount; Change++) {
      if (Changes[Change].Offset == Index) {
        Want = Changes[Change].Value;
      }
    }
    Check.That(mVariable[Index] == Want, Describe()
                                             .Add(Name)
                                             .Add(" byte ")
                                             .Dec(Index)
                                             .Add(" is ")
                                             .Hex(mVariable[Index], 2)
                                             .Add(", expected ")
                                             .Hex(Want, 2));
  }
}

// ---- DSDT -----------------------------------------------------------------------------------
UINT8 mAml[DSDT_MAX];
UINTN mAmlLength;
UINTN mGanvOffsetField;
UINTN mGanvLengthField;
UINT8 mExpected[DSDT_MAX];
UINT8 mBeforeReadyToBoot[DSDT_MAX];
EFI_ACPI_DESCRIPTION_HEADER *mDsdt;

// A wrapping byte sum, which is zero for a table whose ACPI checksum is valid.
UINT8 Sum(const UINT8 *Bytes, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Total = static_cast<UINT8>(Total + Bytes[Index]);
  }
  return Total;
}

// The GANV OperationRegion's DWordConst offset and WordConst length, found
// independently of the drivers' search: ExtOpPrefix OpRegionOp "GANV".
BOOLEAN FindGanvFields() {
  // 5B 80 'GANV' space 0C <offset, 4 bytes> 0B <length, 2 bytes>
  for (UINTN Index = sizeof(EFI_ACPI_DESCRIPTION_HEADER); Index + 15 <= mAmlLength; Index++) {
    // Index + 15 <= mAmlLength keeps P[0] to P[14] inside the table; the search starts after the
    // header, and the first match wins.
    const UINT8 *P = &mAml[Index];
    if (P[0] == 0x5B && P[1] == 0x80 && P[2] == 'G' && P[3] == 'A' && P[4] == 'N' && P[5] == 'V' && P[7] == 0x0C &&
        P[12] == 0x0B) {
      // The DWordConst value follows its prefix at 7, and the WordConst value follows its prefix
      // at 12.
      mGanvOffsetField = Index + 8;
      mGanvLengthField = Index + 13;
      return TRUE;
    }
  }
  return FALSE;
}

// The harness's copy with GANV pointed at Address, length 4, checksum fixed.
VOID BuildExpectedDsdt(UINT64 Address) {
  CopyMem(mExpected, mAml, mAmlLength);
  // The offset field is a DWord, so only the low 32 bits of Address are kept.
  UINT32 Offset = static_cast<UINT32>(Address);
  UINT16 Length = NVS_AREA_REGION_LENGTH;
  CopyMem(&mExpected[mGanvOffsetField], &Offset, sizeof(Offset));
  CopyMem(&mExpected[mGanvLengthField], &Length, sizeof(Length));
  // The checksum byte at header offset 9 is zeroed first, so the new value brings the total to
  // zero; if the other bytes sum to 0x37, byte 9 becomes 0xC9.
  mExpected[9] = 0;
  mExpected[9] = static_cast<UINT8>(0 - Sum(mExpected, mAmlLength));
}

// The DSDT that LocateDsdt finds now is the one the harness put in place and
// holds Expected byte for byte.
VOID ExpectDsdt(CHECK &Check, const UINT8 *Expected) {
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = nullptr;
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  // The table must still be at the address LocateDsdt gave during setup, which means the drivers
  // changed it in place rather than replacing it.
  if (!Check.That(Status == EFI_SUCCESS && Dsdt == mDsdt,
                  Describe().Add("LocateDsdt -> ").Status(Status).Add(" at ").Hex(reinterpret_cast<UINT64>(Dsdt)))) {
    return;
  }
  if (!Check.That(Dsdt->Length == mAmlLength, Describe().Add("DSDT Length ").Dec(Dsdt->Length))) {
    return;
  }
  auto *Bytes = reinterpret_cast<const UINT8 *>(Dsdt);
  for (UINTN Index = 0; Index < mAmlLength; Index++) {
    // Each byte that differs is a separate failure with its own offset.
    Check.That(Bytes[Index] == Expected[Index], Describe()
                                                    .Add("DSDT byte ")
                                                    .Hex(Index, 2)
                                                    .Add(" is ")
                                                    .Hex(Bytes[Index], 2)
                                                    .Add(", expected ")
                                                    .Hex(Expected[Index], 2));
  }
  Check.That(Sum(Bytes, mAmlLength) == 0, Describe().Add("DSDT bytes sum to ").Hex(Sum(Bytes, mAmlLength), 2));
}

// ---- Protocol database ------------------------------------------------------------------------
namespace {

struct HANDLE_PROTOCOL {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
};

// Pairs beyond SNAPSHOT_MAX are not recorded in a snapshot.
constexpr UINTN SNAPSHOT_MAX = 4096;
HANDLE_PROTOCOL mBefore[SNAPSHOT_MAX];
HANDLE_PROTOCOL mAfter[SNAPSHOT_MAX];

UINTN TakeSnapshot(HANDLE_PROTOCOL *Pairs) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  // If the handles cannot be listed, the snapshot is empty.
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles))) {
    return 0;
  }
  // Suspending the recorder keeps the snapshot's own boot-service calls out of the recorded call
  // list.
  RecorderSuspend(TRUE);
  UINTN Count = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[Index], &Guids, &GuidCount))) {
      continue;
    }
    for (UINTN Guid = 0; Guid < GuidCount && Count < SNAPSHOT_MAX; Guid++) {
      Pairs[Count++] = {Handles[Index], *Guids[Guid]};
    }
    // UEFI returns both buffers as pool allocations that the caller must free.
    gBS->FreePool(Guids);
  }
  gBS->FreePool(Handles);
  RecorderSuspend(FALSE);
  return Count;
}

BOOLEAN InSnapshot(const HANDLE_PROTOCOL *Pairs, UINTN Count, const HANDLE_PROTOCOL &Pair) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Pairs[Index].Handle == Pair.Handle && CompareGuid(Pairs[Index].Guid, Pair.Guid)) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

INSTALLED mInstalled[IMAGE_COUNT][INSTALLED_MAX];
UINTN mInstalledCount[IMAGE_COUNT];

const INSTALLED *FindInstalled(IMAGE_INDEX Image, const EFI_GUID &Guid) {
  // The first entry with the GUID wins; the bound by INSTALLED_MAX is needed because the count can
  // exceed the stored entries.
  for (UINTN Index = 0; Index < mInstalledCount[Image] && Index < INSTALLED_MAX; Index++) {
    if (CompareGuid(mInstalled[Image][Index].Guid, Guid)) {
      return &mInstalled[Image][Index];
    }
  }
  return nullptr;
}

BOOLEAN InsideImage(const VOID *Address, IMAGE_INDEX Image) {
  auto Value = reinterpret_cast<UINT64>(Address);
  // The subtraction follows the lower-bound test, so Base + Size is never computed; the range
  // covers Base up to Base + Size, without the end.
  return Value >= mImages[Image].Base && Value - mImages[Image].Base < mImages[Image].Size;
}

// ---- Loading --------------------------------------------------------------------------------------
VOID LoadAndStart(IMAGE_INDEX Index) {
  HARNESS_IMAGE &Image = mImages[Index];
  // The phase is set before the image is registered and loaded, so the calls made while loading
  // are tagged with it.
  Image.LoadPhase = LoadPhase(Index);
  gHarnessPhase = Image.LoadPhase;
  RecorderAddImage(&Image);
  Image.Present = !EFI_ERROR(PlatformLoadImage(&Image));
  // An image that failed to load gets no snapshots, and Started is left unset.
  if (!Image.Present) {
    return;
  }
  UINTN BeforeCount = TakeSnapshot(mBefore);
  Image.EntryStatus = PlatformStartImage(&Image);
  Image.Started = TRUE;
  // Only pairs that appear afterwards are counted; pairs removed during entry are not tracked.
  UINTN AfterCount = TakeSnapshot(mAfter);
  RecorderSuspend(TRUE);
  for (UINTN Pair = 0; Pair < AfterCount; Pair++) {
    // The core's own loaded-image protocol on the image handle is not the
    // driver's doing (the simulator puts it there during LoadImage).
    BOOLEAN CoreImageProtocol =
        mAfter[Pair].Handle == Image.Handle && CompareGuid(mAfter[Pair].Guid, EFI_LOADED_IMAGE_PROTOCOL_GUID);
    if (CoreImageProtocol || InSnapshot(mBefore, BeforeCount, mAfter[Pair])) {
      continue;
    }
    // Pairs past INSTALLED_MAX are counted but not stored, so the count shows the true total.
    if (mInstalledCount[Index] < INSTALLED_MAX) {
      INSTALLED &Entry = mInstalled[Index][mInstalledCount[Index]];
      Entry.Handle = mAfter[Pair].Handle;
      Entry.Guid = mAfter[Pair].Guid;
      Entry.Interface = nullptr;
      // The interface lookup runs while the recorder is still suspended, so it does not appear
      // among the image's calls.
      gBS->HandleProtocol(Entry.Handle, &Entry.Guid, &Entry.Interface);
    }
    mInstalledCount[Index]++;
  }
  RecorderSuspend(FALSE);
}

VOID ExpectEntryStatus(IMAGE_INDEX Index, EFI_STATUS Expected) {
  HARNESS_LINE Name;
  Name.Add("Load.").Add(mImages[Index].Name);
  if (Index == PSU_MODE_ATX) {
    Name.Add(".AtxMode");
  } else if (Index == UART1_DISABLED) {
    Name.Add(".PortDisabled");
  }
  CHECK Check(Name.Text);
  if (Check.Needs(Index)) {
    Check.That(
        mImages[Index].EntryStatus == Expected,
        Describe().Add("entry returned ").Status(mImages[Index].EntryStatus).Add(", expected ").Status(Expected));
  }
}

// ---- ReadyToBoot ---------------------------------------------------------------------------------
UINTN mReadyToBootNotifications;

// Counts how often the harness's own event in the group has been notified.
VOID EFIAPI HarnessReadyToBoot(EFI_EVENT, VOID *) { mReadyToBootNotifications++; }

// As the boot manager does before it starts a boot option: an event in the
// group, signalled, which signals every event of the group.
EFI_STATUS SignalReadyToBoot() {
  EFI_EVENT Event;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HarnessReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->SignalEvent(Event);
  // The event is closed right after the signal, so only one notification per call comes from it;
  // the status of SignalEvent is returned, and that of CloseEvent is ignored.
  gBS->CloseEvent(Event);
  return Status;
}

}  // namespace scenario
