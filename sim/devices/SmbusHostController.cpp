/*
 * Presents attached SmbusDevice objects to drivers as an EFI_SMBUS_HC_PROTOCOL. The protocol is
 * the first member of PrivateInstance, so Execute turns the interface pointer back into its
 * instance. It then reads the I/O base stored there on every call and routes by that base plus the
 * device address. Every call, rejected or not, is logged through Finish.
 */
#include "SmbusHostController.h"

#include <cstring>

namespace sim {

SmbusHostController::SmbusHostController(DxeCore &Owner) : Core(Owner) {
  Instance.Protocol.Execute = Execute;
  std::memcpy(Instance.Signature, "SMBUSHC PRIVATE ", sizeof(Instance.Signature));
  Instance.IoBase = SMBUS_PRIMARY_IO_BASE;
  Instance.Owner = this;
}

SmbusHostController::~SmbusHostController() {
  if (Handle != nullptr) {
    Uninstall();
  }
}

void SmbusHostController::Attach(uint16_t IoBase, uint8_t Address, SmbusDevice *Device) {
  // A second device at the same base and address replaces the first. The map keeps only the
  // pointer, which must stay valid while the device is attached.
  Devices[{IoBase, Address}] = Device;
}

void SmbusHostController::Detach(uint16_t IoBase, uint8_t Address) { Devices.erase({IoBase, Address}); }

void SmbusHostController::Install() {
  // Calling Install twice is harmless, because the handle stops a second install of the protocol.
  if (Handle == nullptr) {
    Core.Install(&Handle, EFI_SMBUS_HC_PROTOCOL_GUID, &Instance.Protocol);
  }
}

void SmbusHostController::Uninstall() {
  if (Handle != nullptr) {
    Core.Uninstall(Handle, EFI_SMBUS_HC_PROTOCOL_GUID, &Instance.Protocol);
    Handle = nullptr;
  }
}

static bool IsWrite(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusQuickWrite || Operation == EfiSmbusSendByte || Operation == EfiSmbusWriteByte ||
         Operation == EfiSmbusWriteWord || Operation == EfiSmbusWriteBlock;
}

EFI_STATUS EFIAPI SmbusHostController::Execute(const EFI_SMBUS_HC_PROTOCOL *This,
                                               EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                               EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                               BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  auto *Self = reinterpret_cast<const PrivateInstance *>(This)->Owner;
  DxeCore &Core = Self->Core;
  uint16_t IoBase = reinterpret_cast<const PrivateInstance *>(This)->IoBase;
  uint64_t Raw;
  // Raw keeps the whole address word as passed, not only the 7-bit address used for routing.
  std::memcpy(&Raw, &SlaveAddress, sizeof(Raw));

  SmbusTransaction Tx{};
  Tx.TimeUs = Core.NowUs();
  Tx.IoBase = IoBase;
  Tx.Address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  Tx.RawAddress = Raw;
  Tx.Command = Command;
  Tx.Operation = Operation;
  Tx.PecCheck = PecCheck != 0;
  Tx.LengthIn = Length != nullptr ? *Length : 0;

  // Finish logs the transaction and notes its I/O base, then passes the status to Core.Record,
  // whose result Execute returns.
  auto Finish = [&](EFI_STATUS Status, bool Injected = false) {
    Tx.Status = Status;
    Tx.Seq = Core.Log().NextSeq();
    Tx.LengthOut = Length != nullptr ? *Length : 0;
    Core.Log().Smbus.push_back(Tx);
    Self->BasesSeen.push_back(IoBase);
    return Core.Record("SmbusHc.Execute", "dev " + Hex(Tx.Address, 2) + " cmd " + Hex(Command, 2), Status, Injected);
  };

  bool NeedsData = Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite;
  if (Operation > EfiSmbusBWBRProcessCall || (NeedsData && (Length == nullptr || Buffer == nullptr))) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // Block transfers carry 1 to 32 bytes. Length cannot be null here, because the check above
  // already rejected block operations without it.
  if ((Operation == EfiSmbusReadBlock || Operation == EfiSmbusWriteBlock) && (*Length == 0 || *Length > 32)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  if (IsWrite(Operation) && Length != nullptr) {
    Tx.Sent.assign(Bytes, Bytes + *Length);
  }
  // Parameter checks run before fault injection, and sent bytes are captured before it too, so an
  // injected fault still logs the data.
  if (auto Fault = Core.Enter("SmbusHc.Execute")) {
    return Finish(*Fault, true);
  }
  auto Found = Self->Devices.find({IoBase, Tx.Address});
  if (Found == Self->Devices.end()) {
    // Nobody acknowledges the address.
    return Finish(EFI_DEVICE_ERROR);
  }
  SmbusRequest Request{Command, Operation, PecCheck != 0, Length != nullptr ? *Length : 0, Bytes};
  EFI_STATUS Status = Found->second->Transact(Request);
  if (Length != nullptr) {
    *Length = Request.Length;
  }
  // Received bytes are logged only for successful non-write operations, cut to the length the
  // device reported.
  if (!EFI_ERROR(Status) && !IsWrite(Operation) && Length != nullptr) {
    Tx.Received.assign(Bytes, Bytes + *Length);
  }
  return Finish(Status);
}

}  // namespace sim
