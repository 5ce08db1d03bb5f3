// SERIAL_PORT_INFO_PROTOCOL: how a chipset UART is described to the
// firmware's serial stack.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID SERIAL_PORT_INFO_PROTOCOL_GUID = {
    0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70}};

// The vendor node of each port's device path (LegacyUart0Dxe, LegacyUart1Dxe):
// a public name, exported by the integration package.
constexpr EFI_GUID LEGACY_UART0_VENDOR_GUID = {
    0xFC8377DE, 0xA3DA, 0x421C, {0xA4, 0x55, 0xE1, 0x11, 0xBA, 0xA6, 0x79, 0xE9}};
constexpr EFI_GUID LEGACY_UART1_VENDOR_GUID = {
    0x1B8B5F2B, 0x605A, 0x4D09, {0xAF, 0xDA, 0x84, 0x2C, 0x39, 0x33, 0xA0, 0x50}};

// The interface layout, shared with C consumers of the integration package.
#include "abi/SerialPortInfoProtocol.h"
