// The board report: every fact of BoardReportSchema.h gathered on the running
// board and written as one JSON document, with the inputs the simulator
// needs to predict the same facts (the variables and the DSDT as found).
#pragma once

#include "BoardReportJson.h"
#include "uefi/Uefi.h"

constexpr UINTN BOARD_REPORT_VARIABLE_COUNT = 3;
constexpr UINTN BOARD_REPORT_VARIABLE_MAX = 8192;

struct BOARD_REPORT_VARIABLE {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  EFI_STATUS Status;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[BOARD_REPORT_VARIABLE_MAX];
};

struct BOARD_REPORT_INPUTS {
  BOARD_REPORT_VARIABLE Variables[BOARD_REPORT_VARIABLE_COUNT];
  EFI_STATUS DsdtStatus;
  const UINT8 *Dsdt;
  UINT32 DsdtLength;
};

// Gathers every fact and writes the document into Json; Inputs receives
// what -o writes beside it.
VOID WriteBoardReport(BOARD_JSON &Json, BOARD_REPORT_INPUTS *Inputs);
