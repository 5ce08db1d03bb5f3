// The bring-up inputs of boardsim-boot: variables from real dumps (Linux's
// efivarfs files, files the UEFI shell's `dmpstore -s` writes) and a DSDT as
// iasl, acpidump or acpixtract leaves it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace bringup {

// A file that cannot be used: the message names the file, the byte offset
// where reading stopped and the cause.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string &Path, size_t Offset, const std::string &Cause)
      : std::runtime_error(Path + ": offset " + std::to_string(Offset) + ": " + Cause) {}
};

struct FileVariable {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
  std::string Origin;  // "efivarfs" or "dmpstore -s record at offset N"
};

// The variables of one file, recognised by its content: a `dmpstore -s`
// file is a sequence of records (UINT32 name size, UINT32 data size, the
// UTF-16 name with its NUL, GUID, UINT32 attributes, data, CRC32 of all that),
// and any other file is read as efivarfs writes it (UINT32 attributes, then
// the data; name and GUID from the file name <Name>-<GUID>). Throws
// InputError for a short or cut-off record, a bad CRC, a file name without
// a GUID, or a variable the drivers read with a size they do not expect.
std::vector<FileVariable> ReadVariableFile(const std::string &Path);

// The size the drivers expect of a variable they read, 0 for any other.
size_t DriverVariableSize(const std::u16string &Name, const EFI_GUID &Guid);

// The DSDT in Path: an AML binary (iasl's output, acpixtract's .dat, or a
// table copied from /sys/firmware/acpi/tables) or acpidump's text dump, from
// which the table signed DSDT is taken. Throws InputError when no complete
// DSDT is there. Format names the form found.
std::vector<uint8_t> ReadDsdtFile(const std::string &Path, std::string *Format = nullptr);

// CRC-32 as the UEFI shell and zlib compute it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t *Bytes, size_t Length);

}  // namespace bringup
