/** @file
  A platform module's view of the board layer: locates BOARD_CONTROLLER_PROTOCOL
  and NVS_AREA_PROTOCOL (its dependency expression names both, so the
  dispatcher starts it after the drivers that install them), reads the
  controller's information string and capabilities and the NVS area's four
  bytes, and installs what it saw on a new handle for the fv checker.
**/

#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BoardController.h>
#include <Protocol/NvsArea.h>

#include "BoardConsumerResult.h"

STATIC EFI_GUID               mResultGuid = BOARD_CONSUMER_RESULT_PROTOCOL_GUID;
STATIC BOARD_CONSUMER_RESULT  mResult;

EFI_STATUS
EFIAPI
BoardConsumerEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  BOARD_CONTROLLER_PROTOCOL  *Controller;
  NVS_AREA_PROTOCOL          *Nvs;
  EFI_HANDLE                 Handle;
  EFI_STATUS                 Status;

  ZeroMem (&mResult, sizeof (mResult));

  Status = gBS->LocateProtocol (&gBoardControllerProtocolGuid, NULL, (VOID **)&Controller);
  if (EFI_ERROR (Status)) {
    mResult.InfoStatus         = Status;
    mResult.CapabilitiesStatus = Status;
  } else {
    //
    // The string is at most 16 characters and its terminator; the buffer
    // is larger, so a driver writing past 17 bytes shows in the result.
    //
    mResult.InfoStatus         = Controller->GetInfoString (mResult.Info);
    mResult.CapabilitiesStatus = Controller->GetCapabilities (&mResult.Capabilities);
  }

  Status = gBS->LocateProtocol (&gNvsAreaProtocolGuid, NULL, (VOID **)&Nvs);
  mResult.NvsStatus = Status;
  if (!EFI_ERROR (Status)) {
    mResult.NvsAreaAddress = Nvs->Area;
    CopyMem (mResult.NvsArea, (VOID *)(UINTN)Nvs->Area, sizeof (mResult.NvsArea));
  }

  Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mResultGuid, &mResult, NULL);
}
