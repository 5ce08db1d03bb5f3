// Dependency expressions: a small boolean language compiled to the DXE
// dispatcher's postfix byte code.
//
//   depex      := expression | BEFORE file | AFTER file
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | ( expression ) | TRUE | FALSE | protocol
//   protocol   := a GUID in registry format | one of the names of NamedProtocols()
//   file       := an FFS file GUID in registry format
//
// AND binds tighter than OR. BEFORE and AFTER stand alone and tie a file to
// another's dispatch (test companions use them to run beside a platform
// driver); the board's own files are ordered by what they use. SOR is left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FirmwareFileSystem.h"

namespace fvpack {

constexpr uint8_t DEPEX_BEFORE = 0x00;
constexpr uint8_t DEPEX_AFTER = 0x01;
constexpr uint8_t DEPEX_PUSH = 0x02;
constexpr uint8_t DEPEX_AND = 0x03;
constexpr uint8_t DEPEX_OR = 0x04;
constexpr uint8_t DEPEX_NOT = 0x05;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_FALSE = 0x07;
constexpr uint8_t DEPEX_END = 0x08;
constexpr uint8_t DEPEX_SOR = 0x09;

struct NamedProtocol {
  const char *Name;
  Guid Value;
};
// The architectural protocols of the DXE foundation and the platform
// protocols the board's drivers consume.
const std::vector<NamedProtocol> &NamedProtocols();

// The longest dependency expression either direction takes, in bytes of
// byte code (a driver's real ones are tens of bytes), and the deepest nesting
// of NOT and parentheses the compiler follows.
constexpr size_t DEPEX_MAX_SIZE = 0x1000;
constexpr size_t DEPEX_MAX_NESTING = 64;

// Throws FormatError naming the token where the expression went wrong.
Bytes CompileDepex(const std::string &Expression);

// The readable form of compiled byte code (names where known); throws
// FormatError on byte code the DXE dispatcher would not evaluate, or longer
// than DEPEX_MAX_SIZE. Time and memory are linear in Size.
std::string DescribeDepex(const uint8_t *Code, size_t Size);

}  // namespace fvpack
