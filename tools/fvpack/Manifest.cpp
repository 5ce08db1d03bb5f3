/*
 * Turns a module's .manifest text into a Manifest, one 'key = value' per line, with '#' starting a
 * comment and blank lines skipped. The keys guid, version and depex must each appear exactly once
 * and are checked as they are read, by GUID parsing, UTF-16 encoding and depex compiling. The keys
 * protocol, variable, event, vendor-guid and pcd may repeat, and each one becomes a ModuleUse
 * through ParseUse. Every error is a FormatError prefixed with '<Name>.manifest:<line>: '.
 * LoadManifest reads the file and derives Name from its file name.
 */
#include "Manifest.h"

#include <cctype>
#include <sstream>

#include "Depex.h"
#include "FileIo.h"

namespace fvpack {

namespace {

// Strips spaces, tabs and carriage returns at both ends; a line holding only those becomes empty.
std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) {
    return "";
  }
  size_t Last = Text.find_last_not_of(" \t\r");
  return Text.substr(First, Last - First + 1);
}

std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Word; In >> Word;) {
    Out.push_back(Word);
  }
  return Out;
}

// A C name as EDK II's metadata spells it: g, then letters, digits and '_'.
bool IsCName(const std::string &Text) {
  // A lone 'g' is refused, because at least one more character must follow it.
  if (Text.size() < 2 || Text[0] != 'g') {
    return false;
  }
  for (char C : Text) {
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_') {
      return false;
    }
  }
  return true;
}

bool IsUsage(const std::string &Text, UseKind Kind) {
  for (const char *Usage : {"CONSUMES", "SOMETIMES_CONSUMES", "PRODUCES", "SOMETIMES_PRODUCES"}) {
    if (Text == Usage) {
      return true;
    }
  }
  // NOTIFY is a valid usage only for protocols.
  return Kind == UseKind::Protocol && Text == "NOTIFY";
}

// protocol, variable, event, vendor-guid, pcd: see Manifest.h.
ModuleUse ParseUse(const std::string &Key, const std::string &Value) {
  static const std::pair<const char *, UseKind> Kinds[] = {{"protocol", UseKind::Protocol},
                                                           {"variable", UseKind::Variable},
                                                           {"event", UseKind::Event},
                                                           {"vendor-guid", UseKind::VendorGuid},
                                                           {"pcd", UseKind::Pcd}};
  ModuleUse Use{};
  for (const auto &[Name, Kind] : Kinds) {
    if (Key == Name) {
      Use.Kind = Kind;
    }
  }
  std::vector<std::string> Parts = Words(Value);
  // An event group's usage may be left out: joining it is consuming it.
  size_t Wanted = Use.Kind == UseKind::Variable ? 3 : 2;
  // A variable line is '<gCName> <VariableName> <usage>' and every other kind is '<gCName>
  // <usage>'; for example, 'event = gFoo' on its own takes the usage CONSUMES.
  bool DefaultUsage = Use.Kind == UseKind::Event && Parts.size() == 1;
  if (Parts.size() != Wanted && !DefaultUsage) {
    throw FormatError("'" + Key + "' takes " + std::to_string(Wanted) + " words");
  }
  Use.CName = Parts[0];
  Use.Usage = DefaultUsage ? "CONSUMES" : Parts.back();
  if (Use.Kind == UseKind::Variable) {
    Use.VariableName = Parts[1];
    for (char C : Use.VariableName) {
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_') {
        throw FormatError("variable name '" + Use.VariableName + "' is not letters, digits and '_'");
      }
    }
  }
  bool Named = IsCName(Use.CName);
  if (Use.Kind == UseKind::Pcd) {
    // A PCD is written '<gTokenSpace>.<PcdName>'. The part after the dot gets a 'g' prepended so
    // IsCName accepts any leading letter, and a second dot fails because '.' is not a name
    // character; for example, 'gTokenSpace.PcdFoo' passes.
    size_t Dot = Use.CName.find('.');
    Named = Dot != std::string::npos && IsCName(Use.CName.substr(0, Dot)) && Dot + 1 < Use.CName.size() &&
            IsCName("g" + Use.CName.substr(Dot + 1));
  }
  if (!Named) {
    throw FormatError("'" + Use.CName + "' is not a C name" +
                      (Use.Kind == UseKind::Pcd ? " <gTokenSpace>.<PcdName>" : " gXxx"));
  }
  if (!IsUsage(Use.Usage, Use.Kind)) {
    throw FormatError("'" + Use.Usage + "' is not a usage for '" + Key + "'");
  }
  return Use;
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
    // '#' cuts the line wherever it appears, even inside a value.
    size_t Comment = Line.find('#');
    if (Comment != std::string::npos) {
      Line.erase(Comment);
    }
    Line = Trim(Line);
    if (Line.empty()) {
      continue;
    }
    // Only the first '=' splits the line, so the value may contain further '=' signs.
    size_t Equals = Line.find('=');
    if (Equals == std::string::npos) {
      throw FormatError(Where + "expected 'key = value'");
    }
    std::string Key = Trim(Line.substr(0, Equals));
    std::string Value = Trim(Line.substr(Equals + 1));
    if (Value.empty()) {
      throw FormatError(Where + "'" + Key + "' has no value");
    }
    if (Key == "protocol" || Key == "variable" || Key == "event" || Key == "vendor-guid" || Key == "pcd") {
      try {
        Result.Uses.push_back(ParseUse(Key, Value));
      } catch (const FormatError &Error) {
        throw FormatError(Where + Error.what());
      }
      continue;
    }
    // Seen points at the flag of a single-use key, or is null for an unknown key.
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
        // Encoded only to reject non-printable ASCII; the encoded result is dropped.
        Utf16Z(Value);
        Result.Version = Value;
      } else {
        // Compiled only to check the expression; the manifest keeps the text, not the compiled
        // form.
        CompileDepex(Value);
        Result.Depex = Value;
      }
    } catch (const FormatError &Error) {
      throw FormatError(Where + Error.what());
    }
  }
  // Reports the first missing key, checking in the order guid, version, depex.
  for (auto [Present, Key] : {std::pair{HaveGuid, "guid"}, {HaveVersion, "version"}, {HaveDepex, "depex"}}) {
    if (!Present) {
      throw FormatError(Name + ".manifest: no '" + std::string(Key) + "'");
    }
  }
  return Result;
}

Manifest LoadManifest(const std::string &Path) {
  Bytes Text = ReadWholeFile(Path);
  // With no '/' in the path, find_last_of gives npos and npos + 1 wraps to 0, so the whole path
  // becomes the base name.
  std::string Base = Path.substr(Path.find_last_of('/') + 1);
  const std::string Suffix = ".manifest";
  // A bare '.manifest' is refused; 'Foo.manifest' gives the name 'Foo'.
  if (Base.size() <= Suffix.size() || Base.compare(Base.size() - Suffix.size(), Suffix.size(), Suffix) != 0) {
    throw FormatError("a manifest is named <ImageName>.manifest: " + Path);
  }
  return ParseManifest(std::string(Text.begin(), Text.end()), Base.substr(0, Base.size() - Suffix.size()));
}

}  // namespace fvpack
