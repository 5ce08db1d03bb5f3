/*
 * Replaces fifteen boot and runtime service slots with wrappers that log each call (service,
 * phase, return address, status, key arguments, GUID and variable name) into a fixed log, then
 * forward it to the saved originals. RecorderStart copies gBS and gRT and patches the slots at
 * TPL_HIGH_LEVEL, and RecorderStop writes the copies back. Unless all callers are recorded, only
 * calls from images registered with RecorderAddImage are logged. ImageOfCaller and ImageOfCall
 * later credit each logged call to an image by return address and phase, and a CloseEvent with no
 * such image goes to the event's creator.
 */
#include "ServiceRecorder.h"

#include "DriverSupportLib.h"

namespace {

// Once the log is full, Begin returns null: later calls still reach the firmware but are not
// logged.
constexpr UINTN CALL_LOG_MAX = 2048;
// RecorderAddImage drops any image past this count, so its calls are neither filtered in nor
// attributed.
constexpr UINTN IMAGE_MAX = 16;

SERVICE_CALL mCalls[CALL_LOG_MAX];
UINTN mCallCount;
// When TRUE, Begin logs calls from every caller, including firmware code outside the registered
// images.
BOOLEAN mRecordAll;
// Guards against a second start, which would copy the wrapper pointers into mBoot and make each
// wrapper forward to itself.
BOOLEAN mActive;
// Stops logging while the slots stay hooked, so calls still pass through.
BOOLEAN mSuspended;

HARNESS_IMAGE *mImages[IMAGE_MAX];
UINTN mImageCount;

// Taken at start: wrappers forward through these copies, and RecorderStop restores the slots from
// them.
EFI_BOOT_SERVICES mBoot;
EFI_RUNTIME_SERVICES mRuntime;

// ServiceName indexes this by SERVICE_ID, so an entry's position is the id whose name it returns.
const CHAR8 *const mServiceNames[SERVICE_ID_COUNT] = {
    "CreateEvent",    "CreateEventEx",  "CloseEvent",   "SignalEvent",
    "LocateProtocol", "HandleProtocol", "LocateHandle", "RegisterProtocolNotify",
    "AllocatePages",  "AllocatePool",   "FreePool",     "SetMem",
    "Stall",          "GetVariable",    "SetVariable",
};

// Only the address range is checked here, not phase or start state. The unsigned difference keeps
// the bound exact: Base 0x1000 and Size 0x200 accept 0x11FF and reject 0x1200.
BOOLEAN InsideRegisteredImage(VOID *Caller) {
  auto Address = reinterpret_cast<UINT64>(Caller);
  for (UINTN Index = 0; Index < mImageCount; Index++) {
    const HARNESS_IMAGE *Image = mImages[Index];
    if (Image->Size != 0 && Address >= Image->Base && Address - Image->Base < Image->Size) {
      return TRUE;
    }
  }
  return FALSE;
}

// The image that created the event, as the latest CreateEvent(Ex) recorded
// before the call at Before says: the firmware may hand out the handle of a
// closed event again.
HARNESS_IMAGE *CreatorOf(EFI_EVENT Event, UINTN Before) {
  // Counts down from Before - 1 to 0, so the latest creation of a reused handle wins; Before 0
  // searches nothing.
  for (UINTN Index = Before; Index-- > 0;) {
    const SERVICE_CALL &Call = mCalls[Index];
    if ((Call.Service == SERVICE_CREATE_EVENT || Call.Service == SERVICE_CREATE_EVENT_EX) && !EFI_ERROR(Call.Status) &&
        reinterpret_cast<EFI_EVENT>(Call.Arg[3]) == Event) {
      // The creation is credited by its own caller and phase, so the event counts only if a
      // registered image created it.
      return ImageOfCaller(Call.Caller, Call.Phase);
    }
  }
  return nullptr;
}

// The entry is filled before the call goes on, so a call made from inside
// another (a notification run by SignalEvent) lands after it, in call order.
// Interrupt-time firmware code calling a service never lands here: it is not
// inside a board image. A notify function whose last act is CloseEvent may
// reach the service by a tail jump, so that the return address is the DXE
// core's; closing an event a board image created is recorded all the same.
SERVICE_CALL *Begin(SERVICE_ID Service, VOID *Caller, EFI_EVENT ClosedEvent = nullptr) {
  // A null result means the wrapper forwards the call without logging it.
  if (!mActive || mSuspended || mCallCount == CALL_LOG_MAX) {
    return nullptr;
  }
  // A CloseEvent from outside the images is still kept when the event's creator is a registered
  // image, as with the tail jump above.
  if (!mRecordAll && !InsideRegisteredImage(Caller) &&
      (ClosedEvent == nullptr || CreatorOf(ClosedEvent, mCallCount) == nullptr)) {
    return nullptr;
  }
  SERVICE_CALL *Call = &mCalls[mCallCount++];
  Call->Service = Service;
  Call->Phase = gHarnessPhase;
  Call->Caller = Caller;
  // Defaults matter: SetMem never sets a status, so it reads as success, and unset arguments read
  // as zero.
  Call->Status = EFI_SUCCESS;
  for (UINT64 &Arg : Call->Arg) {
    Arg = 0;
  }
  Call->HasGuid = FALSE;
  Call->Name[0] = 0;
  return Call;
}

VOID NoteGuid(SERVICE_CALL *Call, const EFI_GUID *Guid) {
  if (Guid != nullptr) {
    Call->HasGuid = TRUE;
    Call->Guid = *Guid;
  }
}

VOID NoteName(SERVICE_CALL *Call, const CHAR16 *Name) {
  UINTN Index = 0;
  // Stops at SERVICE_NAME_MAX - 1 characters so the terminator always fits; a null Name gives an
  // empty string.
  for (; Name != nullptr && Name[Index] != 0 && Index + 1 < SERVICE_NAME_MAX; Index++) {
    Call->Name[Index] = Name[Index];
  }
  Call->Name[Index] = 0;
}

// Must expand inside each wrapper: the wrapper's return address is the instruction after the call
// in the driver, which is what the image ranges are tested against.
#define CALLER __builtin_return_address(0)

EFI_STATUS EFIAPI RecordCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                    EFI_EVENT *Event) {
  SERVICE_CALL *Call = Begin(SERVICE_CREATE_EVENT, CALLER);
  EFI_STATUS Status = mBoot.CreateEvent(Type, Tpl, Notify, Context, Event);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = Type;
    Call->Arg[1] = Tpl;
    Call->Arg[2] = reinterpret_cast<UINT64>(Notify);
    // Arg[3] holds the new event handle that CreatorOf matches; it is zero on failure, so failed
    // creations never match.
    Call->Arg[3] = !EFI_ERROR(Status) && Event != nullptr ? reinterpret_cast<UINT64>(*Event) : 0;
  }
  return Status;
}

EFI_STATUS EFIAPI RecordCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                      const EFI_GUID *Group, EFI_EVENT *Event) {
  SERVICE_CALL *Call = Begin(SERVICE_CREATE_EVENT_EX, CALLER);
  EFI_STATUS Status = mBoot.CreateEventEx(Type, Tpl, Notify, Context, Group, Event);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = Type;
    Call->Arg[1] = Tpl;
    Call->Arg[2] = reinterpret_cast<UINT64>(Notify);
    Call->Arg[3] = !EFI_ERROR(Status) && Event != nullptr ? reinterpret_cast<UINT64>(*Event) : 0;
    NoteGuid(Call, Group);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordCloseEvent(EFI_EVENT Event) {
  SERVICE_CALL *Call = Begin(SERVICE_CLOSE_EVENT, CALLER, Event);
  EFI_STATUS Status = mBoot.CloseEvent(Event);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = reinterpret_cast<UINT64>(Event);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordSignalEvent(EFI_EVENT Event) {
  SERVICE_CALL *Call = Begin(SERVICE_SIGNAL_EVENT, CALLER);
  if (Call != nullptr) {
    // The event is stored before forwarding; only the status has to wait until the notifications
    // the signal runs have logged their own calls after this entry.
    Call->Arg[0] = reinterpret_cast<UINT64>(Event);
  }
  EFI_STATUS Status = mBoot.SignalEvent(Event);
  if (Call != nullptr) {
    Call->Status = Status;
  }
  return Status;
}

EFI_STATUS EFIAPI RecordLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  SERVICE_CALL *Call = Begin(SERVICE_LOCATE_PROTOCOL, CALLER);
  EFI_STATUS Status = mBoot.LocateProtocol(Protocol, Registration, Interface);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = !EFI_ERROR(Status) && Interface != nullptr ? reinterpret_cast<UINT64>(*Interface) : 0;
    NoteGuid(Call, Protocol);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  SERVICE_CALL *Call = Begin(SERVICE_HANDLE_PROTOCOL, CALLER);
  EFI_STATUS Status = mBoot.HandleProtocol(Handle, Protocol, Interface);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = reinterpret_cast<UINT64>(Handle);
    Call->Arg[1] = !EFI_ERROR(Status) && Interface != nullptr ? reinterpret_cast<UINT64>(*Interface) : 0;
    NoteGuid(Call, Protocol);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *BufferSize, EFI_HANDLE *Buffer) {
  SERVICE_CALL *Call = Begin(SERVICE_LOCATE_HANDLE, CALLER);
  // Read before forwarding because LocateHandle overwrites *BufferSize. A size-0 probe thus logs 0
  // in Arg[2] even when the call reports the size it needs.
  UINTN SizeIn = BufferSize != nullptr ? *BufferSize : 0;
  EFI_STATUS Status = mBoot.LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = SearchType;
    Call->Arg[1] = reinterpret_cast<UINT64>(SearchKey);
    Call->Arg[2] = SizeIn;
    // Only the first returned handle is kept.
    Call->Arg[3] = !EFI_ERROR(Status) && Buffer != nullptr ? reinterpret_cast<UINT64>(Buffer[0]) : 0;
    NoteGuid(Call, Protocol);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  SERVICE_CALL *Call = Begin(SERVICE_REGISTER_PROTOCOL_NOTIFY, CALLER);
  EFI_STATUS Status = mBoot.RegisterProtocolNotify(Protocol, Event, Registration);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = reinterpret_cast<UINT64>(Event);
    Call->Arg[1] = !EFI_ERROR(Status) && Registration != nullptr ? reinterpret_cast<UINT64>(*Registration) : 0;
    NoteGuid(Call, Protocol);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                      EFI_PHYSICAL_ADDRESS *Memory) {
  SERVICE_CALL *Call = Begin(SERVICE_ALLOCATE_PAGES, CALLER);
  // For address-directed allocation types the input holds the requested address, so both the input
  // and the resulting address are logged.
  UINT64 MemoryIn = Memory != nullptr ? *Memory : 0;
  EFI_STATUS Status = mBoot.AllocatePages(Type, MemoryType, Pages, Memory);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = Type;
    Call->Arg[1] = MemoryType;
    Call->Arg[2] = Pages;
    Call->Arg[3] = MemoryIn;
    Call->Arg[4] = !EFI_ERROR(Status) && Memory != nullptr ? *Memory : 0;
  }
  return Status;
}

EFI_STATUS EFIAPI RecordAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  SERVICE_CALL *Call = Begin(SERVICE_ALLOCATE_POOL, CALLER);
  EFI_STATUS Status = mBoot.AllocatePool(PoolType, Size, Buffer);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = PoolType;
    Call->Arg[1] = Size;
    Call->Arg[2] = !EFI_ERROR(Status) && Buffer != nullptr ? reinterpret_cast<UINT64>(*Buffer) : 0;
  }
  return Status;
}

EFI_STATUS EFIAPI RecordFreePool(VOID *Buffer) {
  SERVICE_CALL *Call = Begin(SERVICE_FREE_POOL, CALLER);
  EFI_STATUS Status = mBoot.FreePool(Buffer);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = reinterpret_cast<UINT64>(Buffer);
  }
  return Status;
}

VOID EFIAPI RecordSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  SERVICE_CALL *Call = Begin(SERVICE_SET_MEM, CALLER);
  mBoot.SetMem(Buffer, Size, Value);
  if (Call != nullptr) {
    Call->Arg[0] = reinterpret_cast<UINT64>(Buffer);
    Call->Arg[1] = Size;
    Call->Arg[2] = Value;
  }
}

EFI_STATUS EFIAPI RecordStall(UINTN Microseconds) {
  SERVICE_CALL *Call = Begin(SERVICE_STALL, CALLER);
  EFI_STATUS Status = mBoot.Stall(Microseconds);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = Microseconds;
  }
  return Status;
}

EFI_STATUS EFIAPI RecordGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                    VOID *Data) {
  SERVICE_CALL *Call = Begin(SERVICE_GET_VARIABLE, CALLER);
  UINTN SizeIn = DataSize != nullptr ? *DataSize : 0;
  EFI_STATUS Status = mRuntime.GetVariable(Name, Guid, Attributes, DataSize, Data);
  if (Call != nullptr) {
    Call->Status = Status;
    // Arg[0] and Arg[1] hold the size before and after; a probe with size 0 that fails for want of
    // space shows the needed size in Arg[1].
    Call->Arg[0] = SizeIn;
    Call->Arg[1] = DataSize != nullptr ? *DataSize : 0;
    // Logs only whether an Attributes pointer was passed, not the attributes returned.
    Call->Arg[2] = Attributes != nullptr;
    NoteGuid(Call, Guid);
    NoteName(Call, Name);
  }
  return Status;
}

EFI_STATUS EFIAPI RecordSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                    const VOID *Data) {
  SERVICE_CALL *Call = Begin(SERVICE_SET_VARIABLE, CALLER);
  EFI_STATUS Status = mRuntime.SetVariable(Name, Guid, Attributes, DataSize, Data);
  if (Call != nullptr) {
    Call->Status = Status;
    Call->Arg[0] = Attributes;
    Call->Arg[1] = DataSize;
    NoteGuid(Call, Guid);
    NoteName(Call, Name);
  }
  return Status;
}

// A changed services table carries a new CRC32 over its header and slots, as
// the UEFI specification asks of anyone who changes one.
template <typename TABLE>
VOID UpdateTableCrc(TABLE *Table) {
  // Zeroed first because the CRC field lies inside the HeaderSize bytes that are summed.
  Table->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  // Uses the saved CalculateCrc32; if it fails the field stays zero.
  if (!EFI_ERROR(mBoot.CalculateCrc32(Table, Table->Hdr.HeaderSize, &Crc))) {
    Table->Hdr.CRC32 = Crc;
  }
}

}  // namespace

UINTN gHarnessPhase;

VOID RecorderStart(BOOLEAN RecordAllCallers) {
  if (mActive) {
    return;
  }
  mRecordAll = RecordAllCallers;
  // Copied before any slot changes so the copies hold the firmware's own functions.
  mBoot = *gBS;
  mRuntime = *gRT;
  // The slots change with the TPL raised so that no notification runs
  // against a half-changed table.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->CreateEvent = RecordCreateEvent;
  gBS->CreateEventEx = RecordCreateEventEx;
  gBS->CloseEvent = RecordCloseEvent;
  gBS->SignalEvent = RecordSignalEvent;
  gBS->LocateProtocol = RecordLocateProtocol;
  gBS->HandleProtocol = RecordHandleProtocol;
  gBS->LocateHandle = RecordLocateHandle;
  gBS->RegisterProtocolNotify = RecordRegisterProtocolNotify;
  gBS->AllocatePages = RecordAllocatePages;
  gBS->AllocatePool = RecordAllocatePool;
  gBS->FreePool = RecordFreePool;
  gBS->SetMem = RecordSetMem;
  gBS->Stall = RecordStall;
  gRT->GetVariable = RecordGetVariable;
  gRT->SetVariable = RecordSetVariable;
  UpdateTableCrc(gBS);
  UpdateTableCrc(gRT);
  // Set while the TPL is still high, so the first logged call already sees a complete table.
  mActive = TRUE;
  mBoot.RestoreTPL(OldTpl);
}

VOID RecorderStop() {
  if (!mActive) {
    return;
  }
  // RaiseTPL is never hooked, so the saved copy calls the same function as gBS.
  EFI_TPL OldTpl = mBoot.RaiseTPL(TPL_HIGH_LEVEL);
  gBS->CreateEvent = mBoot.CreateEvent;
  gBS->CreateEventEx = mBoot.CreateEventEx;
  gBS->CloseEvent = mBoot.CloseEvent;
  gBS->SignalEvent = mBoot.SignalEvent;
  gBS->LocateProtocol = mBoot.LocateProtocol;
  gBS->HandleProtocol = mBoot.HandleProtocol;
  gBS->LocateHandle = mBoot.LocateHandle;
  gBS->RegisterProtocolNotify = mBoot.RegisterProtocolNotify;
  gBS->AllocatePages = mBoot.AllocatePages;
  gBS->AllocatePool = mBoot.AllocatePool;
  gBS->FreePool = mBoot.FreePool;
  gBS->SetMem = mBoot.SetMem;
  gBS->Stall = mBoot.Stall;
  gRT->GetVariable = mRuntime.GetVariable;
  gRT->SetVariable = mRuntime.SetVariable;
  UpdateTableCrc(gBS);
  UpdateTableCrc(gRT);
  mActive = FALSE;
  mBoot.RestoreTPL(OldTpl);
}

VOID RecorderSuspend(BOOLEAN Suspended) { mSuspended = Suspended; }

// Leaves the hooks, suspension and mode as they are; the image pointers are dropped, not freed.
VOID RecorderReset() {
  mCallCount = 0;
  mImageCount = 0;
}

// Only the pointer is kept, so the image must stay alive while calls are attributed; the order
// added is the order searched.
VOID RecorderAddImage(HARNESS_IMAGE *Image) {
  if (mImageCount < IMAGE_MAX) {
    mImages[mImageCount++] = Image;
  }
}

UINTN RecorderImageCount() { return mImageCount; }

HARNESS_IMAGE *RecorderImageAt(UINTN Index) { return mImages[Index]; }

HARNESS_IMAGE *ImageOfCaller(VOID *Caller, UINTN Phase) {
  auto Address = reinterpret_cast<UINT64>(Caller);
  // The latest image first: memory of an image that was unloaded may hold a
  // later one.
  for (UINTN Index = mImageCount; Index-- > 0;) {
    HARNESS_IMAGE *Image = mImages[Index];
    // Skips images that were not started, have no placed range, or were loaded after the call's
    // phase.
    if (!Image->Started || Image->Size == 0 || Phase < Image->LoadPhase) {
      continue;
    }
    // An image whose entry failed is credited only with calls from its own load phase; later calls
    // in its old range are not attributed to it.
    if (EFI_ERROR(Image->EntryStatus) && Phase != Image->LoadPhase) {
      continue;
    }
    if (Address >= Image->Base && Address - Image->Base < Image->Size) {
      return Image;
    }
  }
  return nullptr;
}

HARNESS_IMAGE *ImageOfCall(const SERVICE_CALL &Call) {
  HARNESS_IMAGE *Image = ImageOfCaller(Call.Caller, Call.Phase);
  if (Image == nullptr && Call.Service == SERVICE_CLOSE_EVENT) {
    // The entry's index comes from its address in mCalls, so Call must refer into the log, as
    // RecordedCallAt returns it; only earlier entries are searched.
    Image = CreatorOf(reinterpret_cast<EFI_EVENT>(Call.Arg[0]), static_cast<UINTN>(&Call - mCalls));
  }
  return Image;
}

BOOLEAN CallIsFrom(const SERVICE_CALL &Call, const HARNESS_IMAGE *Image) {
  // A null image never matches, even for calls that no image is credited with.
  return Image != nullptr && ImageOfCall(Call) == Image;
}

UINTN RecordedCallCount() { return mCallCount; }

// Index must be below RecordedCallCount; it is not checked.
const SERVICE_CALL &RecordedCallAt(UINTN Index) { return mCalls[Index]; }

// An id past the table gives "?".
const CHAR8 *ServiceName(SERVICE_ID Service) { return Service < SERVICE_ID_COUNT ? mServiceNames[Service] : "?"; }
