// Shared by the files of the fv checker (BoardFvCheck.efi): the identifiers
// the board layer fixes, the result lines, and each concern's checks.
#pragma once

#include "BoardCompanion.h"
#include "DriverSupportLib.h"
#include "HarnessConsole.h"
#include "HarnessText.h"

namespace fvcheck {

// Identifiers the board layer fixes.
constexpr EFI_GUID SETUP_GUID = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID AMD_SETUP_GUID = {0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
constexpr EFI_GUID POWER_UP_GUID = {0x2CC5FD5B, 0x62F9, 0x44B2, {0xB0, 0x07, 0xF0, 0x49, 0x4F, 0x91, 0x6D, 0xD4}};
constexpr EFI_GUID BOARD_CONTROLLER_GUID = {0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2}};
constexpr EFI_GUID NVS_AREA_GUID = {0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5}};
constexpr EFI_GUID SERIAL_PORT_INFO_GUID = {0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70}};
constexpr EFI_GUID SMBUS_HC_GUID = {0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}};
constexpr EFI_GUID ACPI_SDT_GUID = {0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};
// Marks that the first boot wrote the variables, so a store that lost them
// fails at once instead of resetting for ever.
constexpr EFI_GUID FIRST_BOOT_GUID = {0x1B10A5CF, 0x762C, 0x4130, {0x92, 0xBB, 0x05, 0x9C, 0x97, 0x3C, 0xCE, 0x3A}};
constexpr CHAR16 FIRST_BOOT_NAME[] = u"BoardFvFirstBoot";

constexpr UINT32 NV_BS_RT = 0x07;
constexpr UINTN SETUP_SIZE = 233;
constexpr UINTN AMD_SETUP_SIZE = 1785;
constexpr UINTN POWER_UP_SIZE = 7;

// The variable reader's buffer, large enough for the largest variable.
extern UINT8 mRead[AMD_SETUP_SIZE];

// Result lines so far; the summary and the exit code come from these.
extern UINTN mPassed;
extern UINTN mFailed;

// A "REPORT " line.
VOID Report(HARNESS_LINE &Line);
// One result line. Detail is empty when the check passed.
VOID Result(const CHAR8 *Name, const CHAR8 *Suffix, BOOLEAN Passed, const HARNESS_LINE &Detail);
BOOLEAN GuidEqual(const EFI_GUID &A, const EFI_GUID &B);
BOOLEAN InList(const CHAR8 *Name, const CHAR8 *const *List, UINTN Count);

template <typename T>
T *Locate(const EFI_GUID &Guid) {
  VOID *Interface;
  return EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Interface)) ? nullptr : static_cast<T *>(Interface);
}

// The recorded load of the board image of this name (from the manifests).
const RECORDED_IMAGE *LoadByName(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const CHAR8 *Name);
BOOLEAN Inside(const RECORDED_IMAGE *Image, UINT64 Address);

// First boot: the board's variables, written with the firmware's SetVariable.
EFI_STATUS WriteBoardVariables();

// The second boot's checks, one concern each.
VOID CheckImages(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder);
VOID CheckOneVolume(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder);
VOID CheckInstalled(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder);
VOID CheckSmbus(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder);
VOID CheckAcpi(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const BOARD_ACPI_COMPANION_PROTOCOL *Companion);
VOID CheckVariables();

// The consumer module an EDK II build adds (BoardFvCheckConsumer.cpp): whether
// it ran, whether it read the capabilities (which the driver then caches),
// whether a recorded transaction is one of its calls, and its checks.
BOOLEAN ConsumerPresent();
BOOLEAN ConsumerReadCapabilities();
BOOLEAN ConsumerTransaction(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const SMBUS_TRANSACTION &T);
VOID CheckConsumer(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder);

}  // namespace fvcheck
