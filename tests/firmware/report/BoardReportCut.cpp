// Cutting the board report from a serial log; see BoardReportCut.h.
#include "BoardReportCut.h"

#include "BoardReportSchema.h"

namespace {

// The console as a terminal sees it, without ANSI control sequences (ESC [
// parameters and a final byte; ESC ( or ) and a character-set byte) and
// without CRs. A firmware terminal emits such sequences between characters
// of a long line; they are not part of the text.
std::string PlainText(const std::string &Raw) {
  std::string Text;
  Text.reserve(Raw.size());
  for (size_t At = 0; At < Raw.size(); At++) {
    char C = Raw[At];
    if (C == '\x1b' && At + 1 < Raw.size()) {
      if (Raw[At + 1] == '[') {
        At += 2;
        while (At < Raw.size() && !(Raw[At] >= 0x40 && Raw[At] <= 0x7E)) {
          At++;
        }
      } else if (Raw[At + 1] == '(' || Raw[At + 1] == ')') {
        At += 2;
      } else {
        At += 1;
      }
      continue;
    }
    if (C != '\r') {
      Text.push_back(C);
    }
  }
  return Text;
}

// The position just after the line that is exactly Marker, from From on.
size_t AfterMarkerLine(const std::string &Text, const std::string &Marker, size_t From, size_t *LineStart) {
  for (size_t At = Text.find(Marker, From); At != std::string::npos; At = Text.find(Marker, At + 1)) {
    size_t End = At + Marker.size();
    bool StartsLine = At == 0 || Text[At - 1] == '\n';
    bool EndsLine = End == Text.size() || Text[End] == '\n';
    if (StartsLine && EndsLine) {
      *LineStart = At;
      return End == Text.size() ? End : End + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

bool CutBoardReport(const std::string &Log, std::string *Document, std::string *Error) {
  const std::string Text = PlainText(Log);
  size_t BeginLine;
  size_t Start = AfterMarkerLine(Text, BOARD_REPORT_BEGIN_MARKER, 0, &BeginLine);
  if (Start == std::string::npos) {
    *Error = "no line " BOARD_REPORT_BEGIN_MARKER;
    return false;
  }
  size_t EndLine;
  if (AfterMarkerLine(Text, BOARD_REPORT_END_MARKER, Start, &EndLine) == std::string::npos) {
    *Error = "no line " BOARD_REPORT_END_MARKER " after the begin marker: the document is cut off";
    return false;
  }
  size_t Again;
  size_t Second = AfterMarkerLine(Text, BOARD_REPORT_BEGIN_MARKER, Start, &Again);
  if (Second != std::string::npos && Again < EndLine) {
    *Error = "a second begin marker before the end marker";
    return false;
  }
  *Document = Text.substr(Start, EndLine - Start);
  return true;
}
