// I2cBusSpeedDxe: programs the speed mode of the chipset's four DesignWare
// I2C controllers from the Setup options at every ReadyToBoot signal.
#include "DriverSupportLib.h"
#include "SetupVariables.h"

namespace {

constexpr UINT64 mI2cControllerBases[SETUP_I2C_CONTROLLER_COUNT] = {
    0xFEDC2000, 0xFEDC3000, 0xFEDC4000, 0xFEDC5000};

constexpr UINTN IC_CON = 0x00;
constexpr UINTN IC_ENABLE = 0x6C;
constexpr UINTN IC_ENABLE_STATUS = 0x9C;

constexpr UINT32 IC_CON_SPEED_SHIFT = 1;
constexpr UINT32 IC_CON_SPEED_MASK = 0x3u << IC_CON_SPEED_SHIFT;
constexpr UINT32 IC_ENABLE_ENABLE = 0x1;
constexpr UINT32 IC_ENABLE_STATUS_IC_EN = 0x1;

// Speed codes 1 (standard), 2 (fast) and 3 (high speed) fit the two-bit
// field; 0 means "leave the controller alone".
constexpr UINT8 I2C_SPEED_HIGH = 3;

// A block that is not decoded reads as all ones.
constexpr UINT32 I2C_ABSENT = 0xFFFFFFFF;

// The controller finishes a transfer in progress before IC_ENABLE_STATUS
// shows it disabled; a status read still showing it enabled is followed by
// a 10 us stall, and the wait gives up after 1000 stalls plus one.
constexpr UINTN I2C_DISABLE_POLL_US = 10;
constexpr UINTN I2C_DISABLE_MAX_STALLS = 1000;

VOID SetControllerSpeed(UINT64 Base, UINT8 Speed) {
  BOARD_ASSERT(Speed != 0 && Speed <= I2C_SPEED_HIGH);
  UINT32 Enable = MmioRead32(Base + IC_ENABLE);
  if (Enable == I2C_ABSENT) {
    BOARD_DEBUG(DEBUG_WARN, DEBUG_PREFIX "controller at 0x%lx absent (IC_ENABLE reads 0x%x), left alone\n", Base,
                Enable);
    return;
  }

  // IC_CON only accepts writes while the controller is disabled.
  BOOLEAN WasEnabled = (Enable & IC_ENABLE_ENABLE) != 0;
  if (WasEnabled) {
    MmioWrite32(Base + IC_ENABLE, Enable & ~IC_ENABLE_ENABLE);
    UINTN Stalls = 0;
    while ((MmioRead32(Base + IC_ENABLE_STATUS) & IC_ENABLE_STATUS_IC_EN) != 0) {
      Stalls++;
      gBS->Stall(I2C_DISABLE_POLL_US);
      if (Stalls > I2C_DISABLE_MAX_STALLS) {
        BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "controller at 0x%lx still enabled after %u stalls of %u us: %r\n",
                    Base, Stalls, I2C_DISABLE_POLL_US, EFI_TIMEOUT);
        // Left disabled with its old speed: re-enabling a controller whose
        // disable never completed could resume it in an unknown state.
        return;
      }
    }
  }

  UINT32 Control = MmioRead32(Base + IC_CON);
  MmioWrite32(Base + IC_CON, (Control & ~IC_CON_SPEED_MASK) | (static_cast<UINT32>(Speed) << IC_CON_SPEED_SHIFT));
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "controller at 0x%lx: IC_ENABLE 0x%x, IC_CON 0x%x -> 0x%x\n", Base, Enable,
              Control, (Control & ~IC_CON_SPEED_MASK) | (static_cast<UINT32>(Speed) << IC_CON_SPEED_SHIFT));

  if (WasEnabled) {
    MmioWrite32(Base + IC_ENABLE, MmioRead32(Base + IC_ENABLE) | IC_ENABLE_ENABLE);
  }
}

// Stays registered: every ReadyToBoot signal programs the controllers again
// from a fresh read of Setup.
VOID EFIAPI I2cSpeedReadyToBoot(EFI_EVENT, VOID *) {
  // Cleared, so that speed bytes a short Setup does not deliver read as 0
  // and leave their controllers alone.
  UINT8 Setup[SETUP_VARIABLE_SIZE] = {};
  UINTN DataSize = sizeof(Setup);
  EFI_STATUS Status = gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &DataSize, Setup);
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "ReadyToBoot: Setup not read: %r; no controller programmed\n", Status);
    return;
  }

  for (UINTN Index = 0; Index < SETUP_I2C_CONTROLLER_COUNT; Index++) {
    UINT8 Speed = Setup[SETUP_I2C_SPEED_OFFSET + Index];
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot: I2C%u at 0x%lx speed %u%a\n", Index,
                mI2cControllerBases[Index], Speed, Speed == 0 || Speed > I2C_SPEED_HIGH ? ", left alone" : "");
    // A code above 3 does not fit the speed field; shifted in, it would set
    // other IC_CON bits, so such a controller is left alone like code 0.
    if (Speed == 0 || Speed > I2C_SPEED_HIGH) {
      continue;
    }
    SetControllerSpeed(mI2cControllerBases[Index], Speed);
  }
}

}  // namespace

EFI_STATUS EFIAPI InitializeI2cBusSpeed(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_EVENT ReadyToBootEvent;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, I2cSpeedReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBootEvent);
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "ReadyToBoot event -> %r\n", Status);
  return Status;
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializeI2cBusSpeed(ImageHandle, SystemTable);
}
