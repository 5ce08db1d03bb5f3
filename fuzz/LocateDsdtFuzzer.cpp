// LocateDsdt over fuzzed sets of installed tables, reported by a fake
// EFI_ACPI_SDT_PROTOCOL: any number of tables of any length (each in a block
// of exactly that length), FADTs or not, with any version mask and any Dsdt
// and X_DSDT values, ending in any error status, or no SDT protocol at all.
// Input: one control byte, then records of a 4-byte version mask followed by
// a table whose Length field (clamped to what is left of the input, and to at
// least the 8 bytes that hold it) says how many bytes it takes.
// Properties checked in every run: the status, the address and the number of
// tables read agree with the rules of the walk (the 64-bit X_DSDT of a 2.0 to
// 4.0 FADT wins, the 32-bit Dsdt of a 1.0B-only FADT serves otherwise, the
// walk stops once both are known, a field the FADT's Length does not cover is
// not taken), and the output is written only on success.
#include <cstring>

#include "FuzzSupport.h"

namespace {

using fuzz::Check;

struct Parsed {
  std::vector<std::unique_ptr<fuzz::ExactBuffer>> Blocks;
  std::vector<fuzz::FakeFirmware::Table> Tables;
};

uint32_t Read32(const uint8_t *Bytes) {
  uint32_t Value;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

struct Outcome {
  EFI_STATUS Status;
  UINT64 Address;
  unsigned Calls;
};

Outcome Walk(const fuzz::FakeFirmware &Firmware) {
  if (!Firmware.SdtPresent) {
    return {EFI_ACPI_SDT_NOT_PRESENT, 0, 0};
  }
  UINT64 Dsdt32 = 0;
  UINT64 Dsdt64 = 0;
  unsigned Calls = 0;
  for (size_t Index = 0;; Index++) {
    Calls++;
    if (Index >= Firmware.Tables.size()) {
      break;
    }
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Firmware.Tables[Index].Header);
    uint32_t Length = Read32(Bytes + 4);
    EFI_ACPI_TABLE_VERSION Version = Firmware.Tables[Index].Version;
    if (std::memcmp(Bytes, "FACP", 4) != 0) {
      continue;
    }
    if (Version == EFI_ACPI_TABLE_VERSION_1_0B && Length >= EFI_ACPI_FADT_DSDT_OFFSET + 4) {
      Dsdt32 = Read32(Bytes + EFI_ACPI_FADT_DSDT_OFFSET);
    }
    if ((Version & (EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0)) != 0 &&
        Length >= EFI_ACPI_FADT_X_DSDT_OFFSET + 8) {
      std::memcpy(&Dsdt64, Bytes + EFI_ACPI_FADT_X_DSDT_OFFSET, sizeof(Dsdt64));
    }
    if (Dsdt32 != 0 && Dsdt64 != 0) {
      return {EFI_SUCCESS, Dsdt64, Calls};
    }
  }
  UINT64 Address = Dsdt64 != 0 ? Dsdt64 : Dsdt32;
  return {Address != 0 ? EFI_SUCCESS : Firmware.PastLastTable, Address, Calls};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const EFI_STATUS Endings[] = {EFI_NOT_FOUND, EFI_NOT_FOUND, EFI_NOT_FOUND,        EFI_NOT_FOUND,
                                       EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED};
  fuzz::FakeFirmware &Firmware = fuzz::Firmware();
  Firmware = {};
  Parsed Input;
  if (Size > 0) {
    Firmware.SdtPresent = (Data[0] & 1) == 0;
    Firmware.PastLastTable = Endings[(Data[0] >> 1) & 7];
    Data++;
    Size--;
  }
  while (Size >= 12) {
    EFI_ACPI_TABLE_VERSION Version = Read32(Data);
    Data += 4;
    Size -= 4;
    size_t Length = std::max<size_t>(8, std::min<size_t>(Read32(Data + 4), Size));
    std::vector<uint8_t> Bytes(Data, Data + Length);
    UINT32 Stated = static_cast<UINT32>(Length);
    std::memcpy(&Bytes[4], &Stated, sizeof(Stated));
    Input.Blocks.push_back(std::make_unique<fuzz::ExactBuffer>(Bytes.data(), Bytes.size()));
    Input.Tables.push_back({reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Input.Blocks.back()->Data()), Version});
    Data += Length;
    Size -= Length;
  }
  Firmware.Tables = Input.Tables;
  Firmware.Install();

  Outcome Expected = Walk(Firmware);
  auto *Untouched = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(static_cast<uintptr_t>(0xDEADBEEF0));
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt = Untouched;
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  Check(Status == Expected.Status, "the status differs from the walk's");
  Check(Firmware.GetAcpiTableCalls == Expected.Calls, "another number of tables was read");
  if (Status == EFI_SUCCESS) {
    Check(reinterpret_cast<UINT64>(Dsdt) == Expected.Address, "another DSDT address");
  } else {
    Check(Dsdt == Untouched, "the output was written on a failure");
  }
  return 0;
}
