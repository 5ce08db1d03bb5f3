// Every firmware service call a driver's normal scenario makes is made to fail
// in turn, with each error status the service may return, and the board is
// checked after each run: no crash or sanitizer report, nothing left pointing
// into an unloaded image, no memory kept beyond the driver's rules, no DSDT
// byte changed outside what the driver may change, every wait within bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "Scenarios.h"
#include "ServiceErrors.h"
#include "Sweep.h"

namespace reliability {
namespace {

// Scenarios whose sweep fails each call with only the first status its
// service may return, and why that is enough.
const std::map<std::string, std::string> FIRST_STATUS_ONLY = {
    {"AllDrivers",
     "the drivers' own scenarios fail every one of these calls with every status; here the whole layer meets "
     "each failure together"},
};

using Planned = std::tuple<std::string, unsigned, EFI_STATUS>;

std::string Describe(const Planned &Run) {
  return Where({std::get<0>(Run), std::get<1>(Run), "", "", ""}) + " with " + sim::StatusName(std::get<2>(Run));
}

// The failing runs a sweep must make: each call site of the recorded run with
// every status its service's table lists (or the first only), then every call
// of each fallible service at once with the first status.
std::set<Planned> RunsOwed(const SweepResult &Result, bool FirstStatusOnly) {
  std::set<Planned> Owed;
  for (const CallSite &Site : Result.Recorded.Sites) {
    std::vector<EFI_STATUS> Statuses = ErrorsOf(Site.Service).Statuses;
    size_t Used = FirstStatusOnly ? std::min<size_t>(1, Statuses.size()) : Statuses.size();
    for (size_t Index = 0; Index < Used; Index++) {
      Owed.insert({Site.Service, Site.Number, Statuses[Index]});
    }
    if (!Statuses.empty()) {
      Owed.insert({Site.Service, 0, Statuses.front()});
    }
  }
  return Owed;
}

// The sweep made exactly the runs it owes, each once.
void ExpectFullCoverage(const std::string &Name, const SweepResult &Result) {
  std::set<Planned> Owed = RunsOwed(Result, FIRST_STATUS_ONLY.count(Name) != 0);
  std::multiset<Planned> Made;
  for (const SweepRun &Failed : Result.Runs) {
    Made.insert({Failed.Site.Service, Failed.Site.Number, Failed.Status});
  }
  for (const Planned &Run : Owed) {
    EXPECT_EQ(Made.count(Run), 1u) << Name << ": " << Describe(Run);
  }
  for (const Planned &Run : Made) {
    EXPECT_EQ(Owed.count(Run), 1u) << Name << " made a run it does not owe: " << Describe(Run);
  }
}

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
  ExpectFullCoverage(Run.Name, Result);
  for (const SweepRun &Failed : Result.Runs) {
    EXPECT_TRUE(Failed.Report.Problems.empty())
        << Where(Failed.Site) << " failing with " << sim::StatusName(Failed.Status) << ": "
        << testing::PrintToString(Failed.Report.Problems) << "\n"
        << Failed.Report.Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FaultSweep, testing::ValuesIn(DriverScenarios()),
                         [](const testing::TestParamInfo<Scenario> &Info) { return Info.param.Name; });

TEST(FaultSweepCoverage, OnlyTheNamedScenariosFailTheirCallsWithOneStatus) {
  for (const Scenario &Run : DriverScenarios()) {
    EXPECT_EQ(Run.FirstStatusOnly, FIRST_STATUS_ONLY.count(Run.Name) != 0) << Run.Name;
  }
  for (const auto &Exception : FIRST_STATUS_ONLY) {
    EXPECT_NO_THROW(ScenarioNamed(Exception.first)) << Exception.first << ": " << Exception.second;
  }
}

// ---- The checks themselves ---------------------------------------------------------------

// The careless driver's one status register, read once in its normal run.
constexpr uint64_t CARELESS_STATUS_REGISTER = 0xFEDC8000;

Scenario CarelessScenario(const std::string &Image) {
  Scenario Careless;
  Careless.Name = ImageName(Image);
  Careless.Images = {Image};
  Careless.ReadBounds = {{CARELESS_STATUS_REGISTER, 1, "the careless status register"}};
  return Careless;
}

// A finding: text a problem contains, with alternatives separated by '|'.
bool Names(const std::string &Problem, const std::string &Finding) {
  std::istringstream Alternatives(Finding);
  std::string Text;
  while (std::getline(Alternatives, Text, '|')) {
    if (Problem.find(Text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Each finding is named by a problem, and each problem is one of the findings.
void ExpectExactly(const std::vector<std::string> &Problems, const std::vector<std::string> &Findings,
                   const std::string &Run) {
  for (const std::string &Finding : Findings) {
    EXPECT_TRUE(std::any_of(Problems.begin(), Problems.end(), [&](const std::string &P) { return Names(P, Finding); }))
        << Run << ": no problem names \"" << Finding << "\" in " << testing::PrintToString(Problems);
  }
  for (const std::string &Problem : Problems) {
    EXPECT_TRUE(std::any_of(Findings.begin(), Findings.end(), [&](const std::string &F) { return Names(Problem, F); }))
        << Run << ": unexpected problem \"" << Problem << "\"";
  }
}

// A driver with one fault per failure path must be caught on each of them,
// by exactly the check that guards against that fault, and only there.
TEST(FaultSweepChecks, CatchTheFaultsOfACarelessDriver) {
  SweepResult Result = Sweep(CarelessScenario(CARELESS_IMAGE));
  ASSERT_TRUE(Result.Recorded.Problems.empty()) << testing::PrintToString(Result.Recorded.Problems);
  ExpectFullCoverage("CarelessDriver", Result);

  // A NULL dereference is a signal, or under AddressSanitizer its report.
  const std::string Crash = "crashed: signal|a sanitizer report";
  const std::string HeldByFailedEntry = "CarelessDriver (entry failed with EFI_";
  const std::vector<std::string> Tampered = {"stalled 3000000 us, more than the bound of 0 us",
                                             "DSDT byte 24 changed",
                                             "DSDT was changed and its bytes no longer add up to 0"};
  // Which of the two blocks the refused free excuses is the check's choice.
  const std::vector<std::string> SecondBlockForgotten = {"CarelessDriver (resident) still holds pool of "};
  // The calls whose failure commits a fault, and the findings each run failing
  // one of them must name; call number 0 is every call of the service at once.
  struct Fault {
    std::string Service;
    std::vector<unsigned> Calls;
    std::vector<std::string> Findings;
  };
  const Fault Faults[] = {
      {"CreateEventEx", {1, 0}, {HeldByFailedEntry}},
      {"InstallMultipleProtocolInterfaces", {1, 0}, {"leftover: CarelessDriver: event"}},
      {"LocateProtocol", {1, 0}, {Crash}},
      // The third table look-up is the one past the last table, which fails
      // with EFI_NOT_FOUND anyway.
      {"AcpiSdt.GetAcpiTable", {1, 2, 0}, {Crash}},
      {"GetVariable", {1, 0}, Tampered},
      {"AllocatePages", {1, 0}, {"DSDT: byte written 1 bytes in front of the table"}},
      {"CreateEvent", {1, 0}, {"the careless status register read 1000 times, more than the bound of 1"}},
      {"HandleProtocol", {1, 0}, {"the TPL was left at 16"}},
      {"LocateHandleBuffer", {1, 0}, {"CarelessDriver freed memory it does not hold: FreePool"}},
      // The first of the two blocks refused back excuses itself, not the
      // second one the driver then forgets.
      {"FreePool", {3, 0}, SecondBlockForgotten},
      {"SmbusHc.Execute", {1, 0}, {"the SMBus host controller was left at I/O base 0x0B20"}},
      {"LocateHandle", {1, 0}, {"RaiseTPL to a lower level 4 from 16"}},
      {"OpenProtocol", {1, 0}, {"CarelessDriver called a service the board does not provide"}},
  };
  std::map<std::pair<std::string, unsigned>, std::vector<std::string>> Findings;
  for (const Fault &Committed : Faults) {
    for (unsigned Call : Committed.Calls) {
      Findings[{Committed.Service, Call}] = Committed.Findings;
    }
  }
  std::set<std::pair<std::string, unsigned>> Swept;
  for (const SweepRun &Failed : Result.Runs) {
    Swept.insert({Failed.Site.Service, Failed.Site.Number});
    auto Expected = Findings.find({Failed.Site.Service, Failed.Site.Number});
    ExpectExactly(Failed.Report.Problems, Expected == Findings.end() ? std::vector<std::string>{} : Expected->second,
                  Where(Failed.Site) + " failing with " + sim::StatusName(Failed.Status));
  }
  for (const auto &Finding : Findings) {
    EXPECT_EQ(Swept.count(Finding.first), 1u) << "the sweep never failed " << Finding.first.first << " #"
                                              << Finding.first.second;
  }
}

// Faults no failing call of the careless driver can commit: each needs a run
// of its own.
TEST(FaultSweepChecks, CatchWhatOnlyARunOfItsOwnShows) {
  struct Case {
    const char *What;
    std::string Image;
    std::optional<InjectedFault> Fault;
    std::string Finding;
  };
  const Case Cases[] = {
      // Linked so that the loader never unmaps it: a later run in the same
      // process would meet its module variables instead of fresh ones.
      {"an image the loader cannot unmap", CARELESS_PINNED_IMAGE, std::nullopt,
       std::string(CARELESS_PINNED_IMAGE) + " stayed mapped after the core unloaded it"},
      // A sweep run whose planned fault is never reached proves nothing.
      {"a fault on a service the run never calls", CARELESS_IMAGE,
       InjectedFault{"SetVariable", 1, EFI_DEVICE_ERROR}, "the run never made the call to fail"},
      {"a fault on a call past the last one", CARELESS_IMAGE, InjectedFault{"GetVariable", 2, EFI_NOT_FOUND},
       "the run never made the call to fail"},
  };
  for (const Case &Check : Cases) {
    Scenario Careless = CarelessScenario(Check.Image);
    RunReport Report = RunOne([&Careless, &Check] { return ScenarioRun(Careless, Check.Fault); });
    ASSERT_TRUE(Report.Finished) << Check.What << ": " << Report.Log;
    EXPECT_EQ(Report.Problems, std::vector<std::string>{Check.Finding}) << Check.What;
  }
}

}  // namespace
}  // namespace reliability
