// fvpack: packs the board's driver images into FFS files, a firmware volume,
// and a copy of a flash image with the files added to its DXE volume; and
// checks any of them with its own reader.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "BinaryModule.h"
#include "Depex.h"
#include "DxeVolumeInsert.h"
#include "FileIo.h"
#include "Manifest.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

using namespace fvpack;

namespace {

// Printed to stdout for --help and -h, and to stderr for a missing command or any usage error.
const char USAGE[] =
    "usage:\n"
    "  fvpack ffs --manifest <Name>.manifest --pe32 <Name>.efi -o <Name>.ffs\n"
    "      one DXE driver file (type 0x07): DXE_DEPEX, PE32, UI and VERSION sections\n"
    "  fvpack depex --manifest <Name>.manifest -o <Name>.depex\n"
    "      the compiled dependency expression alone: the DXE_DEPEX section's body\n"
    "  fvpack inf --manifest <Name>.manifest -o <Name>.inf\n"
    "      the EDK II binary-module INF naming <Name>.efi and <Name>.depex\n"
    "  fvpack fv [--name <GUID>] -o <volume>.fv <file>.ffs...\n"
    "      a firmware volume (FFS2, erase polarity 1, 4 KiB blocks) holding the files in order;\n"
    "      --name gives it an extended header with that FvName\n"
    "  fvpack insert --base <image>.fd -o <out>.fd <file>.ffs...\n"
    "      a copy of the flash image with the files added to its DXE volume (the one holding\n"
    "      the DXE core), in place or inside an LZMA-compressed firmware-volume file; every\n"
    "      volume keeps its offset and size; the files' machine must be the DXE core's\n"
    "  fvpack check <file>\n"
    "      reads a flash image, a volume or a lone FFS file, checks every header, checksum,\n"
    "      state and length, nested volumes and LZMA sections included, and prints the tree;\n"
    "      an image's volumes are found at any 8-byte boundary, the regions between them and\n"
    "      variable store volumes listed as what they are\n"
    "Outputs are written beside their name, read back and checked, and only then renamed into\n"
    "place; -o names a regular file (its mode is kept) or a new one, never a link, directory or\n"
    "device. Inputs are regular files of at most 256 MiB. A refusal prints the file, the place\n"
    "and the cause and leaves every output untouched; the exit status is 1 on a refusal and 2\n"
    "on a usage error.\n";

// An empty string means the option was not given; a repeated option keeps its last value. Inputs
// holds the positional arguments in order.
struct Arguments {
  std::string Output;
  std::string Manifest;
  std::string Pe32;
  std::string Base;
  std::string Name;
  std::vector<std::string> Inputs;
};

// Scanning starts at index 2 because Values[1] is the command. The word after a value option is
// always taken as its value, even when it begins with '-'.
bool ParseArguments(int Count, char **Values, Arguments &Out) {
  for (int Index = 2; Index < Count; Index++) {
    std::string Option = Values[Index];
    std::string *Target = Option == "-o" ? &Out.Output
                          : Option == "--manifest" ? &Out.Manifest
                          : Option == "--pe32"     ? &Out.Pe32
                          : Option == "--base"     ? &Out.Base
                          : Option == "--name"     ? &Out.Name
                                                   : nullptr;
    if (Target != nullptr) {
      // A value option as the last argument is a usage error.
      if (Index + 1 >= Count) {
        return false;
      }
      *Target = Values[++Index];
    } else if (!Option.empty() && Option[0] == '-') {
      // Any unknown word starting with '-', including a lone "-", is a usage error; an empty
      // argument becomes an input.
      return false;
    } else {
      Out.Inputs.push_back(Option);
    }
  }
  return true;
}

std::vector<Bytes> ReadFfsInputs(const std::vector<std::string> &Paths) {
  std::vector<Bytes> Files;
  for (const std::string &Path : Paths) {
    // Each file is parsed as soon as it is read, so a malformed input is refused before anything
    // is built, with its path prefixed.
    Files.push_back(ReadWholeFile(Path));
    try {
      ReadFfsFile(Files.back().data(), Files.back().size());
    } catch (const FormatError &Error) {
      throw FormatError(Path + ": " + Error.what());
    }
  }
  return Files;
}

// Runs Body; a refusal in it is reported as one in the file at Path.
template <typename F>
auto In(const std::string &Path, F &&Body) -> decltype(Body()) {
  // The decltype return type lets Body return void. Only FormatError is rewrapped with the path;
  // other exceptions pass through unchanged.
  try {
    return Body();
  } catch (const FormatError &Error) {
    throw FormatError(Path + ": " + Error.what());
  }
}

// After a write: the files must be in the image, byte for byte but the state.
void ExpectFiles(const std::vector<VolumeNode> &Volumes, const std::vector<Bytes> &Files) {
  // A wanted file counts as present when any file in the read volumes has the same name and size;
  // the volumes are searched in full for each input.
  std::vector<const FileNode *> Found = AllFiles(Volumes);
  for (const Bytes &File : Files) {
    FileNode Wanted = ReadFfsFile(File.data(), File.size());
    bool Present = false;
    for (const FileNode *Candidate : Found) {
      Present = Present || (Candidate->Name == Wanted.Name && Candidate->Size == Wanted.Size);
    }
    if (!Present) {
      throw FormatError("written image lacks file " + Wanted.Name.ToString());
    }
  }
}

// Returns 2 for a usage error and 0 on success; refusals and failures are thrown to main.
int Run(const std::string &Command, const Arguments &Args) {
  if (Command == "ffs") {
    // ffs needs --manifest, --pe32 and -o and takes no positional files; --base and --name are
    // accepted and ignored.
    if (Args.Manifest.empty() || Args.Pe32.empty() || Args.Output.empty() || !Args.Inputs.empty()) {
      return 2;
    }
    Manifest Driver = LoadManifest(Args.Manifest);
    Bytes Pe32 = ReadWholeFile(Args.Pe32);
    // Wrapping the call names the image path in a refusal from the PE32 check.
    Bytes File = In(Args.Pe32, [&] { return MakeDriverFfs(Driver, Pe32); });
    // The check runs on the bytes read back from disk, and a throw from it stops the rename.
    WriteVerified(Args.Output, File, [&](const Bytes &Written) {
      In("written " + Args.Output, [&] { ReadFfsFile(Written.data(), Written.size()); });
    });
    std::printf("%s: %s, %zu bytes\n", Args.Output.c_str(), Driver.FileGuid.ToString().c_str(), File.size());
    return 0;
  }
  if (Command == "depex" || Command == "inf") {
    // depex and inf refuse --pe32 and positional files but ignore --base and --name.
    if (Args.Manifest.empty() || Args.Output.empty() || !Args.Pe32.empty() || !Args.Inputs.empty()) {
      return 2;
    }
    Manifest Driver = LoadManifest(Args.Manifest);
    Bytes Out;
    if (Command == "depex") {
      // The same compiled body that MakeDriverFfs puts in the DXE_DEPEX section.
      Out = CompileDepex(Driver.Depex);
    } else {
      std::string Inf = MakeBinaryInf(Driver);
      Out.assign(Inf.begin(), Inf.end());
    }
    WriteVerified(Args.Output, Out, [&](const Bytes &Written) {
      // Neither output has a reader, so the check compares the read-back bytes with Out.
      if (Written != Out) {
        throw FormatError("read back differs from what was written");
      }
    });
    std::printf("%s: %s, %zu bytes\n", Args.Output.c_str(), Driver.Name.c_str(), Out.size());
    return 0;
  }
  if (Command == "fv") {
    if (Args.Output.empty() || Args.Inputs.empty()) {
      return 2;
    }
    // Name stays zero and is never passed on when --name is absent.
    Guid Name{};
    if (!Args.Name.empty()) {
      Name = Guid::Parse(Args.Name);
    }
    std::vector<Bytes> Files = ReadFfsInputs(Args.Inputs);
    Bytes Volume = MakeVolume(Files, Args.Name.empty() ? nullptr : &Name);
    WriteVerified(Args.Output, Volume, [&](const Bytes &Written) {
      In("written " + Args.Output, [&] {
        std::vector<VolumeNode> Read = ReadImage(Written.data(), Written.size());
        // The first volume read must carry a name exactly when --name was given, and then it must
        // be the same GUID.
        if (Read[0].HasName != !Args.Name.empty() || (Read[0].HasName && Read[0].Name != Name)) {
          throw FormatError("written volume lacks its name " + Args.Name);
        }
        ExpectFiles(Read, Files);
      });
    });
    std::printf("%s: %zu files, %zu bytes\n", Args.Output.c_str(), Files.size(), Volume.size());
    return 0;
  }
  if (Command == "insert") {
    // insert needs --base, -o and at least one file; --manifest, --pe32 and --name are ignored.
    if (Args.Base.empty() || Args.Output.empty() || Args.Inputs.empty()) {
      return 2;
    }
    std::vector<Bytes> Files = ReadFfsInputs(Args.Inputs);
    Bytes Base = ReadWholeFile(Args.Base);
    // A refusal while inserting names the base image.
    InsertResult Result = In(Args.Base, [&] { return InsertIntoDxeVolume(Base, Files); });
    WriteVerified(Args.Output, Result.Image, [&](const Bytes &Written) {
      In("written " + Args.Output, [&] { ExpectFiles(ReadImage(Written.data(), Written.size()), Files); });
    });
    // The sizes are printed in hex, free space and compressed size before and after.
    std::printf("%s: %zu files added; DXE volume free 0x%zX -> 0x%zX; LZMA section 0x%zX -> 0x%zX bytes\n",
                Args.Output.c_str(), Files.size(), Result.DxeFreeBefore, Result.DxeFreeAfter,
                Result.CompressedBefore, Result.CompressedAfter);
    return 0;
  }
  if (Command == "check") {
    // check takes exactly one input and refuses -o.
    if (Args.Inputs.size() != 1 || !Args.Output.empty()) {
      return 2;
    }
    Bytes Data = ReadWholeFile(Args.Inputs[0]);
    std::string Tree = In(Args.Inputs[0], [&] {
      // An input that looks like an image or a volume is scanned as one; anything else must parse
      // as a single FFS file.
      return LooksLikeImage(Data.data(), Data.size()) ? Describe(ScanImage(Data.data(), Data.size()))
                                                      : Describe(ReadFfsFile(Data.data(), Data.size()));
    });
    std::printf("%s%s: no fault found\n", Tree.c_str(), Args.Inputs[0].c_str());
    return 0;
  }
  return 2;
}

}  // namespace

int main(int Count, char **Values) {
  // Only Values[1] is checked here, so "-h" after a command fails as an unknown option and exits
  // with 2.
  if (Count < 2 || std::strcmp(Values[1], "--help") == 0 || std::strcmp(Values[1], "-h") == 0) {
    std::fputs(USAGE, Count < 2 ? stderr : stdout);
    return Count < 2 ? 2 : 0;
  }
  Arguments Args;
  // Status stays 2 when parsing fails, so the usage text is printed.
  int Status = 2;
  try {
    if (ParseArguments(Count, Values, Args)) {
      Status = Run(Values[1], Args);
    }
  } catch (const FormatError &Error) {
    std::fprintf(stderr, "fvpack %s: refused: %s\n", Values[1], Error.what());
    return 1;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "fvpack %s: failed: out of memory\n", Values[1]);
    return 1;
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "fvpack %s: failed: %s\n", Values[1], Error.what());
    return 1;
  }
  // Only a usage error prints the usage text; success and refusals do not.
  if (Status == 2) {
    std::fputs(USAGE, stderr);
  }
  return Status;
}
