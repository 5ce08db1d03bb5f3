// Loading images through the entry frame, and the simulator's checks when an
// image is unloaded.
#include <gtest/gtest.h>

#include "Board.h"

namespace {

std::string TestImage(const char *Name) { return std::string(TEST_IMAGE_DIR) + "/" + Name + ".so"; }

TEST(EntryFrame, AWarningPassesThroughAndTheImageStaysResident) {
  sim::DxeCore Core;
  auto &Image = Core.LoadImage(TestImage("WarningImage"));
  EXPECT_EQ(Image.EntryStatus, EFI_WARN_WRITE_FAILURE);
  EXPECT_TRUE(Image.Resident);
}

// Two boots in a row, each with its own core: the image sees the tables of
// its own boot, and its module variables start from zero again, so nothing a
// driver cached in one test's boot survives into the next.
TEST(EntryFrame, RecordsTheServiceTablesAndEveryLoadStartsFromZeroedVariables) {
  for (int Boot = 1; Boot <= 2; Boot++) {
    sim::DxeCore Core;
    auto &Image = Core.LoadImage(TestImage("FreshStateImage"));
    EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS) << "boot " << Boot << ": " << sim::StatusName(Image.EntryStatus);
  }
}

// The same file loaded twice into one core, as firmware may load one image
// twice: the second image is a mapping of its own with fresh module
// variables.
TEST(EntryFrame, SameFileLoadedTwiceGivesTwoImagesWithVariablesOfTheirOwn) {
  sim::DxeCore Core;
  auto &First = Core.LoadImage(TestImage("FreshStateImage"), "First");
  auto &Second = Core.LoadImage(TestImage("FreshStateImage"), "Second");
  EXPECT_EQ(First.EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(Second.EntryStatus, EFI_SUCCESS) << sim::StatusName(Second.EntryStatus);
  EXPECT_TRUE(First.High <= Second.Low || Second.High <= First.Low) << "the two images share their mapping";
}

TEST(EntryFrame, FailedImageThatLeavesAnEventAndAnInterfaceIsCaught) {
  sim::DxeCore Core;
  auto &Image = Core.LoadImage(TestImage("LeakyFailingImage"));
  EXPECT_EQ(Image.EntryStatus, EFI_DEVICE_ERROR);
  EXPECT_FALSE(Image.Resident);
  ASSERT_EQ(Image.Leftovers.size(), 3u);
  EXPECT_NE(Image.Leftovers[0].What.find("ReadyToBoot"), std::string::npos) << Image.Leftovers[0].What;
  EXPECT_NE(Image.Leftovers[1].What.find("interface points"), std::string::npos) << Image.Leftovers[1].What;
  EXPECT_NE(Image.Leftovers[2].What.find("interface in allocated memory"), std::string::npos) << Image.Leftovers[2].What;
  // The dangling notification is never run, so signalling does not crash.
  Core.SignalReadyToBoot();
  EXPECT_EQ(Core.LiveEventCount(), 0u);
}

TEST(Anchor, StaysResidentAndLeavesNothingBehind) {
  sim::Board Board;
  auto &Core = Board.Core();
  Board.SetDefaultVariables();
  size_t Handles = Core.HandlesWith(EFI_SMBUS_HC_PROTOCOL_GUID).size();
  auto &Image = Core.LoadImage(std::string(IMAGE_DIR) + "/BoardDxeAnchor.so");
  EXPECT_EQ(Image.EntryStatus, EFI_SUCCESS);
  EXPECT_TRUE(Image.Resident);
  EXPECT_TRUE(Core.InterfacesIn(Image).empty());
  EXPECT_EQ(Core.ProtocolsOn(Image.Handle).size(), 1u) << "only what the core puts on every image handle";
  EXPECT_EQ(Core.LiveEventCount(), 0u);
  EXPECT_TRUE(Core.AllocationsBy(Image.Name).empty());
  EXPECT_TRUE(Core.Log().Registers.empty());
  EXPECT_TRUE(Core.Log().Smbus.empty());
  for (const auto &Call : Core.Log().Calls) {
    EXPECT_NE(Call.Image, Image.Name) << "the anchor called " << Call.Service;
  }
  EXPECT_EQ(Core.HandlesWith(EFI_SMBUS_HC_PROTOCOL_GUID).size(), Handles);
}

}  // namespace
