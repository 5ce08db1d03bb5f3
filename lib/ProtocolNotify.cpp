/*
 * Creates the signal event first because RegisterProtocolNotify needs its handle; a CreateEvent
 * error returns at once, with nothing registered.
 */
#include "DriverSupportLib.h"

EFI_STATUS CreateProtocolNotifyEvent(const EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, EFI_EVENT *Event, VOID **Registration) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NotifyContext, Event);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->RegisterProtocolNotify(ProtocolGuid, *Event, Registration);
}
