// TavrinOntraWatchdogDxe: the power-up setting at load, the arming at ReadyToBoot.
#include "ScenarioSupport.h"

namespace scenario {

VOID CheckWatchdogEntry() {
  CHECK Check("Watchdog.EntryReadsPowerUpSettingAndWaitsForReadyToBoot");
  if (!Check.Needs(WATCHDOG)) {
    return;
  }
  const SERVICE_CALL *Read = FindCall(WATCHDOG, LoadPhase(WATCHDOG), SERVICE_GET_VARIABLE);
  if (Check.That(Read != nullptr, Describe().Add("no GetVariable at load"))) {
    // The size passed in (Arg[0], the first of the two sizes ReportCalls prints) must be 7, and
    // the read must succeed; the message carries name, size and status so a failure shows what was
    // actually read.
    Check.That(IsVariableCall(*Read, POWER_UP_VARSTORE_NAME, POWER_UP_VARSTORE_GUID) && Read->Arg[0] == 7 &&
                   Read->Status == EFI_SUCCESS,
               Describe()
                   .Add("GetVariable ")
                   .Add(Read->Name)
                   .Add(" size ")
                   .Dec(Read->Arg[0])
                   .Add(" -> ")
                   .Status(Read->Status));
  }
  // Any failure is recorded in Check itself, so the returned value is not needed here.
  RegisteredForReadyToBoot(Check, WATCHDOG);
  // At load the driver may read its setting and register for ReadyToBoot, but it must neither use
  // the bus nor install any interface.
  UINTN Transactions = SmbusTransactionsInPhase(LoadPhase(WATCHDOG));
  Check.That(Transactions == 0, Describe().Dec(Transactions).Add(" SMBus transaction(s) at load"));
  Check.That(mInstalledCount[WATCHDOG] == 0, Describe().Dec(mInstalledCount[WATCHDOG]).Add(" interface(s) installed"));
}

VOID CheckWatchdogReadyToBoot() {
  {
    CHECK Check("Watchdog.ReadyToBootSendsCodeThenRaisedTimeout");
    if (Check.Needs(WATCHDOG) && Check.Needs(BOARD_CONTROLLER)) {
      UINTN First = 0;
      // First becomes the index of the first transaction tagged with the first ReadyToBoot; if
      // there is none, First equals the count and the guard below skips the per-transaction
      // comparison, so only the count check reports the gap.
      while (First < SmbusTransactionCount() && SmbusTransactionAt(First).Phase != PHASE_READY_TO_BOOT_1) {
        First++;
      }
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS,
           BC,
           BC_CMD_CAPABILITIES,
           EfiSmbusReadBlock,
           8,
           {0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88},
           8,
           EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
          // Timeout 10 raised to 24, high byte first.
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x00, 24}, 2, EFI_SUCCESS},
      };
      UINTN InPhase = SmbusTransactionsInPhase(PHASE_READY_TO_BOOT_1);
      Check.That(InPhase == 3, Describe().Dec(InPhase).Add(" transaction(s) at ReadyToBoot, expected 3"));
      // The three transactions from First on are compared by position, so the capabilities read,
      // the code write and the timeout write must come in exactly this order.
      if (First + 3 <= SmbusTransactionCount()) {
        for (UINTN Index = 0; Index < 3; Index++) {
          const SMBUS_TRANSACTION &T = SmbusTransactionAt(First + Index);
          HARNESS_LINE Detail;
          Detail.Add("transaction ").Dec(Index + 1).Add(": ");
          AddTransaction(Detail, T);
          Check.That(Matches(T, Expected[Index]), Detail);
        }
      }
      // The board controller model must end up holding code 3 and MIN_WATCHDOG_TIMEOUT, in
      // addition to the bus traffic matching.
      Check.That(gBoardController.AuxCodeReceived && gBoardController.AuxCode == 3 &&
                     gBoardController.WatchdogTimeout == MIN_WATCHDOG_TIMEOUT,
                 Describe()
                     .Add("controller holds code ")
                     .Dec(gBoardController.AuxCode)
                     .Add(", timeout ")
                     .Dec(gBoardController.WatchdogTimeout));
    }
  }
  {
    CHECK Check("Watchdog.ReadyToBootNotificationRunsOnce");
    if (Check.Needs(WATCHDOG)) {
      EFI_EVENT Event = ReadyToBootEventOf(WATCHDOG);
      // A missing registration gives a null event and fails here; the close only counts if it
      // succeeded during the first signal.
      Check.That(Event != nullptr && ClosedEventIn(WATCHDOG, PHASE_READY_TO_BOOT_1, Event),
                 Describe().Add("its ReadyToBoot event was not closed at the first signal"));
      // Closing at the first signal means a second signal must cause no bus traffic at all.
      UINTN Second = SmbusTransactionsInPhase(PHASE_READY_TO_BOOT_2);
      Check.That(Second == 0, Describe().Dec(Second).Add(" transaction(s) at the second ReadyToBoot"));
    }
  }
}
}  // namespace scenario
