// The platform's SMBus host controller driver as the board's drivers see it:
// an EFI_SMBUS_HC_PROTOCOL instance whose private data holds, 0x30 bytes past
// the interface, the 16-bit I/O base of the SMBus controller that Execute
// drives. Execute reads that field on every call and routes the transaction to
// the devices on that controller's bus.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "../DxeCore.h"

namespace sim {

constexpr uint16_t SMBUS_PRIMARY_IO_BASE = 0x0B00;
constexpr uint16_t SMBUS_SECONDARY_IO_BASE = 0x0B20;

// One transaction as a device on the bus receives it.
struct SmbusRequest {
  uint64_t Command;
  EFI_SMBUS_OPERATION Operation;
  bool PecCheck;
  uint64_t Length;   // in: bytes to send or room to receive; out: bytes moved
  uint8_t *Buffer;
};

class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  // EFI_SUCCESS when the device acknowledged and completed the transaction;
  // an error status as the host controller driver would report it otherwise.
  virtual EFI_STATUS Transact(SmbusRequest &Request) = 0;
};

class SmbusHostController {
 public:
  explicit SmbusHostController(DxeCore &Core);
  ~SmbusHostController();

  void Attach(uint16_t IoBase, uint8_t Address, SmbusDevice *Device);
  void Detach(uint16_t IoBase, uint8_t Address);
  void Install();
  void Uninstall();
  bool IsInstalled() const { return Handle != nullptr; }

  EFI_SMBUS_HC_PROTOCOL *Protocol() { return &Instance.Protocol; }
  uint16_t IoBase() const { return Instance.IoBase; }
  void SetIoBase(uint16_t Base) { Instance.IoBase = Base; }

  // Every I/O base value Execute found in the field, one per transaction.
  const std::vector<uint16_t> &IoBasesSeen() const { return BasesSeen; }

 private:
  struct PrivateInstance {
    EFI_SMBUS_HC_PROTOCOL Protocol;
    uint8_t Signature[0x10];
    uint16_t IoBase;
    uint8_t Reserved[0x0E];
    SmbusHostController *Owner;
  };
  static_assert(offsetof(PrivateInstance, IoBase) == SMBUS_HC_INSTANCE_IO_BASE_OFFSET, "I/O base at 0x30");

  static EFI_STATUS EFIAPI Execute(const EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                   BOOLEAN PecCheck, UINTN *Length, VOID *Buffer);

  DxeCore &Core;
  PrivateInstance Instance{};
  EFI_HANDLE Handle = nullptr;
  std::map<std::pair<uint16_t, uint8_t>, SmbusDevice *> Devices;
  std::vector<uint16_t> BasesSeen;
};

}  // namespace sim
