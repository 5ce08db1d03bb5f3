// EFI_ACPI_SDT_PROTOCOL over the installed tables, and the table builders the
// tests and the default board use.
#include "AcpiTables.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "DxeCore.h"
#include "PageArena.h"

namespace sim {

AcpiTables::AcpiTables(DxeCore &Owner) : Core(Owner) {
  Sdt.AcpiVersion = EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 |
                    EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0;
  // GetAcpiTable takes no This argument, so it is static and finds its instance through
  // DxeCore::Current().
  Sdt.GetAcpiTable = GetAcpiTable;
}

AcpiTables::~AcpiTables() { Clear(); }

// Places the table at the end of whole pages, followed by a guard page. A 100-byte table gets one
// data page in a two-page mapping, starts at Base+3996 and ends at Base+4096, where the guard
// begins; an empty table still takes one data page. Original keeps the bytes as added, while
// drivers may change the mapped copy.
EFI_ACPI_DESCRIPTION_HEADER *AcpiTables::Add(const std::vector<uint8_t> &Bytes, EFI_ACPI_TABLE_VERSION Version) {
  const size_t Page = EFI_PAGE_SIZE;
  size_t DataPages = (Bytes.size() + Page - 1) / Page;
  if (DataPages == 0) {
    DataPages = 1;
  }
  size_t MappingSize = (DataPages + 1) * Page;
  // In the board's memory below 4 GiB, where the table's address is the
  // same in every run.
  void *Mapping = PageArena::Board().AllocateBelow(DataPages + 1, 0xFFFFFFFF);
  if (Mapping == nullptr) {
    throw std::runtime_error("cannot map an ACPI table below 4 GiB");
  }
  auto *Base = static_cast<uint8_t *>(Mapping);
  // The page right after the table's last byte is made inaccessible.
  mprotect(Base + DataPages * Page, Page, PROT_NONE);
  uint8_t *Start = Base + DataPages * Page - Bytes.size();
  std::memcpy(Start, Bytes.data(), Bytes.size());
  Tables.push_back({reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Start), Bytes.size(), Mapping, MappingSize,
                    Version, Bytes});
  return Tables.back().Header;
}

// Returns every mapping, guard pages included, to the board arena. Pointers handed out earlier are
// invalid afterwards, and indices restart at 0.
void AcpiTables::Clear() {
  for (auto &Entry : Tables) {
    PageArena::Board().Free(Entry.Mapping, Entry.MappingSize / EFI_PAGE_SIZE);
  }
  Tables.clear();
}

std::vector<uint8_t> AcpiTables::Bytes(size_t Index) const {
  const auto &Entry = Tables[Index];
  auto *Start = reinterpret_cast<const uint8_t *>(Entry.Header);
  return std::vector<uint8_t>(Start, Start + Entry.Length);
}

void AcpiTables::InstallProtocol() {
  // The flag stops a repeated call from installing the interface twice; UninstallProtocol clears
  // it and Handle so the pair can run again.
  if (!Installed) {
    Core.Install(&Handle, EFI_ACPI_SDT_PROTOCOL_GUID, &Sdt);
    Installed = true;
  }
}

void AcpiTables::UninstallProtocol() {
  if (Installed) {
    Core.Uninstall(Handle, EFI_ACPI_SDT_PROTOCOL_GUID, &Sdt);
    Handle = nullptr;
    Installed = false;
  }
}

// Every outcome passes through Core.Record, and a fault from Enter returns before the arguments
// are checked. An Index past the last table gives EFI_NOT_FOUND, which ends a caller's walk; the
// key is Index+1, so it is never 0.
EFI_STATUS EFIAPI AcpiTables::GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                           EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey) {
  DxeCore &Core = DxeCore::Current();
  std::string Detail = "index " + std::to_string(Index);
  if (auto Fault = Core.Enter("AcpiSdt.GetAcpiTable")) {
    return Core.Record("AcpiSdt.GetAcpiTable", Detail, *Fault, true);
  }
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    return Core.Record("AcpiSdt.GetAcpiTable", Detail, EFI_INVALID_PARAMETER);
  }
  AcpiTables &Self = Core.Acpi();
  if (Index >= Self.Tables.size()) {
    return Core.Record("AcpiSdt.GetAcpiTable", Detail, EFI_NOT_FOUND);
  }
  const auto &Entry = Self.Tables[Index];
  *Table = Entry.Header;
  *Version = Entry.Version;
  *TableKey = Index + 1;
  // A table shorter than four bytes copies only its Length, so no byte in the guard page is read;
  // Sig[4] stays the terminator.
  char Sig[5] = {};
  std::memcpy(Sig, Entry.Header, Entry.Length >= 4 ? 4 : Entry.Length);
  return Core.Record("AcpiSdt.GetAcpiTable", Detail + " -> " + Sig + " version " + Hex(Entry.Version), EFI_SUCCESS);
}

uint8_t TableSum(const uint8_t *Table, size_t Length) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum = static_cast<uint8_t>(Sum + Table[Index]);
  }
  return Sum;
}

// Byte 9 is the header's Checksum. It is zeroed so its old value does not count, then set to the
// negated sum: the other bytes summing to 0x37 give 0xC9, and a sum of 0 gives 0x100, which casts
// to 0. A table under 10 bytes has no Checksum byte and is left unchanged.
void FixChecksum(std::vector<uint8_t> &Table) {
  if (Table.size() < 10) {
    return;
  }
  Table[9] = 0;
  Table[9] = static_cast<uint8_t>(0x100 - TableSum(Table.data(), Table.size()));
}

// Header bytes not set here stay 0x20, so the OEM fields read as spaces. Length is stored in host
// byte order, and Revision is 2.
std::vector<uint8_t> MakeDsdt(const std::vector<uint8_t> &Aml) {
  std::vector<uint8_t> Table(sizeof(EFI_ACPI_DESCRIPTION_HEADER) + Aml.size(), 0x20);
  std::memcpy(Table.data(), "DSDT", 4);
  std::copy(Aml.begin(), Aml.end(), Table.begin() + sizeof(EFI_ACPI_DESCRIPTION_HEADER));
  auto Length = static_cast<uint32_t>(Table.size());
  std::memcpy(&Table[4], &Length, 4);
  Table[8] = 2;
  FixChecksum(Table);
  return Table;
}

// Put drops any field that does not fit within Length, so a small Length yields a truncated FADT,
// for example one without X_DSDT. Its Length field still states the requested size, and the
// checksum covers only the bytes present.
std::vector<uint8_t> MakeFadt(uint32_t Dsdt, uint64_t XDsdt, uint32_t Length, uint8_t Revision) {
  std::vector<uint8_t> Table(Length, 0);
  auto Put = [&](size_t Offset, const void *Value, size_t Size) {
    if (Offset + Size <= Table.size()) {
      std::memcpy(&Table[Offset], Value, Size);
    }
  };
  Put(0, "FACP", 4);
  Put(4, &Length, 4);
  Put(8, &Revision, 1);
  Put(10, "BOARD ", 6);
  Put(16, "SIMFADT ", 8);
  Put(EFI_ACPI_FADT_DSDT_OFFSET, &Dsdt, 4);
  Put(EFI_ACPI_FADT_X_DSDT_OFFSET, &XDsdt, 8);
  FixChecksum(Table);
  return Table;
}

}  // namespace sim
