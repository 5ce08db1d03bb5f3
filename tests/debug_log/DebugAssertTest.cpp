// A failed assertion of a DEBUG image: reported as a debug message naming
// the file, the line and the expression, and the image goes no further. The
// support library's DEBUG copy runs here inside the test, on a simulated
// core whose status-code protocol prints each debug record to stderr.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "BoardDebug.h"
#include "DebugRecordFormat.h"
#include "DriverSupportLib.h"
#include "DxeCore.h"

// The caller ID the build gives each DEBUG image; this test is the image.
const EFI_GUID gCallerIdGuid = {0x1D0B6E52, 0x3C79, 0x4A48, {0x9E, 0x0A, 0x53, 0x1F, 0x6B, 0x22, 0x47, 0x8C}};

namespace {

EFI_STATUS EFIAPI PrintToStderr(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                EFI_STATUS_CODE_DATA *Data) {
  const UINT8 *Info = reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize;
  const auto *Slots = reinterpret_cast<const UINT64 *>(Info + sizeof(EFI_DEBUG_INFO));
  const auto *Format = reinterpret_cast<const CHAR8 *>(Slots + EFI_DEBUG_INFO_ARGUMENT_COUNT);
  FormatDebugRecord(Format, Slots, EFI_DEBUG_INFO_ARGUMENT_COUNT, [](CHAR8 C) { std::fputc(C, stderr); });
  std::fflush(stderr);
  return EFI_SUCCESS;
}

void FailAnAssertion() {
  sim::DxeCore Core;
  EFI_STATUS_CODE_PROTOCOL StatusCode = {PrintToStderr};
  EFI_HANDLE Handle = nullptr;
  Core.Install(&Handle, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &StatusCode);
  gST = Core.SystemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  UINT8 Speed = 7;
  BOARD_ASSERT(Speed <= 3);
  std::fputs("went on after the assertion\n", stderr);
  std::exit(0);
}

TEST(DebugAssertDeathTest, ReportsFileLineAndExpressionAndStops) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(FailAnAssertion(), "ASSERT DebugAssertTest\\.cpp\\([0-9]+\\): Speed <= 3");
}

TEST(DebugAssert, AHoldingAssertionReportsNothing) {
  sim::DxeCore Core;
  gST = Core.SystemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  UINT8 Speed = 2;
  BOARD_ASSERT(Speed <= 3);
  EXPECT_EQ(Core.Log().CallsTo("LocateProtocol").size(), 0u);
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
}

}  // namespace
