// What the fuzz targets share: tables in exactly sized heap buffers, so that
// AddressSanitizer catches a read or write one byte past either end, and a
// minimal firmware (the boot services the code under test calls, and an
// EFI_ACPI_SDT_PROTOCOL over a list of such tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DriverSupportLib.h"

namespace fuzz {

// Aborts the run with a message: the property checks' way of reporting.
[[noreturn]] void Fail(const char *What);
inline void Check(bool Holds, const char *What) {
  if (!Holds) {
    Fail(What);
  }
}

// A heap block of exactly Size bytes (none past it, and nothing shared with
// the fuzzer's input).
class ExactBuffer {
 public:
  ExactBuffer(const uint8_t *Data, size_t Size) : Bytes(static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size))), Length(Size) {
    if (Size != 0) {
      std::memcpy(Bytes, Data, Size);
    }
  }
  ~ExactBuffer() { std::free(Bytes); }
  ExactBuffer(const ExactBuffer &) = delete;
  ExactBuffer &operator=(const ExactBuffer &) = delete;
  uint8_t *Data() const { return Bytes; }
  size_t Size() const { return Length; }
  std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(Bytes, Bytes + Length); }

 private:
  uint8_t *Bytes;
  size_t Length;
};

// A table as the firmware's ACPI support installs it: exactly Length bytes,
// with Length in its header. A header needs 8 bytes for its Length field to
// exist at all; a shorter stated Length is kept, the block is 8 bytes then.
std::unique_ptr<ExactBuffer> MakeTable(const uint8_t *Data, size_t Size);

uint8_t Sum8(const uint8_t *Bytes, size_t Size);
uint64_t Mix(const uint8_t *Data, size_t Size);  // a deterministic hash

// The firmware seen by the code under test. Install() points gST/gBS at it.
struct FakeFirmware {
  struct Table {
    EFI_ACPI_DESCRIPTION_HEADER *Header;
    EFI_ACPI_TABLE_VERSION Version;
  };
  bool SdtPresent = true;
  std::vector<Table> Tables;
  EFI_STATUS PastLastTable = EFI_NOT_FOUND;  // what GetAcpiTable answers past the end
  unsigned GetAcpiTableCalls = 0;
  std::vector<EFI_EVENT> ClosedEvents;

  void Install();
};

FakeFirmware &Firmware();

}  // namespace fuzz
