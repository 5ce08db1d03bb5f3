// The numbers this board layer shares with the firmware around it, typed in
// on the test side: variable names, GUIDs, sizes and byte offsets, the board
// controller's address and command codes, register addresses and bits, PCD
// tokens. Deliberately free of every project header, so that a constant
// changed in the code cannot carry the tests' expectation along with it.
// FixedNumbersTest compares each one with the code's own constant; the
// suites' helpers place and expect bytes with these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fixed {

using GuidBytes = std::array<uint8_t, 16>;

// A GUID in registry form, as the 16 bytes firmware stores: the first three
// fields little-endian, then the last eight bytes in order.
constexpr GuidBytes Guid(uint32_t Data1, uint16_t Data2, uint16_t Data3, std::array<uint8_t, 8> Data4) {
  GuidBytes Bytes{};
  for (size_t Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Data1 >> (8 * Index));
  }
  Bytes[4] = static_cast<uint8_t>(Data2);
  Bytes[5] = static_cast<uint8_t>(Data2 >> 8);
  Bytes[6] = static_cast<uint8_t>(Data3);
  Bytes[7] = static_cast<uint8_t>(Data3 >> 8);
  for (size_t Index = 0; Index < 8; Index++) {
    Bytes[8 + Index] = Data4[Index];
  }
  return Bytes;
}

namespace setup {
inline constexpr char16_t kName[] = u"Setup";
constexpr GuidBytes kGuid = Guid(0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9});
constexpr size_t kSize = 233;
constexpr size_t kPsuAtAtxMode = 47;  // UINT16: 0 in AT mode, 2 in ATX mode
constexpr size_t kNvsOption0 = 217;
constexpr size_t kNvsOption1 = 218;
constexpr size_t kSbsProbe = 219;
constexpr size_t kI2cSpeed = 220;     // 220..223, controllers 0..3
constexpr size_t kPsuMode = 229;      // 0 = AT mode
}  // namespace setup

namespace amd_setup {
inline constexpr char16_t kName[] = u"AmdSetup";
constexpr GuidBytes kGuid = Guid(0x3A997502, 0x647A, 0x4C82, {0x99, 0x8E, 0x52, 0xEF, 0x94, 0x86, 0xA2, 0x47});
constexpr size_t kSize = 1785;
constexpr size_t kAtMode = 389;
constexpr size_t kUart0Enable = 390;
constexpr size_t kUart1Enable = 392;
}  // namespace amd_setup

namespace power_up {
inline constexpr char16_t kName[] = u"TavrinOntraNewPowerUpVarstore";
constexpr GuidBytes kGuid = Guid(0x2CC5FD5B, 0x62F9, 0x44B2, {0xB0, 0x07, 0xF0, 0x49, 0x4F, 0x91, 0x6D, 0xD4});
constexpr size_t kSize = 7;
constexpr size_t kWatchdogEnable = 3;
constexpr size_t kWatchdogTimeout = 4;  // UINT16, little-endian
constexpr uint16_t kMinimumTimeout = 24;
}  // namespace power_up

namespace board_controller {
constexpr GuidBytes kProtocolGuid = Guid(0xFB3F9E86, 0xE422, 0x4E78, {0x94, 0xC0, 0x64, 0x5B, 0x22, 0x83, 0x41, 0xF2});
constexpr uint8_t kSmbusAddress = 0x66;  // 7-bit
constexpr uint8_t kCmdWatchdogTimeout = 0x20;
constexpr uint8_t kCmdAuxValue = 0x22;
constexpr uint8_t kCmdAuxCode = 0x25;
constexpr uint8_t kCmdConfiguration = 0x27;
constexpr uint8_t kCmdCapabilities = 0x2F;
constexpr uint8_t kCmdInfoString = 0x31;
constexpr uint8_t kBootAuxCode = 3;
constexpr uint64_t kSettleMicroseconds = 40000;
constexpr size_t kSlotCount = 53;
}  // namespace board_controller

namespace nvs {
constexpr GuidBytes kProtocolGuid = Guid(0xC63F3295, 0xEE24, 0x40D6, {0xA9, 0x63, 0x49, 0x6A, 0xD6, 0xD5, 0x31, 0xB5});
inline constexpr char kRegionName[] = "GANV";
constexpr uint16_t kRegionLength = 4;
constexpr uint16_t kSmbusPrimaryIoBase = 0x0B00;
constexpr uint16_t kSmbusBatteryIoBase = 0x0B20;
constexpr size_t kSmbusHcIoBaseField = 0x30;
}  // namespace nvs

namespace serial {
constexpr GuidBytes kProtocolGuid = Guid(0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70});
constexpr uint64_t kUart0Base = 0xFEDC9000;
constexpr uint64_t kUart1Base = 0xFEDCA000;
constexpr uint64_t kPcdTokenUart0 = 446;
constexpr uint64_t kPcdTokenUart1 = 447;
}  // namespace serial

namespace setup_hook {
constexpr GuidBytes kTriggerGuid = Guid(0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC7, 0xDC, 0xDF, 0xAC});
constexpr size_t kContextOffset = 0;
constexpr size_t kEnabledOffset = 16;
}  // namespace setup_hook

namespace chipset {
constexpr uint64_t kPowerFailState = 0xFED8035B;
constexpr uint64_t kI2cBase0 = 0xFEDC2000;  // controllers 1..3 follow at 0x1000 steps
constexpr uint64_t kI2cControl = 0x00;      // IC_CON
constexpr uint64_t kI2cEnable = 0x6C;       // IC_ENABLE
constexpr uint64_t kI2cEnableStatus = 0x9C; // IC_ENABLE_STATUS
}  // namespace chipset

namespace platform {
constexpr GuidBytes kReadyToBootGuid = Guid(0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B});
constexpr GuidBytes kSmbusHcGuid = Guid(0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B});
constexpr GuidBytes kAcpiSdtGuid = Guid(0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86});
constexpr GuidBytes kPcdGuid = Guid(0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7});
constexpr GuidBytes kDevicePathGuid = Guid(0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B});
constexpr uint32_t kFadtSignature = 0x50434146;  // "FACP"
constexpr size_t kFadtDsdt = 40;
constexpr size_t kFadtXDsdt = 140;
constexpr uint64_t kLocateDsdtNoSdtProtocol = 0xA000000000000002;
}  // namespace platform

}  // namespace fixed
