// Every firmware service call a driver's normal scenario makes is made to fail
// in turn, with each error status the service may return, and the board is
// checked after each run: no crash or sanitizer report, nothing left pointing
// into an unloaded image, no memory kept beyond the driver's rules, no DSDT
// byte changed outside what the driver may change, every wait within bounds.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "Scenarios.h"
#include "Sweep.h"

namespace reliability {
namespace {

class FaultSweep : public testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryFailingServiceCallLeavesTheBoardSound) {
  const Scenario &Run = GetParam();
  for (const std::string &Image : Run.Images) {
    if (!ImageBuilt(Image)) {
      GTEST_SKIP() << Image << " is not built";
    }
  }
  SweepResult Result = Sweep(Run);
  ASSERT_TRUE(Result.Recorded.Problems.empty())
      << "the normal scenario itself: " << testing::PrintToString(Result.Recorded.Problems) << "\n"
      << Result.Recorded.Log;
  EXPECT_TRUE(Result.UnknownServices.empty())
      << "services without a table of error statuses: " << testing::PrintToString(Result.UnknownServices);
  std::cout << "[ sweep    ] " << Run.Name << ": " << Result.Recorded.Sites.size() << " call sites, "
            << Result.FallibleSites << " of them fallible, " << Result.Runs.size() << " failing runs\n"
            << Result.Coverage;
  for (const SweepRun &Failed : Result.Runs) {
    EXPECT_TRUE(Failed.Report.Problems.empty())
        << Where(Failed.Site) << " failing with " << sim::StatusName(Failed.Status) << ": "
        << testing::PrintToString(Failed.Report.Problems) << "\n"
        << Failed.Report.Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FaultSweep, testing::ValuesIn(DriverScenarios()),
                         [](const testing::TestParamInfo<Scenario> &Info) { return Info.param.Name; });

// The checks themselves: a driver with one fault per failure path must be
// caught on each of them, and only there.
TEST(FaultSweepChecks, CatchTheFaultsOfACarelessDriver) {
  Scenario Careless;
  Careless.Name = "CarelessDriver";
  Careless.Images = {CARELESS_IMAGE};
  SweepResult Result = Sweep(Careless);
  ASSERT_TRUE(Result.Recorded.Problems.empty()) << testing::PrintToString(Result.Recorded.Problems);

  // A NULL dereference is a signal, or under AddressSanitizer its report.
  const std::string Crash = "crashed: signal|a sanitizer report";
  const std::pair<const char *, std::string> Findings[] = {
      {"CreateEventEx", "CarelessDriver (entry failed with EFI_"},
      {"InstallMultipleProtocolInterfaces", "leftover: CarelessDriver: event"},
      {"LocateProtocol", Crash},
      {"AcpiSdt.GetAcpiTable", Crash},
      {"GetVariable", "stalled 3000000 us, more than the bound of 0 us"},
      {"GetVariable", "DSDT byte 24 changed"},
  };
  for (const auto &Finding : Findings) {
    bool Seen = false;
    for (const SweepRun &Failed : Result.Runs) {
      for (const std::string &Problem : Failed.Report.Problems) {
        std::istringstream Alternatives(Finding.second);
        std::string Text;
        while (std::getline(Alternatives, Text, '|')) {
          Seen |= Failed.Site.Service == Finding.first && Problem.find(Text) != std::string::npos;
        }
      }
    }
    EXPECT_TRUE(Seen) << Finding.first << ": " << Finding.second;
  }
  for (const SweepRun &Failed : Result.Runs) {
    // The third table look-up is the one past the last table, which fails
    // with EFI_NOT_FOUND anyway.
    bool Careful = Failed.Site.Service == "AllocatePool" || Failed.Site.Service == "FreePool" ||
                   (Failed.Site.Service == "AcpiSdt.GetAcpiTable" && Failed.Site.Number == 3);
    EXPECT_EQ(Careful, Failed.Report.Problems.empty())
        << Where(Failed.Site) << " " << sim::StatusName(Failed.Status) << ": "
        << testing::PrintToString(Failed.Report.Problems);
  }
}

}  // namespace
}  // namespace reliability
