// os-varstore: writes UEFI variables into a copy of OVMF's variable store
// file before QEMU starts, so the board's setup variables and the boot
// manager's load options are in place when the firmware first reads them.
//
//   os-varstore IN OUT [ITEM]...
//     --var NAME GUID FILE           variable NAME of vendor GUID, data from FILE
//     --driver DESC PATH DATA        Driver#### for the image at PATH on the boot disk,
//                                    the bytes of file DATA (none for "-") as its load options
//     --boot DESC PATH ARGS          Boot#### for the image at PATH, ARGS as its
//                                    load options (UCS-2, as an EFI stub reads them)
// Load options are numbered from 0 in the order given; DriverOrder and
// BootOrder list them in that order. Every variable is non-volatile with boot
// and runtime access. A variable already in the store under the same name and
// GUID is marked deleted first.
//
// The file is OVMF's: a firmware volume header, then a variable store of
// authenticated-variable records (a fixed header, the UCS-2 name, the data),
// each starting on a 4-byte boundary, free space reading 0xFF.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FileIo.h"
#include "FirmwareFileSystem.h"

namespace {

using fvpack::Bytes;
using fvpack::FirmwareVolumeHeader;
using fvpack::Guid;

#pragma pack(push, 1)
struct VariableStoreHeader {
  Guid Signature;
  uint32_t Size;
  uint8_t Format;
  uint8_t State;
  uint16_t Reserved;
  uint32_t Reserved1;
};
static_assert(sizeof(VariableStoreHeader) == 28, "variable store header");

struct VariableHeader {
  uint16_t StartId;
  uint8_t State;
  uint8_t Reserved;
  uint32_t Attributes;
  uint64_t MonotonicCount;
  uint8_t TimeStamp[16];
  uint32_t PubKeyIndex;
  uint32_t NameSize;
  uint32_t DataSize;
  Guid VendorGuid;
};
static_assert(sizeof(VariableHeader) == 60, "authenticated variable header");
static_assert(offsetof(VariableHeader, NameSize) == 36, "variable header layout");
#pragma pack(pop)

constexpr Guid AUTHENTICATED_VARIABLE_STORE = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
constexpr uint8_t STORE_FORMATTED = 0x5A, STORE_HEALTHY = 0xFE;
constexpr uint16_t VARIABLE_START_ID = 0x55AA;
constexpr uint8_t VARIABLE_ADDED = 0x3F, VARIABLE_DELETED_MASK = 0xFD;
constexpr uint32_t NV_BS_RT = 0x7;
constexpr Guid GLOBAL_VARIABLE = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr uint32_t LOAD_OPTION_ACTIVE = 0x1;

[[noreturn]] void Die(const std::string &Message) {
  std::fprintf(stderr, "os-varstore: %s\n", Message.c_str());
  std::exit(1);
}

Guid ParseGuid(const std::string &Text) {
  try {
    return Guid::Parse(Text);
  } catch (const fvpack::FormatError &Error) {
    Die(Error.what());
  }
}

Bytes ReadFile(const std::string &Path) {
  try {
    return fvpack::ReadWholeFile(Path);
  } catch (const fvpack::FormatError &Error) {
    Die(Error.what());
  }
}

// NUL-terminated UCS-2 of an ASCII string.
Bytes Ucs2(const std::string &Text) {
  Bytes Out;
  for (char Character : Text) {
    Out.push_back(static_cast<uint8_t>(Character));
    Out.push_back(0);
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

void Append16(Bytes &Out, uint16_t Value) { Out.insert(Out.end(), {uint8_t(Value), uint8_t(Value >> 8)}); }

// A load option: attributes, the device path's length, the description, a
// device path of one file-path node (the boot manager looks the file up on
// every file system it has), then the optional data.
Bytes LoadOption(const std::string &Description, const std::string &Path, const Bytes &OptionalData) {
  Bytes FilePath;
  Bytes Name = Ucs2(Path);
  FilePath.insert(FilePath.end(), {0x04, 0x04});  // media device path, file path node
  Append16(FilePath, static_cast<uint16_t>(4 + Name.size()));
  FilePath.insert(FilePath.end(), Name.begin(), Name.end());
  FilePath.insert(FilePath.end(), {0x7F, 0xFF, 0x04, 0x00});  // end of the whole path

  Bytes Option = {LOAD_OPTION_ACTIVE, 0, 0, 0};
  Append16(Option, static_cast<uint16_t>(FilePath.size()));
  Bytes Desc = Ucs2(Description);
  Option.insert(Option.end(), Desc.begin(), Desc.end());
  Option.insert(Option.end(), FilePath.begin(), FilePath.end());
  Option.insert(Option.end(), OptionalData.begin(), OptionalData.end());
  return Option;
}

class VariableStore {
 public:
  explicit VariableStore(Bytes Image) : Image_(std::move(Image)) {
    FirmwareVolumeHeader Fv;
    if (Image_.size() < sizeof Fv) {
      Die("file too small for a firmware volume");
    }
    std::memcpy(&Fv, Image_.data(), sizeof Fv);
    if (Fv.Signature != fvpack::FV_SIGNATURE) {
      Die("no firmware volume header");
    }
    Start_ = Fv.HeaderLength;
    VariableStoreHeader Store;
    if (Start_ + sizeof Store > Image_.size()) {
      Die("no variable store after the volume header");
    }
    std::memcpy(&Store, &Image_[Start_], sizeof Store);
    if (Store.Signature != AUTHENTICATED_VARIABLE_STORE || Store.Format != STORE_FORMATTED ||
        Store.State != STORE_HEALTHY || Start_ + Store.Size > Image_.size()) {
      Die("the variable store is not a healthy authenticated-variable store");
    }
    End_ = Start_ + Store.Size;
    Start_ += sizeof Store;
  }

  void Set(const std::string &Name, const Guid &Vendor, const Bytes &Data) {
    Bytes NameBytes = Ucs2(Name);
    size_t Offset = Align(Start_);
    for (;;) {
      if (Offset + sizeof(VariableHeader) > End_) {
        Die("variable store full");
      }
      VariableHeader Header;
      std::memcpy(&Header, &Image_[Offset], sizeof Header);
      if (Header.StartId != VARIABLE_START_ID) {
        break;
      }
      size_t NameAt = Offset + sizeof Header;
      if (Header.State == VARIABLE_ADDED && Header.VendorGuid == Vendor &&
          Header.NameSize == NameBytes.size() &&
          std::memcmp(&Image_[NameAt], NameBytes.data(), NameBytes.size()) == 0) {
        Image_[Offset + offsetof(VariableHeader, State)] &= VARIABLE_DELETED_MASK;
      }
      Offset = Align(NameAt + Header.NameSize + Header.DataSize);
    }
    VariableHeader Header{};
    Header.StartId = VARIABLE_START_ID;
    Header.State = VARIABLE_ADDED;
    Header.Attributes = NV_BS_RT;
    Header.NameSize = static_cast<uint32_t>(NameBytes.size());
    Header.DataSize = static_cast<uint32_t>(Data.size());
    Header.VendorGuid = Vendor;
    if (Offset + sizeof Header + NameBytes.size() + Data.size() > End_) {
      Die("no room for " + Name);
    }
    for (size_t Index = Offset; Index < Offset + sizeof Header + NameBytes.size() + Data.size(); Index++) {
      if (Image_[Index] != 0xFF) {
        Die("free space of the store is not erased");
      }
    }
    std::memcpy(&Image_[Offset], &Header, sizeof Header);
    std::memcpy(&Image_[Offset + sizeof Header], NameBytes.data(), NameBytes.size());
    std::memcpy(&Image_[Offset + sizeof Header + NameBytes.size()], Data.data(), Data.size());
  }

  const Bytes &Image() const { return Image_; }

 private:
  static size_t Align(size_t Offset) { return (Offset + 3) & ~size_t(3); }
  Bytes Image_;
  size_t Start_ = 0, End_ = 0;
};

std::string OptionName(const char *Kind, uint16_t Number) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "%s%04X", Kind, static_cast<unsigned>(Number));
  return Name;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: os-varstore IN OUT [--var NAME GUID FILE | --driver DESC PATH DATA | "
                         "--boot DESC PATH ARGS]...\n");
    return 2;
  }
  VariableStore Store(ReadFile(Argv[1]));
  Bytes DriverOrder, BootOrder;
  for (int Index = 3; Index < Argc;) {
    std::string Item = Argv[Index];
    auto Need = [&](int Count) {
      if (Index + Count >= Argc) {
        Die(Item + " needs " + std::to_string(Count) + " argument(s)");
      }
    };
    if (Item == "--var") {
      Need(3);
      Store.Set(Argv[Index + 1], ParseGuid(Argv[Index + 2]), ReadFile(Argv[Index + 3]));
      Index += 4;
    } else if (Item == "--driver") {
      Need(3);
      auto Number = static_cast<uint16_t>(DriverOrder.size() / 2);
      std::string Data = Argv[Index + 3];
      Store.Set(OptionName("Driver", Number), GLOBAL_VARIABLE,
                LoadOption(Argv[Index + 1], Argv[Index + 2], Data == "-" ? Bytes{} : ReadFile(Data)));
      Append16(DriverOrder, Number);
      Index += 4;
    } else if (Item == "--boot") {
      Need(3);
      auto Number = static_cast<uint16_t>(BootOrder.size() / 2);
      Store.Set(OptionName("Boot", Number), GLOBAL_VARIABLE,
                LoadOption(Argv[Index + 1], Argv[Index + 2], Ucs2(Argv[Index + 3])));
      Append16(BootOrder, Number);
      Index += 4;
    } else {
      Die("unknown item '" + Item + "'");
    }
  }
  if (!DriverOrder.empty()) {
    Store.Set("DriverOrder", GLOBAL_VARIABLE, DriverOrder);
  }
  if (!BootOrder.empty()) {
    Store.Set("BootOrder", GLOBAL_VARIABLE, BootOrder);
  }
  std::ofstream Out(Argv[2], std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Store.Image().data()), static_cast<std::streamsize>(Store.Image().size()));
  if (!Out) {
    Die(std::string("cannot write ") + Argv[2]);
  }
  return 0;
}
