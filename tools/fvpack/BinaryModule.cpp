#include "BinaryModule.h"

namespace fvpack {

std::string MakeBinaryInf(const Manifest &Driver) {
  const std::string &Name = Driver.Name;
  std::string Inf;
  Inf += "## @file\n";
  Inf += "#  " + Name + ": a prebuilt DXE driver of the board layer.\n";
  Inf += "#  Written by fvpack from " + Name + ".manifest; change the manifest, not this file.\n";
  Inf += "##\n\n";
  Inf += "[Defines]\n";
  Inf += "  INF_VERSION    = 0x00010005\n";
  Inf += "  BASE_NAME      = " + Name + "\n";
  Inf += "  FILE_GUID      = " + Driver.FileGuid.ToString() + "\n";
  Inf += "  MODULE_TYPE    = DXE_DRIVER\n";
  Inf += "  VERSION_STRING = " + Driver.Version + "\n\n";
  Inf += "[Packages]\n";
  Inf += "  MdePkg/MdePkg.dec\n\n";
  Inf += "[Binaries.X64]\n";
  Inf += "  PE32|" + Name + ".efi|*\n";
  Inf += "  DXE_DEPEX|" + Name + ".depex|*\n\n";
  Inf += "# For the reader: a binary module's [Depex] is not compiled, the DXE_DEPEX\n";
  Inf += "# binary above is what the file carries.\n";
  Inf += "[Depex]\n";
  Inf += "  " + Driver.Depex + "\n";
  return Inf;
}

}  // namespace fvpack
