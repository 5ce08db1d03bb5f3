// The handle and protocol database, with RegisterProtocolNotify's per-
// registration queue of new handles.
#include <algorithm>
#include <string>

#include "CoreRecords.h"
#include "DxeCore.h"

namespace sim {

// An EFI_HANDLE here is the address of its HandleRecord. The linear scan makes an unknown or
// already removed handle yield nullptr instead of being dereferenced.
DxeCore::HandleRecord *DxeCore::FindHandle(EFI_HANDLE Handle) const {
  for (const auto &H : Handles) {
    if (H.get() == Handle) {
      return H.get();
    }
  }
  return nullptr;
}

bool DxeCore::IsHandle(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }

// A null *Handle makes a new handle and writes it back. A non-null one must already exist and must
// not carry Guid yet. Each registration for Guid then queues the handle and has its event
// signalled.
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
    // Handles owns the record, and the record's address is the handle given out.
    Handles.push_back(std::make_unique<HandleRecord>());
    Rec = Handles.back().get();
    *Handle = Rec;
  }
  Rec->Protocols.push_back({*Guid, Interface});
  // Only installs made after RegisterProtocolNotify are queued; a later registration does not see
  // handles that already carry the protocol.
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

// Removes only the entry whose GUID and interface pointer both match; the same GUID with another
// interface returns EFI_NOT_FOUND.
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
      // The handle is dropped from every notify queue before its record is destroyed. This keeps
      // LocateHandle and LocateProtocol from handing out a freed handle.
      Reg->NewHandles.erase(std::remove(Reg->NewHandles.begin(), Reg->NewHandles.end(), Handle),
                            Reg->NewHandles.end());
    }
    // Erasing the owning pointer destroys the record, so Handle is invalid from here on.
    Handles.erase(std::remove_if(Handles.begin(), Handles.end(), [&](const auto &H) { return H.get() == Rec; }),
                  Handles.end());
  }
  return Record("UninstallProtocolInterface", GuidName(*Guid), EFI_SUCCESS);
}

// An unknown handle is EFI_INVALID_PARAMETER. A known handle without the protocol clears
// *Interface and returns EFI_UNSUPPORTED.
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

// The key handed back is the NotifyRegistration's address, owned by Registrations, and its queue
// starts empty. LocateHandle ByRegisterNotify and LocateProtocol match the key by pointer.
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

// Results come in handle creation order. When nothing is found, EFI_NOT_FOUND returns before any
// size check and leaves *BufferSize as given.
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
  // Handles are pointers, so each takes 8 bytes on a 64-bit host. With two handles Needed is 16,
  // and a caller passing 0 gets 16 back with EFI_BUFFER_TOO_SMALL.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return Record("LocateHandle", "", EFI_BUFFER_TOO_SMALL);
  }
  // Checked only after the size, so a size probe may pass a null Buffer; DoLocateHandleBuffer
  // depends on this.
  if (Buffer == nullptr) {
    return Record("LocateHandle", "", EFI_INVALID_PARAMETER);
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  // The queued handle is consumed only once it has been copied out. A call that failed for size
  // leaves it for the next call.
  if (Reg != nullptr) {
    Reg->NewHandles.pop_front();
  }
  return Record("LocateHandle", std::to_string(Found.size()) + " handle(s)", EFI_SUCCESS);
}

// Probes first with size 0 and no buffer: any match gives EFI_BUFFER_TOO_SMALL with the needed
// size, and any other status is passed on with *Count set to 0. The block is EfiBootServicesData
// pool, and the caller releases it with FreePool.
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
  // For ByRegisterNotify, this second call is the one that takes the handle off the queue.
  Status = DoLocateHandle(Type, Guid, Key, &Size, static_cast<EFI_HANDLE *>(Block));
  *Buffer = static_cast<EFI_HANDLE *>(Block);
  *Count = Size / sizeof(EFI_HANDLE);
  return Record("LocateHandleBuffer", "", Status);
}

// With a registration key, this takes the next queued handle off that registration and returns
// that handle's interface for Guid; an unknown key or an empty queue is EFI_NOT_FOUND. Without a
// key, the first handle in creation order that carries Guid wins.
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

// The array is pool memory that the caller frees. Its entries point at the GUIDs stored in the
// handle's own entries, not at copies.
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

// Raising to TPL_NOTIFY defers the notify functions of events that DoInstall signals until
// Restore, after the protocol is in place. Uninstall does not raise, since DoUninstall signals
// nothing.
EFI_STATUS DxeCore::Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface) {
  EFI_TPL Old = Raise(TPL_NOTIFY);
  EFI_STATUS Status = DoInstall(Handle, &Guid, Interface);
  Restore(Old);
  return Status;
}

EFI_STATUS DxeCore::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  return DoUninstall(Handle, &Guid, Interface);
}

// Each handle appears at most once, in creation order; the break stops at its first matching
// entry.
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

// Returns the interface on the first handle, in creation order, that carries Guid, or nullptr when
// none does.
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

// Returns nullptr both for an unknown handle and for a handle without Guid.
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

// Pairs each installed interface whose pointer lies inside the image's mapped range [Low, High)
// with its handle and GUID, for example an interface that an image placed in its own static data.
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

}  // namespace sim
