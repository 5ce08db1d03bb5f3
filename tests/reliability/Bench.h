// The board every reliability run starts from, and what a run of one driver
// scenario does on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Board.h"

namespace reliability {

// An image is a driver's name, or the path of a test image.
std::string ImagePath(const std::string &Image);
std::string ImageName(const std::string &Image);
// The image is one of the drivers this build produced.
bool ImageBuilt(const std::string &Image);

// The simulated board with all its devices, the default setup variables and
// the iasl-built DSDT that declares the GANV region and the sleep states.
class Bench {
 public:
  Bench();
  sim::Board &Board() { return TheBoard; }
  sim::DxeCore &Core() { return TheBoard.Core(); }
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt() const { return InstalledDsdt; }
  sim::LoadedImage &Load(const std::string &Image);
  // Keeps an object (a device stand-in, an interface) alive as long as the board.
  template <typename T>
  T &Keep(std::shared_ptr<T> Object) {
    Kept.push_back(Object);
    return *Object;
  }

 private:
  std::vector<std::shared_ptr<void>> Kept;  // outlives the board, which points into it
  sim::Board TheBoard;
  EFI_ACPI_DESCRIPTION_HEADER *InstalledDsdt;
};

struct ReadBound {
  uint64_t Address;
  uint64_t MaxReads;
  std::string What;
};

// One driver's normal scenario and the rules its runs are judged by.
struct Scenario {
  std::string Name;
  std::vector<std::string> Images;  // loaded in this order
  std::function<void(Bench &)> Prepare = [](Bench &) {};
  std::function<void(Bench &)> Exercise = [](Bench &) {};  // after the loads
  // Memory an image may still hold when the run ends.
  std::function<bool(const sim::Allocation &)> MayKeep = [](const sim::Allocation &) { return false; };
  // DSDT offsets the drivers may change, given the table as installed.
  std::function<std::set<size_t>(const std::vector<uint8_t> &)> DsdtMayChange = [](const std::vector<uint8_t> &) {
    return std::set<size_t>{};
  };
  // Every wait loop's bound, on the simulated clock and in register reads.
  uint64_t MaxStallUs = 0;
  std::vector<ReadBound> ReadBounds;
  // Fail each call with only the first status its service may return: for a
  // scenario whose calls other scenarios already fail with every status.
  bool FirstStatusOnly = false;
};

struct InjectedFault {
  std::string Service;
  unsigned Number;  // the call to fail, from 1; 0: every call of the service
  EFI_STATUS Status;
};

// A firmware service call a run made, as the parent process learns of it.
struct CallSite {
  std::string Service;
  unsigned Number;
  std::string Image;
  std::string Detail;
  std::string Status;
};

// An SMBus transaction a run made, as the parent process learns of it.
struct SmbusSite {
  uint16_t IoBase;
  uint8_t Address;
  EFI_SMBUS_OPERATION Operation;
  uint64_t Command;
};

struct RunReport {
  bool Finished = false;
  std::vector<std::string> Problems;
  std::vector<CallSite> Sites;
  std::vector<SmbusSite> Transactions;
  std::string Log;
};

// The child's side of a run: a fresh bench, Prepare, Tweak (the device and
// variable faults), the fault plan, the loads, Exercise, the checks every run
// ends with and Expect (the outcome the driver's rules give), serialised for
// the parent.
std::string ScenarioRun(const Scenario &Run, const std::optional<InjectedFault> &Fault = std::nullopt,
                        const std::function<void(Bench &)> &Tweak = nullptr,
                        const std::function<std::vector<std::string>(Bench &)> &Expect = nullptr);
// Runs each in a child process of its own, several at a time.
std::vector<RunReport> RunBatch(const std::vector<std::function<std::string()>> &Runs);
RunReport RunOne(const std::function<std::string()> &Run);

// The checks every run ends with; the problems found, if any. A block whose
// FreePool or FreePages was made to fail stays: the firmware refused it back.
std::vector<std::string> CheckRun(Bench &Board, const Scenario &Run);

void PrintTo(const Scenario &Run, std::ostream *Out);

// The offsets the GANV region's offset and length operands occupy in Dsdt.
std::set<size_t> GanvOperandOffsets(const std::vector<uint8_t> &Dsdt);

}  // namespace reliability
