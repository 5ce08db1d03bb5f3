// Byte vectors and the fill bytes that make unwritten memory visible, shared
// by every suite (also those that compile a driver routine without the
// simulator).
#pragma once

#include <cstdint>
#include <vector>

namespace boardtest {

using Bytes = std::vector<uint8_t>;

// Concatenation, for tables and AML built from a few pieces. Brought into a
// suite's namespace with `using boardtest::operator+;`.
inline Bytes operator+(Bytes Left, const Bytes &Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

// What the stack holds when image code starts (DxeCore::FillStackBeforeImageCode):
// a local a driver reads or sends before writing it shows as this byte
// instead of the host's zeros.
constexpr uint8_t kStackPattern = 0xC5;
// What an output buffer holds before a call, so that a byte the call should
// not write shows.
constexpr uint8_t kSentinel = 0xA5;

}  // namespace boardtest
