// The board-layer report (BoardReportSchema.h) read and compared: the facts
// the board application found on a live board beside the facts boardsim-boot
// predicts from the same variables and DSDT, one line per fact.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board.h"
#include "ReportDocumentScan.h"

namespace report_compare {

using Json = nlohmann::ordered_json;

// A document that cannot be compared; what() is the cause. A control
// character of the input that reaches the cause (through the JSON parser's
// "last read" or a value shown) is written <U+00XX>, so that none cuts the
// message short or drives the terminal.
class DocumentError : public std::runtime_error {
 public:
  explicit DocumentError(const std::string &Cause) : std::runtime_error(PrintableCause(Cause)) {}
};

// Reads one report: the JSON document alone, or text holding it between the
// marker lines (a serial log). Checks the schema's name and version, the
// board, that every fact is there once with a status and a value of its
// kind, and that no other fact is. Throws DocumentError with the cause.
Json ReadDocument(const std::string &Text);
// The same for a file, read as every input of the host tools is (a regular
// file of bounded size, never waited on): one that cannot be read throws
// hostfile::FileError, naming the file and the cause.
Json ReadDocumentFile(const std::string &Path);

// The management controller's own registers (its text, capabilities and
// auxiliary value), as the live report read them, put into the simulated
// controller before the prediction boots: the board layer's behaviour
// follows them, and no dump carries them.
void TakeControllerFromLive(sim::Board &Board, const Json &Live);

// The platform's own answers a version 2 report carries, put into the
// simulated platform before the prediction boots: the PCD database holds the
// UARTs' selector tokens, with their values, exactly where the live one did.
void TakePlatformFromLive(sim::Board &Board, const Json &Live);

enum class Verdict {
  Agrees,     // the same on both sides
  Info,       // shown, never compared
  NoDevice,   // differs because the live board has no device there: explained
  Differs,    // an unexplained difference
};

struct Line {
  std::string Key;
  Verdict Outcome;
  std::string Predicted;  // the value as shown
  std::string Live;
  std::string Note;       // what differs, or why it is explained
};

// One line per fact of the schema, in the schema's order (the images first).
std::vector<Line> Compare(const Json &Prediction, const Json &Live);

// The lines and a closing summary that names each unexplained difference.
// Returns the number of unexplained differences.
size_t WriteComparison(std::ostream &Out, const std::vector<Line> &Lines);

// Why an image of the build's list is or is not resident, from one
// document's facts: "resident", "not carried in any firmware volume",
// "depex unmet: <protocols> absent", "dispatched, not resident (entry failed
// or unloaded)"; a version 1 document only tells resident or not.
std::string ImageReason(const Json &Facts, const std::string &Image);

struct Reason {
  std::string Image;
  std::string Predicted;
  std::string Live;
};
std::vector<Reason> ImageReasons(const Json &Prediction, const Json &Live);
// One line per image after the comparison; informative, never a difference
// (the facts' own lines carry the verdicts).
void WriteReasons(std::ostream &Out, const std::vector<Reason> &Reasons);

}  // namespace report_compare
