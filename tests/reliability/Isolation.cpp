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

struct Running {
  size_t Index;
  FILE *ResultFile;
  FILE *LogFile;
};

}  // namespace

std::vector<ChildOutcome> RunIsolated(const std::vector<std::function<std::string()>> &Work, unsigned WallSeconds) {
  std::vector<ChildOutcome> Outcomes(Work.size());
  const unsigned Parallel = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::map<pid_t, Running> Children;
  size_t Next = 0;

  auto Reap = [&]() {
    int Status = 0;
    pid_t Pid = waitpid(-1, &Status, 0);
    if (Pid < 0) {
      throw std::runtime_error("waitpid failed");
    }
    auto Found = Children.find(Pid);
    if (Found == Children.end()) {
      return;
    }
    ChildOutcome &Out = Outcomes[Found->second.Index];
    Out.Result = ReadAll(Found->second.ResultFile);
    Out.Log = ReadAll(Found->second.LogFile);
    std::fclose(Found->second.ResultFile);
    std::fclose(Found->second.LogFile);
    Children.erase(Found);
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
      Out.Finished = true;
    } else if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGALRM) {
      Out.Ending = "hung: still running after " + std::to_string(WallSeconds) + " s of real time";
    } else if (WIFSIGNALED(Status)) {
      Out.Ending = std::string("crashed: signal ") + strsignal(WTERMSIG(Status));
    } else {
      Out.Ending = "exited with status " + std::to_string(WEXITSTATUS(Status)) + " (a sanitizer report, see the log)";
    }
  };

  while (Next < Work.size() || !Children.empty()) {
    while (Next < Work.size() && Children.size() < Parallel) {
      FILE *ResultFile = std::tmpfile();
      FILE *LogFile = std::tmpfile();
      if (ResultFile == nullptr || LogFile == nullptr) {
        throw std::runtime_error("cannot create a temporary file");
      }
      // Nothing buffered in the parent may be written twice by the child.
      std::fflush(nullptr);
      pid_t Pid = fork();
      if (Pid < 0) {
        throw std::runtime_error("fork failed");
      }
      if (Pid == 0) {
        dup2(fileno(LogFile), STDOUT_FILENO);
        dup2(fileno(LogFile), STDERR_FILENO);
        alarm(WallSeconds);
        std::string Result;
        try {
          Result = Work[Next]();
        } catch (const std::exception &Error) {
          // Never back into the test program's own code from a child.
          std::fprintf(stderr, "exception: %s\n", Error.what());
          std::fflush(nullptr);
          _exit(4);
        }
        WriteAll(fileno(ResultFile), Result);
        std::fflush(nullptr);
        _exit(0);
      }
      Children[Pid] = {Next, ResultFile, LogFile};
      Next++;
    }
    Reap();
  }
  return Outcomes;
}

}  // namespace reliability
