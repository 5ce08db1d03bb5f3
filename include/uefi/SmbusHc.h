// EFI_SMBUS_HC_PROTOCOL, the SMBus host controller protocol of the PI
// specification (volume 5, SMBus host controller code definitions).
#pragma once

#include "UefiBaseType.h"

constexpr EFI_GUID EFI_SMBUS_HC_PROTOCOL_GUID = {
    0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}};

// One UINTN whose low seven bits are the device's 7-bit address.
struct EFI_SMBUS_DEVICE_ADDRESS {
  UINTN SmbusDeviceAddress : 7;
  UINTN Reserved : 57;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == 8, "EFI_SMBUS_DEVICE_ADDRESS is one UINTN");

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

enum EFI_SMBUS_OPERATION : UINT32 {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
};
static_assert(EfiSmbusReadWord == 6 && EfiSmbusReadBlock == 8 && EfiSmbusWriteBlock == 9,
              "operation codes");

struct EFI_SMBUS_UDID {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
};

struct EFI_SMBUS_DEVICE_MAP {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
};

struct EFI_SMBUS_HC_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_EXECUTE_OPERATION)(const EFI_SMBUS_HC_PROTOCOL *This,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                           EFI_SMBUS_DEVICE_COMMAND Command,
                                                           EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                           UINTN *Length, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE)(const EFI_SMBUS_HC_PROTOCOL *This,
                                                             BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid,
                                                             EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP)(const EFI_SMBUS_HC_PROTOCOL *This,
                                                              UINTN *Length, EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_NOTIFY_FUNCTION)(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_NOTIFY)(const EFI_SMBUS_HC_PROTOCOL *This,
                                                         EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                         EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

struct EFI_SMBUS_HC_PROTOCOL {
  EFI_SMBUS_HC_EXECUTE_OPERATION Execute;
  EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE ArpDevice;
  EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP GetArpMap;
  EFI_SMBUS_HC_PROTOCOL_NOTIFY Notify;
};
static_assert(sizeof(EFI_SMBUS_HC_PROTOCOL) == 0x20, "four function pointers");

// The platform's host controller driver keeps the I/O base of the SMBus
// controller that Execute drives 0x30 bytes past the start of its protocol
// instance. This is a property of that driver's instance layout, not of the
// PI protocol.
constexpr UINTN SMBUS_HC_INSTANCE_IO_BASE_OFFSET = 0x30;
