// The console and the exit of the test applications that run inside OVMF
// under QEMU: OVMF copies ConOut to the serial port the runners read, and the
// runners take the verdict from QEMU's exit status.
#pragma once

#include "uefi/Uefi.h"

// Line on the console, then CR LF. ASCII only: each byte is widened to one
// UCS-2 character, and the line goes out in chunks so that any length fits.
VOID ConsolePrint(const CHAR8 *Line);

// Ends QEMU through its isa-debug-exit device (I/O port 0xF4): code 0x10 when
// every check passed, 0x11 otherwise (QEMU exits with status 33 or 35).
VOID QemuDebugExit(BOOLEAN AllPassed);
