// Drives the efi_image_check executable over a real driver image
// (EFI_SAMPLE_IMAGE) and over copies of it broken one field at a time. The
// offsets are found here by walking the PE/COFF headers independently of the
// tool's own parser, so a parser mistake cannot hide itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef EFI_SAMPLE_IMAGE
#error "EFI_SAMPLE_IMAGE must name a built EFI boot service driver image"
#endif
#ifndef EFI_SAMPLE_DEBUG_DIR
#error "EFI_SAMPLE_DEBUG_DIR must name the folder of the sample image's debug file"
#endif
#ifndef EFI_IMAGE_CHECK_EXE
#error "EFI_IMAGE_CHECK_EXE must name the efi_image_check executable"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT rather than ASSERT, so a missing file gives an empty vector instead of ending here;
// callers such as SetUp then stop on their own size check.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

uint16_t Get16(const Bytes& b, size_t off) {
  // Reads little-endian, as PE/COFF stores fields. vector::at throws std::out_of_range past the
  // end, so an offset taken from a broken header fails the test instead of reading stray memory.
  return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}
uint32_t Get32(const Bytes& b, size_t off) {
  // Two 16-bit halves, low half first: bytes 78 56 34 12 give 0x12345678.
  return uint32_t{Get16(b, off)} | (uint32_t{Get16(b, off + 2)} << 16);
}
void Put16(Bytes& b, size_t off, uint16_t v) {
  // Writes the low byte first, mirroring Get16, so Put16 then Get16 at the same offset returns the
  // value written.
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t off, uint32_t v) {
  Put16(b, off, static_cast<uint16_t>(v));
  Put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

// PE/COFF section flags IMAGE_SCN_MEM_EXECUTE and IMAGE_SCN_MEM_WRITE, tested in the
// Characteristics word at section header offset 36.
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnWrite = 0x80000000;

// Field offsets of one PE32+ image, located from e_lfanew onwards.
struct Layout {
  size_t pe;        // "PE\0\0"
  size_t coff;      // COFF file header
  size_t opt;       // optional header
  size_t dirs;      // data directory array
  size_t sections;  // section table
  uint16_t nsections;

  explicit Layout(const Bytes& b) {
    // e_lfanew at 0x3C of the MZ header gives the file offset of the "PE\0\0" signature.
    pe = Get32(b, 0x3C);
    coff = pe + 4;
    // The COFF file header is 20 bytes, so the optional header follows it directly.
    opt = coff + 20;
    // 112 is the fixed part of a PE32+ optional header, ending with NumberOfRvaAndSizes at opt +
    // 108; the 8-byte data directories start right after it.
    dirs = opt + 112;
    nsections = Get16(b, coff + 2);
    // The section table starts SizeOfOptionalHeader (COFF offset 16) bytes after the optional
    // header, not at a fixed place. This lets a test that shrinks the optional header move the
    // table too.
    sections = opt + Get16(b, coff + 16);
  }
  size_t Machine() const { return coff; }
  size_t Magic() const { return opt; }
  size_t EntryPoint() const { return opt + 16; }
  size_t SectionAlignment() const { return opt + 32; }
  size_t Subsystem() const { return opt + 68; }
  size_t DllCharacteristics() const { return opt + 70; }
  // Each directory is an 8-byte RVA and size pair. Index 1 is imports, 5 base relocations, 6
  // debug.
  size_t Dir(int index) const { return dirs + 8 * static_cast<size_t>(index); }
  // Section headers are 40 bytes each. VirtualSize is at +8, VirtualAddress at +12, SizeOfRawData
  // at +16, PointerToRawData at +20 and Characteristics at +36.
  size_t Section(int i) const { return sections + 40 * static_cast<size_t>(i); }
  static size_t SecVirtualAddress(size_t sec) { return sec + 12; }
  static size_t SecCharacteristics(size_t sec) { return sec + 36; }
  // Index of the first section whose characteristics match (mask, want), or -1.
  int FindSection(const Bytes& b, uint32_t mask, uint32_t want) const {
    for (int i = 0; i < nsections; ++i) {
      // With mask kScnExecute, want kScnExecute finds the first code section and want 0 finds the
      // first non-executable one.
      if ((Get32(b, SecCharacteristics(Section(i))) & mask) == want) return i;
    }
    return -1;
  }
};

struct RunResult {
  int exit_code;
  // The tool's two streams are merged by "2>&1" in RunCheck, so order between them follows the
  // tool's own flushing.
  std::string output;  // stdout and stderr together
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Inside single quotes the shell takes nothing literally except the closing quote. So each '
    // becomes '\'' (close, escaped quote, reopen): a'b turns into 'a'\''b'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

RunResult RunCheck(const std::vector<std::string>& args) {
  std::string cmd = Quote(EFI_IMAGE_CHECK_EXE);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " 2>&1";
  // exit_code stays -1 when popen fails or when the tool did not exit normally (for example,
  // killed by a signal).
  RunResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string TempPath(const std::string& name) {
  // The process id is part of the name, so two test processes sharing the same TempDir write
  // different files.
  return testing::TempDir() + "efi_image_check_" + std::to_string(getpid()) + "_" + name;
}

class ImageCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = ReadFile(EFI_SAMPLE_IMAGE);
    // 0x40 bytes are needed to cover e_lfanew at 0x3C, which every Layout reads.
    ASSERT_GT(image_.size(), 0x40u);
    ASSERT_EQ(image_[0], 'M');
    ASSERT_EQ(image_[1], 'Z');
  }
  // Writes a copy of the sample image with `patch` applied, runs the tool on
  // it and expects it to be rejected with `check` named in the output.
  void ExpectRejected(const std::string& name, const std::function<void(Bytes&)>& patch,
                      const std::string& check) {
    Bytes copy = image_;
    patch(copy);
    // A patch that leaves the bytes unchanged would make the rejection test the sample itself;
    // this stops such a case from passing or failing for the wrong reason.
    ASSERT_NE(copy, image_) << name << ": patch changed nothing";
    const std::string path = TempPath(name + ".efi");
    WriteFile(path, copy);
    RunResult r = RunCheck({path});
    // Exit code 1 means the file was read but a check failed; exit code 2 is kept for files that
    // cannot be opened (see InputCheckTest).
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // Matches the exact "<path>: FAILED <check>:" form, so a failure of a different check does not
    // count.
    EXPECT_NE(r.output.find(path + ": FAILED " + check + ":"), std::string::npos)
        << "expected check '" << check << "' to fail; output:\n" << r.output;
    std::remove(path.c_str());
  }
  Bytes image_;
};

TEST_F(ImageCheckTest, SampleImagePassesAndReportsItsSize) {
  RunResult r = RunCheck({EFI_SAMPLE_IMAGE});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The whole output must be exactly this one line, so any extra warning breaks the test.
  EXPECT_EQ(r.output, std::string(EFI_SAMPLE_IMAGE) + ": " + std::to_string(image_.size()) +
                          " bytes, PE32+ image, OK\n");
}

TEST_F(ImageCheckTest, MaxSizeIsInclusive) {
  const std::string exact = std::to_string(image_.size());
  const std::string under = std::to_string(image_.size() - 1);
  // A limit equal to the file size passes and one less fails, which fixes the bound as inclusive.
  EXPECT_EQ(RunCheck({"--max-size", exact, EFI_SAMPLE_IMAGE}).exit_code, 0);
  RunResult r = RunCheck({"--max-size", under, EFI_SAMPLE_IMAGE});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("FAILED max-size:"), std::string::npos) << r.output;
}

TEST_F(ImageCheckTest, RejectsWrongSubsystem) {
  Layout l(image_);
  // In PE/COFF, subsystem 10 is an EFI application, not the boot service driver the sample is
  // built as.
  ExpectRejected("subsystem", [&](Bytes& b) { Put16(b, l.Subsystem(), 10); }, "subsystem");
}

TEST_F(ImageCheckTest, RejectsImportDirectory) {
  Layout l(image_);
  ExpectRejected("imports",
                 [&](Bytes& b) {
                   // Points the import directory at the first section's start, with size 20 (one
                   // import descriptor), so it lands inside mapped data.
                   Put32(b, l.Dir(1), Get32(b, Layout::SecVirtualAddress(l.Section(0))));
                   Put32(b, l.Dir(1) + 4, 20);
                 },
                 "no-imports");
}

TEST_F(ImageCheckTest, RejectsWritableExecutableSection) {
  Layout l(image_);
  const int code = l.FindSection(image_, kScnExecute, kScnExecute);
  ASSERT_GE(code, 0) << "sample image has no executable section";
  ExpectRejected("wx",
                 [&](Bytes& b) {
                   size_t at = Layout::SecCharacteristics(l.Section(code));
                   // ORs the write flag into the code section, keeping its execute flag: the
                   // section becomes both writable and executable.
                   Put32(b, at, Get32(b, at) | kScnWrite);
                 },
                 "wx-section");
}

TEST_F(ImageCheckTest, RejectsForeignMachine) {
  Layout l(image_);
  // 0xAA64 is the PE/COFF machine value for ARM64.
  ExpectRejected("machine", [&](Bytes& b) { Put16(b, l.Machine(), 0xAA64); }, "machine");
}

// The sample may or may not carry relocations (lld writes no .reloc when
// nothing needs fixing up), so each fault below is built to change the
// image either way.
TEST_F(ImageCheckTest, RejectsStrippedRelocations) {
  Layout l(image_);
  ExpectRejected("stripped",
                 [&](Bytes& b) {
                   // Bit 0x0001 of the COFF Characteristics (offset 18) is
                   // IMAGE_FILE_RELOCS_STRIPPED. Setting it changes the image whether or not the
                   // sample has a .reloc section.
                   Put16(b, l.coff + 18, static_cast<uint16_t>(Get16(b, l.coff + 18) | 0x0001));
                 },
                 "base-relocations");
}

TEST_F(ImageCheckTest, RejectsRelocSectionWithoutDirectory) {
  Layout l(image_);
  ExpectRejected("relocnodir",
                 [&](Bytes& b) {
                   Put32(b, l.Dir(5), 0);
                   Put32(b, l.Dir(5) + 4, 0);
                   // Renames the last section to ".reloc" while the relocation directory is
                   // cleared, so a reloc section exists with no directory naming it.
                   std::memcpy(&b[l.Section(l.nsections - 1)], ".reloc\0\0", 8);
                 },
                 "base-relocations");
}

TEST_F(ImageCheckTest, RejectsEmptyRelocationDirectory) {
  Layout l(image_);
  ExpectRejected("emptyreloc",
                 [&](Bytes& b) {
                   // A nonzero RVA 8 bytes into the first section, but size 0: the directory is
                   // present yet empty.
                   Put32(b, l.Dir(5), Get32(b, Layout::SecVirtualAddress(l.Section(0))) + 8);
                   Put32(b, l.Dir(5) + 4, 0);
                 },
                 "base-relocations");
}

TEST_F(ImageCheckTest, RejectsRelocationDirectoryOutsideSections) {
  Layout l(image_);
  ExpectRejected("relocoutside",
                 [&](Bytes& b) {
                   // 0x7FFFF000 lies far past any section of a small driver, so the directory
                   // points at nothing loaded.
                   Put32(b, l.Dir(5), 0x7FFFF000);
                   Put32(b, l.Dir(5) + 4, 12);
                 },
                 "base-relocations");
}

TEST_F(ImageCheckTest, RejectsMissingNxCompat) {
  Layout l(image_);
  ExpectRejected("nonx",
                 [&](Bytes& b) {
                   Put16(b, l.DllCharacteristics(),
                         static_cast<uint16_t>(Get16(b, l.DllCharacteristics()) & ~0x0100));
                 },
                 "nx-compat");
}

TEST_F(ImageCheckTest, RejectsSmallSectionAlignment) {
  Layout l(image_);
  // 512-byte section alignment, below a 4096-byte page.
  ExpectRejected("align", [&](Bytes& b) { Put32(b, l.SectionAlignment(), 0x200); },
                 "section-alignment");
}

TEST_F(ImageCheckTest, RejectsUnalignedSectionAddress) {
  Layout l(image_);
  ExpectRejected("secva",
                 [&](Bytes& b) {
                   size_t at = Layout::SecVirtualAddress(l.Section(l.nsections - 1));
                   // Moving the last section by 0x200 leaves its address off any alignment larger
                   // than 0x200.
                   Put32(b, at, Get32(b, at) + 0x200);
                 },
                 "section-alignment");
}

TEST_F(ImageCheckTest, RejectsEntryPointInDataSection) {
  Layout l(image_);
  const int data = l.FindSection(image_, kScnExecute, 0);
  ASSERT_GE(data, 0) << "sample image has no non-executable section";
  ExpectRejected("entry",
                 [&](Bytes& b) {
                   // The entry point becomes the first byte of a non-executable section, so it
                   // still lies inside the image.
                   Put32(b, l.EntryPoint(), Get32(b, Layout::SecVirtualAddress(l.Section(data))));
                 },
                 "entry-point");
}

TEST_F(ImageCheckTest, EntryPointMayBeTheLastByteOfItsSectionButNoFurther) {
  Layout l(image_);
  const int text = l.FindSection(image_, kScnExecute, kScnExecute);
  ASSERT_GE(text, 0) << "sample image has no executable section";
  const size_t sec = l.Section(text);
  const uint32_t va = Get32(image_, Layout::SecVirtualAddress(sec));
  // The loaded size is VirtualSize, falling back to SizeOfRawData when VirtualSize is 0.
  const uint32_t span = Get32(image_, sec + 8) != 0 ? Get32(image_, sec + 8) : Get32(image_, sec + 16);
  // For example, va 0x1000 and span 0x2345 accept 0x3344 and reject 0x3345. With span a multiple
  // of 4096, va + span could be the next section's first byte, and that may be code.
  ASSERT_NE(span % 4096, 0u) << "the byte after the section must lie in the gap before the next";
  Bytes last = image_;
  Put32(last, l.EntryPoint(), va + span - 1);
  const std::string path = TempPath("entry_last.efi");
  WriteFile(path, last);
  RunResult r = RunCheck({path});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::remove(path.c_str());
  ExpectRejected("entry_past", [&](Bytes& b) { Put32(b, l.EntryPoint(), va + span); }, "entry-point");
}

TEST_F(ImageCheckTest, AnOptionalHeaderOfJustItsFixedPartIsRead) {
  // No data directories: SizeOfOptionalHeader 112, NumberOfRvaAndSizes 0,
  // the section table moved up to follow the fixed part. Read right, such an
  // image fails one check only: with no directories it has no debug entry.
  Layout l(image_);
  Bytes bare = image_;
  Put16(bare, l.coff + 16, 112);
  Put32(bare, l.opt + 108, 0);
  // Copies from image_ rather than bare, so the overlap of source and destination does not matter.
  // With 16 directories (SizeOfOptionalHeader 240) the table moves up by 128 bytes.
  std::memmove(&bare[l.opt + 112], &image_[l.sections], 40 * size_t{l.nsections});
  const std::string path = TempPath("bare_optional.efi");
  WriteFile(path, bare);
  RunResult r = RunCheck({path});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find(path + ": FAILED debug-entry: no debug directory"), std::string::npos) << r.output;
  size_t failed = 0;
  // Counts every ": FAILED " in the output to prove debug-entry is the only check that failed.
  for (size_t at = r.output.find(": FAILED "); at != std::string::npos; at = r.output.find(": FAILED ", at + 1)) {
    ++failed;
  }
  EXPECT_EQ(failed, 1u) << r.output;
  std::remove(path.c_str());
  ExpectRejected("optional_short", [&](Bytes& b) {
    b = bare;
    // 110 is shorter than the 112-byte fixed part, so the header cannot hold its own fields.
    Put16(b, l.coff + 16, 110);
  }, "malformed");
}

TEST_F(ImageCheckTest, RejectsSectionDataPastTheEndOfTheFile) {
  Layout l(image_);
  const int text = l.FindSection(image_, kScnExecute, kScnExecute);
  ASSERT_GE(text, 0);
  const size_t sec = l.Section(text);
  const uint32_t ptr = Get32(image_, sec + 20);
  // A code section with SizeOfRawData 0 would make the size patches below meaningless.
  ASSERT_NE(Get32(image_, sec + 16), 0u) << "the code section holds raw data";
  // Its data made to end one byte past the file, and to start at the file's end.
  ExpectRejected("raw_past", [&](Bytes& b) { Put32(b, sec + 16, static_cast<uint32_t>(b.size()) - ptr + 1); },
                 "malformed");
  // PointerToRawData equal to the file size: the data starts at EOF while its size is still
  // nonzero.
  ExpectRejected("raw_far", [&](Bytes& b) { Put32(b, sec + 20, static_cast<uint32_t>(b.size())); }, "malformed");
  // Ending exactly at the file's end is fine.
  Bytes exact = image_;
  // ptr + size == file size, the last allowed end.
  Put32(exact, sec + 16, static_cast<uint32_t>(exact.size()) - ptr);
  const std::string path = TempPath("raw_exact.efi");
  WriteFile(path, exact);
  EXPECT_EQ(RunCheck({path}).exit_code, 0);
  std::remove(path.c_str());
}

TEST_F(ImageCheckTest, RejectsCrtSection) {
  Layout l(image_);
  const int data = l.FindSection(image_, kScnExecute, 0);
  ASSERT_GE(data, 0);
  // The first non-executable section is renamed ".CRT", the section where MSVC-style static
  // constructor tables live.
  ExpectRejected("crt",
                 [&](Bytes& b) { std::memcpy(&b[l.Section(data)], ".CRT\0\0\0\0", 8); },
                 "static-constructors");
}

TEST_F(ImageCheckTest, RejectsBrokenSignatures) {
  Layout l(image_);
  ExpectRejected("mz", [&](Bytes& b) { b[0] = 'X'; }, "mz-header");
  // Breaks the 'E' of "PE\0\0".
  ExpectRejected("pe", [&](Bytes& b) { b[l.pe + 1] = 'X'; }, "pe-signature");
  // 0x10B is the PE32 (32-bit) optional header magic, in place of PE32+'s 0x20B.
  ExpectRejected("pe32", [&](Bytes& b) { Put16(b, l.Magic(), 0x10B); }, "pe32plus-magic");
}

TEST_F(ImageCheckTest, RejectsTruncatedImageWithoutCrashing) {
  Layout l(image_);
  // Cuts the file 40 bytes into the optional header, so later field reads run past the end.
  ExpectRejected("trunc_opt", [&](Bytes& b) { b.resize(l.opt + 40); }, "malformed");
  // Cuts the file 10 bytes into the last section header.
  ExpectRejected("trunc_sec", [&](Bytes& b) { b.resize(l.Section(l.nsections - 1) + 10); },
                 "malformed");
}

TEST_F(ImageCheckTest, ReportsEachFileAndFailsIfAnyFails) {
  Bytes bad = image_;
  // 12 is the EFI runtime driver subsystem. The file stays a valid PE32+, so its line still shows
  // size and kind before FAILED.
  Put16(bad, Layout(bad).Subsystem(), 12);
  const std::string bad_path = TempPath("mixed_bad.efi");
  WriteFile(bad_path, bad);
  RunResult r = RunCheck({EFI_SAMPLE_IMAGE, bad_path});
  // One good file and one bad file give exit code 1, not 0.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find(std::string(EFI_SAMPLE_IMAGE) + ": " +
                          std::to_string(image_.size()) + " bytes, PE32+ image, OK"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(bad_path + ": " + std::to_string(bad.size()) +
                          " bytes, PE32+ image, FAILED"),
            std::string::npos)
      << r.output;
  std::remove(bad_path.c_str());
}

TEST(InputCheckTest, RefusesWhatIsNotARegularFileWithoutReadingIt) {
  const std::string dir = TempPath("dir");
  const std::string fifo = TempPath("fifo");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // no writer: a blocking read would wait forever
  const struct {
    std::string path;
    const char* cause;
  } cases[] = {
      {dir, "a directory, not a regular file"},
      {"/dev/zero", "not a regular file"},  // endless: read to the end, it exhausts memory
      {fifo, "not a regular file"},
  };
  for (const auto& c : cases) {
    RunResult r = RunCheck({c.path});
    // Exit code 2, unlike 1 for failed checks: these paths are refused before any bytes are read.
    EXPECT_EQ(r.exit_code, 2) << c.path << ": " << r.output;
    EXPECT_NE(r.output.find(c.path + ": cannot open: " + c.cause), std::string::npos)
        << c.path << ": " << r.output;
  }
  // Cleanup runs only if no ASSERT above stopped the test, since EXPECT failures fall through to
  // here.
  rmdir(dir.c_str());
  std::remove(fifo.c_str());
}

// ---- COFF objects, built byte by byte ----

// An x86-64 COFF object with the given section names, no symbols. Names longer
// than 8 bytes go to the string table as "/<offset>".
Bytes MakeObject(const std::vector<std::string>& names, uint16_t machine = 0x8664) {
  // 20-byte COFF file header followed by one 40-byte header per section, all zero apart from the
  // fields set below. Sections get no raw data.
  Bytes b(20 + 40 * names.size(), 0);
  // The string table starts with its own 4-byte length, so the first long name lands at offset 4
  // and is written as "/4".
  Bytes strtab(4, 0);
  Put16(b, 0, machine);
  Put16(b, 2, static_cast<uint16_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    size_t sec = 20 + 40 * i;
    std::string inline_name = names[i];
    if (names[i].size() > 8) {
      inline_name = "/" + std::to_string(strtab.size());
      strtab.insert(strtab.end(), names[i].begin(), names[i].end());
      strtab.push_back(0);
    }
    std::memcpy(&b[sec], inline_name.data(), inline_name.size());
    Put32(b, sec + 36, 0x40000040);  // initialised data, readable
  }
  // With no symbols, NumberOfSymbols (offset 12) stays 0 and the string table starts right where
  // the symbol table would, at the end of the section headers.
  Put32(b, 8, static_cast<uint32_t>(b.size()));  // PointerToSymbolTable (0 symbols)
  // The length field counts itself. One 26-byte name plus its NUL gives 4 + 27 = 31.
  Put32(strtab, 0, static_cast<uint32_t>(strtab.size()));
  b.insert(b.end(), strtab.begin(), strtab.end());
  return b;
}

RunResult CheckObjectBytes(const std::string& name, const Bytes& obj) {
  const std::string path = TempPath(name + ".obj");
  WriteFile(path, obj);
  RunResult r = RunCheck({path});
  // The file is removed before returning, so later runs do not see it.
  std::remove(path.c_str());
  return r;
}

TEST(ObjectCheckTest, AcceptsObjectWithoutInitialisers) {
  RunResult r = CheckObjectBytes(
      "clean", MakeObject({".text", ".data", ".bss", ".rdata", ".text$mn_long_section_name"}));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("COFF object, OK"), std::string::npos) << r.output;
}

TEST(ObjectCheckTest, RejectsStaticInitialiserSections) {
  // The third name is longer than 8 bytes, so it goes through "/<offset>" and the string table.
  for (const char* crt : {".CRT$XCU", ".CRT$XIA", ".CRT$XCA_with_long_name"}) {
    RunResult r = CheckObjectBytes("crt", MakeObject({".text", crt, ".data"}));
    EXPECT_EQ(r.exit_code, 1) << crt << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string("FAILED static-constructors: section ") + crt),
              std::string::npos)
        << r.output;
  }
}

TEST(ObjectCheckTest, RejectsForeignMachine) {
  // 0x014C is the i386 machine value.
  RunResult r = CheckObjectBytes("i386", MakeObject({".text"}, 0x014C));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("FAILED machine:"), std::string::npos) << r.output;
}

}  // namespace

// ---- The CodeView debug entry and the debug file ----
//
// Offsets within the sample's debug directory entry and CodeView data, as
// PE/COFF and the RSDS format fix them.
namespace {

constexpr size_t kDebugDirIndex = 6;
// Fields of the 28-byte IMAGE_DEBUG_DIRECTORY: Type at 12, SizeOfData at 16, AddressOfRawData at
// 20, PointerToRawData at 24.
constexpr size_t kEntrySizeOfData = 16, kEntryAddressOfRawData = 20, kEntryPointerToRawData = 24;
// RSDS layout: 4-byte signature, 16-byte GUID, 4-byte age, then the NUL-terminated file name.
constexpr size_t kRsdsName = 24;

// File offset of a loaded RVA, found through the section table.
size_t FileOffsetOf(const Bytes& b, const Layout& l, uint32_t rva) {
  for (int i = 0; i < l.nsections; ++i) {
    const size_t sec = l.Section(i);
    // For example, va 0x1000, raw size 0x400 and PointerToRawData 0x600 map RVA 0x1010 to file
    // offset 0x610. SizeOfRawData, not VirtualSize, bounds the match, so only bytes present in the
    // file are found.
    const uint32_t va = Get32(b, sec + 12), size = Get32(b, sec + 16);
    if (rva >= va && rva < va + size) return Get32(b, sec + 20) + (rva - va);
  }
  ADD_FAILURE() << "RVA " << rva << " is in no section's raw data";
  // After ADD_FAILURE the test goes on with offset 0, and its later checks then fail.
  return 0;
}

}  // namespace

class DebugEntryCheckTest : public ImageCheckTest {
 protected:
  void SetUp() override {
    ImageCheckTest::SetUp();
    Layout l(image_);
    // Only the first entry of the debug directory is used.
    entry_ = FileOffsetOf(image_, l, Get32(image_, l.Dir(kDebugDirIndex)));
    data_ = Get32(image_, entry_ + kEntryPointerToRawData);
    // Reads up to the NUL, so name_ excludes the terminator.
    name_ = std::string(reinterpret_cast<const char*>(&image_.at(data_ + kRsdsName)));
    // Debug type 2 is IMAGE_DEBUG_TYPE_CODEVIEW.
    ASSERT_EQ(Get32(image_, entry_ + 12), 2u) << "the first debug entry is not CodeView";
    ASSERT_EQ(std::memcmp(&image_.at(data_), "RSDS", 4), 0);
  }
  size_t entry_ = 0, data_ = 0;
  std::string name_;
};

TEST_F(DebugEntryCheckTest, SampleNamesItsOwnDebugFileByPlainName) {
  const std::string file = EFI_SAMPLE_IMAGE;
  // Takes the text after the last '/' and drops its last four characters: "/out/Foo.efi" gives
  // "Foo".
  const std::string stem = file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 5);
  EXPECT_EQ(name_, stem + ".debug");
}

TEST_F(DebugEntryCheckTest, RejectsEachWayTheEntryCanFailToNameTheSymbolFile) {
  Layout l(image_);
  // name_end indexes the NUL, so name_end - 1 is the last letter of ".debug".
  const size_t name_end = data_ + kRsdsName + name_.size();  // the NUL
  const struct {
    const char* name;
    // Applied to a copy of image_ by ExpectRejected, which also checks that the patch changed
    // something.
    std::function<void(Bytes&)> patch;
    const char* check;
  } cases[] = {
      {"no_debug_dir", [&](Bytes& b) { Put32(b, l.Dir(kDebugDirIndex) + 4, 0); }, "debug-entry"},
      {"half_entry", [&](Bytes& b) { Put32(b, l.Dir(kDebugDirIndex) + 4, 27); }, "debug-entry"},
      {"nb10", [&](Bytes& b) { std::memcpy(&b[data_], "NB10", 4); }, "debug-entry"},
      {"path", [&](Bytes& b) { b[data_ + kRsdsName] = '/'; }, "debug-entry"},
      {"drive", [&](Bytes& b) { b[data_ + kRsdsName + 1] = ':'; }, "debug-entry"},
      {"not_debug", [&](Bytes& b) { b[name_end - 1] = 'x'; }, "debug-entry"},
      {"unterminated",
       [&](Bytes& b) { Put32(b, entry_ + kEntrySizeOfData, static_cast<uint32_t>(kRsdsName + name_.size())); },
       "debug-entry"},
      {"data_not_loaded", [&](Bytes& b) { Put32(b, entry_ + kEntryAddressOfRawData, 0x7FFFF000); }, "debug-entry"},
      {"file_offset_off", [&](Bytes& b) { Put32(b, entry_ + kEntryPointerToRawData, static_cast<uint32_t>(data_ + 4)); },
       "debug-entry"},
      {"not_codeview", [&](Bytes& b) { Put32(b, entry_ + 12, 16); }, "debug-entry"},
      {"dwarf_left", [&](Bytes& b) { std::memcpy(&b[l.Section(l.nsections - 1)], ".debug_i", 8); }, "debug-stripped"},
      {"symbol_table", [&](Bytes& b) { Put32(b, l.coff + 8, 0x100); }, "debug-stripped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRejected(std::string("debug_") + c.name, c.patch, c.check);
  }
}

// The debug file: the sample's own passes; a copy whose code differs by one
// byte (another build), whose DWARF is gone, or that is missing fails.
TEST_F(DebugEntryCheckTest, DebugFileMustLoadTheImagesBytesAndCarryDwarf) {
  const Bytes debug = ReadFile(std::string(EFI_SAMPLE_DEBUG_DIR) + "/" + name_);
  // The debug file holds the image's sections plus its DWARF, so it must be larger.
  ASSERT_GT(debug.size(), image_.size());
  RunResult ok = RunCheck({"--debug-dir", EFI_SAMPLE_DEBUG_DIR, EFI_SAMPLE_IMAGE});
  EXPECT_EQ(ok.exit_code, 0) << ok.output;

  Layout dl(debug);
  const int text = dl.FindSection(debug, kScnExecute, kScnExecute);
  ASSERT_GE(text, 0);
  // File offset of the debug file's code, whose first byte the "other_build" case flips.
  const size_t text_raw = Get32(debug, dl.Section(text) + 20);
  const struct {
    const char* name;
    std::function<void(Bytes&)> patch;  // nullptr: no debug file at all
  } cases[] = {
      {"other_build", [&](Bytes& d) { d.at(text_raw) ^= 0x01; }},
      {"no_dwarf", [&](Bytes& d) {
         for (int i = 0; i < dl.nsections; ++i) {
           // 0x02000000 is IMAGE_SCN_MEM_DISCARDABLE. Overwriting the second name byte of every
           // discardable section stops names such as ".debug_info" from matching, without changing
           // any size.
           if (Get32(d, dl.SecCharacteristics(dl.Section(i))) & 0x02000000) d[dl.Section(i) + 1] = 'X';
         }
       }},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TempPath(std::string("dbg_") + c.name);
    // Each case gets its own empty directory. In the "missing" case nothing is written to it, so
    // the file is absent.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Bytes copy = debug;
    if (c.patch) {
      c.patch(copy);
      // A patch that changed no byte would make the case identical to the passing run above.
      ASSERT_NE(copy, debug);
      WriteFile(dir + "/" + name_, copy);
    }
    RunResult r = RunCheck({"--debug-dir", dir, EFI_SAMPLE_IMAGE});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("FAILED debug-file:"), std::string::npos) << r.output;
    // Removing a file that was never written ("missing") just fails quietly.
    std::remove((dir + "/" + name_).c_str());
    rmdir(dir.c_str());
  }
}
