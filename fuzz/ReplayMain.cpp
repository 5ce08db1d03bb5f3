// Replays fuzz inputs through a target's LLVMFuzzerTestOneInput without
// libFuzzer's engine, so the committed corpora run inside ctest with any
// compiler. Arguments are files or directories (every regular file in them,
// in name order). A property violation or a sanitizer report aborts the
// process; a replay that found no input at all fails as well, so that a
// missing or misnamed corpus cannot pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {

std::vector<std::filesystem::path> Inputs(const std::filesystem::path &Argument) {
  std::vector<std::filesystem::path> Files;
  if (std::filesystem::is_directory(Argument)) {
    for (const auto &Entry : std::filesystem::directory_iterator(Argument)) {
      if (Entry.is_regular_file()) {
        Files.push_back(Entry.path());
      }
    }
    std::sort(Files.begin(), Files.end());
  } else if (std::filesystem::is_regular_file(Argument)) {
    Files.push_back(Argument);
  }
  return Files;
}

}  // namespace

int main(int Argc, char **Argv) {
  size_t Replayed = 0;
  for (int Index = 1; Index < Argc; Index++) {
    for (const auto &File : Inputs(Argv[Index])) {
      std::ifstream In(File, std::ios::binary);
      std::vector<uint8_t> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
      // An exactly sized block, as libFuzzer hands the input over, so that a
      // read one byte past it is caught.
      std::unique_ptr<uint8_t[]> Exact(new uint8_t[Data.size()]);
      std::copy(Data.begin(), Data.end(), Exact.get());
      LLVMFuzzerTestOneInput(Exact.get(), Data.size());
      Replayed++;
    }
  }
  std::printf("replayed %zu input(s)\n", Replayed);
  if (Replayed == 0) {
    std::fprintf(stderr, "no input found: nothing was replayed\n");
    return 1;
  }
  return 0;
}
