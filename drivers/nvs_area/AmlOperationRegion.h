// Finding an OperationRegion declaration in a DSDT's AML byte stream and
// pointing it at memory of our own, shared by both NVS area drivers.
#pragma once

#include "DriverSupportLib.h"

// The kind code this search gives an OperationRegion.
constexpr UINT32 AML_OBJECT_KIND_OPERATION_REGION = 9;

// Where a declaration was found. Callers use DataStart only.
struct AML_OBJECT_LOCATION {
  UINT8 *TermStart;     // the ExtOpPrefix (0x5B) opening the OperationRegion term
  UINT8 *NameStart;     // the name as written: its root or parent prefix, if any
  UINT8 *DataStart;     // first byte behind the name segment: the region space
  UINT32 ObjectKind;    // AML_OBJECT_KIND_OPERATION_REGION
  UINT64 ObjectLength;  // 0: the search does not measure the term
};

// Scans AmlLength bytes from Aml for the name segment of RegionName (1 to 4
// characters, padded with '_') preceded by ExtOpPrefix OpRegionOp, allowing
// one root or parent prefix on the name. May read up to three bytes in front
// of Aml, which in a DSDT belong to its header. EFI_NOT_FOUND leaves Location
// untouched.
EFI_STATUS FindOperationRegion(UINT8 *Aml, UINT32 AmlLength, const CHAR8 *RegionName, AML_OBJECT_LOCATION *Location);

// Overwrites the found declaration's offset with the low 32 bits of
// RegionAddress and its length with RegionLength. Only a declaration whose
// offset is a DWordConst and whose length is a WordConst, both ending at or
// before AmlEnd, has room for them; any other is left byte for byte as it was
// and EFI_UNSUPPORTED is returned.
EFI_STATUS PatchOperationRegion(const AML_OBJECT_LOCATION *Location, const UINT8 *AmlEnd, UINT64 RegionAddress,
                                UINT16 RegionLength);

// Points the DSDT's OperationRegion RegionName at RegionAddress for
// RegionLength bytes and recomputes the table's checksum. A table too short to
// hold its own header, without the declaration, or whose declaration cannot
// take the values is left as it was, checksum included.
EFI_STATUS PatchDsdtOperationRegion(EFI_ACPI_DESCRIPTION_HEADER *Dsdt, const CHAR8 *RegionName,
                                    UINT64 RegionAddress, UINT16 RegionLength);
