// A driver as an EDK II binary module: the INF that names its PE32 image and
// its DXE_DEPEX byte code, written from the driver's manifest so that the
// platform build's FFS file carries what `fvpack ffs` writes.
#pragma once

#include <string>

#include "Manifest.h"

namespace fvpack {

// The module INF as built: [Defines] (BASE_NAME the image name, FILE_GUID and
// VERSION_STRING the manifest's), [Packages], [Binaries.X64] naming
// <Name>.efi and <Name>.depex beside it, the manifest's protocols, GUIDs and
// PCDs with their usage comments, and the dependency expression as a comment
// under [Depex.X64], fully parenthesised from the compiled byte code (a
// build never compiles a binary module's [Depex]: only the DXE_DEPEX binary
// reaches the file).
std::string MakeBinaryInf(const Manifest &Driver);

}  // namespace fvpack
