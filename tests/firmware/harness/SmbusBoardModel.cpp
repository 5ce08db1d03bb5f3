/*
 * Plays the board's SMBus host controller for the harness. The global instance's Execute logs each
 * transaction in a fixed 256-entry array. It then routes the call by the instance's current I/O
 * base and the device address to the board controller model or a smart battery, and fills in the
 * entry's status and read data afterwards. SmbusModelReset loads device state, points the instance
 * back at the primary base and empties the log, which the count and lookup functions read.
 * ArpDevice, GetArpMap and Notify answer EFI_UNSUPPORTED.
 */
#include "SmbusBoardModel.h"

#include "ServiceRecorder.h"

namespace {

constexpr UINTN SMBUS_LOG_MAX = 256;
constexpr UINT64 HARNESS_SMBUS_SIGNATURE = 0x534D42484E525348ULL;  // "HSRNHBMS"

SMBUS_TRANSACTION mLog[SMBUS_LOG_MAX];
UINTN mLogCount;

// Takes the first entry of gSmartBatteries with this address; when no entry matches, nothing
// acknowledges and the call fails with EFI_DEVICE_ERROR.
EFI_STATUS BatteryTransact(UINT8 Address, UINTN Command, EFI_SMBUS_OPERATION Operation, UINTN *Length,
                           UINT8 *Buffer) {
  for (auto &Device : gSmartBatteries) {
    if (Device.Address == Address) {
      return SmartBatteryAnswer(Device, Command, Operation, Length, Buffer);
    }
  }
  return EFI_DEVICE_ERROR;
}

BOOLEAN IsWrite(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusWriteBlock || Operation == EfiSmbusWriteWord || Operation == EfiSmbusWriteByte ||
         Operation == EfiSmbusSendByte;
}

EFI_STATUS EFIAPI HarnessSmbusExecute(const EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                      EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                      UINTN *Length, VOID *Buffer) {
  // Taken first, so the entry names the driver code that called Execute, which ImageOfCaller then
  // maps to an image.
  VOID *Caller = __builtin_return_address(0);
  // The platform driver drives whichever controller its instance names now.
  UINT16 IoBase = reinterpret_cast<const HARNESS_SMBUS_INSTANCE *>(This)->IoBase;
  UINT8 Address = static_cast<UINT8>(SlaveAddress.SmbusDeviceAddress);
  auto *Data = static_cast<UINT8 *>(Buffer);
  UINTN LengthIn = Length != nullptr ? *Length : 0;

  // Once all 256 entries are used, later transactions still reach the devices but go unlogged, and
  // the count stays at 256.
  SMBUS_TRANSACTION *Entry = mLogCount < SMBUS_LOG_MAX ? &mLog[mLogCount++] : nullptr;
  if (Entry != nullptr) {
    Entry->Phase = gHarnessPhase;
    Entry->Caller = Caller;
    Entry->IoBase = IoBase;
    UINT64 Raw;
    static_assert(sizeof(Raw) == sizeof(SlaveAddress), "device address is one UINTN");
    __builtin_memcpy(&Raw, &SlaveAddress, sizeof(Raw));
    Entry->RawAddress = Raw;
    Entry->Address = Address;
    Entry->Command = Command;
    Entry->Operation = Operation;
    Entry->PecCheck = PecCheck;
    Entry->LengthIn = LengthIn;
    Entry->DataCount = 0;
    // Write bytes are copied before the device model runs, so the entry holds what the caller
    // sent, capped at 32; a null Length gives LengthIn 0 and copies nothing.
    if (IsWrite(Operation) && Data != nullptr) {
      for (UINTN Index = 0; Index < LengthIn && Index < SMBUS_DATA_MAX; Index++) {
        Entry->Data[Entry->DataCount++] = Data[Index];
      }
    }
  }

  EFI_STATUS Status;
  // Checked only after logging, so a rejected call is still recorded, with the status it got.
  if (Length == nullptr || Buffer == nullptr || PecCheck) {
    Status = EFI_INVALID_PARAMETER;
  } else if (IoBase == SMBUS_PRIMARY_IO_BASE && Address == BOARD_CONTROLLER_SMBUS_ADDRESS) {
    Status = BoardControllerAnswer(gBoardController, Command, Operation, Length, Data, ~static_cast<UINTN>(0),
                                   gBoardControllerWordOrder);
  } else if (IoBase == SMBUS_SBS_IO_BASE) {
    Status = BatteryTransact(Address, Command, Operation, Length, Data);
  } else {
    Status = EFI_DEVICE_ERROR;
  }

  if (Entry != nullptr) {
    Entry->Status = Status;
    Entry->LengthOut = Length != nullptr ? *Length : 0;
    // Read bytes are kept only on success; DataCount is still 0 here for a read, so Data starts
    // with the first byte delivered.
    if (!IsWrite(Operation) && !EFI_ERROR(Status)) {
      for (UINTN Index = 0; Index < Entry->LengthOut && Index < SMBUS_DATA_MAX; Index++) {
        Entry->Data[Entry->DataCount++] = Data[Index];
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI HarnessSmbusArpDevice(const EFI_SMBUS_HC_PROTOCOL *, BOOLEAN, EFI_SMBUS_UDID *,
                                        EFI_SMBUS_DEVICE_ADDRESS *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HarnessSmbusGetArpMap(const EFI_SMBUS_HC_PROTOCOL *, UINTN *, EFI_SMBUS_DEVICE_MAP **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HarnessSmbusNotify(const EFI_SMBUS_HC_PROTOCOL *, EFI_SMBUS_DEVICE_ADDRESS, UINTN,
                                     EFI_SMBUS_NOTIFY_FUNCTION) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Initialised in the field order of HARNESS_SMBUS_INSTANCE, with Execute's controller starting at
// the primary base.
HARNESS_SMBUS_INSTANCE gHarnessSmbus = {
    {HarnessSmbusExecute, HarnessSmbusArpDevice, HarnessSmbusGetArpMap, HarnessSmbusNotify},
    HARNESS_SMBUS_SIGNATURE,
    {},
    SMBUS_PRIMARY_IO_BASE,
    {},
};

BOARD_CONTROLLER_STATE gBoardController;
BOARD_CONTROLLER_WORD_ORDER gBoardControllerWordOrder = BoardControllerHighByteFirst;
SMART_BATTERY_DEVICE gSmartBatteries[SMART_BATTERY_BOARD_COUNT];

VOID SmbusModelReset(const BOARD_CONTROLLER_STATE &Controller,
                     const SMART_BATTERY_DEVICE (&Batteries)[SMART_BATTERY_BOARD_COUNT]) {
  gBoardController = Controller;
  for (UINTN Index = 0; Index < SMART_BATTERY_BOARD_COUNT; Index++) {
    gSmartBatteries[Index] = Batteries[Index];
  }
  // IoBase in the instance can change between resets; restoring it makes each scenario start on
  // the 0x0B00 controller.
  gHarnessSmbus.IoBase = SMBUS_PRIMARY_IO_BASE;
  // Only the count is cleared; earlier entries stay in the array but lie beyond it and are
  // overwritten as new calls arrive.
  mLogCount = 0;
}

UINTN SmbusTransactionCount() { return mLogCount; }

// Index must be below SmbusTransactionCount; it is not checked.
const SMBUS_TRANSACTION &SmbusTransactionAt(UINTN Index) { return mLog[Index]; }

UINTN SmbusTransactionsInPhase(UINTN Phase) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mLogCount; Index++) {
    if (mLog[Index].Phase == Phase) {
      Count++;
    }
  }
  return Count;
}
