// The integration package as the build left it in build/dist: each binary
// module against its manifest and the FFS file fvpack packed, the FDF
// include's image list for each NVS area driver, and the release archive
// against what the package's README promises. Read here with plain parsing,
// not with the tool's reader or writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Fixed by the PI rules: an FFS file header is 24 bytes, a section header 4;
// DXE_DEPEX is section type 0x13, and byte code ends with END (0x08).
constexpr size_t FFS_HEADER_SIZE = 24;
constexpr size_t SECTION_HEADER_SIZE = 4;
constexpr unsigned char SECTION_DXE_DEPEX = 0x13;
constexpr unsigned char DEPEX_END = 0x08;
// The board carries SmbNvsAreaDxe unless the integrator says NvsAreaDxe.
const char *const DEFAULT_NVS = "SmbNvsAreaDxe";
const char *const OTHER_NVS = "NvsAreaDxe";

Bytes ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}
std::string ReadText(const std::string &Path) {
  Bytes Data = ReadBytes(Path);
  return std::string(Data.begin(), Data.end());
}
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Out.push_back(Line);
  }
  return Out;
}
std::string Trim(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r");
  size_t Last = Text.find_last_not_of(" \t\r");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}
std::vector<std::string> NonEmptyLines(const std::string &Path) {
  std::vector<std::string> Out;
  for (const std::string &Line : Lines(ReadText(Path))) {
    if (!Trim(Line).empty()) {
      Out.push_back(Trim(Line));
    }
  }
  return Out;
}
std::string Command(const std::string &Line) {
  std::string Out;
  FILE *Pipe = popen(Line.c_str(), "r");
  if (Pipe == nullptr) {
    return Out;
  }
  char Buffer[4096];
  for (size_t Count; (Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) {
    Out.append(Buffer, Count);
  }
  pclose(Pipe);
  return Out;
}

// "key = value" pairs of a manifest (comments after '#') or of an INF's
// [Defines] section.
std::map<std::string, std::string> KeyValues(const std::string &Text, const std::string &Section = "") {
  std::map<std::string, std::string> Out;
  bool In = Section.empty();
  for (std::string Line : Lines(Text)) {
    Line = Trim(Line.substr(0, Line.find('#')));
    if (!Line.empty() && Line[0] == '[') {
      In = Line == Section;
      continue;
    }
    size_t Equals = Line.find('=');
    if (In && Equals != std::string::npos) {
      Out[Trim(Line.substr(0, Equals))] = Trim(Line.substr(Equals + 1));
    }
  }
  return Out;
}
std::vector<std::string> SectionLines(const std::string &Text, const std::string &Section) {
  std::vector<std::string> Out;
  bool In = false;
  for (std::string Line : Lines(Text)) {
    Line = Trim(Line.substr(0, Line.find('#')));
    if (!Line.empty() && Line[0] == '[') {
      In = Line == Section;
    } else if (In && !Line.empty()) {
      Out.push_back(Line);
    }
  }
  return Out;
}

// A section's lines with their comments, blank lines left out; for a
// commented-out section ("# [Pcd]"), its commented lines.
std::vector<std::string> RawLines(const std::string &Text, const std::string &Section) {
  std::vector<std::string> Out;
  bool In = false;
  for (std::string Line : Lines(Text)) {
    Line = Trim(Line);
    if (!Line.empty() && Line[0] == '[') {
      In = Line == Section;
    } else if (In && !Line.empty() && Line[0] != '#') {
      std::string Squeezed;
      for (char C : Line) {
        if (!(C == ' ' && !Squeezed.empty() && Squeezed.back() == ' ')) {
          Squeezed += C;
        }
      }
      Out.push_back(Squeezed);
    }
  }
  return Out;
}
std::vector<std::string> CommentLines(const std::string &Text, const std::string &Section) {
  std::vector<std::string> Out;
  bool In = false;
  for (std::string Line : Lines(Text)) {
    Line = Trim(Line);
    std::string Body = Line.rfind("#", 0) == 0 ? Trim(Line.substr(1)) : "";
    if ((!Line.empty() && Line[0] == '[') || (!Body.empty() && Body[0] == '[')) {
      In = Line == Section || Body == Section;
    } else if (In && !Body.empty()) {
      std::string Squeezed;
      for (char C : Body) {
        if (!(C == ' ' && !Squeezed.empty() && Squeezed.back() == ' ')) {
          Squeezed += C;
        }
      }
      Out.push_back(Squeezed);
    } else if (In && !Line.empty() && Line[0] != '#') {
      Out.push_back("live: " + Line);
    }
  }
  return Out;
}

// No parenthesis level holds more than one AND or OR: nothing is left to a
// precedence rule.
bool FullyParenthesised(const std::string &Expression) {
  std::vector<int> Operators{0};
  std::string Spaced;
  for (char C : Expression) {
    Spaced += C == '(' || C == ')' ? std::string(" ") + C + " " : std::string(1, C);
  }
  std::istringstream In(Spaced);
  for (std::string Word; In >> Word;) {
    if (Word == "(") {
      Operators.push_back(0);
    } else if (Word == ")") {
      if (Operators.size() < 2) {
        return false;
      }
      Operators.pop_back();
    } else if ((Word == "AND" || Word == "OR") && ++Operators.back() > 1) {
      return false;
    }
  }
  return Operators.size() == 1;
}
std::vector<std::string> Operands(const std::string &Expression) {
  std::vector<std::string> Out;
  std::string Spaced;
  for (char C : Expression) {
    Spaced += C == '(' || C == ')' ? ' ' : C;
  }
  std::istringstream In(Spaced);
  for (std::string Word; In >> Word;) {
    if (Word != "AND" && Word != "OR" && Word != "NOT") {
      Out.push_back(Word);
    }
  }
  return Out;
}

// The INF lines a manifest's uses must give: "<name> ## <USAGE>[ ## <type>]".
std::vector<std::pair<std::string, std::string>> ExpectedUses(const std::string &Manifest) {
  std::vector<std::pair<std::string, std::string>> Out;
  for (std::string Line : Lines(Manifest)) {
    Line = Trim(Line.substr(0, Line.find('#')));
    size_t Equals = Line.find('=');
    if (Equals == std::string::npos) {
      continue;
    }
    std::string Key = Trim(Line.substr(0, Equals));
    std::istringstream In(Line.substr(Equals + 1));
    std::vector<std::string> W;
    for (std::string Word; In >> Word;) {
      W.push_back(Word);
    }
    if (Key == "protocol") {
      Out.push_back({"[Protocols]", W[0] + " ## " + W[1]});
    } else if (Key == "variable") {
      Out.push_back({"[Guids]", W[0] + " ## " + W[2] + " ## Variable:L\"" + W[1] + "\""});
    } else if (Key == "event") {
      Out.push_back({"[Guids]", W[0] + " ## " + (W.size() > 1 ? W[1] : "CONSUMES") + " ## Event"});
    } else if (Key == "vendor-guid") {
      Out.push_back({"[Guids]", W[0] + " ## " + W[1] + " ## GUID"});
    } else if (Key == "pcd") {
      Out.push_back({"[Pcd]", W[0] + " ## " + W[1]});
    }
  }
  return Out;
}

std::string ManifestOf(const std::string &Name) {
  for (const std::string &Path : NonEmptyLines(BOARD_MANIFEST_LIST)) {
    if (Path.size() > Name.size() + 10 && Path.compare(Path.size() - Name.size() - 10, std::string::npos,
                                                       "/" + Name + ".manifest") == 0) {
      return Path;
    }
  }
  return "";
}

const std::string PKG = BOARD_PKG_DIR;
const std::string FW = BOARD_FW_DIR;

TEST(PackageModules, EachModuleIsItsManifestAndTheBytesFvpackPacks) {
  std::vector<std::string> Images = NonEmptyLines(FW + "/images/BoardImages.txt");
  ASSERT_FALSE(Images.empty());
  for (const std::string &Name : Images) {
    SCOPED_TRACE(Name);
    std::string Manifest = ManifestOf(Name);
    ASSERT_FALSE(Manifest.empty()) << "no manifest";
    std::map<std::string, std::string> Wanted = KeyValues(ReadText(Manifest));
    std::string Dir = PKG + "/Binaries/" + Name + "/";
    std::string Inf = ReadText(Dir + Name + ".inf");
    std::map<std::string, std::string> Defines = KeyValues(Inf, "[Defines]");
    EXPECT_EQ(Defines["BASE_NAME"], Name);
    EXPECT_EQ(Defines["FILE_GUID"], Wanted["guid"]);
    EXPECT_EQ(Defines["VERSION_STRING"], Wanted["version"]);
    EXPECT_EQ(Defines["MODULE_TYPE"], "DXE_DRIVER");
    // Without the DXE_DEPEX line EDK II packs no depex at all.
    EXPECT_EQ(SectionLines(Inf, "[Binaries.X64]"),
              (std::vector<std::string>{"PE32|" + Name + ".efi|*", "DXE_DEPEX|" + Name + ".depex|*"}));
    EXPECT_EQ(Defines["INF_VERSION"], "0x0001001B");
    EXPECT_EQ(SectionLines(Inf, "[Packages]"),
              (std::vector<std::string>{"MdePkg/MdePkg.dec", "BoardLayerPkg/BoardLayerPkg.dec"}));
    // A binary module's expression is a comment (as built), grouped as the
    // byte code groups it: EDK II's grammar gives AND and OR one priority.
    EXPECT_TRUE(SectionLines(Inf, "[Depex.X64]").empty());
    std::vector<std::string> DepexComment = CommentLines(Inf, "[Depex.X64]");
    ASSERT_EQ(DepexComment.size(), 1u);
    EXPECT_TRUE(FullyParenthesised(DepexComment[0])) << DepexComment[0];
    EXPECT_EQ(Operands(DepexComment[0]), Operands(Wanted["depex"]));
    // Every use the manifest names, in the section and with the usage comment
    // the INF specification gives it.
    for (const auto &[Section, Line] : ExpectedUses(ReadText(Manifest))) {
      std::vector<std::string> Lines = Section == "[Pcd]" ? CommentLines(Inf, "[Pcd]") : RawLines(Inf, Section);
      EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end()) << Section << " lacks: " << Line;
    }

    EXPECT_EQ(ReadBytes(Dir + Name + ".efi"), ReadBytes(FW + "/images/" + Name + ".efi"));
    Bytes Depex = ReadBytes(Dir + Name + ".depex");
    ASSERT_FALSE(Depex.empty());
    EXPECT_EQ(Depex.back(), DEPEX_END);
    // The FFS file's first section is the DXE_DEPEX one: its body, byte for byte.
    Bytes Ffs = ReadBytes(FW + "/ffs/" + Name + ".ffs");
    ASSERT_GE(Ffs.size(), FFS_HEADER_SIZE + SECTION_HEADER_SIZE);
    size_t SectionSize = Ffs[24] | Ffs[25] << 8 | Ffs[26] << 16;
    ASSERT_EQ(Ffs[27], SECTION_DXE_DEPEX);
    ASSERT_LE(FFS_HEADER_SIZE + SectionSize, Ffs.size());
    EXPECT_EQ(Depex, Bytes(Ffs.begin() + FFS_HEADER_SIZE + SECTION_HEADER_SIZE, Ffs.begin() + FFS_HEADER_SIZE + SectionSize));
  }
}

// The rule the package's rules include defines: [Rule.Common.DXE_DRIVER.<name>],
// the one rule there, under a name that is not BaseTools' default BINARY.
std::string PackageRuleName() {
  std::vector<std::string> Rules;
  for (std::string Line : Lines(ReadText(PKG + "/BoardLayerRules.fdf.inc"))) {
    Line = Trim(Line);
    if (Line.rfind("[Rule.", 0) == 0) {
      Rules.push_back(Line);
    }
  }
  const std::string Prefix = "[Rule.Common.DXE_DRIVER.";
  if (Rules.size() != 1 || Rules[0].rfind(Prefix, 0) != 0 || Rules[0] == Prefix + "BINARY]") {
    ADD_FAILURE() << "the rules include has not one DXE_DRIVER rule of its own name";
    return "?";
  }
  return Rules[0].substr(Prefix.size(), Rules[0].size() - Prefix.size() - 1);
}

// The FDF include as the FDF parser takes it, for one value of
// BOARD_NVS_AREA_DRIVER (empty: not given): the INF lines it leaves, or
// "!error" when it stops the build.
std::vector<std::string> IncludedInfs(const std::string &NvsDriver) {
  std::map<std::string, std::string> Macros;
  if (!NvsDriver.empty()) {
    Macros["BOARD_NVS_AREA_DRIVER"] = NvsDriver;
  }
  struct Branch {
    bool Active;  // this branch's lines count
    bool Taken;   // a branch of this !if has counted already
  };
  std::vector<Branch> Stack;
  auto Live = [&] { return Stack.empty() || Stack.back().Active; };
  auto Holds = [&](const std::string &Condition) {
    // $(NAME) == "VALUE"
    size_t Open = Condition.find("$("), Close = Condition.find(')'), Quote = Condition.find('"');
    std::string Name = Condition.substr(Open + 2, Close - Open - 2);
    std::string Value = Condition.substr(Quote + 1, Condition.rfind('"') - Quote - 1);
    EXPECT_NE(Condition.find("=="), std::string::npos) << Condition;
    return Macros.count(Name) != 0 && Macros[Name] == Value;
  };
  std::vector<std::string> Infs;
  for (std::string Line : Lines(ReadText(PKG + "/BoardLayer.fdf.inc"))) {
    Line = Trim(Line.substr(0, Line.find('#')));
    std::istringstream Words(Line);
    std::string First;
    Words >> First;
    std::string Rest = Trim(Line.substr(First.size()));
    bool Outer = Live();
    if (First == "!ifndef") {
      Stack.push_back({Outer && Macros.count(Rest) == 0, false});
      Stack.back().Taken = Stack.back().Active;
    } else if (First == "!if") {
      Stack.push_back({Outer && Holds(Rest), false});
      Stack.back().Taken = Stack.back().Active;
    } else if (First == "!elseif" || First == "!else") {
      Branch &Top = Stack.back();
      bool Parent = Stack.size() < 2 || Stack[Stack.size() - 2].Active;
      Top.Active = Parent && !Top.Taken && (First == "!else" || Holds(Rest));
      Top.Taken = Top.Taken || Top.Active;
    } else if (First == "!endif") {
      Stack.pop_back();
    } else if (!Outer) {
      continue;
    } else if (First == "DEFINE") {
      size_t Equals = Rest.find('=');
      Macros[Trim(Rest.substr(0, Equals))] = Trim(Rest.substr(Equals + 1));
    } else if (First == "!error") {
      return {"!error"};
    } else if (First == "INF") {
      // Each line names the package's own rule: a platform rule of the
      // common name must not pack these files.
      std::string Override = "RuleOverride=" + PackageRuleName() + " ";
      EXPECT_EQ(Rest.rfind(Override, 0), 0u) << Line;
      Infs.push_back(Rest.rfind(Override, 0) == 0 ? Rest.substr(Override.size()) : Rest);
    } else {
      EXPECT_TRUE(Line.empty()) << "unexpected line in the FDF include: " << Line;
    }
  }
  EXPECT_TRUE(Stack.empty()) << "unclosed !if";
  return Infs;
}

TEST(FdfInclude, ListsEachVariantsImagesInLoadOrder) {
  std::vector<std::string> All = NonEmptyLines(FW + "/images/BoardImages.txt");
  struct Case {
    std::string Define;
    std::string Carried;
    std::string Left;
    std::string List;
  };
  const std::vector<Case> Cases = {
      {"", DEFAULT_NVS, OTHER_NVS, "BoardLayer.txt"},
      {DEFAULT_NVS, DEFAULT_NVS, OTHER_NVS, "BoardLayer.txt"},
      {OTHER_NVS, OTHER_NVS, DEFAULT_NVS, "BoardLayer-NvsAreaDxe.txt"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE("BOARD_NVS_AREA_DRIVER=" + C.Define);
    std::vector<std::string> Expected;
    for (const std::string &Name : All) {
      if (Name != C.Left) {
        Expected.push_back("BoardLayerPkg/Binaries/" + Name + "/" + Name + ".inf");
      }
    }
    ASSERT_EQ(Expected.size() + 1, All.size()) << C.Left << " is one of the build's images";
    EXPECT_EQ(IncludedInfs(C.Define), Expected);
    // The variant's volume was packed from the same list.
    std::vector<std::string> VolumeList;
    for (const std::string &Name : NonEmptyLines(FW + "/" + C.List)) {
      VolumeList.push_back("BoardLayerPkg/Binaries/" + Name + "/" + Name + ".inf");
    }
    EXPECT_EQ(VolumeList, Expected) << C.List;
  }
}

TEST(FdfInclude, StopsTheBuildForAnUnknownNvsDriver) {
  EXPECT_EQ(IncludedInfs("NvsAreaDxe2"), std::vector<std::string>{"!error"});
}

// The paths of the README's layout block, <Image> standing for each image.
std::vector<std::string> PromisedPaths() {
  std::vector<std::string> Out;
  bool In = false;
  for (const std::string &Line : Lines(ReadText(BOARD_PKG_README))) {
    if (Line.rfind("```", 0) == 0) {
      if (In) {
        break;
      }
      In = true;
      continue;
    }
    if (In && !Trim(Line).empty()) {
      Out.push_back(Trim(Line).substr(0, Trim(Line).find(' ')));
    }
  }
  return Out;
}

TEST(Archive, HoldsWhatThePackageReadmePromises) {
  std::string Listing = Command("tar tzf '" BOARD_PACKAGE_ARCHIVE "'");
  std::vector<std::string> Entries = Lines(Listing);
  auto Has = [&](const std::string &Path) {
    for (const std::string &Entry : Entries) {
      if (Entry == Path) {
        return true;
      }
    }
    return false;
  };
  auto HasUnder = [&](const std::string &Prefix, const std::string &Suffix) {
    for (const std::string &Entry : Entries) {
      if (Entry.size() > Prefix.size() + Suffix.size() && Entry.rfind(Prefix, 0) == 0 &&
          Entry.compare(Entry.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> Promised = PromisedPaths();
  ASSERT_FALSE(Promised.empty()) << "no layout block in " << BOARD_PKG_README;
  std::vector<std::string> Images = NonEmptyLines(FW + "/images/BoardImages.txt");
  for (const std::string &Path : Promised) {
    size_t Image = Path.find("<Image>");
    size_t Star = Path.find('*');
    if (Image != std::string::npos) {
      for (const std::string &Name : Images) {
        std::string Real = Path;
        while ((Image = Real.find("<Image>")) != std::string::npos) {
          Real.replace(Image, 7, Name);
        }
        EXPECT_TRUE(Has("BoardLayerPkg/" + Real)) << Real;
      }
    } else if (Star != std::string::npos) {
      EXPECT_TRUE(HasUnder("BoardLayerPkg/" + Path.substr(0, Star), Path.substr(Star + 1))) << Path;
    } else {
      EXPECT_TRUE(Has("BoardLayerPkg/" + Path)) << Path;
    }
  }
  // Both variants' volumes in a folder of their own, the bytes the build
  // packed; nothing else at the top, where an integrator unpacks it into a
  // workspace.
  for (const std::string &Entry : Entries) {
    EXPECT_TRUE(Entry.rfind("BoardLayerPkg/", 0) == 0 || Entry.rfind("BoardLayerVolumes/", 0) == 0)
        << "loose at the archive's top: " << Entry;
  }
  for (const char *Name : {"BoardLayer.fv", "BoardLayer-NvsAreaDxe.fv"}) {
    std::string Volume = std::string("BoardLayerVolumes/") + Name;
    EXPECT_TRUE(Has(Volume)) << Volume;
    std::string Inside = Command(std::string("tar xzf '" BOARD_PACKAGE_ARCHIVE "' -O ") + Volume);
    Bytes Built = ReadBytes(FW + "/" + Name);
    EXPECT_TRUE(Bytes(Inside.begin(), Inside.end()) == Built) << Volume << " in the archive is not the build's";
  }
}

TEST(PackageDeclaration, DecDefinesThePackageAndTheUartsPcds) {
  std::string Dec = ReadText(PKG + "/BoardLayerPkg.dec");
  std::map<std::string, std::string> Defines = KeyValues(Dec, "[Defines]");
  EXPECT_EQ(Defines["DEC_SPECIFICATION"], "0x0001001B");
  EXPECT_EQ(Defines["PACKAGE_VERSION"], "1.00");  // a decimal, as the DEC wants it
  // name|default|datum type|token: one byte each, tokens of their own.
  std::vector<std::string> Pcds = SectionLines(Dec, "[PcdsDynamic]");
  ASSERT_EQ(Pcds.size(), 2u);
  for (size_t Index = 0; Index < Pcds.size(); Index++) {
    std::string Name = "gBoardLayerTokenSpaceGuid.PcdLegacyUart" + std::to_string(Index) + "ComSelector|";
    EXPECT_EQ(Pcds[Index].rfind(Name, 0), 0u) << Pcds[Index];
    EXPECT_NE(Pcds[Index].find("|UINT8|"), std::string::npos) << Pcds[Index];
  }
  EXPECT_NE(Pcds[0].substr(Pcds[0].rfind('|')), Pcds[1].substr(Pcds[1].rfind('|'))) << "one token for both PCDs";
  // The local token numbers the drivers read, said where a platform reads it.
  EXPECT_NE(Dec.find("local dynamic token 446"), std::string::npos);
  EXPECT_NE(Dec.find("local dynamic token 447"), std::string::npos);
}

// The writer refuses a version the DEC would not take, and an output it
// cannot write, with a status of its own for each.
TEST(PackageDeclaration, WriterRefusesABadVersionOrAnUnwritableFolder) {
  char Work[] = "/tmp/package_writer.XXXXXX";
  ASSERT_NE(mkdtemp(Work), nullptr);
  std::string Dir = Work;
  Command("mkdir -p '" + Dir + "/Include/Protocol' '" + Dir + "/Include/Guid'");
  struct Case {
    std::string Folder;
    std::string Version;
    int Status;
  };
  const Case Cases[] = {
      {Dir, "1.00", 0},  {Dir, "2.5", 0},         {Dir, "1.0.0", 2}, {Dir, "1.", 2},
      {Dir, ".5", 2},    {Dir, "1a.0", 2},        {Dir, "100", 2},   {Dir, "", 2},
      {Dir + "/none", "1.00", 1},
  };
  for (const Case &C : Cases) {
    std::string Run = "'" BOARD_PKG_WRITER "' '" + C.Folder + "' '" + C.Version + "' 2>/dev/null; echo $?";
    EXPECT_EQ(Command(Run), std::to_string(C.Status) + "\n") << "version '" << C.Version << "' into " << C.Folder;
  }
  Command("rm -rf '" + Dir + "'");
}

TEST(Archive, SameTreeGivesTheSameBytesWhateverTheFilesTimes) {
  char Work[] = "/tmp/package_archive.XXXXXX";
  ASSERT_NE(mkdtemp(Work), nullptr);
  std::string Dir = Work;
  std::string Volumes = "'" + FW + "/BoardLayer.fv' '" + FW + "/BoardLayer-NvsAreaDxe.fv'";
  std::string Script =
      "cp -R '" + PKG + "' '" + Dir + "/BoardLayerPkg' && cp " + Volumes + " '" + Dir + "/' && "
      "find '" + Dir + "' -exec touch -d '2001-02-03 04:05:06' {} + && "
      "'" BOARD_MAKE_ARCHIVE "' '" + Dir + "/again.tar.gz' '" + Dir + "/BoardLayerPkg' '" + Dir + "/BoardLayer.fv' '" +
      Dir + "/BoardLayer-NvsAreaDxe.fv' && echo made";
  EXPECT_EQ(Command(Script), "made\n");
  EXPECT_TRUE(ReadBytes(Dir + "/again.tar.gz") == ReadBytes(BOARD_PACKAGE_ARCHIVE));
  Command("rm -rf '" + Dir + "'");
}

}  // namespace
