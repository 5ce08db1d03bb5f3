// Writes the parts of the integration package that carry the board layer's
// GUIDs: the package declaration (.dec) and the consumer headers that declare
// each GUID for an EDK II C module and include the shared layout. The values
// come from the same constants the drivers are built with, so the package
// cannot disagree with the images.
//
//   boardpkg-write <package dir> <version>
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

// The package's own GUID, fixed for its life.
const char PACKAGE_GUID[] = "2AAE4096-0BA1-4447-81D2-957F16ADE3AC";

struct DeclaredGuid {
  const char *CName;       // the name EDK II code uses, gXxxGuid
  const char *MacroName;   // the initializer macro of the consumer header
  EFI_GUID Value;
  bool Protocol;           // [Protocols], else [Guids]
  const char *Header;      // consumer header under Include/
  const char *Layout;      // the shared layout it includes, if any
  const char *Note;
};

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
};

std::string Initializer(const EFI_GUID &Guid) {
  char Text[128];
  std::snprintf(Text, sizeof(Text),
                "{ 0x%08X, 0x%04X, 0x%04X, { 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X } }",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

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
  Out += "  DEC_SPECIFICATION = 0x00010005\n";
  Out += "  PACKAGE_NAME      = BoardLayerPkg\n";
  Out += std::string("  PACKAGE_GUID      = ") + PACKAGE_GUID + "\n";
  Out += "  PACKAGE_VERSION   = " + Version + "\n\n";
  Out += "[Includes]\n  Include\n";
  for (bool Protocols : {false, true}) {
    Out += Protocols ? "\n[Protocols]\n" : "\n[Guids]\n";
    for (const DeclaredGuid &Entry : GUIDS) {
      if (Entry.Protocol == Protocols) {
        Out += std::string("  ## ") + Entry.Note + "\n";
        Out += std::string("  ") + Entry.CName + " = " + Initializer(Entry.Value) + "\n";
      }
    }
  }
  return Out;
}

std::string GuardName(const std::string &Header) {
  std::string Guard = "BOARD_LAYER_PKG_";
  for (char C : Header) {
    Guard += (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : (C == '/' || C == '.') ? '_' : C;
  }
  return Guard + "_";
}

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
  if (Header == "Guid/BoardLayerVariables.h") {
    Out += "#define BOARD_SETUP_VARIABLE_NAME L\"" + Ascii(SETUP_VARIABLE_NAME) + "\"\n";
    Out += "#define BOARD_SETUP_VARIABLE_SIZE " + std::to_string(SETUP_VARIABLE_SIZE) + "\n";
    Out += "#define BOARD_AMD_SETUP_VARIABLE_NAME L\"" + Ascii(AMD_SETUP_VARIABLE_NAME) + "\"\n";
    Out += "#define BOARD_AMD_SETUP_VARIABLE_SIZE " + std::to_string(AMD_SETUP_VARIABLE_SIZE) + "\n";
    Out += "#define BOARD_POWER_UP_VARSTORE_NAME L\"" + Ascii(POWER_UP_VARSTORE_NAME) + "\"\n\n";
  }
  Out += "#endif\n";
  return Out;
}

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

int main(int Count, char **Values) {
  if (Count != 3) {
    std::fputs("usage: boardpkg-write <package dir> <version>\n", stderr);
    return 2;
  }
  std::string Root = Values[1];
  bool Ok = Write(Root + "/BoardLayerPkg.dec", Dec(Values[2]));
  std::vector<std::string> Headers;
  for (const DeclaredGuid &Entry : GUIDS) {
    if (Headers.empty() || Headers.back() != Entry.Header) {
      Headers.push_back(Entry.Header);
    }
  }
  for (const std::string &Header : Headers) {
    Ok = Write(Root + "/Include/" + Header, ConsumerHeader(Header)) && Ok;
  }
  return Ok ? 0 : 1;
}
