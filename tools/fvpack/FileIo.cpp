#include "FileIo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fvpack {

namespace {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string KindOf(mode_t Mode) {
  return S_ISDIR(Mode)    ? "a directory"
         : S_ISLNK(Mode)  ? "a symbolic link"
         : S_ISCHR(Mode)  ? "a character device"
         : S_ISBLK(Mode)  ? "a block device"
         : S_ISFIFO(Mode) ? "a FIFO"
         : S_ISSOCK(Mode) ? "a socket"
                          : "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int Fd) : mFd(Fd) {}
  ~Descriptor() {
    if (mFd >= 0) {
      close(mFd);
    }
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Get() const { return mFd; }
  // Closes now, so that a late write error (full disk, quota) is seen.
  int Close() {
    int Result = close(mFd);
    mFd = -1;
    return Result;
  }

 private:
  int mFd;
};

// Reads Size bytes at Offset 0 of Fd; false on a short read.
bool ReadAll(int Fd, uint8_t *Data, size_t Size) {
  errno = 0;
  size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = pread(Fd, Data + Done, Size - Done, off_t(Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return false;
    }
    Done += size_t(Count);
  }
  return true;
}

bool WriteAll(int Fd, const uint8_t *Data, size_t Size) {
  errno = 0;
  size_t Done = 0;
  while (Done < Size) {
    ssize_t Count = write(Fd, Data + Done, Size - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return false;
    }
    Done += size_t(Count);
  }
  return true;
}

// The copy being written, removed by the handler if a signal ends the run
// before the rename. Only async-signal-safe calls happen in the handler.
char gPendingCopy[4096];
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingCopy(int Signal) {
  if (gPendingCopy[0] != '\0') {
    unlink(gPendingCopy);
  }
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// Creates the copy and arms the handlers with no window in which a signal
// could leave the copy behind; disarms them again on destruction.
class PendingCopy {
 public:
  explicit PendingCopy(const std::string &Path) {
    sigset_t Block;
    sigemptyset(&Block);
    for (int Signal : CLEANUP_SIGNALS) {
      sigaddset(&Block, Signal);
    }
    sigprocmask(SIG_BLOCK, &Block, &mSaved);
    std::string Template = Path + ".tmp.XXXXXX";
    if (Template.size() < sizeof(gPendingCopy)) {
      std::memcpy(gPendingCopy, Template.c_str(), Template.size() + 1);
      mFd = mkstemp(gPendingCopy);
      mErrno = errno;
    } else {
      mErrno = ENAMETOOLONG;
    }
    if (mFd < 0) {
      gPendingCopy[0] = '\0';
    } else {
      mName = gPendingCopy;
      struct sigaction Action {};
      Action.sa_handler = RemovePendingCopy;
      sigemptyset(&Action.sa_mask);
      for (size_t Index = 0; Index < 3; Index++) {
        sigaction(CLEANUP_SIGNALS[Index], &Action, &mOldActions[Index]);
      }
    }
    sigprocmask(SIG_SETMASK, &mSaved, nullptr);
  }
  ~PendingCopy() {
    sigset_t All;
    sigfillset(&All);
    sigset_t Before;
    sigprocmask(SIG_BLOCK, &All, &Before);
    if (!mName.empty()) {
      if (!mRenamed) {
        unlink(mName.c_str());
      }
      for (size_t Index = 0; Index < 3; Index++) {
        sigaction(CLEANUP_SIGNALS[Index], &mOldActions[Index], nullptr);
      }
    }
    gPendingCopy[0] = '\0';
    sigprocmask(SIG_SETMASK, &Before, nullptr);
  }
  PendingCopy(const PendingCopy &) = delete;
  PendingCopy &operator=(const PendingCopy &) = delete;

  int Fd() const { return mFd; }
  int Errno() const { return mErrno; }
  const std::string &Name() const { return mName; }
  void Renamed() { mRenamed = true; }

 private:
  int mFd = -1;
  int mErrno = 0;
  std::string mName;
  bool mRenamed = false;
  sigset_t mSaved;
  struct sigaction mOldActions[3];
};

}  // namespace

Bytes ReadWholeFile(const std::string &Path) {
  // O_NONBLOCK: opening a FIFO with no writer returns at once; it is refused below.
  Descriptor In(open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (In.Get() < 0) {
    throw FormatError("cannot read " + Path + ": " + std::strerror(errno));
  }
  struct stat Status;
  if (fstat(In.Get(), &Status) != 0) {
    throw FormatError("cannot read " + Path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(Status.st_mode)) {
    throw FormatError("cannot read " + Path + ": " + KindOf(Status.st_mode) + ", not a regular file");
  }
  if (uint64_t(Status.st_size) > MAX_INPUT_FILE_SIZE) {
    throw FormatError("cannot read " + Path + ": " + Hex(uint64_t(Status.st_size)) + " bytes, more than the " +
                      Hex(MAX_INPUT_FILE_SIZE) + " an input may have");
  }
  Bytes Data(size_t(Status.st_size));
  if (!ReadAll(In.Get(), Data.data(), Data.size())) {
    throw FormatError("cannot read " + Path + ": " + (errno != 0 ? std::strerror(errno) : "shorter than its size"));
  }
  return Data;
}

void WriteVerified(const std::string &Path, const Bytes &Data, const std::function<void(const Bytes &)> &Verify) {
  // Only a regular file is replaced: renaming over a device node, FIFO or
  // directory would put a file in its place, and over a symbolic link would
  // replace the link rather than write where it points.
  mode_t Mode = 0;
  struct stat Status;
  if (lstat(Path.c_str(), &Status) == 0) {
    if (!S_ISREG(Status.st_mode)) {
      throw FormatError("cannot write " + Path + ": " + KindOf(Status.st_mode) +
                        ", not a regular file; give the path of a regular file or a new one");
    }
    Mode = Status.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_t Mask = umask(0);
    umask(Mask);
    Mode = 0666 & ~Mask;
  } else {
    throw FormatError("cannot write " + Path + ": " + std::strerror(errno));
  }

  PendingCopy Copy(Path);
  auto Fail = [&](const char *Step, int Error) {
    throw FormatError("cannot write " + Path + ": " + Step + ": " + std::strerror(Error));
  };
  if (Copy.Fd() < 0) {
    Fail("creating the copy beside it", Copy.Errno());
  }
  Descriptor Out(Copy.Fd());
  if (fchmod(Out.Get(), Mode) != 0) {
    Fail("setting the mode", errno);
  }
  if (!WriteAll(Out.Get(), Data.data(), Data.size())) {
    Fail("writing", errno != 0 ? errno : EIO);
  }
  if (fsync(Out.Get()) != 0) {
    Fail("flushing", errno);
  }
  Bytes Written(Data.size());
  if (!ReadAll(Out.Get(), Written.data(), Written.size())) {
    Fail("reading back", errno != 0 ? errno : EIO);
  }
  if (Out.Close() != 0) {
    Fail("closing", errno);
  }
  if (Written != Data) {
    throw FormatError("cannot write " + Path + ": the copy does not read back as written");
  }
  Verify(Written);
  if (std::rename(Copy.Name().c_str(), Path.c_str()) != 0) {
    Fail("renaming into place", errno);
  }
  Copy.Renamed();
}

}  // namespace fvpack
