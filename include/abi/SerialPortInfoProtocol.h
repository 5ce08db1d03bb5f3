/* SERIAL_PORT_INFO_PROTOCOL's layout: how a chipset UART is described to the
   firmware's serial stack. Every operation takes the interface pointer first
   and writes its results through the pointers that follow.

   C and C++ alike; the includer supplies the UEFI base types. */
#ifndef BOARD_ABI_SERIAL_PORT_INFO_PROTOCOL_H_
#define BOARD_ABI_SERIAL_PORT_INFO_PROTOCOL_H_

#include "AbiAssert.h"

typedef struct SERIAL_PORT_INFO_PROTOCOL SERIAL_PORT_INFO_PROTOCOL;

typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_BASE_ADDRESS)(SERIAL_PORT_INFO_PROTOCOL *This, UINT64 *BaseAddress);
typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_ACCESS_INFO)(SERIAL_PORT_INFO_PROTOCOL *This, UINT8 *AccessWidth,
                                                       UINT8 *IsMemoryMapped, UINT8 *RegisterStride);
typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_LOCATION)(SERIAL_PORT_INFO_PROTOCOL *This, UINT64 *Location0,
                                                    UINT64 *Location1, UINT64 *Location2, UINT8 *Instance);
typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_OPTION_FLAG)(SERIAL_PORT_INFO_PROTOCOL *This, UINT8 *OptionFlag);
typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_INSTANCE)(SERIAL_PORT_INFO_PROTOCOL *This, UINT8 *Instance);
typedef VOID(EFIAPI *SERIAL_PORT_INFO_GET_CLOCK_RATE)(SERIAL_PORT_INFO_PROTOCOL *This, UINT64 *ClockRate);

struct SERIAL_PORT_INFO_PROTOCOL {
  SERIAL_PORT_INFO_GET_BASE_ADDRESS GetBaseAddress;
  SERIAL_PORT_INFO_GET_ACCESS_INFO GetAccessInfo;
  SERIAL_PORT_INFO_GET_LOCATION GetLocation;
  SERIAL_PORT_INFO_GET_OPTION_FLAG GetOptionFlag;
  SERIAL_PORT_INFO_GET_INSTANCE GetInstance;
  SERIAL_PORT_INFO_GET_CLOCK_RATE GetClockRate;
};
BOARD_ABI_ASSERT(sizeof(SERIAL_PORT_INFO_PROTOCOL) == 6 * sizeof(VOID *), "six slots");

#endif
