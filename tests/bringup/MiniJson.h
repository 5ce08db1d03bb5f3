// A strict JSON reader for the tests: the boot report's JSON must parse, and
// its facts are then compared with the text report's.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } Type = Kind::Null;
  bool Flag = false;
  uint64_t Number = 0;  // the report writes only non-negative integers
  std::string Text;
  std::vector<Value> Items;
  std::vector<std::pair<std::string, Value>> Members;

  // Member lookup; throws when absent, so a missing fact fails the test.
  const Value &operator[](const std::string &Key) const;
  const Value &operator[](size_t Index) const { return Items.at(Index); }
  size_t size() const { return Type == Kind::Array ? Items.size() : Members.size(); }
};

// Throws std::runtime_error with the offset of the first fault.
Value Parse(const std::string &Text);

}  // namespace minijson
