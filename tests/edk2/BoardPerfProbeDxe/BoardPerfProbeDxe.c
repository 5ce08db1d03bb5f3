/** @file
  Brackets the ReadyToBoot notifications with one performance measurement
  ("ReadyToBoot", on this image's handle). Its start is logged by a
  ReadyToBoot notification at TPL_NOTIFY, which runs before every
  TPL_CALLBACK one; its end by a status code listener on the progress code
  the boot manager reports once the signal has returned
  (EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT). The board layer's ReadyToBoot
  notifications are all TPL_CALLBACK, so the bracket holds them, the
  platform's own and any TPL_NOTIFY one registered after this probe's.
**/

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Guid/EventGroup.h>
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ReportStatusCodeHandler.h>

#define PROBE_TOKEN  "ReadyToBoot"

STATIC EFI_HANDLE                mImageHandle;
STATIC EFI_RSC_HANDLER_PROTOCOL  *mRscHandler;
STATIC BOOLEAN                   mStarted;

STATIC
VOID
EFIAPI
ReadyToBootFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  PERF_START_EX (mImageHandle, PROBE_TOKEN, NULL, 0, 0);
  mStarted = TRUE;
  gBS->CloseEvent (Event);
}

STATIC
EFI_STATUS
EFIAPI
ReadyToBootReported (
  IN EFI_STATUS_CODE_TYPE   CodeType,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN EFI_GUID               *CallerId,
  IN EFI_STATUS_CODE_DATA   *Data
  )
{
  if (mStarted &&
      ((CodeType & EFI_STATUS_CODE_TYPE_MASK) == EFI_PROGRESS_CODE) &&
      (Value == (EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_DXE_BS_PC_READY_TO_BOOT_EVENT)))
  {
    PERF_END_EX (mImageHandle, PROBE_TOKEN, NULL, 0, 0);
    mStarted = FALSE;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
BoardPerfProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_EVENT   First;
  EFI_STATUS  Status;

  mImageHandle = ImageHandle;
  Status       = gBS->LocateProtocol (&gEfiRscHandlerProtocolGuid, NULL, (VOID **)&mRscHandler);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // The router hands the code on through an event at TPL_CALLBACK, which
  // runs as soon as the boot manager's report returns (it reports at
  // TPL_APPLICATION, right after the signal).
  //
  Status = mRscHandler->Register (ReadyToBootReported, TPL_CALLBACK);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_NOTIFY,
                  ReadyToBootFirst,
                  NULL,
                  &gEfiEventReadyToBootGuid,
                  &First
                  );
  if (EFI_ERROR (Status)) {
    mRscHandler->Unregister (ReadyToBootReported);
  }

  return Status;
}
