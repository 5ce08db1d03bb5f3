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
  if (EFI_ERROR(gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<VOID **>(&BoardController)))) {
    return;
  }
  // A controller without the auxiliary commands answers EFI_UNSUPPORTED here;
  // the watchdog is armed all the same.
  BoardController->SendAuxCode(BOOT_AUX_CODE);
  if (mWatchdogEnabled) {
    if (mWatchdogTimeout < MIN_WATCHDOG_TIMEOUT) {
      mWatchdogTimeout = MIN_WATCHDOG_TIMEOUT;
    }
    BoardController->ArmWatchdog(mWatchdogTimeout);
  }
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
    return Status;
  }
  mWatchdogEnabled = Setting.WatchdogEnable != 0;
  mWatchdogTimeout = Setting.WatchdogTimeout;
  // Without the event nothing is sent at ReadyToBoot; the setting was read, so
  // the entry still succeeds.
  EFI_EVENT ReadyToBoot;
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WatchdogReadyToBoot, nullptr, &EFI_EVENT_READY_TO_BOOT_GUID,
                     &ReadyToBoot);
  return Status;
}
