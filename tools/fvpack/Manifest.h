// A driver's manifest: what goes into its FFS file besides the PE32 image.
//
//   # comment
//   guid    = 3C2F1A9E-...        the FFS file name, fixed for the driver's life
//   version = 1.0                 the VERSION section's string
//   depex   = TRUE | <expression> the DXE_DEPEX section (see Depex.h)
//
// and, any number of times each, what the image uses or installs, for the
// binary module's INF (its [Protocols], [Guids] and [Pcd] usage comments):
//
//   protocol    = <gName> <USAGE>             located, installed or notified on
//   variable    = <gVendorGuid> <Name> <USAGE> a variable read or written
//   event       = <gEventGroupGuid> [<USAGE>] an event group the image joins
//   vendor-guid = <gName> <USAGE>             a GUID the image writes into data
//                                             (a vendor device path node)
//   pcd         = <gTokenSpace>.<PcdName> <USAGE>
//
// USAGE is the INF's: CONSUMES, SOMETIMES_CONSUMES, PRODUCES,
// SOMETIMES_PRODUCES, and for a protocol also NOTIFY.
// The UI name is not written in the manifest: it is the image name, taken from
// the manifest's file name (<ImageName>.manifest).
#pragma once

#include <string>
#include <vector>

#include "FirmwareFileSystem.h"

namespace fvpack {

enum class UseKind { Protocol, Variable, Event, VendorGuid, Pcd };

struct ModuleUse {
  UseKind Kind;
  std::string CName;         // gXxxGuid, or <gTokenSpace>.<PcdName> for a PCD
  std::string Usage;         // CONSUMES, PRODUCES, ...
  std::string VariableName;  // variables only
};

struct Manifest {
  std::string Name;
  Guid FileGuid{};
  std::string Version;
  std::string Depex;
  std::vector<ModuleUse> Uses;  // in the manifest's order
};

// Text is the file's contents, Name the image name. Throws FormatError naming
// the line of an unknown key, a repeated or missing key, or a bad value.
Manifest ParseManifest(const std::string &Text, const std::string &Name);

// Reads the file; the image name is its base name without ".manifest".
Manifest LoadManifest(const std::string &Path);

}  // namespace fvpack
