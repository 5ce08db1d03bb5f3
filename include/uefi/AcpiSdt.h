// EFI_ACPI_SDT_PROTOCOL (PI specification, volume 5, ACPI System Description
// Table protocol).
#pragma once

#include "Acpi.h"

constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

// Each version is a single bit, so a set of versions fits in one mask: 2.0 through 5.0 together
// are 0x04 | 0x08 | 0x10 | 0x20 = 0x3C.
typedef UINT32 EFI_ACPI_TABLE_VERSION;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;

// The SDT header is the 36-byte description header from Acpi.h, so a table returned by
// GetAcpiTable can be checked through its Signature and Length before anything else in it is read.
typedef EFI_ACPI_DESCRIPTION_HEADER EFI_ACPI_SDT_HEADER;
typedef VOID *EFI_ACPI_HANDLE;
typedef UINT32 EFI_ACPI_DATA_TYPE;

typedef EFI_STATUS(EFIAPI *EFI_ACPI_NOTIFICATION_FN)(EFI_ACPI_SDT_HEADER *Table, EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);
// Tables are walked by Index starting at 0; the TableKey returned for a table is what OpenSdt
// takes to open that table for AML traversal.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_ACPI_TABLE2)(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                     EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_REGISTER_NOTIFY)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_OPEN)(VOID *Buffer, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_OPEN_SDT)(UINTN TableKey, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_CLOSE)(EFI_ACPI_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_CHILD)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_OPTION)(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE *DataType,
                                                const VOID **Data, UINTN *DataSize);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_SET_OPTION)(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID *Data,
                                                UINTN DataSize);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_FIND_PATH)(EFI_ACPI_HANDLE HandleIn, VOID *AcpiPath,
                                               EFI_ACPI_HANDLE *HandleOut);

struct EFI_ACPI_SDT_PROTOCOL {
  // A mask of the version bits above, naming the ACPI versions this protocol instance works with.
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  EFI_ACPI_REGISTER_NOTIFY RegisterNotify;
  EFI_ACPI_OPEN Open;
  EFI_ACPI_OPEN_SDT OpenSdt;
  EFI_ACPI_CLOSE Close;
  EFI_ACPI_GET_CHILD GetChild;
  EFI_ACPI_GET_OPTION GetOption;
  EFI_ACPI_SET_OPTION SetOption;
  EFI_ACPI_FIND_PATH FindPath;
};
// AcpiVersion is 4 bytes followed by 4 bytes of padding on a 64-bit build, which puts GetAcpiTable
// at 8; with nine pointers from there the size is 8 + 9 × 8 = 80.
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8, "SDT protocol layout");
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80, "SDT protocol size");
