// The ReadyToBoot notification of the power-supply driver over arbitrary
// DSDTs, found through a fake EFI_ACPI_SDT_PROTOCOL, and its name search over
// arbitrary AML. Each table and each AML range lies in a block of exactly its
// size. Properties checked in every run:
// - the notification closes its event once, and leaves a table of at least a
//   header's length differing from the original in the checksum byte only,
//   summing to 0; a shorter table is left byte for byte as it was;
// - a second notification over the same table changes nothing more;
// - the name search returns the first place of the padded name segment that
//   lies wholly inside the range, as a plain byte scan finds it.
// The notification's own look-up of the sleep-state names changes nothing,
// so no property sees it: a notification without it passes them all. They
// hold it to the table's bounds (AddressSanitizer) and the checksum.
#include <cstring>

#include "AmlName.h"
#include "FuzzSupport.h"

VOID EFIAPI SleepStateReadyToBoot(EFI_EVENT Event, VOID *Context);

namespace {

using fuzz::Check;

constexpr size_t HEADER = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr size_t CHECKSUM = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);

void CheckNameSearch(const uint8_t *Data, size_t Size, const char *Name) {
  uint8_t Key[4] = {'_', '_', '_', '_'};
  std::memcpy(Key, Name, std::min<size_t>(std::strlen(Name), 4));
  fuzz::ExactBuffer Aml(Data, Size);
  const uint8_t *Expected = nullptr;
  for (size_t At = 0; At + 4 <= Size && Expected == nullptr; At++) {
    if (std::memcmp(Aml.Data() + At, Key, 4) == 0) {
      Expected = Aml.Data() + At;
    }
  }
  Check(FindAmlName(Aml.Data(), Name, Size) == Expected, "the name search found another place");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const char *const Names[] = {"_S1", "_S3", "_S4", "_S5", "_S", "S", "_S5_"};
  for (const char *Name : Names) {
    CheckNameSearch(Data, Size, Name);
  }

  std::unique_ptr<fuzz::ExactBuffer> Dsdt = fuzz::MakeTable(Data, Size);
  std::unique_ptr<fuzz::ExactBuffer> Fadt;
  {
    // An ACPI 2.0+ FADT whose X_DSDT points at the table.
    std::vector<uint8_t> Bytes(244, 0);
    std::memcpy(&Bytes[0], "FACP", 4);
    UINT64 Address = reinterpret_cast<UINT64>(Dsdt->Data());
    std::memcpy(&Bytes[EFI_ACPI_FADT_X_DSDT_OFFSET], &Address, sizeof(Address));
    Fadt = fuzz::MakeTable(Bytes.data(), Bytes.size());
  }
  fuzz::FakeFirmware &Firmware = fuzz::Firmware();
  Firmware = {};
  Firmware.Tables = {{reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Fadt->Data()), EFI_ACPI_TABLE_VERSION_2_0}};
  Firmware.Install();

  std::vector<uint8_t> Original = Dsdt->Copy();
  auto *Event = reinterpret_cast<EFI_EVENT>(static_cast<uintptr_t>(0x5EED));
  SleepStateReadyToBoot(Event, nullptr);
  Check(Firmware.ClosedEvents.size() == 1 && Firmware.ClosedEvents[0] == Event, "the event was not closed once");
  std::vector<uint8_t> Once = Dsdt->Copy();
  if (Size < HEADER) {
    Check(Once == Original, "a table shorter than its header was changed");
  } else {
    for (size_t Offset = 0; Offset < Once.size(); Offset++) {
      Check(Offset == CHECKSUM || Once[Offset] == Original[Offset], "a byte other than the checksum changed");
    }
    Check(fuzz::Sum8(Once.data(), Once.size()) == 0, "the table does not sum to 0");
  }
  SleepStateReadyToBoot(nullptr, nullptr);
  Check(Firmware.ClosedEvents.size() == 1, "a NULL event was closed");
  Check(Dsdt->Copy() == Once, "a second notification changed the table");
  return 0;
}
