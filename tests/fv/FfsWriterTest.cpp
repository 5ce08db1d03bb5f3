// What `fvpack ffs` and `fvpack fv` write, checked byte by byte at the offsets
// flash fixes, and the manifest and dependency-expression languages.
#include <gtest/gtest.h>

#include "BinaryModule.h"
#include "Depex.h"
#include "FvFixtures.h"

namespace fvtest {
namespace {

// gEfiVariableArchProtocolGuid 1E5668E2-8481-11D4-BCF1-0080C73C8881 as stored.
const Bytes VARIABLE_ARCH = {0xE2, 0x68, 0x56, 0x1E, 0x81, 0x84, 0xD4, 0x11,
                             0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81};
// gEfiVariableWriteArchProtocolGuid 6441F818-6362-4E44-B570-7DBA31DD2453.
const Bytes VARIABLE_WRITE_ARCH = {0x18, 0xF8, 0x41, 0x64, 0x62, 0x63, 0x44, 0x4E,
                                   0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53};
// gEfiAcpiSdtProtocolGuid EB97088E-CFDF-49C6-BE4B-D906A5B20E86.
const Bytes ACPI_SDT = {0x8E, 0x08, 0x97, 0xEB, 0xDF, 0xCF, 0xC6, 0x49,
                        0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86};

// A depex push instruction: opcode 0x02 followed by the GUID's 16 stored bytes.
Bytes Push(const Bytes &Guid) {
  Bytes Out = {0x02};
  Out.insert(Out.end(), Guid.begin(), Guid.end());
  return Out;
}
// Joins byte strings in the order given.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

TEST(FfsWriter, DriverFileHeaderHasTypeSizeStateAndBothChecksums) {
  Bytes Pe = TinyPe32(0x5C, 0x123);
  Bytes File = fvpack::MakeDriverFfs(TestManifest("SomeDxe", GUID_A), Pe);
  // Name as stored: first three fields little-endian.
  const Bytes Name = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01};
  // The GUID_A text stored with its first 32-bit field and two 16-bit fields little-endian, and
  // its last eight bytes as written.
  EXPECT_EQ(Bytes(File.begin(), File.begin() + 16), Name);
  EXPECT_EQ(File[0x12], 0x07);               // driver
  EXPECT_EQ(File[0x13] & 0x40, 0x40);        // data summed
  EXPECT_EQ(Le24(File, 0x14), File.size());  // 24-bit size, header included
  EXPECT_EQ(File[0x17], 0xF8);               // header and data valid, erase polarity 1
  // The header checksum is computed with the file checksum at 0x11 and the state at 0x17 taken as
  // zero, so after zeroing them the 24 bytes sum to 0 mod 256.
  Bytes Header(File.begin(), File.begin() + 24);
  Header[0x11] = 0;
  Header[0x17] = 0;
  EXPECT_EQ(ByteSum(Header, 0, 24), 0) << "header checksum";
  // The file checksum at 0x11 makes the bytes after the 24-byte header sum to 0 together with it.
  EXPECT_EQ(uint8_t(ByteSum(File, 24, File.size() - 24) + File[0x11]), 0) << "data checksum";
}

TEST(FfsWriter, DriverFileHoldsDepexPe32UiAndVersionSectionsAlignedToFour) {
  Bytes Pe = TinyPe32(0x5C, 0x123);  // odd size: the next section needs padding
  Bytes File = fvpack::MakeDriverFfs(TestManifest("SomeDxe", GUID_A, "gEfiVariableArchProtocolGuid"), Pe);
  struct Expected {
    uint8_t Type;
    Bytes Body;
  };
  Bytes Ui = {'S', 0, 'o', 0, 'm', 0, 'e', 0, 'D', 0, 'x', 0, 'e', 0, 0, 0};
  Bytes Version = {0, 0, '1', 0, '.', 0, '0', 0, 0, 0};
  // Sections in order: depex (0x13) pushing VARIABLE_ARCH and ending with 0x08, PE32 (0x10), UI
  // (0x15) holding the UCS-2 name and terminator, and version (0x14) holding build number 0, then
  // "1.0".
  std::vector<Expected> Sections = {
      {0x13, Cat({Push(VARIABLE_ARCH), {0x08}})}, {0x10, Pe}, {0x15, Ui}, {0x14, Version}};
  size_t Offset = 24;
  for (const Expected &Section : Sections) {
    // Each section starts on a 4-byte boundary. Trace: the depex is 4+17+1 = 22 bytes, from 24 to
    // 46, so PE32 starts at 48; it is 4+0x123 = 295 bytes, ending at 343, so UI starts at 344; UI
    // is 20 bytes, to 364, and version is 14, to 378.
    Offset = (Offset + 3) / 4 * 4;
    ASSERT_LT(Offset + 4, File.size());
    // A section header is a 24-bit size that counts the 4-byte header, then the type byte.
    uint32_t Size = Le24(File, Offset);
    ASSERT_EQ(File[Offset + 3], Section.Type) << "at " << Offset;
    ASSERT_LE(Offset + Size, File.size());
    EXPECT_EQ(Bytes(File.begin() + Offset + 4, File.begin() + Offset + Size), Section.Body)
        << "section type " << int(Section.Type);
    Offset += Size;
  }
  // The last section ends exactly at the file's end, with no padding after it.
  EXPECT_EQ(Offset, File.size());
}

TEST(FfsWriter, RefusesAnImageThatIsNotPe32) {
  Bytes NotPe = TinyPe32(0);
  // TinyPe32 puts "PE\0\0" at 0x40; overwriting its first byte breaks the signature.
  NotPe[0x40] = 'X';
  EXPECT_NE(RefusalOf([&] { fvpack::MakeDriverFfs(TestManifest("SomeDxe", GUID_A), NotPe); })
                .find("not a PE32 image"),
            std::string::npos);
}

TEST(VolumeWriter, HeaderBlockMapChecksumAndFileAlignment) {
  Bytes First = DriverFile("FirstDxe", GUID_A);
  Bytes Second = DriverFile("SecondDxe", GUID_B);
  // 0x48 is a multiple of 8, so the second file needs padding exactly when First's size is not.
  ASSERT_NE(First.size() % 8, 0u) << "fixture must make the second file need alignment";
  Bytes Volume = fvpack::MakeVolume({First, Second});
  const Bytes Ffs2 = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                      0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  EXPECT_EQ(Bytes(Volume.begin() + 0x10, Volume.begin() + 0x20), Ffs2);
  // The length at 0x20 is the whole volume's size.
  EXPECT_EQ(Le64(Volume, 0x20), Volume.size());
  EXPECT_EQ(std::string(Volume.begin() + 0x28, Volume.begin() + 0x2C), "_FVH");
  EXPECT_EQ(Le32(Volume, 0x2C) & 0x800, 0x800u) << "erase polarity 1";
  // Header length 0x48: the fixed header plus one block-map entry and its zero terminator.
  EXPECT_EQ(Le32(Volume, 0x30) & 0xFFFF, 0x48u);
  EXPECT_EQ(Volume[0x37], 2) << "revision";
  EXPECT_EQ(Le32(Volume, 0x38) * Le32(Volume, 0x3C), Volume.size()) << "block map covers the volume";
  EXPECT_EQ(Le64(Volume, 0x40), 0u) << "block map terminator";
  uint16_t Sum = 0;
  // The header's 16-bit little-endian words, including the checksum at 0x32, must sum to zero.
  for (size_t Index = 0; Index < 0x48; Index += 2) {
    Sum = uint16_t(Sum + (Volume[Index] | Volume[Index + 1] << 8));
  }
  EXPECT_EQ(Sum, 0) << "header checksum";
  EXPECT_EQ(Bytes(Volume.begin() + 0x48, Volume.begin() + 0x48 + First.size()), First);
  // The second file starts at the next 8-byte boundary after the first.
  size_t SecondAt = (0x48 + First.size() + 7) / 8 * 8;
  EXPECT_EQ(Bytes(Volume.begin() + SecondAt, Volume.begin() + SecondAt + Second.size()), Second);
  // Everything after the last file is 0xFF, the erased value under erase polarity 1.
  for (size_t Index = SecondAt + Second.size(); Index < Volume.size(); Index++) {
    ASSERT_EQ(Volume[Index], 0xFF) << "free space at " << Index;
  }
}

struct DepexCase {
  const char *Expression;
  Bytes Code;
};

TEST(Depex, CompilesToPostfixByteCode) {
  // Opcodes used: 0x06 TRUE, 0x07 FALSE, 0x03 AND, 0x04 OR, 0x05 NOT, 0x08 END; operands come
  // before their operator, so "A OR B AND C" gives push A, push B, push C, AND, OR.
  const DepexCase Cases[] = {
      {"TRUE", {0x06, 0x08}},
      {"FALSE", {0x07, 0x08}},
      {"gEfiVariableArchProtocolGuid", Cat({Push(VARIABLE_ARCH), {0x08}})},
      {"1E5668E2-8481-11D4-BCF1-0080C73C8881", Cat({Push(VARIABLE_ARCH), {0x08}})},
      {"gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid",
       Cat({Push(VARIABLE_ARCH), Push(VARIABLE_WRITE_ARCH), {0x03, 0x08}})},
      // AND binds tighter than OR.
      {"gEfiAcpiSdtProtocolGuid OR gEfiVariableArchProtocolGuid AND gEfiVariableWriteArchProtocolGuid",
       Cat({Push(ACPI_SDT), Push(VARIABLE_ARCH), Push(VARIABLE_WRITE_ARCH), {0x03, 0x04, 0x08}})},
      {"(gEfiAcpiSdtProtocolGuid OR gEfiVariableArchProtocolGuid) AND NOT gEfiVariableWriteArchProtocolGuid",
       Cat({Push(ACPI_SDT), Push(VARIABLE_ARCH), {0x04}, Push(VARIABLE_WRITE_ARCH), {0x05, 0x03, 0x08}})},
      // BEFORE 0x00 and AFTER 0x01 take a file GUID and stand alone.
      {"BEFORE 1E5668E2-8481-11D4-BCF1-0080C73C8881", Cat({{0x00}, VARIABLE_ARCH, {0x08}})},
      {"AFTER EB97088E-CFDF-49C6-BE4B-D906A5B20E86", Cat({{0x01}, ACPI_SDT, {0x08}})},
  };
  for (const DepexCase &Case : Cases) {
    EXPECT_EQ(fvpack::CompileDepex(Case.Expression), Case.Code) << Case.Expression;
    // The compiled code must read back as some non-empty text; the text itself is not checked.
    EXPECT_NE(fvpack::DescribeDepex(Case.Code.data(), Case.Code.size()), "") << "read back: " << Case.Expression;
  }
}

TEST(Depex, RefusesMalformedExpressionsNamingTheFault) {
  // Each pair is an expression and a phrase that its refusal must contain. A GUID one digit short
  // is not taken as a GUID at all, so it is an unknown operand, while the right length with a 'G'
  // is "not a GUID"; BEFORE is refused when it stands alone without a GUID and when it follows
  // AND.
  const std::pair<const char *, const char *> Cases[] = {
      {"", "empty expression"},
      {"AND", "unknown operand 'AND'"},
      {"TRUE AND", "ends where an operand is due"},
      {"(TRUE", "missing ')'"},
      {"TRUE FALSE", "unexpected 'FALSE'"},
      {"gEfiNoSuchProtocolGuid", "unknown operand"},
      {"1E5668E2-8481-11D4-BCF1-0080C73C888", "unknown operand"},
      {"1E5668E2-8481-11D4-BCF1-0080C73C88G1", "not a GUID"},
      {"BEFORE", "unknown operand 'BEFORE'"},
      {"TRUE AND BEFORE 1E5668E2-8481-11D4-BCF1-0080C73C8881", "unknown operand 'BEFORE'"},
  };
  for (const auto &Case : Cases) {
    const auto &[Expression, Cause] = Case;
    // RefusalOf gives "" when nothing throws, and no non-empty Cause is found in "", so an
    // accepted expression fails the check.
    std::string Refusal = RefusalOf([&Case] { fvpack::CompileDepex(Case.first); });
    EXPECT_NE(Refusal.find(Cause), std::string::npos) << "'" << Expression << "' gave: " << Refusal;
  }
}

TEST(Manifest, ReadsKeysCommentsAndTakesTheNameFromTheFile) {
  // Leading spaces, whole-line and trailing '#' comments and blank lines are all allowed; the name
  // comes from the second argument, since the text has no name key.
  fvpack::Manifest Driver = fvpack::ParseManifest(
      "# why\n  guid = 11111111-2222-3333-4444-555555555501  # fixed\n\nversion=2.5\n"
      "depex = gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid\n",
      "SomeDxe");
  EXPECT_EQ(Driver.Name, "SomeDxe");
  EXPECT_EQ(Driver.FileGuid.ToString(), "11111111-2222-3333-4444-555555555501");
  EXPECT_EQ(Driver.Version, "2.5");
  EXPECT_EQ(Driver.Depex, "gEfiVariableArchProtocolGuid AND gEfiAcpiSdtProtocolGuid");
}

TEST(Manifest, KeepsEachUseInOrderForTheInf) {
  fvpack::Manifest Driver = fvpack::ParseManifest(
      "guid = 11111111-2222-3333-4444-555555555501\nversion = 1\ndepex = TRUE\n"
      "protocol = gFooProtocolGuid NOTIFY\nvariable = gBarGuid Setup SOMETIMES_PRODUCES\nevent = gBazGuid\n"
      "pcd = gTsGuid.PcdX CONSUMES\nprotocol = gFooProtocolGuid PRODUCES\n",
      "SomeDxe");
  // Uses keep the manifest's order, and one protocol GUID may appear twice with different usages.
  ASSERT_EQ(Driver.Uses.size(), 5u);
  EXPECT_EQ(Driver.Uses[0].Usage, "NOTIFY");
  EXPECT_EQ(Driver.Uses[1].VariableName, "Setup");
  EXPECT_EQ(Driver.Uses[1].Usage, "SOMETIMES_PRODUCES");
  EXPECT_EQ(Driver.Uses[2].Usage, "CONSUMES");  // an event group joined is consumed
  EXPECT_EQ(Driver.Uses[3].CName, "gTsGuid.PcdX");
  EXPECT_EQ(Driver.Uses[4].Usage, "PRODUCES");
  // The INF pads each C name to a column before "## usage"; a variable adds its name as L"...", an
  // event adds "## Event", a PCD is written commented out, and the depex goes under [Depex.X64] as
  // a comment.
  std::string Inf = fvpack::MakeBinaryInf(Driver);
  for (const char *Line : {"gFooProtocolGuid                        ## NOTIFY\n",
                           "gBarGuid                                ## SOMETIMES_PRODUCES ## Variable:L\"Setup\"\n",
                           "gBazGuid                                ## CONSUMES ## Event\n",
                           "#   gTsGuid.PcdX                            ## CONSUMES\n", "[Depex.X64]\n#  TRUE\n"}) {
    EXPECT_NE(Inf.find(Line), std::string::npos) << Line << "not in:\n" << Inf;
  }
}

TEST(Manifest, RefusesWhatItCannotUseNamingTheLine) {
  const std::string Guid = "guid = 11111111-2222-3333-4444-555555555501\n";
  // Each case is manifest text and a phrase its refusal must contain; a fault in a line is
  // reported as ":N:" with its line number from 1, while a missing key names no line.
  const std::pair<std::string, const char *> Cases[] = {
      {"version = 1\ndepex = TRUE\n", "no 'guid'"},
      {Guid + "depex = TRUE\n", "no 'version'"},
      {Guid + "version = 1\n", "no 'depex'"},
      {Guid + "version = 1\ndepex = TRUE\nname = X\n", ":4: unknown key 'name'"},
      {Guid + Guid + "version = 1\ndepex = TRUE\n", ":2: 'guid' given twice"},
      {"guid = 11111111-2222-3333-4444\nversion = 1\ndepex = TRUE\n", ":1: not a GUID"},
      {Guid + "version = 1\ndepex = TRUE AND\n", ":3: depex"},
      {Guid + "version\ndepex = TRUE\n", ":2: expected 'key = value'"},
      {Guid + "version = 1\ndepex = TRUE\nprotocol = gFooProtocolGuid USES\n", ":4: 'USES' is not a usage"},
      {Guid + "version = 1\ndepex = TRUE\nprotocol = gFooProtocolGuid\n", ":4: 'protocol' takes 2 words"},
      {Guid + "version = 1\ndepex = TRUE\nvariable = gFooGuid CONSUMES\n", ":4: 'variable' takes 3 words"},
      {Guid + "version = 1\ndepex = TRUE\nvariable = gFooGuid Bad-Name CONSUMES\n", ":4: variable name"},
      {Guid + "version = 1\ndepex = TRUE\nevent = FooGuid\n", ":4: 'FooGuid' is not a C name"},
      {Guid + "version = 1\ndepex = TRUE\npcd = gFooTokenSpaceGuid SOMETIMES_CONSUMES\n", ":4: 'gFooTokenSpaceGuid'"},
      {Guid + "version = 1\ndepex = TRUE\nvariable = gFooGuid Setup NOTIFY\n", ":4: 'NOTIFY' is not a usage"},
  };
  for (const auto &Case : Cases) {
    const auto &[Text, Cause] = Case;
    std::string Refusal = RefusalOf([&Case] { fvpack::ParseManifest(Case.first, "SomeDxe"); });
    EXPECT_NE(Refusal.find(Cause), std::string::npos) << Text << "gave: " << Refusal;
  }
}

}  // namespace
}  // namespace fvtest
