#include "Manifest.h"

#include <sstream>

#include "Depex.h"
#include "FileIo.h"

namespace fvpack {

namespace {

std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) {
    return "";
  }
  size_t Last = Text.find_last_not_of(" \t\r");
  return Text.substr(First, Last - First + 1);
}

}  // namespace

Manifest ParseManifest(const std::string &Text, const std::string &Name) {
  Manifest Result;
  Result.Name = Name;
  bool HaveGuid = false;
  bool HaveVersion = false;
  bool HaveDepex = false;
  std::istringstream Lines(Text);
  std::string Line;
  for (int LineNumber = 1; std::getline(Lines, Line); LineNumber++) {
    std::string Where = Name + ".manifest:" + std::to_string(LineNumber) + ": ";
    size_t Comment = Line.find('#');
    if (Comment != std::string::npos) {
      Line.erase(Comment);
    }
    Line = Trim(Line);
    if (Line.empty()) {
      continue;
    }
    size_t Equals = Line.find('=');
    if (Equals == std::string::npos) {
      throw FormatError(Where + "expected 'key = value'");
    }
    std::string Key = Trim(Line.substr(0, Equals));
    std::string Value = Trim(Line.substr(Equals + 1));
    if (Value.empty()) {
      throw FormatError(Where + "'" + Key + "' has no value");
    }
    bool *Seen = Key == "guid" ? &HaveGuid : Key == "version" ? &HaveVersion : Key == "depex" ? &HaveDepex : nullptr;
    if (Seen == nullptr) {
      throw FormatError(Where + "unknown key '" + Key + "'");
    }
    if (*Seen) {
      throw FormatError(Where + "'" + Key + "' given twice");
    }
    *Seen = true;
    try {
      if (Key == "guid") {
        Result.FileGuid = Guid::Parse(Value);
      } else if (Key == "version") {
        Utf16Z(Value);
        Result.Version = Value;
      } else {
        CompileDepex(Value);
        Result.Depex = Value;
      }
    } catch (const FormatError &Error) {
      throw FormatError(Where + Error.what());
    }
  }
  for (auto [Present, Key] : {std::pair{HaveGuid, "guid"}, {HaveVersion, "version"}, {HaveDepex, "depex"}}) {
    if (!Present) {
      throw FormatError(Name + ".manifest: no '" + std::string(Key) + "'");
    }
  }
  return Result;
}

Manifest LoadManifest(const std::string &Path) {
  Bytes Text = ReadWholeFile(Path);
  std::string Base = Path.substr(Path.find_last_of('/') + 1);
  const std::string Suffix = ".manifest";
  if (Base.size() <= Suffix.size() || Base.compare(Base.size() - Suffix.size(), Suffix.size(), Suffix) != 0) {
    throw FormatError("a manifest is named <ImageName>.manifest: " + Path);
  }
  return ParseManifest(std::string(Text.begin(), Text.end()), Base.substr(0, Base.size() - Suffix.size()));
}

}  // namespace fvpack
