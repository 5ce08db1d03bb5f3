// The core itself: the one active instance, the trace of service calls, the
// simulated clock and the stack fill. Events, the protocol database, memory,
// images and variables each have a file of their own.
#include "DxeCore.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CoreRecords.h"
#include "PageArena.h"

namespace sim {

DxeCore *DxeCore::Instance = nullptr;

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
    if ((*It)->Kept) {
      ReleaseKeptImage(**It);
    } else if ((*It)->Library != nullptr) {
      dlclose((*It)->Library);
    }
  }
  for (const auto &A : Allocs) {
    if (A.Pages) {
      PageArena::Board().Free(A.Address, A.Size / EFI_PAGE_SIZE);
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

EFI_STATUS DxeCore::DoStall(UINTN Microseconds) {
  TraceLog.Stalls.push_back({TraceLog.NextSeq(), ClockUs, Microseconds});
  ClockUs += Microseconds;
  return EFI_SUCCESS;
}

// The frames of the code called next lie in the 64 KiB below this one's caller.
__attribute__((noinline)) void DxeCore::FillStack() const {
  if (StackFill) {
    uint8_t Area[64 * 1024];
    std::memset(Area, *StackFill, sizeof(Area));
    // The stores must happen although nothing here reads them.
    asm volatile("" : : "r"(Area) : "memory");
  }
}

}  // namespace sim
