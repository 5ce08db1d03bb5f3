// Files and runs for the bring-up tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BootInputs.h"

namespace bringup_test {

// An unopened file reads as an empty vector, not an error, because the stream iterator starts at
// its end.
inline std::vector<uint8_t> ReadAll(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string &Path) {
  auto Bytes = ReadAll(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

inline void WriteAll(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

inline std::string Fixture(const std::string &Name) { return std::string(BRINGUP_FIXTURES) + "/" + Name; }

// A fresh directory per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char Template[] = "/tmp/bringup_test.XXXXXX";
    // mkdtemp fills in the X's of Template in place, and Path copies the result before the array
    // goes out of scope.
    Path = mkdtemp(Template);
  }
  // remove_all also deletes every file a test wrote here, including the run.out and run.err of
  // RunCommand.
  ~ScratchDir() { std::filesystem::remove_all(Path); }
  std::string operator/(const std::string &Name) const { return Path + "/" + Name; }
  std::string Path;
};

struct RunResult {
  int Status;
  std::string Out;
  std::string Err;
};

// Runs a command line through the shell, its output captured in Scratch.
inline RunResult RunCommand(const ScratchDir &Scratch, const std::string &Command) {
  std::string Out = Scratch / "run.out";
  std::string Err = Scratch / "run.err";
  // Both output paths are single-quoted so the shell reads each as one word; Command itself goes
  // to the shell unquoted.
  int Raw = std::system((Command + " >'" + Out + "' 2>'" + Err + "'").c_str());
  // Status is the exit code when the command exited normally and -1 otherwise, for example when it
  // was killed by a signal.
  return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Out), ReadText(Err)};
}

// A dmpstore record built here, with the CRC the shell would give it.
inline std::vector<uint8_t> Record(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                            const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> Bytes;
  // Little-endian: 0x12345678 pushes 78 56 34 12.
  auto Put32 = [&](uint32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) {
      Bytes.push_back(static_cast<uint8_t>(Value >> Shift));
    }
  };
  // The name's size in bytes includes its UTF-16 NUL: "Setup" gives (5 + 1) * 2 = 12.
  Put32(static_cast<uint32_t>((Name.size() + 1) * 2));
  Put32(static_cast<uint32_t>(Data.size()));
  for (char16_t C : Name + u'\0') {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  // The GUID's 16 bytes go in as they lie in memory.
  const auto *G = reinterpret_cast<const uint8_t *>(&Guid);
  Bytes.insert(Bytes.end(), G, G + 16);
  Put32(Attributes);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  // The CRC covers every byte before it: both sizes, the name, the GUID, the attributes and the
  // data.
  Put32(bringup::Crc32(Bytes.data(), Bytes.size()));
  return Bytes;
}

inline std::string Boot(const std::string &Arguments) { return std::string("'") + BOARDSIM_BOOT + "' " + Arguments; }

}  // namespace bringup_test
