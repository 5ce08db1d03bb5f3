#include "BinaryModule.h"

#include "Depex.h"

namespace fvpack {

namespace {

// One entry with its usage comment, the names padded to one column.
std::string Entry(const std::string &Name, const std::string &Comment) {
  std::string Line = "  " + Name;
  Line.append(Name.size() < 40 ? 40 - Name.size() : 1, ' ');
  return Line + Comment + "\n";
}

std::string UseComment(const ModuleUse &Use) {
  switch (Use.Kind) {
  case UseKind::Variable:
    return "## " + Use.Usage + " ## Variable:L\"" + Use.VariableName + "\"";
  case UseKind::Event:
    return "## " + Use.Usage + " ## Event";
  case UseKind::VendorGuid:
    return "## " + Use.Usage + " ## GUID";
  default:
    return "## " + Use.Usage;
  }
}

std::string UsesSection(const Manifest &Driver, const char *Header, bool (*Takes)(UseKind)) {
  std::string Out;
  for (const ModuleUse &Use : Driver.Uses) {
    if (Takes(Use.Kind)) {
      Out += Entry(Use.CName, UseComment(Use));
    }
  }
  return Out.empty() ? "" : std::string(Header) + "\n" + Out + "\n";
}

}  // namespace

std::string MakeBinaryInf(const Manifest &Driver) {
  const std::string &Name = Driver.Name;
  Bytes Code = CompileDepex(Driver.Depex);
  std::string Inf;
  Inf += "## @file\n";
  Inf += "#  " + Name + ": a prebuilt DXE driver of the board layer.\n";
  Inf += "#  Written by fvpack from " + Name + ".manifest; change the manifest, not this file.\n";
  Inf += "##\n\n";
  Inf += "[Defines]\n";
  Inf += "  INF_VERSION    = 0x0001001B\n";
  Inf += "  BASE_NAME      = " + Name + "\n";
  Inf += "  FILE_GUID      = " + Driver.FileGuid.ToString() + "\n";
  Inf += "  MODULE_TYPE    = DXE_DRIVER\n";
  Inf += "  VERSION_STRING = " + Driver.Version + "\n\n";
  Inf += "[Packages]\n";
  Inf += "  MdePkg/MdePkg.dec\n";
  Inf += "  BoardLayerPkg/BoardLayerPkg.dec\n\n";
  Inf += "[Binaries.X64]\n";
  Inf += "  PE32|" + Name + ".efi|*\n";
  Inf += "  DXE_DEPEX|" + Name + ".depex|*\n\n";
  Inf += UsesSection(Driver, "[Protocols]", [](UseKind Kind) { return Kind == UseKind::Protocol; });
  Inf += UsesSection(Driver, "[Guids]", [](UseKind Kind) {
    return Kind == UseKind::Variable || Kind == UseKind::Event || Kind == UseKind::VendorGuid;
  });
  // An as-built INF may list only PcdEx and PatchPcd entries (BaseTools'
  // platform build stops on any other), and these drivers read their PCDs
  // through PCD_PROTOCOL by local token number: the entries stay comments.
  std::string Pcds = UsesSection(Driver, "[Pcd]", [](UseKind Kind) { return Kind == UseKind::Pcd; });
  if (!Pcds.empty()) {
    Inf += "# Read through PCD_PROTOCOL by the platform's local token number, never\n";
    Inf += "# compiled in: as built, for the reader only (see the package's README).\n";
    for (size_t Start = 0; Start < Pcds.size() - 1;) {
      size_t End = Pcds.find('\n', Start);
      Inf += (End == Start ? "" : "# ") + Pcds.substr(Start, End - Start) + "\n";
      Start = End + 1;
    }
    Inf += "\n";
  }
  // As built: the expression the DXE_DEPEX binary holds, read back from its
  // byte code so that the reader sees the dispatcher's grouping, not the
  // manifest's precedence.
  Inf += "[Depex.X64]\n";
  Inf += "#  " + DescribeDepex(Code.data(), Code.size()) + "\n";
  return Inf;
}

}  // namespace fvpack
