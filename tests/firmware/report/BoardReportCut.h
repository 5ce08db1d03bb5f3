// The board report's JSON document cut from a serial log: the text between
// the marker lines, without the terminal's escape sequences and CRs.
#pragma once

#include <string>

// FALSE with the cause when the log holds no complete document (no begin
// marker, no end marker after it, or a second begin before the end).
bool CutBoardReport(const std::string &Log, std::string *Document, std::string *Error);
