// TavrinOntraWatchdogDxe: hands the board's management controller its
// watchdog setting when the firmware is about to boot an operating system.
#include "BoardControllerProtocol.h"
#include "DriverSupportLib.h"
#include "PowerUpSetting.h"

// The fixed code the controller receives at every boot handover.
constexpr UINT8 BOOT_AUX_CODE = 3;

static BOOLEAN mWatchdogEnabled;
static UINT16 mWatchdogTimeout;

static VOID EFIAPI WatchdogReadyToBoot(EFI_EVENT Event, VOID *) {
  BOARD_CONTROLLER_PROTOCOL *BoardController;
  // Without the interface nothing is sent; the event stays open so a later
  // ReadyToBoot signal tries again.
  EFI_STATUS Status =
      gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&BoardController));
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "ReadyToBoot: no BOARD_CONTROLLER_PROTOCOL: %r; waiting for the next\n",
                Status);
    return;
  }
  // A controller without the auxiliary commands answers EFI_UNSUPPORTED here;
  // the watchdog is armed all the same.
  Status = BoardController->SendAuxCode(BOOT_AUX_CODE);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot: auxiliary code %u -> %r\n", BOOT_AUX_CODE, Status);
  if (mWatchdogEnabled) {
    if (mWatchdogTimeout < MIN_WATCHDOG_TIMEOUT) {
      BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "timeout %u s below the minimum, raised to %u s\n", mWatchdogTimeout,
                  MIN_WATCHDOG_TIMEOUT);
      mWatchdogTimeout = MIN_WATCHDOG_TIMEOUT;
    }
    BOARD_ASSERT(mWatchdogTimeout >= MIN_WATCHDOG_TIMEOUT);
    Status = BoardController->ArmWatchdog(mWatchdogTimeout);
    BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "ReadyToBoot: watchdog armed with %u s -> %r\n",
                mWatchdogTimeout, Status);
  }
  (VOID) Status;
  gBS->CloseEvent(Event);
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Bytes a shorter stored setting does not deliver read as zero: a setting
  // that ends before WatchdogEnable leaves the watchdog off.
  POWER_UP_SETTING Setting = {};
  UINTN Size = sizeof(Setting);
  EFI_STATUS Status = gRT->GetVariable(POWER_UP_VARSTORE_NAME, &POWER_UP_VARSTORE_GUID, nullptr, &Size, &Setting);
  // The setting is read before the event exists, so a failed entry leaves no
  // notification behind in the image the dispatcher is about to unload.
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "power-up setting not read: %r\n", Status);
    return Status;
  }
  mWatchdogEnabled = Setting.WatchdogEnable != 0;
  mWatchdogTimeout = Setting.WatchdogTimeout;
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "power-up setting, %u bytes: watchdog %a, timeout %u s\n", Size,
              mWatchdogEnabled ? "enabled" : "disabled", mWatchdogTimeout);
  // Without the event nothing is sent at ReadyToBoot; the setting was read, so
  // the entry still succeeds.
  EFI_EVENT ReadyToBoot;
  EFI_STATUS EventStatus = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchdogReadyToBoot, nullptr,
                                              &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBoot);
  BOARD_DEBUG(DEBUG_LEVEL_OF(EventStatus), DEBUG_PREFIX "ReadyToBoot event -> %r\n", EventStatus);
  (VOID) EventStatus;
  return Status;
}
