/** @file
  Brackets the ReadyToBoot notifications with one performance measurement
  ("ReadyToBoot", on this image's handle): its start is logged by a
  notification at TPL_NOTIFY, which runs before every TPL_CALLBACK one, and
  its end by a notification one level above TPL_APPLICATION, which the core
  runs after every TPL_CALLBACK one as the boot manager's TPL drops back.
  The board layer's ReadyToBoot notifications are all TPL_CALLBACK, so the
  bracket holds them and the platform's own at that level. The TPL of the
  closing notification is not one the UEFI specification lists; the DXE
  core accepts any level between TPL_APPLICATION and TPL_HIGH_LEVEL, and the
  probe exists only in measurement builds.
**/

#include <Uefi.h>
#include <Guid/EventGroup.h>
#include <Library/PerformanceLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PROBE_TOKEN  "ReadyToBoot"

STATIC EFI_HANDLE  mImageHandle;

STATIC
VOID
EFIAPI
ReadyToBootFirst (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  PERF_START_EX (mImageHandle, PROBE_TOKEN, NULL, 0, 0);
  gBS->CloseEvent (Event);
}

STATIC
VOID
EFIAPI
ReadyToBootLast (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  PERF_END_EX (mImageHandle, PROBE_TOKEN, NULL, 0, 0);
  gBS->CloseEvent (Event);
}

EFI_STATUS
EFIAPI
BoardPerfProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_EVENT   First;
  EFI_EVENT   Last;
  EFI_STATUS  Status;

  mImageHandle = ImageHandle;
  Status       = gBS->CreateEventEx (
                        EVT_NOTIFY_SIGNAL,
                        TPL_NOTIFY,
                        ReadyToBootFirst,
                        NULL,
                        &gEfiEventReadyToBootGuid,
                        &First
                        );
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_APPLICATION + 1,
                  ReadyToBootLast,
                  NULL,
                  &gEfiEventReadyToBootGuid,
                  &Last
                  );
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (First);
  }

  return Status;
}
