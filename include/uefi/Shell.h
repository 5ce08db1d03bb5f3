// What a UEFI shell application uses of the shell (UEFI Shell
// Specification): its command-line arguments, and the shell's mapping of a
// name such as "fs0:" to a device path.
#pragma once

#include "UefiBaseType.h"

struct EFI_DEVICE_PATH_PROTOCOL;

// Installed by the shell on the image handle of every application it starts.
constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;  // Argv[0] is the application's own name
  UINTN Argc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
};
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8, "shell parameters layout");
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40, "shell parameters size");

constexpr EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

// The device path behind a mapping name ("fs0:"), or NULL.
typedef const EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_MAP)(const CHAR16 *Mapping);

// The leading members of EFI_SHELL_PROTOCOL, up to the one used here; the
// protocol has more after them.
struct EFI_SHELL_PROTOCOL_HEAD {
  VOID *Execute;
  VOID *GetEnv;
  VOID *SetEnv;
  VOID *GetAlias;
  VOID *SetAlias;
  VOID *GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
};
static_assert(offsetof(EFI_SHELL_PROTOCOL_HEAD, GetDevicePathFromMap) == 48, "shell protocol layout");
