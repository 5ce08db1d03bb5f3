// Records the firmware calls the board images make. The harness puts its own
// functions into the slots of the boot and runtime services tables that the
// drivers use (the drivers read every service pointer from those tables at
// the time of the call), notes the caller's return address, the harness phase
// and the arguments that matter, and passes the call on to the firmware's own
// service unchanged. The original slots come back with RecorderStop.
//
// A call is attributed to an image by its return address: the image whose
// loaded range holds it and which was in memory during that phase.
#pragma once

#include "uefi/Uefi.h"

enum SERVICE_ID : UINT32 {
  SERVICE_CREATE_EVENT,
  SERVICE_CREATE_EVENT_EX,
  SERVICE_CLOSE_EVENT,
  SERVICE_SIGNAL_EVENT,
  SERVICE_LOCATE_PROTOCOL,
  SERVICE_HANDLE_PROTOCOL,
  SERVICE_LOCATE_HANDLE,
  SERVICE_REGISTER_PROTOCOL_NOTIFY,
  SERVICE_ALLOCATE_PAGES,
  SERVICE_ALLOCATE_POOL,
  SERVICE_FREE_POOL,
  SERVICE_SET_MEM,
  SERVICE_STALL,
  SERVICE_GET_VARIABLE,
  SERVICE_SET_VARIABLE,
  SERVICE_ID_COUNT
};

// The harness's current phase (setup, loading image N, a ReadyToBoot signal,
// ...); every recorded call and SMBus transaction carries it.
extern UINTN gHarnessPhase;

constexpr UINTN SERVICE_NAME_MAX = 32;

struct SERVICE_CALL {
  SERVICE_ID Service;
  UINTN Phase;
  VOID *Caller;
  EFI_STATUS Status;
  // Per service, in the order of its arguments; outputs as the firmware left them:
  //   CreateEvent(Ex): Type, NotifyTpl, NotifyFunction, Event   (Guid: the group)
  //   CloseEvent / SignalEvent: Event
  //   LocateProtocol: Interface                                 (Guid: the protocol)
  //   HandleProtocol: Handle, Interface                         (Guid: the protocol)
  //   LocateHandle: SearchType, SearchKey, BufferSize in, first handle
  //   RegisterProtocolNotify: Event, Registration               (Guid: the protocol)
  //   AllocatePages: Type, MemoryType, Pages, Memory in, Memory out
  //   AllocatePool: PoolType, Size, Buffer
  //   FreePool: Buffer
  //   SetMem: Buffer, Size, Value
  //   Stall: Microseconds
  //   GetVariable: DataSize in, DataSize out, attributes requested  (Guid, Name)
  //   SetVariable: Attributes, DataSize                             (Guid, Name)
  UINT64 Arg[5];
  BOOLEAN HasGuid;
  EFI_GUID Guid;
  CHAR16 Name[SERVICE_NAME_MAX];
};

struct HARNESS_IMAGE {
  const CHAR8 *Name;
  // Harness phase in which the image was loaded and started.
  UINTN LoadPhase;
  BOOLEAN Present;  // the platform has the image
  BOOLEAN Started;  // its entry point ran
  EFI_HANDLE Handle;
  UINT64 Base;
  UINT64 Size;
  EFI_STATUS EntryStatus;
};

// Slots are taken over; calls from the board images are recorded from now on.
// With RecordAllCallers the harness records every caller (used where nothing
// else calls the services while the harness runs); otherwise only callers
// inside an image registered with RecorderAddImage.
VOID RecorderStart(BOOLEAN RecordAllCallers);
VOID RecorderStop();
// While suspended nothing is recorded: the harness's own bookkeeping calls
// (walking the protocol database) are not the subject.
VOID RecorderSuspend(BOOLEAN Suspended);

// Forgets every recorded call and registered image.
VOID RecorderReset();
VOID RecorderAddImage(HARNESS_IMAGE *Image);
UINTN RecorderImageCount();
HARNESS_IMAGE *RecorderImageAt(UINTN Index);
// The image a return address lies in, for a call or SMBus transaction made
// in the given phase, or NULL.
HARNESS_IMAGE *ImageOfCaller(VOID *Caller, UINTN Phase);
// The image a recorded call came from: by its return address, or, for a
// CloseEvent reached by a tail jump from a notify function, the image that
// created the event.
HARNESS_IMAGE *ImageOfCall(const SERVICE_CALL &Call);
BOOLEAN CallIsFrom(const SERVICE_CALL &Call, const HARNESS_IMAGE *Image);

UINTN RecordedCallCount();
const SERVICE_CALL &RecordedCallAt(UINTN Index);
const CHAR8 *ServiceName(SERVICE_ID Service);
