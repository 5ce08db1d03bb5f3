// The fv checker's dispatch checks: every board image from the DXE volume,
// resident or unloaded as the rules say, and what each installed.
#include "BoardFvCheck.h"
#include "BoardLayerFacts.h"
#include "NvsAreaProtocol.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadedImage.h"

namespace fvcheck {

namespace {

// The board images of this variant (the build's list less the NVS area
// driver it does not carry), with each image's FFS file GUID; the look-ups
// are the board report application's.
using BOARD_IMAGE = BOARD_IMAGE_FILE;
constexpr BOARD_IMAGE VARIANT_IMAGES[] = {
#include "BoardImages.inc"
};
constexpr UINTN VARIANT_IMAGE_COUNT = sizeof(VARIANT_IMAGES) / sizeof(VARIANT_IMAGES[0]);

// What the drivers' rules give under QEMU, where every chipset register
// reads 0: the UARTs never show an idle transmitter, so both entries fail
// with EFI_DEVICE_ERROR and the dispatcher unloads them; every other image
// stays resident.
const CHAR8 *const UNLOADED_UNDER_QEMU[] = {"LegacyUart0Dxe", "LegacyUart1Dxe"};

// Images loaded before the recorder started (dispatched in the same round
// as its companion) are found among the loaded images still present; one
// unloaded before then would count as never dispatched.
constexpr UINTN LOADED_BEFORE_RECORDER = ~static_cast<UINTN>(0);
RECORDED_IMAGE mEarlyLoads[16];
UINTN mEarlyLoadCount;

const RECORDED_IMAGE *FindEarlyLoad(const BOARD_IMAGE &Image) {
  for (UINTN Index = 0; Index < mEarlyLoadCount; Index++) {
    if (GuidEqual(mEarlyLoads[Index].FileGuid, Image.FileGuid)) {
      return &mEarlyLoads[Index];
    }
  }
  LOADED_BOARD_IMAGE Loaded;
  EFI_GUID Guid;
  if (mEarlyLoadCount == sizeof(mEarlyLoads) / sizeof(mEarlyLoads[0]) ||
      EFI_ERROR(FindLoadedBoardImage(Image, &Loaded)) || !FvFilePathGuid(Loaded.Loaded->FilePath, &Guid)) {
    return nullptr;
  }
  RECORDED_IMAGE &Early = mEarlyLoads[mEarlyLoadCount++];
  Early.Handle = Loaded.Handle;
  Early.DeviceHandle = Loaded.Loaded->DeviceHandle;
  Early.Base = reinterpret_cast<UINT64>(Loaded.Loaded->ImageBase);
  Early.Size = Loaded.Loaded->ImageSize;
  Early.FromFirmwareVolume = TRUE;
  Early.FileGuid = Guid;
  Early.Phase = LOADED_BEFORE_RECORDER;
  return &Early;
}

const RECORDED_IMAGE *FindLoad(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const BOARD_IMAGE &Image) {
  for (UINTN Index = 0; Recorder != nullptr && Index < Recorder->ImageCount; Index++) {
    if (Recorder->Images[Index].FromFirmwareVolume && GuidEqual(Recorder->Images[Index].FileGuid, Image.FileGuid)) {
      return &Recorder->Images[Index];
    }
  }
  return FindEarlyLoad(Image);
}

UINTN HandlesWith(const EFI_GUID &Protocol, EFI_HANDLE *Handles, UINTN Max) {
  UINTN Size = Max * sizeof(EFI_HANDLE);
  if (EFI_ERROR(gBS->LocateHandle(ByProtocol, &Protocol, nullptr, &Size, Handles))) {
    return 0;
  }
  return Size / sizeof(EFI_HANDLE);
}

}  // namespace

const RECORDED_IMAGE *LoadByName(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const CHAR8 *Name) {
  for (UINTN Index = 0; Index < VARIANT_IMAGE_COUNT; Index++) {
    if (TextEqual(VARIANT_IMAGES[Index].Name, Name)) {
      return FindLoad(Recorder, VARIANT_IMAGES[Index]);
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
  Line.Add("== board images: ").Dec(VARIANT_IMAGE_COUNT).Add(" in the manifests, ")
      .Dec(Recorder->ImageCount).Add(" loads recorded");
  Report(Line);
  for (UINTN ImageIndex = 0; ImageIndex < VARIANT_IMAGE_COUNT; ImageIndex++) {
    const BOARD_IMAGE &Image = VARIANT_IMAGES[ImageIndex];
    HARNESS_LINE Detail;
    BOOLEAN ExpectResident =
        !InList(Image.Name, UNLOADED_UNDER_QEMU, sizeof(UNLOADED_UNDER_QEMU) / sizeof(UNLOADED_UNDER_QEMU[0]));
    const RECORDED_IMAGE *Load = FindLoad(Recorder, Image);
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
    BOOLEAN HaveVolume = FvVolumeGuid(Load->DeviceHandle, &Volume);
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
  for (UINTN ImageIndex = 0; ImageIndex < VARIANT_IMAGE_COUNT; ImageIndex++) {
    const BOARD_IMAGE &Image = VARIANT_IMAGES[ImageIndex];
    const RECORDED_IMAGE *Load = FindLoad(Recorder, Image);
    EFI_GUID Volume;
    if (Load == nullptr || !FvVolumeGuid(Load->DeviceHandle, &Volume)) {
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


VOID CheckInstalled(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  ConsolePrint("REPORT == what the images installed");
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

  // The board carries one NVS area driver, BOARD_NVS_AREA_DRIVER (the
  // build's variant), which publishes its page on its own image handle.
  HARNESS_LINE Nvs;
  Count = HandlesWith(NVS_AREA_GUID, Handles, 8);
  const RECORDED_IMAGE *NvsLoad = LoadByName(Recorder, BOARD_NVS_AREA_DRIVER);
  NVS_AREA_PROTOCOL *Area;
  if (Count != 1) {
    Nvs.Dec(Count).Add(" handles carry NVS_AREA_PROTOCOL, expected 1");
  }
  if (NvsLoad == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(NvsLoad->Handle, &NVS_AREA_GUID, reinterpret_cast<VOID **>(&Area)))) {
    Nvs.Add(Nvs.Length != 0 ? "; " : "").Add(BOARD_NVS_AREA_DRIVER).Add(": no NVS_AREA_PROTOCOL on its image handle");
  } else {
    HARNESS_LINE Line;
    Line.Add("  ").Add(BOARD_NVS_AREA_DRIVER).Add(" NVS area at ").Hex(Area->Area).Add(": ").Bytes(
        reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Area->Area)), 4);
    Report(Line);
  }
  Result("Installed.NvsAreaProtocolOnItsImageHandle", "", Nvs.Length == 0, Nvs);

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

}  // namespace fvcheck
