/*
 * Stands in for the firmware that the code under test calls through gST and gBS: register stubs,
 * the property-failure reporter, table and hash helpers, and fake boot services. LocateProtocol
 * hands out an ACPI SDT protocol whose GetAcpiTable walks FakeFirmware's table list, and
 * CloseEvent records each event it is given. Install() must run before the code under test uses
 * gBS. Every hook shares the one FakeFirmware that Firmware() returns.
 */
#include "FuzzSupport.h"

#include <cstdio>

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

// Register access: nothing under fuzzing reaches hardware; all ones is what
// absent hardware reads.
extern "C" {
UINT8 MmioRead8(UINTN) { return 0xFF; }
VOID MmioWrite8(UINTN, UINT8) {}
UINT32 MmioRead32(UINTN) { return 0xFFFFFFFF; }
VOID MmioWrite32(UINTN, UINT32) {}
}

namespace fuzz {

void Fail(const char *What) {
  std::fprintf(stderr, "property violated: %s\n", What);
  std::abort();
}

std::unique_ptr<ExactBuffer> MakeTable(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Bytes(Data, Data + Size);
  // Bytes 4 to 7 always get Size as the Length, overwriting any input there. A 5-byte input
  // becomes an 8-byte block whose Length reads 5.
  if (Bytes.size() < 8) {
    Bytes.resize(8);
  }
  UINT32 Length = static_cast<UINT32>(Size);
  std::memcpy(&Bytes[4], &Length, sizeof(Length));
  return std::make_unique<ExactBuffer>(Bytes.data(), Bytes.size());
}

uint8_t Sum8(const uint8_t *Bytes, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  }
  return Sum;
}

uint64_t Mix(const uint8_t *Data, size_t Size) {
  uint64_t Hash = 0xCBF29CE484222325ULL;
  for (size_t Index = 0; Index < Size; Index++) {
    // FNV-1a: xor in each byte, then multiply by the 64-bit FNV prime.
    Hash = (Hash ^ Data[Index]) * 0x100000001B3ULL;
  }
  return Hash;
}

namespace {

EFI_STATUS EFIAPI FakeGetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                                   UINTN *TableKey) {
  FakeFirmware &Fw = Firmware();
  Fw.GetAcpiTableCalls++;
  if (Index >= Fw.Tables.size()) {
    // Past the list, it returns the configured status and leaves the outputs untouched.
    return Fw.PastLastTable;
  }
  *Table = Fw.Tables[Index].Header;
  *Version = Fw.Tables[Index].Version;
  *TableKey = Index + 1;
  return EFI_SUCCESS;
}

EFI_ACPI_SDT_PROTOCOL Sdt = {0x3E, FakeGetAcpiTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

EFI_STATUS EFIAPI FakeLocateProtocol(const EFI_GUID *Protocol, VOID *, VOID **Interface) {
  // Only the SDT protocol is found, and only while SdtPresent is set.
  if (CompareGuid(*Protocol, EFI_ACPI_SDT_PROTOCOL_GUID) && Firmware().SdtPresent) {
    *Interface = &Sdt;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeCloseEvent(EFI_EVENT Event) {
  Firmware().ClosedEvents.push_back(Event);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES BootServices;
EFI_SYSTEM_TABLE SystemTable;

}  // namespace

void FakeFirmware::Install() {
  BootServices.LocateProtocol = FakeLocateProtocol;
  BootServices.CloseEvent = FakeCloseEvent;
  SystemTable.BootServices = &BootServices;
  gST = &SystemTable;
  gBS = &BootServices;
  gRT = nullptr;
}

FakeFirmware &Firmware() {
  static FakeFirmware Instance;
  return Instance;
}

}  // namespace fuzz
