#include "DxeCore.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim {

DxeCore *DxeCore::Instance = nullptr;

// ---- FaultPlan ------------------------------------------------------------------------
void FaultPlan::FailCall(const std::string &Service, unsigned N, EFI_STATUS Status) { Nth[{Service, N}] = Status; }
void FaultPlan::FailEvery(const std::string &Service, EFI_STATUS Status) { Every[Service] = Status; }
void FaultPlan::Clear() {
  Nth.clear();
  Every.clear();
}
std::optional<EFI_STATUS> FaultPlan::OnCall(const std::string &Service) {
  unsigned N = ++Counts[Service];
  auto Hit = Nth.find({Service, N});
  if (Hit != Nth.end()) {
    return Hit->second;
  }
  auto All = Every.find(Service);
  if (All != Every.end()) {
    return All->second;
  }
  return std::nullopt;
}
unsigned FaultPlan::CallCount(const std::string &Service) const {
  auto Found = Counts.find(Service);
  return Found == Counts.end() ? 0 : Found->second;
}

// ---- RegisterBus ------------------------------------------------------------------------
void RegisterBus::Map(uint64_t Base, uint64_t Size, MmioDevice *Device) { Windows.push_back({Base, Size, Device}); }
void RegisterBus::Unmap(MmioDevice *Device) {
  Windows.erase(std::remove_if(Windows.begin(), Windows.end(), [&](const Window &W) { return W.Device == Device; }),
                Windows.end());
}
const RegisterBus::Window *RegisterBus::Find(uint64_t Address) const {
  for (const auto &W : Windows) {
    if (Address >= W.Base && Address - W.Base < W.Size) {
      return &W;
    }
  }
  return nullptr;
}
uint32_t RegisterBus::Read(uint64_t Address, unsigned Width) {
  const Window *W = Find(Address);
  if (W == nullptr) {
    return Width == 1 ? 0xFF : 0xFFFFFFFF;
  }
  return W->Device->Read(Address - W->Base, Width);
}
void RegisterBus::Write(uint64_t Address, unsigned Width, uint32_t Value) {
  const Window *W = Find(Address);
  if (W != nullptr) {
    W->Device->Write(Address - W->Base, Width, Value);
  }
}

// ---- VariableStore ------------------------------------------------------------------------
std::string VariableStore::Key(const std::u16string &Name, const EFI_GUID &Guid) {
  std::string Result(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
  Result.append(reinterpret_cast<const char *>(Name.data()), Name.size() * 2);
  return Result;
}
void VariableStore::Set(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                        UINT32 Attributes) {
  Variables[Key(Name, Guid)] = {Name, Guid, {Attributes, std::move(Data)}};
}
void VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) { Variables.erase(Key(Name, Guid)); }
const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto Found = Variables.find(Key(Name, Guid));
  return Found == Variables.end() ? nullptr : &Found->second.Value;
}
Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = Variables.find(Key(Name, Guid));
  return Found == Variables.end() ? nullptr : &Found->second.Value;
}
std::vector<std::pair<std::u16string, EFI_GUID>> VariableStore::Names() const {
  std::vector<std::pair<std::u16string, EFI_GUID>> Result;
  for (const auto &Entry : Variables) {
    Result.push_back({Entry.second.Name, Entry.second.Guid});
  }
  return Result;
}

std::u16string Utf16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t C : Text) {
    Result += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Result;
}

static std::u16string NameOf(const CHAR16 *Name) {
  std::u16string Result;
  for (; Name != nullptr && *Name != 0; Name++) {
    Result += *Name;
  }
  return Result;
}

// ---- Service thunks ----------------------------------------------------------------------
// The images call these through the tables with the firmware calling
// convention; each forwards to the active core.
namespace {

DxeCore &C() { return DxeCore::Current(); }

#define INJECT(Name)                                      \
  if (auto Fault = C().Enter(Name)) {                     \
    return C().Record(Name, "", *Fault, /*Injected=*/true); \
  }

EFI_TPL EFIAPI SvcRaiseTpl(EFI_TPL NewTpl) { return C().Raise(NewTpl); }
VOID EFIAPI SvcRestoreTpl(EFI_TPL OldTpl) { C().Restore(OldTpl); }

EFI_STATUS EFIAPI SvcAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory) {
  INJECT("AllocatePages");
  return C().DoAllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI SvcFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  INJECT("FreePages");
  return C().DoFreePages(Memory, Pages);
}
EFI_STATUS EFIAPI SvcAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  INJECT("AllocatePool");
  return C().DoAllocatePool(Type, Size, Buffer);
}
EFI_STATUS EFIAPI SvcFreePool(VOID *Buffer) {
  INJECT("FreePool");
  return C().DoFreePool(Buffer);
}
EFI_STATUS EFIAPI SvcCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                 EFI_EVENT *Event) {
  INJECT("CreateEvent");
  return C().DoCreateEvent(Type, NotifyTpl, Notify, Context, nullptr, Event);
}
EFI_STATUS EFIAPI SvcCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                   const EFI_GUID *Group, EFI_EVENT *Event) {
  INJECT("CreateEventEx");
  return C().DoCreateEvent(Type, NotifyTpl, Notify, Context, Group, Event);
}
EFI_STATUS EFIAPI SvcSignalEvent(EFI_EVENT Event) {
  INJECT("SignalEvent");
  return C().DoSignalEvent(Event);
}
EFI_STATUS EFIAPI SvcCloseEvent(EFI_EVENT Event) {
  INJECT("CloseEvent");
  return C().DoCloseEvent(Event);
}
EFI_STATUS EFIAPI SvcCheckEvent(EFI_EVENT Event) {
  INJECT("CheckEvent");
  return C().DoCheckEvent(Event);
}
EFI_STATUS EFIAPI SvcInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                              EFI_INTERFACE_TYPE Type, VOID *Interface) {
  INJECT("InstallProtocolInterface");
  if (Type != EFI_NATIVE_INTERFACE) {
    return C().Record("InstallProtocolInterface", "interface type", EFI_INVALID_PARAMETER);
  }
  EFI_TPL Old = C().Raise(TPL_NOTIFY);
  EFI_STATUS Status = C().DoInstall(Handle, Protocol, Interface);
  C().Restore(Old);
  return Status;
}
EFI_STATUS EFIAPI SvcUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  INJECT("UninstallProtocolInterface");
  return C().DoUninstall(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI SvcReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old,
                                                VOID *New) {
  INJECT("ReinstallProtocolInterface");
  EFI_STATUS Status = C().DoUninstall(Handle, Protocol, Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_TPL OldTpl = C().Raise(TPL_NOTIFY);
  Status = C().DoInstall(&Handle, Protocol, New);
  C().Restore(OldTpl);
  return Status;
}
EFI_STATUS EFIAPI SvcHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  INJECT("HandleProtocol");
  return C().DoHandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI SvcOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE,
                                  EFI_HANDLE, UINT32) {
  INJECT("OpenProtocol");
  return C().DoHandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI SvcRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  INJECT("RegisterProtocolNotify");
  return C().DoRegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI SvcLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *Key,
                                  UINTN *BufferSize, EFI_HANDLE *Buffer) {
  INJECT("LocateHandle");
  return C().DoLocateHandle(Type, Protocol, Key, BufferSize, Buffer);
}
EFI_STATUS EFIAPI SvcLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *Key,
                                        UINTN *Count, EFI_HANDLE **Buffer) {
  INJECT("LocateHandleBuffer");
  return C().DoLocateHandleBuffer(Type, Protocol, Key, Count, Buffer);
}
EFI_STATUS EFIAPI SvcLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  INJECT("LocateProtocol");
  return C().DoLocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI SvcProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  INJECT("ProtocolsPerHandle");
  return C().DoProtocolsPerHandle(Handle, Buffer, Count);
}

// Installs (Guid, Interface) pairs from a variadic list ending in NULL, with
// the all-or-nothing rule of the UEFI specification: on a failure every pair
// installed so far is removed again and a handle created here is freed.
EFI_STATUS InstallPairs(EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Original = *Handle;
  EFI_TPL Old = C().Raise(TPL_NOTIFY);
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Done = 0;
  for (; Done < Pairs.size(); Done++) {
    Status = C().DoInstall(Handle, Pairs[Done].first, Pairs[Done].second);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    while (Done > 0) {
      Done--;
      C().DoUninstall(*Handle, Pairs[Done].first, Pairs[Done].second);
    }
    *Handle = Original;
  }
  C().Restore(Old);
  return Status;
}

// The (GUID, interface) pairs of a variadic protocol list, up to its NULL.
std::vector<std::pair<const EFI_GUID *, void *>> ReadProtocolPairs(__builtin_ms_va_list &Args) {
  std::vector<std::pair<const EFI_GUID *, void *>> Pairs;
  for (;;) {
    const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    void *Interface = __builtin_va_arg(Args, void *);
    Pairs.push_back({Guid, Interface});
  }
}

EFI_STATUS EFIAPI SvcInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  INJECT("InstallMultipleProtocolInterfaces");
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = ReadProtocolPairs(Args);
  __builtin_ms_va_end(Args);
  std::string Detail;
  for (const auto &Pair : Pairs) {
    Detail += (Detail.empty() ? "" : ", ") + GuidName(*Pair.first);
  }
  // The individual installs are recorded as they happen; this line shows the
  // caller's request and its overall result.
  EFI_STATUS Status = InstallPairs(Handle, Pairs);
  return C().Record("InstallMultipleProtocolInterfaces", Detail, Status);
}

EFI_STATUS EFIAPI SvcUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  INJECT("UninstallMultipleProtocolInterfaces");
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = ReadProtocolPairs(Args);
  __builtin_ms_va_end(Args);
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Done = 0;
  for (; Done < Pairs.size(); Done++) {
    Status = C().DoUninstall(Handle, Pairs[Done].first, Pairs[Done].second);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Put back what was removed, as the UEFI specification requires.
    EFI_TPL Old = C().Raise(TPL_NOTIFY);
    while (Done > 0) {
      Done--;
      EFI_HANDLE Same = Handle;
      C().DoInstall(&Same, Pairs[Done].first, Pairs[Done].second);
    }
    C().Restore(Old);
    Status = EFI_INVALID_PARAMETER;
  }
  return C().Record("UninstallMultipleProtocolInterfaces", "", Status);
}

EFI_STATUS EFIAPI SvcStall(UINTN Microseconds) {
  INJECT("Stall");
  return C().DoStall(Microseconds);
}

VOID EFIAPI SvcCopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  C().Enter("CopyMem");
  std::memmove(Destination, Source, Length);
  C().Record("CopyMem", std::to_string(Length) + " bytes", EFI_SUCCESS);
}
VOID EFIAPI SvcSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  C().Enter("SetMem");
  std::memset(Buffer, Value, Size);
  C().Record("SetMem", std::to_string(Size) + " bytes of " + Hex(Value, 2), EFI_SUCCESS);
}

EFI_STATUS EFIAPI SvcGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                 VOID *Data) {
  INJECT("GetVariable");
  return C().DoGetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI SvcSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                 const VOID *Data) {
  INJECT("SetVariable");
  return C().DoSetVariable(Name, Guid, Attributes, DataSize, Data);
}

// Services no driver of this board layer needs. They answer EFI_UNSUPPORTED
// and leave a trace line, so a driver that starts using one shows up.
template <typename... Args>
EFI_STATUS EFIAPI SvcUnsupported(Args...) {
  return C().Record("UnsupportedService", "", EFI_UNSUPPORTED);
}

VOID EFIAPI SvcResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {
  C().Record("ResetSystem", "", EFI_UNSUPPORTED);
}

}  // namespace

// ---- DxeCore --------------------------------------------------------------------------
DxeCore::DxeCore() {
  if (Instance != nullptr) {
    throw std::logic_error("only one DxeCore may be active at a time");
  }
  Instance = this;
  Tables = std::make_unique<AcpiTables>(*this);
  PcdDb = std::make_unique<PcdDatabase>(*this);
  BuildTables();
}

DxeCore::~DxeCore() {
  for (auto It = LoadedImages.rbegin(); It != LoadedImages.rend(); ++It) {
    if ((*It)->Library != nullptr) {
      dlclose((*It)->Library);
    }
  }
  for (const auto &A : Allocs) {
    if (A.Pages) {
      munmap(A.Address, A.Size);
    } else {
      std::free(A.Address);
    }
  }
  Tables.reset();
  Instance = nullptr;
}

DxeCore &DxeCore::Current() {
  if (Instance == nullptr) {
    std::fprintf(stderr, "firmware service called with no active DxeCore\n");
    std::abort();
  }
  return *Instance;
}

void DxeCore::BuildTables() {
  Bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  Bs.RaiseTPL = SvcRaiseTpl;
  Bs.RestoreTPL = SvcRestoreTpl;
  Bs.AllocatePages = SvcAllocatePages;
  Bs.FreePages = SvcFreePages;
  Bs.GetMemoryMap = SvcUnsupported<UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *>;
  Bs.AllocatePool = SvcAllocatePool;
  Bs.FreePool = SvcFreePool;
  Bs.CreateEvent = SvcCreateEvent;
  Bs.SetTimer = SvcUnsupported<EFI_EVENT, EFI_TIMER_DELAY, UINT64>;
  Bs.WaitForEvent = SvcUnsupported<UINTN, EFI_EVENT *, UINTN *>;
  Bs.SignalEvent = SvcSignalEvent;
  Bs.CloseEvent = SvcCloseEvent;
  Bs.CheckEvent = SvcCheckEvent;
  Bs.InstallProtocolInterface = SvcInstallProtocolInterface;
  Bs.ReinstallProtocolInterface = SvcReinstallProtocolInterface;
  Bs.UninstallProtocolInterface = SvcUninstallProtocolInterface;
  Bs.HandleProtocol = SvcHandleProtocol;
  Bs.Reserved = nullptr;
  Bs.RegisterProtocolNotify = SvcRegisterProtocolNotify;
  Bs.LocateHandle = SvcLocateHandle;
  Bs.LocateDevicePath = SvcUnsupported<const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *>;
  Bs.InstallConfigurationTable = SvcUnsupported<const EFI_GUID *, VOID *>;
  Bs.LoadImage = SvcUnsupported<BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *>;
  Bs.StartImage = SvcUnsupported<EFI_HANDLE, UINTN *, CHAR16 **>;
  Bs.Exit = SvcUnsupported<EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *>;
  Bs.UnloadImage = SvcUnsupported<EFI_HANDLE>;
  Bs.ExitBootServices = SvcUnsupported<EFI_HANDLE, UINTN>;
  Bs.GetNextMonotonicCount = SvcUnsupported<UINT64 *>;
  Bs.Stall = SvcStall;
  Bs.SetWatchdogTimer = SvcUnsupported<UINTN, UINT64, UINTN, CHAR16 *>;
  Bs.ConnectController = SvcUnsupported<EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN>;
  Bs.DisconnectController = SvcUnsupported<EFI_HANDLE, EFI_HANDLE, EFI_HANDLE>;
  Bs.OpenProtocol = SvcOpenProtocol;
  Bs.CloseProtocol = SvcUnsupported<EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE>;
  Bs.OpenProtocolInformation =
      SvcUnsupported<EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *>;
  Bs.ProtocolsPerHandle = SvcProtocolsPerHandle;
  Bs.LocateHandleBuffer = SvcLocateHandleBuffer;
  Bs.LocateProtocol = SvcLocateProtocol;
  Bs.InstallMultipleProtocolInterfaces = SvcInstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = SvcUninstallMultipleProtocolInterfaces;
  Bs.CalculateCrc32 = SvcUnsupported<VOID *, UINTN, UINT32 *>;
  Bs.CopyMem = SvcCopyMem;
  Bs.SetMem = SvcSetMem;
  Bs.CreateEventEx = SvcCreateEventEx;

  Rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  Rt.GetTime = SvcUnsupported<EFI_TIME *, EFI_TIME_CAPABILITIES *>;
  Rt.SetTime = SvcUnsupported<EFI_TIME *>;
  Rt.GetWakeupTime = SvcUnsupported<BOOLEAN *, BOOLEAN *, EFI_TIME *>;
  Rt.SetWakeupTime = SvcUnsupported<BOOLEAN, EFI_TIME *>;
  Rt.SetVirtualAddressMap = SvcUnsupported<UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *>;
  Rt.ConvertPointer = SvcUnsupported<UINTN, VOID **>;
  Rt.GetVariable = SvcGetVariable;
  Rt.GetNextVariableName = SvcUnsupported<UINTN *, CHAR16 *, EFI_GUID *>;
  Rt.SetVariable = SvcSetVariable;
  Rt.GetNextHighMonotonicCount = SvcUnsupported<UINT32 *>;
  Rt.ResetSystem = SvcResetSystem;
  Rt.UpdateCapsule = SvcUnsupported<EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS>;
  Rt.QueryCapsuleCapabilities = SvcUnsupported<EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *>;
  Rt.QueryVariableInfo = SvcUnsupported<UINT32, UINT64 *, UINT64 *, UINT64 *>;

  static CHAR16 Vendor[] = u"Board simulator";
  St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  St.FirmwareVendor = Vendor;
  St.FirmwareRevision = 0x00010000;
  St.BootServices = &Bs;
  St.RuntimeServices = &Rt;
}

std::optional<EFI_STATUS> DxeCore::Enter(const char *Service) {
  std::optional<EFI_STATUS> Fault = Plan.OnCall(Service);
  TraceLog.Entries.push_back({Service, Plan.CallCount(Service), Active, TraceLog.Calls.size()});
  return Fault;
}

EFI_STATUS DxeCore::Record(const char *Service, const std::string &Detail, EFI_STATUS Status, bool Injected) {
  TraceLog.Calls.push_back({TraceLog.NextSeq(), ClockUs, Active, Service, Detail, Status, Injected});
  return Status;
}

void DxeCore::Note(const std::string &Text) { TraceLog.Notes.push_back({TraceLog.NextSeq(), Text}); }

// ---- TPL and events -----------------------------------------------------------------------
EFI_TPL DxeCore::Raise(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl;
  if (NewTpl < Tpl) {
    // Lowering through RaiseTPL is a caller bug the UEFI specification forbids.
    Note("RaiseTPL to a lower level " + std::to_string(NewTpl) + " from " + std::to_string(Tpl));
  }
  Tpl = NewTpl;
  return Old;
}

void DxeCore::Restore(EFI_TPL OldTpl) {
  Tpl = OldTpl;
  DispatchNotifications();
}

DxeCore::EventRecord *DxeCore::FindEvent(EFI_EVENT Event) const {
  auto Found = Events.find(Event);
  return Found == Events.end() ? nullptr : Found->second.get();
}

EFI_STATUS DxeCore::DoCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const void *Context,
                                  const EFI_GUID *Group, EFI_EVENT *Event) {
  const char *Service = Group != nullptr ? "CreateEventEx" : "CreateEvent";
  std::string Detail = Hex(Type) + ", TPL " + std::to_string(NotifyTpl) + (Group ? ", " + GuidName(*Group) : "");
  if (Event == nullptr) {
    return Record(Service, Detail, EFI_INVALID_PARAMETER);
  }
  bool Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if (Notifies && (Notify == nullptr ||
                   (NotifyTpl != TPL_APPLICATION && NotifyTpl != TPL_CALLBACK && NotifyTpl != TPL_NOTIFY))) {
    return Record(Service, Detail, EFI_INVALID_PARAMETER);
  }
  if ((Type & EVT_NOTIFY_SIGNAL) && (Type & EVT_NOTIFY_WAIT)) {
    return Record(Service, Detail, EFI_INVALID_PARAMETER);
  }
  auto Rec = std::make_unique<EventRecord>();
  Rec->Id = NextEventId++;
  Rec->Type = Type;
  Rec->NotifyTpl = NotifyTpl;
  Rec->Notify = Notify;
  Rec->Context = const_cast<void *>(Context);
  Rec->InGroup = Group != nullptr;
  Rec->Group = Group != nullptr ? *Group : EFI_GUID{};
  EFI_EVENT Handle = Rec.get();
  Events[Handle] = std::move(Rec);
  *Event = Handle;
  return Record(Service, Detail + " -> event #" + std::to_string(Events[Handle]->Id), EFI_SUCCESS);
}

void DxeCore::SignalOne(EventRecord &Event) {
  if (Event.Signaled) {
    return;
  }
  Event.Signaled = true;
  if ((Event.Type & EVT_NOTIFY_SIGNAL) && !Event.Queued) {
    Event.Queued = true;
    Pending.push_back(&Event);
  }
}

EFI_STATUS DxeCore::DoSignalEvent(EFI_EVENT Event) {
  EventRecord *Rec = FindEvent(Event);
  if (Rec == nullptr) {
    return Record("SignalEvent", "unknown event", EFI_INVALID_PARAMETER);
  }
  Record("SignalEvent", "event #" + std::to_string(Rec->Id), EFI_SUCCESS);
  if (Rec->InGroup) {
    EFI_GUID Group = Rec->Group;
    for (auto &Entry : Events) {
      if (Entry.second->InGroup && CompareGuid(Entry.second->Group, Group)) {
        SignalOne(*Entry.second);
      }
    }
  } else {
    SignalOne(*Rec);
  }
  DispatchNotifications();
  return EFI_SUCCESS;
}

void DxeCore::SignalEventGroup(const EFI_GUID &Group) {
  Note("-- signal event group " + GuidName(Group));
  for (auto &Entry : Events) {
    if (Entry.second->InGroup && CompareGuid(Entry.second->Group, Group)) {
      SignalOne(*Entry.second);
    }
  }
  DispatchNotifications();
}

void DxeCore::DispatchNotifications() {
  for (;;) {
    // The highest TPL first; first come, first served within a TPL.
    auto Next = Pending.end();
    for (auto It = Pending.begin(); It != Pending.end(); ++It) {
      if ((*It)->NotifyTpl > Tpl && (Next == Pending.end() || (*It)->NotifyTpl > (*Next)->NotifyTpl)) {
        Next = It;
      }
    }
    if (Next == Pending.end()) {
      return;
    }
    EventRecord *Rec = *Next;
    Pending.erase(Next);
    Rec->Queued = false;
    Rec->Signaled = false;
    if (Rec->Dangling) {
      continue;
    }
    EFI_TPL Saved = Tpl;
    Tpl = Rec->NotifyTpl;
    std::string SavedActive = Active;
    LoadedImage *Owner = ImageOwning(reinterpret_cast<const void *>(Rec->Notify));
    Active = Owner != nullptr ? Owner->Name : "";
    // The record may be freed by CloseEvent inside the notify function; only
    // the copies taken here are used afterwards.
    EFI_EVENT_NOTIFY Notify = Rec->Notify;
    void *Context = Rec->Context;
    FillStack();
    Notify(static_cast<EFI_EVENT>(Rec), Context);
    Active = SavedActive;
    Tpl = Saved;
  }
}

EFI_STATUS DxeCore::DoCloseEvent(EFI_EVENT Event) {
  auto Found = Events.find(Event);
  if (Found == Events.end()) {
    return Record("CloseEvent", "unknown event", EFI_INVALID_PARAMETER);
  }
  uint64_t Id = Found->second->Id;
  Pending.erase(std::remove(Pending.begin(), Pending.end(), Found->second.get()), Pending.end());
  Registrations.erase(std::remove_if(Registrations.begin(), Registrations.end(),
                                     [&](const auto &R) { return R->Event == Event; }),
                      Registrations.end());
  Events.erase(Found);
  return Record("CloseEvent", "event #" + std::to_string(Id), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoCheckEvent(EFI_EVENT Event) {
  EventRecord *Rec = FindEvent(Event);
  if (Rec == nullptr || (Rec->Type & EVT_NOTIFY_SIGNAL)) {
    return Record("CheckEvent", "", EFI_INVALID_PARAMETER);
  }
  if (Rec->Signaled) {
    Rec->Signaled = false;
    return Record("CheckEvent", "", EFI_SUCCESS);
  }
  return Record("CheckEvent", "", EFI_NOT_READY);
}

size_t DxeCore::LiveEventCount() const {
  return std::count_if(Events.begin(), Events.end(), [](const auto &E) { return !E.second->Dangling; });
}

size_t DxeCore::LiveEventCount(const LoadedImage &Image) const {
  return std::count_if(Events.begin(), Events.end(), [&](const auto &E) {
    return !E.second->Dangling && Image.Contains(reinterpret_cast<const void *>(E.second->Notify));
  });
}

size_t DxeCore::EventsInGroup(const EFI_GUID &Group) const {
  return std::count_if(Events.begin(), Events.end(), [&](const auto &E) {
    return !E.second->Dangling && E.second->InGroup && CompareGuid(E.second->Group, Group);
  });
}

// ---- Protocol database --------------------------------------------------------------------
DxeCore::HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) const {
  for (const auto &H : Handles) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

bool DxeCore::IsHandle(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }

EFI_STATUS DxeCore::DoInstall(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface) {
  if (Handle == nullptr || Guid == nullptr) {
    return Record("InstallProtocolInterface", "", EFI_INVALID_PARAMETER);
  }
  std::string Detail = GuidName(*Guid);
  HandleRecord *Rec = nullptr;
  if (*Handle != nullptr) {
    Rec = FindHandle(*Handle);
    if (Rec == nullptr) {
      return Record("InstallProtocolInterface", Detail + " on an unknown handle", EFI_INVALID_PARAMETER);
    }
    for (const auto &Entry : Rec->Protocols) {
      if (CompareGuid(Entry.Guid, *Guid)) {
        return Record("InstallProtocolInterface", Detail + " already on the handle", EFI_INVALID_PARAMETER);
      }
    }
  } else {
    Handles.push_back(std::make_unique<HandleRecord>());
    Rec = Handles.back().get();
    *Handle = Rec;
  }
  Rec->Protocols.push_back({*Guid, Interface});
  for (auto &Reg : Registrations) {
    if (CompareGuid(Reg->Guid, *Guid)) {
      Reg->NewHandles.push_back(Rec);
      if (EventRecord *Ev = FindEvent(Reg->Event)) {
        SignalOne(*Ev);
      }
    }
  }
  Record("InstallProtocolInterface", Detail + " at " + Hex(reinterpret_cast<uint64_t>(Interface)), EFI_SUCCESS);
  // Notifications run when the caller's TPL is restored.
  return EFI_SUCCESS;
}

EFI_STATUS DxeCore::DoUninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  HandleRecord *Rec = FindHandle(Handle);
  if (Rec == nullptr || Guid == nullptr) {
    return Record("UninstallProtocolInterface", "", EFI_INVALID_PARAMETER);
  }
  auto It = std::find_if(Rec->Protocols.begin(), Rec->Protocols.end(), [&](const HandleRecord::Entry &E) {
    return CompareGuid(E.Guid, *Guid) && E.Interface == Interface;
  });
  if (It == Rec->Protocols.end()) {
    return Record("UninstallProtocolInterface", GuidName(*Guid), EFI_NOT_FOUND);
  }
  Rec->Protocols.erase(It);
  if (Rec->Protocols.empty()) {
    // A handle with no protocols left ceases to exist.
    for (auto &Reg : Registrations) {
      Reg->NewHandles.erase(std::remove(Reg->NewHandles.begin(), Reg->NewHandles.end(), Handle),
                            Reg->NewHandles.end());
    }
    Handles.erase(std::remove_if(Handles.begin(), Handles.end(), [&](const auto &H) { return H.get() == Rec; }),
                  Handles.end());
  }
  return Record("UninstallProtocolInterface", GuidName(*Guid), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface) {
  if (Guid == nullptr || Interface == nullptr) {
    return Record("HandleProtocol", "", EFI_INVALID_PARAMETER);
  }
  HandleRecord *Rec = FindHandle(Handle);
  if (Rec == nullptr) {
    return Record("HandleProtocol", GuidName(*Guid), EFI_INVALID_PARAMETER);
  }
  for (const auto &Entry : Rec->Protocols) {
    if (CompareGuid(Entry.Guid, *Guid)) {
      *Interface = Entry.Interface;
      return Record("HandleProtocol", GuidName(*Guid), EFI_SUCCESS);
    }
  }
  *Interface = nullptr;
  return Record("HandleProtocol", GuidName(*Guid), EFI_UNSUPPORTED);
}

EFI_STATUS DxeCore::DoRegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, void **Registration) {
  if (Guid == nullptr || Registration == nullptr || FindEvent(Event) == nullptr) {
    return Record("RegisterProtocolNotify", "", EFI_INVALID_PARAMETER);
  }
  auto Reg = std::make_unique<NotifyRegistration>();
  Reg->Guid = *Guid;
  Reg->Event = Event;
  *Registration = Reg.get();
  Registrations.push_back(std::move(Reg));
  return Record("RegisterProtocolNotify", GuidName(*Guid), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, void *Key,
                                   UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return Record("LocateHandle", "", EFI_INVALID_PARAMETER);
  }
  std::vector<EFI_HANDLE> Found;
  NotifyRegistration *Reg = nullptr;
  switch (Type) {
    case AllHandles:
      for (const auto &H : Handles) {
        Found.push_back(H.get());
      }
      break;
    case ByProtocol:
      if (Guid == nullptr) {
        return Record("LocateHandle", "ByProtocol without a protocol", EFI_INVALID_PARAMETER);
      }
      Found = HandlesWith(*Guid);
      break;
    case ByRegisterNotify: {
      auto It = std::find_if(Registrations.begin(), Registrations.end(),
                             [&](const auto &R) { return R.get() == Key; });
      if (It == Registrations.end()) {
        return Record("LocateHandle", "ByRegisterNotify with an unknown key", EFI_INVALID_PARAMETER);
      }
      Reg = It->get();
      // Only the next new handle is returned, one per call.
      if (!Reg->NewHandles.empty()) {
        Found.push_back(Reg->NewHandles.front());
      }
      break;
    }
    default:
      return Record("LocateHandle", "search type", EFI_INVALID_PARAMETER);
  }
  if (Found.empty()) {
    return Record("LocateHandle", "", EFI_NOT_FOUND);
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return Record("LocateHandle", "", EFI_BUFFER_TOO_SMALL);
  }
  if (Buffer == nullptr) {
    return Record("LocateHandle", "", EFI_INVALID_PARAMETER);
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  if (Reg != nullptr) {
    Reg->NewHandles.pop_front();
  }
  return Record("LocateHandle", std::to_string(Found.size()) + " handle(s)", EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, void *Key,
                                         UINTN *Count, EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) {
    return Record("LocateHandleBuffer", "", EFI_INVALID_PARAMETER);
  }
  UINTN Size = 0;
  EFI_STATUS Status = DoLocateHandle(Type, Guid, Key, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    *Count = 0;
    return Record("LocateHandleBuffer", "", Status);
  }
  void *Block = nullptr;
  Status = DoAllocatePool(EfiBootServicesData, Size, &Block);
  if (EFI_ERROR(Status)) {
    return Record("LocateHandleBuffer", "", Status);
  }
  Status = DoLocateHandle(Type, Guid, Key, &Size, static_cast<EFI_HANDLE *>(Block));
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *Count = Size / sizeof(EFI_HANDLE);
  return Record("LocateHandleBuffer", "", Status);
}

EFI_STATUS DxeCore::DoLocateProtocol(const EFI_GUID *Guid, void *Registration, void **Interface) {
  if (Interface == nullptr || Guid == nullptr) {
    return Record("LocateProtocol", "", EFI_INVALID_PARAMETER);
  }
  *Interface = nullptr;
  std::string Detail = GuidName(*Guid);
  if (Registration != nullptr) {
    auto It = std::find_if(Registrations.begin(), Registrations.end(),
                           [&](const auto &R) { return R.get() == Registration; });
    if (It == Registrations.end() || (*It)->NewHandles.empty()) {
      return Record("LocateProtocol", Detail + " (registration)", EFI_NOT_FOUND);
    }
    EFI_HANDLE Next = (*It)->NewHandles.front();
    (*It)->NewHandles.pop_front();
    *Interface = Find(Next, *Guid);
    return Record("LocateProtocol", Detail + " (registration)", EFI_SUCCESS);
  }
  void *Found = nullptr;
  for (const auto &H : Handles) {
    for (const auto &Entry : H->Protocols) {
      if (CompareGuid(Entry.Guid, *Guid)) {
        Found = Entry.Interface;
        *Interface = Found;
        return Record("LocateProtocol", Detail, EFI_SUCCESS);
      }
    }
  }
  return Record("LocateProtocol", Detail, EFI_NOT_FOUND);
}

EFI_STATUS DxeCore::DoProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
  HandleRecord *Rec = FindHandle(Handle);
  if (Rec == nullptr || Buffer == nullptr || Count == nullptr) {
    return Record("ProtocolsPerHandle", "", EFI_INVALID_PARAMETER);
  }
  void *Block = nullptr;
  EFI_STATUS Status = DoAllocatePool(EfiBootServicesData, Rec->Protocols.size() * sizeof(EFI_GUID *), &Block);
  if (EFI_ERROR(Status)) {
    return Record("ProtocolsPerHandle", "", Status);
  }
  auto **Guids = static_cast<EFI_GUID **>(Block);
  for (size_t Index = 0; Index < Rec->Protocols.size(); Index++) {
    Guids[Index] = &Rec->Protocols[Index].Guid;
  }
  *Buffer = Guids;
  *Count = Rec->Protocols.size();
  return Record("ProtocolsPerHandle", "", EFI_SUCCESS);
}

EFI_STATUS DxeCore::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  EFI_TPL Old = Raise(TPL_NOTIFY);
  EFI_STATUS Status = DoInstall(Handle, &Guid, Interface);
  Restore(Old);
  return Status;
}

EFI_STATUS DxeCore::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  return DoUninstall(Handle, &Guid, Interface);
}

std::vector<EFI_HANDLE> DxeCore::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Result;
  for (const auto &H : Handles) {
    for (const auto &Entry : H->Protocols) {
      if (CompareGuid(Entry.Guid, Guid)) {
        Result.push_back(H.get());
        break;
      }
    }
  }
  return Result;
}

void *DxeCore::Find(const EFI_GUID &Guid) const {
  for (const auto &H : Handles) {
    for (const auto &Entry : H->Protocols) {
      if (CompareGuid(Entry.Guid, Guid)) {
        return Entry.Interface;
      }
    }
  }
  return nullptr;
}

void *DxeCore::Find(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *Rec = FindHandle(Handle);
  if (Rec != nullptr) {
    for (const auto &Entry : Rec->Protocols) {
      if (CompareGuid(Entry.Guid, Guid)) {
        return Entry.Interface;
      }
    }
  }
  return nullptr;
}

std::vector<EFI_GUID> DxeCore::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Result;
  if (HandleRecord *Rec = FindHandle(Handle)) {
    for (const auto &Entry : Rec->Protocols) {
      Result.push_back(Entry.Guid);
    }
  }
  return Result;
}

std::vector<std::pair<EFI_HANDLE, EFI_GUID>> DxeCore::InterfacesIn(const LoadedImage &Image) const {
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>> Result;
  for (const auto &H : Handles) {
    for (const auto &Entry : H->Protocols) {
      if (Image.Contains(Entry.Interface)) {
        Result.push_back({H.get(), Entry.Guid});
      }
    }
  }
  return Result;
}

// ---- Memory ------------------------------------------------------------------------
EFI_STATUS DxeCore::DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
  std::string Detail = std::to_string(Size) + " bytes, type " + std::to_string(Type);
  if (Buffer == nullptr || Type >= EfiMaxMemoryType || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return Record("AllocatePool", Detail, EFI_INVALID_PARAMETER);
  }
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return Record("AllocatePool", Detail, EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  Allocs.push_back({Block, Size, Type, false, Active});
  *Buffer = Block;
  return Record("AllocatePool", Detail + " -> " + Hex(reinterpret_cast<uint64_t>(Block)), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePool(void *Buffer) {
  auto It = std::find_if(Allocs.begin(), Allocs.end(),
                         [&](const Allocation &A) { return !A.Pages && A.Address == Buffer; });
  if (It == Allocs.end()) {
    return Record("FreePool", Hex(reinterpret_cast<uint64_t>(Buffer)) + " not allocated", EFI_INVALID_PARAMETER);
  }
  std::string Detail = Hex(reinterpret_cast<uint64_t>(Buffer));
  std::free(Buffer);
  Allocs.erase(It);
  return Record("FreePool", Detail, EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  std::string Detail = "type " + std::to_string(Type) + ", memory " + std::to_string(MemoryType) + ", " +
                       std::to_string(Pages) + " page(s)";
  if (Memory == nullptr || Type >= MaxAllocateType || MemoryType >= EfiMaxMemoryType || Pages == 0) {
    return Record("AllocatePages", Detail, EFI_INVALID_PARAMETER);
  }
  size_t Size = Pages * EFI_PAGE_SIZE;
  void *Block = MAP_FAILED;
  if (Type == AllocateAnyPages) {
    Block = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else if (Type == AllocateMaxAddress) {
    // MAP_32BIT places the mapping in the first 2 GiB, so the limit 4 GiB - 1
    // that the NVS drivers pass is always met.
    Block = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (Block != MAP_FAILED && reinterpret_cast<uint64_t>(Block) + Size - 1 > *Memory) {
      munmap(Block, Size);
      return Record("AllocatePages", Detail + " below " + Hex(*Memory), EFI_OUT_OF_RESOURCES);
    }
  } else {
    Block = mmap(reinterpret_cast<void *>(*Memory), Size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Block != MAP_FAILED && Block != reinterpret_cast<void *>(*Memory)) {
      munmap(Block, Size);
      Block = MAP_FAILED;
    }
  }
  if (Block == MAP_FAILED) {
    return Record("AllocatePages", Detail, Type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
  }
  std::memset(Block, NEW_MEMORY_FILL, Size);
  Allocs.push_back({Block, Size, MemoryType, true, Active});
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  return Record("AllocatePages", Detail + " -> " + Hex(*Memory), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  auto It = std::find_if(Allocs.begin(), Allocs.end(), [&](const Allocation &A) {
    return A.Pages && reinterpret_cast<EFI_PHYSICAL_ADDRESS>(A.Address) == Memory && A.Size == Pages * EFI_PAGE_SIZE;
  });
  if (It == Allocs.end()) {
    return Record("FreePages", Hex(Memory), EFI_NOT_FOUND);
  }
  munmap(It->Address, It->Size);
  Allocs.erase(It);
  return Record("FreePages", Hex(Memory), EFI_SUCCESS);
}

std::vector<Allocation> DxeCore::AllocationsBy(const std::string &Owner) const {
  std::vector<Allocation> Result;
  std::copy_if(Allocs.begin(), Allocs.end(), std::back_inserter(Result),
               [&](const Allocation &A) { return A.Owner == Owner; });
  return Result;
}

const Allocation *DxeCore::AllocationHolding(const void *Address) const {
  auto Value = reinterpret_cast<uintptr_t>(Address);
  for (const Allocation &Block : Allocs) {
    auto Start = reinterpret_cast<uintptr_t>(Block.Address);
    if (Value >= Start && Value < Start + Block.Size) {
      return &Block;
    }
  }
  return nullptr;
}

EFI_STATUS DxeCore::DoStall(UINTN Microseconds) {
  TraceLog.Stalls.push_back({TraceLog.NextSeq(), ClockUs, Microseconds});
  ClockUs += Microseconds;
  return EFI_SUCCESS;
}

// ---- Variables ------------------------------------------------------------------------
EFI_STATUS DxeCore::DoGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                  void *Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return Record("GetVariable", "", EFI_INVALID_PARAMETER);
  }
  std::u16string Key = NameOf(Name);
  std::string Detail = "\"" + Narrow(Key) + "\", room " + std::to_string(*DataSize);
  const Variable *Var = VarStore.Find(Key, *Guid);
  if (Var == nullptr) {
    return Record("GetVariable", Detail, EFI_NOT_FOUND);
  }
  if (*DataSize < Var->Data.size()) {
    *DataSize = Var->Data.size();
    return Record("GetVariable", Detail + ", needs " + std::to_string(Var->Data.size()), EFI_BUFFER_TOO_SMALL);
  }
  if (Data == nullptr) {
    return Record("GetVariable", Detail, EFI_INVALID_PARAMETER);
  }
  // An empty variable's data() may be NULL, which memcpy must not be given.
  std::copy(Var->Data.begin(), Var->Data.end(), static_cast<uint8_t *>(Data));
  *DataSize = Var->Data.size();
  if (Attributes != nullptr) {
    *Attributes = Var->Attributes;
  }
  return Record("GetVariable", Detail + ", got " + std::to_string(Var->Data.size()), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                  const void *Data) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) {
    return Record("SetVariable", "", EFI_INVALID_PARAMETER);
  }
  std::u16string Key = NameOf(Name);
  std::string Detail = "\"" + Narrow(Key) + "\", " + std::to_string(DataSize) + " bytes, attributes " + Hex(Attributes);
  Variable *Existing = VarStore.Find(Key, *Guid);
  bool Delete = DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  if (Delete) {
    if (Existing == nullptr) {
      return Record("SetVariable", Detail, EFI_NOT_FOUND);
    }
    VarStore.Erase(Key, *Guid);
    return Record("SetVariable", Detail + " (deleted)", EFI_SUCCESS);
  }
  if (Data == nullptr || ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
                          !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))) {
    return Record("SetVariable", Detail, EFI_INVALID_PARAMETER);
  }
  if (Existing != nullptr && Existing->Attributes != Attributes) {
    // A variable's attributes cannot be changed by rewriting it.
    return Record("SetVariable", Detail + " (attributes differ)", EFI_INVALID_PARAMETER);
  }
  auto *Bytes = static_cast<const uint8_t *>(Data);
  VarStore.Set(Key, *Guid, std::vector<uint8_t>(Bytes, Bytes + DataSize), Attributes);
  return Record("SetVariable", Detail, EFI_SUCCESS);
}

// The frames of the code called next lie in the 64 KiB below this one's caller.
__attribute__((noinline)) void DxeCore::FillStack() const {
  if (StackFill) {
    volatile uint8_t Area[64 * 1024];
    for (size_t Index = 0; Index < sizeof(Area); Index++) {
      Area[Index] = *StackFill;
    }
  }
}

// ---- Images ------------------------------------------------------------------------
namespace {
struct RangeQuery {
  const char *Path;
  uint64_t Low = UINT64_MAX;
  uint64_t High = 0;
};

int FindRange(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Query = static_cast<RangeQuery *>(Data);
  if (Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Query->Path) != 0) {
    return 0;
  }
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const auto &Ph = Info->dlpi_phdr[Index];
    if (Ph.p_type == PT_LOAD) {
      Query->Low = std::min<uint64_t>(Query->Low, Info->dlpi_addr + Ph.p_vaddr);
      Query->High = std::max<uint64_t>(Query->High, Info->dlpi_addr + Ph.p_vaddr + Ph.p_memsz);
    }
  }
  return 1;
}
}  // namespace

LoadedImage *DxeCore::FindImage(const std::string &Name) {
  for (auto &Image : LoadedImages) {
    if (Image->Name == Name) {
      return Image.get();
    }
  }
  return nullptr;
}

LoadedImage *DxeCore::ImageOwning(const void *Address) {
  for (auto &Image : LoadedImages) {
    if (Image->Library != nullptr && Image->Contains(Address)) {
      return Image.get();
    }
  }
  return nullptr;
}

namespace {

// Copies the shared object at Path into a new private directory; MapPath
// becomes the copy's path. Returns the directory, or "" when no copy could be
// made (MapPath then stays Path).
std::string PrivateImageCopy(const std::string &Path, std::string &MapPath) {
  char Template[] = "/tmp/boardsim-image-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    return "";
  }
  std::string Dir = Template;
  auto Slash = Path.find_last_of('/');
  std::string Copy = Dir + "/" + Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
  std::ifstream In(Path, std::ios::binary);
  std::ofstream Out(Copy, std::ios::binary);
  Out << In.rdbuf();
  Out.close();
  if (!In || !Out) {
    std::remove(Copy.c_str());
    rmdir(Dir.c_str());
    return "";
  }
  MapPath = Copy;
  return Dir;
}

void RemovePrivateImageCopy(const std::string &Dir, const std::string &MapPath) {
  if (!Dir.empty()) {
    std::remove(MapPath.c_str());
    rmdir(Dir.c_str());
  }
}

}  // namespace

LoadedImage &DxeCore::LoadImage(const std::string &Path, const std::string &Name) {
  auto Image = std::make_unique<LoadedImage>();
  Image->Path = Path;
  Image->Name = Name;
  if (Image->Name.empty()) {
    auto Slash = Path.find_last_of('/');
    Image->Name = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
    auto Dot = Image->Name.find('.');
    if (Dot != std::string::npos) {
      Image->Name.resize(Dot);
    }
  }
  LoadedImage &Ref = *Image;
  LoadedImages.push_back(std::move(Image));

  // RTLD_LOCAL keeps each image's module variables its own, as separate PE
  // images in firmware are. dlopen hands out the mapping it already has for a
  // file that is open, so a second load of the same file maps a private copy:
  // each LoadImage of firmware gets fresh module variables too.
  std::string MapPath = Path;
  std::string CopyDir;
  if (void *Open = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(Open);
    CopyDir = PrivateImageCopy(Path, MapPath);
  }
  Ref.Library = dlopen(MapPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Ref.Library == nullptr) {
    Note("LoadImage " + Path + ": " + dlerror());
    RemovePrivateImageCopy(CopyDir, MapPath);
    Ref.EntryStatus = EFI_LOAD_ERROR;
    return Ref;
  }
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Ref.Library, "DriverEntryPoint"));
  RangeQuery Query{MapPath.c_str()};
  dl_iterate_phdr(FindRange, &Query);
  if (Query.High == 0) {
    // dlpi_name holds the path as dlopen resolved it; fall back on the link map.
    struct link_map *Map = nullptr;
    if (dlinfo(Ref.Library, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
      Query.Path = Map->l_name;
      dl_iterate_phdr(FindRange, &Query);
    }
  }
  Ref.Low = Query.Low;
  Ref.High = Query.High;
  // The mapping outlives the file.
  RemovePrivateImageCopy(CopyDir, MapPath);
  if (Entry == nullptr) {
    Note("LoadImage " + Path + ": no entry point");
    Ref.EntryStatus = EFI_LOAD_ERROR;
    dlclose(Ref.Library);
    Ref.Library = nullptr;
    return Ref;
  }

  Ref.Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Ref.Protocol.SystemTable = &St;
  Ref.Protocol.ImageBase = reinterpret_cast<void *>(Ref.Low);
  Ref.Protocol.ImageSize = Ref.High - Ref.Low;
  Ref.Protocol.ImageCodeType = EfiBootServicesCode;
  Ref.Protocol.ImageDataType = EfiBootServicesData;
  Install(&Ref.Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &Ref.Protocol);
  Note("-- load image " + Ref.Name);
  std::string Saved = Active;
  Active = Ref.Name;
  FillStack();
  Ref.EntryStatus = Entry(Ref.Handle, &St);
  Active = Saved;
  Note("-- " + Ref.Name + " entry returned " + StatusName(Ref.EntryStatus));
  if (EFI_ERROR(Ref.EntryStatus)) {
    UnloadImage(Ref);
  } else {
    Ref.Resident = true;
  }
  return Ref;
}

void DxeCore::UnloadImage(LoadedImage &Image) {
  if (Image.Handle != nullptr) {
    void *Marker = Find(Image.Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
    if (Marker != nullptr) {
      DoUninstall(Image.Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, Marker);
    }
  }
  CheckLeftovers(Image);
  if (Image.Library != nullptr) {
    dlclose(Image.Library);
    Image.Library = nullptr;
  }
  Image.Resident = false;
  Note("-- unloaded " + Image.Name + (Image.Leftovers.empty() ? "" : " WITH LEFTOVERS"));
}

namespace {

// A block of memory (an interface structure in pool, say) that holds a
// pointer into the image: a function table or a callback left behind.
bool HoldsPointerInto(const Allocation &Block, const LoadedImage &Image) {
  auto *Bytes = static_cast<const uint8_t *>(Block.Address);
  for (size_t Offset = 0; Offset + sizeof(uint64_t) <= Block.Size; Offset += sizeof(uint64_t)) {
    uint64_t Word;
    std::memcpy(&Word, Bytes + Offset, sizeof(Word));
    if (Image.Contains(reinterpret_cast<const void *>(Word))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void DxeCore::CheckLeftovers(LoadedImage &Image) {
  for (auto &Entry : Events) {
    EventRecord &Ev = *Entry.second;
    if (!Ev.Dangling && (Image.Contains(reinterpret_cast<const void *>(Ev.Notify)) || Image.Contains(Ev.Context))) {
      Ev.Dangling = true;
      Image.Leftovers.push_back({"event #" + std::to_string(Ev.Id) + " (type " + Hex(Ev.Type) + ")" +
                                 (Ev.InGroup ? " in group " + GuidName(Ev.Group) : "") +
                                 " notifies into the unloaded image"});
    }
  }
  for (auto &H : Handles) {
    auto &List = H->Protocols;
    for (auto It = List.begin(); It != List.end();) {
      const Allocation *Block = AllocationHolding(It->Interface);
      if (Image.Contains(It->Interface)) {
        Image.Leftovers.push_back({GuidName(It->Guid) + " interface points into the unloaded image"});
        It = List.erase(It);
      } else if (Block != nullptr && HoldsPointerInto(*Block, Image)) {
        Image.Leftovers.push_back({GuidName(It->Guid) + " interface in allocated memory points into the unloaded image"});
        It = List.erase(It);
      } else {
        ++It;
      }
    }
  }
  Handles.erase(std::remove_if(Handles.begin(), Handles.end(), [](const auto &H) { return H->Protocols.empty(); }),
                Handles.end());
  for (auto &Reg : Registrations) {
    Reg->NewHandles.erase(std::remove_if(Reg->NewHandles.begin(), Reg->NewHandles.end(),
                                         [&](EFI_HANDLE Handle) { return FindHandle(Handle) == nullptr; }),
                          Reg->NewHandles.end());
  }
}

std::vector<Leftover> DxeCore::AllLeftovers() const {
  std::vector<Leftover> Result;
  for (const auto &Image : LoadedImages) {
    for (const auto &L : Image->Leftovers) {
      Result.push_back({Image->Name + ": " + L.What});
    }
  }
  return Result;
}

}  // namespace sim

// ---- Register access for the images (host build) ---------------------------------------
extern "C" {

__attribute__((visibility("default"))) UINT8 MmioRead8(UINTN Address) {
  auto &Core = sim::DxeCore::Current();
  auto Value = static_cast<UINT8>(Core.Bus().Read(Address, 1));
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), false, 1, Address, Value});
  return Value;
}

__attribute__((visibility("default"))) VOID MmioWrite8(UINTN Address, UINT8 Value) {
  auto &Core = sim::DxeCore::Current();
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), true, 1, Address, Value});
  Core.Bus().Write(Address, 1, Value);
}

__attribute__((visibility("default"))) UINT32 MmioRead32(UINTN Address) {
  auto &Core = sim::DxeCore::Current();
  UINT32 Value = Core.Bus().Read(Address, 4);
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), false, 4, Address, Value});
  return Value;
}

__attribute__((visibility("default"))) VOID MmioWrite32(UINTN Address, UINT32 Value) {
  auto &Core = sim::DxeCore::Current();
  Core.Log().Registers.push_back({Core.Log().NextSeq(), Core.NowUs(), true, 4, Address, Value});
  Core.Bus().Write(Address, 4, Value);
}
}
