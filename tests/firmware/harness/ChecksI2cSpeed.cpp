// I2cBusSpeedDxe: registration at load, the Setup read at every ReadyToBoot.
#include "ScenarioSupport.h"

namespace scenario {

VOID CheckI2cEntry() {
  CHECK Check("I2cBusSpeed.EntryOnlyRegistersForReadyToBoot");
  if (Check.Needs(I2C_SPEED)) {
    RegisteredForReadyToBoot(Check, I2C_SPEED);
    UINTN Calls = CountAllCalls(I2C_SPEED, LoadPhase(I2C_SPEED));
    Check.That(Calls == 1, Describe().Dec(Calls).Add(" firmware calls at load, expected the CreateEventEx alone"));
  }
}

VOID CheckI2cReadyToBoot() {
  {
    CHECK Check("I2cBusSpeed.EveryReadyToBootReadsSetupAndStaysRegistered");
    if (Check.Needs(I2C_SPEED)) {
      const UINTN Phases[] = {PHASE_READY_TO_BOOT_1, PHASE_READY_TO_BOOT_2};
      for (UINTN Phase : Phases) {
        const SERVICE_CALL *Read = FindCall(I2C_SPEED, Phase, SERVICE_GET_VARIABLE);
        UINTN Reads = CountCalls(I2C_SPEED, Phase, SERVICE_GET_VARIABLE);
        Check.That(Reads == 1 && IsVariableCall(*Read, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID) &&
                       Read->Arg[0] == SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
                   AddPhase(Describe().Dec(Reads).Add(" Setup read(s) at "), Phase));
      }
      UINTN Closed = CountCalls(I2C_SPEED, ANY_PHASE, SERVICE_CLOSE_EVENT);
      Check.That(Closed == 0, Describe().Dec(Closed).Add(" CloseEvent call(s)"));
    }
  }
  {
    // IC_ENABLE reading 0 (QEMU) is a present, disabled controller: IC_CON
    // is written at once, with no disable and no wait. Reading all ones is an
    // absent controller: skipped. Neither ever stalls.
    CHECK Check("I2cBusSpeed.NoDisableWaitWhenNoControllerReadsEnabled");
    if (Check.Needs(I2C_SPEED)) {
      UINTN Stalls = CountCalls(I2C_SPEED, ANY_PHASE, SERVICE_STALL);
      Check.That(Stalls == 0, Describe().Dec(Stalls).Add(" Stall call(s)"));
    }
  }
}
}  // namespace scenario
