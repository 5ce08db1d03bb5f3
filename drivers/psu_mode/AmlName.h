// Byte search for an ACPI name segment in AML.
#pragma once

#include "DriverSupportLib.h"

// Returns the first place in the AmlLength bytes from Aml whose four bytes
// are the name segment of Name (1 to 4 characters, padded with '_' as ACPI
// pads short names), or NULL. The AML is not parsed: a name in a path, a
// reference or a string counts as well. Only places wholly inside the range
// count, so fewer than four bytes are never read.
UINT8 *FindAmlName(UINT8 *Aml, const CHAR8 *Name, UINTN AmlLength);
