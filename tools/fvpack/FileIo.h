#pragma once

#include <functional>
#include <string>

#include "FirmwareFileSystem.h"

namespace fvpack {

Bytes ReadWholeFile(const std::string &Path);

// Writes Data beside Path, reads that copy back from disk and hands it to
// Verify (which throws on any fault), and only then renames it to Path. On
// any failure the copy is removed and Path is left as it was.
void WriteVerified(const std::string &Path, const Bytes &Data, const std::function<void(const Bytes &)> &Verify);

}  // namespace fvpack
