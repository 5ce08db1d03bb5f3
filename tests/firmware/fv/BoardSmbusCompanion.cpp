// BoardSmbusCompanion.efi: a test-only DXE driver, packaged into the OVMF
// image beside the board files but never into the board volume. OVMF has no
// SMBus host controller, so this driver installs the harness's model of the
// board's SMBus (harness/SmbusBoardModel) as EFI_SMBUS_HC_PROTOCOL, answering
// as the management controller and the smart-battery devices do, and
// publishes what it recorded for the checker that the boot manager starts:
//   - every SMBus transaction, with the phase it was made in;
//   - every ReadyToBoot signal, counted at TPL_NOTIFY, which runs before the
//     board drivers' TPL_CALLBACK notifications of the same signal;
//   - every image the DXE core loads after this driver, with its file GUID
//     and its place in memory, noted when its loaded image protocol appears,
//     that is before its entry point runs. An image whose entry fails is
//     unloaded later and its handle disappears; an image never loaded is
//     absent from the list.
#include "BoardCompanion.h"
#include "DriverSupportLib.h"
#include "SmbusBoardModel.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadedImage.h"

// The phase every recorded transaction carries (declared by the harness).
UINTN gHarnessPhase;

namespace {

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;

BOARD_SMBUS_RECORDER_PROTOCOL mRecorder;
VOID *mImageRegistration;
EFI_HANDLE mSmbusHandle;

UINTN EFIAPI RecorderTransactionCount() { return SmbusTransactionCount(); }
const SMBUS_TRANSACTION *EFIAPI RecorderTransactionAt(UINTN Index) { return &SmbusTransactionAt(Index); }
VOID EFIAPI RecorderSetPhase(UINTN Phase) { gHarnessPhase = Phase; }

VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID *) {
  mRecorder.ReadyToBootSignals++;
  gHarnessPhase = mRecorder.ReadyToBootSignals;
}

VOID NoteImage(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  if (mRecorder.ImageCount >= RECORDER_IMAGE_MAX ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded)))) {
    return;
  }
  RECORDED_IMAGE &Image = mRecorder.Images[mRecorder.ImageCount++];
  Image.Handle = Handle;
  Image.DeviceHandle = Loaded->DeviceHandle;
  Image.Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  Image.Size = Loaded->ImageSize;
  Image.Phase = gHarnessPhase;
  Image.FromFirmwareVolume = FALSE;
  const auto *Node = reinterpret_cast<const UINT8 *>(Loaded->FilePath);
  // The DXE core loads a file of a firmware volume with the volume's handle
  // as DeviceHandle and FvFile(<file GUID>) as the whole file path.
  if (Node != nullptr && Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_PIWG_FW_FILE_DP &&
      (Node[2] | (Node[3] << 8)) == 4 + sizeof(EFI_GUID)) {
    const UINT8 *End = Node + 4 + sizeof(EFI_GUID);
    CopyMem(&Image.FileGuid, Node + 4, sizeof(EFI_GUID));
    Image.FromFirmwareVolume = End[0] == END_DEVICE_PATH_TYPE && End[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  }
}

VOID EFIAPI NoteLoadedImages(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mImageRegistration, &Size, &Handle))) {
      return;
    }
    NoteImage(Handle);
  }
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The board as the harness's OVMF run presents it: controller with the
  // auxiliary feature, and the board's smart-battery devices on 0x0B20.
  const BOARD_CONTROLLER_STATE Controller = {
      {0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88},
      {0x11, 0x22, 0x33, 0x44},
      0,
      0,
      0,
      FALSE,
      {'B', 'R', 'D', 'C', 'T', 'L', '-', '0', '0', '4', '2'}};
  SmbusModelReset(Controller, SMART_BATTERY_BOARD);
  gHarnessPhase = RECORDER_PHASE_DISPATCH;
  mRecorder.TransactionCount = RecorderTransactionCount;
  mRecorder.TransactionAt = RecorderTransactionAt;
  mRecorder.SetPhase = RecorderSetPhase;

  EFI_EVENT ReadyToBoot = nullptr;
  EFI_EVENT ImageLoads = nullptr;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBoot);
  if (!EFI_ERROR(Status)) {
    Status = CreateProtocolNotifyEvent(&EFI_LOADED_IMAGE_PROTOCOL_GUID, NoteLoadedImages, nullptr, &ImageLoads,
                                       &mImageRegistration);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces(&mSmbusHandle, &EFI_SMBUS_HC_PROTOCOL_GUID, &gHarnessSmbus.Protocol,
                                                    &BOARD_SMBUS_RECORDER_PROTOCOL_GUID, &mRecorder, nullptr);
  }
  if (EFI_ERROR(Status)) {
    // The image is unloaded: none of its notifications may stay registered.
    if (ReadyToBoot != nullptr) {
      gBS->CloseEvent(ReadyToBoot);
    }
    if (ImageLoads != nullptr) {
      gBS->CloseEvent(ImageLoads);
    }
  }
  return Status;
}
