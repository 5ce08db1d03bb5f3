// The lexical walk of ReportDocumentScan.h. On text that parses as JSON it
// sees exactly the parser's tokens; on text that does not, the parse is what
// refuses it, except for depth, which is bounded before the parse runs.
#include "ReportDocumentScan.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

namespace report_compare {

namespace {

struct Frame {
  bool IsObject;
  bool ExpectName;                      // in an object: the next string is a member name
  std::string Name;                     // this container's member name in its parent ("[]" in an array)
  std::string LastName;                 // the name whose value comes next
  std::map<std::string, size_t> Names;  // each name given so far, at its offset
};

// A member name's text between its quotes, escapes resolved.
std::string Decoded(const std::string &Raw) {
  if (Raw.find('\\') == std::string::npos) {
    return Raw;
  }
  try {
    return nlohmann::json::parse("\"" + Raw + "\"").get<std::string>();
  } catch (const nlohmann::json::exception &) {
    return Raw;  // the parse refuses this text anyway
  }
}

}  // namespace

DocumentScan ScanDocument(const std::string &Text, size_t MaxDepth) {
  DocumentScan Result;
  std::vector<Frame> Stack;
  for (size_t At = 0; At < Text.size(); At++) {
    char C = Text[At];
    if (C == '{' || C == '[') {
      if (Stack.size() >= MaxDepth) {
        Result.TooDeepAt = At;
        return Result;
      }
      std::string Name = Stack.empty() ? "" : Stack.back().IsObject ? Stack.back().LastName : "[]";
      Stack.push_back({C == '{', C == '{', Name, "", {}});
    } else if (C == '}' || C == ']') {
      if (!Stack.empty()) {
        Stack.pop_back();
      }
    } else if (C == ',') {
      if (!Stack.empty() && Stack.back().IsObject) {
        Stack.back().ExpectName = true;
      }
    } else if (C == '"') {
      size_t Start = At;
      for (At++; At < Text.size() && Text[At] != '"'; At++) {
        if (Text[At] == '\\') {
          At++;
        }
      }
      if (At >= Text.size()) {
        return Result;  // an unterminated string: the parse says so
      }
      if (Stack.empty() || !Stack.back().IsObject || !Stack.back().ExpectName) {
        continue;
      }
      Frame &Object = Stack.back();
      Object.ExpectName = false;
      Object.LastName = Decoded(Text.substr(Start + 1, At - Start - 1));
      auto [Where, New] = Object.Names.emplace(Object.LastName, Start);
      if (!New && !Result.Repeated) {
        RepeatedMember Repeated{{}, Object.LastName, Where->second, Start};
        for (size_t Level = 1; Level < Stack.size(); Level++) {
          Repeated.Object.push_back(Stack[Level].Name);
        }
        Result.Repeated = Repeated;
      }
    }
  }
  return Result;
}

std::string QuotedForMessage(const std::string &Text, size_t MaxChars) {
  if (Text.size() <= MaxChars) {
    return nlohmann::json(Text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Cut the text, not its quoted form, so no escape is split; and not inside
  // a multi-byte character.
  size_t Cut = MaxChars;
  while (Cut > 0 && (static_cast<unsigned char>(Text[Cut]) & 0xC0) == 0x80) {
    Cut--;
  }
  std::string Quoted =
      nlohmann::json(Text.substr(0, Cut)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Quoted.insert(Quoted.size() - 1, "...");
}

std::string PrintableCause(const std::string &Text) {
  std::string Out;
  for (unsigned char C : Text) {
    if (C < 0x20 || C == 0x7F) {
      char Escape[9];
      std::snprintf(Escape, sizeof(Escape), "<U+%04X>", C);
      Out += Escape;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

size_t LineAt(const std::string &Text, size_t Offset) {
  return 1 + static_cast<size_t>(std::count(Text.begin(), Text.begin() + std::min(Offset, Text.size()), '\n'));
}

}  // namespace report_compare
