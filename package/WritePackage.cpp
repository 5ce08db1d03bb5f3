// Writes the parts of the integration package that carry the board layer's
// GUIDs: the package declaration (.dec, with the PCDs the UARTs read) and the
// consumer headers that declare each GUID for an EDK II C module and include
// the shared layout. The values
// come from the same constants the drivers are built with, so the package
// cannot disagree with the images.
//
//   boardpkg-write <package dir> <version>      (version: a decimal, 1.00)
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BoardControllerProtocol.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"

namespace {

// The package's own GUID and its PCDs' token space, fixed for their life.
const char PACKAGE_GUID[] = "2AAE4096-0BA1-4447-81D2-957F16ADE3AC";
// Held as an EFI_GUID, unlike the text PACKAGE_GUID, because it is also a GUIDS row and goes
// through Initializer into the .dec and its consumer header.
constexpr EFI_GUID TOKEN_SPACE_GUID = {0x796DC411, 0x2A0B, 0x4189, {0x97, 0x71, 0x91, 0x71, 0x31, 0x9C, 0x40, 0xC8}};

// One row per declared GUID: Dec puts it in [Protocols] or [Guids] by Protocol, and ConsumerHeader
// emits it into the file named by Header.
struct DeclaredGuid {
  const char *CName;       // the name EDK II code uses, gXxxGuid
  const char *MacroName;   // the initializer macro of the consumer header
  EFI_GUID Value;
  bool Protocol;           // [Protocols], else [Guids]
  const char *Header;      // consumer header under Include/
  const char *Layout;      // the shared layout it includes, if any
  const char *Note;
};

// Rows naming the same Header must stay adjacent, because main lists a header again whenever it
// differs from the previous row's. A split group would have the same file written twice, with
// identical text, since ConsumerHeader scans every row. Row order is also the entry order within
// each .dec section and header.
const DeclaredGuid GUIDS[] = {
    {"gBoardControllerProtocolGuid", "BOARD_CONTROLLER_PROTOCOL_GUID", BOARD_CONTROLLER_PROTOCOL_GUID, true,
     "Protocol/BoardController.h", "BoardLayer/BoardControllerProtocol.h",
     "produced by TavrinOntraDxe: the management controller's operations"},
    {"gNvsAreaProtocolGuid", "NVS_AREA_PROTOCOL_GUID", NVS_AREA_PROTOCOL_GUID, true, "Protocol/NvsArea.h",
     "BoardLayer/NvsAreaProtocol.h", "produced by NvsAreaDxe or SmbNvsAreaDxe: the NVS page behind GANV"},
    {"gSerialPortInfoProtocolGuid", "SERIAL_PORT_INFO_PROTOCOL_GUID", SERIAL_PORT_INFO_PROTOCOL_GUID, true,
     "Protocol/SerialPortInfo.h", "BoardLayer/SerialPortInfoProtocol.h",
     "produced by LegacyUart0Dxe and LegacyUart1Dxe: a chipset UART for the serial stack"},
    {"gSetupHookTriggerProtocolGuid", "SETUP_HOOK_TRIGGER_PROTOCOL_GUID", SETUP_HOOK_TRIGGER_PROTOCOL_GUID, true,
     "Protocol/SetupHookTrigger.h", "BoardLayer/SetupHookTrigger.h",
     "consumed by SetupHookDxe: the platform installs it to run the board's setup hooks"},
    {"gBoardSetupVariableGuid", "BOARD_SETUP_VARIABLE_GUID", SETUP_VARIABLE_GUID, false,
     "Guid/BoardLayerVariables.h", nullptr, "vendor of \"Setup\" (233 bytes), read by the board layer"},
    {"gBoardAmdSetupVariableGuid", "BOARD_AMD_SETUP_VARIABLE_GUID", AMD_SETUP_VARIABLE_GUID, false,
     "Guid/BoardLayerVariables.h", nullptr, "vendor of \"AmdSetup\" (1785 bytes), read by the board layer"},
    {"gBoardPowerUpVarstoreGuid", "BOARD_POWER_UP_VARSTORE_GUID", POWER_UP_VARSTORE_GUID, false,
     "Guid/BoardLayerVariables.h", nullptr,
     "vendor of \"TavrinOntraNewPowerUpVarstore\", read by TavrinOntraWatchdogDxe"},
    {"gBoardLegacyUart0DevicePathGuid", "BOARD_LEGACY_UART0_DEVICE_PATH_GUID", LEGACY_UART0_VENDOR_GUID, false,
     "Guid/BoardLayerDevicePaths.h", nullptr,
     "vendor node of the device path LegacyUart0Dxe installs for its port"},
    {"gBoardLegacyUart1DevicePathGuid", "BOARD_LEGACY_UART1_DEVICE_PATH_GUID", LEGACY_UART1_VENDOR_GUID, false,
     "Guid/BoardLayerDevicePaths.h", nullptr,
     "vendor node of the device path LegacyUart1Dxe installs for its port"},
    {"gBoardLayerTokenSpaceGuid", "BOARD_LAYER_TOKEN_SPACE_GUID", TOKEN_SPACE_GUID, false,
     "Guid/BoardLayerTokenSpace.h", nullptr, "token space of the PCDs the board layer declares"},
};

// The PCDs the UARTs read through PCD_PROTOCOL by local token number.
struct DeclaredPcd {
  const char *Name;
  // Appears only in the .dec comment; the token number the .dec assigns comes from the row's
  // position in PCDS, counted from 1.
  unsigned LocalToken;
  const char *Reader;
};
const DeclaredPcd PCDS[] = {
    {"PcdLegacyUart0ComSelector", 446, "LegacyUart0Dxe"},
    {"PcdLegacyUart1ComSelector", 447, "LegacyUart1Dxe"},
};

// The DEC specification wants PACKAGE_VERSION as a decimal number.
bool IsDecimal(const std::string &Text) {
  // Exactly one dot, with digits on both sides. "1.00" and "10.2" pass; "1", ".5", "1.", "1.0.0",
  // "1.a" and the empty string fail, since find gives npos when there is no dot.
  size_t Dot = Text.find('.');
  if (Dot == 0 || Dot == std::string::npos || Dot + 1 == Text.size() || Text.find('.', Dot + 1) != std::string::npos) {
    return false;
  }
  for (char C : Text) {
    if (C != '.' && !std::isdigit(static_cast<unsigned char>(C))) {
      return false;
    }
  }
  return true;
}

// The C brace form, in upper-case hex padded to full width, so the text is always 82 characters
// and fits Text; for example, Data1 0x1 prints as 0x00000001.
std::string Initializer(const EFI_GUID &Guid) {
  char Text[128];
  std::snprintf(Text, sizeof(Text),
                "{ 0x%08X, 0x%04X, 0x%04X, { 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X } }",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Keeps only the low byte of each CHAR16, so the L"..." macro built from the result spells the
// same name only while every character is ASCII.
std::string Ascii(const CHAR16 *Name) {
  std::string Out;
  for (; *Name != 0; Name++) {
    Out += char(*Name);
  }
  return Out;
}

std::string Dec(const std::string &Version) {
  std::string Out;
  Out += "## @file\n";
  Out += "#  BoardLayerPkg: the board layer's prebuilt DXE drivers and the GUIDs of the\n";
  Out += "#  protocols and variables it defines. Written by the board layer's build.\n";
  Out += "##\n\n";
  Out += "[Defines]\n";
  Out += "  DEC_SPECIFICATION = 0x0001001B\n";
  Out += "  PACKAGE_NAME      = BoardLayerPkg\n";
  Out += std::string("  PACKAGE_GUID      = ") + PACKAGE_GUID + "\n";
  Out += "  PACKAGE_VERSION   = " + Version + "\n\n";
  Out += "[Includes]\n  Include\n";
  // Runs false first, so [Guids] precedes [Protocols], and each row lands in exactly one of the
  // two sections.
  for (bool Protocols : {false, true}) {
    Out += Protocols ? "\n[Protocols]\n" : "\n[Guids]\n";
    for (const DeclaredGuid &Entry : GUIDS) {
      if (Entry.Protocol == Protocols) {
        Out += std::string("  ## ") + Entry.Note + "\n";
        Out += std::string("  ") + Entry.CName + " = " + Initializer(Entry.Value) + "\n";
      }
    }
  }
  // A COM address selector: 1-4 put the port at COM1-COM4's I/O address,
  // any other value leaves it memory-mapped.
  Out += "\n[PcdsDynamic]\n";
  // Tokens run 1, 2, ... in PCDS order, so PcdLegacyUart1ComSelector gets 0x00000002. The default
  // 0 lies outside 1-4 and so leaves a port memory-mapped.
  unsigned Token = 1;
  for (const DeclaredPcd &Pcd : PCDS) {
    Out += std::string("  ## COM address selector ") + Pcd.Reader + " reads as local dynamic token " +
           std::to_string(Pcd.LocalToken) + ", only where the platform's PCD database has that token\n";
    char Line[160];
    // The fixed text takes 48 of the 160 bytes, counting the terminator, so snprintf cuts a line
    // only for a PCD name longer than 111 characters.
    std::snprintf(Line, sizeof(Line), "  gBoardLayerTokenSpaceGuid.%s|0|UINT8|0x%08X\n", Pcd.Name, Token++);
    Out += Line;
  }
  return Out;
}

// Lower case becomes upper case, '/' and '.' become '_', and everything else is kept;
// "Protocol/BoardController.h" gives BOARD_LAYER_PKG_PROTOCOL_BOARDCONTROLLER_H_.
std::string GuardName(const std::string &Header) {
  std::string Guard = "BOARD_LAYER_PKG_";
  for (char C : Header) {
    Guard += (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : (C == '/' || C == '.') ? '_' : C;
  }
  return Guard + "_";
}

// Writes the guard, then every layout #include, then each row's note, macro and extern, in GUIDS
// order. The includes are gathered in a separate pass so they precede all definitions.
std::string ConsumerHeader(const std::string &Header) {
  std::string Guard = GuardName(Header);
  std::string Out;
  Out += "/** @file\n  Board layer: " + Header + ", for EDK II modules (include after Uefi.h or\n";
  Out += "  PiDxe.h; list BoardLayerPkg/BoardLayerPkg.dec in the module's [Packages]).\n";
  Out += "  Written by the board layer's build.\n**/\n\n";
  Out += "#ifndef " + Guard + "\n#define " + Guard + "\n\n";
  for (const DeclaredGuid &Entry : GUIDS) {
    if (Header == Entry.Header && Entry.Layout != nullptr) {
      Out += std::string("#include <") + Entry.Layout + ">\n\n";
    }
  }
  for (const DeclaredGuid &Entry : GUIDS) {
    if (Header == Entry.Header) {
      Out += std::string("/* ") + Entry.Note + " */\n";
      Out += std::string("#define ") + Entry.MacroName + " \\\n  " + Initializer(Entry.Value) + "\n";
      Out += std::string("extern EFI_GUID ") + Entry.CName + ";\n\n";
    }
  }
  // Only the variables header carries names and sizes. The power-up size is
  // sizeof(POWER_UP_SETTING) as this tool compiles it.
  if (Header == "Guid/BoardLayerVariables.h") {
    Out += "#define BOARD_SETUP_VARIABLE_NAME L\"" + Ascii(SETUP_VARIABLE_NAME) + "\"\n";
    Out += "#define BOARD_SETUP_VARIABLE_SIZE " + std::to_string(SETUP_VARIABLE_SIZE) + "\n";
    Out += "#define BOARD_AMD_SETUP_VARIABLE_NAME L\"" + Ascii(AMD_SETUP_VARIABLE_NAME) + "\"\n";
    Out += "#define BOARD_AMD_SETUP_VARIABLE_SIZE " + std::to_string(AMD_SETUP_VARIABLE_SIZE) + "\n";
    Out += "#define BOARD_POWER_UP_VARSTORE_NAME L\"" + Ascii(POWER_UP_VARSTORE_NAME) + "\"\n";
    Out += "#define BOARD_POWER_UP_VARSTORE_SIZE " + std::to_string(sizeof(POWER_UP_SETTING)) + "\n\n";
  }
  Out += "#endif\n";
  return Out;
}

// Creates or truncates Path but makes no directories, so Include/Protocol and Include/Guid must
// already exist. Checking the stream after close catches a failed open and a failed write alike.
bool Write(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  Out.close();
  if (!Out) {
    std::fprintf(stderr, "boardpkg-write: cannot write %s\n", Path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Exits 2 on a usage or version error, before anything is written; 1 if any file failed; 0 when
// every file was written.
int main(int Count, char **Values) {
  if (Count != 3) {
    std::fputs("usage: boardpkg-write <package dir> <version>\n", stderr);
    return 2;
  }
  std::string Root = Values[1];
  if (!IsDecimal(Values[2])) {
    std::fprintf(stderr, "boardpkg-write: version '%s' is not a decimal such as 1.00\n", Values[2]);
    return 2;
  }
  bool Ok = Write(Root + "/BoardLayerPkg.dec", Dec(Values[2]));
  std::vector<std::string> Headers;
  for (const DeclaredGuid &Entry : GUIDS) {
    if (Headers.empty() || Headers.back() != Entry.Header) {
      Headers.push_back(Entry.Header);
    }
  }
  for (const std::string &Header : Headers) {
    // Write comes before && Ok so every header is still attempted after an earlier failure; with
    // the other order, short-circuiting would skip the call.
    Ok = Write(Root + "/Include/" + Header, ConsumerHeader(Header)) && Ok;
  }
  return Ok ? 0 : 1;
}
