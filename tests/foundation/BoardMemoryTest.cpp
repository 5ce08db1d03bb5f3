// The simulated board's memory below 4 GiB: pages handed out top-down as a
// DXE core's allocator does, the same addresses for every core in every run,
// and a board whose fixed place is taken still booting.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "DxeCore.h"
#include "PageArena.h"

namespace {

constexpr uint64_t kPage = 4096;

// An arena of its own, away from the board's, so the cases see only their own pages.
constexpr uint64_t kTestBase = 0x5F000000;
constexpr size_t kTestPages = 16;

uint64_t Address(void *Pointer) { return reinterpret_cast<uint64_t>(Pointer); }

TEST(BoardMemory, PagesComeTopDownWithinLimitsAndFreedPagesAreReused) {
  sim::PageArena Arena(kTestBase, kTestPages * kPage);
  ASSERT_TRUE(Arena.FixedAddress());
  const uint64_t Top = kTestBase + kTestPages * kPage;
  EXPECT_EQ(Arena.Top(), Top);
  EXPECT_EQ(Address(Arena.AllocateBelow(1, 0xFFFFFFFF)), Top - kPage);
  // A limit inside the top page: the run ends below that page.
  EXPECT_EQ(Address(Arena.AllocateBelow(2, Top - 2)), Top - 3 * kPage);
  // Exactly at a free address; not over a taken page, not unaligned, not outside.
  EXPECT_EQ(Address(Arena.AllocateAt(kTestBase + 4 * kPage, 2)), kTestBase + 4 * kPage);
  EXPECT_EQ(Arena.AllocateAt(kTestBase + 5 * kPage, 1), nullptr);
  EXPECT_EQ(Arena.AllocateAt(kTestBase + 3 * kPage, 2), nullptr);
  EXPECT_EQ(Arena.AllocateAt(kTestBase + 1, 1), nullptr);
  EXPECT_EQ(Arena.AllocateAt(Top, 1), nullptr);
  EXPECT_EQ(Arena.AllocateAt(kTestBase - kPage, 1), nullptr);
  // The lowest page fits a limit at its last byte, not one byte lower.
  EXPECT_EQ(Address(Arena.AllocateBelow(1, kTestBase + kPage - 1)), kTestBase);
  EXPECT_EQ(Arena.AllocateBelow(1, kTestBase + kPage - 2), nullptr);
  // Taken: the base page, 4..5, 13..15. Seven pages free from 6 to 12, so
  // eight do not fit and four go right below page 13.
  EXPECT_EQ(Arena.AllocateBelow(8, 0xFFFFFFFF), nullptr);
  void *Four = Arena.AllocateBelow(4, 0xFFFFFFFF);
  EXPECT_EQ(Address(Four), kTestBase + 9 * kPage);
  std::memset(Four, 0x5A, 4 * kPage);  // writable, all of it
  EXPECT_EQ(Arena.PagesInUse(), 1u + 2 + 3 + 4);
  // A freed run is handed out again; a run freed by another size is not freed.
  EXPECT_FALSE(Arena.Free(reinterpret_cast<void *>(Top - kPage), 2));
  ASSERT_TRUE(Arena.Free(reinterpret_cast<void *>(Top - kPage), 1));
  EXPECT_FALSE(Arena.Free(reinterpret_cast<void *>(Top - kPage), 1));
  EXPECT_EQ(Address(Arena.AllocateBelow(1, 0xFFFFFFFF)), Top - kPage);
}

// Two cores one after the other, as the tests run them, and two processes,
// as boardsim-boot runs: the same calls give the same pages.
TEST(BoardMemory, EachCoreIsHandedTheSameAddresses) {
  uint64_t First[2] = {};
  uint64_t Second[2] = {};
  for (int Run = 0; Run < 2; Run++) {
    sim::DxeCore Core;
    EFI_PHYSICAL_ADDRESS Nvs = 0xFFFFFFFF;
    ASSERT_EQ(Core.BootServices()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Nvs), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS Any = 0;
    ASSERT_EQ(Core.BootServices()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Any), EFI_SUCCESS);
    First[Run] = Nvs;
    Second[Run] = Any;
  }
  EXPECT_EQ(First[0], First[1]);
  EXPECT_EQ(Second[0], Second[1]);
  EXPECT_EQ(First[0], sim::PageArena::Board().Top() - kPage);
  EXPECT_EQ(Second[0], First[0] - 2 * kPage);
  EXPECT_EQ(sim::PageArena::Board().PagesInUse(), 0u) << "a core left pages behind";
}

TEST(BoardMemory, ArenaWhosePlaceIsTakenIsReservedElsewhereBelow2GiB) {
  const uint64_t Taken = 0x5E000000;
  void *Squatter = mmap(reinterpret_cast<void *>(Taken + 3 * kPage), kPage, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(Address(Squatter), Taken + 3 * kPage);
  {
    sim::PageArena Arena(Taken, kTestPages * kPage);
    EXPECT_FALSE(Arena.FixedAddress());
    EXPECT_NE(Arena.Base(), Taken);
    EXPECT_LE(Arena.Top(), 0x80000000u);
    void *Page = Arena.AllocateBelow(1, 0xFFFFFFFF);
    ASSERT_EQ(Address(Page), Arena.Top() - kPage);
    std::memset(Page, 0xA5, kPage);
  }
  munmap(Squatter, kPage);
}

}  // namespace
