// Gathering what the board layer left on a running board, through public
// interfaces only and without changing anything: the loaded board images,
// what lies at an address, the DSDT the system table leads to and its GANV
// region, the memory map, the variables. Freestanding; the board report
// application and the fv checker both gather with it, so the two read the
// same facts the same way.
#pragma once

#include "DriverSupportLib.h"
#include "uefi/LoadedImage.h"

// One board image of the build's list, by its manifest: the name is the
// image's UI name, the GUID its FFS file name.
struct BOARD_IMAGE_FILE {
  const CHAR8 *Name;
  EFI_GUID FileGuid;
};
extern const BOARD_IMAGE_FILE gBoardImageFiles[];
extern const UINTN gBoardImageFileCount;

// A loaded image found in the handle database.
struct LOADED_BOARD_IMAGE {
  EFI_HANDLE Handle;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
};

BOOLEAN GuidsEqual(const EFI_GUID &A, const EFI_GUID &B);

// The GUID of a path that is exactly one FvFile(<GUID>) node and the end.
BOOLEAN FvFilePathGuid(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_GUID *Guid);
// The GUID of a firmware volume handle, whose device path is Fv(<GUID>).
BOOLEAN FvVolumeGuid(EFI_HANDLE Volume, EFI_GUID *Guid);

// The loaded image of a board image still in the handle database: loaded
// from a firmware volume as FvFile(<its file GUID>), or from a file whose
// path ends in "<Name>.efi". EFI_NOT_FOUND when there is none.
EFI_STATUS FindLoadedBoardImage(const BOARD_IMAGE_FILE &Image, LOADED_BOARD_IMAGE *Found);

// Why a board image is or is not resident: whether some
// EFI_FIRMWARE_VOLUME2_PROTOCOL instance carries its file, and the file's
// EFI_SECTION_DXE_DEPEX decoded and evaluated against the protocols installed
// now (BoardDepex.h). DepexStatus is EFI_NOT_FOUND when the file is not
// carried or has no depex section, ReadSection's or the decoder's error
// otherwise; Text and Missing are the decoder's.
struct BOARD_IMAGE_DEPEX_FACTS {
  BOOLEAN Carried;
  EFI_STATUS DepexStatus;
  CHAR8 Text[384];
  CHAR8 Missing[256];
};
VOID GatherImageDepex(const BOARD_IMAGE_FILE &Image, BOARD_IMAGE_DEPEX_FACTS *Facts);

// The board image whose loaded range holds Address (its entry in
// gBoardImageFiles, and its image handle), or NULL.
const BOARD_IMAGE_FILE *BoardImageHolding(UINT64 Address, EFI_HANDLE *ImageHandle);
// The board image whose image handle Handle is, or NULL.
const BOARD_IMAGE_FILE *BoardImageWithHandle(EFI_HANDLE Handle);

// A device path as UEFI device-path text ("Fv(<GUID>)/FvFile(<GUID>)",
// "VenHw(<GUID>)/Acpi(PNP0501,0)/Uart(115200,8,N,1)"); nodes without a text
// form here are written "Path(<type>,<subtype>)". At most MaxBytes of the
// path are read. Text is always NUL-terminated; returns FALSE when it did not
// fit or the path was malformed.
BOOLEAN DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxBytes, CHAR8 *Text, UINTN Size);

// The DSDT the system table leads to: the ACPI 2.0 RSDP among the
// configuration tables (the ACPI 1.0 one when there is none), its XSDT (or
// RSDT), the FADT listed there, and its X_DSDT (or DSDT). EFI_NOT_FOUND when
// a link is missing; every table's signature is checked on the way.
EFI_STATUS FindDsdtThroughSystemTable(const UINT8 **Dsdt, UINT32 *Length);

// The GANV OperationRegion's fields in a DSDT: ExtOp OpRegionOp "GANV"
// SystemMemory DWordConst <offset> WordConst <length>. OffsetField is where
// the 32-bit offset lies; the 16-bit length follows its WordConst prefix.
BOOLEAN FindGanvRegion(const UINT8 *Table, UINTN Length, UINTN *OffsetField);
UINT32 GanvRegionOffset(const UINT8 *Table, UINTN OffsetField);
UINT16 GanvRegionLength(const UINT8 *Table, UINTN OffsetField);

// The bytes of a table added up modulo 256 (0 for a valid ACPI checksum).
UINT8 AcpiByteSum(const UINT8 *Table, UINTN Length);
UINT32 ReadLe32(const UINT8 *Data);

// The memory-map type of the page that holds Address; EFI_NOT_FOUND when no
// descriptor covers it.
EFI_STATUS MemoryTypeAt(UINT64 Address, UINT32 *Type);
// "EfiACPIMemoryNVS" and the other names of the UEFI memory types.
const CHAR8 *MemoryTypeName(UINT32 Type);

// GetVariable into Buffer (Size in: its room, out: the data size).
EFI_STATUS ReadBoardVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINT8 *Buffer, UINTN *Size,
                             UINT32 *Attributes);
