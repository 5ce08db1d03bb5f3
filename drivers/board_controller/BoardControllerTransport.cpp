#include "BoardControllerDxe.h"

// Found on the first transaction made while the host controller protocol is
// installed, then kept for the life of the driver.
static EFI_SMBUS_HC_PROTOCOL *mSmbusHc;

// The capability block, byte i in bits 8i to 8i+7. The controller's
// capabilities do not change while it runs, so one good read serves the boot.
static UINT64 mCapabilityCache;
static BOOLEAN mCapabilityCacheValid;

EFI_STATUS BoardControllerTransact(UINTN Command, EFI_SMBUS_OPERATION Operation, UINTN *Length, VOID *Buffer) {
  if (mSmbusHc == nullptr) {
    EFI_SMBUS_HC_PROTOCOL *SmbusHc;
    EFI_STATUS Status = gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&SmbusHc));
    if (EFI_ERROR(Status)) {
      BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "command 0x%x not sent: no SMBus host controller: %r\n", Command, Status);
      return Status;
    }
    mSmbusHc = SmbusHc;
  }
  BOARD_ASSERT(Length != nullptr && Buffer != nullptr);
  EFI_STATUS Status =
      mSmbusHc->Execute(mSmbusHc, BOARD_CONTROLLER_DEVICE_ADDRESS, Command, Operation, FALSE, Length, Buffer);
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "SMBus 0x%x command 0x%x %a, %u bytes -> %r\n",
              BOARD_CONTROLLER_DEVICE_ADDRESS.SmbusDeviceAddress, Command,
              Operation == EfiSmbusReadBlock ? "read block" : "write block", *Length, Status);
  // The pause is owed to the controller whether or not it answered.
  gBS->Stall(BOARD_CONTROLLER_SETTLE_US);
  return Status;
}

EFI_STATUS EFIAPI GetCapabilities(UINT64 *Capabilities) {
  if (!mCapabilityCacheValid) {
    UINT8 Block[BC_CAPABILITY_BLOCK_SIZE] = {};
    UINTN Length = sizeof(Block);
    EFI_STATUS Status = BoardControllerTransact(BC_CMD_CAPABILITIES, EfiSmbusReadBlock, &Length, Block);
    // A failed read is not cached, so the next use asks the controller again.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A short answer leaves the bytes it did not deliver at zero.
    UINT64 Assembled = 0;
    for (UINTN Index = 0; Index < Length && Index < BC_CAPABILITY_BLOCK_SIZE; Index++) {
      Assembled |= static_cast<UINT64>(Block[Index]) << (8 * Index);
    }
    mCapabilityCache = Assembled;
    mCapabilityCacheValid = TRUE;
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "capabilities 0x%lx (%u bytes), kept for the boot\n", Assembled, Length);
  }
  *Capabilities = mCapabilityCache;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetConfiguration(UINT8 *Configuration) {
  // Cleared so that bytes a short answer does not deliver read as zero rather
  // than as whatever the stack held.
  UINT8 Block[BC_CONFIGURATION_BLOCK_SIZE] = {};
  UINTN Length = sizeof(Block);
  EFI_STATUS Status = BoardControllerTransact(BC_CMD_CONFIGURATION, EfiSmbusReadBlock, &Length, Block);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CopyMem(Configuration, Block, sizeof(Block));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetConfiguration(const UINT8 *Configuration) {
  // The controller takes the block with bytes 0 and 2 exchanged.
  UINT8 Block[BC_CONFIGURATION_BLOCK_SIZE] = {Configuration[2], Configuration[1], Configuration[0],
                                              Configuration[3]};
  UINTN Length = sizeof(Block);
  return BoardControllerTransact(BC_CMD_CONFIGURATION, EfiSmbusWriteBlock, &Length, Block);
}
