// The PE/COFF gate (tools/efi_image_check.cpp) over arbitrary bytes, as an
// image and as an object. The tool is compiled into this target whole, its
// main renamed. Properties checked in every run, by reading the raw bytes
// again here at the offsets PE/COFF fixes:
// - an image the gate passes has "MZ" at 0 and "PE\0\0" at e_lfanew, machine
//   0x8664, optional-header magic 0x20B, subsystem 11, NX_COMPAT, section
//   alignment 0x1000, relocations not stripped, empty import and
//   delay-import directories, every section header and raw data inside the
//   file, every section 4 KiB aligned and none both writable and executable,
//   and its entry point inside an executable section;
// - an object it passes has machine 0x8664 and no section whose inline name
//   starts with ".CRT$XC" or ".CRT$XI", its section table inside the file;
// - checking is deterministic: the same bytes fail the same checks twice.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"

#define main EfiImageCheckMain
#include "../tools/efi_image_check.cpp"
#undef main

namespace {

using fuzz::Check;

uint64_t Le(const std::vector<uint8_t> &Data, uint64_t Offset, size_t Bytes) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Bytes; Index++) {
    Value |= uint64_t(Data[Offset + Index]) << (8 * Index);
  }
  return Value;
}

bool Inside(const std::vector<uint8_t> &Data, uint64_t Offset, uint64_t Length) {
  return Offset <= Data.size() && Length <= Data.size() - Offset;
}

void CheckPassedImage(const std::vector<uint8_t> &Data) {
  Check(Inside(Data, 0, 64) && Data[0] == 'M' && Data[1] == 'Z', "a passed image starts with MZ");
  uint64_t Pe = Le(Data, 0x3C, 4);
  Check(Inside(Data, Pe, 24) && std::memcmp(&Data[Pe], "PE\0\0", 4) == 0, "PE signature at e_lfanew");
  Check(Le(Data, Pe + 4, 2) == 0x8664, "machine x86-64");
  uint64_t Sections = Le(Data, Pe + 6, 2);
  uint64_t OptionalSize = Le(Data, Pe + 20, 2);
  uint64_t Characteristics = Le(Data, Pe + 22, 2);
  Check((Characteristics & 0x0001) == 0, "relocations not stripped");
  uint64_t Opt = Pe + 24;
  Check(OptionalSize >= 112 && Inside(Data, Opt, 112), "the PE32+ optional header is inside the file");
  Check(Le(Data, Opt, 2) == 0x20B, "PE32+ magic");
  Check(Le(Data, Opt + 32, 4) == 0x1000, "section alignment 4 KiB");
  Check(Le(Data, Opt + 68, 2) == 11, "subsystem: boot service driver");
  Check((Le(Data, Opt + 70, 2) & 0x0100) != 0, "NX_COMPAT");
  uint64_t Directories = Le(Data, Opt + 108, 4);
  Check(112 + Directories * 8 <= OptionalSize && Inside(Data, Opt + 112, Directories * 8),
        "the data directories are inside the optional header and the file");
  for (uint64_t Index : {uint64_t(1), uint64_t(13)}) {
    if (Index < Directories) {
      Check(Le(Data, Opt + 112 + Index * 8, 8) == 0, "import and delay-import directories empty");
    }
  }
  uint64_t Table = Opt + OptionalSize;
  Check(Sections == 0 || Inside(Data, Table, Sections * 40), "the section table is inside the file");
  uint64_t Entry = Le(Data, Opt + 16, 4);
  bool EntryExecutable = false;
  for (uint64_t Index = 0; Index < Sections; Index++) {
    uint64_t Header = Table + Index * 40;
    uint64_t VirtualSize = Le(Data, Header + 8, 4);
    uint64_t Address = Le(Data, Header + 12, 4);
    uint64_t RawSize = Le(Data, Header + 16, 4);
    uint64_t RawOffset = Le(Data, Header + 20, 4);
    uint64_t Flags = Le(Data, Header + 36, 4);
    Check(RawSize == 0 || Inside(Data, RawOffset, RawSize), "section data inside the file");
    Check(Address % 0x1000 == 0, "sections 4 KiB aligned");
    Check((Flags & 0xA0000000) != 0xA0000000, "no section both writable and executable");
    uint64_t Span = VirtualSize != 0 ? VirtualSize : RawSize;
    if (Entry >= Address && Entry + 1 <= Address + Span && (Flags & 0x20000000) != 0) {
      EntryExecutable = true;
    }
  }
  Check(EntryExecutable, "the entry point lies in an executable section");
}

void CheckPassedObject(const std::vector<uint8_t> &Data) {
  Check(Inside(Data, 0, 20) && Le(Data, 0, 2) == 0x8664, "a passed object is x86-64");
  uint64_t Sections = Le(Data, 2, 2);
  uint64_t Table = 20 + Le(Data, 16, 2);
  Check(Sections == 0 || Inside(Data, Table, Sections * 40), "the object's section table is inside the file");
  for (uint64_t Index = 0; Index < Sections; Index++) {
    const char *Name = reinterpret_cast<const char *>(&Data[Table + Index * 40]);
    Check(std::strncmp(Name, ".CRT$XC", 7) != 0 && std::strncmp(Name, ".CRT$XI", 7) != 0,
          "no static initialiser table in a passed object");
  }
}

std::vector<std::string> Run(const std::vector<uint8_t> &Data, bool Object) {
  Report Result("fuzz", false);
  Reader Bytes(Data);
  if (Object) {
    CheckObject(Bytes, Result);
  } else {
    PeImage Image;
    CheckImage(Bytes, Result, kSubsystemEfiBootServiceDriver, &Image);
  }
  return Result.failed_checks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // An exactly sized copy, so a read one byte past the file is caught.
  std::vector<uint8_t> Input(Data, Data + Size);
  Input.shrink_to_fit();
  for (bool Object : {false, true}) {
    std::vector<std::string> Failed = Run(Input, Object);
    Check(Failed == Run(Input, Object), "the same bytes fail the same checks");
    if (Failed.empty()) {
      Object ? CheckPassedObject(Input) : CheckPassedImage(Input);
    }
  }
  return 0;
}
