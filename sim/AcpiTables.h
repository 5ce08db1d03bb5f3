// Installed ACPI tables as EFI_ACPI_SDT_PROTOCOL reports them, and builders of
// table bytes for the tests and the default board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

class DxeCore;

// Each table lives below 4 GiB (so a 32-bit Dsdt field can hold its address)
// and ends right at an inaccessible guard page, so a read or write past its
// Length faults at once.
class AcpiTables {
 public:
  explicit AcpiTables(DxeCore &Core);
  ~AcpiTables();
  EFI_ACPI_DESCRIPTION_HEADER *Add(const std::vector<uint8_t> &Bytes, EFI_ACPI_TABLE_VERSION Version);
  void Clear();
  size_t Count() const { return Tables.size(); }
  EFI_ACPI_DESCRIPTION_HEADER *Table(size_t Index) const { return Tables[Index].Header; }
  EFI_ACPI_TABLE_VERSION Version(size_t Index) const { return Tables[Index].Version; }
  std::vector<uint8_t> Bytes(size_t Index) const;           // current content
  const std::vector<uint8_t> &Original(size_t Index) const { return Tables[Index].Original; }
  void InstallProtocol();
  void UninstallProtocol();
  EFI_ACPI_SDT_PROTOCOL *Protocol() { return &Sdt; }

  static EFI_STATUS EFIAPI GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                                        UINTN *TableKey);

 private:
  struct Entry {
    EFI_ACPI_DESCRIPTION_HEADER *Header;
    size_t Length;
    void *Mapping;
    size_t MappingSize;
    EFI_ACPI_TABLE_VERSION Version;
    std::vector<uint8_t> Original;
  };
  DxeCore &Core;
  std::vector<Entry> Tables;
  EFI_ACPI_SDT_PROTOCOL Sdt{};
  bool Installed = false;
  EFI_HANDLE Handle = nullptr;
};

std::vector<uint8_t> MakeFadt(uint32_t Dsdt, uint64_t XDsdt, uint32_t Length = 276, uint8_t Revision = 6);
// A DSDT of hand-placed AML behind a 36-byte header, with a valid checksum.
std::vector<uint8_t> MakeDsdt(const std::vector<uint8_t> &Aml);
void FixChecksum(std::vector<uint8_t> &Table);
uint8_t TableSum(const uint8_t *Table, size_t Length);

}  // namespace sim
