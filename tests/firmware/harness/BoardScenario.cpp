/*
 * RunBoardScenario drives one whole run: it clears what an earlier run left, starts the recorder,
 * loads the images and runs the entry checks, signals ReadyToBoot twice, then runs the consumer
 * and trigger checks and the reports before tearing down. gHarnessPhase is set before each stage
 * so that every recorded call and transaction carries the stage it was made in, and the checks
 * that filter by phase depend on those assignments coming first. mPassed and mFailed are zeroed at
 * the start and returned as the run's result.
 */
#include "BoardScenario.h"

#include "ScenarioSupport.h"

namespace scenario {

// ---- ReadyToBoot -------------------------------------------------------------------------
VOID CheckReadyToBoot() {
  {
    CHECK Check("Harness.ReadyToBootGroupSignalledTwice");
    // Exactly 2, because RunBoardScenario calls SignalReadyToBoot twice.
    Check.That(mReadyToBootNotifications == 2,
               Describe().Add("the harness's own group member ran ").Dec(mReadyToBootNotifications).Add(" time(s)"));
  }
  CheckWatchdogReadyToBoot();
  CheckBoardControllerReadyToBoot();
  CheckPsuModeReadyToBoot();
  CheckI2cReadyToBoot();
}

// ---- Tidying up -------------------------------------------------------------------------------------------
// The harness's interfaces and service slots live in its own image, which the
// firmware unloads when the application returns.
VOID TearDown() {
  RecorderStop();
  // Three trigger slots, one for each InstallTrigger call of the run.
  for (UINTN Index = 0; Index < 3; Index++) {
    // A null handle is a trigger that was never installed; ResetScenario clears all three.
    if (mTriggerHandles[Index] != nullptr) {
      gBS->UninstallMultipleProtocolInterfaces(mTriggerHandles[Index], &SETUP_HOOK_TRIGGER_PROTOCOL_GUID,
                                               &mTriggers[Index], nullptr);
    }
  }
  // Stays null when the run never installed the SMBus model.
  if (mSmbusHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(mSmbusHandle, &EFI_SMBUS_HC_PROTOCOL_GUID, &gHarnessSmbus.Protocol,
                                             nullptr);
  }
}

// Everything a run changes goes back to its load-time value, so that a
// second run in the same process (the host test) starts as the first did.
VOID ResetScenario() {
  mPassed = 0;
  mFailed = 0;
  // Every image goes back to not loaded and not started, so SKIP and load-phase lookups cannot see
  // the previous run's handles or addresses.
  for (HARNESS_IMAGE &Image : mImages) {
    Image.LoadPhase = 0;
    Image.Present = FALSE;
    Image.Started = FALSE;
    Image.Handle = nullptr;
    Image.Base = 0;
    Image.Size = 0;
    Image.EntryStatus = EFI_NOT_STARTED;
  }
  for (UINTN &Count : mInstalledCount) {
    Count = 0;
  }
  for (HARNESS_LINE &Line : mVariableReport) {
    Line = HARNESS_LINE();
  }
  for (EFI_HANDLE &Handle : mTriggerHandles) {
    Handle = nullptr;
  }
  mSmbusHandle = nullptr;
  mDsdt = nullptr;
  mReadyToBootNotifications = 0;
  gHarnessPhase = 0;
  RecorderReset();
}

}  // namespace scenario

using namespace scenario;

SCENARIO_RESULT RunBoardScenario(const SCENARIO_PLATFORM &Platform) {
  // This runs first so that a second run in the same process starts from the load-time values.
  ResetScenario();
  mPlatform = &Platform;
  {
    HARNESS_LINE Line;
    Print(Line.Add("BoardFirmwareTest on ")
              .Add(Platform.Name)
              .Add(": chipset registers expected to read ")
              .Hex(Platform.ChipsetRegisterValue, 8));
  }
  SetUpBoard();
  RecorderStart(Platform.RecordAllCallers);

  // All images are loaded and started before any entry check runs, so each check sees the state
  // left after every entry point.
  LoadBootImages();
  CheckAnchor();
  CheckBoardControllerEntry();
  CheckWatchdogEntry();
  CheckNvsAreas();
  CheckPsuModeEntry();
  CheckI2cEntry();
  CheckSetupHookEntry();
  CheckUart(UART0, 0);
  CheckUart(UART1, 1);

  // The checksum is spoilt on purpose, so that only a recomputation at
  // ReadyToBoot can make it right again.
  if (mDsdt != nullptr) {
    // The copy is taken after the checksum is bumped, so it keeps the table as it stood before
    // ReadyToBoot, spoilt checksum included, for mAmlLength bytes.
    mDsdt->Checksum = static_cast<UINT8>(mDsdt->Checksum + 1);
    CopyMem(mBeforeReadyToBoot, mDsdt, mAmlLength);
  }
  // Each signal gets its own phase, so checks can tell the first notification's calls from the
  // second's.
  gHarnessPhase = PHASE_READY_TO_BOOT_1;
  SignalReadyToBoot();
  gHarnessPhase = PHASE_READY_TO_BOOT_2;
  SignalReadyToBoot();
  CheckReadyToBoot();
  NoteVariables();

  CheckBoardControllerSlots();

  InstallTrigger(0, PHASE_TRIGGER_ENABLED);
  InstallTrigger(1, PHASE_TRIGGER_DISABLED);
  InstallTrigger(2, PHASE_TRIGGER_NO_CONTEXT);
  CheckTrigger("SetupHook.EnabledTriggerReadsSetupForTheHooks", 0, PHASE_TRIGGER_ENABLED, TRUE);
  CheckTrigger("SetupHook.TriggerWithEnabledZeroRunsNoHook", 1, PHASE_TRIGGER_DISABLED, FALSE);
  CheckTrigger("SetupHook.TriggerWithContextZeroRunsNoHook", 2, PHASE_TRIGGER_NO_CONTEXT, FALSE);

  CheckPsuAtxMode();
  CheckUartDisabled();
  // The final register reads are recorded under their own phase, apart from the trigger and
  // consumer calls.
  gHarnessPhase = PHASE_FINAL;
  CheckChipsetRegistersAfter();

  ReportImages();
  ReportVariables();
  ReportCalls();
  ReportSmbus();
  ReportDsdt();
  // TearDown comes after the reports, which still read the recorder and the installed interfaces.
  TearDown();

  HARNESS_LINE Summary;
  Print(Summary.Dec(mPassed).Add(" passed, ").Dec(mFailed).Add(" failed"));
  HARNESS_LINE Sentinel;
  Print(Sentinel.Add(SCENARIO_SENTINEL));
  return {mPassed, mFailed};
}
