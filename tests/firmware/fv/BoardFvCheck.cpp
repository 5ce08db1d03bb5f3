// BoardFvCheck.efi: the checker of the board firmware image, started by
// OVMF's boot manager as the boot option of the test disk (its removable-
// media path \EFI\BOOT\BOOTX64.EFI), after the DXE dispatcher ran the board
// files from flash and the boot manager signalled ReadyToBoot.
//
// First boot (no "Setup" variable yet): writes the board's variables with
// OVMF's own SetVariable and resets; the pflash variable store keeps them, so
// the second boot's drivers read them at their entry.
// Second boot: checks what the DXE dispatcher and the boot manager left, from
// the companions' records and from the firmware's own services, and prints
// one line per check ("PASS <name>" / "FAIL <name>: <detail>"), REPORT lines,
// "<N> passed, <M> failed" and the sentinel, then writes 0x10 (all passed) or
// 0x11 to QEMU's isa-debug-exit port.
#include "BoardCompanion.h"
#include "DriverSupportLib.h"
#include "HarnessText.h"
#include "NvsAreaProtocol.h"
#include "uefi/Acpi.h"
#include "uefi/AcpiSdt.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadedImage.h"

namespace {

constexpr UINT16 ISA_DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 EXIT_ALL_PASSED = 0x10;
constexpr UINT8 EXIT_CHECKS_FAILED = 0x11;
constexpr CHAR8 SENTINEL[] = "BOARD-FV-BOOT-COMPLETE";

struct BOARD_IMAGE {
  const CHAR8 *Name;
  EFI_GUID FileGuid;
};

// From the drivers' manifests, the one list of board images.
constexpr BOARD_IMAGE BOARD_IMAGES[] = {
#include "BoardImages.inc"
};

// What the drivers' rules give under QEMU, where every chipset register
// reads 0: the UARTs never show an idle transmitter, so both entries fail
// with EFI_DEVICE_ERROR and the dispatcher unloads them; every other image
// stays resident.
const CHAR8 *const UNLOADED_UNDER_QEMU[] = {"LegacyUart0Dxe", "LegacyUart1Dxe"};

// Identifiers the board layer fixes.
constexpr EFI_GUID SETUP_GUID = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID AMD_SETUP_GUID = {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
constexpr EFI_GUID POWER_UP_GUID = {0x2CC5FD5B, 0x62F9, 0x44B2, {0xB0, 0x07, 0xF0, 0x49, 0x4F, 0x91, 0x6D, 0xD4}};
constexpr EFI_GUID BOARD_CONTROLLER_GUID = {0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2}};
constexpr EFI_GUID NVS_AREA_GUID = {0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5}};
constexpr EFI_GUID SERIAL_PORT_INFO_GUID = {0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70}};
constexpr EFI_GUID SMBUS_HC_GUID = {0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}};
constexpr EFI_GUID ACPI_SDT_GUID = {0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};
// Marks that the first boot wrote the variables, so a store that lost them
// fails at once instead of resetting for ever.
constexpr EFI_GUID FIRST_BOOT_GUID = {0x1B10A5CF, 0x762C, 0x4130, {0x92, 0xBB, 0x05, 0x9C, 0x97, 0x3C, 0xCE, 0x3A}};
constexpr CHAR16 FIRST_BOOT_NAME[] = u"BoardFvFirstBoot";

constexpr UINT32 NV_BS_RT = 0x07;
constexpr UINTN SETUP_SIZE = 233;
constexpr UINTN AMD_SETUP_SIZE = 1785;
constexpr UINTN POWER_UP_SIZE = 7;

// The variables as the first boot writes them: a pattern, so a write-back
// that moves a byte shows, with the options the run needs.
VOID FillPattern(UINT8 *Data, UINTN Size, UINT8 Seed) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Index * 7 + Seed);
  }
}

VOID BoardSetup(UINT8 (&Setup)[SETUP_SIZE]) {
  FillPattern(Setup, SETUP_SIZE, 0x31);
  Setup[217] = 0x5A;  // copied into the NVS area by the probing driver
  Setup[218] = 0xA5;
  Setup[219] = 1;     // smart-battery probe on
  Setup[220] = 2;     // I2C speed codes of controllers 0 to 3
  Setup[221] = 2;
  Setup[222] = 1;
  Setup[223] = 0;
  Setup[229] = 0;     // AT mode
}

VOID BoardAmdSetup(UINT8 (&AmdSetup)[AMD_SETUP_SIZE]) {
  FillPattern(AmdSetup, AMD_SETUP_SIZE, 0x17);
  AmdSetup[389] = 0x00;  // the AT-mode write sets it to 1
  AmdSetup[390] = 15;    // both UARTs described memory-mapped
  AmdSetup[392] = 15;
}

// Watchdog enabled, timeout 10 (raised to 24 when sent).
constexpr UINT8 POWER_UP_SETTING[POWER_UP_SIZE] = {0x00, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00};

UINT8 mSetup[SETUP_SIZE];
UINT8 mAmdSetup[AMD_SETUP_SIZE];
UINT8 mRead[AMD_SETUP_SIZE];

UINTN mPassed;
UINTN mFailed;

VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

VOID Print(const CHAR8 *Line) {
  CHAR16 Chunk[128];
  UINTN Length = 0;
  for (;; Line++) {
    BOOLEAN End = *Line == 0;
    if (!End) {
      Chunk[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Line));
    }
    if (End || Length + 3 >= sizeof(Chunk) / sizeof(Chunk[0])) {
      if (End) {
        Chunk[Length++] = u'\r';
        Chunk[Length++] = u'\n';
      }
      Chunk[Length] = 0;
      gST->ConOut->OutputString(gST->ConOut, Chunk);
      Length = 0;
    }
    if (End) {
      return;
    }
  }
}

VOID Report(HARNESS_LINE &Line) {
  HARNESS_LINE Out;
  Out.Add("REPORT ").Add(Line.Text);
  Print(Out.Text);
}

// One result line. Detail is empty when the check passed.
VOID Result(const CHAR8 *Name, const CHAR8 *Suffix, BOOLEAN Passed, const HARNESS_LINE &Detail) {
  HARNESS_LINE Line;
  Line.Add(Passed ? "PASS " : "FAIL ").Add(Name).Add(Suffix);
  if (!Passed) {
    Line.Add(": ").Add(Detail.Text);
    mFailed++;
  } else {
    mPassed++;
  }
  Print(Line.Text);
}

BOOLEAN GuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return BytesEqual(&A, &B, sizeof(EFI_GUID)); }

BOOLEAN InList(const CHAR8 *Name, const CHAR8 *const *List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (TextEqual(Name, List[Index])) {
      return TRUE;
    }
  }
  return FALSE;
}

template <typename T>
T *Locate(const EFI_GUID &Guid) {
  VOID *Interface;
  return EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Interface)) ? nullptr : static_cast<T *>(Interface);
}

// ---- First boot ---------------------------------------------------------------------------
EFI_STATUS WriteBoardVariables() {
  BoardSetup(mSetup);
  BoardAmdSetup(mAmdSetup);
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), &SETUP_GUID, NV_BS_RT, SETUP_SIZE, mSetup);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(u"AmdSetup"), &AMD_SETUP_GUID, NV_BS_RT, AMD_SETUP_SIZE, mAmdSetup);
  }
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(u"TavrinOntraNewPowerUpVarstore"), &POWER_UP_GUID, NV_BS_RT,
                              POWER_UP_SIZE, const_cast<UINT8 *>(POWER_UP_SETTING));
  }
  UINT8 Marker = 1;
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(FIRST_BOOT_NAME), &FIRST_BOOT_GUID, NV_BS_RT, 1, &Marker);
  }
  return Status;
}

// ---- Images ---------------------------------------------------------------------------------
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;

// The firmware volume GUID of a volume handle: its device path is the single
// node Fv(<volume GUID>).
BOOLEAN VolumeGuid(EFI_HANDLE Volume, EFI_GUID *Guid) {
  VOID *Path;
  if (Volume == nullptr || EFI_ERROR(gBS->HandleProtocol(Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path))) {
    return FALSE;
  }
  const auto *Node = static_cast<const UINT8 *>(Path);
  if (Node[0] != MEDIA_DEVICE_PATH || Node[1] != MEDIA_PIWG_FW_VOL_DP || (Node[2] | (Node[3] << 8)) != 20) {
    return FALSE;
  }
  CopyMem(Guid, Node + 4, sizeof(EFI_GUID));
  return Node[20] == END_DEVICE_PATH_TYPE && Node[21] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Images loaded before the recorder started (dispatched in the same round
// as its companion) are found among the loaded images still present; one
// unloaded before then would count as never dispatched.
constexpr UINTN LOADED_BEFORE_RECORDER = ~static_cast<UINTN>(0);
RECORDED_IMAGE mEarlyLoads[16];
UINTN mEarlyLoadCount;

BOOLEAN FvFileGuid(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_GUID *Guid) {
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  if (Node == nullptr || Node[0] != MEDIA_DEVICE_PATH || Node[1] != 0x06 || (Node[2] | (Node[3] << 8)) != 20) {
    return FALSE;
  }
  CopyMem(Guid, Node + 4, sizeof(EFI_GUID));
  return Node[20] == END_DEVICE_PATH_TYPE && Node[21] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

const RECORDED_IMAGE *FindEarlyLoad(const EFI_GUID &FileGuid) {
  for (UINTN Index = 0; Index < mEarlyLoadCount; Index++) {
    if (GuidEqual(mEarlyLoads[Index].FileGuid, FileGuid)) {
      return &mEarlyLoads[Index];
    }
  }
  UINTN Count;
  EFI_HANDLE *Handles;
  if (mEarlyLoadCount == sizeof(mEarlyLoads) / sizeof(mEarlyLoads[0]) ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  const RECORDED_IMAGE *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded;
    EFI_GUID Guid;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                       reinterpret_cast<VOID **>(&Loaded))) &&
        FvFileGuid(Loaded->FilePath, &Guid) && GuidEqual(Guid, FileGuid)) {
      RECORDED_IMAGE &Early = mEarlyLoads[mEarlyLoadCount++];
      Early.Handle = Handles[Index];
      Early.DeviceHandle = Loaded->DeviceHandle;
      Early.Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
      Early.Size = Loaded->ImageSize;
      Early.FromFirmwareVolume = TRUE;
      Early.FileGuid = Guid;
      Early.Phase = LOADED_BEFORE_RECORDER;
      Found = &Early;
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

const RECORDED_IMAGE *FindLoad(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const EFI_GUID &FileGuid) {
  for (UINTN Index = 0; Recorder != nullptr && Index < Recorder->ImageCount; Index++) {
    if (Recorder->Images[Index].FromFirmwareVolume && GuidEqual(Recorder->Images[Index].FileGuid, FileGuid)) {
      return &Recorder->Images[Index];
    }
  }
  return FindEarlyLoad(FileGuid);
}

const RECORDED_IMAGE *LoadByName(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const CHAR8 *Name) {
  for (const BOARD_IMAGE &Image : BOARD_IMAGES) {
    if (TextEqual(Image.Name, Name)) {
      return FindLoad(Recorder, Image.FileGuid);
    }
  }
  return nullptr;
}

BOOLEAN Inside(const RECORDED_IMAGE *Image, UINT64 Address) {
  return Image != nullptr && Address >= Image->Base && Address - Image->Base < Image->Size;
}

// Every image of the manifests: dispatched from the DXE volume by its file
// GUID, and resident or unloaded as the rules say. Reports what each left on
// its image handle.
VOID CheckImages(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  HARNESS_LINE Line;
  Line.Add("== board images: ").Dec(sizeof(BOARD_IMAGES) / sizeof(BOARD_IMAGES[0])).Add(" in the manifests, ")
      .Dec(Recorder->ImageCount).Add(" loads recorded");
  Report(Line);
  for (const BOARD_IMAGE &Image : BOARD_IMAGES) {
    HARNESS_LINE Detail;
    BOOLEAN ExpectResident =
        !InList(Image.Name, UNLOADED_UNDER_QEMU, sizeof(UNLOADED_UNDER_QEMU) / sizeof(UNLOADED_UNDER_QEMU[0]));
    const RECORDED_IMAGE *Load = FindLoad(Recorder, Image.FileGuid);
    HARNESS_LINE Entry;
    Entry.Add("  ").Add(Image.Name).Add(" ");
    if (Load == nullptr) {
      Entry.Add("never loaded: not dispatched (FvFile(").Guid(Image.FileGuid).Add("))");
      Report(Entry);
      Detail.Add("not dispatched: the DXE core never loaded FvFile(").Guid(Image.FileGuid).Add(")");
      Result("Dispatch.", Image.Name, FALSE, Detail);
      continue;
    }
    EFI_GUID Volume = {};
    BOOLEAN HaveVolume = VolumeGuid(Load->DeviceHandle, &Volume);
    // A handle freed by an unload may be handed out again to a later image:
    // resident means the same image still lies where it was loaded.
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    BOOLEAN Resident =
        !EFI_ERROR(
            gBS->HandleProtocol(Load->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded))) &&
        reinterpret_cast<UINT64>(Loaded->ImageBase) == Load->Base && Loaded->DeviceHandle == Load->DeviceHandle;
    if (Load->Phase == LOADED_BEFORE_RECORDER) {
      Entry.Add("loaded before the recorder, Fv(");
    } else {
      Entry.Add("load #").Dec(static_cast<UINTN>(Load - Recorder->Images)).Add(" Fv(");
    }
    if (HaveVolume) {
      Entry.Guid(Volume);
    } else {
      Entry.Add("?");
    }
    Entry.Add(")/FvFile(").Guid(Load->FileGuid).Add(") at ").Hex(Load->Base).Add(", ").Dec(Load->Size).Add(" bytes, ");
    Entry.Add(Resident ? "resident" : "unloaded after its entry");
    Report(Entry);
    if (Resident) {
      EFI_GUID **Protocols;
      UINTN Count;
      if (!EFI_ERROR(gBS->ProtocolsPerHandle(Load->Handle, &Protocols, &Count))) {
        HARNESS_LINE Installed;
        Installed.Add("    on its image handle:");
        for (UINTN Index = 0; Index < Count; Index++) {
          Installed.Add(" ").Guid(*Protocols[Index]);
        }
        Report(Installed);
        gBS->FreePool(Protocols);
      }
    }

    BOOLEAN Passed = HaveVolume && Load->FromFirmwareVolume;
    if (!Passed) {
      Detail.Add("loaded, but not as Fv(<volume>)/FvFile(<its GUID>)");
    }
    Result("Dispatch.", Image.Name, Passed, Detail);
    HARNESS_LINE Outcome;
    if (Resident != ExpectResident) {
      Outcome.Add(Resident ? "resident, but its rules unload it under QEMU" : "unloaded after its entry, expected resident");
    }
    Result(ExpectResident ? "Resident." : "Unloaded.", Image.Name, Outcome.Length == 0, Outcome);
  }
}

// All board images and both companions come from one volume, the one the DXE
// dispatcher found them in.
VOID CheckOneVolume(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  HARNESS_LINE Detail;
  EFI_GUID First = {};
  BOOLEAN HaveFirst = FALSE;
  for (const BOARD_IMAGE &Image : BOARD_IMAGES) {
    const RECORDED_IMAGE *Load = FindLoad(Recorder, Image.FileGuid);
    EFI_GUID Volume;
    if (Load == nullptr || !VolumeGuid(Load->DeviceHandle, &Volume)) {
      continue;
    }
    if (!HaveFirst) {
      First = Volume;
      HaveFirst = TRUE;
    } else if (!GuidEqual(First, Volume)) {
      Detail.Add(Image.Name).Add(" in Fv(").Guid(Volume).Add(")");
    }
  }
  if (!HaveFirst) {
    Detail.Add("no board image loaded from a firmware volume");
  } else {
    HARNESS_LINE Line;
    Line.Add("  DXE volume Fv(").Guid(First).Add(")");
    Report(Line);
  }
  Result("Dispatch.AllFromOneVolume", "", Detail.Length == 0, Detail);
}

// ---- What the images installed ------------------------------------------------------------
UINTN HandlesWith(const EFI_GUID &Protocol, EFI_HANDLE *Handles, UINTN Max) {
  UINTN Size = Max * sizeof(EFI_HANDLE);
  if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &Protocol, nullptr, &Size, Handles))) {
    return 0;
  }
  return Size / sizeof(EFI_HANDLE);
}

VOID CheckInstalled(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  Print("REPORT == what the images installed");
  const RECORDED_IMAGE *Controller = LoadByName(Recorder, "TavrinOntraDxe");
  VOID *Interface = Locate<VOID>(BOARD_CONTROLLER_GUID);
  HARNESS_LINE Detail;
  EFI_HANDLE Handles[8];
  UINTN Count = HandlesWith(BOARD_CONTROLLER_GUID, Handles, 8);
  if (Count != 1) {
    Detail.Dec(Count).Add(" handles carry BOARD_CONTROLLER_PROTOCOL");
  } else if (!Inside(Controller, reinterpret_cast<UINT64>(Interface))) {
    Detail.Add("interface ").Hex(reinterpret_cast<UINT64>(Interface)).Add(" not in TavrinOntraDxe's image");
  } else if (Handles[0] == Controller->Handle) {
    Detail.Add("installed on the image handle, not on a new handle");
  }
  Result("Installed.BoardControllerProtocol", "", Detail.Length == 0, Detail);

  // Both NVS area drivers publish their page on their own image handle.
  HARNESS_LINE Nvs;
  Count = HandlesWith(NVS_AREA_GUID, Handles, 8);
  const CHAR8 *const NvsDrivers[] = {"NvsAreaDxe", "SmbNvsAreaDxe"};
  if (Count != 2) {
    Nvs.Dec(Count).Add(" handles carry NVS_AREA_PROTOCOL, expected 2");
  }
  for (const CHAR8 *Name : NvsDrivers) {
    const RECORDED_IMAGE *Load = LoadByName(Recorder, Name);
    NVS_AREA_PROTOCOL *Area;
    if (Load == nullptr ||
        EFI_ERROR(gBS->HandleProtocol(Load->Handle, &NVS_AREA_GUID, reinterpret_cast<VOID **>(&Area)))) {
      Nvs.Add(Nvs.Length != 0 ? "; " : "").Add(Name).Add(": no NVS_AREA_PROTOCOL on its image handle");
      continue;
    }
    HARNESS_LINE Line;
    Line.Add("  ").Add(Name).Add(" NVS area at ").Hex(Area->Area).Add(": ").Bytes(
        reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Area->Area)), 4);
    Report(Line);
  }
  Result("Installed.NvsAreaProtocolOnBothImageHandles", "", Nvs.Length == 0, Nvs);

  HARNESS_LINE Serial;
  Count = HandlesWith(SERIAL_PORT_INFO_GUID, Handles, 8);
  if (Count != 0) {
    Serial.Dec(Count).Add(" handles carry SERIAL_PORT_INFO_PROTOCOL");
  }
  Result("Installed.NoSerialPortFromUnloadedUarts", "", Count == 0, Serial);

  // The anchor does nothing of its own: its handle carries only what the
  // DXE core put there.
  HARNESS_LINE Anchor;
  const RECORDED_IMAGE *AnchorLoad = LoadByName(Recorder, "BoardDxeAnchor");
  EFI_GUID **Protocols;
  UINTN ProtocolCount = 0;
  if (AnchorLoad == nullptr || EFI_ERROR(gBS->ProtocolsPerHandle(AnchorLoad->Handle, &Protocols, &ProtocolCount))) {
    Anchor.Add("no image handle");
  } else {
    for (UINTN Index = 0; Index < ProtocolCount; Index++) {
      static constexpr EFI_GUID LOADED_IMAGE_DEVICE_PATH = {
          0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
      if (!GuidEqual(*Protocols[Index], EFI_LOADED_IMAGE_PROTOCOL_GUID) &&
          !GuidEqual(*Protocols[Index], LOADED_IMAGE_DEVICE_PATH)) {
        Anchor.Add("installed ").Guid(*Protocols[Index]).Add(" ");
      }
    }
    gBS->FreePool(Protocols);
  }
  Result("Installed.AnchorNothingOfItsOwn", "", Anchor.Length == 0, Anchor);
}

// ---- SMBus traffic --------------------------------------------------------------------------
struct EXPECTED_TRANSACTION {
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  UINT8 Data[2];
  UINTN DataCount;  // bytes written (reads: 0, the answer is the model's)
};

// The board controller's traffic of one ReadyToBoot: capability block read
// (0x2F), auxiliary code 3 (0x25), watchdog timeout 10 raised to 24, high
// byte first (0x20).
constexpr EXPECTED_TRANSACTION READY_TO_BOOT_TRAFFIC[] = {
    {0x2F, EfiSmbusReadBlock, {}, 0},
    {0x25, EfiSmbusWriteBlock, {0x03}, 1},
    {0x20, EfiSmbusWriteBlock, {0x00, 0x18}, 2},
};

VOID DescribeTransaction(HARNESS_LINE &Line, const SMBUS_TRANSACTION &T) {
  Line.Add("io ").Hex(T.IoBase, 4).Add(" addr ").Hex(T.Address, 2).Add(" cmd ").Hex(T.Command, 2).Add(" op ")
      .Dec(T.Operation).Add(T.PecCheck ? " PEC" : "").Add(" data [").Bytes(T.Data, T.DataCount).Add("] -> ")
      .Status(T.Status);
}

VOID CheckSmbus(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  Print("REPORT == SMBus transactions recorded by the companion host controller");
  HARNESS_LINE Signals;
  Signals.Add("  ReadyToBoot signalled ").Dec(Recorder->ReadyToBootSignals).Add(" time(s) before the checker ran");
  Report(Signals);
  const UINTN Count = Recorder->TransactionCount();
  const RECORDED_IMAGE *Controller = LoadByName(Recorder, "TavrinOntraDxe");
  const RECORDED_IMAGE *Probe = LoadByName(Recorder, "SmbNvsAreaDxe");
  UINTN Matched = 0;
  UINTN DispatchProbes = 0;
  HARNESS_LINE Detail;
  HARNESS_LINE ProbeDetail;
  for (UINTN Index = 0; Index < Count; Index++) {
    const SMBUS_TRANSACTION &T = *Recorder->TransactionAt(Index);
    if (T.Phase == RECORDER_PHASE_CHECKER) {
      continue;
    }
    HARNESS_LINE Line;
    Line.Add("  phase ").Dec(T.Phase).Add(": ");
    DescribeTransaction(Line, T);
    Line.Add(Inside(Controller, reinterpret_cast<UINT64>(T.Caller))  ? " from TavrinOntraDxe"
             : Inside(Probe, reinterpret_cast<UINT64>(T.Caller))     ? " from SmbNvsAreaDxe"
                                                                      : " from elsewhere");
    Report(Line);
    if (T.Phase == RECORDER_PHASE_DISPATCH) {
      if (T.IoBase == 0x0B20 && Inside(Probe, reinterpret_cast<UINT64>(T.Caller))) {
        DispatchProbes++;
      } else if (ProbeDetail.Length == 0) {
        ProbeDetail.Add("unexpected transaction at dispatch: ");
        DescribeTransaction(ProbeDetail, T);
      }
      continue;
    }
    // After a ReadyToBoot signal: exactly the arming sequence, once.
    const UINTN Expected = sizeof(READY_TO_BOOT_TRAFFIC) / sizeof(READY_TO_BOOT_TRAFFIC[0]);
    BOOLEAN Fits = Matched < Expected && T.Phase == 1;
    if (Fits) {
      const EXPECTED_TRANSACTION &E = READY_TO_BOOT_TRAFFIC[Matched];
      Fits = T.IoBase == 0x0B00 && T.Address == 0x66 && T.Command == E.Command && T.Operation == E.Operation &&
             !T.PecCheck && T.Status == EFI_SUCCESS && Inside(Controller, reinterpret_cast<UINT64>(T.Caller)) &&
             (E.DataCount == 0 || (T.DataCount == E.DataCount && BytesEqual(T.Data, E.Data, E.DataCount)));
    }
    if (Fits) {
      Matched++;
    } else if (Detail.Length == 0) {
      Detail.Add("transaction ").Dec(Index).Add(" in phase ").Dec(T.Phase).Add(" is not the next of the arming: ");
      DescribeTransaction(Detail, T);
    }
  }
  if (Recorder->ReadyToBootSignals == 0) {
    Detail.Add("ReadyToBoot was never signalled before the boot option started");
  } else if (Detail.Length == 0 && Matched != sizeof(READY_TO_BOOT_TRAFFIC) / sizeof(READY_TO_BOOT_TRAFFIC[0])) {
    Detail.Add("only ").Dec(Matched).Add(" of the 3 arming transactions after ReadyToBoot");
  }
  Result("ReadyToBoot.WatchdogArmedOnce", "", Detail.Length == 0, Detail);

  // The probe of Setup byte 219 = 1 at SmbNvsAreaDxe's entry: four
  // transactions on the 0x0B20 controller, then the I/O base back at 0x0B00.
  const auto *Instance = Locate<HARNESS_SMBUS_INSTANCE>(SMBUS_HC_GUID);
  if (ProbeDetail.Length == 0 && DispatchProbes != 4) {
    ProbeDetail.Dec(DispatchProbes).Add(" probe transactions on 0x0B20 at dispatch, expected 4");
  }
  if (ProbeDetail.Length == 0 && (Instance == nullptr || Instance->IoBase != 0x0B00)) {
    ProbeDetail.Add("I/O base not back at 0x0B00");
  }
  Result("Dispatch.SmbNvsAreaDxeProbedBatteries", "", ProbeDetail.Length == 0, ProbeDetail);
}

// ---- ACPI -----------------------------------------------------------------------------------
UINT8 Sum(const UINT8 *Data, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Total = static_cast<UINT8>(Total + Data[Index]);
  }
  return Total;
}

// The GANV OperationRegion's offset and length fields in a DSDT: ExtOp
// OpRegionOp "GANV" SystemMemory DWordConst <offset> WordConst <length>.
BOOLEAN FindGanv(const UINT8 *Table, UINTN Length, UINTN *OffsetField) {
  static constexpr UINT8 PATTERN[] = {0x5B, 0x80, 'G', 'A', 'N', 'V', 0x00, 0x0C};
  for (UINTN Index = 36; Index + sizeof(PATTERN) + 7 <= Length; Index++) {
    if (BytesEqual(Table + Index, PATTERN, sizeof(PATTERN)) && Table[Index + 12] == 0x0B) {
      *OffsetField = Index + sizeof(PATTERN);
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 Read32(const UINT8 *Data) {
  return Data[0] | (Data[1] << 8) | (Data[2] << 16) | (static_cast<UINT32>(Data[3]) << 24);
}

VOID CheckAcpi(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const BOARD_ACPI_COMPANION_PROTOCOL *Companion) {
  Print("REPORT == ACPI tables");
  HARNESS_LINE How;
  How.Add("  board tables installed ").Add(Companion->FromProtocolNotify ? "when the ACPI table protocol appeared"
                                                                        : "at the companion's entry")
      .Add(", ").Dec(Companion->TablesBefore).Add(" tables listed before, NVS_AREA_PROTOCOL ")
      .Add(Companion->NvsAreaBefore ? "already installed" : "not yet installed").Add("; DSDT ")
      .Status(Companion->DsdtStatus).Add(" key ").Dec(Companion->DsdtKey).Add(", FADT ").Status(Companion->FadtStatus)
      .Add(" key ").Dec(Companion->FadtKey);
  Report(How);
  HARNESS_LINE Early;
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
  if (Companion->LaterCount == 0 || Companion->LaterCount > ACPI_COMPANION_LATER_MAX) {
    Platform.Dec(Companion->LaterCount).Add(" calls of the ACPI table protocol after the board's tables");
  }
  for (UINTN Index = 0; Index < Companion->LaterCount && Index < ACPI_COMPANION_LATER_MAX; Index++) {
    const ACPI_TABLE_CALL &Call = Companion->Later[Index];
    KeptOut += Call.KeptOut ? 1 : 0;
    if (EFI_ERROR(Call.Status) && Platform.Length == 0) {
      Platform.Add("call ").Dec(Index).Add(" refused: ").Status(Call.Status);
    }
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
      if (Table->Length >= 148) {
        CopyMem(&X, Bytes + 140, 8);
      }
      FadtDsdt = X != 0 ? X : Read32(Bytes + 40);
    }
  }
  HARNESS_LINE One;
  if (Dsdts != 1 || Fadts != 1) {
    One.Dec(Dsdts).Add(" DSDT and ").Dec(Fadts).Add(" FADT installed, expected one each");
  } else if (FadtDsdt != reinterpret_cast<UINT64>(Dsdt)) {
    One.Add("the FADT points at ").Hex(FadtDsdt).Add(", the DSDT lies at ").Hex(reinterpret_cast<UINT64>(Dsdt));
  } else if (Read32(Dsdt + 4) != Companion->DsdtLength || !BytesEqual(Dsdt + 10, Companion->Dsdt + 10, 26)) {
    One.Add("the installed DSDT is not the board's (header differs)");
  }
  Result("Acpi.BoardDsdtIsTheInstalledOne", "", One.Length == 0, One);
  if (Dsdt == nullptr) {
    return;
  }

  // GANV points at the NVS area of the driver that patched last, length 4;
  // every other byte is the board's.
  const UINT32 Length = Read32(Dsdt + 4);
  UINTN Field = 0;
  HARNESS_LINE Patch;
  if (Length != Companion->DsdtLength || !FindGanv(Dsdt, Length, &Field)) {
    Patch.Add("no GANV OperationRegion in the installed DSDT");
  } else {
    const UINT32 Offset = Read32(Dsdt + Field);
    const UINT16 RegionLength = static_cast<UINT16>(Dsdt[Field + 5] | (Dsdt[Field + 6] << 8));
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
    if (!Ours || RegionLength != 4) {
      Patch.Add("region at ").Hex(Offset).Add(" length ").Dec(RegionLength).Add(" is no NVS area's page with length 4");
    }
    for (UINTN Index = 10; Index < Length && Patch.Length == 0; Index++) {
      BOOLEAN Patched = Index >= Field && Index < Field + 7 && Index != Field + 4;
      if (!Patched && Dsdt[Index] != Companion->Dsdt[Index]) {
        Patch.Add("byte ").Dec(Index).Add(" differs from the board DSDT");
      }
    }
  }
  Result("Acpi.GanvPatchedToNvsArea", "", Patch.Length == 0, Patch);

  HARNESS_LINE Checksum;
  if (Sum(Dsdt, Length) != 0) {
    Checksum.Add("bytes add up to ").Hex(Sum(Dsdt, Length), 2);
  }
  Result("Acpi.DsdtChecksumValid", "", Checksum.Length == 0, Checksum);

  // For an AML reader outside the firmware (iasl -d in the runner).
  for (UINTN Offset = 0; Offset < Length; Offset += 64) {
    HARNESS_LINE Dump;
    Dump.Add("  dsdt ").Hex(Offset, 4).Add(": ").Bytes(Dsdt + Offset, Length - Offset < 64 ? Length - Offset : 64);
    Report(Dump);
  }
}

// ---- Variables ------------------------------------------------------------------------------
// A variable as the AT-mode write-back leaves it: the first boot's bytes,
// size and attributes, with only the written bytes changed.
VOID CheckVariable(const CHAR8 *Check, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Expected, UINTN Size) {
  UINT32 Attributes = 0;
  UINTN DataSize = sizeof(mRead);
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, &Attributes, &DataSize, mRead);
  HARNESS_LINE Detail;
  if (EFI_ERROR(Status)) {
    Detail.Add("GetVariable -> ").Status(Status);
  } else if (DataSize != Size || Attributes != NV_BS_RT) {
    Detail.Dec(DataSize).Add(" bytes, attributes ").Hex(Attributes).Add(", expected ").Dec(Size).Add(", 0x7");
  } else {
    for (UINTN Index = 0; Index < Size; Index++) {
      if (mRead[Index] != Expected[Index]) {
        Detail.Add("byte ").Dec(Index).Add(" is ").Hex(mRead[Index], 2).Add(", expected ").Hex(Expected[Index], 2);
        break;
      }
    }
  }
  Result(Check, "", Detail.Length == 0, Detail);
}

VOID CheckVariables() {
  Print("REPORT == variables after the power-supply driver (AT mode)");
  BoardSetup(mSetup);
  mSetup[47] = 0x00;
  mSetup[48] = 0x00;
  CheckVariable("Variables.SetupAtValuesWrittenBack", u"Setup", SETUP_GUID, mSetup, SETUP_SIZE);
  BoardAmdSetup(mAmdSetup);
  mAmdSetup[389] = 1;
  CheckVariable("Variables.AmdSetupAtValueWrittenBack", u"AmdSetup", AMD_SETUP_GUID, mAmdSetup, AMD_SETUP_SIZE);
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  UINT32 Attributes;
  UINTN Size = sizeof(mRead);
  EFI_STATUS SetupStatus = gRT->GetVariable(const_cast<CHAR16 *>(u"Setup"), &SETUP_GUID, &Attributes, &Size, mRead);
  UINT8 Marker;
  Size = 1;
  EFI_STATUS MarkerStatus =
      gRT->GetVariable(const_cast<CHAR16 *>(FIRST_BOOT_NAME), &FIRST_BOOT_GUID, &Attributes, &Size, &Marker);
  if (SetupStatus == EFI_NOT_FOUND && MarkerStatus == EFI_NOT_FOUND) {
    EFI_STATUS Status = WriteBoardVariables();
    HARNESS_LINE Line;
    Line.Add("REPORT first boot: board variables written -> ").Status(Status).Add("; resetting");
    Print(Line.Text);
    if (!EFI_ERROR(Status)) {
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    }
  }

  auto *Recorder = Locate<BOARD_SMBUS_RECORDER_PROTOCOL>(BOARD_SMBUS_RECORDER_PROTOCOL_GUID);
  auto *Companion = Locate<BOARD_ACPI_COMPANION_PROTOCOL>(BOARD_ACPI_COMPANION_PROTOCOL_GUID);
  HARNESS_LINE Missing;
  if (EFI_ERROR(SetupStatus)) {
    Missing.Add("Setup not readable after the first boot: ").Status(SetupStatus);
  } else if (Recorder == nullptr || Companion == nullptr) {
    Missing.Add("companion driver not dispatched:").Add(Recorder == nullptr ? " SMBus" : "")
        .Add(Companion == nullptr ? " ACPI" : "");
  }
  Result("Boot.SecondBootWithCompanions", "", Missing.Length == 0, Missing);
  if (Missing.Length == 0) {
    Recorder->SetPhase(RECORDER_PHASE_CHECKER);
    CheckImages(Recorder);
    CheckOneVolume(Recorder);
    CheckInstalled(Recorder);
    CheckSmbus(Recorder);
    CheckAcpi(Recorder, Companion);
    CheckVariables();
  }

  HARNESS_LINE Summary;
  Summary.Dec(mPassed).Add(" passed, ").Dec(mFailed).Add(" failed");
  Print(Summary.Text);
  Print(SENTINEL);
  BOOLEAN Passed = mFailed == 0 && mPassed != 0;
  OutByte(ISA_DEBUG_EXIT_PORT, Passed ? EXIT_ALL_PASSED : EXIT_CHECKS_FAILED);
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
