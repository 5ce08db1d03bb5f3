#include "Board.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "PowerUpSetting.h"
#include "SetupVariables.h"

namespace sim {

Board::Board() : SmbusHc(TheCore) {
  TheCore.Acpi().InstallProtocol();
  TheCore.Pcd().InstallProtocol();
  SmbusHc.Install();
}

Board::~Board() = default;

EFI_ACPI_DESCRIPTION_HEADER *Board::InstallDsdt(const std::vector<uint8_t> &Dsdt) {
  EFI_ACPI_DESCRIPTION_HEADER *Installed = TheCore.Acpi().Add(Dsdt, EFI_ACPI_TABLE_VERSION_NONE);
  auto Address = reinterpret_cast<uint64_t>(Installed);
  TheCore.Acpi().Add(MakeFadt(static_cast<uint32_t>(Address), Address),
                     EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
                         EFI_ACPI_TABLE_VERSION_5_0);
  return Installed;
}

void Board::SetDefaultVariables() {
  auto &Vars = TheCore.Variables();
  std::vector<uint8_t> Setup(SETUP_VARIABLE_SIZE, 0);
  Setup[SETUP_NVS_OPTION0_OFFSET] = 1;
  Setup[SETUP_NVS_OPTION1_OFFSET] = 0;
  Setup[SETUP_SBS_PROBE_OFFSET] = 1;
  Setup[SETUP_I2C_SPEED_OFFSET + 0] = 2;
  Setup[SETUP_I2C_SPEED_OFFSET + 1] = 2;
  Setup[SETUP_I2C_SPEED_OFFSET + 2] = 1;
  Setup[SETUP_I2C_SPEED_OFFSET + 3] = 0;
  Setup[SETUP_PSU_MODE_OFFSET] = 0;  // AT mode
  Vars.Set(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, Setup);

  std::vector<uint8_t> AmdSetup(AMD_SETUP_VARIABLE_SIZE, 0);
  AmdSetup[AMD_SETUP_UART0_ENABLE_OFFSET] = 15;  // memory-mapped description
  AmdSetup[AMD_SETUP_UART1_ENABLE_OFFSET] = 15;
  Vars.Set(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, AmdSetup);

  POWER_UP_SETTING PowerUp{};
  PowerUp.WatchdogEnable = 1;
  PowerUp.WatchdogTimeout = 300;
  std::vector<uint8_t> PowerUpBytes(sizeof(PowerUp));
  std::memcpy(PowerUpBytes.data(), &PowerUp, sizeof(PowerUp));
  Vars.Set(POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID, PowerUpBytes);

  VariableKeysAtStart = Vars.Names();
  VariablesAtStart.clear();
  for (const auto &Key : VariableKeysAtStart) {
    VariablesAtStart.push_back({Key.first, *Vars.Find(Key.first, Key.second)});
  }
}

static std::string ListBytes(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After) {
  std::string Text;
  size_t Count = 0;
  for (size_t Index = 0; Index < std::max(Before.size(), After.size()); Index++) {
    int Old = Index < Before.size() ? Before[Index] : -1;
    int New = Index < After.size() ? After[Index] : -1;
    if (Old != New) {
      if (++Count > 16) {
        Text += " ...";
        break;
      }
      Text += " [" + std::to_string(Index) + "] " + (Old < 0 ? std::string("--") : Hex(Old, 2)) + "->" +
              (New < 0 ? std::string("--") : Hex(New, 2));
    }
  }
  return Text.empty() ? " unchanged" : Text;
}

void Board::Report(std::ostream &Out) {
  Out << "== Images\n";
  for (const auto &Image : TheCore.Images()) {
    Out << "  " << Image->Name << ": entry " << StatusName(Image->EntryStatus)
        << (Image->Resident ? ", resident" : ", unloaded") << "\n";
    if (Image->Resident) {
      for (const auto &Entry : TheCore.InterfacesIn(*Image)) {
        Out << "    installed " << GuidName(Entry.second) << " on handle "
            << Hex(reinterpret_cast<uint64_t>(Entry.first)) << "\n";
      }
      for (const auto &Guid : TheCore.ProtocolsOn(Image->Handle)) {
        Out << "    image handle carries " << GuidName(Guid) << "\n";
      }
      size_t Events = TheCore.LiveEventCount(*Image);
      if (Events != 0) {
        Out << "    events registered: " << Events << "\n";
      }
    }
    for (const auto &L : Image->Leftovers) {
      Out << "    LEFTOVER: " << L.What << "\n";
    }
  }
  Out << "== ACPI tables\n";
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Now = TheCore.Acpi().Bytes(Index);
    char Sig[5] = {};
    std::memcpy(Sig, Now.data(), 4);
    Out << "  " << Sig << " at " << Hex(reinterpret_cast<uint64_t>(TheCore.Acpi().Table(Index))) << ", "
        << Now.size() << " bytes, checksum " << (TableSum(Now.data(), Now.size()) == 0 ? "valid" : "INVALID")
        << ", changes:" << ListBytes(TheCore.Acpi().Original(Index), Now) << "\n";
  }
  Out << "== Variables\n";
  for (const auto &Start : VariablesAtStart) {
    const Variable *Now = nullptr;
    for (const auto &Key : VariableKeysAtStart) {
      if (Key.first == Start.first) {
        Now = TheCore.Variables().Find(Key.first, Key.second);
      }
    }
    Out << "  \"" << Narrow(Start.first) << "\": "
        << (Now == nullptr ? std::string(" deleted") : ListBytes(Start.second.Data, Now->Data)) << "\n";
  }
  Out << "== SMBus: " << TheCore.Log().Smbus.size() << " transaction(s)\n";
  Out << "== Stall: " << TheCore.Log().TotalStallUs() << " us in " << TheCore.Log().Stalls.size() << " call(s)\n";
  Out << "== Register accesses: " << TheCore.Log().Registers.size() << "\n";
}

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw std::runtime_error("cannot read " + Path);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace sim
