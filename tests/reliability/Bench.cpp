/*
 * Builds each reliability run on a fresh simulated board and turns what happened into text. The
 * Bench constructor fills the stack, sets default variables and installs the DSDT fixture.
 * ScenarioRun then prepares the scenario, arms any fault, loads the images and exercises them, and
 * CheckRun gathers problems: leftovers, held memory, bad frees, unsupported services, TPL, SMBus
 * base, changed tables, stalls and reads. Everything is written as tab-separated "site", "smbus"
 * and "problem" lines. RunBatch runs each closure in an isolated child through RunIsolated and
 * parses those lines back into RunReports.
 */
#include "Bench.h"

#include <dlfcn.h>

#include <algorithm>
#include <sstream>

#include "Isolation.h"

namespace reliability {

// A name containing a slash is used as given; a bare name such as "Foo" becomes IMAGE_DIR +
// "/Foo.so".
std::string ImagePath(const std::string &Image) {
  return Image.find('/') != std::string::npos ? Image : std::string(IMAGE_DIR) + "/" + Image + ".so";
}

// Takes the last path component and cuts it at its first dot, so "dir/Foo.so" gives "Foo".
std::string ImageName(const std::string &Image) {
  size_t Slash = Image.find_last_of('/');
  std::string Name = Slash == std::string::npos ? Image : Image.substr(Slash + 1);
  return Name.substr(0, Name.find('.'));
}

// Paths always count as built. Bare names must appear whole in the semicolon-separated
// BOARD_DRIVER_LIST, and wrapping both sides in ';' keeps "A" from matching inside "AB".
bool ImageBuilt(const std::string &Image) {
  if (Image.find('/') != std::string::npos) {
    return true;
  }
  std::string List = std::string(";") + BOARD_DRIVER_LIST + ";";
  return List.find(";" + Image + ";") != std::string::npos;
}

Bench::Bench() {
  // One is a value every setup byte and setting field acts on (a speed code,
  // an enable, a probe option): a driver that used bytes a short variable
  // did not deliver into a local buffer would show it.
  Core().FillStackBeforeImageCode(0x01);
  TheBoard.SetDefaultVariables();
  InstalledDsdt = TheBoard.InstallDsdt(sim::ReadFile(std::string(FIXTURE_DIR) + "/dsdt_ganv.aml"));
}

sim::LoadedImage &Bench::Load(const std::string &Image) {
  return Core().LoadImage(ImagePath(Image), ImageName(Image));
}

// Finds the first OperationRegion declaration named GANV (0x5B 0x80 is the AML opcode pair) and
// returns the offsets of its offset and length operand bytes, or an empty set if there is none.
// For a declaration at 100, Name is 102 and the result is {108, 109, 110, 111, 113, 114}.
std::set<size_t> GanvOperandOffsets(const std::vector<uint8_t> &Dsdt) {
  static const uint8_t Declaration[] = {0x5B, 0x80, 'G', 'A', 'N', 'V'};
  auto At = std::search(Dsdt.begin(), Dsdt.end(), std::begin(Declaration), std::end(Declaration));
  if (At == Dsdt.end()) {
    return {};
  }
  size_t Name = static_cast<size_t>(At - Dsdt.begin()) + 2;
  // Region space at Name + 4, DWordPrefix at + 5, the offset at + 6 to + 9,
  // WordPrefix at + 10, the length at + 11 and + 12.
  return {Name + 6, Name + 7, Name + 8, Name + 9, Name + 11, Name + 12};
}

namespace {

// Output is one tab-separated record per line and RunBatch splits on both characters, so a stray
// newline or tab in a detail would break or shift the fields.
std::string OneLine(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\n', ' ');
  std::replace(Text.begin(), Text.end(), '\t', ' ');
  return Text;
}

std::string Signature(const std::vector<uint8_t> &Table) {
  return Table.size() >= 4 ? std::string(Table.begin(), Table.begin() + 4) : "????";
}

// Compares every ACPI table against its original. Only the DSDT gets the scenario's set of offsets
// that may change; every other table must stay byte for byte. A changed table must still sum to 0.
void CheckTables(Bench &Board, const Scenario &Run, std::vector<std::string> &Problems) {
  sim::AcpiTables &Acpi = Board.Core().Acpi();
  for (size_t Index = 0; Index < Acpi.Count(); Index++) {
    std::vector<uint8_t> Now = Acpi.Bytes(Index);
    const std::vector<uint8_t> &Was = Acpi.Original(Index);
    std::string Name = Signature(Was);
    std::set<size_t> May;
    if (Acpi.Table(Index) == Board.Dsdt()) {
      May = Run.DsdtMayChange(Was);
    }
    unsigned Reported = 0;
    for (size_t Offset = 0; Offset < Now.size(); Offset++) {
      // Reported is incremented only when a byte changed at a disallowed offset, because of
      // short-circuiting, so at most four such bytes per table are listed and the rest are counted
      // silently.
      if (Now[Offset] != Was[Offset] && May.count(Offset) == 0 && Reported++ < 4) {
        Problems.push_back(Name + " byte " + std::to_string(Offset) + " changed from " + sim::Hex(Was[Offset], 2) +
                           " to " + sim::Hex(Now[Offset], 2));
      }
    }
    if (Now != Was && sim::TableSum(Now.data(), Now.size()) != 0) {
      Problems.push_back(Name + " was changed and its bytes no longer add up to 0");
    }
    // The table ends at a guard page, so a write past its end faults; the
    // bytes in front of it, up to the start of its mapping, were zero.
    auto *Start = reinterpret_cast<const uint8_t *>(Acpi.Table(Index));
    // Span is the table size rounded up to whole pages, with at least one page. A 300-byte table
    // gives a Span of 4096, so Front lies 3796 bytes before Start and those bytes are scanned.
    size_t Span = std::max<size_t>(1, (Now.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE) * EFI_PAGE_SIZE;
    const uint8_t *Front = Start + Now.size() - Span;
    for (const uint8_t *Byte = Front; Byte < Start; Byte++) {
      if (*Byte != 0) {
        // The scan runs from the mapping start towards the table, so the distance reported is that
        // of the nonzero byte farthest in front; break stops at one report per table.
        Problems.push_back(Name + ": byte written " + std::to_string(Start - Byte) + " bytes in front of the table");
        break;
      }
    }
  }
}

// Applies the scenario's total stall bound and, for each ReadBound, counts only reads (writes
// excluded) at that exact address.
void CheckWaits(Bench &Board, const Scenario &Run, std::vector<std::string> &Problems) {
  const sim::Trace &Log = Board.Core().Log();
  if (Log.TotalStallUs() > Run.MaxStallUs) {
    Problems.push_back("stalled " + std::to_string(Log.TotalStallUs()) + " us, more than the bound of " +
                       std::to_string(Run.MaxStallUs) + " us");
  }
  for (const ReadBound &Bound : Run.ReadBounds) {
    auto Reads = std::count_if(Log.Registers.begin(), Log.Registers.end(), [&](const sim::RegisterAccess &Access) {
      return !Access.Write && Access.Address == Bound.Address;
    });
    if (static_cast<uint64_t>(Reads) > Bound.MaxReads) {
      Problems.push_back(Bound.What + " read " + std::to_string(Reads) + " times, more than the bound of " +
                         std::to_string(Bound.MaxReads));
    }
  }
}

}  // namespace

// Lets gtest print a Scenario parameter by its Name instead of its raw bytes.
void PrintTo(const Scenario &Run, std::ostream *Out) { *Out << Run.Name; }

std::vector<std::string> CheckRun(Bench &Board, const Scenario &Run) {
  sim::DxeCore &Core = Board.Core();
  std::vector<std::string> Problems;
  // Each free refused by an injected fault leaves a block held on purpose, so this count excuses
  // that many disallowed allocations. They are excused in allocation order, not matched to the
  // refused call.
  size_t RefusedFrees = std::count_if(Core.Log().Calls.begin(), Core.Log().Calls.end(), [](const sim::ServiceCall &Call) {
    return Call.Injected && (Call.Service == "FreePool" || Call.Service == "FreePages");
  });
  for (const sim::Leftover &Left : Core.AllLeftovers()) {
    Problems.push_back("leftover: " + Left.What);
  }
  for (const sim::Allocation &Block : Core.Allocations()) {
    if (!Run.MayKeep(Block)) {
      if (RefusedFrees > 0) {
        RefusedFrees--;
        continue;
      }
      // A block with no known owning image gets no state label; otherwise the label shows whether
      // its owner stayed resident or which status its entry point returned.
      const sim::LoadedImage *Owner = Core.FindImage(Block.Owner);
      std::string State = Owner == nullptr ? "" : Owner->Resident ? " (resident)"
                                                  : " (entry failed with " + sim::StatusName(Owner->EntryStatus) + ")";
      Problems.push_back((Block.Owner.empty() ? "a consumer call" : Block.Owner) + State + " still holds " +
                         (Block.Pages ? "pages" : "pool") + " of " + std::to_string(Block.Size) +
                         " bytes, memory type " + std::to_string(Block.Type));
    }
  }
  for (const sim::ServiceCall &Call : Core.Log().Calls) {
    // A free that failed without an injected fault means the image passed memory it does not hold;
    // injected failures are excluded here because the count above covers them.
    if ((Call.Service == "FreePool" || Call.Service == "FreePages") && EFI_ERROR(Call.Status) && !Call.Injected) {
      Problems.push_back(Call.Image + " freed memory it does not hold: " + Call.Service + " " + Call.Detail);
    }
    if (Call.Service == "UnsupportedService") {
      Problems.push_back(Call.Image + " called a service the board does not provide");
    }
  }
  for (const auto &Note : Core.Log().Notes) {
    if (Note.second.find("RaiseTPL to a lower level") != std::string::npos) {
      Problems.push_back(Note.second);
    }
  }
  // Every raise must have been restored, leaving the core back at TPL_APPLICATION after the run.
  if (Core.CurrentTpl() != TPL_APPLICATION) {
    Problems.push_back("the TPL was left at " + std::to_string(Core.CurrentTpl()));
  }
  // The battery probe points the host controller driver at the secondary
  // controller for a while; every other user needs it back on the primary.
  if (Board.Board().Smbus().IoBase() != sim::SMBUS_PRIMARY_IO_BASE) {
    Problems.push_back("the SMBus host controller was left at I/O base " + sim::Hex(Board.Board().Smbus().IoBase(), 4));
  }
  CheckTables(Board, Run, Problems);
  CheckWaits(Board, Run, Problems);
  return Problems;
}

// Order matters: the fault is armed after Prepare and Tweak but before any image loads, so entry
// points can hit it. Number 0 fails every call to the service; any other number fails only that
// call.
std::string ScenarioRun(const Scenario &Run, const std::optional<InjectedFault> &Fault,
                        const std::function<void(Bench &)> &Tweak,
                        const std::function<std::vector<std::string>(Bench &)> &Expect) {
  std::ostringstream Out;
  std::vector<std::string> Problems;
  {
    // Bench lives in this inner block so it is destroyed before the dlopen probe below, which
    // checks what that destruction left mapped.
    Bench Board;
    Run.Prepare(Board);
    if (Tweak) {
      Tweak(Board);
    }
    if (Fault) {
      if (Fault->Number == 0) {
        Board.Core().Faults().FailEvery(Fault->Service, Fault->Status);
      } else {
        Board.Core().Faults().FailCall(Fault->Service, Fault->Number, Fault->Status);
      }
    }
    for (const std::string &Image : Run.Images) {
      Board.Load(Image);
    }
    Run.Exercise(Board);
    Problems = CheckRun(Board, Run);
    const sim::Trace &Log = Board.Core().Log();
    // An armed fault that never fired means the run tested nothing it was meant to, so it counts
    // as a problem.
    if (Fault && std::none_of(Log.Calls.begin(), Log.Calls.end(), [&](const sim::ServiceCall &Call) {
          return Call.Injected && Call.Service == Fault->Service;
        })) {
      Problems.push_back("the run never made the call to fail");
    }
    if (Expect) {
      for (std::string &Problem : Expect(Board)) {
        Problems.push_back(std::move(Problem));
      }
    }
    // For each recorded site, the first call at or after FirstCall with the same service supplies
    // Detail and Status; if none is found both stay empty.
    for (const sim::ServiceEntry &Entry : Log.Entries) {
      std::string Detail;
      std::string Status;
      for (size_t Index = Entry.FirstCall; Index < Log.Calls.size(); Index++) {
        if (Log.Calls[Index].Service == Entry.Service) {
          Detail = Log.Calls[Index].Detail;
          Status = sim::StatusName(Log.Calls[Index].Status);
          break;
        }
      }
      Out << "site\t" << Entry.Service << '\t' << Entry.Number << '\t' << Entry.Image << '\t' << OneLine(Detail)
          << '\t' << Status << '\n';
    }
    for (const sim::SmbusTransaction &Tx : Log.Smbus) {
      Out << "smbus\t" << Tx.IoBase << '\t' << unsigned(Tx.Address) << '\t' << Tx.Operation << '\t' << Tx.Command
          << '\n';
    }
  }
  // Runs share a child process: each must meet its images fresh from disk.
  for (const std::string &Image : Run.Images) {
    // RTLD_NOLOAD returns a handle only if the library is still mapped, and that handle adds a
    // reference, so dlclose drops it again.
    if (void *Stayed = dlopen(ImagePath(Image).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(Stayed);
      Problems.push_back(Image + " stayed mapped after the core unloaded it");
    }
  }
  for (const std::string &Problem : Problems) {
    Out << "problem\t" << OneLine(Problem) << '\n';
  }
  return Out.str();
}

// Children that did not finish get their Ending as the first problem, and whatever lines they did
// write are still parsed. Lines with an unknown tag or too few fields are skipped.
std::vector<RunReport> RunBatch(const std::vector<std::function<std::string()>> &Runs) {
  std::vector<RunReport> Reports;
  for (ChildOutcome &Outcome : RunIsolated(Runs)) {
    RunReport Report;
    Report.Finished = Outcome.Finished;
    Report.Log = std::move(Outcome.Log);
    if (!Outcome.Finished) {
      Report.Problems.push_back(Outcome.Ending);
    }
    std::istringstream Lines(Outcome.Result);
    std::string Line;
    while (std::getline(Lines, Line)) {
      std::vector<std::string> Fields;
      std::istringstream Parts(Line);
      std::string Field;
      while (std::getline(Parts, Field, '\t')) {
        Fields.push_back(Field);
      }
      if (Fields.size() >= 2 && Fields[0] == "problem") {
        Report.Problems.push_back(Fields[1]);
      } else if (Fields.size() >= 5 && Fields[0] == "smbus") {
        Report.Transactions.push_back({static_cast<uint16_t>(std::stoul(Fields[1])),
                                       static_cast<uint8_t>(std::stoul(Fields[2])),
                                       static_cast<EFI_SMBUS_OPERATION>(std::stoul(Fields[3])), std::stoull(Fields[4])});
      } else if (Fields.size() >= 4 && Fields[0] == "site") {
        // getline yields no field for an empty trailing field, so a site with empty Detail and
        // Status may arrive with 4 fields; resizing pads them with empty strings.
        Fields.resize(6);
        Report.Sites.push_back({Fields[1], static_cast<unsigned>(std::stoul(Fields[2])), Fields[3], Fields[4], Fields[5]});
      }
    }
    Reports.push_back(std::move(Report));
  }
  return Reports;
}

// Runs a single closure through the same isolation and parsing as a batch.
RunReport RunOne(const std::function<std::string()> &Run) { return RunBatch({Run}).front(); }

}  // namespace reliability
