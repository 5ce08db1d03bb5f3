// fvpack against hostile and damaged inputs and output paths, through its
// command line: each is refused with exit status 1 and a message naming the
// file, the place and the cause, nothing is written and an old output is
// left as it was. And the bounds behind them, at their edges: LZMA unpacking
// that allocates as it decodes, the nesting depth of sections, the length
// and nesting of dependency expressions.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "Depex.h"
#include "FileIo.h"
#include "FvFixtures.h"

// The largest single allocation made while Probe is set: shows whether a
// reader sized its buffers by a header's claim or by what it decoded.
namespace {
bool gProbe = false;
size_t gLargest = 0;
}  // namespace

// The replacements pair malloc with free; GCC cannot see that through them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t Size) {
  if (gProbe) {
    gLargest = std::max(gLargest, Size);
  }
  if (void *Block = std::malloc(Size == 0 ? 1 : Size)) {
    return Block;
  }
  throw std::bad_alloc();
}
void operator delete(void *Block) noexcept { std::free(Block); }
void operator delete(void *Block, size_t) noexcept { std::free(Block); }

// liblzma allocates its dictionary with malloc: where no sanitizer owns
// malloc, this one sees those blocks too (glibc's own does the work).
// (GCC names its sanitizers with macros, clang through __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FVTEST_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(FVTEST_SANITIZED)
#define FVTEST_SEES_MALLOC 1
namespace {
size_t gLargestMalloc = 0;
}  // namespace
extern "C" void *__libc_malloc(size_t Size);
extern "C" void *malloc(size_t Size) {
  if (gProbe) {
    gLargestMalloc = std::max(gLargestMalloc, Size);
  }
  return __libc_malloc(Size);
}
#endif

namespace fvtest {
namespace {

// The largest allocation Body makes, and whether it threw a FormatError.
template <typename F>
size_t LargestAllocation(F &&Body, std::string *Refusal) {
  gLargest = 0;
  gProbe = true;
  *Refusal = RefusalOf(Body);
  gProbe = false;
  return gLargest;
}

Bytes GuidDefined(const uint8_t Definition[16], uint16_t Attributes, const Bytes &Data) {
  Bytes Body(Definition, Definition + 16);
  Body.push_back(24);  // data offset: the 24-byte header
  Body.push_back(0);
  Body.push_back(uint8_t(Attributes));
  Body.push_back(uint8_t(Attributes >> 8));
  Body.insert(Body.end(), Data.begin(), Data.end());
  return fvpack::MakeSection(0x02, Body);
}

constexpr uint8_t LZMA_GUID[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                                   0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};
constexpr uint8_t PLAIN_GUID[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A freeform file whose one section nests Depth GUID-defined sections (no
// processing required) around a raw one.
Bytes NestedFile(int Depth) {
  Bytes Section = fvpack::MakeSection(0x19, Bytes(8, 0x5A));
  for (int Level = 0; Level < Depth; Level++) {
    Section = GuidDefined(PLAIN_GUID, 0, Section);
  }
  return fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x02, Section);
}

// A driver file whose DXE_DEPEX section is Code.
Bytes DepexFile(const Bytes &Code) {
  return fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x07, fvpack::MakeSection(0x13, Code));
}

// TRUE, Nots NOT opcodes, END.
Bytes NotChain(size_t Nots) {
  Bytes Code(Nots + 2, 0x05);
  Code.front() = 0x06;
  Code.back() = 0x08;
  return Code;
}

// An LZMA stream of Size bytes of text whose header states Stated.
Bytes LzmaClaiming(size_t Size, uint64_t Stated) {
  Bytes Data(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Index] = uint8_t("flash "[Index % 6]);
  }
  Bytes Packed = fvpack::LzmaCompress(Data, 0x5D, 1 << 24);
  for (int Index = 0; Index < 8; Index++) {
    Packed[5 + Index] = uint8_t(Stated >> (8 * Index));
  }
  return Packed;
}

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/fvpack-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
  }
  void TearDown() override { std::system(("rm -rf " + Dir).c_str()); }

  std::string Path(const std::string &Name) const { return Dir + "/" + Name; }

  std::string Put(const std::string &Name, const Bytes &Data) {
    std::ofstream Out(Path(Name), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
    return Path(Name);
  }

  // Runs Prefix + fvpack + Args in a shell; returns the exit status (-1 when
  // a signal ended it), stderr in Errors.
  int Run(const std::vector<std::string> &Args, const std::string &Prefix = "") {
    std::string Command = Prefix + FVPACK_EXE;
    for (const std::string &Arg : Args) {
      Command += " '" + Arg + "'";
    }
    int Status = std::system((Command + " >" + Path("out.txt") + " 2>" + Path("err.txt")).c_str());
    std::ifstream In(Path("err.txt"));
    Errors.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  std::vector<std::string> Copies() const {
    std::vector<std::string> Names;
    DIR *Handle = opendir(Dir.c_str());
    while (dirent *Entry = readdir(Handle)) {
      if (std::string(Entry->d_name).find(".tmp.") != std::string::npos) {
        Names.push_back(Entry->d_name);
      }
    }
    closedir(Handle);
    return Names;
  }

  // The inputs the tables name.
  void MakeInputs() {
    ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    int Huge = open(Path("huge.fd").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(Huge, 0);
    ASSERT_EQ(ftruncate(Huge, (off_t(256) << 20) + 1), 0);  // sparse: costs no disk
    close(Huge);
    MiniFlash Flash = MakeMiniFlash();
    Put("base.fd", Flash.Image);
    Put("a.ffs", DriverFile("FirstDxe", GUID_A));
    Put("some.efi", TinyPe32(0x11));
    std::ofstream(Path("SomeDxe.manifest")) << "guid = " << GUID_B << "\nversion = 1.0\ndepex = TRUE\n";

    Put("bomb.ffs", fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x02,
                                        GuidDefined(LZMA_GUID, 1, LzmaClaiming(64, 0xFFFFFFFFull))));
    Put("deep.ffs", NestedFile(1000));
    Put("longdepex.ffs", DepexFile(NotChain(100000)));
    Put("cut.fd", Bytes(Flash.Image.begin(), Flash.Image.begin() + Flash.OuterLength));
    Bytes Trailing = Flash.Image;
    TrailingAt = Trailing.size();
    Trailing.resize(Trailing.size() + 0x1000, 0xFF);
    Put("trailing.fd", Trailing);
    Bytes NoTop = Bytes(Flash.Image.begin(), Flash.Image.begin() + Flash.OuterLength);
    Bytes Plain = fvpack::MakeVolume({fvpack::MakeFfsFile(Guid::Parse(GUID_B), 0x01, Bytes(0x100, 0x5A))});
    NoTop.insert(NoTop.end(), Plain.begin(), Plain.end());
    Put("notop.fd", NoTop);
    MiniFlash CoreLess = MakeMiniFlash([](MiniFlashOptions &O) { O.WithPeiCore = false; });
    Put("lone.fv", Bytes(CoreLess.Image.begin(), CoreLess.Image.begin() + CoreLess.OuterLength));
    Put("lowtop.fv", fvpack::MakeVolume({fvpack::MakeFfsFile(Guid::Parse(GUID_VOLUME_TOP), 0x01, Bytes(0x28, 0x90)),
                                         fvpack::MakeFfsFile(Guid::Parse(GUID_B), 0x01, Bytes(0x100, 0x5A))}));
  }

  std::string Dir;
  std::string Errors;
  size_t TrailingAt = 0;
};

struct InputCase {
  const char *What;
  std::vector<std::string> Args;  // "@name": the file of that name in the test's directory
  std::vector<std::string> Expect;
};

TEST_F(HostileInput, RefusesEachBadInputNamingFilePlaceAndCause) {
  MakeInputs();
  char TrailingVolume[32];
  std::snprintf(TrailingVolume, sizeof(TrailingVolume), "region at 0x%zX", TrailingAt);
  const InputCase Cases[] = {
      {"a directory to check", {"check", "@adir"}, {"@adir", "a directory"}},
      {"/dev/zero to check", {"check", "/dev/zero"}, {"/dev/zero", "a character device"}},
      {"a FIFO with no writer to check", {"check", "@fifo"}, {"@fifo", "a FIFO"}},
      {"a file over 256 MiB", {"check", "@huge.fd"}, {"@huge.fd", "0x10000001 bytes", "more than the 0x10000000"}},
      {"a directory as insert's base", {"insert", "--base", "@adir", "-o", "@out.fd", "@a.ffs"}, {"@adir", "a directory"}},
      {"a FIFO as insert's file", {"insert", "--base", "@base.fd", "-o", "@out.fd", "@fifo"}, {"@fifo", "a FIFO"}},
      {"/dev/zero as a volume's file", {"fv", "-o", "@out.fd", "/dev/zero"}, {"/dev/zero", "a character device"}},
      {"a directory as manifest", {"ffs", "--manifest", "@adir", "--pe32", "@some.efi", "-o", "@out.fd"},
       {"@adir", "a directory"}},
      {"a FIFO as image", {"ffs", "--manifest", "@SomeDxe.manifest", "--pe32", "@fifo", "-o", "@out.fd"},
       {"@fifo", "a FIFO"}},
      {"an LZMA header claiming 4 GiB", {"check", "@bomb.ffs"},
       {"@bomb.ffs", "section at 0x0", "LZMA section", "4294967295", "exceeds"}},
      {"sections nested 1000 deep", {"check", "@deep.ffs"}, {"@deep.ffs", "section at 0x0", "nesting"}},
      {"a depex of 100000 NOTs", {"check", "@longdepex.ffs"}, {"@longdepex.ffs", "section at 0x0", "depex", "more than"}},
      {"an image cut after its first volume", {"check", "@cut.fd"}, {"@cut.fd", "last volume at 0x0", "Volume Top File"}},
      {"insert into an image cut after its first volume", {"insert", "--base", "@cut.fd", "-o", "@out.fd", "@a.ffs"},
       {"@cut.fd", "Volume Top File"}},
      {"insert into a lone volume with no boot core", {"insert", "--base", "@lone.fv", "-o", "@out.fd", "@a.ffs"},
       {"@lone.fv", "Volume Top File"}},
      {"bytes after the last volume", {"check", "@trailing.fd"}, {"@trailing.fd", TrailingVolume, "Volume Top File: 0x1000 bytes follow"}},
      {"a last volume without the Volume Top File", {"check", "@notop.fd"}, {"@notop.fd", "Volume Top File"}},
      {"a Volume Top File below the top", {"check", "@lowtop.fv"}, {"@lowtop.fv", "file at 0x48", "Volume Top File: ends at"}},
  };
  auto Resolve = [&](const std::string &Arg) { return Arg[0] == '@' ? Path(Arg.substr(1)) : Arg; };
  for (const InputCase &Case : Cases) {
    Put("out.fd", {'o', 'l', 'd'});
    std::vector<std::string> Args;
    std::transform(Case.Args.begin(), Case.Args.end(), std::back_inserter(Args), Resolve);
    EXPECT_EQ(Run(Args), 1) << Case.What << ": " << Errors;
    for (const std::string &Part : Case.Expect) {
      EXPECT_NE(Errors.find(Resolve(Part)), std::string::npos)
          << Case.What << ": expected '" << Resolve(Part) << "' in: " << Errors;
    }
    EXPECT_EQ(fvpack::ReadWholeFile(Path("out.fd")), (Bytes{'o', 'l', 'd'})) << Case.What << ": output changed";
    EXPECT_EQ(Copies(), std::vector<std::string>()) << Case.What;
  }
}

TEST_F(HostileInput, ALoneVolumeWithoutBootCoreIsStillReadAsOne) {
  MakeInputs();
  EXPECT_EQ(Run({"check", Path("lone.fv")}), 0) << Errors;
}

// What lies at the output path, by kind.
mode_t KindAt(const std::string &Path) {
  struct stat Status;
  return lstat(Path.c_str(), &Status) == 0 ? Status.st_mode & S_IFMT : 0;
}

TEST_F(HostileInput, RefusesAnOutputThatIsNotARegularFile) {
  MakeInputs();
  Put("target.fd", {'o', 'l', 'd'});
  ASSERT_EQ(symlink(Path("target.fd").c_str(), Path("link.fd").c_str()), 0);
  struct Target {
    const char *Name;
    const char *Cause;
  };
  std::vector<Target> Targets = {{"adir", "a directory"}, {"fifo", "a FIFO"}, {"link.fd", "a symbolic link"}};
  // A device node of our own (the null device's numbers), where we may make one.
  if (mknod(Path("node").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    Targets.push_back({"node", "a character device"});
  }
  for (const Target &Case : Targets) {
    mode_t Before = KindAt(Path(Case.Name));
    EXPECT_EQ(Run({"fv", "-o", Path(Case.Name), Path("a.ffs")}), 1) << Case.Name;
    EXPECT_NE(Errors.find("cannot write " + Path(Case.Name) + ": " + Case.Cause), std::string::npos)
        << Case.Name << ": " << Errors;
    EXPECT_EQ(KindAt(Path(Case.Name)), Before) << Case.Name << " was replaced";
    EXPECT_EQ(Copies(), std::vector<std::string>()) << Case.Name;
  }
  EXPECT_EQ(fvpack::ReadWholeFile(Path("target.fd")), (Bytes{'o', 'l', 'd'})) << "the link's target is untouched";
}

TEST_F(HostileInput, AReplacedOutputKeepsItsMode) {
  MakeInputs();
  for (mode_t Mode : {mode_t(0444), mode_t(0640), mode_t(0755)}) {
    Put("out.fv", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(Path("out.fv").c_str(), Mode), 0);
    ASSERT_EQ(Run({"fv", "-o", Path("out.fv"), Path("a.ffs")}), 0) << Errors;
    struct stat Status;
    ASSERT_EQ(stat(Path("out.fv").c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 07777, Mode);
    EXPECT_NE(fvpack::ReadWholeFile(Path("out.fv")), (Bytes{'o', 'l', 'd'}));
  }
  // A new file gets what the umask leaves of 0666.
  ASSERT_EQ(Run({"fv", "-o", Path("new.fv"), Path("a.ffs")}, "umask 027; "), 0) << Errors;
  struct stat Status;
  ASSERT_EQ(stat(Path("new.fv").c_str(), &Status), 0);
  EXPECT_EQ(Status.st_mode & 07777, mode_t(0640));
}

TEST_F(HostileInput, AFailedWriteNamesTheOutputNotItsCopyAndLeavesTheOldOne) {
  MakeInputs();
  Put("out.fv", {'o', 'l', 'd'});
  // Files may grow to one block: the 4 KiB volume cannot be written.
  EXPECT_EQ(Run({"fv", "-o", Path("out.fv"), Path("a.ffs")}, "ulimit -f 1; trap '' XFSZ; exec "), 1) << Errors;
  EXPECT_NE(Errors.find("cannot write " + Path("out.fv") + ": writing: File too large"), std::string::npos) << Errors;
  EXPECT_EQ(Errors.find(".tmp"), std::string::npos) << "the copy is named: " << Errors;
  EXPECT_EQ(fvpack::ReadWholeFile(Path("out.fv")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Copies(), std::vector<std::string>());
}

TEST_F(HostileInput, ASignalBetweenWriteAndRenameRemovesTheCopy) {
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
    Put("out.fv", {'o', 'l', 'd'});
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      fvpack::WriteVerified(Path("out.fv"), Bytes(100, 0x42), [&](const Bytes &) {
        if (Copies().size() != 1) {
          _exit(3);  // the copy should be on disk here
        }
        raise(Signal);
      });
      _exit(4);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal)
        << "signal " << Signal << ": exit " << (WIFEXITED(Status) ? WEXITSTATUS(Status) : -1);
    EXPECT_EQ(Copies(), std::vector<std::string>()) << "signal " << Signal;
    EXPECT_EQ(fvpack::ReadWholeFile(Path("out.fv")), (Bytes{'o', 'l', 'd'})) << "signal " << Signal;
  }
}

struct LzmaCase {
  const char *What;
  size_t Size;       // bytes really packed
  uint64_t Stated;   // what the header says
  uint64_t Limit;    // what the reader may still unpack
  const char *Cause;  // "" when accepted
  size_t MostAllocated;
};

TEST(Bounds, LzmaUnpackingAllocatesAsItDecodesUpToTheLimit) {
  const LzmaCase Cases[] = {
      {"size as stated, at the limit", 5000, 5000, 5000, "", 0x20000},
      {"size as stated, one over the limit", 5000, 5000, 4999, "exceeds", 0x1000},
      {"200 MiB claimed, 1000 bytes packed", 1000, 200u << 20, 256u << 20, "LZMA", 0x100000},
      {"4 GiB claimed, 64 bytes packed", 64, 0xFFFFFFFFull, 256u << 20, "exceeds", 0x1000},
      {"1 MiB stated and packed, in a buffer that grows", 1 << 20, 1 << 20, 256u << 20, "", 0x200000},
  };
  for (const LzmaCase &Case : Cases) {
    Bytes Packed = LzmaClaiming(Case.Size, Case.Stated);
    std::string Refusal;
    Bytes Out;
    size_t Largest = LargestAllocation(
        [&] { Out = fvpack::LzmaDecompress(Packed.data(), Packed.size(), Case.Limit); }, &Refusal);
    if (*Case.Cause == '\0') {
      EXPECT_EQ(Refusal, "") << Case.What;
      EXPECT_EQ(Out.size(), Case.Size) << Case.What;
    } else {
      EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
    }
    EXPECT_LE(Largest, Case.MostAllocated) << Case.What << ": allocated for the header's claim";
  }
}

TEST(Bounds, EachLzmaSectionUnpackedIsChargedToTheOneBudgetOfARead) {
  // One read may unpack 256 MiB (268435456 bytes) from all its LZMA sections
  // together. A section that really unpacks 4 KiB leaves 268431360; a second
  // whose header claims more than that is refused before it is decoded, one
  // that claims less is decoded (and refused here, its stream ending early).
  Bytes Real = fvpack::LzmaCompress(fvpack::MakeSection(0x19, Bytes(4092, 0x5A)), 0x5D, 1 << 24);
  const struct {
    const char *What;
    std::vector<uint64_t> Claims;  // 0: the real 4 KiB section
    const char *Cause;
  } Cases[] = {
      {"4 KiB, then 268431361 bytes claimed", {0, 268431361}, "exceeds the 268431360 bytes the image may still unpack"},
      {"4 KiB, then 268431360 bytes claimed", {0, 268431360}, "LZMA section: LZMA decompression failed"},
      {"268431361 bytes claimed alone", {268431361}, "LZMA section: LZMA decompression failed"},
      {"4 KiB twice, then 268427265 bytes claimed", {0, 0, 268427265}, "exceeds the 268427264 bytes"},
  };
  for (const auto &Case : Cases) {
    Bytes Sections;
    for (uint64_t Claim : Case.Claims) {
      Bytes Section = GuidDefined(LZMA_GUID, 1, Claim == 0 ? Real : LzmaClaiming(64, Claim));
      Section.resize((Section.size() + 3) / 4 * 4, 0);
      Sections.insert(Sections.end(), Section.begin(), Section.end());
    }
    Bytes File = fvpack::MakeFfsFile(Guid::Parse(GUID_A), 0x02, Sections);
    std::string Refusal = RefusalOf([&] { fvpack::ReadFfsFile(File.data(), File.size()); });
    EXPECT_NE(Refusal.find(Case.Cause), std::string::npos) << Case.What << ": " << Refusal;
  }
}

TEST(Bounds, LzmaDictionaryIsNoLargerThanTheData) {
#ifndef FVTEST_SEES_MALLOC
  GTEST_SKIP() << "a sanitizer owns malloc";
#else
  // The header's dictionary size is what a decoder is told to provide; a
  // reader that believed 4 GiB - 1 from a 13-byte header would allocate it.
  const struct {
    uint32_t Dictionary;
    size_t Size;
  } Cases[] = {{0xFFFFFFFF, 0x10000}, {0x80000000, 0x10000}, {0x1000000, 0x100000}};
  for (const auto &Case : Cases) {
    Bytes Packed = LzmaClaiming(Case.Size, Case.Size);
    Put32(Packed, 1, Case.Dictionary);
    Bytes Out;
    gLargestMalloc = 0;
    std::string Refusal;
    LargestAllocation([&] { Out = fvpack::LzmaDecompress(Packed.data(), Packed.size()); }, &Refusal);
    EXPECT_EQ(Refusal, "") << Case.Dictionary;
    EXPECT_EQ(Out.size(), Case.Size) << Case.Dictionary;
    EXPECT_LE(gLargestMalloc, 2 * Case.Size + 0x10000) << "dictionary " << Case.Dictionary << ": allocated for the header's claim";
  }
#endif
}

TEST(Bounds, SectionsNestSixteenDeepAndNoDeeper) {
  const struct {
    int Depth;
    bool Accepted;
  } Cases[] = {{1, true}, {16, true}, {17, false}, {1000, false}};
  for (const auto &Case : Cases) {
    Bytes File = NestedFile(Case.Depth);
    std::string Refusal = RefusalOf([&] { fvpack::ReadFfsFile(File.data(), File.size()); });
    if (Case.Accepted) {
      EXPECT_EQ(Refusal, "") << Case.Depth;
    } else {
      EXPECT_NE(Refusal.find("nesting: sections nested deeper than 16"), std::string::npos) << Case.Depth << ": " << Refusal;
    }
  }
}

TEST(Bounds, DepexByteCodeUpTo4KiBIsDescribedInFull) {
  Bytes AtLimit = NotChain(0x1000 - 2);
  std::string Expected;
  for (size_t Index = 0; Index < 0x1000 - 2; Index++) {
    Expected += "NOT ";
  }
  EXPECT_EQ(fvpack::DescribeDepex(AtLimit.data(), AtLimit.size()), Expected + "TRUE");
  Bytes Over = NotChain(0x1000 - 1);
  EXPECT_NE(RefusalOf([&] { fvpack::DescribeDepex(Over.data(), Over.size()); }).find("4097 bytes, more than the 4096"),
            std::string::npos);
}

TEST(Bounds, DepexCompilerFollowsSixtyFourLevelsOfNesting) {
  auto Nots = [](int Count) {
    std::string Text;
    for (int Index = 0; Index < Count; Index++) {
      Text += "NOT ";
    }
    return Text + "TRUE";
  };
  auto Parens = [](int Count) { return std::string(size_t(Count), '(') + "TRUE" + std::string(size_t(Count), ')'); };
  EXPECT_EQ(fvpack::CompileDepex(Nots(64)).size(), 66u);
  EXPECT_EQ(fvpack::CompileDepex(Parens(64)), (Bytes{0x06, 0x08}));
  for (const std::string &Text : {Nots(65), Parens(65), Nots(100000)}) {
    EXPECT_NE(RefusalOf([&] { fvpack::CompileDepex(Text); }).find("nested deeper than 64"), std::string::npos)
        << Text.substr(0, 20);
  }
  // 228 protocols ANDed: 228 * 17 + 227 + 1 = 4104 bytes of byte code.
  std::string Long = "gEfiCpuArchProtocolGuid";
  for (int Index = 1; Index < 228; Index++) {
    Long += " AND gEfiCpuArchProtocolGuid";
  }
  EXPECT_NE(RefusalOf([&] { fvpack::CompileDepex(Long); }).find("compiles to 4104 bytes"), std::string::npos);
}

}  // namespace
}  // namespace fvtest
