/*
 * Writes each harness line to the UEFI console as CHAR16 text in buffered chunks, and ends the
 * QEMU run by writing a pass or fail code to an I/O port.
 */
#include "HarnessConsole.h"

#include "DriverSupportLib.h"

namespace {

constexpr UINT16 ISA_DEBUG_EXIT_PORT = 0xF4;
constexpr UINT8 EXIT_ALL_PASSED = 0x10;
constexpr UINT8 EXIT_CHECKS_FAILED = 0x11;

VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

}  // namespace

VOID ConsolePrint(const CHAR8 *Line) {
  CHAR16 Chunk[128];
  UINTN Length = 0;
  for (;; Line++) {
    BOOLEAN End = *Line == 0;
    if (!End) {
      Chunk[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*Line));
    }
    // A chunk is flushed once only three slots remain, which leaves room for CR, LF and the
    // terminator; with 128 entries a long line goes out 125 characters at a time.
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

VOID QemuDebugExit(BOOLEAN AllPassed) { OutByte(ISA_DEBUG_EXIT_PORT, AllPassed ? EXIT_ALL_PASSED : EXIT_CHECKS_FAILED); }
