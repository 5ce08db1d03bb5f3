// A small DXE core for running the board layer's driver images on the host.
//
// It gives the images a real system table whose services follow the UEFI
// semantics the drivers rely on, loads each image's shared object into its own
// namespace, and records everything the images do. One core is active at a
// time: the service tables are plain ms_abi function pointers and reach the
// core through DxeCore::Current().
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Trace.h"
#include "uefi/Uefi.h"
#include "uefi/LoadedImage.h"

namespace sim {

// ---- Fault injection ------------------------------------------------------------
// Any service call can be made to fail: the Nth call (1-based) of a service, or
// every call of it. A failed call returns the status without doing anything.
class FaultPlan {
 public:
  void FailCall(const std::string &Service, unsigned Nth, EFI_STATUS Status);
  void FailEvery(const std::string &Service, EFI_STATUS Status);
  void Clear();
  // Counts the call; returns the status to fail it with, if any.
  std::optional<EFI_STATUS> OnCall(const std::string &Service);
  unsigned CallCount(const std::string &Service) const;

 private:
  std::map<std::pair<std::string, unsigned>, EFI_STATUS> Nth;
  std::map<std::string, EFI_STATUS> Every;
  std::map<std::string, unsigned> Counts;
};

// ---- Registers --------------------------------------------------------------------
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // Offset from the base the device was mapped at; Width is 1 or 4 bytes.
  virtual uint32_t Read(uint64_t Offset, unsigned Width) = 0;
  virtual void Write(uint64_t Offset, unsigned Width, uint32_t Value) = 0;
};

// Routes physical addresses to device models. Where no model sits, reads
// return all ones and writes go nowhere, as on a bus with nothing behind it.
class RegisterBus {
 public:
  void Map(uint64_t Base, uint64_t Size, MmioDevice *Device);
  void Unmap(MmioDevice *Device);
  uint32_t Read(uint64_t Address, unsigned Width);
  void Write(uint64_t Address, unsigned Width, uint32_t Value);

 private:
  struct Window {
    uint64_t Base;
    uint64_t Size;
    MmioDevice *Device;
  };
  const Window *Find(uint64_t Address) const;
  std::vector<Window> Windows;
};

// ---- Images ---------------------------------------------------------------------
struct Leftover {
  std::string What;  // human-readable description
};

struct LoadedImage {
  std::string Name;
  std::string Path;
  void *Library = nullptr;
  EFI_HANDLE Handle = nullptr;
  uint64_t Low = 0, High = 0;  // address range of the mapped shared object
  EFI_LOADED_IMAGE_PROTOCOL Protocol{};  // installed on Handle while the image is loaded
  EFI_STATUS EntryStatus = EFI_NOT_STARTED;
  bool Resident = false;
  std::vector<Leftover> Leftovers;  // found after an unload
  bool Contains(const void *Address) const {
    auto Value = reinterpret_cast<uint64_t>(Address);
    return Value >= Low && Value < High;
  }
};

class DxeCore;

// ---- ACPI tables ------------------------------------------------------------------
// Installed ACPI tables as EFI_ACPI_SDT_PROTOCOL reports them. Each table lives
// below 4 GiB (so a 32-bit Dsdt field can hold its address) and ends right at an
// inaccessible guard page, so a read or write past its Length faults at once.
class AcpiTables {
 public:
  explicit AcpiTables(DxeCore &Core);
  ~AcpiTables();
  EFI_ACPI_DESCRIPTION_HEADER *Add(const std::vector<uint8_t> &Bytes, EFI_ACPI_TABLE_VERSION Version);
  void Clear();
  size_t Count() const { return Tables.size(); }
  EFI_ACPI_DESCRIPTION_HEADER *Table(size_t Index) const { return Tables[Index].Header; }
  EFI_ACPI_TABLE_VERSION Version(size_t Index) const { return Tables[Index].Version; }
  std::vector<uint8_t> Bytes(size_t Index) const;           // current content
  const std::vector<uint8_t> &Original(size_t Index) const { return Tables[Index].Original; }
  void InstallProtocol();
  void UninstallProtocol();
  EFI_ACPI_SDT_PROTOCOL *Protocol() { return &Sdt; }

  static EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                                        UINTN *TableKey);

 private:
  struct Entry {
    EFI_ACPI_DESCRIPTION_HEADER *Header;
    size_t Length;
    void *Mapping;
    size_t MappingSize;
    EFI_ACPI_TABLE_VERSION Version;
    std::vector<uint8_t> Original;
  };
  DxeCore &Core;
  std::vector<Entry> Tables;
  EFI_ACPI_SDT_PROTOCOL Sdt{};
  bool Installed = false;
  EFI_HANDLE Handle = nullptr;
};

// Builds table bytes for tests and the default board.
std::vector<uint8_t> MakeFadt(uint32_t Dsdt, uint64_t XDsdt, uint32_t Length = 276, uint8_t Revision = 6);
// A DSDT of hand-placed AML behind a 36-byte header, with a valid checksum.
std::vector<uint8_t> MakeDsdt(const std::vector<uint8_t> &Aml);
void FixChecksum(std::vector<uint8_t> &Table);
uint8_t TableSum(const uint8_t *Table, size_t Length);

// ---- PCD database ----------------------------------------------------------------
class PcdDatabase {
 public:
  explicit PcdDatabase(DxeCore &Core);
  void Set8(UINTN Token, UINT8 Value) { Values[Token] = Value; }
  void InstallProtocol();
  void UninstallProtocol();
  PCD_PROTOCOL *Protocol() { return &Pcd; }

 private:
  static UINT8 EFIAPI Get8(UINTN TokenNumber);
  DxeCore &Core;
  std::map<UINTN, UINT8> Values;
  PCD_PROTOCOL Pcd{};
  EFI_HANDLE Handle = nullptr;
};

// ---- Variables --------------------------------------------------------------------
struct Variable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class VariableStore {
 public:
  void Set(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data, UINT32 Attributes = NV_BS_RT);
  void Erase(const std::u16string &Name, const EFI_GUID &Guid);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  Variable *Find(const std::u16string &Name, const EFI_GUID &Guid);
  std::vector<std::pair<std::u16string, EFI_GUID>> Names() const;

 private:
  static std::string Key(const std::u16string &Name, const EFI_GUID &Guid);
  struct Stored {
    std::u16string Name;
    EFI_GUID Guid;
    Variable Value;
  };
  std::map<std::string, Stored> Variables;
};

// ---- Memory -------------------------------------------------------------------------
// Every byte of new pool and pages: firmware hands out memory as it was left,
// so a driver that relies on it being zero reads this instead.
constexpr uint8_t NEW_MEMORY_FILL = 0xAF;

struct Allocation {
  void *Address;
  size_t Size;        // bytes (pages * 4096 for page allocations)
  EFI_MEMORY_TYPE Type;
  bool Pages;
  std::string Owner;  // image that allocated it
};

// ---- The core -----------------------------------------------------------------------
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

  // Service implementations (public so the ms_abi thunks can reach them).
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

 private:
  void BuildTables();
  LoadedImage *ImageOwning(const void *Address);
  void CheckLeftovers(LoadedImage &Image);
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

struct DxeCore::EventRecord {
  uint64_t Id;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY Notify;
  void *Context;
  bool InGroup;
  EFI_GUID Group;
  bool Signaled = false;
  bool Queued = false;
  bool Dangling = false;  // its image was unloaded; it is never run again
};

struct DxeCore::HandleRecord {
  struct Entry {
    EFI_GUID Guid;
    void *Interface;
  };
  std::vector<Entry> Protocols;
};

struct DxeCore::NotifyRegistration {
  EFI_GUID Guid;
  EFI_EVENT Event;
  std::deque<EFI_HANDLE> NewHandles;  // handed out one per LocateHandle(ByRegisterNotify)
};

// A UTF-16 name from a narrow literal, for tests and the front end.
std::u16string Utf16(const std::string &Text);
std::string Narrow(const std::u16string &Text);

}  // namespace sim
