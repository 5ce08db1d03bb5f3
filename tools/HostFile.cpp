/*
 * Reads and writes host files while refusing any target that is not a regular file. The reader
 * opens without blocking, checks the type and size through fstat on that same descriptor, then
 * reads in a loop. That loop can grow the buffer past the fstat size, up to one byte beyond Limit,
 * so a file that grows while it is read is still caught. The writer checks the target with
 * CheckWritableTarget, writes a temporary file beside it that carries the old mode, syncs and
 * closes it, and reads it back through ReadRegularFile. Only then does it rename the temporary
 * over the target, and it unlinks the temporary on every failure. Descriptor closes whatever
 * descriptor is still open on any way out, exceptions included.
 */
#include "HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hostfile {

namespace {

// Names the file type for messages; the last return covers any type none of the tests match.
std::string KindOf(mode_t Mode) {
  if (S_ISREG(Mode)) {
    return "a regular file";
  }
  if (S_ISDIR(Mode)) {
    return "a directory";
  }
  if (S_ISLNK(Mode)) {
    return "a symbolic link";
  }
  if (S_ISFIFO(Mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket";
  }
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) {
    return "a device";
  }
  return "not a regular file";
}

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int Fd) : Fd(Fd) {}
  ~Descriptor() {
    if (Fd >= 0) {
      ::close(Fd);
    }
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Get() const { return Fd; }
  // close(2) of a written file reports late write errors (NFS, quotas).
  bool Close() {
    int Result = ::close(Fd);
    Fd = -1;
    return Result == 0;
  }

 private:
  int Fd;
};

// Reads errno when called, so it must come right after the failing call; Fail saves and restores
// errno around unlink for this reason.
std::string Errno(const std::string &Path, const std::string &What) {
  return Path + ": " + What + ": " + std::strerror(errno);
}

}  // namespace

std::vector<uint8_t> ReadRegularFile(const std::string &Path, size_t Limit) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
  // waiting for one; the file type is then refused below.
  Descriptor File(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (File.Get() < 0) {
    throw FileError(Errno(Path, "cannot be opened"));
  }
  struct stat Info;
  if (::fstat(File.Get(), &Info) != 0) {
    throw FileError(Errno(Path, "cannot be examined"));
  }
  // The descriptor is examined rather than the path, so the file checked is the file read.
  if (!S_ISREG(Info.st_mode)) {
    throw FileError(Path + ": " + KindOf(Info.st_mode) + ", not a regular file");
  }
  // With a Limit of 1000, an st_size of 1001 is refused here and an st_size of 1000 is read.
  if (static_cast<uint64_t>(Info.st_size) > Limit) {
    throw FileError(Path + ": " + std::to_string(Info.st_size) + " bytes, more than the " + std::to_string(Limit) +
                    " this tool reads");
  }
  // An empty file gives a buffer of size 0, so the first pass of the loop grows it before reading.
  std::vector<uint8_t> Bytes(static_cast<size_t>(Info.st_size));
  size_t Filled = 0;
  for (;;) {
    if (Filled == Bytes.size()) {
      // The file may have grown since fstat; one byte past Limit is enough to tell.
      if (Bytes.size() > Limit) {
        throw FileError(Path + ": more than the " + std::to_string(Limit) + " bytes this tool reads");
      }
      // With a Limit of 100 and a 100-byte file, a full buffer grows to min(101, 65636) = 101. If
      // read then returns a byte, the size of 101 exceeds Limit and the file is refused; if read
      // returns 0, the buffer is trimmed back to 100.
      Bytes.resize(std::min(Limit + 1, Bytes.size() + 65536));
    }
    ssize_t Got = ::read(File.Get(), Bytes.data() + Filled, Bytes.size() - Filled);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      throw FileError(Errno(Path, "cannot be read"));
    }
    // A return of 0 is end of file; a file that shrank after fstat ends early, and the resize
    // below drops the unused tail.
    if (Got == 0) {
      break;
    }
    Filled += static_cast<size_t>(Got);
  }
  Bytes.resize(Filled);
  return Bytes;
}

void CheckWritableTarget(const std::string &Path) {
  if (Path.empty()) {
    throw FileError("an empty file name");
  }
  struct stat Info;
  // lstat does not follow links, so a symbolic link at Path is refused itself rather than its
  // target being checked.
  if (::lstat(Path.c_str(), &Info) == 0) {
    if (!S_ISREG(Info.st_mode)) {
      throw FileError(Path + ": " + KindOf(Info.st_mode) + "; only a regular file is replaced");
    }
    return;
  }
  // ENOTDIR: a component of the way is a file, not a directory; the parent
  // below says which kind it is.
  if (errno != ENOENT && errno != ENOTDIR) {
    throw FileError(Errno(Path, "cannot be examined"));
  }
  // For "out.bin" the parent is empty and "." is checked; for "a/b/out.bin" it is "a/b". stat
  // follows links, so a link to a directory is accepted.
  std::filesystem::path Parent = std::filesystem::path(Path).parent_path();
  std::string Directory = Parent.empty() ? "." : Parent.string();
  if (::stat(Directory.c_str(), &Info) != 0) {
    throw FileError(Path + ": no directory " + Directory + " to write it in");
  }
  if (!S_ISDIR(Info.st_mode)) {
    throw FileError(Path + ": " + Directory + " is " + KindOf(Info.st_mode) + ", not a directory to write it in");
  }
}

void WriteFileVerified(const std::string &Path, const std::vector<uint8_t> &Data) {
  CheckWritableTarget(Path);
  struct stat Old;
  // Used only to copy the old permission bits (mode & 07777) onto the temporary file.
  bool Existed = ::stat(Path.c_str(), &Old) == 0;
  // O_EXCL makes the open fail if a file of this name already exists, instead of writing into it.
  std::string Temporary = Path + ".tmp." + std::to_string(::getpid());
  Descriptor Out(::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (Out.Get() < 0) {
    throw FileError(Errno(Path, "cannot create a file beside it"));
  }
  // Keeps the cause of the first failure for the message, since unlink may change errno; the
  // lambda always throws.
  auto Fail = [&](const std::string &What) {
    int Saved = errno;
    ::unlink(Temporary.c_str());
    errno = Saved;
    throw FileError(Errno(Path, What));
  };
  if (Existed && ::fchmod(Out.Get(), Old.st_mode & 07777) != 0) {
    Fail("cannot keep its mode");
  }
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t Wrote = ::write(Out.Get(), Data.data() + Done, Data.size() - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      if (Wrote == 0) {
        // A write of 0 bytes sets no errno, so EIO is given as the cause.
        errno = EIO;
      }
      Fail("cannot be written");
    }
    Done += static_cast<size_t>(Wrote);
  }
  // The bytes reach the disk before the read-back and the rename; close is checked as well, since
  // it can report late write errors.
  if (::fsync(Out.Get()) != 0) {
    Fail("cannot be written");
  }
  if (!Out.Close()) {
    Fail("cannot be written");
  }
  std::vector<uint8_t> Back;
  try {
    // A Limit of Data.size() means a temporary file longer than Data also fails the read-back.
    Back = ReadRegularFile(Temporary, Data.size());
  } catch (const FileError &) {
    errno = EIO;
    Fail("does not read back");
  }
  if (Back != Data) {
    errno = EIO;
    Fail("does not read back as written");
  }
  // The rename happens only after the read-back succeeds; if it fails, Path is left as it was and
  // the temporary is removed.
  if (::rename(Temporary.c_str(), Path.c_str()) != 0) {
    Fail("cannot be replaced");
  }
}

}  // namespace hostfile
