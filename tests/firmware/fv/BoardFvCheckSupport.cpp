// The fv checker's result lines and small helpers.
#include "BoardFvCheck.h"

namespace fvcheck {

UINTN mPassed;
UINTN mFailed;

VOID Report(HARNESS_LINE &Line) {
  HARNESS_LINE Out;
  Out.Add("REPORT ").Add(Line.Text);
  ConsolePrint(Out.Text);
}

// One result line. Detail is empty when the check passed.
VOID Result(const CHAR8 *Name, const CHAR8 *Suffix, BOOLEAN Passed, const HARNESS_LINE &Detail) {
  HARNESS_LINE Line;
  Line.Add(Passed ? "PASS " : "FAIL ").Add(Name).Add(Suffix);
  if (!Passed) {
    Line.Add(": ").Add(Detail.Text);
    mFailed++;
  } else {
    mPassed++;
  }
  ConsolePrint(Line.Text);
}

BOOLEAN GuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return BytesEqual(&A, &B, sizeof(EFI_GUID)); }

BOOLEAN InList(const CHAR8 *Name, const CHAR8 *const *List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (TextEqual(Name, List[Index])) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace fvcheck
