// TavrinOntraDxe's entry: the published interface, the ReadyToBoot
// notification, and what a failed entry leaves behind.
#include "BoardControllerFixture.h"

namespace bctest {
namespace {

size_t CloseEventsBy(sim::DxeCore &Core, const std::string &Image) {
  return boardtest::CallsBy(Core.Log(), "CloseEvent", Image);
}

TEST_F(BoardControllerTest, InterfaceIsFoundThroughLocateProtocol) {
  VOID *Interface = nullptr;
  EXPECT_EQ(Core().BootServices()->LocateProtocol(&kProtocolGuid, nullptr, &Interface),
            EFI_SUCCESS);
  ASSERT_EQ(Interface, Protocol);
  EXPECT_EQ(static_cast<BOARD_CONTROLLER_PROTOCOL *>(Interface)->Reserved12(), EFI_UNSUPPORTED);
  EXPECT_EQ(Core().HandlesWith(kProtocolGuid).size(), 1u);
}

TEST_F(BoardControllerTest, EntryMakesNoSmbusTransaction) {
  EXPECT_TRUE(Transactions().empty());
  EXPECT_EQ(Core().NowUs(), 0u);
}

TEST_F(BoardControllerTest, ReadyToBootSignalledTwiceRunsTheNotificationOnce) {
  EXPECT_EQ(Core().LiveEventCount(*Image), 1u);
  EXPECT_EQ(Core().EventsInGroup(EFI_EVENT_READY_TO_BOOT_GUID), 1u);
  Core().SignalReadyToBoot();
  Core().SignalReadyToBoot();
  EXPECT_EQ(CloseEventsBy(Core(), kDriverName), 1u);
  EXPECT_EQ(Core().LiveEventCount(*Image), 0u);
  EXPECT_TRUE(Transactions().empty());
  // The interface outlives the notification.
  EXPECT_EQ(Core().Find(kProtocolGuid), Protocol);
}

// A board with the driver not yet loaded.
class BoardControllerEntryTest : public ::testing::Test {
 protected:
  sim::Board Board;
  sim::DxeCore &Core() { return Board.Core(); }
};

TEST_F(BoardControllerEntryTest, FailedCreateEventExLeavesNoHandleCarryingTheInterface) {
  Core().Faults().FailCall("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Core().LoadImage(kDriverPath, kDriverName);
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Image.Resident);
  // Checked after the unload: the core would have stripped an interface left
  // pointing into the image and recorded it as a leftover.
  EXPECT_TRUE(Image.Leftovers.empty());
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_TRUE(Core().HandlesWith(kProtocolGuid).empty());
  EXPECT_EQ(Core().LiveEventCount(), 0u);
}

TEST_F(BoardControllerEntryTest, FailedInstallationLeavesTheDriverResidentWithoutAnInterface) {
  Core().Faults().FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Core().LoadImage(kDriverPath, kDriverName);
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Image.Resident);
  EXPECT_TRUE(Core().HandlesWith(kProtocolGuid).empty());
  EXPECT_EQ(Core().LiveEventCount(Image), 1u);
}

}  // namespace
}  // namespace bctest
