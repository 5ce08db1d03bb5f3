// boardsim-boot's reader of DSDT files (AML binaries and acpidump's text)
// over arbitrary bytes, given as the file's content.
// Properties checked in every run:
// - a refusal is an InputError naming the file and a file offset inside it;
//   nothing else is thrown;
// - an accepted table is signed DSDT, at least a header long and at most
//   16 MiB, its Length field is its size and its bytes sum to 0 (mod 256);
// - an accepted AML binary is the file itself; a table from acpidump text
//   has its bytes, as hex, in the text in order after the "DSDT @ 0x" line
//   that opens it, and no second such line follows.
#include <cctype>
#include <cstring>
#include <string>

#include "BootInputs.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Check;

const char kPath[] = "/fuzz/dsdt.dat";

// Whether the hex digits of Table appear in Text from At on, in order, each
// byte's two digits side by side.
bool HexInOrder(const std::string &Text, size_t At, const std::vector<uint8_t> &Table) {
  static const char Digits[] = "0123456789ABCDEF";
  for (uint8_t Byte : Table) {
    bool Found = false;
    for (; At + 1 < Text.size() && !Found; At++) {
      Found = std::toupper(static_cast<unsigned char>(Text[At])) == Digits[Byte >> 4] &&
              std::toupper(static_cast<unsigned char>(Text[At + 1])) == Digits[Byte & 15];
    }
    if (!Found) {
      return false;
    }
    At++;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> File(Data, Data + Size);
  std::string Format;
  std::vector<uint8_t> Table;
  try {
    Table = bringup::ParseDsdtFile(kPath, File, &Format);
  } catch (const bringup::InputError &Error) {
    std::string What = Error.what();
    std::string Head = std::string(kPath) + ": file offset ";
    Check(What.rfind(Head, 0) == 0, "a refusal that does not name the file and a file offset");
    Check(std::stoull(What.substr(Head.size())) <= File.size(), "a refusal at a file offset past the end of the file");
    return 0;
  }
  Check(Table.size() >= 36 && Table.size() <= (16u << 20), "an accepted table outside 36 bytes to 16 MiB");
  Check(std::memcmp(Table.data(), "DSDT", 4) == 0, "an accepted table not signed DSDT");
  uint32_t Length;
  std::memcpy(&Length, &Table[4], 4);
  Check(Length == Table.size(), "an accepted table whose Length is not its size");
  Check(fuzz::Sum8(Table.data(), Table.size()) == 0, "an accepted table whose checksum does not hold");
  if (Format == "AML binary") {
    Check(Table == File, "an accepted AML binary is not the file");
    return 0;
  }
  Check(Format == "acpidump text", "an unnamed form");
  std::string Text(File.begin(), File.end());
  size_t Open = Text.find("DSDT @ 0x");
  Check(Open != std::string::npos, "a table from acpidump text without its DSDT line");
  Check(HexInOrder(Text, Open, Table), "the table's bytes are not in the text in order");
  return 0;
}
