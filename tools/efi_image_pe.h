// efi_image_pe.h: the PE32+/COFF layout efi_image_check reads, and the
// reader and report it checks with (shared by its debug-entry checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace efi_image {

// ---- PE/COFF on-disk layout (all fields little-endian) ----

struct DosHeader {
  uint16_t e_magic;  // "MZ"
  uint16_t e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc;
  uint16_t e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  uint16_t e_res[4];
  uint16_t e_oemid, e_oeminfo;
  uint16_t e_res2[10];
  // Read as 32 bits, so callers widen it to 64 bits before adding the 4 signature bytes;
  // Reader::Has then refuses any offset past the end of the file.
  uint32_t e_lfanew;  // file offset of "PE\0\0"
};
// The headers are filled by memcpy straight from file bytes, so these sizes and offsets must match
// the on-disk layout exactly, with no padding.
static_assert(sizeof(DosHeader) == 64, "DOS header is 64 bytes");
static_assert(offsetof(DosHeader, e_lfanew) == 0x3C, "e_lfanew at 0x3C");

// Read at e_lfanew + 4 in an image and at offset 0 in an object; SizeOfOptionalHeader is what
// places the section table after it.
struct CoffFileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(CoffFileHeader) == 20, "COFF file header is 20 bytes");

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(DataDirectory) == 8, "data directory is 8 bytes");

// PE32+ optional header up to and including NumberOfRvaAndSizes; the data
// directories follow it.
struct OptionalHeader64 {
  // Read on its own before the whole struct, because every later field's offset holds only for
  // PE32+.
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  // Counts the 8-byte DataDirectory entries after this struct; they must fit in
  // SizeOfOptionalHeader, e.g. 240 leaves (240 - 112) / 8 = 16.
  uint32_t NumberOfRvaAndSizes;
};
static_assert(sizeof(OptionalHeader64) == 112, "PE32+ fixed part is 112 bytes");
static_assert(offsetof(OptionalHeader64, ImageBase) == 24, "ImageBase at 24");
static_assert(offsetof(OptionalHeader64, Subsystem) == 68, "Subsystem at 68");
static_assert(offsetof(OptionalHeader64, DllCharacteristics) == 70,
              "DllCharacteristics at 70");
static_assert(offsetof(OptionalHeader64, NumberOfRvaAndSizes) == 108,
              "NumberOfRvaAndSizes at 108");

struct SectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40, "section header is 40 bytes");

constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kDllNxCompat = 0x0100;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;
constexpr uint32_t kPageSize = 4096;
constexpr size_t kDirImport = 1;
constexpr size_t kDirBaseReloc = 5;
constexpr size_t kDirDelayImport = 13;
// Size of one COFF symbol record, used to step over the symbol table to the string table that
// follows it.
constexpr size_t kCoffSymbolSize = 18;

inline const char* SubsystemName(uint16_t s) {
  switch (s) {
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "EFI ROM";
    default: return "not an EFI subsystem";
  }
}

// 24 bytes hold "0x", up to 16 hex digits and the NUL.
inline std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// A string shorter than the prefix compares unequal; an empty prefix matches every string.
inline bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Collects the result of every check run on one file.
class Report {
 public:
  // With print false, failures are only counted, which lets ParseImage read a debug file without
  // writing to stderr.
  explicit Report(std::string file, bool print = true)
      : file_(std::move(file)), print_(print) {}
  // Each call appends one entry, even a repeat of the same check, so failures() counts calls, not
  // distinct checks.
  void Fail(const char* check, const std::string& detail) {
    if (print_) {
      std::fprintf(stderr, "efi_image_check: %s: FAILED %s: %s\n", file_.c_str(),
                   check, detail.c_str());
    }
    failed_checks_.emplace_back(check);
  }
  int failures() const { return static_cast<int>(failed_checks_.size()); }
  const std::vector<std::string>& failed_checks() const { return failed_checks_; }

 private:
  std::string file_;
  bool print_;
  std::vector<std::string> failed_checks_;
};

// Keeps only a reference, so the byte vector must outlive the Reader.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Checked as len <= size - offset once offset <= size is known, so a huge offset plus len cannot
  // wrap around; a zero length at offset == size passes.
  bool Has(uint64_t offset, uint64_t len) const {
    return offset <= bytes_.size() && len <= bytes_.size() - offset;
  }
  // Copies a header out of the file; false when it would run past the end.
  template <typename T>
  bool Read(uint64_t offset, T* out) const {
    // Copies raw bytes, so T must be a plain, trivially copyable header struct.
    if (!Has(offset, sizeof(T))) return false;
    std::memcpy(out, bytes_.data() + offset, sizeof(T));
    return true;
  }
  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Section name: inline up to 8 bytes, or "/<decimal>" naming an offset into
// the string table that follows the COFF symbol table.
inline std::string SectionName(const Reader& r, const SectionHeader& sh,
                        const CoffFileHeader& fh) {
  // strnlen stops at 8, since a name of exactly 8 bytes has no NUL.
  std::string name(sh.Name, strnlen(sh.Name, sizeof sh.Name));
  // Without a symbol table there is no string table, so "/..." stays as written.
  if (name.size() < 2 || name[0] != '/' || fh.PointerToSymbolTable == 0) {
    return name;
  }
  char* end = nullptr;
  unsigned long off = std::strtoul(name.c_str() + 1, &end, 10);
  // Any character after the digits means this is not a string-table reference.
  if (*end != '\0') return name;
  // The string table starts right after the symbols, e.g. a table at 0x2000 with 3 symbols puts it
  // at 0x2000 + 3 * 18 = 0x2036.
  uint64_t strtab = uint64_t{fh.PointerToSymbolTable} +
                    uint64_t{fh.NumberOfSymbols} * kCoffSymbolSize;
  uint64_t at = strtab + off;
  // The first 4 bytes of the string table are its length, so offsets below 4 cannot name a string.
  if (off < 4 || !r.Has(at, 1)) return name;
  const char* s = reinterpret_cast<const char*>(r.data() + at);
  // Bounded by the bytes left in the file, so an unterminated name ends at the end of the file.
  return std::string(s, strnlen(s, r.size() - at));
}

inline bool IsImageStaticCtorSection(const std::string& n) {
  return n == ".CRT" || StartsWith(n, ".CRT$") || StartsWith(n, ".init_array") ||
         StartsWith(n, ".ctors");
}

inline bool IsObjectStaticCtorSection(const std::string& n) {
  return StartsWith(n, ".CRT$XC") || StartsWith(n, ".CRT$XI");
}

// Extent of a section in the loaded image: VirtualSize, or SizeOfRawData when
// a linker leaves VirtualSize zero.
inline uint64_t SectionSpan(const SectionHeader& sh) {
  return sh.VirtualSize != 0 ? sh.VirtualSize : sh.SizeOfRawData;
}

// Two passes: every header is read before any raw data is checked, and both stop at the first
// fault after a single Fail, leaving out partly filled.
inline bool ReadSections(const Reader& r, Report& rep, uint64_t table,
                  const CoffFileHeader& fh, std::vector<SectionHeader>* out) {
  out->resize(fh.NumberOfSections);
  for (uint16_t i = 0; i < fh.NumberOfSections; ++i) {
    if (!r.Read(table + uint64_t{i} * sizeof(SectionHeader), &(*out)[i])) {
      rep.Fail("malformed", "section table (" +
                                std::to_string(fh.NumberOfSections) +
                                " entries at " + Hex(table) +
                                ") runs past the end of the file");
      return false;
    }
  }
  for (uint16_t i = 0; i < fh.NumberOfSections; ++i) {
    const SectionHeader& sh = (*out)[i];
    // A section with no raw data, such as one that is only zero-filled, has its PointerToRawData
    // ignored.
    if (sh.SizeOfRawData != 0 && !r.Has(sh.PointerToRawData, sh.SizeOfRawData)) {
      rep.Fail("malformed", "section " + SectionName(r, sh, fh) +
                                " raw data runs past the end of the file");
      return false;
    }
  }
  return true;
}

}  // namespace efi_image
