// Events, event groups and the TPL: notifications are queued when an event is
// signalled and run, highest TPL first, whenever the TPL drops below theirs.
#include <algorithm>
#include <string>

#include "CoreRecords.h"
#include "DxeCore.h"

namespace sim {

// Returns the previous level for a later Restore. A lower level is only noted, then set anyway. No
// notifications run here, so events signalled while raised wait until Restore.
EFI_TPL DxeCore::Raise(EFI_TPL NewTpl) {
  EFI_TPL Old = Tpl;
  if (NewTpl < Tpl) {
    // Lowering through RaiseTPL is a caller bug the UEFI specification forbids.
    Note("RaiseTPL to a lower level " + std::to_string(NewTpl) + " from " + std::to_string(Tpl));
  }
  Tpl = NewTpl;
  return Old;
}

// Sets the level unconditionally and then runs every queued notification whose TPL is now above
// it. For example, raised to TPL_NOTIFY with a TPL_CALLBACK event signalled,
// Restore(TPL_APPLICATION) runs that notify function before returning.
void DxeCore::Restore(EFI_TPL OldTpl) {
  Tpl = OldTpl;
  DispatchNotifications();
}

DxeCore::EventRecord *DxeCore::FindEvent(EFI_EVENT Event) const {
  auto Found = Events.find(Event);
  return Found == Events.end() ? nullptr : Found->second.get();
}

// The service name recorded depends only on whether a group was given.
EFI_STATUS DxeCore::DoCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const void *Context,
                                  const EFI_GUID *Group, EFI_EVENT *Event) {
  const char *Service = Group != nullptr ? "CreateEventEx" : "CreateEvent";
  std::string Detail = Hex(Type) + ", TPL " + std::to_string(NotifyTpl) + (Group ? ", " + GuidName(*Group) : "");
  // Null Event is checked first, so nothing is created or counted in NextEventId on this path.
  if (Event == nullptr) {
    return Record(Service, Detail, EFI_INVALID_PARAMETER);
  }
  // A notify function and one of the three listed TPLs are required only when the event notifies.
  // An event with neither flag accepts any TPL and a null Notify.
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
  // The handle given out is the record's own address, which stays valid until CloseEvent erases
  // the map entry.
  EFI_EVENT Handle = Rec.get();
  Events[Handle] = std::move(Rec);
  *Event = Handle;
  return Record(Service, Detail + " -> event #" + std::to_string(Events[Handle]->Id), EFI_SUCCESS);
}

// Idempotent while signalled, so signalling twice queues once. Only EVT_NOTIFY_SIGNAL events are
// queued. Wait events just stay signalled until CheckEvent consumes the flag.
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
  // Signalling any member of a group signals every event in the same group, the signalled one
  // included.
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
  // Runs right away the notifications above the current TPL, so from TPL_APPLICATION a
  // TPL_CALLBACK notify runs before SignalEvent returns.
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

// Rescans the whole queue after every call, because a notify function may signal, queue or close
// other events.
void DxeCore::DispatchNotifications() {
  for (;;) {
    // The highest TPL first; first come, first served within a TPL.
    auto Next = Pending.end();
    for (auto It = Pending.begin(); It != Pending.end(); ++It) {
      // The strict comparison keeps the earliest entry among equal TPLs. For example, queue
      // [A@CALLBACK, B@NOTIFY, C@NOTIFY] at TPL_APPLICATION runs B, then C, then A.
      if ((*It)->NotifyTpl > Tpl && (Next == Pending.end() || (*It)->NotifyTpl > (*Next)->NotifyTpl)) {
        Next = It;
      }
    }
    if (Next == Pending.end()) {
      return;
    }
    EventRecord *Rec = *Next;
    Pending.erase(Next);
    // Cleared before the call so the notify function can signal its own event and have it queued
    // again.
    Rec->Queued = false;
    Rec->Signaled = false;
    // Events marked dangling by an unload leave the queue without their notify function being
    // called.
    if (Rec->Dangling) {
      continue;
    }
    // While the notify runs, the TPL equals its own, so lower-TPL notifications stay queued and
    // only higher ones run nested inside it.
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

// Removes the event from the queue and from protocol-notify registrations before erasing it, so
// neither keeps a pointer to the freed record.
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
  // Signal-type events are rejected. For the rest, a signal is consumed: EFI_SUCCESS once, then
  // EFI_NOT_READY until the next signal.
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
  // Dangling events stay in the map after an unload but are not counted.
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

}  // namespace sim
