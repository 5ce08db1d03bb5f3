// efi_image_debug.h: the CodeView debug entry a board image carries, and the
// match between a shipped image and its debug file.
//
//   debug-entry     a debug directory inside a loaded section with exactly one
//                   CodeView entry: its data loaded with the image (the
//                   exception handler and the debugger read it from memory),
//                   at the file offset the entry gives, "RSDS" then the GUID,
//                   the age and a NUL-terminated plain file name ending in
//                   ".debug" (no folder: no build path in shipped bytes)
//   debug-stripped  no DWARF (.debug_*) section and no COFF symbol table left
//                   in the shipped image
//   debug-file      (with --debug-dir) the debug file the entry names holds
//                   DWARF (.debug_info, .debug_line), the image's headers'
//                   load-relevant fields, and each of the image's sections,
//                   in order, at the same address with the same
//                   characteristics and the same loaded bytes (but for the
//                   debug entries' file offsets); what it has beyond them is
//                   DWARF only
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "efi_image_pe.h"

namespace efi_image {

constexpr size_t kDirDebug = 6;
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kScnMemDiscardable = 0x02000000;
constexpr size_t kRsdsHeaderSize = 24;  // "RSDS", GUID, age

struct DebugDirectoryEntry {
  uint32_t Characteristics;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint32_t Type;
  uint32_t SizeOfData;
  uint32_t AddressOfRawData;
  uint32_t PointerToRawData;
};
static_assert(sizeof(DebugDirectoryEntry) == 28, "debug directory entry is 28 bytes");
static_assert(offsetof(DebugDirectoryEntry, Type) == 12, "Type at 12");
static_assert(offsetof(DebugDirectoryEntry, AddressOfRawData) == 20, "AddressOfRawData at 20");
static_assert(offsetof(DebugDirectoryEntry, PointerToRawData) == 24, "PointerToRawData at 24");

// One parsed PE32+ image (headers already validated by CheckImage).
struct PeImage {
  CoffFileHeader fh{};
  OptionalHeader64 opt{};
  std::vector<DataDirectory> dirs;
  std::vector<SectionHeader> sections;

  // The loaded section holding [rva, rva+size), or nullptr.
  const SectionHeader* Holding(uint64_t rva, uint64_t size) const {
    for (const SectionHeader& sh : sections) {
      if ((sh.Characteristics & kScnMemDiscardable) == 0 && rva >= sh.VirtualAddress &&
          rva + size <= sh.VirtualAddress + SectionSpan(sh)) {
        return &sh;
      }
    }
    return nullptr;
  }
  // File offset of a loaded RVA whose bytes are in the file, or 0.
  uint64_t FileOffset(uint64_t rva, uint64_t size) const {
    const SectionHeader* sh = Holding(rva, size);
    if (sh == nullptr || rva + size > uint64_t{sh->VirtualAddress} + sh->SizeOfRawData) return 0;
    return sh->PointerToRawData + (rva - sh->VirtualAddress);
  }
};

inline bool ParseImage(const Reader& r, PeImage* img) {
  DosHeader dos;
  uint8_t sig[4];
  if (!r.Read(0, &dos) || dos.e_magic != kDosMagic || !r.Read(dos.e_lfanew, &sig) ||
      std::memcmp(sig, "PE\0\0", 4) != 0) {
    return false;
  }
  const uint64_t fh_off = uint64_t{dos.e_lfanew} + 4, opt_off = fh_off + sizeof(CoffFileHeader);
  if (!r.Read(fh_off, &img->fh) || img->fh.SizeOfOptionalHeader < sizeof(OptionalHeader64) ||
      !r.Read(opt_off, &img->opt) || img->opt.Magic != kPe32PlusMagic) {
    return false;
  }
  img->dirs.resize(img->opt.NumberOfRvaAndSizes);
  for (uint32_t i = 0; i < img->opt.NumberOfRvaAndSizes; ++i) {
    if (!r.Read(opt_off + sizeof(OptionalHeader64) + uint64_t{i} * sizeof(DataDirectory), &img->dirs[i])) {
      return false;
    }
  }
  Report quiet("", false);
  return ReadSections(r, quiet, opt_off + img->fh.SizeOfOptionalHeader, img->fh, &img->sections);
}

// Checks the CodeView entry and the absence of DWARF; returns the symbol
// file's name ("" when there is none to go by).
inline std::string CheckDebugEntry(const Reader& r, Report& rep, const PeImage& img) {
  for (const SectionHeader& sh : img.sections) {
    const std::string name = SectionName(r, sh, img.fh);
    if (StartsWith(name, ".debug") || StartsWith(name, "/")) {
      rep.Fail("debug-stripped", "section " + name + " (DWARF) is in the shipped image");
    }
  }
  if (img.fh.PointerToSymbolTable != 0 || img.fh.NumberOfSymbols != 0) {
    rep.Fail("debug-stripped", "a COFF symbol table is left at " + Hex(img.fh.PointerToSymbolTable));
  }
  const DataDirectory dir = img.dirs.size() > kDirDebug ? img.dirs[kDirDebug] : DataDirectory{0, 0};
  if (dir.VirtualAddress == 0 || dir.Size == 0) {
    rep.Fail("debug-entry", "no debug directory: nothing names the image's symbol file");
    return "";
  }
  const uint64_t dir_off = img.FileOffset(dir.VirtualAddress, dir.Size);
  if (dir.Size % sizeof(DebugDirectoryEntry) != 0 || dir_off == 0) {
    rep.Fail("debug-entry", "debug directory " + Hex(dir.VirtualAddress) + "+" + Hex(dir.Size) +
                                " is not whole entries inside a loaded section");
    return "";
  }
  std::string symbol_file;
  int codeview = 0;
  for (uint64_t at = dir_off; at < dir_off + dir.Size; at += sizeof(DebugDirectoryEntry)) {
    DebugDirectoryEntry e;
    if (!r.Read(at, &e) || e.Type != kDebugTypeCodeView) continue;
    ++codeview;
    const uint64_t data_off = img.FileOffset(e.AddressOfRawData, e.SizeOfData);
    if (e.SizeOfData <= kRsdsHeaderSize || data_off == 0 || data_off != e.PointerToRawData) {
      rep.Fail("debug-entry", "CodeView data " + Hex(e.AddressOfRawData) + "+" + Hex(e.SizeOfData) +
                                  " is not loaded with the image at file offset " + Hex(e.PointerToRawData));
      continue;
    }
    const char* data = reinterpret_cast<const char*>(r.data() + data_off);
    const size_t name_room = e.SizeOfData - kRsdsHeaderSize;
    const std::string name(data + kRsdsHeaderSize, strnlen(data + kRsdsHeaderSize, name_room));
    if (std::memcmp(data, "RSDS", 4) != 0) {
      rep.Fail("debug-entry", "CodeView data does not start with \"RSDS\"");
    } else if (name.size() == name_room) {
      rep.Fail("debug-entry", "the symbol file name is not NUL-terminated inside the entry");
    } else if (name.find_first_of("/\\:") != std::string::npos) {
      rep.Fail("debug-entry", "symbol file \"" + name + "\" carries a path (a build folder in the image)");
    } else if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".debug") != 0) {
      rep.Fail("debug-entry", "symbol file \"" + name + "\" is not <Image>.debug");
    } else {
      symbol_file = name;
    }
  }
  if (codeview != 1) {
    rep.Fail("debug-entry", std::to_string(codeview) + " CodeView entries, expected exactly one");
  }
  return symbol_file;
}

// The loaded bytes of a section: its raw data, zero-filled to its span. The
// debug directory entries' PointerToRawData fields are left zero: they are
// file offsets, which differ between the two files (the debug file's section
// table is longer, so its sections start further into the file), and no
// loader or debugger reads them from memory.
inline std::vector<uint8_t> LoadedBytes(const Reader& r, const PeImage& img, const SectionHeader& sh) {
  std::vector<uint8_t> bytes(SectionSpan(sh), 0);
  const uint64_t raw = std::min<uint64_t>(sh.SizeOfRawData, bytes.size());
  if (r.Has(sh.PointerToRawData, raw)) std::memcpy(bytes.data(), r.data() + sh.PointerToRawData, raw);
  const DataDirectory dir = img.dirs.size() > kDirDebug ? img.dirs[kDirDebug] : DataDirectory{0, 0};
  for (uint64_t rva = dir.VirtualAddress; dir.Size != 0 && rva + sizeof(DebugDirectoryEntry) <=
                                                               uint64_t{dir.VirtualAddress} + dir.Size;
       rva += sizeof(DebugDirectoryEntry)) {
    const uint64_t field = rva + offsetof(DebugDirectoryEntry, PointerToRawData);
    if (field >= sh.VirtualAddress && field + 4 <= sh.VirtualAddress + bytes.size()) {
      std::memset(bytes.data() + (field - sh.VirtualAddress), 0, 4);
    }
  }
  return bytes;
}

inline void CheckDebugFile(const Reader& image, const PeImage& img, const Reader& debug, Report& rep,
                           const std::string& debug_path) {
  PeImage dbg;
  if (!ParseImage(debug, &dbg)) {
    rep.Fail("debug-file", debug_path + " is not a PE32+ image");
    return;
  }
  const struct { const char* field; uint64_t a, b; } fields[] = {
      {"Machine", img.fh.Machine, dbg.fh.Machine},
      {"ImageBase", img.opt.ImageBase, dbg.opt.ImageBase},
      {"AddressOfEntryPoint", img.opt.AddressOfEntryPoint, dbg.opt.AddressOfEntryPoint},
      {"SectionAlignment", img.opt.SectionAlignment, dbg.opt.SectionAlignment},
      {"Subsystem", img.opt.Subsystem, dbg.opt.Subsystem},
      {"DllCharacteristics", img.opt.DllCharacteristics, dbg.opt.DllCharacteristics},
      {"NumberOfRvaAndSizes", img.dirs.size(), dbg.dirs.size()},
  };
  for (const auto& f : fields) {
    if (f.a != f.b) rep.Fail("debug-file", std::string(f.field) + " " + Hex(f.a) + " differs: " + Hex(f.b));
  }
  for (size_t i = 0; i < img.dirs.size() && i < dbg.dirs.size(); ++i) {
    if (img.dirs[i].VirtualAddress != dbg.dirs[i].VirtualAddress || img.dirs[i].Size != dbg.dirs[i].Size) {
      rep.Fail("debug-file", "data directory " + std::to_string(i) + " differs");
    }
  }
  if (dbg.sections.size() < img.sections.size()) {
    rep.Fail("debug-file", "fewer sections than the image");
    return;
  }
  for (size_t i = 0; i < img.sections.size(); ++i) {
    const SectionHeader &a = img.sections[i], &b = dbg.sections[i];
    const std::string name = SectionName(image, a, img.fh);
    if (name != SectionName(debug, b, dbg.fh) || a.VirtualAddress != b.VirtualAddress ||
        a.VirtualSize != b.VirtualSize || a.Characteristics != b.Characteristics) {
      rep.Fail("debug-file", "section " + name + " is not the debug file's section " + std::to_string(i));
    } else if (LoadedBytes(image, img, a) != LoadedBytes(debug, dbg, b)) {
      rep.Fail("debug-file", "section " + name + " loads other bytes than the debug file's");
    }
  }
  bool info = false, line = false;
  for (size_t i = img.sections.size(); i < dbg.sections.size(); ++i) {
    const std::string name = SectionName(debug, dbg.sections[i], dbg.fh);
    info = info || name == ".debug_info";
    line = line || name == ".debug_line";
    if (!StartsWith(name, ".debug_") || (dbg.sections[i].Characteristics & kScnMemDiscardable) == 0) {
      rep.Fail("debug-file", "section " + name + " of the debug file is not in the image and is not DWARF");
    }
  }
  if (!info || !line) rep.Fail("debug-file", debug_path + " has no .debug_info and .debug_line");
}

}  // namespace efi_image
