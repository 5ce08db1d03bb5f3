// The board's setup option variables, owned by the firmware's setup program.
// This header is the one place that names them and every byte this board layer
// reads or writes; the owning drivers give the bytes their behaviour.
#pragma once

#include "uefi/UefiBaseType.h"

// "Setup": read whole into a 233-byte buffer by every reader.
constexpr EFI_GUID SETUP_VARIABLE_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr CHAR16 SETUP_VARIABLE_NAME[] = u"Setup";
constexpr UINTN SETUP_VARIABLE_SIZE = 233;

constexpr UINTN SETUP_PSU_AT_ATX_MODE_OFFSET = 47;   // UINT16 LE: 0 in AT mode, 2 in ATX mode (written)
constexpr UINTN SETUP_NVS_OPTION0_OFFSET = 217;      // copied into NVS_AREA byte 0
constexpr UINTN SETUP_NVS_OPTION1_OFFSET = 218;      // copied into NVS_AREA byte 1
constexpr UINTN SETUP_SBS_PROBE_OFFSET = 219;        // 0 off, 1 or 2 probe, other values nothing
constexpr UINTN SETUP_I2C_SPEED_OFFSET = 220;        // 220..223: speed code of I2C controller 0..3
constexpr UINTN SETUP_I2C_CONTROLLER_COUNT = 4;
constexpr UINTN SETUP_PSU_MODE_OFFSET = 229;         // 0 = AT mode, other values = ATX mode

static_assert(SETUP_I2C_SPEED_OFFSET + SETUP_I2C_CONTROLLER_COUNT <= SETUP_VARIABLE_SIZE, "Setup layout");
static_assert(SETUP_PSU_MODE_OFFSET < SETUP_VARIABLE_SIZE, "Setup layout");
static_assert(SETUP_VARIABLE_SIZE == 0xE9, "Setup buffer size");

// "AmdSetup": the power-supply driver reads it into 1785 bytes; the serial
// port drivers ask for its size and read it whole.
constexpr EFI_GUID AMD_SETUP_VARIABLE_GUID = {
    0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47}};
inline constexpr CHAR16 AMD_SETUP_VARIABLE_NAME[] = u"AmdSetup";
constexpr UINTN AMD_SETUP_VARIABLE_SIZE = 1785;

constexpr UINTN AMD_SETUP_AT_MODE_OFFSET = 389;      // set to 1 in AT mode (written)
constexpr UINTN AMD_SETUP_UART0_ENABLE_OFFSET = 390; // 0 off, 15 memory-mapped, else legacy address
constexpr UINTN AMD_SETUP_UART1_ENABLE_OFFSET = 392;

static_assert(AMD_SETUP_VARIABLE_SIZE == 0x6F9, "AmdSetup buffer size");
static_assert(AMD_SETUP_UART1_ENABLE_OFFSET < AMD_SETUP_VARIABLE_SIZE, "AmdSetup layout");
