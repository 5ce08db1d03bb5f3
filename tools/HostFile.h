// Files the host tools read from and write to, whatever a user names: the
// reader takes regular files only, of a bounded size, and never waits on a
// FIFO or a device; the writer replaces its target only once the new bytes
// are on disk and read back as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostfile {

// A file that cannot be read or written: the message names the file and the cause.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole of the regular file Path, at most Limit bytes. Throws FileError
// for a directory, a device, a FIFO or a socket (none is waited on), a file
// above Limit, or a read that fails.
std::vector<uint8_t> ReadRegularFile(const std::string &Path, size_t Limit);

// Writes Data beside Path, syncs it, reads it back and only then renames it
// over Path, so a failed write leaves an existing Path as it was. Throws
// FileError when the write fails or Path names something other than a
// regular file (a device, a directory, a symbolic link).
void WriteFileVerified(const std::string &Path, const std::vector<uint8_t> &Data);

// The same refusal of a target that is not a regular file, for checking an
// output's name before the work that produces it.
void CheckWritableTarget(const std::string &Path);

}  // namespace hostfile
