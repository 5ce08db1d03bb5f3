#include "BootInputs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "DxeCore.h"
#include "PowerUpSetting.h"
#include "SetupVariables.h"

namespace bringup {

namespace {

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw InputError(Path, 0, "cannot be read");
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, &Bytes[Offset], sizeof(Value));
  return Value;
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

// Record layout of `dmpstore -s`: sizes, then the name, GUID and attributes.
constexpr size_t RECORD_SIZES = 8;
constexpr size_t RECORD_FIXED = RECORD_SIZES + sizeof(EFI_GUID) + 4 + 4;  // + name + data

// Whether the file opens as a `dmpstore -s` record: the two sizes, then a
// printable UTF-16 name that ends in a NUL where the name size says. The data
// size is not looked at, so a record cut short is still recognised and then
// refused as short.
bool LooksLikeDmpstore(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() < RECORD_SIZES) {
    return false;
  }
  uint64_t NameSize = Le32(Bytes, 0);
  if (NameSize < 4 || NameSize % 2 != 0 || RECORD_SIZES + NameSize > Bytes.size()) {
    return false;
  }
  for (size_t Index = 0; Index < NameSize; Index += 2) {
    uint8_t Low = Bytes[RECORD_SIZES + Index];
    uint8_t High = Bytes[RECORD_SIZES + Index + 1];
    bool Last = Index + 2 == NameSize;
    if (High != 0 || (Last ? Low != 0 : (Low < 0x20 || Low > 0x7E))) {
      return false;
    }
  }
  return true;
}

bool FirstRecordCrcHolds(const std::vector<uint8_t> &Bytes) {
  uint64_t Needed = RECORD_FIXED + uint64_t(Le32(Bytes, 0)) + Le32(Bytes, 4);
  return Needed <= Bytes.size() && Crc32(Bytes.data(), Needed - 4) == Le32(Bytes, Needed - 4);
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

void CheckDriverSize(const std::string &Path, size_t Offset, const FileVariable &Variable) {
  size_t Expected = DriverVariableSize(Variable.Name, Variable.Guid);
  if (Expected != 0 && Variable.Data.size() != Expected) {
    throw InputError(Path, Offset,
                     "\"" + sim::Narrow(Variable.Name) + "\" holds " + std::to_string(Variable.Data.size()) +
                         " bytes of data; the drivers read it as " + std::to_string(Expected) + " bytes");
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
    if (NameSize < 2 || NameSize % 2 != 0 || Bytes[Offset + RECORD_SIZES + NameSize - 2] != 0 ||
        Bytes[Offset + RECORD_SIZES + NameSize - 1] != 0) {
      throw InputError(Path, Offset, "name size " + std::to_string(NameSize) + " does not end the name in a NUL");
    }
    size_t CrcAt = Offset + Needed - 4;
    uint32_t Stored = Le32(Bytes, CrcAt);
    uint32_t Computed = Crc32(&Bytes[Offset], Needed - 4);
    if (Stored != Computed) {
      throw InputError(Path, CrcAt,
                       "bad CRC32: " + sim::Hex(Stored, 8) + " stored, " + sim::Hex(Computed, 8) + " computed");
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
    At += 4;
    Variable.Data.assign(Bytes.begin() + At, Bytes.begin() + At + DataSize);
    Variable.Origin = "dmpstore -s record at offset " + std::to_string(Offset);
    CheckDriverSize(Path, Offset, Variable);
    Result.push_back(std::move(Variable));
    Offset += Needed;
  }
  return Result;
}

std::vector<FileVariable> ReadEfivarfs(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  FileVariable Variable;
  std::string Name;
  EfivarfsName(Path, &Name, &Variable.Guid);
  if (Bytes.size() < 4) {
    throw InputError(Path, 0,
                     "short file: " + std::to_string(Bytes.size()) + " bytes where efivarfs puts 4 bytes of attributes");
  }
  Variable.Name = sim::Utf16(Name);
  Variable.Attributes = Le32(Bytes, 0);
  Variable.Data.assign(Bytes.begin() + 4, Bytes.end());
  Variable.Origin = "efivarfs";
  CheckDriverSize(Path, 4, Variable);
  return {Variable};
}

}  // namespace

uint32_t Crc32(const uint8_t *Bytes, size_t Length) {
  uint32_t Crc = 0xFFFFFFFF;
  for (size_t Index = 0; Index < Length; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0 - (Crc & 1)));
    }
  }
  return ~Crc;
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

std::vector<FileVariable> ReadVariableFile(const std::string &Path) {
  std::vector<uint8_t> Bytes = ReadBytes(Path);
  std::string Name;
  EFI_GUID Guid;
  bool Dmpstore = LooksLikeDmpstore(Bytes);
  // An efivarfs file whose attributes and first data bytes happen to read as
  // a record head is still efivarfs unless that record's CRC holds.
  if (EfivarfsName(Path, &Name, &Guid) && !(Dmpstore && FirstRecordCrcHolds(Bytes))) {
    return ReadEfivarfs(Path, Bytes);
  }
  if (Dmpstore) {
    return ReadDmpstore(Path, Bytes);
  }
  throw InputError(Path, 0, "neither a dmpstore -s record nor an efivarfs file named <Name>-<GUID>");
}

namespace {

// acpidump's text form: a "SIG @ 0xADDRESS" line opens each table, then
// lines "    OFFSET: up to 16 hex bytes  ASCII".
std::vector<uint8_t> DsdtFromAcpidump(const std::string &Path, const std::string &Text) {
  std::istringstream In(Text);
  std::string Line;
  bool InDsdt = false;
  bool Found = false;
  std::vector<uint8_t> Table;
  size_t LineStart = 0;
  while (std::getline(In, Line)) {
    size_t Here = LineStart;
    LineStart += Line.size() + 1;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    size_t At = Line.find(" @ 0x");
    if (At != std::string::npos && At > 0 && Line[0] != ' ') {
      if (Found) {
        break;
      }
      InDsdt = Line.compare(0, At, "DSDT") == 0;
      Found = InDsdt;
      continue;
    }
    if (!InDsdt) {
      continue;
    }
    size_t Colon = Line.find(':');
    if (Colon == std::string::npos) {
      continue;
    }
    std::string OffsetText = Line.substr(0, Colon);
    OffsetText.erase(0, OffsetText.find_first_not_of(' '));
    size_t LineOffset;
    try {
      LineOffset = std::stoul(OffsetText, nullptr, 16);
    } catch (const std::exception &) {
      throw InputError(Path, Here, "acpidump line without a hex offset");
    }
    if (LineOffset != Table.size()) {
      throw InputError(Path, Here,
                       "acpidump line for table offset " + std::to_string(LineOffset) + " where " +
                           std::to_string(Table.size()) + " was next");
    }
    // Bytes are two hex digits each, one space apart; two spaces open the ASCII column.
    size_t Pos = Colon + 1;
    for (int Count = 0; Count < 16; Count++) {
      if (Pos + 3 > Line.size() || Line[Pos] != ' ' || !std::isxdigit(static_cast<unsigned char>(Line[Pos + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(Line[Pos + 2]))) {
        break;
      }
      Table.push_back(static_cast<uint8_t>(std::stoul(Line.substr(Pos + 1, 2), nullptr, 16)));
      Pos += 3;
    }
  }
  if (!Found) {
    throw InputError(Path, 0, "acpidump text without a DSDT");
  }
  return Table;
}

}  // namespace

std::vector<uint8_t> ReadDsdtFile(const std::string &Path, std::string *Format) {
  std::vector<uint8_t> Bytes = ReadBytes(Path);
  std::vector<uint8_t> Table;
  std::string Form;
  // acpidump's text opens with a "SIG @ 0xADDRESS" line; a binary table
  // opens with its signature and a 32-bit length.
  std::string FirstLine(Bytes.begin(), std::find(Bytes.begin(), std::min(Bytes.end(), Bytes.begin() + 80), '\n'));
  if (FirstLine.find(" @ 0x") != std::string::npos) {
    Table = DsdtFromAcpidump(Path, std::string(Bytes.begin(), Bytes.end()));
    Form = "acpidump text";
  } else if (Bytes.size() >= 4 && std::memcmp(Bytes.data(), "DSDT", 4) == 0) {
    Table = Bytes;
    Form = "AML binary";
  } else {
    throw InputError(Path, 0, "neither a DSDT (AML binary) nor acpidump text");
  }
  if (Table.size() < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    throw InputError(Path, 0, "short table: " + std::to_string(Table.size()) + " bytes, less than its 36-byte header");
  }
  uint32_t Length = Le32(Table, 4);
  if (Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER) || Length > Table.size()) {
    throw InputError(Path, 4,
                     "table Length " + std::to_string(Length) + " with " + std::to_string(Table.size()) +
                         " bytes present");
  }
  // Anything behind Length (acpixtract pads nothing, a copied file may) is not the table's.
  Table.resize(Length);
  if (Format != nullptr) {
    *Format = Form;
  }
  return Table;
}

}  // namespace bringup
