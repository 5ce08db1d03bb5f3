// The NVS area drivers on the simulated board: loading an image, reading the
// page it reserved and the GANV declaration of the installed DSDT.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"
#include "NvsAreaProtocol.h"

namespace nvstest {

using boardtest::Bytes;
using boardtest::kStackPattern;
using boardtest::operator+;

inline std::string ImagePath(const std::string &Name) { return std::string(IMAGE_DIR) + "/" + Name + ".so"; }
inline Bytes Fixture(const std::string &Name) { return sim::ReadFile(std::string(FIXTURE_DIR) + "/" + Name + ".aml"); }

// Offset of the name segment of the first "5B 80 GANV" in a table, found
// without the drivers' code; 0 when there is none.
inline size_t GanvNameOffset(const Bytes &Table) {
  const uint8_t Pattern[] = {0x5B, 0x80, 'G', 'A', 'N', 'V'};
  for (size_t Index = 0; Index + sizeof(Pattern) <= Table.size(); Index++) {
    if (std::memcmp(&Table[Index], Pattern, sizeof(Pattern)) == 0) {
      return Index + 2;
    }
  }
  return 0;
}

inline uint16_t Read16(const Bytes &Table, size_t Offset) {
  return static_cast<uint16_t>(Table.at(Offset) | (Table.at(Offset + 1) << 8));
}

inline uint32_t Read32(const Bytes &Table, size_t Offset) {
  return Read16(Table, Offset) | (static_cast<uint32_t>(Read16(Table, Offset + 2)) << 16);
}

using sim::MakeDsdt;

inline Bytes SetupWith(uint8_t Option0, uint8_t Option1, uint8_t ProbeOption) {
  Bytes Setup(fixed::setup::kSize, 0x00);
  Setup[fixed::setup::kNvsOption0] = Option0;
  Setup[fixed::setup::kNvsOption1] = Option1;
  Setup[fixed::setup::kSbsProbe] = ProbeOption;
  return Setup;
}

class NvsBoard : public ::testing::Test {
 protected:
  NvsBoard() { Board.Core().FillStackBeforeImageCode(kStackPattern); }

  sim::Board Board;
  sim::DxeCore &Core() { return Board.Core(); }

  sim::LoadedImage &Load(const std::string &Name) { return Core().LoadImage(ImagePath(Name), Name); }

  // The one page an image reserved.
  const sim::Allocation *PageOf(const std::string &Name) {
    auto Allocations = Core().AllocationsBy(Name);
    EXPECT_EQ(Allocations.size(), 1u) << Name << " reserves one block";
    if (Allocations.size() != 1) {
      return nullptr;
    }
    Page = Allocations.front();
    return &Page;
  }
  static Bytes AreaBytes(const sim::Allocation &Allocation) {
    auto *Start = static_cast<const uint8_t *>(Allocation.Address);
    return Bytes(Start, Start + sizeof(NVS_AREA));
  }
  // The interface installed on the image's handle.
  NVS_AREA_PROTOCOL *ProtocolOn(const sim::LoadedImage &Image) {
    return static_cast<NVS_AREA_PROTOCOL *>(Core().Find(Image.Handle, NVS_AREA_PROTOCOL_GUID));
  }
  Bytes Dsdt() { return Core().Acpi().Bytes(0); }
  const Bytes &OriginalDsdt() { return Core().Acpi().Original(0); }

 private:
  sim::Allocation Page{};
};

}  // namespace nvstest
