// Every number the board layer shares with the firmware around it, the
// board's devices and the setup program, as the code holds it, against the
// literal the tests hold. A constant changed in a header changes the drivers,
// the device models and every test that reads the header alike; only this
// table (and the suites' helpers built on the same literals) sees it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "AmlOperationRegion.h"
#include "Board.h"
#include "BoardControllerDxe.h"
#include "BoardControllerProtocol.h"
#include "DriverSupportLib.h"
#include "FixedNumbers.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookDxe.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"
#include "uefi/Acpi.h"
#include "uefi/AcpiSdt.h"
#include "uefi/DevicePath.h"
#include "uefi/Pcd.h"
#include "uefi/SmbusHc.h"
#include "uefi/UefiSpec.h"

namespace {

using namespace fixed;

// One row of the table: the value the code's headers yield next to the literal the tests hold.
// Both are widened to uint64_t, so sizes, offsets, enumerators and EFI statuses with the top bit
// set all compare in one type. Name is the stringized expression, used in failure messages and
// test names.
struct Number {
  const char *Name;  // the code's constant
  uint64_t Code;
  uint64_t Fixed;
};

// gtest finds this overload by argument-dependent lookup, so a failing parameter is printed as the
// constant's name rather than as the struct's raw bytes.
void PrintTo(const Number &Row, std::ostream *Out) { *Out << Row.Name; }

// #Constant stringizes the whole expression, such as "sizeof(POWER_UP_SETTING)" or
// "sim::Board::I2cBase(3)". Both sides pass through the same static_cast, so an EFI status such as
// 0x8000000000000002 and a small count like 4 meet as unsigned 64-bit values.
#define ROW(Constant, Literal) Number{#Constant, static_cast<uint64_t>(Constant), static_cast<uint64_t>(Literal)}

// Copies the address value's bytes into a zeroed 64-bit integer. The struct can then be compared
// as a number against the same literal as BOARD_CONTROLLER_SMBUS_ADDRESS. Bytes beyond
// sizeof(Address) stay zero.
uint64_t RawAddress(EFI_SMBUS_DEVICE_ADDRESS Address) {
  uint64_t Raw = 0;
  std::memcpy(&Raw, &Address, sizeof(Address));
  return Raw;
}

// Each row becomes one parameterised test, and its position becomes the index in the test's name.
// Protocol member offsets are written as a count of 8-byte slots: GetInfoString at 3 * 8 is byte
// offset 24 and SetConfigFieldD at 43 * 8 is 344. A header that adds or moves a member before them
// shifts the offset and fails the row.
const Number kNumbers[] = {
    // Setup
    ROW(SETUP_VARIABLE_SIZE, setup::kSize),
    ROW(SETUP_PSU_AT_ATX_MODE_OFFSET, setup::kPsuAtAtxMode),
    ROW(SETUP_NVS_OPTION0_OFFSET, setup::kNvsOption0),
    ROW(SETUP_NVS_OPTION1_OFFSET, setup::kNvsOption1),
    ROW(SETUP_SBS_PROBE_OFFSET, setup::kSbsProbe),
    ROW(SETUP_I2C_SPEED_OFFSET, setup::kI2cSpeed),
    ROW(SETUP_I2C_CONTROLLER_COUNT, 4),
    ROW(SETUP_PSU_MODE_OFFSET, setup::kPsuMode),
    ROW(SETUP_HOOK_BUFFER_SIZE, setup::kSize),
    // AmdSetup
    ROW(AMD_SETUP_VARIABLE_SIZE, amd_setup::kSize),
    ROW(AMD_SETUP_AT_MODE_OFFSET, amd_setup::kAtMode),
    ROW(AMD_SETUP_UART0_ENABLE_OFFSET, amd_setup::kUart0Enable),
    ROW(AMD_SETUP_UART1_ENABLE_OFFSET, amd_setup::kUart1Enable),
    // The power-up setting
    ROW(sizeof(POWER_UP_SETTING), power_up::kSize),
    ROW(offsetof(POWER_UP_SETTING, WatchdogEnable), power_up::kWatchdogEnable),
    ROW(offsetof(POWER_UP_SETTING, WatchdogTimeout), power_up::kWatchdogTimeout),
    ROW(MIN_WATCHDOG_TIMEOUT, power_up::kMinimumTimeout),
    // The management controller
    ROW(BOARD_CONTROLLER_SMBUS_ADDRESS, board_controller::kSmbusAddress),
    ROW(RawAddress(BOARD_CONTROLLER_DEVICE_ADDRESS), board_controller::kSmbusAddress),
    ROW(BC_CMD_WATCHDOG_TIMEOUT, board_controller::kCmdWatchdogTimeout),
    ROW(BC_CMD_AUX_VALUE, board_controller::kCmdAuxValue),
    ROW(BC_CMD_AUX_CODE, board_controller::kCmdAuxCode),
    ROW(BC_CMD_CONFIGURATION, board_controller::kCmdConfiguration),
    ROW(BC_CMD_CAPABILITIES, board_controller::kCmdCapabilities),
    ROW(BC_CMD_INFO_STRING, board_controller::kCmdInfoString),
    ROW(BOARD_CONTROLLER_SETTLE_US, board_controller::kSettleMicroseconds),
    ROW(BC_CAPABILITY_BLOCK_SIZE, 8),
    ROW(BC_CONFIGURATION_BLOCK_SIZE, 4),
    ROW(BC_INFO_STRING_SIZE, 16),
    ROW(BC_CAP_AUX_BYTE, 1),
    ROW(BC_CAP_AUX_MASK, 0x02),
    ROW(BC_CAP_FIELD_D_WIDE_BYTE, 4),
    ROW(BC_CAP_FIELD_D_WIDE_MASK, 0x80),
    ROW(BOARD_CONTROLLER_SLOT_COUNT, board_controller::kSlotCount),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, GetInfoString), 3 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, GetAuxValue), 25 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, SetAuxValue), 26 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, GetWatchdogTimeout), 27 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, SetWatchdogTimeout), 28 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, ArmWatchdog), 29 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, SendAuxCode), 33 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, GetConfigFieldA), 36 * 8),
    ROW(offsetof(BOARD_CONTROLLER_PROTOCOL, SetConfigFieldD), 43 * 8),
    // NVS area and the SMBus host controller instance
    ROW(sizeof(NVS_AREA), nvs::kRegionLength),
    ROW(NVS_AREA_REGION_LENGTH, nvs::kRegionLength),
    ROW(offsetof(NVS_AREA, SetupOption0), 0),
    ROW(offsetof(NVS_AREA, SetupOption1), 1),
    ROW(offsetof(NVS_AREA, SbsPresent), 2),
    ROW(offsetof(NVS_AREA, SbsDevice), 3),
    ROW(sizeof(NVS_AREA_PROTOCOL), 8),
    ROW(SMBUS_HC_INSTANCE_IO_BASE_OFFSET, nvs::kSmbusHcIoBaseField),
    ROW(sizeof(EFI_SMBUS_HC_PROTOCOL), 0x20),
    ROW(EfiSmbusReadWord, 6),
    ROW(EfiSmbusReadBlock, 8),
    ROW(EfiSmbusWriteBlock, 9),
    // Setup hook trigger
    ROW(offsetof(SETUP_HOOK_TRIGGER_PROTOCOL, Context), setup_hook::kContextOffset),
    ROW(offsetof(SETUP_HOOK_TRIGGER_PROTOCOL, Enabled), setup_hook::kEnabledOffset),
    // Serial-port description and its device path nodes
    ROW(sizeof(SERIAL_PORT_INFO_PROTOCOL), 6 * 8),
    ROW(HARDWARE_DEVICE_PATH, 0x01),
    ROW(HW_VENDOR_DP, 0x04),
    ROW(ACPI_DEVICE_PATH, 0x02),
    ROW(ACPI_DP, 0x01),
    ROW(MESSAGING_DEVICE_PATH, 0x03),
    ROW(MSG_UART_DP, 0x0E),
    ROW(END_DEVICE_PATH_TYPE, 0x7F),
    ROW(END_ENTIRE_DEVICE_PATH_SUBTYPE, 0xFF),
    ROW(EisaPnpId(0x0501), 0x050141D0),
    ROW(sizeof(VENDOR_DEVICE_PATH), 20),
    ROW(sizeof(ACPI_HID_DEVICE_PATH), 12),
    ROW(sizeof(UART_DEVICE_PATH), 19),
    ROW(offsetof(PCD_PROTOCOL, Get8), 8),
    // ACPI: the FADT fields LocateDsdt reads, the table header, the SDT masks
    ROW(EFI_ACPI_FADT_SIGNATURE, platform::kFadtSignature),
    ROW(EFI_ACPI_FADT_DSDT_OFFSET, platform::kFadtDsdt),
    ROW(EFI_ACPI_FADT_X_DSDT_OFFSET, platform::kFadtXDsdt),
    ROW(sizeof(EFI_ACPI_DESCRIPTION_HEADER), 36),
    ROW(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), 4),
    ROW(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum), 9),
    ROW(EFI_ACPI_TABLE_VERSION_1_0B, 0x02),
    ROW(EFI_ACPI_TABLE_VERSION_2_0, 0x04),
    ROW(EFI_ACPI_TABLE_VERSION_3_0, 0x08),
    ROW(EFI_ACPI_TABLE_VERSION_4_0, 0x10),
    ROW(EFI_ACPI_TABLE_VERSION_5_0, 0x20),
    ROW(EFI_ACPI_SDT_NOT_PRESENT, platform::kLocateDsdtNoSdtProtocol),
    ROW(AML_OBJECT_KIND_OPERATION_REGION, 9),
    // Events and statuses
    ROW(EVT_NOTIFY_SIGNAL, 0x200),
    ROW(TPL_CALLBACK, 8),
    ROW(EFI_INVALID_PARAMETER, 0x8000000000000002),
    ROW(EFI_UNSUPPORTED, 0x8000000000000003),
    ROW(EFI_BUFFER_TOO_SMALL, 0x8000000000000005),
    ROW(EFI_DEVICE_ERROR, 0x8000000000000007),
    ROW(EFI_OUT_OF_RESOURCES, 0x8000000000000009),
    ROW(EFI_NOT_FOUND, 0x800000000000000E),
    // The device models: the board's hardware as the drivers see it
    ROW(sim::SMBUS_PRIMARY_IO_BASE, nvs::kSmbusPrimaryIoBase),
    ROW(sim::SMBUS_SECONDARY_IO_BASE, nvs::kSmbusBatteryIoBase),
    ROW(sim::PmRegisterBlock::Base + sim::PmRegisterBlock::POWER_FAIL_STATE, chipset::kPowerFailState),
    ROW(sim::Board::I2cBase(0), chipset::kI2cBase0),
    ROW(sim::Board::I2cBase(3), chipset::kI2cBase0 + 0x3000),
    ROW(sim::DesignWareI2c::IC_CON, chipset::kI2cControl),
    ROW(sim::DesignWareI2c::IC_ENABLE, chipset::kI2cEnable),
    ROW(sim::DesignWareI2c::IC_ENABLE_STATUS, chipset::kI2cEnableStatus),
    ROW(sim::Board::UartBase(0), serial::kUart0Base),
    ROW(sim::Board::UartBase(1), serial::kUart1Base),
    ROW(sim::Uart16550::RegisterStride, 4),
    ROW(sim::Board::SBS_ADDRESSES[0], 0x0A),
    ROW(sim::Board::SBS_ADDRESSES[1], 0x09),
    ROW(sim::Board::SBS_ADDRESSES[2], 0x10),
    ROW(sim::Board::SBS_ADDRESSES[3], 0x0B),
};

// An empty fixture that exists only to bind TestWithParam to Number.
class FixedNumber : public ::testing::TestWithParam<Number> {};

// The name is streamed after the comparison because two bare numbers in a failure would not say
// which constant drifted.
TEST_P(FixedNumber, CodeHoldsTheFixedValue) { EXPECT_EQ(GetParam().Code, GetParam().Fixed) << GetParam().Name; }

// gtest accepts only letters, digits and underscores in parameter names, so every other character
// becomes '_'. The row index is appended because different expressions can sanitise to the same
// text. Example: row 13, "sizeof(POWER_UP_SETTING)", becomes "sizeof_POWER_UP_SETTING_" and then
// "sizeof_POWER_UP_SETTING__13".
INSTANTIATE_TEST_SUITE_P(Numbers, FixedNumber, ::testing::ValuesIn(kNumbers), [](const auto &Info) {
  std::string Name;
  for (const char *C = Info.param.Name; *C != '\0'; C++) {
    // The cast to unsigned char keeps a byte above 0x7F from reaching isalnum as a negative value,
    // which the C library does not accept.
    Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  }
  return Name + "_" + std::to_string(Info.index);
});

// ---- GUIDs, byte for byte as firmware stores them ---------------------------------------

struct GuidRow {
  // Used unchanged as the test name, so each entry must already be a valid identifier; the GUID
  // constants' macro names are.
  const char *Name;
  // The header's GUID in its struct form, with the first three fields as numbers in host order.
  EFI_GUID Code;
  // The 16 bytes the test side holds, in the order they lie in memory.
  GuidBytes Fixed;
};

// Prints only the constant's name when a row fails, as for Number.
void PrintTo(const GuidRow &Row, std::ostream *Out) { *Out << Row.Name; }

// Stringizes the constant for the name and copies both the struct and the byte array into the row.
#define GUID_ROW(Constant, Literal) GuidRow{#Constant, Constant, Literal}

// Each GUID the images look up or install. Comparing memory bytes catches a wrong value and a
// wrong field byte order alike.
const GuidRow kGuids[] = {
    GUID_ROW(SETUP_VARIABLE_GUID, setup::kGuid),
    GUID_ROW(AMD_SETUP_VARIABLE_GUID, amd_setup::kGuid),
    GUID_ROW(POWER_UP_VARSTORE_GUID, power_up::kGuid),
    GUID_ROW(BOARD_CONTROLLER_PROTOCOL_GUID, board_controller::kProtocolGuid),
    GUID_ROW(NVS_AREA_PROTOCOL_GUID, nvs::kProtocolGuid),
    GUID_ROW(SERIAL_PORT_INFO_PROTOCOL_GUID, serial::kProtocolGuid),
    GUID_ROW(SETUP_HOOK_TRIGGER_PROTOCOL_GUID, setup_hook::kTriggerGuid),
    GUID_ROW(EFI_EVENT_READY_TO_BOOT_GUID, platform::kReadyToBootGuid),
    GUID_ROW(EFI_SMBUS_HC_PROTOCOL_GUID, platform::kSmbusHcGuid),
    GUID_ROW(EFI_ACPI_SDT_PROTOCOL_GUID, platform::kAcpiSdtGuid),
    GUID_ROW(PCD_PROTOCOL_GUID, platform::kPcdGuid),
    GUID_ROW(EFI_DEVICE_PATH_PROTOCOL_GUID, platform::kDevicePathGuid),
};

// An empty fixture binding TestWithParam to GuidRow.
class FixedGuid : public ::testing::TestWithParam<GuidRow> {};

TEST_P(FixedGuid, CodeHoldsTheFixedBytes) {
  // Copies as many bytes of the struct as GuidBytes holds into a zeroed array. The comparison is
  // then over memory order, not over the Data1..Data4 fields.
  GuidBytes Code{};
  std::memcpy(Code.data(), &GetParam().Code, Code.size());
  EXPECT_EQ(Code, GetParam().Fixed) << GetParam().Name;
}

// The constant's name is already an identifier, so unlike the numbers it needs no sanitising or
// index.
INSTANTIATE_TEST_SUITE_P(Guids, FixedGuid, ::testing::ValuesIn(kGuids),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Names ------------------------------------------------------------------------------

TEST(FixedName, VariableAndRegionNamesAreTheFixedTexts) {
  // Each side is read up to its first NUL, so only the text before the terminator is compared.
  EXPECT_EQ(std::u16string(SETUP_VARIABLE_NAME), std::u16string(setup::kName));
  EXPECT_EQ(std::u16string(AMD_SETUP_VARIABLE_NAME), std::u16string(amd_setup::kName));
  EXPECT_EQ(std::u16string(POWER_UP_VARSTORE_NAME), std::u16string(power_up::kName));
  // The operation-region name is a narrow string, unlike the UCS-2 variable names above.
  EXPECT_EQ(std::string(NVS_AREA_REGION_NAME), std::string(nvs::kRegionName));
}

// The test-side GUID builder itself: the registry form's first three fields
// land little-endian, so one wrong byte order cannot pass on both sides.
TEST(FixedName, GuidBuilderStoresTheFirstThreeFieldsLittleEndian) {
  // Traced: Data1 0x01020304 is stored as 04 03 02 01, Data2 0x0506 as 06 05 and Data3 0x0708 as
  // 08 07. The last eight bytes stay in the order written. A builder that stored big-endian would
  // produce 01 02 03 04 first and fail here.
  const GuidBytes Built = Guid(0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10});
  const GuidBytes Stored = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(Built, Stored);
}

}  // namespace
