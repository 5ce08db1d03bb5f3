#include "MiniJson.h"

#include <cctype>

namespace minijson {

// A linear search in document order, so with a duplicated key the first member wins.
const Value &Value::operator[](const std::string &Key) const {
  for (const auto &Member : Members) {
    if (Member.first == Key) {
      return Member.second;
    }
  }
  throw std::runtime_error("no member \"" + Key + "\"");
}

namespace {

class Reader {
 public:
  // Only a reference is kept, so the text must outlive the Reader; Parse's temporary Reader ends
  // within the call.
  explicit Reader(const std::string &Text) : Text(Text) {}

  Value Document() {
    Value Result = Any();
    Space();
    if (At != Text.size()) {
      Fail("text after the document");
    }
    return Result;
  }

 private:
  [[noreturn]] void Fail(const std::string &Why) {
    throw std::runtime_error("JSON offset " + std::to_string(At) + ": " + Why);
  }
  void Space() {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\n' || Text[At] == '\r' || Text[At] == '\t')) {
      At++;
    }
  }
  void Expect(char C) {
    Space();
    if (At >= Text.size() || Text[At] != C) {
      Fail(std::string("expected '") + C + "'");
    }
    At++;
  }
  // compare clamps the length at the end of the text, so a word cut short there fails to match.
  bool Take(const char *Word) {
    size_t Length = std::char_traits<char>::length(Word);
    if (Text.compare(At, Length, Word) == 0) {
      At += Length;
      return true;
    }
    return false;
  }
  std::string String() {
    Expect('"');
    std::string Result;
    while (true) {
      if (At >= Text.size()) {
        Fail("unterminated string");
      }
      char C = Text[At++];
      if (C == '"') {
        return Result;
      }
      // Bytes of 0x80 and above pass through unchanged.
      if (static_cast<unsigned char>(C) < 0x20) {
        Fail("control character in a string");
      }
      if (C != '\\') {
        Result += C;
        continue;
      }
      if (At >= Text.size()) {
        Fail("unterminated escape");
      }
      char E = Text[At++];
      switch (E) {
        case '"': case '\\': case '/': Result += E; break;
        case 'n': Result += '\n'; break;
        case 't': Result += '\t'; break;
        case 'r': Result += '\r'; break;
        case 'b': Result += '\b'; break;
        case 'f': Result += '\f'; break;
        case 'u': {
          if (At + 4 > Text.size()) {
            Fail("short \\u escape");
          }
          unsigned Code = std::stoul(Text.substr(At, 4), nullptr, 16);
          At += 4;
          if (Code > 0x7F) {
            Fail("\\u escape beyond ASCII");
          }
          Result += static_cast<char>(Code);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }
  Value Any() {
    Space();
    if (At >= Text.size()) {
      Fail("value expected");
    }
    Value V;
    char C = Text[At];
    if (C == '{') {
      V.Type = Value::Kind::Object;
      At++;
      Space();
      if (At < Text.size() && Text[At] == '}') {
        At++;
        return V;
      }
      while (true) {
        std::string Key = String();
        Expect(':');
        V.Members.push_back({Key, Any()});
        Space();
        // After a comma the loop reads a key, so "{"a":1,}" fails with "expected '"'".
        if (At < Text.size() && Text[At] == ',') {
          At++;
          continue;
        }
        Expect('}');
        return V;
      }
    }
    if (C == '[') {
      V.Type = Value::Kind::Array;
      At++;
      Space();
      if (At < Text.size() && Text[At] == ']') {
        At++;
        return V;
      }
      while (true) {
        V.Items.push_back(Any());
        Space();
        // "[1,]" fails in Any with "unexpected character".
        if (At < Text.size() && Text[At] == ',') {
          At++;
          continue;
        }
        Expect(']');
        return V;
      }
    }
    if (C == '"') {
      V.Type = Value::Kind::String;
      V.Text = String();
      return V;
    }
    if (Take("true") || Take("false")) {
      V.Type = Value::Kind::Bool;
      // Both words end in 'e', but only "true" has 'u' before it, so Flag is set for true alone.
      V.Flag = Text[At - 1] == 'e' && Text[At - 2] == 'u';
      return V;
    }
    // The Value keeps its default Kind::Null.
    if (Take("null")) {
      return V;
    }
    // A '-' fails as an unexpected character; "1.5" at top level reads 1 and then fails with "text
    // after the document".
    if (std::isdigit(static_cast<unsigned char>(C))) {
      size_t Start = At;
      while (At < Text.size() && std::isdigit(static_cast<unsigned char>(Text[At]))) {
        At++;
      }
      // "0" passes, while "07" fails.
      if (At - Start > 1 && Text[Start] == '0') {
        Fail("leading zero");
      }
      V.Type = Value::Kind::Number;
      // Digits beyond the uint64_t range make stoull throw std::out_of_range rather than
      // runtime_error.
      V.Number = std::stoull(Text.substr(Start, At - Start));
      return V;
    }
    Fail("unexpected character");
  }

  const std::string &Text;
  size_t At = 0;
};

}  // namespace

Value Parse(const std::string &Text) { return Reader(Text).Document(); }

}  // namespace minijson
