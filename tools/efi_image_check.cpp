// efi_image_check: post-link gate for the board's DXE driver images.
//
//   efi_image_check [--max-size N] [--application] [--debug-dir DIR] FILE...
//
// Each FILE whose name ends in .obj or .o is read as an x86-64 COFF object;
// every other FILE is read as a PE32+ image. One line per file goes to stdout
// ("<file>: <bytes> bytes, <kind>, OK|FAILED"); every failed check adds a line
// "efi_image_check: <file>: FAILED <check>: <detail>" on stderr.
// Exit status: 0 all files pass, 1 at least one check failed, 2 usage or I/O
// error.
//
// What an image must be to be loaded by the DXE core as one of our drivers:
//   mz-header          "MZ" at offset 0, e_lfanew inside the file
//   pe-signature       "PE\0\0" at e_lfanew
//   machine            0x8664 (x86-64)
//   pe32plus-magic     optional header magic 0x20B
//   subsystem          11, EFI boot service driver (10 with --application)
//   base-relocations   relocations kept: the core loads us at any address,
//                      so IMAGE_FILE_RELOCS_STRIPPED must be clear (it is set
//                      by /fixed) and a .reloc section must be reachable
//                      through the directory; a directory that is given
//                      must be non-empty and inside a section. lld writes no
//                      .reloc at all when nothing needs fixing up (code that
//                      is all RIP-relative, e.g. the anchor driver): such an
//                      image loads anywhere as it is and passes.
//   no-imports         import and delay-import directories empty (nothing
//                      resolves DLL imports in the firmware)
//   wx-section         no section both writable and executable
//   section-alignment  SectionAlignment 4096 and every section's
//                      VirtualAddress a multiple of 4096 (page protections)
//   nx-compat          DllCharacteristics has NX_COMPAT
//   static-constructors no .CRT / .init_array / .ctors section (nothing runs
//                      them before DriverEntryPoint)
//   entry-point        AddressOfEntryPoint inside an executable section
//   max-size           file size <= --max-size, when given
//   debug-entry, debug-stripped, debug-file
//                      the CodeView entry naming <Image>.debug, no DWARF left
//                      in the image, and with --debug-dir the debug file's
//                      sections equal to the image's (efi_image_debug.h)
//   malformed          headers or section table run past the end of the file
// An object only has to be x86-64 (machine) and free of .CRT$XC* / .CRT$XI*
// sections (static-constructors): those are the compiler's static
// initialiser tables, which a freestanding driver never runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi_image_pe.h"
#include "efi_image_debug.h"

namespace {

using namespace efi_image;

// Returns the symbol file the image's CodeView entry names ("" if none).
std::string CheckImage(const Reader& r, Report& rep, uint16_t subsystem, PeImage* img) {
  DosHeader dos;
  if (!r.Read(0, &dos) || dos.e_magic != kDosMagic) {
    rep.Fail("mz-header", "no \"MZ\" DOS header at offset 0");
    return "";
  }
  uint8_t sig[4];
  if (!r.Read(dos.e_lfanew, &sig)) {
    rep.Fail("mz-header", "e_lfanew " + Hex(dos.e_lfanew) + " is past the end of the file");
    return "";
  }
  if (std::memcmp(sig, "PE\0\0", 4) != 0) {
    rep.Fail("pe-signature", "no \"PE\\0\\0\" signature at e_lfanew " + Hex(dos.e_lfanew));
    return "";
  }
  const uint64_t fh_off = uint64_t{dos.e_lfanew} + 4;
  CoffFileHeader fh;
  if (!r.Read(fh_off, &fh)) {
    rep.Fail("malformed", "COFF file header runs past the end of the file");
    return "";
  }
  if (fh.Machine != kMachineAmd64) {
    rep.Fail("machine", "machine is " + Hex(fh.Machine) + ", expected 0x8664 (x86-64)");
  }
  const uint64_t opt_off = fh_off + sizeof(CoffFileHeader);
  OptionalHeader64 opt;
  uint16_t magic = 0;
  if (!r.Read(opt_off, &magic)) {
    rep.Fail("malformed", "optional header runs past the end of the file");
    return "";
  }
  if (magic != kPe32PlusMagic) {
    rep.Fail("pe32plus-magic", "optional header magic is " + Hex(magic) +
                                   ", expected 0x20B (PE32+)");
    return "";  // the rest of the layout depends on PE32+
  }
  if (fh.SizeOfOptionalHeader < sizeof(OptionalHeader64) || !r.Read(opt_off, &opt)) {
    rep.Fail("malformed", "PE32+ optional header truncated (SizeOfOptionalHeader " +
                              std::to_string(fh.SizeOfOptionalHeader) + ")");
    return "";
  }
  const uint64_t dirs_room =
      (fh.SizeOfOptionalHeader - sizeof(OptionalHeader64)) / sizeof(DataDirectory);
  if (opt.NumberOfRvaAndSizes > dirs_room) {
    rep.Fail("malformed", "NumberOfRvaAndSizes " + std::to_string(opt.NumberOfRvaAndSizes) +
                              " does not fit in SizeOfOptionalHeader");
    return "";
  }
  std::vector<DataDirectory> dirs(opt.NumberOfRvaAndSizes);
  for (uint32_t i = 0; i < opt.NumberOfRvaAndSizes; ++i) {
    if (!r.Read(opt_off + sizeof(OptionalHeader64) + uint64_t{i} * sizeof(DataDirectory),
                &dirs[i])) {
      rep.Fail("malformed", "data directories run past the end of the file");
      return "";
    }
  }
  std::vector<SectionHeader> sections;
  if (!ReadSections(r, rep, opt_off + fh.SizeOfOptionalHeader, fh, &sections)) return "";

  if (opt.Subsystem != subsystem) {
    rep.Fail("subsystem", "subsystem is " + std::to_string(opt.Subsystem) + " (" +
                              SubsystemName(opt.Subsystem) + "), expected " +
                              std::to_string(subsystem) + " (" + SubsystemName(subsystem) + ")");
  }

  auto section_holding = [&](uint64_t rva, uint64_t size) -> const SectionHeader* {
    for (const SectionHeader& sh : sections) {
      if (rva >= sh.VirtualAddress && rva + size <= sh.VirtualAddress + SectionSpan(sh)) {
        return &sh;
      }
    }
    return nullptr;
  };

  DataDirectory reloc{0, 0};
  if (dirs.size() > kDirBaseReloc) reloc = dirs[kDirBaseReloc];
  if (fh.Characteristics & kFileRelocsStripped) {
    rep.Fail("base-relocations", "IMAGE_FILE_RELOCS_STRIPPED is set (linked /fixed?): "
                                 "the image could only load at its ImageBase");
  }
  if (reloc.VirtualAddress == 0 && reloc.Size == 0) {
    for (const SectionHeader& sh : sections) {
      if (SectionName(r, sh, fh) == ".reloc") {
        rep.Fail("base-relocations", "a .reloc section exists but the base relocation "
                                     "directory is empty: the loader would skip the fix-ups");
      }
    }
  } else if (reloc.VirtualAddress == 0 || reloc.Size == 0) {
    rep.Fail("base-relocations", "base relocation directory " + Hex(reloc.VirtualAddress) +
                                     "+" + Hex(reloc.Size) + " is half empty");
  } else if (section_holding(reloc.VirtualAddress, reloc.Size) == nullptr) {
    rep.Fail("base-relocations", "base relocation directory " + Hex(reloc.VirtualAddress) +
                                     "+" + Hex(reloc.Size) + " is not inside any section");
  }

  const struct { size_t index; const char* what; } import_dirs[] = {
      {kDirImport, "import"}, {kDirDelayImport, "delay-import"}};
  for (const auto& d : import_dirs) {
    if (dirs.size() > d.index &&
        (dirs[d.index].VirtualAddress != 0 || dirs[d.index].Size != 0)) {
      rep.Fail("no-imports", std::string(d.what) + " directory is not empty (" +
                                 Hex(dirs[d.index].VirtualAddress) + "+" +
                                 Hex(dirs[d.index].Size) + ")");
    }
  }

  if (opt.SectionAlignment != kPageSize) {
    rep.Fail("section-alignment",
             "SectionAlignment is " + Hex(opt.SectionAlignment) + ", expected 0x1000");
  }
  if ((opt.DllCharacteristics & kDllNxCompat) == 0) {
    rep.Fail("nx-compat", "DllCharacteristics " + Hex(opt.DllCharacteristics) +
                              " lacks NX_COMPAT (0x100)");
  }

  for (const SectionHeader& sh : sections) {
    const std::string name = SectionName(r, sh, fh);
    if ((sh.Characteristics & kScnMemWrite) && (sh.Characteristics & kScnMemExecute)) {
      rep.Fail("wx-section", "section " + name + " is writable and executable "
                             "(characteristics " + Hex(sh.Characteristics) + ")");
    }
    if (sh.VirtualAddress % kPageSize != 0) {
      rep.Fail("section-alignment", "section " + name + " VirtualAddress " +
                                        Hex(sh.VirtualAddress) + " is not 4 KiB aligned");
    }
    if (IsImageStaticCtorSection(name)) {
      rep.Fail("static-constructors",
               "section " + name + " holds static constructors, which nothing runs");
    }
  }

  const SectionHeader* entry = section_holding(opt.AddressOfEntryPoint, 1);
  if (entry == nullptr) {
    rep.Fail("entry-point", "AddressOfEntryPoint " + Hex(opt.AddressOfEntryPoint) +
                                " is not inside any section");
  } else if ((entry->Characteristics & kScnMemExecute) == 0) {
    rep.Fail("entry-point", "AddressOfEntryPoint " + Hex(opt.AddressOfEntryPoint) +
                                " is in non-executable section " +
                                SectionName(r, *entry, fh));
  }

  *img = PeImage{fh, opt, dirs, sections};
  return CheckDebugEntry(r, rep, *img);
}

void CheckObject(const Reader& r, Report& rep) {
  CoffFileHeader fh;
  if (!r.Read(0, &fh)) {
    rep.Fail("malformed", "shorter than a COFF file header");
    return;
  }
  if (fh.Machine == 0 && fh.NumberOfSections == 0xFFFF) {
    rep.Fail("machine", "import or big-object COFF header; only plain x86-64 "
                        "COFF objects are checked");
    return;
  }
  if (fh.Machine != kMachineAmd64) {
    rep.Fail("machine", "machine is " + Hex(fh.Machine) + ", expected 0x8664 (x86-64)");
    return;
  }
  std::vector<SectionHeader> sections;
  if (!ReadSections(r, rep, sizeof(CoffFileHeader) + uint64_t{fh.SizeOfOptionalHeader},
                    fh, &sections)) {
    return;
  }
  for (const SectionHeader& sh : sections) {
    const std::string name = SectionName(r, sh, fh);
    if (IsObjectStaticCtorSection(name)) {
      rep.Fail("static-constructors",
               "section " + name + " is a static initialiser table, which nothing runs "
               "in a driver (global object with a constructor or a dynamic initialiser?)");
    }
  }
}

bool IsObjectFileName(const std::string& path) {
  auto ends_with = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = path[path.size() - n + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return ends_with(".obj") || ends_with(".o");
}

// Reads a regular file of at most kMaxInputSize bytes. A directory, device,
// FIFO or socket is refused without reading from it: opening with O_NONBLOCK
// keeps a FIFO with no writer from blocking, and /dev/zero is never read.
constexpr uint64_t kMaxInputSize = uint64_t{256} << 20;

bool ReadInput(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *why = std::string("cannot open: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "cannot open: a directory, not a regular file"
                               : "cannot open: not a regular file (a device, FIFO or socket)";
    ok = false;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxInputSize) {
    *why = "cannot open: " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(kMaxInputSize) + " an image may have";
    ok = false;
  }
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out->size()) {
      ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = "read error";
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
  return ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: efi_image_check [--max-size N] [--application] [--debug-dir DIR] FILE...\n"
               "  FILE ending in .obj/.o: x86-64 COFF object, checked for static "
               "initialisers\n"
               "  any other FILE: PE32+ EFI boot service driver image\n"
               "  --max-size N: fail images larger than N bytes\n"
               "  --application: images are EFI applications (subsystem 10)\n"
               "  --debug-dir DIR: each image's debug file (named by its CodeView entry)\n"
               "    is DIR/<name>; its loaded sections must be the image's\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const uint16_t probe = 1;
  uint8_t first_byte;
  std::memcpy(&first_byte, &probe, 1);
  if (first_byte != 1) {
    std::fprintf(stderr, "efi_image_check: must run on a little-endian host\n");
    return 2;
  }

  uint64_t max_size = 0;
  bool have_max = false;
  uint16_t subsystem = kSubsystemEfiBootServiceDriver;
  std::string debug_dir;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--max-size" || StartsWith(a, "--max-size=")) {
      std::string v;
      if (a == "--max-size") {
        if (i + 1 >= argc) return Usage();
        v = argv[++i];
      } else {
        v = a.substr(std::strlen("--max-size="));
      }
      char* end = nullptr;
      max_size = std::strtoull(v.c_str(), &end, 0);
      if (v.empty() || *end != '\0' || v[0] == '-') {
        std::fprintf(stderr, "efi_image_check: bad --max-size value '%s'\n", v.c_str());
        return 2;
      }
      have_max = true;
    } else if (a == "--application") {
      subsystem = kSubsystemEfiApplication;
    } else if (a == "--debug-dir") {
      if (i + 1 >= argc) return Usage();
      debug_dir = argv[++i];
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (a == "--") {
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
    } else if (StartsWith(a, "-") && a != "-") {
      std::fprintf(stderr, "efi_image_check: unknown option '%s'\n", a.c_str());
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Usage();

  bool io_error = false;
  bool any_failed = false;
  for (const std::string& path : files) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadInput(path, &bytes, &why)) {
      std::fprintf(stderr, "efi_image_check: %s: %s\n", path.c_str(), why.c_str());
      io_error = true;
      continue;
    }
    Report rep(path);
    Reader reader(bytes);
    const bool object = IsObjectFileName(path);
    if (object) {
      CheckObject(reader, rep);
    } else {
      PeImage img;
      const std::string symbol_file = CheckImage(reader, rep, subsystem, &img);
      if (!debug_dir.empty() && !symbol_file.empty()) {
        std::vector<uint8_t> debug_bytes;
        const std::string debug_path = debug_dir + "/" + symbol_file;
        if (!ReadInput(debug_path, &debug_bytes, &why)) {
          rep.Fail("debug-file", debug_path + ": " + why);
        } else {
          CheckDebugFile(reader, img, Reader(debug_bytes), rep, debug_path);
        }
      }
      if (have_max && bytes.size() > max_size) {
        rep.Fail("max-size", std::to_string(bytes.size()) + " bytes exceeds --max-size " +
                                 std::to_string(max_size));
      }
    }
    std::printf("%s: %zu bytes, %s, %s\n", path.c_str(), bytes.size(),
                object ? "COFF object" : "PE32+ image", rep.failures() ? "FAILED" : "OK");
    if (rep.failures()) any_failed = true;
  }
  std::fflush(stdout);
  if (io_error) return 2;
  return any_failed ? 1 : 0;
}
