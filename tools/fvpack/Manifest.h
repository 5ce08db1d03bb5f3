// A driver's manifest: what goes into its FFS file besides the PE32 image.
//
//   # comment
//   guid    = 3C2F1A9E-...        the FFS file name, fixed for the driver's life
//   version = 1.0                 the VERSION section's string
//   depex   = TRUE | <expression> the DXE_DEPEX section (see Depex.h)
//
// The UI name is not written in the manifest: it is the image name, taken from
// the manifest's file name (<ImageName>.manifest).
#pragma once

#include <string>

#include "FirmwareFileSystem.h"

namespace fvpack {

struct Manifest {
  std::string Name;
  Guid FileGuid{};
  std::string Version;
  std::string Depex;
};

// Text is the file's contents, Name the image name. Throws FormatError naming
// the line of an unknown key, a repeated or missing key, or a bad value.
Manifest ParseManifest(const std::string &Text, const std::string &Name);

// Reads the file; the image name is its base name without ".manifest".
Manifest LoadManifest(const std::string &Path);

}  // namespace fvpack
