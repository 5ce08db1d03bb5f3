// The support library's routines, called directly with this test's own
// service-table record pointed at the simulator.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "DriverSupportLib.h"
#include "DxeCore.h"

namespace {

class SupportLib : public ::testing::Test {
 protected:
  // The library routines call through gST, gBS and gRT, so each test points them at its own fresh
  // core before it runs.
  void SetUp() override {
    gST = Core.SystemTable();
    gBS = Core.BootServices();
    gRT = Core.RuntimeServices();
  }
  sim::DxeCore Core;
};

// Bytes 0x10, 0x11, ... so that each byte of a copy is distinct and a misplaced byte shows.
std::vector<uint8_t> Sequence(size_t Length) {
  std::vector<uint8_t> Bytes(Length);
  std::iota(Bytes.begin(), Bytes.end(), 0x10);
  return Bytes;
}

TEST(CopyMem, OverlappingCopiesEndWithTheSourceBytesEitherWay) {
  // +1 copies to a higher overlapping address and -1 to a lower one; Buffer's 18 bytes leave one
  // spare byte on each side of the 16-byte source.
  for (int Shift : {+1, -1}) {
    std::vector<uint8_t> Buffer(18, 0xEE);
    auto Source = Sequence(16);
    std::copy(Source.begin(), Source.end(), Buffer.begin() + 1);
    uint8_t *From = Buffer.data() + 1;
    uint8_t *To = From + Shift;
    // CopyMem returns its destination.
    EXPECT_EQ(CopyMem(To, From, 16), To);
    EXPECT_EQ(std::vector<uint8_t>(To, To + 16), Source) << "destination shifted by " << Shift;
  }
}

TEST(CopyMem, ZeroLengthCopiesNothing) {
  uint8_t Destination[4] = {1, 2, 3, 4};
  uint8_t Source[4] = {9, 9, 9, 9};
  CopyMem(Destination, Source, 0);
  EXPECT_EQ(Destination[0], 1);
  EXPECT_EQ(Destination[3], 4);
}

// The cache lives in this test executable's copy of the library, so the whole
// life of the cache is one test.
TEST_F(SupportLib, PcdProtocolIsNullUntilInstalledThenFoundAndCached) {
  EXPECT_EQ(GetPcdProtocol(), nullptr);
  EXPECT_EQ(GetPcdProtocol(), nullptr) << "a failed look-up is tried again";
  // A failed look-up is not cached, so each of the two calls ran LocateProtocol.
  EXPECT_EQ(Core.Log().CountCalls("LocateProtocol"), 2u);

  Core.Pcd().InstallProtocol();
  EXPECT_EQ(GetPcdProtocol(), Core.Pcd().Protocol());
  EXPECT_EQ(GetPcdProtocol(), Core.Pcd().Protocol());
  // After installation the first call finds the protocol with a third LocateProtocol, and the
  // second is served from the cache.
  EXPECT_EQ(Core.Log().CountCalls("LocateProtocol"), 3u) << "found once, then cached";
}

TEST_F(SupportLib, BootPoolComesFromBootServicesDataOrIsNull) {
  void *Block = AllocateBootPool(24);
  ASSERT_NE(Block, nullptr);
  ASSERT_EQ(Core.Allocations().size(), 1u);
  EXPECT_EQ(Core.Allocations()[0].Type, EfiBootServicesData);
  EXPECT_EQ(Core.Allocations()[0].Size, 24u);

  // The allocation above was call 1, so call 2, the next AllocateBootPool, is the one that fails.
  Core.Faults().FailCall("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocateBootPool(24), nullptr);
}

struct NotifyCount {
  int Runs = 0;
};
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) { static_cast<NotifyCount *>(Context)->Runs++; }

constexpr EFI_GUID TEST_PROTOCOL_GUID = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

TEST_F(SupportLib, ProtocolNotifySeesOnlyLaterInstallations) {
  static int Early, Late;
  EFI_HANDLE EarlyHandle = nullptr, LateHandle = nullptr;
  // Installed before the notification is registered, so it must not be counted.
  Core.Install(&EarlyHandle, TEST_PROTOCOL_GUID, &Early);

  NotifyCount Count;
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  ASSERT_EQ(CreateProtocolNotifyEvent(&TEST_PROTOCOL_GUID, CountNotify, &Count, &Event, &Registration),
            EFI_SUCCESS);
  EXPECT_EQ(Count.Runs, 0) << "the event is not signalled at registration";
  auto Create = Core.Log().CallsTo("CreateEvent");
  ASSERT_EQ(Create.size(), 1u);
  // The logged detail shows the event type 0x200, EVT_NOTIFY_SIGNAL, and TPL 8, TPL_CALLBACK.
  EXPECT_NE(Create[0].Detail.find("0x200, TPL 8"), std::string::npos) << Create[0].Detail;

  Core.Install(&LateHandle, TEST_PROTOCOL_GUID, &Late);
  // Only the installation made after registration signals the event.
  EXPECT_EQ(Count.Runs, 1);
}

TEST_F(SupportLib, ProtocolNotifyReturnsTheFirstFailingStatus) {
  struct Case {
    const char *Service;
    EFI_STATUS Status;
  } Cases[] = {{"CreateEvent", EFI_OUT_OF_RESOURCES}, {"RegisterProtocolNotify", EFI_INVALID_PARAMETER}};
  for (const auto &C : Cases) {
    // Clear drops the previous case's FailEvery, so only one service fails in each case.
    Core.Faults().Clear();
    Core.Faults().FailEvery(C.Service, C.Status);
    NotifyCount Count;
    EFI_EVENT Event = nullptr;
    VOID *Registration = nullptr;
    EXPECT_EQ(CreateProtocolNotifyEvent(&TEST_PROTOCOL_GUID, CountNotify, &Count, &Event, &Registration), C.Status)
        << C.Service;
  }
}

}  // namespace
