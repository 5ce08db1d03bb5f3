// The fv checker's result lines and small helpers.
#include "BoardFvCheck.h"

namespace fvcheck {

UINTN mPassed;
UINTN mFailed;

VOID Print(const CHAR8 *Line) {
  CHAR16 Chunk[128];
  UINTN Length = 0;
  for (;; Line++) {
    BOOLEAN End = *Line == 0;
    if (!End) {
      Chunk[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Line));
    }
    if (End || Length + 3 >= sizeof(Chunk) / sizeof(Chunk[0])) {
      if (End) {
        Chunk[Length++] = u'\r';
        Chunk[Length++] = u'\n';
      }
      Chunk[Length] = 0;
      gST->ConOut->OutputString(gST->ConOut, Chunk);
      Length = 0;
    }
    if (End) {
      return;
    }
  }
}

VOID Report(HARNESS_LINE &Line) {
  HARNESS_LINE Out;
  Out.Add("REPORT ").Add(Line.Text);
  Print(Out.Text);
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
  Print(Line.Text);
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
