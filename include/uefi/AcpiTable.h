// EFI_ACPI_TABLE_PROTOCOL (UEFI specification, "ACPI Table Protocol"): the
// firmware's service that installs and removes ACPI tables, keeps the RSDT and
// XSDT in step and fills in the FADT's Dsdt / X_DSDT fields.
#pragma once

#include "UefiBaseType.h"

constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};

struct EFI_ACPI_TABLE_PROTOCOL;

// The firmware copies the table; TableKey names the installed copy.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This,
                                                              const VOID *AcpiTableBuffer, UINTN AcpiTableBufferSize,
                                                              UINTN *TableKey);
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(EFI_ACPI_TABLE_PROTOCOL *This, UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
static_assert(offsetof(EFI_ACPI_TABLE_PROTOCOL, UninstallAcpiTable) == 8, "ACPI table protocol layout");
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16, "two services");
