#include "BootInputs.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

#include "HostFile.h"
#include "PowerUpSetting.h"
#include "SetupVariables.h"

namespace bringup {

namespace {

std::vector<uint8_t> ReadBytes(const std::string &Path, size_t Limit) {
  try {
    return hostfile::ReadRegularFile(Path, Limit);
  } catch (const hostfile::FileError &Error) {
    // The file's own message names it; the offset is where reading stopped.
    std::string What = Error.what();
    throw InputError(Path, 0, What.substr(std::min(What.size(), Path.size() + 2)));
  }
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, &Bytes[Offset], sizeof(Value));
  return Value;
}

std::string HexText(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

bool ParseGuid(const std::string &Text, EFI_GUID *Guid) {
  static const size_t Dashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return false;
  }
  for (size_t Index = 0; Index < Text.size(); Index++) {
    bool Dash = std::find(std::begin(Dashes), std::end(Dashes), Index) != std::end(Dashes);
    if (Dash ? Text[Index] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[Index]))) {
      return false;
    }
  }
  auto Field = [&](size_t At, size_t Digits) { return std::stoull(Text.substr(At, Digits), nullptr, 16); };
  Guid->Data1 = static_cast<uint32_t>(Field(0, 8));
  Guid->Data2 = static_cast<uint16_t>(Field(9, 4));
  Guid->Data3 = static_cast<uint16_t>(Field(14, 4));
  Guid->Data4[0] = static_cast<uint8_t>(Field(19, 2));
  Guid->Data4[1] = static_cast<uint8_t>(Field(21, 2));
  for (size_t Index = 0; Index < 6; Index++) {
    Guid->Data4[2 + Index] = static_cast<uint8_t>(Field(24 + 2 * Index, 2));
  }
  return true;
}

std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (unsigned char C : Text) {
    Wide.push_back(C);
  }
  return Wide;
}

// Attribute bits of stored variables, beyond the three the UEFI headers here
// define. Not storable: 0x10 (authenticated write access, deprecated, which
// SetVariable refuses) and 0x40 (append write, a way of writing).
constexpr uint32_t HARDWARE_ERROR_RECORD = 0x08;
constexpr uint32_t TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;
constexpr uint32_t ENHANCED_AUTHENTICATED_ACCESS = 0x80;
constexpr uint32_t STORABLE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                              EFI_VARIABLE_RUNTIME_ACCESS | HARDWARE_ERROR_RECORD |
                              TIME_BASED_AUTHENTICATED_WRITE_ACCESS | ENHANCED_AUTHENTICATED_ACCESS;

// Record layout of `dmpstore -s`: sizes, then the name, GUID and attributes.
constexpr size_t RECORD_SIZES = 8;
constexpr size_t RECORD_FIXED = RECORD_SIZES + sizeof(EFI_GUID) + 4 + 4;  // + name + data

// What keeps the file from opening with a `dmpstore -s` record head: the two
// sizes, then a printable UTF-16 name that ends in a NUL where the name size
// says. Empty when it opens with one. The data size is not looked at, so a
// record cut short is still recognised and then refused as short.
std::string DmpstoreHeadFault(const std::vector<uint8_t> &Bytes, size_t *FaultAt) {
  *FaultAt = 0;
  if (Bytes.size() < RECORD_SIZES) {
    return std::to_string(Bytes.size()) + " bytes, fewer than the 8 of a record's two sizes";
  }
  uint64_t NameSize = Le32(Bytes, 0);
  if (NameSize < 4 || NameSize % 2 != 0) {
    return "name size " + std::to_string(NameSize) + " is not that of a UTF-16 name and its NUL";
  }
  if (RECORD_SIZES + NameSize > Bytes.size()) {
    return "name size " + std::to_string(NameSize) + " runs past the end of the file";
  }
  for (size_t Index = 0; Index < NameSize; Index += 2) {
    uint16_t Char = static_cast<uint16_t>(Bytes[RECORD_SIZES + Index] | (Bytes[RECORD_SIZES + Index + 1] << 8));
    bool Last = Index + 2 == NameSize;
    if (Last ? Char != 0 : (Char < 0x20 || Char > 0x7E)) {
      *FaultAt = RECORD_SIZES + Index;
      return Last ? "the name does not end in a NUL where its size says"
                  : "name character " + HexText(Char, 4) + " is not printable ASCII";
    }
  }
  return "";
}

bool FirstRecordCrcHolds(const std::vector<uint8_t> &Bytes) {
  uint64_t Needed = RECORD_FIXED + uint64_t(Le32(Bytes, 0)) + Le32(Bytes, 4);
  return Needed <= Bytes.size() && Crc32(Bytes.data(), Needed - 4) == Le32(Bytes, Needed - 4);
}

std::u16string FirstRecordName(const std::vector<uint8_t> &Bytes) {
  std::u16string Name;
  for (size_t Index = 0; Index + 2 < Le32(Bytes, 0); Index += 2) {
    Name.push_back(static_cast<char16_t>(Bytes[RECORD_SIZES + Index] | (Bytes[RECORD_SIZES + Index + 1] << 8)));
  }
  return Name;
}

bool EfivarfsName(const std::string &Path, std::string *Name, EFI_GUID *Guid) {
  // <Name>-<GUID>: the GUID is the last 36 characters, behind a dash.
  std::string File = std::filesystem::path(Path).filename().string();
  if (File.size() < 38 || File[File.size() - 37] != '-' || !ParseGuid(File.substr(File.size() - 36), Guid)) {
    return false;
  }
  *Name = File.substr(0, File.size() - 37);
  return true;
}

// What firmware could never hold. Any size is taken: the drivers read a
// variable of another size too, and the boot shows what they make of it.
void CheckVariable(const std::string &Path, size_t Offset, size_t AttributesAt, const FileVariable &Variable) {
  std::string Fault = AttributesFault(Variable.Name, Variable.Attributes);
  if (!Fault.empty()) {
    throw InputError(Path, AttributesAt,
                     "\"" + PrintableName(Variable.Name) + "\" attributes " + HexText(Variable.Attributes, 8) + ": " +
                         Fault);
  }
  if (Variable.Data.empty()) {
    throw InputError(Path, Offset,
                     "\"" + PrintableName(Variable.Name) + "\" holds no data; SetVariable deletes a variable instead");
  }
}

std::vector<FileVariable> ReadDmpstore(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::vector<FileVariable> Result;
  size_t Offset = 0;
  while (Offset < Bytes.size()) {
    size_t Left = Bytes.size() - Offset;
    if (Left < RECORD_SIZES) {
      throw InputError(Path, Offset, "short record: " + std::to_string(Left) + " bytes where the two sizes need 8");
    }
    uint64_t NameSize = Le32(Bytes, Offset);
    uint64_t DataSize = Le32(Bytes, Offset + 4);
    uint64_t Needed = RECORD_FIXED + NameSize + DataSize;
    if (Needed > Left) {
      throw InputError(Path, Offset,
                       "short record: name size " + std::to_string(NameSize) + " and data size " +
                           std::to_string(DataSize) + " need " + std::to_string(Needed) + " bytes, " +
                           std::to_string(Left) + " left");
    }
    if (NameSize < 4 || NameSize % 2 != 0 || Bytes[Offset + RECORD_SIZES + NameSize - 2] != 0 ||
        Bytes[Offset + RECORD_SIZES + NameSize - 1] != 0) {
      throw InputError(Path, Offset, "name size " + std::to_string(NameSize) + " does not end the name in a NUL");
    }
    size_t CrcAt = Offset + Needed - 4;
    uint32_t Stored = Le32(Bytes, CrcAt);
    uint32_t Computed = Crc32(&Bytes[Offset], Needed - 4);
    if (Stored != Computed) {
      throw InputError(Path, CrcAt,
                       "bad CRC32: " + HexText(Stored, 8) + " stored, " + HexText(Computed, 8) + " computed");
    }
    FileVariable Variable;
    size_t At = Offset + RECORD_SIZES;
    for (size_t Index = 0; Index + 2 < NameSize; Index += 2) {
      Variable.Name.push_back(static_cast<char16_t>(Bytes[At + Index] | (Bytes[At + Index + 1] << 8)));
    }
    At += NameSize;
    std::memcpy(&Variable.Guid, &Bytes[At], sizeof(EFI_GUID));
    At += sizeof(EFI_GUID);
    Variable.Attributes = Le32(Bytes, At);
    size_t AttributesAt = At;
    At += 4;
    Variable.Data.assign(Bytes.begin() + At, Bytes.begin() + At + DataSize);
    Variable.Origin = "dmpstore -s record at file offset " + std::to_string(Offset);
    CheckVariable(Path, Offset, AttributesAt, Variable);
    Result.push_back(std::move(Variable));
    Offset += Needed;
  }
  return Result;
}

std::vector<FileVariable> ReadEfivarfs(const std::string &Path, const std::string &Name, const EFI_GUID &Guid,
                                       const std::vector<uint8_t> &Bytes) {
  FileVariable Variable;
  if (Bytes.size() < 4) {
    throw InputError(Path, 0,
                     "short file: " + std::to_string(Bytes.size()) + " bytes where efivarfs puts 4 bytes of attributes");
  }
  Variable.Name = Widen(Name);
  Variable.Guid = Guid;
  Variable.Attributes = Le32(Bytes, 0);
  Variable.Data.assign(Bytes.begin() + 4, Bytes.end());
  Variable.Origin = "efivarfs";
  CheckVariable(Path, 4, 0, Variable);
  return {Variable};
}

}  // namespace

uint32_t Crc32(const uint8_t *Bytes, size_t Length) {
  uLong Crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; feed a larger buffer in pieces.
  while (Length > 0) {
    uInt Piece = static_cast<uInt>(std::min<size_t>(Length, 1u << 30));
    Crc = crc32(Crc, Bytes, Piece);
    Bytes += Piece;
    Length -= Piece;
  }
  return static_cast<uint32_t>(Crc);
}

std::string PrintableName(const std::u16string &Name) {
  std::string Text;
  for (char16_t C : Name) {
    if (C >= 0x20 && C <= 0x7E && C != '\\' && C != '"') {
      Text.push_back(static_cast<char>(C));
    } else if (C <= 0xFF) {
      Text += "\\x" + HexText(C, 2).substr(2);
    } else {
      Text += "\\u" + HexText(C, 4).substr(2);
    }
  }
  return Text;
}

std::string AttributesFault(const std::u16string &Name, uint32_t Attributes) {
  if ((Attributes & ~STORABLE) != 0) {
    return "bits " + HexText(Attributes & ~STORABLE, 2) +
           " are reserved, deprecated or only a way of writing; no stored variable carries them";
  }
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return Attributes == 0 ? "none; SetVariable deletes a variable instead"
                           : "no boot-service access; SetVariable refuses a variable without it";
  }
  if ((Attributes & TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 &&
      (Attributes & ENHANCED_AUTHENTICATED_ACCESS) != 0) {
    return "two kinds of authentication at once";
  }
  if ((Attributes & HARDWARE_ERROR_RECORD) != 0 &&
      ((Attributes & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS)) !=
           (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS) ||
       Name.rfind(u"HwErrRec", 0) != 0)) {
    return "a hardware error record must be non-volatile, runtime-accessible and named HwErrRec####";
  }
  return "";
}

size_t DriverVariableSize(const std::u16string &Name, const EFI_GUID &Guid) {
  if (Name == SETUP_VARIABLE_NAME && CompareGuid(Guid, SETUP_VARIABLE_GUID)) {
    return SETUP_VARIABLE_SIZE;
  }
  if (Name == AMD_SETUP_VARIABLE_NAME && CompareGuid(Guid, AMD_SETUP_VARIABLE_GUID)) {
    return AMD_SETUP_VARIABLE_SIZE;
  }
  if (Name == POWER_UP_VARSTORE_NAME && CompareGuid(Guid, POWER_UP_VARSTORE_GUID)) {
    return sizeof(POWER_UP_SETTING);
  }
  return 0;
}

std::vector<FileVariable> ParseVariableFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::string Name;
  EFI_GUID Guid;
  size_t FaultAt;
  std::string HeadFault = DmpstoreHeadFault(Bytes, &FaultAt);
  if (!EfivarfsName(Path, &Name, &Guid)) {
    // dmpstore -s of a store without the variables asked for writes no
    // record at all: an empty file is a dump of none.
    if (Bytes.empty()) {
      return {};
    }
    if (!HeadFault.empty()) {
      throw InputError(Path, FaultAt,
                       "not a dmpstore -s file (" + HeadFault +
                           "), nor an efivarfs file, which is named <Name>-<GUID>");
    }
    return ReadDmpstore(Path, Bytes);
  }
  // A file named as efivarfs names its files may still be a dmpstore -s
  // file: it is when its first record holds together, names the variable
  // the file name does, or when its first four bytes are no attributes a
  // variable can carry. A first record with a bad CRC is then refused as such.
  bool Dmpstore = HeadFault.empty() && (FirstRecordCrcHolds(Bytes) || FirstRecordName(Bytes) == Widen(Name) ||
                                        !AttributesFault(Widen(Name), Le32(Bytes, 0)).empty());
  return Dmpstore ? ReadDmpstore(Path, Bytes) : ReadEfivarfs(Path, Name, Guid, Bytes);
}

std::vector<FileVariable> ReadVariableFile(const std::string &Path) {
  return ParseVariableFile(Path, ReadBytes(Path, MAX_VARIABLE_FILE_SIZE));
}

namespace {

constexpr size_t HEADER_SIZE = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr size_t LENGTH_AT = 4;
constexpr size_t CHECKSUM_AT = 9;

// A table read from a file, and the file offset each of its bytes came from.
struct FoundTable {
  std::vector<uint8_t> Bytes;
  std::function<size_t(size_t)> FileOffset;
  const char *Form;
};

// The value of a hex digit the caller has checked (a 16 MiB table is a
// million lines: no string conversions per byte).
int HexDigit(char C) { return C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10; }

// A line of acpidump's text that opens a table: "SIG @ 0xADDRESS" from the
// first column ("RSD PTR @ 0x..." for the RSDP), a name of at most eight
// characters, so a warning that quotes an address is no header. Its name
// ends at *NameEnd.
bool TableHeaderLine(const std::string &Line, size_t *NameEnd) {
  size_t At = Line.find(" @ 0x");
  if (At == std::string::npos || At == 0 || At > 8 || std::isspace(static_cast<unsigned char>(Line[0]))) {
    return false;
  }
  *NameEnd = At;
  return true;
}

// acpidump's text form, read as acpixtract reads it: a "SIG @ 0xADDRESS"
// line opens a table, lines "    OFFSET: up to 16 hex bytes  ASCII" follow,
// sixteen bytes to a line but the last, and a blank line closes it. Text
// outside tables (acpidump's own warnings, a second tool's banner) is
// skipped. Inside the DSDT a line from the first column is such text too (a
// warning written between its lines), while an indented line must be one of
// the table's own: the offsets, the Length and the checksum then show that
// nothing of the table went missing around the text.
FoundTable DsdtFromAcpidump(const std::string &Path, const std::vector<uint8_t> &File) {
  auto Table = std::make_shared<std::vector<uint8_t>>();
  auto LineData = std::make_shared<std::vector<size_t>>();  // file offset of each line's first byte
  bool InDsdt = false;
  bool Found = false;
  size_t DsdtAt = 0;
  size_t LineStart = 0;
  while (LineStart < File.size()) {
    size_t LineEnd = std::find(File.begin() + LineStart, File.end(), '\n') - File.begin();
    std::string Line(File.begin() + LineStart, File.begin() + LineEnd);
    size_t Here = LineStart;
    LineStart = LineEnd + 1;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    size_t NameEnd;
    if (TableHeaderLine(Line, &NameEnd)) {
      InDsdt = Line.compare(0, NameEnd, "DSDT") == 0;
      if (InDsdt && Found) {
        throw InputError(Path, Here, "a second DSDT in the dump; the first opens at file offset " +
                                         std::to_string(DsdtAt));
      }
      if (InDsdt) {
        Found = true;
        DsdtAt = Here;
      }
      continue;
    }
    if (Line.find_first_not_of(" \t") == std::string::npos) {
      InDsdt = false;
      continue;
    }
    if (!InDsdt || !std::isspace(static_cast<unsigned char>(Line[0]))) {
      continue;
    }
    size_t Colon = Line.find(':');
    size_t Digits = Line.find_first_not_of(' ');
    if (Colon == std::string::npos || Colon == Digits || Colon - Digits > 8 ||
        !std::all_of(Line.begin() + Digits, Line.begin() + Colon,
                     [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); })) {
      throw InputError(Path, Here, "acpidump line inside the DSDT without a hex table offset and ':'");
    }
    size_t LineOffset = std::stoul(Line.substr(Digits, Colon - Digits), nullptr, 16);
    if (LineOffset != Table->size() || Table->size() % 16 != 0) {
      throw InputError(Path, Here,
                       "acpidump line for table offset " + std::to_string(LineOffset) + " where " +
                           (Table->size() % 16 != 0 ? "the line before held fewer than 16 bytes"
                                                    : std::to_string(Table->size()) + " was next"));
    }
    if (Table->size() >= MAX_DSDT_SIZE) {
      throw InputError(Path, Here, "DSDT above the " + std::to_string(MAX_DSDT_SIZE) + " bytes taken");
    }
    // Bytes are two hex digits each, one space apart; two spaces open the
    // ASCII column.
    size_t Pos = Colon + 1;
    auto ByteAt = [&](size_t P) {
      return P + 3 <= Line.size() && Line[P] == ' ' && std::isxdigit(static_cast<unsigned char>(Line[P + 1])) &&
             std::isxdigit(static_cast<unsigned char>(Line[P + 2])) && (P + 3 == Line.size() || Line[P + 3] == ' ');
    };
    int Count = 0;
    for (; Count < 16 && ByteAt(Pos); Count++) {
      if (Count == 0) {
        LineData->push_back(Here + Pos + 1);
      }
      Table->push_back(static_cast<uint8_t>(HexDigit(Line[Pos + 1]) << 4 | HexDigit(Line[Pos + 2])));
      Pos += 3;
    }
    if (Pos < Line.size() && Line.compare(Pos, 2, "  ") != 0) {
      throw InputError(Path, Here + Pos,
                       Count == 16 && ByteAt(Pos) ? "acpidump line with a 17th byte"
                                                  : "acpidump line with \"" + Line.substr(Pos, 8) +
                                                        "\" where a hex byte or the ASCII column belongs");
    }
  }
  if (!Found) {
    throw InputError(Path, 0, "acpidump text without a DSDT");
  }
  return {std::move(*Table),
          [LineData, DsdtAt](size_t Offset) {
            return Offset / 16 < LineData->size() ? (*LineData)[Offset / 16] + 3 * (Offset % 16) : DsdtAt;
          },
          "acpidump text"};
}

bool HoldsTableHeaderLine(const std::vector<uint8_t> &File) {
  size_t LineStart = 0;
  while (LineStart < File.size()) {
    size_t LineEnd = std::find(File.begin() + LineStart, File.end(), '\n') - File.begin();
    std::string Line(File.begin() + LineStart, File.begin() + LineEnd);
    size_t NameEnd;
    if (TableHeaderLine(Line, &NameEnd)) {
      return true;
    }
    LineStart = LineEnd + 1;
  }
  return false;
}

// A table is taken only as a whole: its Length its size, its checksum holding.
void CheckTable(const std::string &Path, const FoundTable &Found) {
  const auto &Table = Found.Bytes;
  if (Table.size() < HEADER_SIZE) {
    throw InputError(Path, Found.FileOffset(0),
                     "short table: " + std::to_string(Table.size()) + " bytes, less than its 36-byte header");
  }
  if (std::memcmp(Table.data(), "DSDT", 4) != 0) {
    std::u16string Signature(Table.begin(), Table.begin() + 4);
    throw InputError(Path, Found.FileOffset(0),
                     "table signed \"" + PrintableName(Signature) + "\" (table offset 0), not DSDT");
  }
  uint32_t Length = Le32(Table, LENGTH_AT);
  std::string Stated = "table Length " + std::to_string(Length) + " (table offset 4)";
  if (Length < HEADER_SIZE) {
    throw InputError(Path, Found.FileOffset(LENGTH_AT), Stated + " is less than the 36-byte header");
  }
  if (Length > MAX_DSDT_SIZE) {
    throw InputError(Path, Found.FileOffset(LENGTH_AT),
                     Stated + " is above the " + std::to_string(MAX_DSDT_SIZE) + " bytes taken");
  }
  if (Length > Table.size()) {
    throw InputError(Path, Found.FileOffset(LENGTH_AT),
                     Stated + " with " + std::to_string(Table.size()) + " bytes present: the table is cut short");
  }
  if (Length < Table.size()) {
    throw InputError(Path, Found.FileOffset(Length),
                     std::to_string(Table.size() - Length) + " bytes behind the end of the table that " + Stated +
                         " gives");
  }
  uint8_t Sum = 0;
  for (uint8_t Byte : Table) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  if (Sum != 0) {
    throw InputError(Path, Found.FileOffset(CHECKSUM_AT),
                     "checksum " + HexText(Table[CHECKSUM_AT], 2) + " (table offset 9) leaves the table summing to " +
                         HexText(Sum, 2) + ", not 0");
  }
}

}  // namespace

std::vector<uint8_t> ParseDsdtFile(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string *Format) {
  // acpidump's text opens with a "SIG @ 0xADDRESS" line; a binary table
  // opens with its signature and a 32-bit length.
  auto FirstLineEnd = std::find(Bytes.begin(), Bytes.begin() + std::min<size_t>(Bytes.size(), 80), '\n');
  std::string FirstLine(Bytes.begin(), FirstLineEnd);
  FoundTable Found;
  if (FirstLine.find(" @ 0x") != std::string::npos) {
    Found = DsdtFromAcpidump(Path, Bytes);
  } else if (Bytes.size() >= 4 && std::memcmp(Bytes.data(), "DSDT", 4) == 0) {
    Found = {Bytes, [](size_t Offset) { return Offset; }, "AML binary"};
  } else if (HoldsTableHeaderLine(Bytes)) {
    // A dump that opens with acpidump's warnings or a blank line.
    Found = DsdtFromAcpidump(Path, Bytes);
  } else {
    throw InputError(Path, 0, "neither a DSDT (AML binary) nor acpidump text");
  }
  CheckTable(Path, Found);
  if (Format != nullptr) {
    *Format = Found.Form;
  }
  return std::move(Found.Bytes);
}

std::vector<uint8_t> ReadDsdtFile(const std::string &Path, std::string *Format) {
  return ParseDsdtFile(Path, ReadBytes(Path, MAX_DSDT_FILE_SIZE), Format);
}

}  // namespace bringup
