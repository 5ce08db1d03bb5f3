#include "BoardScenario.h"

#include "BoardControllerProtocol.h"
#include "BoardImages.h"
#include "DriverSupportLib.h"
#include "HarnessText.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"
#include "SmbusBoardModel.h"
#include "uefi/LoadedImage.h"

namespace {

// ---- Images ---------------------------------------------------------------------------
// The ten images in the order a dispatcher might choose (none depends on
// another at load), then two more runs of images already loaded once, with
// the setup changed: the power-supply driver in ATX mode and UART 1 disabled.
enum IMAGE_INDEX : UINTN {
  ANCHOR,
  BOARD_CONTROLLER,
  WATCHDOG,
  NVS_AREA,
  SMB_NVS_AREA,
  PSU_MODE,
  I2C_SPEED,
  SETUP_HOOK,
  UART0,
  UART1,
  PSU_MODE_ATX,
  UART1_DISABLED,
  IMAGE_COUNT
};
constexpr UINTN BOOT_IMAGE_COUNT = UART1 + 1;

static_assert(BOOT_IMAGE_COUNT == BOARD_IMAGE_COUNT, "one boot image per image of the build's list, in its order");

#define BOOT_IMAGE(Name) {#Name, 0, FALSE, FALSE, nullptr, 0, 0, 0},
HARNESS_IMAGE mImages[IMAGE_COUNT] = {
    BOARD_IMAGES(BOOT_IMAGE)
    {"TAVRIN_PsuAtAtxModeSwitch", 0, FALSE, FALSE, nullptr, 0, 0, 0},
    {"LegacyUart1Dxe", 0, FALSE, FALSE, nullptr, 0, 0, 0},
};
#undef BOOT_IMAGE

// ---- Phases -----------------------------------------------------------------------------
// Numbered in the order they happen: a call is attributed to an image only
// in the phases from its load on.
enum : UINTN {
  PHASE_SETUP = 1,
  PHASE_LOAD_BOOT_IMAGES = 10,  // + image index
  PHASE_READY_TO_BOOT_1 = 30,
  PHASE_READY_TO_BOOT_2,
  PHASE_CONSUMER,
  PHASE_TRIGGER_ENABLED,
  PHASE_TRIGGER_DISABLED,
  PHASE_TRIGGER_NO_CONTEXT,
  PHASE_LOAD_RERUNS = 40,  // + image index - BOOT_IMAGE_COUNT
  PHASE_FINAL = 50,
};

constexpr UINTN LoadPhase(UINTN Image) {
  return Image < BOOT_IMAGE_COUNT ? PHASE_LOAD_BOOT_IMAGES + Image : PHASE_LOAD_RERUNS + Image - BOOT_IMAGE_COUNT;
}

HARNESS_LINE &AddPhase(HARNESS_LINE &Line, UINTN Phase) {
  switch (Phase) {
    case PHASE_SETUP:
      return Line.Add("setup");
    case PHASE_READY_TO_BOOT_1:
      return Line.Add("ReadyToBoot #1");
    case PHASE_READY_TO_BOOT_2:
      return Line.Add("ReadyToBoot #2");
    case PHASE_CONSUMER:
      return Line.Add("consumer calls");
    case PHASE_TRIGGER_ENABLED:
      return Line.Add("trigger (enabled)");
    case PHASE_TRIGGER_DISABLED:
      return Line.Add("trigger (Enabled 0)");
    case PHASE_TRIGGER_NO_CONTEXT:
      return Line.Add("trigger (Context 0)");
    case PHASE_FINAL:
      return Line.Add("final");
    default:
      for (UINTN Index = 0; Index < IMAGE_COUNT; Index++) {
        if (Phase == LoadPhase(Index)) {
          Line.Add("load ").Add(mImages[Index].Name);
          if (Index == PSU_MODE_ATX) {
            Line.Add(" (ATX)");
          } else if (Index == UART1_DISABLED) {
            Line.Add(" (port disabled)");
          }
          return Line;
        }
      }
      return Line.Add("?");
  }
}

// ---- Board configuration ----------------------------------------------------------------
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Bytes nobody reads carry a pattern, so that a write-back that moved or
// lost a byte shows.
UINT8 mSetup[SETUP_VARIABLE_SIZE];
UINT8 mAmdSetup[AMD_SETUP_VARIABLE_SIZE];
POWER_UP_SETTING mPowerUp;

constexpr UINT8 SETUP_PREVIOUS_ATX_VALUE = 2;  // as an earlier ATX boot left bytes 47-48
constexpr UINT8 SETUP_OPTION0 = 0x3C;
constexpr UINT8 SETUP_OPTION1 = 0xC3;
constexpr UINT8 SETUP_PROBE_ON = 1;
constexpr UINT8 I2C_SPEEDS[SETUP_I2C_CONTROLLER_COUNT] = {2, 2, 1, 0};
constexpr UINT8 UART_MEMORY_MAPPED = 15;  // no PCD read: OVMF's PCD database lacks the board's tokens
constexpr UINT16 POWER_UP_TIMEOUT = 10;   // below the minimum the driver sends

VOID BuildVariables() {
  for (UINTN Index = 0; Index < SETUP_VARIABLE_SIZE; Index++) {
    mSetup[Index] = static_cast<UINT8>(0x5A ^ (Index * 7));
  }
  mSetup[SETUP_PSU_AT_ATX_MODE_OFFSET] = SETUP_PREVIOUS_ATX_VALUE;
  mSetup[SETUP_PSU_AT_ATX_MODE_OFFSET + 1] = 0;
  mSetup[SETUP_NVS_OPTION0_OFFSET] = SETUP_OPTION0;
  mSetup[SETUP_NVS_OPTION1_OFFSET] = SETUP_OPTION1;
  mSetup[SETUP_SBS_PROBE_OFFSET] = SETUP_PROBE_ON;
  for (UINTN Index = 0; Index < SETUP_I2C_CONTROLLER_COUNT; Index++) {
    mSetup[SETUP_I2C_SPEED_OFFSET + Index] = I2C_SPEEDS[Index];
  }
  mSetup[SETUP_PSU_MODE_OFFSET] = 0;  // AT mode

  for (UINTN Index = 0; Index < AMD_SETUP_VARIABLE_SIZE; Index++) {
    mAmdSetup[Index] = static_cast<UINT8>(0xA5 ^ (Index * 13));
  }
  mAmdSetup[AMD_SETUP_AT_MODE_OFFSET] = 0;
  mAmdSetup[AMD_SETUP_UART0_ENABLE_OFFSET] = UART_MEMORY_MAPPED;
  mAmdSetup[AMD_SETUP_UART1_ENABLE_OFFSET] = UART_MEMORY_MAPPED;

  mPowerUp.SetupOwned[0] = 0xC1;
  mPowerUp.SetupOwned[1] = 0xC2;
  mPowerUp.SetupOwned[2] = 0xC3;
  mPowerUp.WatchdogEnable = 1;
  mPowerUp.WatchdogTimeout = POWER_UP_TIMEOUT;
  mPowerUp.SetupOwnedTail = 0xC7;
}

constexpr BOARD_CONTROLLER_STATE INITIAL_CONTROLLER = {
    // Byte 1 bit 1: auxiliary commands; byte 4 bit 7: ConfigFieldD up to 3.
    {0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88},
    {0x11, 0x22, 0x33, 0x44},
    0x0000,
    0x1234,
    0,
    FALSE,
    {'B', 'R', 'D', 'C', 'T', 'L', '-', '0', '0', '4', '2', 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
};
constexpr UINT64 INITIAL_CAPABILITIES = 0x8877668044330211ULL;

// Selector (0x0A) and charger (0x09) answer, the block-write probe at 0x10
// does not, the battery (0x0B) answers but its answer is not recorded.
constexpr SMART_BATTERY_STATE BATTERIES = {{0x0A, 0x09, 0x0B}, 3, 0x0BB8};
constexpr UINT8 EXPECTED_SBS_PRESENT = 1;
constexpr UINT8 EXPECTED_SBS_DEVICE = 0;  // the charger was the last probe that answered

// ---- Chipset registers ----------------------------------------------------------------------
constexpr UINTN CHIPSET_REGISTER_COUNT = sizeof(SCENARIO_CHIPSET_REGISTERS) / sizeof(SCENARIO_CHIPSET_REGISTERS[0]);

UINT32 ReadRegister(const CHIPSET_REGISTER &Register) {
  return Register.Width == 1 ? MmioRead8(Register.Address) : MmioRead32(Register.Address);
}

UINT32 ExpectedRead(const CHIPSET_REGISTER &Register, UINT32 Value) {
  return Register.Width == 1 ? (Value & 0xFF) : Value;
}

// ---- Checks ------------------------------------------------------------------------------
UINTN mPassed;
UINTN mFailed;

VOID Print(const HARNESS_LINE &Line) { PlatformPrint(Line.Text); }

class CHECK {
 public:
  explicit CHECK(const CHAR8 *Name) : mName(Name), mFailures(0), mSkipped(FALSE) {}

  // FALSE, and the check is reported skipped, when the image is missing.
  BOOLEAN Needs(IMAGE_INDEX Index) {
    if (!mImages[Index].Present && !mSkipped) {
      mSkipped = TRUE;
      mDetail.Add("image ").Add(mImages[Index].Name).Add(" not found");
    }
    return !mSkipped;
  }

  BOOLEAN That(BOOLEAN Condition, const HARNESS_LINE &Detail) {
    if (!Condition) {
      if (mFailures++ == 0) {
        mDetail.Add(Detail.Text);
      }
    }
    return Condition;
  }

  ~CHECK() {
    HARNESS_LINE Line;
    if (mSkipped) {
      Line.Add("SKIP ").Add(mName).Add(": ").Add(mDetail.Text);
      mFailed++;
    } else if (mFailures != 0) {
      Line.Add("FAIL ").Add(mName).Add(": ").Add(mDetail.Text);
      if (mFailures > 1) {
        Line.Add(" (and ").Dec(mFailures - 1).Add(" more)");
      }
      mFailed++;
    } else {
      Line.Add("PASS ").Add(mName);
      mPassed++;
    }
    Print(Line);
  }

 private:
  const CHAR8 *mName;
  UINTN mFailures;
  BOOLEAN mSkipped;
  HARNESS_LINE mDetail;
};

HARNESS_LINE Describe() { return HARNESS_LINE(); }

// ---- Recorded calls ----------------------------------------------------------------------
constexpr UINTN ANY_PHASE = ~static_cast<UINTN>(0);

const SERVICE_CALL *FindCall(IMAGE_INDEX Image, UINTN Phase, SERVICE_ID Service, UINTN Nth = 0) {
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
  return Call.HasGuid && CompareGuid(Call.Guid, Guid) && Text16Equal(Call.Name, Name);
}

// The event the image created for the ReadyToBoot group at load, or NULL.
EFI_EVENT ReadyToBootEventOf(IMAGE_INDEX Image) {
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
      return Line.Add("operation ").Dec(Operation);
  }
}

HARNESS_LINE &AddTransaction(HARNESS_LINE &Line, const SMBUS_TRANSACTION &T) {
  Line.Add("I/O ").Hex(T.IoBase, 4).Add(" dev ").Hex(T.Address, 2).Add(" cmd ").Hex(T.Command, 2).Char(' ');
  AddOperation(Line, T.Operation).Add(" len ").Dec(T.LengthIn).Add("->").Dec(T.LengthOut);
  if (T.PecCheck) {
    Line.Add(" PEC");
  }
  if (T.RawAddress != T.Address) {
    Line.Add(" address word ").Hex(T.RawAddress);
  }
  if (T.DataCount != 0) {
    Line.Add(" [").Bytes(T.Data, T.DataCount).Char(']');
  }
  return Line.Add(" -> ").Status(T.Status);
}

struct EXPECTED_TRANSACTION {
  UINT16 IoBase;
  UINT8 Address;
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  UINT8 LengthIn;
  UINT8 Data[8];  // sent by a write or delivered by a read
  UINT8 DataCount;
  EFI_STATUS Status;
};

BOOLEAN Matches(const SMBUS_TRANSACTION &T, const EXPECTED_TRANSACTION &E) {
  return T.IoBase == E.IoBase && T.Address == E.Address && T.RawAddress == E.Address && T.Command == E.Command &&
         T.Operation == E.Operation && !T.PecCheck && T.LengthIn == E.LengthIn && T.Status == E.Status &&
         T.DataCount == E.DataCount && BytesEqual(T.Data, E.Data, E.DataCount);
}

// The transactions from First on are exactly the expected ones, in order.
VOID ExpectTransactions(CHECK &Check, UINTN First, const EXPECTED_TRANSACTION *Expected, UINTN Count) {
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

constexpr UINT8 BC = BOARD_CONTROLLER_SMBUS_ADDRESS;
constexpr UINT16 BUS = SMBUS_PRIMARY_IO_BASE;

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

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 *Attributes, UINTN *Size) {
  *Size = sizeof(mVariable);
  return gRT->GetVariable(Name, &Guid, Attributes, Size, mVariable);
}

// The stored variable holds Expected except at the listed offsets, which hold the listed values.
struct BYTE_CHANGE {
  UINTN Offset;
  UINT8 Value;
};

VOID ExpectVariable(CHECK &Check, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Expected, UINTN Size,
                    const BYTE_CHANGE *Changes, UINTN ChangeCount) {
  UINT32 Attributes = 0;
  UINTN StoredSize;
  EFI_STATUS Status = ReadVariable(Name, Guid, &Attributes, &StoredSize);
  if (!Check.That(Status == EFI_SUCCESS, Describe().Add("GetVariable ").Add(Name).Add(" -> ").Status(Status))) {
    return;
  }
  Check.That(StoredSize == Size,
             Describe().Add(Name).Add(" holds ").Dec(StoredSize).Add(" bytes, expected ").Dec(Size));
  Check.That(Attributes == NV_BS_RT, Describe().Add(Name).Add(" attributes ").Hex(Attributes));
  for (UINTN Index = 0; Index < Size && Index < StoredSize; Index++) {
    UINT8 Want = Expected[Index];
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
constexpr UINTN DSDT_MAX = 64 * 1024;
UINT8 mAml[DSDT_MAX];  // the table as the harness put it in place
UINTN mAmlLength;
UINTN mGanvOffsetField;  // table offsets of the region's DWordConst and WordConst values
UINTN mGanvLengthField;
UINT8 mExpected[DSDT_MAX];
UINT8 mBeforeReadyToBoot[DSDT_MAX];
EFI_ACPI_DESCRIPTION_HEADER *mDsdt;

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
    const UINT8 *P = &mAml[Index];
    if (P[0] == 0x5B && P[1] == 0x80 && P[2] == 'G' && P[3] == 'A' && P[4] == 'N' && P[5] == 'V' && P[7] == 0x0C &&
        P[12] == 0x0B) {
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
  UINT32 Offset = static_cast<UINT32>(Address);
  UINT16 Length = NVS_AREA_REGION_LENGTH;
  CopyMem(&mExpected[mGanvOffsetField], &Offset, sizeof(Offset));
  CopyMem(&mExpected[mGanvLengthField], &Length, sizeof(Length));
  mExpected[9] = 0;
  mExpected[9] = static_cast<UINT8>(0 - Sum(mExpected, mAmlLength));
}

// The DSDT that LocateDsdt finds now is the one the harness put in place and
// holds Expected byte for byte.
VOID ExpectDsdt(CHECK &Check, const UINT8 *Expected) {
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = nullptr;
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  if (!Check.That(Status == EFI_SUCCESS && Dsdt == mDsdt,
                  Describe().Add("LocateDsdt -> ").Status(Status).Add(" at ").Hex(reinterpret_cast<UINT64>(Dsdt)))) {
    return;
  }
  if (!Check.That(Dsdt->Length == mAmlLength, Describe().Add("DSDT Length ").Dec(Dsdt->Length))) {
    return;
  }
  auto *Bytes = reinterpret_cast<const UINT8 *>(Dsdt);
  for (UINTN Index = 0; Index < mAmlLength; Index++) {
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
struct HANDLE_PROTOCOL {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
};

constexpr UINTN SNAPSHOT_MAX = 4096;
HANDLE_PROTOCOL mBefore[SNAPSHOT_MAX];
HANDLE_PROTOCOL mAfter[SNAPSHOT_MAX];

UINTN TakeSnapshot(HANDLE_PROTOCOL *Pairs) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles))) {
    return 0;
  }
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

// What each image's entry installed: protocol interfaces on handles that
// were not there before the entry ran.
struct INSTALLED {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  VOID *Interface;
};
constexpr UINTN INSTALLED_MAX = 8;
INSTALLED mInstalled[IMAGE_COUNT][INSTALLED_MAX];
UINTN mInstalledCount[IMAGE_COUNT];

const INSTALLED *FindInstalled(IMAGE_INDEX Image, const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < mInstalledCount[Image] && Index < INSTALLED_MAX; Index++) {
    if (CompareGuid(mInstalled[Image][Index].Guid, Guid)) {
      return &mInstalled[Image][Index];
    }
  }
  return nullptr;
}

BOOLEAN InsideImage(const VOID *Address, IMAGE_INDEX Image) {
  auto Value = reinterpret_cast<UINT64>(Address);
  return Value >= mImages[Image].Base && Value - mImages[Image].Base < mImages[Image].Size;
}

// ---- Loading --------------------------------------------------------------------------------------
VOID LoadAndStart(IMAGE_INDEX Index) {
  HARNESS_IMAGE &Image = mImages[Index];
  Image.LoadPhase = LoadPhase(Index);
  gHarnessPhase = Image.LoadPhase;
  RecorderAddImage(&Image);
  Image.Present = !EFI_ERROR(PlatformLoadImage(&Image));
  if (!Image.Present) {
    return;
  }
  UINTN BeforeCount = TakeSnapshot(mBefore);
  Image.EntryStatus = PlatformStartImage(&Image);
  Image.Started = TRUE;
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
    if (mInstalledCount[Index] < INSTALLED_MAX) {
      INSTALLED &Entry = mInstalled[Index][mInstalledCount[Index]];
      Entry.Handle = mAfter[Pair].Handle;
      Entry.Guid = mAfter[Pair].Guid;
      Entry.Interface = nullptr;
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
  gBS->CloseEvent(Event);
  return Status;
}

// ---- The scenario ------------------------------------------------------------------------------------
const SCENARIO_PLATFORM *mPlatform;
UINT32 mChipsetBefore[CHIPSET_REGISTER_COUNT];

BOOLEAN ChipsetReadsZero() { return mPlatform->ChipsetRegisterValue == CHIPSET_READS_ZERO; }

EFI_HANDLE mSmbusHandle;
EFI_HANDLE mTriggerHandles[3];
SETUP_HOOK_TRIGGER_PROTOCOL mTriggers[3] = {
    {1, {}, 1},  // Context and Enabled set: the hooks run
    {1, {}, 0},  // Enabled 0
    {0, {}, 1},  // Context 0
};

VOID SetUpBoard() {
  gHarnessPhase = PHASE_SETUP;
  BuildVariables();
  {
    CHECK Check("Harness.VariablesWrittenThroughSetVariable");
    struct {
      const CHAR16 *Name;
      const EFI_GUID *Guid;
      const VOID *Data;
      UINTN Size;
    } const Variables[] = {
        {SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup)},
        {AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup)},
        {POWER_UP_VARSTORE_NAME, &POWER_UP_VARSTORE_GUID, &mPowerUp, sizeof(mPowerUp)},
    };
    for (const auto &Variable : Variables) {
      EFI_STATUS Status = gRT->SetVariable(Variable.Name, Variable.Guid, NV_BS_RT, Variable.Size, Variable.Data);
      Check.That(Status == EFI_SUCCESS, Describe().Add("SetVariable ").Add(Variable.Name).Add(" -> ").Status(Status));
      ExpectVariable(Check, Variable.Name, *Variable.Guid, static_cast<const UINT8 *>(Variable.Data), Variable.Size,
                     nullptr, 0);
    }
  }
  {
    CHECK Check("Harness.SmbusHostControllerInstalled");
    SmbusModelReset(INITIAL_CONTROLLER, BATTERIES);
    VOID *Existing = nullptr;
    EFI_STATUS Before = gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, &Existing);
    Check.That(Before == EFI_NOT_FOUND,
               Describe().Add("the platform already has an SMBus host controller: ").Status(Before));
    EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mSmbusHandle, &EFI_SMBUS_HC_PROTOCOL_GUID,
                                                               &gHarnessSmbus.Protocol, nullptr);
    VOID *Found = nullptr;
    gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, &Found);
    Check.That(Status == EFI_SUCCESS && Found == &gHarnessSmbus.Protocol, Describe()
                                                                              .Add("install -> ")
                                                                              .Status(Status)
                                                                              .Add(", LocateProtocol finds ")
                                                                              .Hex(reinterpret_cast<UINT64>(Found)));
  }
  {
    CHECK Check("Harness.DsdtFoundThroughFadt");
    mAmlLength = mPlatform->DsdtLength;
    if (Check.That(mAmlLength >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && mAmlLength <= DSDT_MAX,
                   Describe().Add("DSDT of ").Dec(mAmlLength).Add(" bytes"))) {
      CopyMem(mAml, mPlatform->Dsdt, mAmlLength);
      Check.That(FindGanvFields(),
                 Describe().Add("no GANV OperationRegion with DWordConst offset and WordConst length"));
      Check.That(Sum(mAml, mAmlLength) == 0, Describe().Add("the DSDT's own checksum is wrong"));
      EFI_STATUS Status = PlatformInstallDsdt(mAml, mAmlLength);
      Check.That(Status == EFI_SUCCESS, Describe().Add("putting the DSDT in place -> ").Status(Status));
      Status = LocateDsdt(&mDsdt);
      if (Check.That(Status == EFI_SUCCESS, Describe().Add("LocateDsdt -> ").Status(Status))) {
        ExpectDsdt(Check, mAml);
      }
    }
  }
  {
    CHECK Check("Harness.ChipsetRegistersReadAsExpected");
    for (UINTN Index = 0; Index < CHIPSET_REGISTER_COUNT; Index++) {
      const CHIPSET_REGISTER &Register = SCENARIO_CHIPSET_REGISTERS[Index];
      mChipsetBefore[Index] = ReadRegister(Register);
      UINT32 Want = ExpectedRead(Register, mPlatform->ChipsetRegisterValue);
      Check.That(mChipsetBefore[Index] == Want, Describe()
                                                    .Add(Register.Name)
                                                    .Add(" at ")
                                                    .Hex(Register.Address)
                                                    .Add(" reads ")
                                                    .Hex(mChipsetBefore[Index])
                                                    .Add(", expected ")
                                                    .Hex(Want));
    }
  }
}

VOID LoadBootImages() {
  for (UINTN Index = 0; Index < BOOT_IMAGE_COUNT; Index++) {
    LoadAndStart(static_cast<IMAGE_INDEX>(Index));
    if (Index == NVS_AREA && mImages[NVS_AREA].Started) {
      // Checked now: the battery-probing driver, loaded next, points GANV at its own page.
      CHECK Check("NvsAreaDxe.GanvPointsAtItsPageWithValidChecksum");
      const INSTALLED *Nvs = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
      if (Check.That(Nvs != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
        BuildExpectedDsdt(static_cast<NVS_AREA_PROTOCOL *>(Nvs->Interface)->Area);
        ExpectDsdt(Check, mExpected);
      }
    }
  }

  // Under QEMU the UARTs' line status register reads 0: the transmitter
  // never shows idle, so each driver gives up after 65,536 reads with
  // EFI_DEVICE_ERROR and installs nothing. An absent block reads all ones:
  // not configured (divisor 0xFFFF) but idle, so it is programmed and
  // published.
  EFI_STATUS UartStatus = ChipsetReadsZero() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  const EFI_STATUS Expected[BOOT_IMAGE_COUNT] = {
      EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS,
      EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, UartStatus,  UartStatus,
  };
  for (UINTN Index = 0; Index < BOOT_IMAGE_COUNT; Index++) {
    ExpectEntryStatus(static_cast<IMAGE_INDEX>(Index), Expected[Index]);
  }
}

VOID CheckAnchor() {
  CHECK Check("BoardDxeAnchor.InstallsAndRegistersNothing");
  if (Check.Needs(ANCHOR)) {
    Check.That(mInstalledCount[ANCHOR] == 0,
               Describe().Dec(mInstalledCount[ANCHOR]).Add(" protocol interface(s) installed"));
    UINTN Calls = CountAllCalls(ANCHOR, ANY_PHASE);
    Check.That(Calls == 0, Describe().Dec(Calls).Add(" firmware call(s) recorded"));
  }
}

VOID CheckBoardControllerEntry() {
  CHECK Check("BoardController.EntryInstallsProtocolAndReadyToBootEvent");
  if (!Check.Needs(BOARD_CONTROLLER)) {
    return;
  }
  const INSTALLED *Entry = FindInstalled(BOARD_CONTROLLER, BOARD_CONTROLLER_PROTOCOL_GUID);
  if (Check.That(Entry != nullptr && mInstalledCount[BOARD_CONTROLLER] == 1,
                 Describe().Dec(mInstalledCount[BOARD_CONTROLLER]).Add(" interface(s) installed"))) {
    Check.That(Entry->Handle != mImages[BOARD_CONTROLLER].Handle, Describe().Add("installed on the image handle"));
    Check.That(
        InsideImage(Entry->Interface, BOARD_CONTROLLER),
        Describe().Add("slot table at ").Hex(reinterpret_cast<UINT64>(Entry->Interface)).Add(" is not in the image"));
    VOID *Located = nullptr;
    gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, &Located);
    Check.That(Located == Entry->Interface, Describe().Add("LocateProtocol finds another table"));
  }
  RegisteredForReadyToBoot(Check, BOARD_CONTROLLER);
  UINTN Transactions = SmbusTransactionsInPhase(LoadPhase(BOARD_CONTROLLER));
  Check.That(Transactions == 0, Describe().Dec(Transactions).Add(" SMBus transaction(s) at load"));
}

VOID CheckWatchdogEntry() {
  CHECK Check("Watchdog.EntryReadsPowerUpSettingAndWaitsForReadyToBoot");
  if (!Check.Needs(WATCHDOG)) {
    return;
  }
  const SERVICE_CALL *Read = FindCall(WATCHDOG, LoadPhase(WATCHDOG), SERVICE_GET_VARIABLE);
  if (Check.That(Read != nullptr, Describe().Add("no GetVariable at load"))) {
    Check.That(IsVariableCall(*Read, POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID) && Read->Arg[0] == 7 &&
                   Read->Status == EFI_SUCCESS,
               Describe()
                   .Add("GetVariable ")
                   .Add(Read->Name)
                   .Add(" size ")
                   .Dec(Read->Arg[0])
                   .Add(" -> ")
                   .Status(Read->Status));
  }
  RegisteredForReadyToBoot(Check, WATCHDOG);
  UINTN Transactions = SmbusTransactionsInPhase(LoadPhase(WATCHDOG));
  Check.That(Transactions == 0, Describe().Dec(Transactions).Add(" SMBus transaction(s) at load"));
  Check.That(mInstalledCount[WATCHDOG] == 0, Describe().Dec(mInstalledCount[WATCHDOG]).Add(" interface(s) installed"));
}

VOID CheckNvsPage(const CHAR8 *Name, IMAGE_INDEX Image) {
  CHECK Check(Name);
  if (!Check.Needs(Image)) {
    return;
  }
  const INSTALLED *Entry = FindInstalled(Image, NVS_AREA_PROTOCOL_GUID);
  if (!Check.That(Entry != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
    return;
  }
  Check.That(Entry->Handle == mImages[Image].Handle, Describe().Add("not installed on the image handle"));
  Check.That(InsideImage(Entry->Interface, Image), Describe().Add("interface record outside the image"));
  UINT64 Area = static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area;
  Check.That(Area != 0 && (Area & (EFI_PAGE_SIZE - 1)) == 0 && Area + EFI_PAGE_SIZE - 1 <= 0xFFFFFFFFULL,
             Describe().Add("Area ").Hex(Area).Add(" is not a page below 4 GiB"));
  const SERVICE_CALL *Pages = FindCall(Image, LoadPhase(Image), SERVICE_ALLOCATE_PAGES);
  if (Check.That(Pages != nullptr, Describe().Add("no AllocatePages"))) {
    Check.That(Pages->Arg[0] == AllocateMaxAddress && Pages->Arg[1] == EfiACPIMemoryNVS && Pages->Arg[2] == 1 &&
                   Pages->Arg[3] == 0xFFFFFFFFULL && Pages->Arg[4] == Area,
               Describe()
                   .Add("AllocatePages(type ")
                   .Dec(Pages->Arg[0])
                   .Add(", memory ")
                   .Dec(Pages->Arg[1])
                   .Add(", ")
                   .Dec(Pages->Arg[2])
                   .Add(" page, max ")
                   .Hex(Pages->Arg[3])
                   .Add(") -> ")
                   .Hex(Pages->Arg[4]));
  }
  EFI_MEMORY_TYPE Type = EfiMaxMemoryType;
  EFI_STATUS Status = PlatformMemoryType(Area, &Type);
  Check.That(Status == EFI_SUCCESS && Type == EfiACPIMemoryNVS,
             Describe().Add("memory map: ").Status(Status).Add(", type ").Dec(Type));
}

VOID CheckNvsAreas() {
  CheckNvsPage("NvsAreaDxe.PublishesAcpiNvsPageBelow4GiB", NVS_AREA);
  {
    CHECK Check("NvsAreaDxe.AreaStaysClear");
    if (Check.Needs(NVS_AREA)) {
      const INSTALLED *Entry = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
      if (Check.That(Entry != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
        auto *Area = reinterpret_cast<const UINT8 *>(static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area);
        Check.That(Area[0] == 0 && Area[1] == 0 && Area[2] == 0 && Area[3] == 0,
                   Describe().Add("area holds ").Bytes(Area, 4));
      }
    }
  }
  CheckNvsPage("SmbNvsAreaDxe.PublishesAcpiNvsPageBelow4GiB", SMB_NVS_AREA);
  const INSTALLED *Entry = FindInstalled(SMB_NVS_AREA, NVS_AREA_PROTOCOL_GUID);
  const UINT8 *Area = Entry != nullptr
                          ? reinterpret_cast<const UINT8 *>(static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area)
                          : nullptr;
  {
    CHECK Check("SmbNvsAreaDxe.GanvRepointedAtItsPage");
    if (Check.Needs(SMB_NVS_AREA) && Check.That(Area != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
      const INSTALLED *First = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
      Check.That(First == nullptr ||
                     static_cast<NVS_AREA_PROTOCOL *>(First->Interface)->Area != reinterpret_cast<UINT64>(Area),
                 Describe().Add("both drivers got the same page"));
      // The state after the last NVS area driver, before anything at ReadyToBoot.
      BuildExpectedDsdt(reinterpret_cast<UINT64>(Area));
      ExpectDsdt(Check, mExpected);
    }
  }
  {
    CHECK Check("SmbNvsAreaDxe.SetupOptionsAndProbeResultInArea");
    if (Check.Needs(SMB_NVS_AREA) && Check.That(Area != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
      const UINT8 Expected[4] = {SETUP_OPTION0, SETUP_OPTION1, EXPECTED_SBS_PRESENT, EXPECTED_SBS_DEVICE};
      Check.That(BytesEqual(Area, Expected, 4),
                 Describe().Add("area holds ").Bytes(Area, 4).Add(", expected ").Bytes(Expected, 4));
    }
  }
  {
    CHECK Check("SmbNvsAreaDxe.ProbesSmartBatteriesOnSecondController");
    if (Check.Needs(SMB_NVS_AREA)) {
      UINTN First = 0;
      while (First < SmbusTransactionCount() && SmbusTransactionAt(First).Phase != LoadPhase(SMB_NVS_AREA)) {
        First++;
      }
      // The word reads deliver the battery word low byte first; what they
      // left in the shared buffer is what the block write then sends.
      const UINT8 Lo = static_cast<UINT8>(BATTERIES.Word);
      const UINT8 Hi = static_cast<UINT8>(BATTERIES.Word >> 8);
      const EXPECTED_TRANSACTION Expected[] = {
          {SMBUS_SBS_IO_BASE, 0x0A, 0x01, EfiSmbusReadWord, 2, {Lo, Hi}, 2, EFI_SUCCESS},
          {SMBUS_SBS_IO_BASE, 0x09, 0x13, EfiSmbusReadWord, 2, {Lo, Hi}, 2, EFI_SUCCESS},
          {SMBUS_SBS_IO_BASE, 0x10, 0x01, EfiSmbusWriteBlock, 3, {Lo, Hi, 0x00}, 3, EFI_DEVICE_ERROR},
          {SMBUS_SBS_IO_BASE, 0x0B, 0x20, EfiSmbusReadWord, 10, {Lo, Hi}, 2, EFI_SUCCESS},
      };
      UINTN InPhase = SmbusTransactionsInPhase(LoadPhase(SMB_NVS_AREA));
      Check.That(InPhase == 4, Describe().Dec(InPhase).Add(" transaction(s) at load, expected 4"));
      for (UINTN Index = 0; Index < 4 && First + Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(First + Index);
        HARNESS_LINE Detail;
        Detail.Add("probe ").Dec(Index + 1).Add(": ");
        AddTransaction(Detail, T);
        // The third byte of the block write comes from the driver's own
        // buffer, which it is free to leave as it likes.
        SMBUS_TRANSACTION Compared = T;
        if (Index == 2 && Compared.DataCount == 3) {
          Compared.Data[2] = 0;
        }
        Check.That(Matches(Compared, Expected[Index]) && ImageOfCaller(T.Caller, T.Phase) == &mImages[SMB_NVS_AREA],
                   Detail);
      }
      Check.That(gHarnessSmbus.IoBase == SMBUS_PRIMARY_IO_BASE,
                 Describe().Add("I/O base left at ").Hex(gHarnessSmbus.IoBase, 4));
    }
  }
}

VOID CheckPsuModeEntry() {
  {
    CHECK Check("PsuMode.AtModeWritesBackSetupVariables");
    if (Check.Needs(PSU_MODE)) {
      const BYTE_CHANGE SetupChanges[] = {{SETUP_PSU_AT_ATX_MODE_OFFSET, 0}, {SETUP_PSU_AT_ATX_MODE_OFFSET + 1, 0}};
      ExpectVariable(Check, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup), SetupChanges, 2);
      const BYTE_CHANGE AmdChanges[] = {{AMD_SETUP_AT_MODE_OFFSET, 1}};
      ExpectVariable(Check, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup), AmdChanges,
                     1);
      UINTN Writes = CountCalls(PSU_MODE, LoadPhase(PSU_MODE), SERVICE_SET_VARIABLE);
      Check.That(Writes == 2, Describe().Dec(Writes).Add(" SetVariable call(s), expected Setup and AmdSetup"));
      for (UINTN Nth = 0; Nth < Writes; Nth++) {
        const SERVICE_CALL *Write = FindCall(PSU_MODE, LoadPhase(PSU_MODE), SERVICE_SET_VARIABLE, Nth);
        Check.That(Write->Arg[0] == NV_BS_RT && Write->Status == EFI_SUCCESS, Describe()
                                                                                  .Add("SetVariable ")
                                                                                  .Add(Write->Name)
                                                                                  .Add(" attributes ")
                                                                                  .Hex(Write->Arg[0])
                                                                                  .Add(" -> ")
                                                                                  .Status(Write->Status));
      }
    }
  }
  {
    CHECK Check("PsuMode.AtModeRegistersSleepStateLookUp");
    if (Check.Needs(PSU_MODE)) {
      RegisteredForReadyToBoot(Check, PSU_MODE);
    }
  }
}

VOID CheckI2cEntry() {
  CHECK Check("I2cBusSpeed.EntryOnlyRegistersForReadyToBoot");
  if (Check.Needs(I2C_SPEED)) {
    RegisteredForReadyToBoot(Check, I2C_SPEED);
    UINTN Calls = CountAllCalls(I2C_SPEED, LoadPhase(I2C_SPEED));
    Check.That(Calls == 1, Describe().Dec(Calls).Add(" firmware calls at load, expected the CreateEventEx alone"));
  }
}

VOID CheckSetupHookEntry() {
  CHECK Check("SetupHook.EntryRegistersForTriggerProtocol");
  if (!Check.Needs(SETUP_HOOK)) {
    return;
  }
  const SERVICE_CALL *Create = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_CREATE_EVENT);
  const SERVICE_CALL *Register = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_REGISTER_PROTOCOL_NOTIFY);
  if (Check.That(Create != nullptr && Register != nullptr, Describe().Add("no CreateEvent + RegisterProtocolNotify"))) {
    Check.That(Create->Arg[0] == EVT_NOTIFY_SIGNAL && Create->Arg[1] == TPL_CALLBACK && !EFI_ERROR(Create->Status),
               Describe().Add("CreateEvent(").Hex(Create->Arg[0]).Add(", TPL ").Dec(Create->Arg[1]).Add(")"));
    Check.That(Register->HasGuid && CompareGuid(Register->Guid, SETUP_HOOK_TRIGGER_PROTOCOL_GUID) &&
                   Register->Arg[0] == Create->Arg[3] && Register->Status == EFI_SUCCESS,
               Describe().Add("RegisterProtocolNotify(").Guid(Register->Guid).Add(") -> ").Status(Register->Status));
  }
  Check.That(mInstalledCount[SETUP_HOOK] == 0,
             Describe().Dec(mInstalledCount[SETUP_HOOK]).Add(" interface(s) installed"));
}

// The 55-byte device paths of the two ports.
constexpr UINT8 UART_DEVICE_PATHS[2][55] = {
    {0x01, 0x04, 0x14, 0x00, 0xDE, 0x77, 0x83, 0xFC, 0xDA, 0xA3, 0x1C, 0x42, 0xA4, 0x55, 0xE1, 0x11, 0xBA, 0xA6, 0x79,
     0xE9, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00},
    {0x01, 0x04, 0x14, 0x00, 0x2B, 0x5F, 0x8B, 0x1B, 0x5A, 0x60, 0x09, 0x4D, 0xAF, 0xDA, 0x84, 0x2C, 0x39, 0x33, 0xA0,
     0x50, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x01, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00},
};
constexpr UINT64 UART_BASES[2] = {0xFEDC9000, 0xFEDCA000};

VOID CheckUart(IMAGE_INDEX Image, UINT8 Instance) {
  {
    HARNESS_LINE Name;
    Name.Add(mImages[Image].Name).Add(".MemoryMappedPortReadsAmdSetupNotPcd");
    CHECK Check(Name.Text);
    if (Check.Needs(Image)) {
      const SERVICE_CALL *Query = FindCall(Image, LoadPhase(Image), SERVICE_GET_VARIABLE, 0);
      const SERVICE_CALL *Read = FindCall(Image, LoadPhase(Image), SERVICE_GET_VARIABLE, 1);
      if (Check.That(Query != nullptr && Read != nullptr, Describe().Add("AmdSetup not read twice"))) {
        Check.That(IsVariableCall(*Query, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID) && Query->Arg[0] == 0 &&
                       Query->Status == EFI_BUFFER_TOO_SMALL && Query->Arg[1] == AMD_SETUP_VARIABLE_SIZE,
                   Describe()
                       .Add("size query ")
                       .Add(Query->Name)
                       .Add(" -> ")
                       .Status(Query->Status)
                       .Add(", size ")
                       .Dec(Query->Arg[1]));
        Check.That(
            IsVariableCall(*Read, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID) &&
                Read->Arg[0] == AMD_SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
            Describe().Add("read ").Add(Read->Name).Add(" size ").Dec(Read->Arg[0]).Add(" -> ").Status(Read->Status));
      }
      const SERVICE_CALL *Pool = FindCall(Image, LoadPhase(Image), SERVICE_ALLOCATE_POOL);
      const SERVICE_CALL *Free = FindCall(Image, LoadPhase(Image), SERVICE_FREE_POOL);
      Check.That(Pool != nullptr && Free != nullptr && Pool->Arg[0] == EfiBootServicesData &&
                     Pool->Arg[1] == AMD_SETUP_VARIABLE_SIZE && Free->Arg[0] == Pool->Arg[2],
                 Describe().Add("the pool block for AmdSetup is not allocated and freed"));
      for (UINTN Nth = 0;; Nth++) {
        const SERVICE_CALL *Locate = FindCall(Image, LoadPhase(Image), SERVICE_LOCATE_PROTOCOL, Nth);
        if (Locate == nullptr) {
          break;
        }
        Check.That(!CompareGuid(Locate->Guid, PCD_PROTOCOL_GUID), Describe().Add("PCD_PROTOCOL looked up"));
      }
    }
  }
  HARNESS_LINE Name;
  Name.Add(mImages[Image].Name)
      .Add(ChipsetReadsZero() ? ".UartNeverIdlePublishesNothing" : ".AbsentUartProgrammedAndPublished");
  CHECK Check(Name.Text);
  if (!Check.Needs(Image)) {
    return;
  }
  const INSTALLED *Info = FindInstalled(Image, SERIAL_PORT_INFO_PROTOCOL_GUID);
  if (ChipsetReadsZero()) {
    Check.That(mImages[Image].EntryStatus == EFI_DEVICE_ERROR,
               Describe().Add("entry returned ").Status(mImages[Image].EntryStatus));
    Check.That(mInstalledCount[Image] == 0, Describe().Dec(mInstalledCount[Image]).Add(" interface(s) installed"));
    return;
  }
  Check.That(mImages[Image].EntryStatus == EFI_SUCCESS,
             Describe().Add("entry returned ").Status(mImages[Image].EntryStatus));
  const INSTALLED *Path = FindInstalled(Image, EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (!Check.That(Info != nullptr && Path != nullptr && Info->Handle == Path->Handle && mInstalledCount[Image] == 2,
                  Describe().Add("not one new handle with the description and a device path"))) {
    return;
  }
  Check.That(BytesEqual(Path->Interface, UART_DEVICE_PATHS[Instance], 55),
             Describe().Add("device path ").Bytes(static_cast<const UINT8 *>(Path->Interface), 55));
  auto *Port = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Info->Interface);
  UINT64 Base = 0, Clock = 0, Location[3] = {1, 1, 1};
  UINT8 Width = 0, Mapped = 0, Stride = 0, LocationInstance = 0xFF, Option = 0xFF, Number = 0xFF;
  Port->GetBaseAddress(Port, &Base);
  Port->GetAccessInfo(Port, &Width, &Mapped, &Stride);
  Port->GetLocation(Port, &Location[0], &Location[1], &Location[2], &LocationInstance);
  Port->GetOptionFlag(Port, &Option);
  Port->GetInstance(Port, &Number);
  Port->GetClockRate(Port, &Clock);
  Check.That(Base == UART_BASES[Instance] && Width == 1 && Mapped == 1 && Stride == 4 && Location[0] == 0 &&
                 Location[1] == 0 && Location[2] == 0 && LocationInstance == Instance && Option == 0 &&
                 Number == Instance && Clock == 48000000,
             Describe()
                 .Add("base ")
                 .Hex(Base)
                 .Add(", access ")
                 .Dec(Width)
                 .Char(',')
                 .Dec(Mapped)
                 .Char(',')
                 .Dec(Stride)
                 .Add(", instance ")
                 .Dec(Number)
                 .Add(", clock ")
                 .Dec(Clock));
}

// ---- ReadyToBoot checks -------------------------------------------------------------------------
VOID CheckReadyToBoot() {
  {
    CHECK Check("Harness.ReadyToBootGroupSignalledTwice");
    Check.That(mReadyToBootNotifications == 2,
               Describe().Add("the harness's own group member ran ").Dec(mReadyToBootNotifications).Add(" time(s)"));
  }
  {
    CHECK Check("Watchdog.ReadyToBootSendsCodeThenRaisedTimeout");
    if (Check.Needs(WATCHDOG) && Check.Needs(BOARD_CONTROLLER)) {
      UINTN First = 0;
      while (First < SmbusTransactionCount() && SmbusTransactionAt(First).Phase != PHASE_READY_TO_BOOT_1) {
        First++;
      }
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS,
           BC,
           BC_CMD_CAPABILITIES,
           EfiSmbusReadBlock,
           8,
           {0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88},
           8,
           EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
          // Timeout 10 raised to 24, high byte first.
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x00, 24}, 2, EFI_SUCCESS},
      };
      UINTN InPhase = SmbusTransactionsInPhase(PHASE_READY_TO_BOOT_1);
      Check.That(InPhase == 3, Describe().Dec(InPhase).Add(" transaction(s) at ReadyToBoot, expected 3"));
      if (First + 3 <= SmbusTransactionCount()) {
        for (UINTN Index = 0; Index < 3; Index++) {
          const SMBUS_TRANSACTION &T = SmbusTransactionAt(First + Index);
          HARNESS_LINE Detail;
          Detail.Add("transaction ").Dec(Index + 1).Add(": ");
          AddTransaction(Detail, T);
          Check.That(Matches(T, Expected[Index]), Detail);
        }
      }
      Check.That(gBoardController.AuxCodeReceived && gBoardController.AuxCode == 3 &&
                     gBoardController.WatchdogTimeout == MIN_WATCHDOG_TIMEOUT,
                 Describe()
                     .Add("controller holds code ")
                     .Dec(gBoardController.AuxCode)
                     .Add(", timeout ")
                     .Dec(gBoardController.WatchdogTimeout));
    }
  }
  {
    CHECK Check("Watchdog.ReadyToBootNotificationRunsOnce");
    if (Check.Needs(WATCHDOG)) {
      EFI_EVENT Event = ReadyToBootEventOf(WATCHDOG);
      Check.That(Event != nullptr && ClosedEventIn(WATCHDOG, PHASE_READY_TO_BOOT_1, Event),
                 Describe().Add("its ReadyToBoot event was not closed at the first signal"));
      UINTN Second = SmbusTransactionsInPhase(PHASE_READY_TO_BOOT_2);
      Check.That(Second == 0, Describe().Dec(Second).Add(" transaction(s) at the second ReadyToBoot"));
    }
  }
  {
    CHECK Check("BoardController.ReadyToBootNotificationClosesItself");
    if (Check.Needs(BOARD_CONTROLLER)) {
      EFI_EVENT Event = ReadyToBootEventOf(BOARD_CONTROLLER);
      Check.That(Event != nullptr && ClosedEventIn(BOARD_CONTROLLER, PHASE_READY_TO_BOOT_1, Event),
                 Describe().Add("its ReadyToBoot event was not closed at the first signal"));
      UINTN Later = CountCalls(BOARD_CONTROLLER, PHASE_READY_TO_BOOT_2, SERVICE_CLOSE_EVENT);
      Check.That(Later == 0, Describe().Dec(Later).Add(" CloseEvent call(s) at the second signal"));
    }
  }
  {
    CHECK Check("PsuMode.ReadyToBootRecomputesDsdtChecksumInPlace");
    if (Check.Needs(PSU_MODE)) {
      // The harness spoilt the checksum before the first signal; the
      // notification found the table through the FADT and fixed it where it lies.
      CopyMem(mExpected, mBeforeReadyToBoot, mAmlLength);
      mExpected[9] = 0;
      mExpected[9] = static_cast<UINT8>(0 - Sum(mExpected, mAmlLength));
      ExpectDsdt(Check, mExpected);
      EFI_EVENT Event = ReadyToBootEventOf(PSU_MODE);
      Check.That(Event != nullptr && ClosedEventIn(PSU_MODE, PHASE_READY_TO_BOOT_1, Event),
                 Describe().Add("its ReadyToBoot event was not closed"));
      const SERVICE_CALL *Sdt = FindCall(PSU_MODE, PHASE_READY_TO_BOOT_1, SERVICE_LOCATE_PROTOCOL);
      Check.That(Sdt != nullptr && CompareGuid(Sdt->Guid, EFI_ACPI_SDT_PROTOCOL_GUID) && Sdt->Status == EFI_SUCCESS,
                 Describe().Add("EFI_ACPI_SDT_PROTOCOL not looked up at ReadyToBoot"));
      UINTN Later = CountAllCalls(PSU_MODE, PHASE_READY_TO_BOOT_2);
      Check.That(Later == 0, Describe().Dec(Later).Add(" call(s) at the second signal"));
    }
  }
  {
    CHECK Check("I2cBusSpeed.EveryReadyToBootReadsSetupAndStaysRegistered");
    if (Check.Needs(I2C_SPEED)) {
      const UINTN Phases[] = {PHASE_READY_TO_BOOT_1, PHASE_READY_TO_BOOT_2};
      for (UINTN Phase : Phases) {
        const SERVICE_CALL *Read = FindCall(I2C_SPEED, Phase, SERVICE_GET_VARIABLE);
        UINTN Reads = CountCalls(I2C_SPEED, Phase, SERVICE_GET_VARIABLE);
        Check.That(Reads == 1 && IsVariableCall(*Read, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID) &&
                       Read->Arg[0] == SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
                   AddPhase(Describe().Dec(Reads).Add(" Setup read(s) at "), Phase));
      }
      UINTN Closed = CountCalls(I2C_SPEED, ANY_PHASE, SERVICE_CLOSE_EVENT);
      Check.That(Closed == 0, Describe().Dec(Closed).Add(" CloseEvent call(s)"));
    }
  }
  {
    // IC_ENABLE reading 0 (QEMU) is a present, disabled controller: IC_CON
    // is written at once, with no disable and no wait. Reading all ones is an
    // absent controller: skipped. Neither ever stalls.
    CHECK Check("I2cBusSpeed.NoDisableWaitWhenNoControllerReadsEnabled");
    if (Check.Needs(I2C_SPEED)) {
      UINTN Stalls = CountCalls(I2C_SPEED, ANY_PHASE, SERVICE_STALL);
      Check.That(Stalls == 0, Describe().Dec(Stalls).Add(" Stall call(s)"));
    }
  }
}

// ---- Consumer checks of BOARD_CONTROLLER_PROTOCOL ---------------------------------------------------
VOID CheckBoardControllerSlots() {
  gHarnessPhase = PHASE_CONSUMER;
  BOARD_CONTROLLER_PROTOCOL *Bc = nullptr;
  if (mImages[BOARD_CONTROLLER].Present) {
    gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Bc));
  }
  auto Usable = [Bc](CHECK &Check) {
    return Check.Needs(BOARD_CONTROLLER) &&
           Check.That(Bc != nullptr, Describe().Add("BOARD_CONTROLLER_PROTOCOL not found"));
  };
  {
    CHECK Check("BoardController.CapabilitiesReadOnceAndCached");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      UINT64 Capabilities = 0;
      EFI_STATUS Status = Bc->GetCapabilities(&Capabilities);
      Check.That(Status == EFI_SUCCESS && Capabilities == INITIAL_CAPABILITIES,
                 Describe().Add("GetCapabilities -> ").Status(Status).Add(", ").Hex(Capabilities, 16));
      ExpectTransactions(Check, Mark, nullptr, 0);
      UINTN Reads = 0;
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        Reads += SmbusTransactionAt(Index).Command == BC_CMD_CAPABILITIES ? 1 : 0;
      }
      Check.That(Reads == 1, Describe().Dec(Reads).Add(" capability reads in the boot"));
    }
  }
  {
    CHECK Check("BoardController.ConfigurationReadInReceivedOrder");
    if (Usable(Check)) {
      const UINT8 Block[4] = {0x11, 0x22, 0x33, 0x44};
      CopyMem(gBoardController.Configuration, Block, 4);
      UINTN Mark = SmbusTransactionCount();
      UINT8 Read[4] = {};
      EFI_STATUS Status = Bc->GetConfiguration(Read);
      Check.That(Status == EFI_SUCCESS && BytesEqual(Read, Block, 4),
                 Describe().Add("GetConfiguration -> ").Status(Status).Add(", ").Bytes(Read, 4));
      const EXPECTED_TRANSACTION Expected[] = {ConfigurationRead({0x11, 0x22, 0x33, 0x44})};
      ExpectTransactions(Check, Mark, Expected, 1);
    }
  }
  {
    CHECK Check("BoardController.ConfigurationWrittenAsBytes2103");
    if (Usable(Check)) {
      const UINT8 Block[4] = {0x55, 0x66, 0x77, 0x88};
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS Status = Bc->SetConfiguration(Block);
      Check.That(Status == EFI_SUCCESS, Describe().Add("SetConfiguration -> ").Status(Status));
      const EXPECTED_TRANSACTION Expected[] = {ConfigurationWrite({0x55, 0x66, 0x77, 0x88})};
      ExpectTransactions(Check, Mark, Expected, 1);
      Check.That(BytesEqual(gBoardController.Configuration, Block, 4),
                 Describe().Add("controller holds ").Bytes(gBoardController.Configuration, 4));
    }
  }
  {
    CHECK Check("BoardController.InfoStringCopiedAndTerminated");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS Status = Bc->GetInfoString(nullptr);
      Check.That(Status == EFI_INVALID_PARAMETER, Describe().Add("GetInfoString(NULL) -> ").Status(Status));
      ExpectTransactions(Check, Mark, nullptr, 0);
      CHAR8 Buffer[20];
      for (CHAR8 &Byte : Buffer) {
        Byte = static_cast<CHAR8>(0xEE);
      }
      Mark = SmbusTransactionCount();
      Status = Bc->GetInfoString(Buffer);
      // The text up to its first zero byte, a terminator behind it and another
      // at index 16; the bytes between are not the operation's to write.
      const CHAR8 Expected[17] = {'B',
                                  'R',
                                  'D',
                                  'C',
                                  'T',
                                  'L',
                                  '-',
                                  '0',
                                  '0',
                                  '4',
                                  '2',
                                  0,
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  0};
      Check.That(
          Status == EFI_SUCCESS && BytesEqual(Buffer, Expected, 17),
          Describe().Add("GetInfoString -> ").Status(Status).Add(", ").Bytes(reinterpret_cast<UINT8 *>(Buffer), 17));
      const EXPECTED_TRANSACTION Read[] = {{BUS,
                                            BC,
                                            BC_CMD_INFO_STRING,
                                            EfiSmbusReadBlock,
                                            16,
                                            {'B', 'R', 'D', 'C', 'T', 'L', '-', '0'},
                                            8,
                                            EFI_SUCCESS}};
      UINTN Seen = SmbusTransactionCount() - Mark;
      if (Check.That(Seen == 1, Describe().Dec(Seen).Add(" transaction(s)"))) {
        SMBUS_TRANSACTION T = SmbusTransactionAt(Mark);
        HARNESS_LINE Detail;
        AddTransaction(Detail, T);
        T.DataCount = T.DataCount >= 16 ? 8 : T.DataCount;  // the whole text is compared above
        Check.That(Matches(T, Read[0]) && T.LengthOut == 16, Detail);
      }
    }
  }
  {
    CHECK Check("BoardController.AuxValueHighByteFirst");
    if (Usable(Check)) {
      gBoardController.AuxValue = 0x1234;
      UINTN Mark = SmbusTransactionCount();
      UINT16 Value = 0;
      EFI_STATUS Get = Bc->GetAuxValue(&Value);
      EFI_STATUS Set = Bc->SetAuxValue(0xABCD);
      Check.That(
          Get == EFI_SUCCESS && Value == 0x1234 && Set == EFI_SUCCESS,
          Describe().Add("GetAuxValue -> ").Status(Get).Add(", ").Hex(Value, 4).Add("; SetAuxValue -> ").Status(Set));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_AUX_VALUE, EfiSmbusReadBlock, 2, {0x12, 0x34}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_VALUE, EfiSmbusWriteBlock, 2, {0xAB, 0xCD}, 2, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 2);
    }
  }
  {
    CHECK Check("BoardController.WatchdogTimeoutHighByteFirst");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      UINT16 Value = 0;
      EFI_STATUS Get = Bc->GetWatchdogTimeout(&Value);
      EFI_STATUS Set = Bc->SetWatchdogTimeout(0x0102);
      EFI_STATUS Arm = Bc->ArmWatchdog(0x0304);
      Check.That(Get == EFI_SUCCESS && Value == MIN_WATCHDOG_TIMEOUT && Set == EFI_SUCCESS && Arm == EFI_SUCCESS,
                 Describe()
                     .Add("GetWatchdogTimeout -> ")
                     .Status(Get)
                     .Add(", ")
                     .Dec(Value)
                     .Add("; Set -> ")
                     .Status(Set)
                     .Add("; Arm -> ")
                     .Status(Arm));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusReadBlock, 2, {0x00, 24}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x01, 0x02}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x03, 0x04}, 2, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 3);
    }
  }
  {
    CHECK Check("BoardController.SendAuxCodeAlwaysSendsThree");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS First = Bc->SendAuxCode(0);
      EFI_STATUS Second = Bc->SendAuxCode(255);
      Check.That(First == EFI_SUCCESS && Second == EFI_SUCCESS,
                 Describe().Add("SendAuxCode -> ").Status(First).Add(", ").Status(Second));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 2);
    }
  }
  {
    CHECK Check("BoardController.ConfigFieldsChangeOnlyTheirBits");
    if (Usable(Check)) {
      // Byte 1 = 0x22: A (bit 7) 0, C (bit 0) 0, D (bits 1-2) 1.
      const UINT8 Start[4] = {0x11, 0x22, 0x33, 0x44};
      CopyMem(gBoardController.Configuration, Start, 4);
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS SetA = Bc->SetConfigFieldA(1);       // read, write byte 1 = 0xA2
      EFI_STATUS SetAAgain = Bc->SetConfigFieldA(1);  // read only: already set
      EFI_STATUS SetB = Bc->SetConfigFieldB(3);       // refused before any transaction
      EFI_STATUS SetC = Bc->SetConfigFieldC(0, 1);    // KeepCurrent: the block goes back unchanged
      EFI_STATUS SetD = Bc->SetConfigFieldD(3, 0);    // 3 allowed by capability byte 4 bit 7
      UINT8 A = 0xFF, D = 0xFF;
      EFI_STATUS GetA = Bc->GetConfigFieldA(&A);
      EFI_STATUS GetD = Bc->GetConfigFieldD(&D, 0);
      Check.That(SetA == EFI_SUCCESS && SetAAgain == EFI_SUCCESS && SetB == EFI_UNSUPPORTED && SetC == EFI_SUCCESS &&
                     SetD == EFI_SUCCESS && GetA == EFI_SUCCESS && GetD == EFI_SUCCESS && A == 1 && D == 3,
                 Describe()
                     .Add("A ")
                     .Status(SetA)
                     .Add("/")
                     .Status(SetAAgain)
                     .Add(", B(3) ")
                     .Status(SetB)
                     .Add(", C ")
                     .Status(SetC)
                     .Add(", D(3) ")
                     .Status(SetD)
                     .Add(", A reads ")
                     .Dec(A)
                     .Add(", D reads ")
                     .Dec(D));
      const EXPECTED_TRANSACTION Expected[] = {
          ConfigurationRead({0x11, 0x22, 0x33, 0x44}),  ConfigurationWrite({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),  ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationWrite({0x11, 0xA2, 0x33, 0x44}), ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationWrite({0x11, 0xA6, 0x33, 0x44}), ConfigurationRead({0x11, 0xA6, 0x33, 0x44}),
          ConfigurationRead({0x11, 0xA6, 0x33, 0x44}),
      };
      ExpectTransactions(Check, Mark, Expected, sizeof(Expected) / sizeof(Expected[0]));
      // ConfigFieldB spans byte 0 bit 7 (value bit 0) and byte 1 bit 6 (value bit 1).
      const UINT8 FieldB3[4] = {0x80, 0x40, 0x00, 0x00};
      CopyMem(gBoardController.Configuration, FieldB3, 4);
      UINT8 B = 0;
      Bc->GetConfigFieldB(&B);
      Check.That(B == 3, Describe().Add("GetConfigFieldB reads ").Dec(B).Add(" from 80 40"));
    }
  }
  {
    CHECK Check("BoardController.ReservedSlotsAnswerWithoutTraffic");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      auto *Slots = reinterpret_cast<BOARD_CONTROLLER_RESERVED *>(Bc);
      const UINTN Reserved[] = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                22, 23, 24, 30, 31, 32, 34, 35, 44, 45, 46, 47, 48, 49, 50, 51, 52};
      for (UINTN Slot : Reserved) {
        EFI_STATUS Status = Slots[Slot]();
        EFI_STATUS Want = Slot == 12 ? EFI_UNSUPPORTED : EFI_SUCCESS;
        Check.That(Status == Want, Describe().Add("slot ").Dec(Slot).Add(" -> ").Status(Status));
      }
      ExpectTransactions(Check, Mark, nullptr, 0);
    }
  }
  {
    CHECK Check("BoardController.EveryTransactionAddresses0x66WithoutPec");
    if (Usable(Check)) {
      UINTN Count = 0;
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(Index);
        if (ImageOfCaller(T.Caller, T.Phase) != &mImages[BOARD_CONTROLLER]) {
          continue;
        }
        Count++;
        HARNESS_LINE Detail;
        AddTransaction(Detail, T);
        Check.That(T.IoBase == BUS && T.RawAddress == BC && !T.PecCheck && T.Status == EFI_SUCCESS, Detail);
      }
      Check.That(Count != 0, Describe().Add("no transaction came from the driver"));
    }
  }
  {
    CHECK Check("BoardController.TransportPausesAfterEachTransaction");
    if (Usable(Check)) {
      // Every transaction but the auxiliary code's is followed by 40 ms.
      UINTN Paused = 0;
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(Index);
        if (ImageOfCaller(T.Caller, T.Phase) == &mImages[BOARD_CONTROLLER] && T.Command != BC_CMD_AUX_CODE) {
          Paused++;
        }
      }
      UINTN Stalls = CountCalls(BOARD_CONTROLLER, ANY_PHASE, SERVICE_STALL);
      Check.That(Paused != 0, Describe().Add("no transaction came from the driver"));
      Check.That(Stalls == Paused,
                 Describe().Dec(Stalls).Add(" Stall call(s) for ").Dec(Paused).Add(" transaction(s)"));
      for (UINTN Nth = 0; Nth < Stalls; Nth++) {
        const SERVICE_CALL *Stall = FindCall(BOARD_CONTROLLER, ANY_PHASE, SERVICE_STALL, Nth);
        Check.That(Stall->Arg[0] == 40000, Describe().Add("Stall(").Dec(Stall->Arg[0]).Add(")"));
      }
    }
  }
}

// ---- Setup hooks -------------------------------------------------------------------------------------
VOID InstallTrigger(UINTN Index, UINTN Phase) {
  gHarnessPhase = Phase;
  gBS->InstallMultipleProtocolInterfaces(&mTriggerHandles[Index], &SETUP_HOOK_TRIGGER_PROTOCOL_GUID, &mTriggers[Index],
                                         nullptr);
}

VOID CheckTrigger(const CHAR8 *Name, UINTN Index, UINTN Phase, BOOLEAN HooksRun) {
  CHECK Check(Name);
  if (!Check.Needs(SETUP_HOOK)) {
    return;
  }
  // The notification ran and took the new handle from its registration.
  const SERVICE_CALL *Register = FindCall(SETUP_HOOK, LoadPhase(SETUP_HOOK), SERVICE_REGISTER_PROTOCOL_NOTIFY);
  const SERVICE_CALL *Locate = FindCall(SETUP_HOOK, Phase, SERVICE_LOCATE_HANDLE);
  if (Check.That(Locate != nullptr && Register != nullptr, Describe().Add("the notification did not run"))) {
    Check.That(Locate->Arg[0] == ByRegisterNotify && Locate->Arg[1] == Register->Arg[1] &&
                   Locate->Arg[2] == sizeof(EFI_HANDLE) && Locate->Status == EFI_SUCCESS &&
                   Locate->Arg[3] == reinterpret_cast<UINT64>(mTriggerHandles[Index]),
               Describe()
                   .Add("LocateHandle(type ")
                   .Dec(Locate->Arg[0])
                   .Add(", ")
                   .Dec(Locate->Arg[2])
                   .Add(" bytes) -> ")
                   .Status(Locate->Status));
  }
  const SERVICE_CALL *Handle = FindCall(SETUP_HOOK, Phase, SERVICE_HANDLE_PROTOCOL);
  Check.That(Handle != nullptr && CompareGuid(Handle->Guid, SETUP_HOOK_TRIGGER_PROTOCOL_GUID) &&
                 Handle->Arg[1] == reinterpret_cast<UINT64>(&mTriggers[Index]),
             Describe().Add("the trigger interface was not taken from the new handle"));
  UINTN Reads = CountCalls(SETUP_HOOK, Phase, SERVICE_GET_VARIABLE);
  if (HooksRun) {
    const SERVICE_CALL *Read = FindCall(SETUP_HOOK, Phase, SERVICE_GET_VARIABLE);
    Check.That(Reads == 1 && IsVariableCall(*Read, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID) &&
                   Read->Arg[0] == SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
               Describe().Dec(Reads).Add(" Setup read(s) for the hooks"));
  } else {
    Check.That(Reads == 0, Describe().Dec(Reads).Add(" variable read(s): the hooks ran"));
  }
}

// ---- Further runs with the setup changed ---------------------------------------------------------------
VOID CheckPsuAtxMode() {
  // Setup as the AT run left it, with PsuMode switched to ATX.
  UINT32 Attributes;
  UINTN Size;
  ReadVariable(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, &Attributes, &Size);
  UINT8 SetupBefore[SETUP_VARIABLE_SIZE];
  CopyMem(SetupBefore, mVariable, SETUP_VARIABLE_SIZE);
  SetupBefore[SETUP_PSU_MODE_OFFSET] = 1;
  gRT->SetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, NV_BS_RT, SETUP_VARIABLE_SIZE, SetupBefore);
  ReadVariable(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, &Attributes, &Size);
  static UINT8 AmdBefore[AMD_SETUP_VARIABLE_SIZE];
  CopyMem(AmdBefore, mVariable, AMD_SETUP_VARIABLE_SIZE);

  LoadAndStart(PSU_MODE_ATX);
  ExpectEntryStatus(PSU_MODE_ATX, EFI_SUCCESS);
  CHECK Check("PsuMode.AtxModeWritesSetupOnly");
  if (!Check.Needs(PSU_MODE_ATX)) {
    return;
  }
  const BYTE_CHANGE Changes[] = {{SETUP_PSU_AT_ATX_MODE_OFFSET, 2}, {SETUP_PSU_AT_ATX_MODE_OFFSET + 1, 0}};
  ExpectVariable(Check, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, SetupBefore, SETUP_VARIABLE_SIZE, Changes, 2);
  ExpectVariable(Check, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, AmdBefore, AMD_SETUP_VARIABLE_SIZE, nullptr,
                 0);
  UINTN Writes = CountCalls(PSU_MODE_ATX, LoadPhase(PSU_MODE_ATX), SERVICE_SET_VARIABLE);
  UINTN Events = CountCalls(PSU_MODE_ATX, LoadPhase(PSU_MODE_ATX), SERVICE_CREATE_EVENT_EX);
  Check.That(Writes == 1 && Events == 0,
             Describe().Dec(Writes).Add(" SetVariable call(s), ").Dec(Events).Add(" event(s) created"));
}

VOID CheckUartDisabled() {
  UINT32 Attributes;
  UINTN Size;
  ReadVariable(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, &Attributes, &Size);
  mVariable[AMD_SETUP_UART1_ENABLE_OFFSET] = 0;
  gRT->SetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, NV_BS_RT, AMD_SETUP_VARIABLE_SIZE, mVariable);

  LoadAndStart(UART1_DISABLED);
  ExpectEntryStatus(UART1_DISABLED, EFI_UNSUPPORTED);
  CHECK Check("LegacyUart1Dxe.EnableByteZeroLeavesPortAlone");
  if (!Check.Needs(UART1_DISABLED)) {
    return;
  }
  Check.That(mInstalledCount[UART1_DISABLED] == 0,
             Describe().Dec(mInstalledCount[UART1_DISABLED]).Add(" interface(s) installed"));
  UINTN Reads = CountCalls(UART1_DISABLED, LoadPhase(UART1_DISABLED), SERVICE_GET_VARIABLE);
  UINTN Frees = CountCalls(UART1_DISABLED, LoadPhase(UART1_DISABLED), SERVICE_FREE_POOL);
  Check.That(Reads == 2 && Frees == 1, Describe().Dec(Reads).Add(" AmdSetup read(s), ").Dec(Frees).Add(" FreePool"));
}

VOID CheckChipsetRegistersAfter() {
  CHECK Check("Harness.ChipsetRegisterWritesLeaveNoTrace");
  for (UINTN Index = 0; Index < CHIPSET_REGISTER_COUNT; Index++) {
    const CHIPSET_REGISTER &Register = SCENARIO_CHIPSET_REGISTERS[Index];
    UINT32 Now = ReadRegister(Register);
    Check.That(Now == mChipsetBefore[Index], Describe()
                                                 .Add(Register.Name)
                                                 .Add(" reads ")
                                                 .Hex(Now)
                                                 .Add(" after the drivers, ")
                                                 .Hex(mChipsetBefore[Index])
                                                 .Add(" before"));
  }
}

// ---- Boot report ------------------------------------------------------------------------------------------
VOID Report(HARNESS_LINE &Line) {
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
    if (Index >= BOOT_IMAGE_COUNT) {
      AddPhase(Line.Add(" ["), Image.LoadPhase).Add("]");
    }
    if (!Image.Present) {
      Report(Line.Add(": not found"));
      continue;
    }
    Line.Add(": entry ").Status(Image.EntryStatus).Add(EFI_ERROR(Image.EntryStatus) ? ", unloaded" : ", resident");
    Line.Add(", loaded at ").Hex(Image.Base).Add(" (").Dec(Image.Size).Add(" bytes)");
    Report(Line);
    for (UINTN Entry = 0; Entry < mInstalledCount[Index] && Entry < INSTALLED_MAX; Entry++) {
      const INSTALLED &Installed = mInstalled[Index][Entry];
      HARNESS_LINE Item;
      Item.Add("    installed ").Guid(Installed.Guid).Add(" on ");
      Item.Add(Installed.Handle == Image.Handle ? "its image handle " : "handle ")
          .Hex(reinterpret_cast<UINT64>(Installed.Handle));
      Report(Item);
    }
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
    if (Image == nullptr) {
      continue;
    }
    HARNESS_LINE Line;
    AddPhase(Line.Add("  ["), Call.Phase).Add("] ").Add(Image->Name).Add(": ").Add(ServiceName(Call.Service));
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
    if (Call.HasGuid && Call.Service != SERVICE_GET_VARIABLE && Call.Service != SERVICE_SET_VARIABLE) {
      Line.Char(' ').Guid(Call.Guid);
    }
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
  for (UINTN Index = 0; Index < mAmlLength; Index++) {
    if (Bytes[Index] != mAml[Index]) {
      Line.Add(" [").Hex(Index, 2).Add("] ").Hex(mAml[Index], 2).Add("->").Hex(Bytes[Index], 2);
    }
  }
  Report(Line);
  HARNESS_LINE Region;
  UINT32 Offset;
  UINT16 Length;
  CopyMem(&Offset, &Bytes[mGanvOffsetField], sizeof(Offset));
  CopyMem(&Length, &Bytes[mGanvLengthField], sizeof(Length));
  Report(Region.Add("  OperationRegion (GANV, SystemMemory, ").Hex(Offset, 8).Add(", ").Hex(Length, 2).Add(")"));
  // The table as it lies in memory, for a disassembler outside the firmware.
  for (UINTN Index = 0; Index < mAmlLength; Index += 16) {
    HARNESS_LINE Dump;
    Dump.Add("  dsdt ").Hex(Index, 4).Add(": ").Bytes(&Bytes[Index], mAmlLength - Index < 16 ? mAmlLength - Index : 16);
    Report(Dump);
  }
}

// Taken once the boot images have run and ReadyToBoot has been signalled,
// before the reruns change the setup; printed with the rest of the report.
constexpr UINTN VARIABLE_REPORT_LINES = 3;
HARNESS_LINE mVariableReport[VARIABLE_REPORT_LINES];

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
  Line.Add(Changed ? "" : " unchanged");
}

VOID NoteVariables() {
  NoteVariable(mVariableReport[0], SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup));
  NoteVariable(mVariableReport[1], AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup));
  NoteVariable(mVariableReport[2], POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID,
               reinterpret_cast<const UINT8 *>(&mPowerUp), sizeof(mPowerUp));
}

VOID ReportVariables() {
  HARNESS_LINE Head;
  Report(Head.Add("== Variables after the boot images and ReadyToBoot (against what the harness wrote)"));
  for (HARNESS_LINE &Line : mVariableReport) {
    Report(Line);
  }
}

// ---- Tidying up -------------------------------------------------------------------------------------------
// The harness's interfaces and service slots live in its own image, which the
// firmware unloads when the application returns.
VOID TearDown() {
  RecorderStop();
  for (UINTN Index = 0; Index < 3; Index++) {
    if (mTriggerHandles[Index] != nullptr) {
      gBS->UninstallMultipleProtocolInterfaces(mTriggerHandles[Index], &SETUP_HOOK_TRIGGER_PROTOCOL_GUID,
                                               &mTriggers[Index], nullptr);
    }
  }
  if (mSmbusHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(mSmbusHandle, &EFI_SMBUS_HC_PROTOCOL_GUID, &gHarnessSmbus.Protocol,
                                             nullptr);
  }
}

// Everything a run changes goes back to its load-time value, so that a
// second run in the same process (the host test) starts as the first did.
VOID ResetScenario() {
  mPassed = 0;
  mFailed = 0;
  for (HARNESS_IMAGE &Image : mImages) {
    Image.LoadPhase = 0;
    Image.Present = FALSE;
    Image.Started = FALSE;
    Image.Handle = nullptr;
    Image.Base = 0;
    Image.Size = 0;
    Image.EntryStatus = EFI_NOT_STARTED;
  }
  for (UINTN &Count : mInstalledCount) {
    Count = 0;
  }
  for (HARNESS_LINE &Line : mVariableReport) {
    Line = HARNESS_LINE();
  }
  for (EFI_HANDLE &Handle : mTriggerHandles) {
    Handle = nullptr;
  }
  mSmbusHandle = nullptr;
  mDsdt = nullptr;
  mReadyToBootNotifications = 0;
  gHarnessPhase = 0;
  RecorderReset();
}

}  // namespace

SCENARIO_RESULT RunBoardScenario(const SCENARIO_PLATFORM &Platform) {
  ResetScenario();
  mPlatform = &Platform;
  {
    HARNESS_LINE Line;
    Print(Line.Add("BoardFirmwareTest on ")
              .Add(Platform.Name)
              .Add(": chipset registers expected to read ")
              .Hex(Platform.ChipsetRegisterValue, 8));
  }
  SetUpBoard();
  RecorderStart(Platform.RecordAllCallers);

  LoadBootImages();
  CheckAnchor();
  CheckBoardControllerEntry();
  CheckWatchdogEntry();
  CheckNvsAreas();
  CheckPsuModeEntry();
  CheckI2cEntry();
  CheckSetupHookEntry();
  CheckUart(UART0, 0);
  CheckUart(UART1, 1);

  // The checksum is spoilt on purpose, so that only a recomputation at
  // ReadyToBoot can make it right again.
  if (mDsdt != nullptr) {
    mDsdt->Checksum = static_cast<UINT8>(mDsdt->Checksum + 1);
    CopyMem(mBeforeReadyToBoot, mDsdt, mAmlLength);
  }
  gHarnessPhase = PHASE_READY_TO_BOOT_1;
  SignalReadyToBoot();
  gHarnessPhase = PHASE_READY_TO_BOOT_2;
  SignalReadyToBoot();
  CheckReadyToBoot();
  NoteVariables();

  CheckBoardControllerSlots();

  InstallTrigger(0, PHASE_TRIGGER_ENABLED);
  InstallTrigger(1, PHASE_TRIGGER_DISABLED);
  InstallTrigger(2, PHASE_TRIGGER_NO_CONTEXT);
  CheckTrigger("SetupHook.EnabledTriggerReadsSetupForTheHooks", 0, PHASE_TRIGGER_ENABLED, TRUE);
  CheckTrigger("SetupHook.TriggerWithEnabledZeroRunsNoHook", 1, PHASE_TRIGGER_DISABLED, FALSE);
  CheckTrigger("SetupHook.TriggerWithContextZeroRunsNoHook", 2, PHASE_TRIGGER_NO_CONTEXT, FALSE);

  CheckPsuAtxMode();
  CheckUartDisabled();
  gHarnessPhase = PHASE_FINAL;
  CheckChipsetRegistersAfter();

  ReportImages();
  ReportVariables();
  ReportCalls();
  ReportSmbus();
  ReportDsdt();
  TearDown();

  HARNESS_LINE Summary;
  Print(Summary.Dec(mPassed).Add(" passed, ").Dec(mFailed).Add(" failed"));
  HARNESS_LINE Sentinel;
  Print(Sentinel.Add(SCENARIO_SENTINEL));
  return {mPassed, mFailed};
}
