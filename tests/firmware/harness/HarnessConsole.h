// The console of the test applications that run inside OVMF, which copies
// ConOut to the serial port the runners read.
#pragma once

#include "uefi/Uefi.h"

// Line on the console, then CR LF. ASCII only: each byte is widened to one
// UCS-2 character, and the line goes out in chunks so that any length fits.
VOID ConsolePrint(const CHAR8 *Line);
