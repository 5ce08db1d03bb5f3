// A driver as an EDK II binary module: the INF that names its PE32 image and
// its DXE_DEPEX byte code, written from the driver's manifest so that the
// platform build's FFS file carries what `fvpack ffs` writes.
#pragma once

#include <string>

#include "Manifest.h"

namespace fvpack {

// The module INF: [Defines] (BASE_NAME the image name, FILE_GUID and
// VERSION_STRING the manifest's), [Binaries.X64] naming <Name>.efi and
// <Name>.depex beside it, and the expression again in [Depex] for the
// reader (a build ignores [Depex] in a binary module: only the DXE_DEPEX
// binary reaches the file).
std::string MakeBinaryInf(const Manifest &Driver);

}  // namespace fvpack
