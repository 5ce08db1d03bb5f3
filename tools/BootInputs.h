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

// A file that cannot be used: the message names the file, the file offset
// where reading stopped and the cause.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string &Path, size_t FileOffset, const std::string &Cause)
      : std::runtime_error(Path + ": file offset " + std::to_string(FileOffset) + ": " + Cause) {}
};

// The largest DSDT taken (16 MiB: far above any board's, and what the
// drivers' DSDT work is measured on), and the largest input files read.
constexpr size_t MAX_DSDT_SIZE = 16u << 20;
constexpr size_t MAX_DSDT_FILE_SIZE = 256u << 20;  // acpidump text: about 5 bytes per table byte
constexpr size_t MAX_VARIABLE_FILE_SIZE = 64u << 20;

struct FileVariable {
  std::u16string Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  std::vector<uint8_t> Data;
  std::string Origin;  // "efivarfs" or "dmpstore -s record at file offset N"
};

// The variables of one file, recognised by its content: a `dmpstore -s`
// file is a sequence of records (UINT32 name size, UINT32 data size, the
// UTF-16 name with its NUL, GUID, UINT32 attributes, data, CRC32 of all that),
// and a file named <Name>-<GUID> is read as efivarfs writes it (UINT32
// attributes, then the data). Throws InputError for a file that is not a
// regular one or is too large, a short or cut-off record, a bad CRC, a file
// name without a GUID, attributes or an empty value no firmware holds, or a
// variable the drivers read with a size they do not expect.
std::vector<FileVariable> ReadVariableFile(const std::string &Path);
// The same for the bytes of a file named Path.
std::vector<FileVariable> ParseVariableFile(const std::string &Path, const std::vector<uint8_t> &Bytes);

// The size the drivers expect of a variable they read, 0 for any other.
size_t DriverVariableSize(const std::u16string &Name, const EFI_GUID &Guid);

// Whether a stored variable can carry these attributes, by the rules of
// SetVariable: boot-service access, no reserved, deprecated or write-only
// bit, a hardware error record only as one, one kind of authentication.
// Empty when it can, else the cause.
std::string AttributesFault(const std::u16string &Name, uint32_t Attributes);

// The DSDT in Path: an AML binary (iasl's output, acpixtract's .dat, or a
// table copied from /sys/firmware/acpi/tables) or acpidump's text dump, from
// which the one table signed DSDT is taken. Throws InputError unless exactly
// one complete DSDT is there whose Length is its size, whose checksum holds
// and which is no larger than MAX_DSDT_SIZE. Format names the form found.
std::vector<uint8_t> ReadDsdtFile(const std::string &Path, std::string *Format = nullptr);
// The same for the bytes of a file named Path.
std::vector<uint8_t> ParseDsdtFile(const std::string &Path, const std::vector<uint8_t> &Bytes,
                                   std::string *Format = nullptr);

// A name as the reports print it: printable ASCII as it is, a backslash and
// anything else as \xNN or \uNNNN.
std::string PrintableName(const std::u16string &Name);

// CRC-32 as the UEFI shell and zlib compute it (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t *Bytes, size_t Length);

}  // namespace bringup
