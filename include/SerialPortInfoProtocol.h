// SERIAL_PORT_INFO_PROTOCOL: how a chipset UART is described to the
// firmware's serial stack.
#pragma once

#include "uefi/UefiBaseType.h"

constexpr EFI_GUID SERIAL_PORT_INFO_PROTOCOL_GUID = {
    0x50DC5C90, 0x1D33, 0x4FD6, {0x87, 0xE5, 0x06, 0x3B, 0x1D, 0xFA, 0x21, 0x70}};

// The interface layout, shared with C consumers of the integration package.
#include "abi/SerialPortInfoProtocol.h"
