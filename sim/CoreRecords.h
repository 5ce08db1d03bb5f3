// The core's own records of events, handles and notify registrations; only
// the core's files see them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "DxeCore.h"

namespace sim {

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

}  // namespace sim
