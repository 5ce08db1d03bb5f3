#include "FileIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fvpack {

Bytes ReadWholeFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw FormatError("cannot read " + Path + ": " + std::strerror(errno));
  }
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteVerified(const std::string &Path, const Bytes &Data, const std::function<void(const Bytes &)> &Verify) {
  std::string Temporary = Path + ".tmp." + std::to_string(getpid());
  try {
    {
      std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
      Out.close();
      if (!Out) {
        throw FormatError("cannot write " + Temporary + ": " + std::strerror(errno));
      }
    }
    Bytes Written = ReadWholeFile(Temporary);
    if (Written != Data) {
      throw FormatError(Temporary + " does not read back as written");
    }
    Verify(Written);
    if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
      throw FormatError("cannot rename " + Temporary + " to " + Path + ": " + std::strerror(errno));
    }
  } catch (...) {
    std::remove(Temporary.c_str());
    throw;
  }
}

}  // namespace fvpack
