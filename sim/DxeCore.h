// A small DXE core for running the board layer's driver images on the host.
//
// It gives the images a real system table whose services follow the UEFI
// semantics the drivers rely on, loads each image's shared object into its own
// namespace, and records everything the images do. One core is active at a
// time: the service tables are plain ms_abi function pointers and reach the
// core through DxeCore::Current().
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AcpiTables.h"
#include "FaultPlan.h"
#include "LoadedImage.h"
#include "Memory.h"
#include "PcdDatabase.h"
#include "RegisterBus.h"
#include "Trace.h"
#include "VariableStore.h"
#include "uefi/Uefi.h"

namespace sim {

class DxeCore {
 public:
  DxeCore();
  ~DxeCore();
  DxeCore(const DxeCore &) = delete;
  DxeCore &operator=(const DxeCore &) = delete;

  static DxeCore &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &St; }
  EFI_BOOT_SERVICES *BootServices() { return &Bs; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &Rt; }

  Trace &Log() { return TraceLog; }
  FaultPlan &Faults() { return Plan; }
  RegisterBus &Bus() { return Registers; }
  VariableStore &Variables() { return VarStore; }
  AcpiTables &Acpi() { return *Tables; }
  PcdDatabase &Pcd() { return *PcdDb; }

  // Simulated time; Stall advances it and nothing really sleeps.
  uint64_t NowUs() const { return ClockUs; }

  // ---- images
  // Loads a driver's shared object, calls its entry point once and unloads it
  // again when the entry returns an error, checking for leftovers.
  LoadedImage &LoadImage(const std::string &Path, const std::string &Name = "");
  void UnloadImage(LoadedImage &Image);
  // Process-wide: images stay mapped when they are unloaded or their core
  // ends, and the next load of the same file in a later core restores their
  // writable data to what it was right after the first mapping, so each core
  // still gets fresh module variables without mapping the file again. A file
  // loaded twice in one core gets a private copy as before. For the
  // whole-boot fuzz target, which boots thousands of times per process.
  static void KeepImageMappings(bool Keep);
  const std::vector<std::unique_ptr<LoadedImage>> &Images() const { return LoadedImages; }
  LoadedImage *FindImage(const std::string &Name);
  // Leftovers found by every unload so far.
  std::vector<Leftover> AllLeftovers() const;

  // ---- events, as the platform's own code would use them
  void SignalEventGroup(const EFI_GUID &Group);
  void SignalReadyToBoot() { SignalEventGroup(EFI_EVENT_READY_TO_BOOT_GUID); }
  size_t LiveEventCount() const;
  size_t LiveEventCount(const LoadedImage &Image) const;       // events whose notify function is in the image
  size_t EventsInGroup(const EFI_GUID &Group) const;
  EFI_TPL CurrentTpl() const { return Tpl; }
  EFI_TPL Raise(EFI_TPL NewTpl);
  void Restore(EFI_TPL OldTpl);

  // ---- protocol database, as the platform's own code would use it
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  void *Find(const EFI_GUID &Guid) const;          // first interface, or nullptr
  void *Find(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>> InterfacesIn(const LoadedImage &Image) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  bool IsHandle(EFI_HANDLE Handle) const;

  // ---- memory
  const std::vector<Allocation> &Allocations() const { return Allocs; }
  std::vector<Allocation> AllocationsBy(const std::string &Owner) const;
  // The pool or page block that Address lies in, if any.
  const Allocation *AllocationHolding(const void *Address) const;

  // The image whose code runs now (entry point or notify function).
  const std::string &ActiveImage() const { return Active; }

  // Fills the stack that image code is about to use with Pattern before every
  // entry point and notify function, so that a local an image reads before
  // writing holds the pattern rather than whatever the host left there.
  void FillStackBeforeImageCode(std::optional<uint8_t> Pattern) { StackFill = Pattern; }

  // ---- recording, used by the service implementations and device models
  // Counts the call for fault injection; returns the injected status, if any.
  std::optional<EFI_STATUS> Enter(const char *Service);
  EFI_STATUS Record(const char *Service, const std::string &Detail, EFI_STATUS Status, bool Injected = false);
  void Note(const std::string &Text);
  void AdvanceUs(uint64_t Microseconds) { ClockUs += Microseconds; }

 private:
  // The service implementations behind the ms_abi thunks (ServiceTable.cpp).
  friend struct ServiceThunks;
  struct EventRecord;
  struct HandleRecord;
  struct NotifyRegistration;

  EFI_STATUS DoCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const void *Context,
                           const EFI_GUID *Group, EFI_EVENT *Event);
  EFI_STATUS DoSignalEvent(EFI_EVENT Event);
  EFI_STATUS DoCloseEvent(EFI_EVENT Event);
  EFI_STATUS DoCheckEvent(EFI_EVENT Event);
  EFI_STATUS DoInstall(EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS DoUninstall(EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid, void **Interface);
  EFI_STATUS DoRegisterProtocolNotify(const EFI_GUID *Guid, EFI_EVENT Event, void **Registration);
  EFI_STATUS DoLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, void *Key, UINTN *BufferSize,
                            EFI_HANDLE *Buffer);
  EFI_STATUS DoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid, void *Key, UINTN *Count,
                                  EFI_HANDLE **Buffer);
  EFI_STATUS DoLocateProtocol(const EFI_GUID *Guid, void *Registration, void **Interface);
  EFI_STATUS DoProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count);
  EFI_STATUS DoAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer);
  EFI_STATUS DoFreePool(void *Buffer);
  EFI_STATUS DoAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                             EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS DoFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS DoStall(UINTN Microseconds);
  EFI_STATUS DoGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                           void *Data);
  EFI_STATUS DoSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                           const void *Data);
  // Runs queued notifications whose TPL is above the current one.
  void DispatchNotifications();

  void BuildTables();
  LoadedImage *ImageOwning(const void *Address);
  void CheckLeftovers(LoadedImage &Image);
  void LoadMapping(LoadedImage &Image, const std::string &Path);
  LoadedImage &StartImage(LoadedImage &Image, EFI_IMAGE_ENTRY_POINT Entry);
  static bool TakeKeptImage(LoadedImage &Image, const std::string &Path);
  static void KeepImage(LoadedImage &Image, const std::string &Path);
  static void ReleaseKeptImage(LoadedImage &Image);
  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  EventRecord *FindEvent(EFI_EVENT Event) const;
  void SignalOne(EventRecord &Event);

  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  Trace TraceLog;
  FaultPlan Plan;
  RegisterBus Registers;
  VariableStore VarStore;
  std::unique_ptr<AcpiTables> Tables;
  std::unique_ptr<PcdDatabase> PcdDb;
  uint64_t ClockUs = 0;
  std::optional<uint8_t> StackFill;
  void FillStack() const;
  EFI_TPL Tpl = TPL_APPLICATION;
  std::string Active;

  std::vector<std::unique_ptr<LoadedImage>> LoadedImages;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> Events;
  std::deque<EventRecord *> Pending;
  uint64_t NextEventId = 1;
  std::vector<std::unique_ptr<HandleRecord>> Handles;
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations;
  std::vector<Allocation> Allocs;
  std::vector<std::unique_ptr<std::vector<EFI_GUID *>>> GuidArrays;

  static DxeCore *Instance;
};

}  // namespace sim
