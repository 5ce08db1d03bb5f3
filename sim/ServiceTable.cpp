// The boot and runtime service tables the images are handed. Each entry is an
// ms_abi thunk that forwards to the active core, as a stub table in firmware
// forwards to the DXE core behind it.
#include <cstring>
#include <string>
#include <vector>

#include "DxeCore.h"

namespace sim {

// A friend of the core, so that the service implementations need not be public.
struct ServiceThunks {
  // Each thunk looks the core up on every call, because an image calls through a bare function
  // pointer with no context; the tables therefore serve whichever core DxeCore::Current returns at
  // that moment.
  static DxeCore &C() { return DxeCore::Current(); }

// Lets a test fail a service before it does anything: when Enter hands back a fault, the thunk
// records that status as injected and returns through Record, so the Do* implementation is never
// reached. It contains a return, so it fits only thunks that return EFI_STATUS.
#define INJECT(Name)                                        \
  if (auto Fault = C().Enter(Name)) {                       \
    return C().Record(Name, "", *Fault, /*Injected=*/true); \
  }

  // The TPL services have no injection point and leave no record here; they go straight to the
  // core's Raise and Restore.
  static EFI_TPL EFIAPI SvcRaiseTpl(EFI_TPL NewTpl) { return C().Raise(NewTpl); }
  static VOID EFIAPI SvcRestoreTpl(EFI_TPL OldTpl) { C().Restore(OldTpl); }

  static EFI_STATUS EFIAPI SvcAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                            EFI_PHYSICAL_ADDRESS *Memory) {
    INJECT("AllocatePages");
    return C().DoAllocatePages(Type, MemoryType, Pages, Memory);
  }
  static EFI_STATUS EFIAPI SvcFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    INJECT("FreePages");
    return C().DoFreePages(Memory, Pages);
  }
  static EFI_STATUS EFIAPI SvcAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    INJECT("AllocatePool");
    return C().DoAllocatePool(Type, Size, Buffer);
  }
  static EFI_STATUS EFIAPI SvcFreePool(VOID *Buffer) {
    INJECT("FreePool");
    return C().DoFreePool(Buffer);
  }
  static EFI_STATUS EFIAPI SvcCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                          EFI_EVENT *Event) {
    INJECT("CreateEvent");
    // CreateEvent is CreateEventEx without an event group, so both end in DoCreateEvent and differ
    // only by the NULL group.
    return C().DoCreateEvent(Type, NotifyTpl, Notify, Context, nullptr, Event);
  }
  static EFI_STATUS EFIAPI SvcCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                            const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
    INJECT("CreateEventEx");
    return C().DoCreateEvent(Type, NotifyTpl, Notify, Context, Group, Event);
  }
  static EFI_STATUS EFIAPI SvcSignalEvent(EFI_EVENT Event) {
    INJECT("SignalEvent");
    return C().DoSignalEvent(Event);
  }
  static EFI_STATUS EFIAPI SvcCloseEvent(EFI_EVENT Event) {
    INJECT("CloseEvent");
    return C().DoCloseEvent(Event);
  }
  static EFI_STATUS EFIAPI SvcCheckEvent(EFI_EVENT Event) {
    INJECT("CheckEvent");
    return C().DoCheckEvent(Event);
  }
  static EFI_STATUS EFIAPI SvcInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                       EFI_INTERFACE_TYPE Type, VOID *Interface) {
    INJECT("InstallProtocolInterface");
    // Only EFI_NATIVE_INTERFACE is accepted; any other type is rejected before the level is raised
    // or the handle database touched.
    if (Type != EFI_NATIVE_INTERFACE) {
      return C().Record("InstallProtocolInterface", "interface type", EFI_INVALID_PARAMETER);
    }
    // DoInstall runs with the level at TPL_NOTIFY, as the UEFI specification has
    // InstallProtocolInterface do, and Restore brings it back whether or not the install
    // succeeded.
    EFI_TPL Old = C().Raise(TPL_NOTIFY);
    EFI_STATUS Status = C().DoInstall(Handle, Protocol, Interface);
    C().Restore(Old);
    return Status;
  }
  static EFI_STATUS EFIAPI SvcUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
    INJECT("UninstallProtocolInterface");
    return C().DoUninstall(Handle, Protocol, Interface);
  }
  static EFI_STATUS EFIAPI SvcReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old,
                                                         VOID *New) {
    INJECT("ReinstallProtocolInterface");
    // Reinstall is an uninstall of Old followed by an install of New on the same handle; if the
    // uninstall fails its status is returned and New is never installed.
    EFI_STATUS Status = C().DoUninstall(Handle, Protocol, Old);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    EFI_TPL OldTpl = C().Raise(TPL_NOTIFY);
    // The install writes through the address of the by-value Handle, so the caller's handle is not
    // changed by it.
    Status = C().DoInstall(&Handle, Protocol, New);
    C().Restore(OldTpl);
    return Status;
  }
  static EFI_STATUS EFIAPI SvcHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
    INJECT("HandleProtocol");
    return C().DoHandleProtocol(Handle, Protocol, Interface);
  }
  static EFI_STATUS EFIAPI SvcOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE,
                                           EFI_HANDLE, UINT32) {
    INJECT("OpenProtocol");
    // The agent, controller and attributes are ignored: opening is the same lookup as
    // HandleProtocol, and nothing here records who opened the protocol.
    return C().DoHandleProtocol(Handle, Protocol, Interface);
  }
  static EFI_STATUS EFIAPI SvcRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
    INJECT("RegisterProtocolNotify");
    return C().DoRegisterProtocolNotify(Protocol, Event, Registration);
  }
  static EFI_STATUS EFIAPI SvcLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *Key,
                                           UINTN *BufferSize, EFI_HANDLE *Buffer) {
    INJECT("LocateHandle");
    return C().DoLocateHandle(Type, Protocol, Key, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI SvcLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *Key,
                                                 UINTN *Count, EFI_HANDLE **Buffer) {
    INJECT("LocateHandleBuffer");
    return C().DoLocateHandleBuffer(Type, Protocol, Key, Count, Buffer);
  }
  static EFI_STATUS EFIAPI SvcLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    INJECT("LocateProtocol");
    return C().DoLocateProtocol(Protocol, Registration, Interface);
  }
  static EFI_STATUS EFIAPI SvcProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count) {
    INJECT("ProtocolsPerHandle");
    return C().DoProtocolsPerHandle(Handle, Buffer, Count);
  }

  // Installs (Guid, Interface) pairs from a variadic list ending in NULL, with
  // the all-or-nothing rule of the UEFI specification: on a failure every pair
  // installed so far is removed again and a handle created here is freed.
  static EFI_STATUS InstallPairs(EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs) {
    // A NULL handle pointer fails before any level change or install, and the failure is not
    // recorded here.
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Kept so a failed request can hand back exactly what the caller passed, including a NULL that
    // asked for a new handle.
    EFI_HANDLE Original = *Handle;
    EFI_TPL Old = C().Raise(TPL_NOTIFY);
    EFI_STATUS Status = EFI_SUCCESS;
    size_t Done = 0;
    // Done counts only pairs installed successfully: with three pairs where the third fails, the
    // loop breaks with Done at 2.
    for (; Done < Pairs.size(); Done++) {
      Status = C().DoInstall(Handle, Pairs[Done].first, Pairs[Done].second);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    if (EFI_ERROR(Status)) {
      // Removes the installed pairs in reverse order; in the example above pair 1 and then pair 0
      // are taken off the handle the installs used.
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
  static std::vector<std::pair<const EFI_GUID *, void *>> ReadProtocolPairs(__builtin_ms_va_list &Args) {
    std::vector<std::pair<const EFI_GUID *, void *>> Pairs;
    // Reads a GUID, then its interface, and stops at the first NULL GUID without reading a value
    // after it; a list that starts with NULL yields no pairs.
    for (;;) {
      const EFI_GUID *Guid = __builtin_va_arg(Args, const EFI_GUID *);
      if (Guid == nullptr) {
        return Pairs;
      }
      void *Interface = __builtin_va_arg(Args, void *);
      Pairs.push_back({Guid, Interface});
    }
  }

  static EFI_STATUS EFIAPI SvcInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
    INJECT("InstallMultipleProtocolInterfaces");
    // The list is walked with the ms_abi va_list builtins because the thunk is EFIAPI, matching
    // the convention the image used to pass the arguments.
    __builtin_ms_va_list Args;
    __builtin_ms_va_start(Args, Handle);
    auto Pairs = ReadProtocolPairs(Args);
    __builtin_ms_va_end(Args);
    std::string Detail;
    for (const auto &Pair : Pairs) {
      // Builds the detail from the GUIDs' names joined by ", ", e.g. "PCD_PROTOCOL,
      // EFI_DEVICE_PATH_PROTOCOL"; unknown GUIDs appear in registry form.
      Detail += (Detail.empty() ? "" : ", ") + GuidName(*Pair.first);
    }
    // The individual installs are recorded as they happen; this line shows the
    // caller's request and its overall result.
    EFI_STATUS Status = InstallPairs(Handle, Pairs);
    return C().Record("InstallMultipleProtocolInterfaces", Detail, Status);
  }

  static EFI_STATUS EFIAPI SvcUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
    INJECT("UninstallMultipleProtocolInterfaces");
    __builtin_ms_va_list Args;
    __builtin_ms_va_start(Args, Handle);
    auto Pairs = ReadProtocolPairs(Args);
    __builtin_ms_va_end(Args);
    EFI_STATUS Status = EFI_SUCCESS;
    size_t Done = 0;
    // Removes the pairs in list order and stops at the first failure, leaving Done at the number
    // already removed.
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
        // A fresh copy for each reinstall, so every install targets the caller's handle even if an
        // earlier DoInstall wrote into its argument.
        EFI_HANDLE Same = Handle;
        C().DoInstall(&Same, Pairs[Done].first, Pairs[Done].second);
      }
      C().Restore(Old);
      // Whatever DoUninstall returned, a failed removal is reported as EFI_INVALID_PARAMETER, the
      // status the UEFI specification gives this service.
      Status = EFI_INVALID_PARAMETER;
    }
    return C().Record("UninstallMultipleProtocolInterfaces", "", Status);
  }

  static EFI_STATUS EFIAPI SvcStall(UINTN Microseconds) {
    INJECT("Stall");
    return C().DoStall(Microseconds);
  }

  static VOID EFIAPI SvcCopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
    // A VOID service has no status to return, so any fault Enter hands back is dropped and the
    // copy always happens.
    C().Enter("CopyMem");
    // memmove rather than memcpy, because CopyMem allows source and destination to overlap.
    std::memmove(Destination, Source, Length);
    C().Record("CopyMem", std::to_string(Length) + " bytes", EFI_SUCCESS);
  }
  static VOID EFIAPI SvcSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
    C().Enter("SetMem");
    std::memset(Buffer, Value, Size);
    // The detail names the count and fill byte, e.g. "16 bytes of 0xFF".
    C().Record("SetMem", std::to_string(Size) + " bytes of " + Hex(Value, 2), EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI SvcGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                          VOID *Data) {
    INJECT("GetVariable");
    return C().DoGetVariable(Name, Guid, Attributes, DataSize, Data);
  }
  static EFI_STATUS EFIAPI SvcSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                          const VOID *Data) {
    INJECT("SetVariable");
    return C().DoSetVariable(Name, Guid, Attributes, DataSize, Data);
  }

  // Services no driver of this board layer needs. They answer EFI_UNSUPPORTED
  // and leave a trace line, so a driver that starts using one shows up.
  template <typename... Args>
  static EFI_STATUS EFIAPI SvcUnsupported(Args...) {
    // Instantiated once per signature so each table slot gets a function of its exact type; the
    // arguments are ignored and every such slot logs under the one name with an empty detail.
    return C().Record("UnsupportedService", "", EFI_UNSUPPORTED);
  }

  // ResetSystem returns VOID, so it cannot use the template; it records EFI_UNSUPPORTED and
  // returns to the caller.
  static VOID EFIAPI SvcResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {
    C().Record("ResetSystem", "", EFI_UNSUPPORTED);
  }

  // Fills the three tables in place; St keeps pointers to Bs and Rt, so those must stay alive and
  // unmoved as long as St is in use.
  static void Build(EFI_SYSTEM_TABLE &St, EFI_BOOT_SERVICES &Bs, EFI_RUNTIME_SERVICES &Rt) {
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
    // The reserved slot is set to NULL rather than left with whatever it held.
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

    // Static so FirmwareVendor stays valid after Build returns; every core built shares this one
    // array.
    static CHAR16 Vendor[] = u"Board simulator";
    St.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
    St.FirmwareVendor = Vendor;
    St.FirmwareRevision = 0x00010000;
    St.BootServices = &Bs;
    St.RuntimeServices = &Rt;
  }
};

#undef INJECT

// Goes through the friend struct so the thunks, not the core's public interface, reach the service
// implementations.
void DxeCore::BuildTables() { ServiceThunks::Build(St, Bs, Rt); }

}  // namespace sim
