// A lexical walk over a report's JSON text, before and beside the parse:
// what the parse itself does not refuse or cannot say where. It finds the
// first container opened deeper than a bound (the parser would build it,
// and a document tens of thousands of levels deep costs the stack) and the
// first member name given twice in one object (the parser keeps the last;
// the schema gives each fact once), each with its byte offset in the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace report_compare {

struct RepeatedMember {
  std::vector<std::string> Object;  // the member names leading to the object, outermost first
  std::string Name;                 // as decoded: "\u0061" and "a" are the same name
  size_t First;                     // byte offsets of the two names' opening quotes
  size_t Second;
};

struct DocumentScan {
  // The offset of the first '{' or '[' that opens a container deeper than
  // the bound (the outermost value is level 1), or npos. The walk stops there.
  size_t TooDeepAt = std::string::npos;
  // The first repeated name, meaningful once the text has parsed as JSON.
  std::optional<RepeatedMember> Repeated;
};

DocumentScan ScanDocument(const std::string &Text, size_t MaxDepth);

// A text shown in a refusal: JSON-quoted, so that a NUL or a control
// character is written as an escape instead of ending or garbling the
// message, and cut to MaxChars characters of its body ("..." marks the cut).
std::string QuotedForMessage(const std::string &Text, size_t MaxChars = 64);

// Text with each control character (below 0x20, and 0x7F) written <U+00XX>.
std::string PrintableCause(const std::string &Text);

// The 1-based line of a byte offset in Text.
size_t LineAt(const std::string &Text, size_t Offset);

}  // namespace report_compare
