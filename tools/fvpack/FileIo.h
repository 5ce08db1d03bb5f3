#pragma once

#include <functional>
#include <string>

#include "FirmwareFileSystem.h"

namespace fvpack {

// The largest file the tool reads: no flash part holds more, and a larger
// input is a mistake (or a device) rather than an image.
constexpr size_t MAX_INPUT_FILE_SIZE = size_t(256) << 20;

// Reads a regular file of at most MAX_INPUT_FILE_SIZE bytes. A directory, a
// device, a FIFO or a socket is refused without reading from it (a FIFO with
// no writer does not block the open).
Bytes ReadWholeFile(const std::string &Path);

// Writes Data beside Path, reads that copy back from disk and hands it to
// Verify (which throws on any fault), and only then renames it to Path. On
// any failure, and on SIGINT, SIGTERM or SIGHUP, the copy is removed and Path
// is left as it was. Path must be a regular file or not exist: a symbolic
// link, a directory or a device node is refused. An existing file keeps its
// mode. Errors name Path, never the copy.
void WriteVerified(const std::string &Path, const Bytes &Data, const std::function<void(const Bytes &)> &Verify);

}  // namespace fvpack
