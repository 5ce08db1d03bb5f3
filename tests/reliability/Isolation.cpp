#include "Isolation.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace reliability {

namespace {

std::string ReadAll(FILE *File) {
  std::string Text;
  std::fflush(File);
  std::rewind(File);
  char Chunk[4096];
  size_t Got;
  while ((Got = std::fread(Chunk, 1, sizeof(Chunk), File)) > 0) {
    Text.append(Chunk, Got);
  }
  return Text;
}

void WriteAll(int Fd, const std::string &Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t Wrote = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Wrote <= 0) {
      _exit(3);
    }
    Done += static_cast<size_t>(Wrote);
  }
}

// A child runs its items one after the other and appends, after each, the
// item's index, the length of its result and the result. What a child that
// died did not append is run again, one item per child.
struct Batch {
  std::vector<size_t> Items;
  FILE *ResultFile = nullptr;
  FILE *LogFile = nullptr;
};

[[noreturn]] void RunChild(const std::vector<std::function<std::string()>> &Work, const Batch &Job,
                           unsigned WallSeconds) {
  dup2(fileno(Job.LogFile), STDOUT_FILENO);
  dup2(fileno(Job.LogFile), STDERR_FILENO);
  for (size_t Item : Job.Items) {
    alarm(WallSeconds);
    std::string Result;
    try {
      Result = Work[Item]();
    } catch (const std::exception &Error) {
      // Never back into the test program's own code from a child.
      std::fprintf(stderr, "exception: %s\n", Error.what());
      std::fflush(nullptr);
      _exit(4);
    }
    WriteAll(fileno(Job.ResultFile), std::to_string(Item) + "\n" + std::to_string(Result.size()) + "\n" + Result);
  }
  std::fflush(nullptr);
  _exit(0);
}

std::map<size_t, std::string> ParseResults(const std::string &Text) {
  std::map<size_t, std::string> Results;
  size_t At = 0;
  while (At < Text.size()) {
    size_t IndexEnd = Text.find('\n', At);
    size_t SizeEnd = IndexEnd == std::string::npos ? std::string::npos : Text.find('\n', IndexEnd + 1);
    if (SizeEnd == std::string::npos) {
      break;
    }
    size_t Item = std::stoul(Text.substr(At, IndexEnd - At));
    size_t Size = std::stoul(Text.substr(IndexEnd + 1, SizeEnd - IndexEnd - 1));
    if (SizeEnd + 1 + Size > Text.size()) {
      break;
    }
    Results[Item] = Text.substr(SizeEnd + 1, Size);
    At = SizeEnd + 1 + Size;
  }
  return Results;
}

std::string Ending(int Status, unsigned WallSeconds) {
  if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGALRM) {
    return "hung: still running after " + std::to_string(WallSeconds) + " s of real time";
  }
  if (WIFSIGNALED(Status)) {
    return std::string("crashed: signal ") + strsignal(WTERMSIG(Status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(Status)) + " (a sanitizer report, see the log)";
}

}  // namespace

std::vector<ChildOutcome> RunIsolated(const std::vector<std::function<std::string()>> &Work, unsigned WallSeconds) {
  std::vector<ChildOutcome> Outcomes(Work.size());
  const size_t Parallel = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  // A fork costs more than a run, so each child takes several; a few batches
  // per worker keep the workers busy to the end.
  const size_t PerBatch = std::max<size_t>(1, Work.size() / (Parallel * 4));
  std::vector<Batch> Pending;
  for (size_t First = 0; First < Work.size(); First += PerBatch) {
    Batch Job;
    for (size_t Item = First; Item < std::min(Work.size(), First + PerBatch); Item++) {
      Job.Items.push_back(Item);
    }
    Pending.push_back(Job);
  }
  std::reverse(Pending.begin(), Pending.end());

  std::map<pid_t, Batch> Children;
  while (!Pending.empty() || !Children.empty()) {
    while (!Pending.empty() && Children.size() < Parallel) {
      Batch Job = Pending.back();
      Pending.pop_back();
      Job.ResultFile = std::tmpfile();
      Job.LogFile = std::tmpfile();
      if (Job.ResultFile == nullptr || Job.LogFile == nullptr) {
        throw std::runtime_error("cannot create a temporary file");
      }
      // Nothing buffered in the parent may be written twice by the child.
      std::fflush(nullptr);
      pid_t Pid = fork();
      if (Pid < 0) {
        throw std::runtime_error("fork failed");
      }
      if (Pid == 0) {
        RunChild(Work, Job, WallSeconds);
      }
      Children[Pid] = Job;
    }

    int Status = 0;
    pid_t Pid = waitpid(-1, &Status, 0);
    if (Pid < 0) {
      throw std::runtime_error("waitpid failed");
    }
    auto Found = Children.find(Pid);
    if (Found == Children.end()) {
      continue;
    }
    Batch Job = Found->second;
    Children.erase(Found);
    std::map<size_t, std::string> Results = ParseResults(ReadAll(Job.ResultFile));
    std::string Log = ReadAll(Job.LogFile);
    std::fclose(Job.ResultFile);
    std::fclose(Job.LogFile);
    bool Clean = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    std::vector<size_t> Unfinished;
    for (size_t Item : Job.Items) {
      auto Result = Results.find(Item);
      if (Result != Results.end()) {
        Outcomes[Item].Finished = true;
        Outcomes[Item].Result = Result->second;
        // A clean batch's log (warnings, notes) belongs to all of its items.
        Outcomes[Item].Log = Clean ? Log : "";
      } else if (Job.Items.size() > 1) {
        Unfinished.push_back(Item);
      } else {
        Outcomes[Item].Ending = Ending(Status, WallSeconds);
        Outcomes[Item].Log = Log;
      }
    }
    for (size_t Item : Unfinished) {
      Pending.push_back({{Item}});
    }
  }
  return Outcomes;
}

}  // namespace reliability
