#include "HarnessConsole.h"

#include "DriverSupportLib.h"

VOID ConsolePrint(const CHAR8 *Line) {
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
