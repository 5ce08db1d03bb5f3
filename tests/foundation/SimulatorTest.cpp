// The simulator semantics the drivers depend on, each checked once, through
// the service tables the images call.
#include <gtest/gtest.h>

#include <vector>

#include "DriverSupportLib.h"
#include "DxeCore.h"

namespace {

// Shared by the test and CloseOwnEvent: Core lets the notification read the TPL it runs at, Runs
// counts its calls, and RanAt keeps the TPL seen at the last run.
struct CloseSelf {
  sim::DxeCore *Core;
  int Runs = 0;
  EFI_TPL RanAt = 0;
};

// Closes the very event it was called for, so any signal after its first run finds the event gone;
// the test counts on this to show that a second signal never runs it again.
VOID EFIAPI CloseOwnEvent(EFI_EVENT Event, VOID *Context) {
  auto *State = static_cast<CloseSelf *>(Context);
  State->Runs++;
  State->RanAt = State->Core->CurrentTpl();
  State->Core->BootServices()->CloseEvent(Event);
}

// Notification for events whose runs are not counted.
VOID EFIAPI Ignore(EFI_EVENT, VOID *) {}

// ReadyToBoot reaches a group member either from the platform or through
// SignalEvent on another member of the group, and either at the application
// level (the notification runs at once, so the second signal finds the event
// closed) or while notifications are held off (both signals come before the
// one run).
TEST(Simulator, GroupSignalledTwiceRunsASelfClosingNotifyOnceAtItsTpl) {
  // SignalTpl is the level raised to while signalling; TPL_NOTIFY is above the events'
  // TPL_CALLBACK, so their notifications wait until Restore.
  struct Case {
    const char *Name;
    EFI_TPL SignalTpl;
    bool ThroughSignalEvent;
  } Cases[] = {{"platform, application level", TPL_APPLICATION, false},
               {"platform, notifications held off", TPL_NOTIFY, false},
               {"SignalEvent, application level", TPL_APPLICATION, true},
               {"SignalEvent, notifications held off", TPL_NOTIFY, true}};
  for (const auto &C : Cases) {
    // A fresh core per case, so events and group membership from one case never reach the next.
    sim::DxeCore Core;
    auto *Bs = Core.BootServices();
    CloseSelf State{&Core};
    EFI_EVENT Event = nullptr, Member = nullptr;
    ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseOwnEvent, &State,
                                &EFI_EVENT_READY_TO_BOOT_GUID, &Event),
              EFI_SUCCESS);
    // Second group member: signalling it through SignalEvent must also signal the self-closing
    // event, because both joined the ReadyToBoot group.
    ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &EFI_EVENT_READY_TO_BOOT_GUID,
                                &Member),
              EFI_SUCCESS);
    // Raise returns the previous TPL so that Restore can go back to it after both signals.
    EFI_TPL Old = Core.Raise(C.SignalTpl);
    for (int Signal = 0; Signal < 2; Signal++) {
      if (C.ThroughSignalEvent) {
        ASSERT_EQ(Bs->SignalEvent(Member), EFI_SUCCESS) << C.Name;
      } else {
        Core.SignalReadyToBoot();
      }
    }
    // At TPL_APPLICATION the first signal runs CloseOwnEvent at once, so Runs is already 1; at
    // TPL_NOTIFY both signals are queued and nothing has run.
    EXPECT_EQ(State.Runs, C.SignalTpl == TPL_NOTIFY ? 0 : 1) << C.Name << ": held off while the TPL is above TPL_CALLBACK";
    // Dropping below TPL_CALLBACK delivers the one pending notification, however many signals were
    // queued for it.
    Core.Restore(Old);
    EXPECT_EQ(State.Runs, 1) << C.Name;
    // The notification runs at the TPL its event was created with, not at the signaller's level.
    EXPECT_EQ(State.RanAt, TPL_CALLBACK) << C.Name;
    // Closing an event takes it out of its group, so the count falls from two to one.
    EXPECT_EQ(Core.EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u) << C.Name << ": only the other member is left";
  }
}

TEST(Simulator, RegisterNotifyHandsOutEachNewHandleOncePerCall) {
  sim::DxeCore Core;
  auto *Bs = Core.BootServices();
  constexpr EFI_GUID Guid = {0xABCDEF01, 0x2345, 0x6789, {1, 1, 2, 3, 5, 8, 13, 21}};
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &Event), EFI_SUCCESS);
  // From here on, each installation of Guid is recorded against Registration for LocateHandle
  // ByRegisterNotify.
  ASSERT_EQ(Bs->RegisterProtocolNotify(&Guid, Event, &Registration), EFI_SUCCESS);

  // Two distinct addresses, so the two installations carry different interfaces.
  static int First, Second;
  EFI_HANDLE A = nullptr, B = nullptr;
  // Both handles are installed before any notification can run; the lookups below must still hand
  // them out one per call, A first.
  EFI_TPL Old = Core.Raise(TPL_NOTIFY);
  Bs->InstallProtocolInterface(&A, &Guid, EFI_NATIVE_INTERFACE, &First);
  Bs->InstallProtocolInterface(&B, &Guid, EFI_NATIVE_INTERFACE, &Second);
  Core.Restore(Old);

  EFI_HANDLE Found = nullptr;
  // Room for exactly one handle; each ByRegisterNotify call fills it and sets Size to one handle's
  // size.
  UINTN Size = sizeof(Found);
  ASSERT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, A);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  ASSERT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, B);
  // A and B have each been handed out once, so a third call finds nothing new and fails instead of
  // repeating one.
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, &Found), EFI_NOT_FOUND);
}

TEST(Simulator, MaxAddressPagesLieBelow4GiBAndAreWritable) {
  sim::DxeCore Core;
  // With AllocateMaxAddress, Address is the highest address allowed on input and the page base on
  // output.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  ASSERT_EQ(Core.BootServices()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Address), EFI_SUCCESS);
  // The page's last byte must lie at or below the limit: base + 4095 <= 0xFFFFFFFF.
  EXPECT_LE(Address + EFI_PAGE_SIZE - 1, 0xFFFFFFFFULL);
  // volatile keeps the compiler from dropping these writes and reads, so they show that the
  // returned address is backed by memory.
  auto *Page = reinterpret_cast<volatile UINT8 *>(Address);
  Page[0] = 0x5A;
  Page[EFI_PAGE_SIZE - 1] = 0xA5;
  EXPECT_EQ(Page[0], 0x5A);
  EXPECT_EQ(Page[EFI_PAGE_SIZE - 1], 0xA5);
  ASSERT_EQ(Core.Allocations().size(), 1u);
  EXPECT_EQ(Core.Allocations()[0].Type, EfiACPIMemoryNVS);
}

// Firmware does not clear what it hands out; neither does the simulator, so a
// driver that forgets to clear a block is seen reading the fill.
TEST(Simulator, NewPoolAndPagesHoldTheFillPatternNotZeros) {
  sim::DxeCore Core;
  // A zero fill would let the comparisons below pass for memory that had been cleared.
  ASSERT_NE(sim::NEW_MEMORY_FILL, 0);
  VOID *Pool = nullptr;
  ASSERT_EQ(Core.BootServices()->AllocatePool(EfiBootServicesData, 24, &Pool), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  ASSERT_EQ(Core.BootServices()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 2, &Address), EFI_SUCCESS);
  std::vector<UINT8> Expected(24, sim::NEW_MEMORY_FILL);
  auto *PoolBytes = static_cast<const UINT8 *>(Pool);
  EXPECT_EQ(std::vector<UINT8>(PoolBytes, PoolBytes + 24), Expected);
  // Expected is reused for the two pages: 2 * 4096 = 8192 fill bytes.
  Expected.assign(2 * 4096, sim::NEW_MEMORY_FILL);
  auto *PageBytes = reinterpret_cast<const UINT8 *>(Address);
  EXPECT_EQ(std::vector<UINT8>(PageBytes, PageBytes + 2 * 4096), Expected);
}

TEST(Simulator, GetVariableReportsTheSizeItNeeds) {
  sim::DxeCore Core;
  constexpr EFI_GUID Guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  Core.Variables().Set(u"Var", Guid, {1, 2, 3}, sim::NV_BS_RT);
  UINT8 Buffer[2] = {};
  // Two bytes, one short of the variable's three.
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Core.RuntimeServices()->GetVariable(u"Var", &Guid, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // On EFI_BUFFER_TOO_SMALL the size is raised to the data size, so the caller can allocate that
  // much and call again.
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Buffer[0], 0) << "nothing is written when the buffer is too small";
  UINT8 Big[8] = {};
  // Attributes is optional: the first call passed null for it, this one asks for it.
  UINT32 Attributes = 0;
  Size = sizeof(Big);
  EXPECT_EQ(Core.RuntimeServices()->GetVariable(u"Var", &Guid, &Attributes, &Size, Big), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attributes, sim::NV_BS_RT);
  EXPECT_EQ(Core.RuntimeServices()->GetVariable(u"Other", &Guid, nullptr, &Size, Big), EFI_NOT_FOUND);
}

TEST(Simulator, InjectedFaultFailsExactlyTheChosenCall) {
  sim::DxeCore Core;
  // Counting AllocatePool calls from 1, only the second gets EFI_OUT_OF_RESOURCES; the calls
  // before and after it go through.
  Core.Faults().FailCall("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  VOID *Block = nullptr;
  EXPECT_EQ(Core.BootServices()->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  EXPECT_EQ(Core.BootServices()->AllocatePool(EfiBootServicesData, 8, &Block), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Core.BootServices()->AllocatePool(EfiBootServicesData, 8, &Block), EFI_SUCCESS);
  // The failed call allocates nothing, so three calls leave two allocations.
  EXPECT_EQ(Core.Allocations().size(), 2u);
  // The log keeps the failed call too, at index 1, marked as injected.
  EXPECT_TRUE(Core.Log().CallsTo("AllocatePool")[1].Injected);
}

TEST(Simulator, StallAdvancesTheSimulatedClockOnly) {
  sim::DxeCore Core;
  // Stall adds its microseconds to the simulated clock: 40000 + 10 = 40010.
  Core.BootServices()->Stall(40000);
  Core.BootServices()->Stall(10);
  EXPECT_EQ(Core.NowUs(), 40010u);
  EXPECT_EQ(Core.Log().TotalStallUs(), 40010u);
}

// GetNextToken answers for the default token space as EDK II's PcdDxe does
// for a database of tokens 1 to N: the next token, EFI_NOT_FOUND with token 0
// after the last, EFI_NOT_FOUND with the token unchanged for one it does not
// hold or for a named token space.
TEST(Simulator, PcdGetNextTokenWalksTheDatabaseAndStopsAtItsEnd) {
  const EFI_GUID Space = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  struct Case {
    UINTN Count;
    const EFI_GUID *Guid;
    UINTN Asked;
    EFI_STATUS Status;
    UINTN Answer;
  } Cases[] = {
      {47, nullptr, 0, EFI_SUCCESS, 1},       {47, nullptr, 1, EFI_SUCCESS, 2},
      {47, nullptr, 46, EFI_SUCCESS, 47},     {47, nullptr, 47, EFI_NOT_FOUND, 0},
      {47, nullptr, 48, EFI_NOT_FOUND, 48},   {47, nullptr, 445, EFI_NOT_FOUND, 445},
      {447, nullptr, 445, EFI_SUCCESS, 446},  {446, nullptr, 446, EFI_NOT_FOUND, 0},
      {0, nullptr, 0, EFI_NOT_FOUND, 0},      {47, &Space, 0, EFI_NOT_FOUND, 0},
  };
  for (const auto &C : Cases) {
    sim::DxeCore Core;
    // Tokens 1 to Count are present; with Count 0 the database is empty, so even asking from 0
    // fails.
    Core.Pcd().SetTokenCount(C.Count);
    UINTN Token = C.Asked;
    // Example: with 47 tokens, 46 gives 47; 47 is the last, so the call fails and sets the token
    // to 0; 48 is not held, so it fails and stays 48.
    EXPECT_EQ(Core.Pcd().Protocol()->GetNextToken(C.Guid, &Token), C.Status) << C.Count << " tokens, " << C.Asked;
    EXPECT_EQ(Token, C.Answer) << C.Count << " tokens, " << C.Asked;
  }
  // PEI DynamicEx tokens 446 to 450 are not in the default space: the walk
  // steps over them, and after the last token ends.
  struct GapCase {
    UINTN Count, Asked;
    EFI_STATUS Status;
    UINTN Answer;
  } GapCases[] = {{460, 445, EFI_SUCCESS, 451}, {460, 446, EFI_NOT_FOUND, 446}, {460, 450, EFI_NOT_FOUND, 450},
                  {460, 451, EFI_SUCCESS, 452}, {450, 445, EFI_NOT_FOUND, 0}};
  // Example with 460 tokens: 445 skips 446 to 450 and answers 451, and a token inside the gap
  // fails and is left as it is; with 450 tokens nothing follows the gap, so 445 ends the walk with
  // 0.
  for (const auto &C : GapCases) {
    sim::DxeCore Core;
    Core.Pcd().SetTokenCount(C.Count);
    Core.Pcd().SetExGap(446, 450);
    UINTN Token = C.Asked;
    EXPECT_EQ(Core.Pcd().Protocol()->GetNextToken(nullptr, &Token), C.Status) << C.Count << " tokens, " << C.Asked;
    EXPECT_EQ(Token, C.Answer) << C.Count << " tokens, " << C.Asked;
  }
}

TEST(Simulator, UnmappedRegistersReadAllOnes) {
  sim::DxeCore Core;
  // Nothing is mapped here, so each read returns all ones at its width: 0xFF for 8 bits,
  // 0xFFFFFFFF for 32.
  EXPECT_EQ(MmioRead8(0xFED8035B), 0xFF);
  EXPECT_EQ(MmioRead32(0xFEDC2000 + 0x6C), 0xFFFFFFFFu);
  MmioWrite32(0xFEDC2000, 0x65);
  // Every MMIO access is logged in order, reads included: two reads, then the write.
  ASSERT_EQ(Core.Log().Registers.size(), 3u);
  EXPECT_TRUE(Core.Log().Registers[2].Write);
}

}  // namespace
