// boardsim-boot --compare's reader of the board's report (the JSON document
// alone, or a serial log holding it between the marker lines) over arbitrary
// bytes, given as the file's text.
// Properties checked in every run:
// - a refusal is a DocumentError whose cause is printable text (a key or a
//   value of the input is shown quoted, never raw); nothing else is thrown;
// - an accepted document is of this schema, a version this tool reads and this board, with a
//   "source" string and a "facts" object holding every fact of the schema
//   and no other, each an object of a status name and, exactly when the
//   status is no error, a value of the fact's kind;
// - the verdict belongs to the document, not to its spelling: its own dump,
//   compact or indented, alone or between the marker lines of a log, reads
//   back as the same document;
// - a document of the current version compared with itself: every fact
//   agrees or is shown as information, and
//   the summary names no difference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "BoardImages.h"
#include "BoardReportSchema.h"
#include "ReportCompare.h"
#include "uefi/StatusNames.h"

namespace {

using report_compare::Json;

void Check(bool Holds, const std::string &What) {
  if (!Holds) {
    std::fprintf(stderr, "property violated: %s\n", What.c_str());
    std::abort();
  }
}

bool IsErrorName(const std::string &Status, bool &Known) {
  for (const auto &Entry : EFI_STATUS_NAMES) {
    if (Status == Entry.Name) {
      Known = true;
      return (Entry.Status & EFI_MAX_BIT) != 0;
    }
  }
  // The 18-character hex form of a status without a name.
  Known = Status.size() == 18 && Status.rfind("0x", 0) == 0 &&
          Status.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
  return Known && std::strtoull(Status.c_str() + 2, nullptr, 16) >> 63 != 0;
}

bool FitsKind(BOARD_REPORT_KIND Kind, unsigned Width, const Json &Value) {
  switch (Kind) {
    case BOARD_REPORT_KIND::String:
      return Value.is_string();
    case BOARD_REPORT_KIND::Number:
      return Value.is_number_unsigned();
    case BOARD_REPORT_KIND::Flag:
      return Value.is_boolean();
    case BOARD_REPORT_KIND::Bytes: {
      if (!Value.is_string()) {
        return false;
      }
      const std::string &Hex = Value.get_ref<const std::string &>();
      return Hex.size() % 2 == 0 && Hex.find_first_not_of("0123456789abcdef") == std::string::npos;
    }
    case BOARD_REPORT_KIND::Address:
      return Value.is_object() && Value.size() == 2 && Value.contains("address") &&
             Value["address"].is_number_unsigned() && Value.contains("what") && Value["what"].is_string();
    case BOARD_REPORT_KIND::Register:
      return Value.is_number_unsigned() && (Width >= 64 || Value.get<uint64_t>() >> Width == 0);
  }
  return false;
}

void CheckFact(const std::string &Key, BOARD_REPORT_KIND Kind, unsigned Width, const Json &Facts) {
  Check(Facts.count(Key) == 1, "fact " + Key + " missing from an accepted document");
  const Json &Fact = Facts[Key];
  Check(Fact.is_object() && Fact.contains("status") && Fact["status"].is_string(), Key + ": no status string");
  bool Known = false;
  bool Error = IsErrorName(Fact["status"].get<std::string>(), Known);
  Check(Known, Key + ": a status that is neither a name nor a 64-bit value");
  Check(Fact.size() == (Error ? 1u : 2u) && Fact.contains("value") != Error,
        Key + ": a value beside an error, none beside a success, or another member");
  Check(Error || FitsKind(Kind, Width, Fact["value"]), Key + ": a value not of its kind");
}

void CheckAccepted(const Json &Document) {
  Check(Document.is_object(), "an accepted document that is not an object");
  Check(Document["schema"] == BOARD_REPORT_SCHEMA_NAME && Document["version"].is_number_unsigned() &&
            Document["version"] >= BOARD_REPORT_SCHEMA_OLDEST_VERSION &&
            Document["version"] <= BOARD_REPORT_SCHEMA_VERSION && Document["board"] == BOARD_REPORT_BOARD,
        "an accepted document of another schema, version or board");
  const auto Version = Document["version"].get<unsigned>();
  Check(Document.contains("source") && Document["source"].is_string(), "an accepted document without a source");
  const Json &Facts = Document["facts"];
  Check(Facts.is_object(), "an accepted document without a facts object");
  size_t Count = 0;
  for (const char *Name : {BOARD_IMAGE_NAMES}) {
    for (const auto &Field : BOARD_REPORT_IMAGE_FACT_TABLE) {
      if (Field.Since > Version) {
        continue;
      }
      CheckFact(std::string("image.") + Name + "." + Field.Field, Field.Kind, 0, Facts);
      Count++;
    }
  }
  for (size_t Index = 0; Index < static_cast<size_t>(BOARD_REPORT_FACT::Count); Index++) {
    if (BoardReportFactSince(static_cast<BOARD_REPORT_FACT>(Index)) > Version) {
      continue;  // a fact the document's version does not have
    }
    const auto &Row = BOARD_REPORT_FACT_TABLE[Index];
    CheckFact(Row.Key, Row.Kind, Row.Width, Facts);
    Count++;
  }
  Check(Facts.size() == Count, "an accepted document with a fact the schema does not have");
}

Json ReadAgain(const std::string &Text, const char *Form) {
  try {
    return report_compare::ReadDocument(Text);
  } catch (const report_compare::DocumentError &Error) {
    Check(false, std::string("an accepted document refused in its ") + Form + " form: " + Error.what());
  }
  return Json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  Json Document;
  try {
    Document = report_compare::ReadDocument(Text);
  } catch (const report_compare::DocumentError &Error) {
    std::string Cause = Error.what();
    Check(!Cause.empty(), "a refusal without a cause");
    for (unsigned char C : Cause) {
      Check(C >= 0x20 && C != 0x7F, "a refusal whose cause holds a control character: " + Cause);
    }
    return 0;
  }
  CheckAccepted(Document);
  Check(ReadAgain(Document.dump(), "compact") == Document, "the compact dump reads back as another document");
  Check(ReadAgain(Document.dump(1), "indented") == Document, "the indented dump reads back as another document");
  std::string Log = std::string("Shell> report\r\n") + BOARD_REPORT_BEGIN_MARKER + "\r\n" + Document.dump(1) + "\r\n" +
                    BOARD_REPORT_END_MARKER + "\r\nShell> ";
  Check(ReadAgain(Log, "serial-log") == Document, "the document in a log reads back as another document");

  // The prediction is always of the current version; an older live document
  // is compared against one of those, not against itself.
  if (Document["version"] != BOARD_REPORT_SCHEMA_VERSION) {
    return 0;
  }
  auto Lines = report_compare::Compare(Document, Document);
  for (const auto &Line : Lines) {
    Check(Line.Outcome == report_compare::Verdict::Agrees || Line.Outcome == report_compare::Verdict::Info,
          "a fact that differs from itself: " + Line.Key + " " + Line.Note);
  }
  std::ostringstream Out;
  Check(report_compare::WriteComparison(Out, Lines) == 0, "a document compared with itself has differences");
  return 0;
}
