// The look-ups the board report and the fv checker share: device paths as
// text, the GANV region in AML, and the walk from the system table's ACPI
// entry to the DSDT, with each way that walk can find nothing.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BoardLayerFacts.h"
#include "TestBytes.h"

namespace {

using boardtest::Bytes;

// The UART 0 description's device path, 55 bytes as the drivers install it.
const Bytes UART0_PATH = {0x01, 0x04, 0x14, 0x00, 0xDE, 0x77, 0x83, 0xFC, 0xDA, 0xA3, 0x1C, 0x42, 0xA4, 0x55,
                          0xE1, 0x11, 0xBA, 0xA6, 0x79, 0xE9, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05,
                          0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2,
                          0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00};
// Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(71A0644B-8546-4B20-B41C-E01F48E9C5D1)
const Bytes FV_FILE_PATH = {0x04, 0x07, 0x14, 0x00, 0xC9, 0xBD, 0xB8, 0x7C, 0xEB, 0xF8, 0x34, 0x4F, 0xAA, 0xEA,
                            0x3E, 0xE4, 0xAF, 0x65, 0x16, 0xA1, 0x04, 0x06, 0x14, 0x00, 0x4B, 0x64, 0xA0, 0x71,
                            0x46, 0x85, 0x20, 0x4B, 0xB4, 0x1C, 0xE0, 0x1F, 0x48, 0xE9, 0xC5, 0xD1, 0x7F, 0xFF,
                            0x04, 0x00};
// \board\X.efi as a file-path node.
const Bytes FILE_PATH = {0x04, 0x04, 0x1E, 0x00, '\\', 0, 'b', 0, 'o', 0, 'a', 0, 'r', 0, 'd', 0, '\\', 0,
                         'X', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};

struct PATH_CASE {
  const char *Name;
  Bytes Path;
  size_t MaxBytes;
  size_t TextRoom;
  bool Whole;
  std::string Text;
};

TEST(DevicePathText, NodesAsUefiTextAndNothingReadPastThePath) {
  Bytes ZeroLength = {0x01, 0x04, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  Bytes ShortUart = UART0_PATH;
  ShortUart[34] = 0x12;  // UART node one byte short of its 19
  const PATH_CASE Cases[] = {
      {"UART 0's description", UART0_PATH, UART0_PATH.size(), 256, true,
       "VenHw(FC8377DE-A3DA-421C-A455-E111BAA679E9)/Acpi(PNP0501,0)/Uart(115200,8,N,1)"},
      {"firmware-volume file", FV_FILE_PATH, FV_FILE_PATH.size(), 256, true,
       "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(71A0644B-8546-4B20-B41C-E01F48E9C5D1)"},
      {"file path", FILE_PATH, FILE_PATH.size(), 256, true, "\\board\\X.efi"},
      {"end node beyond MaxBytes", UART0_PATH, UART0_PATH.size() - 1, 256, false, ""},
      {"a node of length 0", ZeroLength, ZeroLength.size(), 256, false, ""},
      {"a UART node of the wrong length", ShortUart, ShortUart.size(), 256, false, ""},
      {"text room too small", UART0_PATH, UART0_PATH.size(), 20, false, ""},
  };
  for (const PATH_CASE &Case : Cases) {
    std::vector<char> Text(Case.TextRoom + 4, '#');
    BOOLEAN Whole = DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Case.Path.data()),
                                   Case.MaxBytes, Text.data(), Case.TextRoom);
    EXPECT_EQ(Whole, Case.Whole) << Case.Name << ": " << Text.data();
    EXPECT_EQ(Text[Case.TextRoom], '#') << Case.Name << ": written past the text's room";
    if (Case.Whole) {
      EXPECT_EQ(std::string(Text.data()), Case.Text) << Case.Name;
    }
  }
}

// A path cut inside its ACPI node, the cut at the end of readable memory:
// the text stops there without a byte of the node beyond MaxBytes read.
TEST(DevicePathText, StopsAtMaxBytesEvenInsideANode) {
  const long Page = sysconf(_SC_PAGESIZE);
  auto *Pages = static_cast<UINT8 *>(mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(Pages, MAP_FAILED);
  ASSERT_EQ(mprotect(Pages + Page, Page, PROT_NONE), 0);
  for (size_t Cut : {size_t{22}, size_t{30}, size_t{40}}) {
    UINT8 *Path = Pages + Page - Cut;
    std::memcpy(Path, UART0_PATH.data(), Cut);
    char Text[256];
    EXPECT_FALSE(DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), Cut, Text, sizeof(Text)))
        << Cut;
  }
  munmap(Pages, 2 * Page);
}

// OperationRegion (GANV, SystemMemory, DWordConst, WordConst) after a header.
Bytes AmlWithGanv(uint32_t Offset, uint16_t Length) {
  Bytes Table(36, 0);
  Bytes Region = {0x5B, 0x80, 'G', 'A', 'N', 'V', 0x00, 0x0C, static_cast<uint8_t>(Offset),
                  static_cast<uint8_t>(Offset >> 8), static_cast<uint8_t>(Offset >> 16),
                  static_cast<uint8_t>(Offset >> 24), 0x0B, static_cast<uint8_t>(Length),
                  static_cast<uint8_t>(Length >> 8)};
  Table.insert(Table.end(), Region.begin(), Region.end());
  return Table;
}

TEST(GanvRegion, FoundWithItsOffsetAndLengthOnlyInItsFullForm) {
  Bytes Whole = AmlWithGanv(0xDFEE0000, 4);
  UINTN Field = 0;
  ASSERT_TRUE(FindGanvRegion(Whole.data(), Whole.size(), &Field));
  EXPECT_EQ(GanvRegionOffset(Whole.data(), Field), 0xDFEE0000u);
  EXPECT_EQ(GanvRegionLength(Whole.data(), Field), 4);

  Bytes ByteLength = Whole;
  ByteLength[36 + 12] = 0x0A;  // length as ByteConst: not the form the drivers patch
  EXPECT_FALSE(FindGanvRegion(ByteLength.data(), ByteLength.size(), &Field));
  Bytes CutShort(Whole.begin(), Whole.end() - 1);  // the length's last byte beyond the table
  EXPECT_FALSE(FindGanvRegion(CutShort.data(), CutShort.size(), &Field));
  Bytes InHeader(Whole.begin() + 36, Whole.end());  // inside the 36-byte header: not AML
  InHeader.resize(36 + 4, 0);
  EXPECT_FALSE(FindGanvRegion(InHeader.data(), InHeader.size(), &Field));
}

// The region's length is a little-endian word: lengths of 256 and up need
// its second byte.
TEST(GanvRegion, LengthIsTheWholeWord) {
  for (uint16_t Length : {uint16_t{4}, uint16_t{0xFF}, uint16_t{0x100}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    Bytes Table = AmlWithGanv(0x00ABCDEF, Length);
    UINTN Field = 0;
    ASSERT_TRUE(FindGanvRegion(Table.data(), Table.size(), &Field)) << Length;
    EXPECT_EQ(GanvRegionLength(Table.data(), Field), Length);
    EXPECT_EQ(GanvRegionOffset(Table.data(), Field), 0x00ABCDEFu) << Length;
  }
}

// ---- From the system table to the DSDT ----------------------------------------------------

void Put32(UINT8 *Table, size_t At, uint64_t Value) {
  for (int Index = 0; Index < 4; Index++) Table[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
}
void Put64(UINT8 *Table, size_t At, uint64_t Value) {
  Put32(Table, At, Value);
  Put32(Table, At + 4, Value >> 32);
}

// An ACPI 2.0 RSDP, XSDT, RSDT, FADT and two DSDTs below 4 GiB (the RSDT and
// the FADT's Dsdt hold 32-bit addresses), and a system table whose
// configuration table points at the RSDP.
struct ACPI_WORLD {
  static constexpr size_t ARENA = 4096;
  UINT8 *Arena;
  UINT8 *Rsdp, *Xsdt, *Rsdt, *Fadt, *Ssdt, *Dsdt, *OtherDsdt;
  EFI_CONFIGURATION_TABLE Entry{};
  EFI_SYSTEM_TABLE System{};

  UINT8 *Table(size_t At, const char *Signature, uint32_t Length) {
    UINT8 *T = Arena + At;
    std::memcpy(T, Signature, 4);
    Put32(T, 4, Length);
    return T;
  }
  static uint64_t Address(const UINT8 *T) { return reinterpret_cast<uint64_t>(T); }

  ACPI_WORLD() {
    Arena = static_cast<UINT8 *>(
        mmap(nullptr, ARENA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    EXPECT_NE(Arena, MAP_FAILED);
    std::memset(Arena, 0, ARENA);
    Rsdp = Arena;
    Xsdt = Table(0x100, "XSDT", 36 + 16);
    Rsdt = Table(0x200, "RSDT", 36 + 8);
    Fadt = Table(0x300, "FACP", 244);
    Ssdt = Table(0x500, "SSDT", 40);
    Dsdt = Table(0x600, "DSDT", 64);
    OtherDsdt = Table(0x700, "DSDT", 80);
    Put32(Fadt, 40, Address(OtherDsdt));  // 32-bit Dsdt: used only without X_DSDT
    Put64(Fadt, 140, Address(Dsdt));
    Put64(Xsdt, 36, Address(Ssdt));
    Put64(Xsdt, 44, Address(Fadt));
    Put32(Rsdt, 36, Address(Ssdt));
    Put32(Rsdt, 40, Address(Fadt));
    std::memcpy(Rsdp, "RSD PTR ", 8);
    Rsdp[15] = 2;
    Put32(Rsdp, 16, Address(Rsdt));
    Put64(Rsdp, 24, Address(Xsdt));
    Entry.VendorGuid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
    Entry.VendorTable = Rsdp;
    System.NumberOfTableEntries = 1;
    System.ConfigurationTable = &Entry;
  }
  ~ACPI_WORLD() { munmap(Arena, ARENA); }
};

struct WALK_CASE {
  const char *Name;
  void (*Change)(ACPI_WORLD &);
  // Which table is found: 'X' the FADT's X_DSDT, 'D' its 32-bit Dsdt, 0 none.
  char Found;
};

TEST(DsdtThroughSystemTable, FollowsRsdpRootTableAndFadtAndFindsNothingWhereALinkIsMissing) {
  const WALK_CASE Cases[] = {
      {"ACPI 2.0: XSDT, then X_DSDT", [](ACPI_WORLD &) {}, 'X'},
      {"X_DSDT 0: the 32-bit Dsdt", [](ACPI_WORLD &W) { Put64(W.Fadt, 140, 0); }, 'D'},
      {"FADT too short for X_DSDT", [](ACPI_WORLD &W) { Put32(W.Fadt, 4, 116); }, 'D'},
      {"revision 0 RSDP: the RSDT", [](ACPI_WORLD &W) { W.Rsdp[15] = 0; Put64(W.Fadt, 140, 0); }, 'D'},
      {"XSDT with a bad signature: the RSDT", [](ACPI_WORLD &W) { W.Xsdt[0] = 'Y'; }, 'X'},
      {"ACPI 1.0 entry only", [](ACPI_WORLD &W) {
         W.Entry.VendorGuid = {0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}; }, 'X'},
      {"no ACPI entry", [](ACPI_WORLD &W) { W.Entry.VendorGuid.Data1 ^= 1; }, 0},
      {"RSDP signature wrong", [](ACPI_WORLD &W) { W.Rsdp[0] = 'X'; }, 0},
      {"no FADT in the root table", [](ACPI_WORLD &W) { W.Fadt[0] = 'X'; }, 0},
      {"root table shorter than its FADT entry", [](ACPI_WORLD &W) {
         Put32(W.Xsdt, 4, 44); Put32(W.Rsdt, 4, 40); }, 0},
      {"the DSDT's signature wrong", [](ACPI_WORLD &W) { W.Dsdt[0] = 'X'; }, 0},
  };
  for (const WALK_CASE &Case : Cases) {
    ACPI_WORLD World;
    Case.Change(World);
    gST = &World.System;
    const UINT8 *Dsdt = nullptr;
    UINT32 Length = 0;
    EFI_STATUS Status = FindDsdtThroughSystemTable(&Dsdt, &Length);
    gST = nullptr;
    if (Case.Found == 0) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << Case.Name;
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS) << Case.Name;
    const UINT8 *Expected = Case.Found == 'X' ? World.Dsdt : World.OtherDsdt;
    EXPECT_EQ(Dsdt, Expected) << Case.Name;
    EXPECT_EQ(Length, Case.Found == 'X' ? 64u : 80u) << Case.Name;
  }
}

}  // namespace
