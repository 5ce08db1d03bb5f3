// fvpack's manifest parser and dependency-expression compiler over arbitrary
// text. The first byte chooses which one reads the rest. Properties checked
// in every run:
// - compiled byte code ends with END, is no longer than a dependency
//   expression may be, reads back through the tool's own describer, and its
//   description compiles to the same bytes (unless the printed form nests
//   deeper than the compiler follows);
// - an accepted manifest holds a registry-format GUID, a version and a depex
//   that compiles; written as text again it parses to the same fields; and
//   the driver file made from it reads back with that name, the image name
//   as its UI string, the version as its VERSION string and the compiled
//   depex as its DXE_DEPEX section, byte for byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "Depex.h"
#include "FuzzSupport.h"
#include "Manifest.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

namespace {

using fuzz::Check;

void CheckCode(const fvpack::Bytes &Code) {
  Check(!Code.empty() && Code.back() == 0x08, "byte code ends with END");
  Check(Code.size() <= 0x1000, "byte code no longer than 4 KiB");
  std::string Text;
  try {
    Text = fvpack::DescribeDepex(Code.data(), Code.size());
  } catch (const fvpack::FormatError &) {
    Check(false, "compiled byte code reads back");
  }
  try {
    Check(fvpack::CompileDepex(Text) == Code, "a description compiles back to the same byte code");
  } catch (const fvpack::FormatError &Error) {
    Check(std::strstr(Error.what(), "nested deeper") != nullptr, "a description the compiler refuses");
  }
}

void Compile(const std::string &Text) {
  fvpack::Bytes Code;
  try {
    Code = fvpack::CompileDepex(Text);
  } catch (const fvpack::FormatError &) {
    return;
  }
  CheckCode(Code);
}

// The smallest PE32 image the writer takes: "MZ", e_lfanew 0x40, "PE\0\0".
fvpack::Bytes TinyPe32() {
  fvpack::Bytes Image(0x80, 0x11);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x40;
  Image[0x3D] = Image[0x3E] = Image[0x3F] = 0;
  std::memcpy(Image.data() + 0x40, "PE\0\0", 4);
  return Image;
}

void Parse(const std::string &Text) {
  fvpack::Manifest Driver;
  try {
    Driver = fvpack::ParseManifest(Text, "FuzzDxe");
  } catch (const fvpack::FormatError &) {
    return;
  }
  Check(Driver.Name == "FuzzDxe", "the image name is the one given");
  Check(!Driver.Version.empty() && !Driver.Depex.empty(), "version and depex are present");
  fvpack::Bytes Code;
  try {
    Code = fvpack::CompileDepex(Driver.Depex);
  } catch (const fvpack::FormatError &) {
    Check(false, "an accepted manifest's depex compiles");
  }
  CheckCode(Code);

  std::string Again = "guid = " + Driver.FileGuid.ToString() + "\nversion = " + Driver.Version +
                      "\ndepex = " + Driver.Depex + "\n";
  fvpack::Manifest Reread = fvpack::ParseManifest(Again, "FuzzDxe");
  Check(Reread.FileGuid == Driver.FileGuid && Reread.Version == Driver.Version && Reread.Depex == Driver.Depex,
        "a manifest written out again parses to the same fields");

  fvpack::Bytes File = fvpack::MakeDriverFfs(Driver, TinyPe32());
  fvpack::FileNode Node = fvpack::ReadFfsFile(File.data(), File.size());
  Check(Node.Name == Driver.FileGuid, "the driver file is named by the manifest's GUID");
  const fvpack::SectionNode *Ui = fvpack::FindSection(Node, 0x15);
  const fvpack::SectionNode *Version = fvpack::FindSection(Node, 0x14);
  const fvpack::SectionNode *Depex = fvpack::FindSection(Node, 0x13);
  Check(Ui != nullptr && Ui->Text == "FuzzDxe", "the UI section holds the image name");
  Check(Version != nullptr && Version->Text == Driver.Version, "the VERSION section holds the version");
  Check(Depex != nullptr && fvpack::Bytes(Depex->Body, Depex->Body + Depex->BodySize) == Code,
        "the DXE_DEPEX section holds the compiled depex");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::string Text(reinterpret_cast<const char *>(Data) + 1, Size - 1);
  if (Data[0] & 1) {
    Parse(Text);
  } else {
    Compile(Text);
  }
  return 0;
}
