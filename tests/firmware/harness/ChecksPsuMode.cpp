// TAVRIN_PsuAtAtxModeSwitch: the write-back of the setup variables, the checksum at ReadyToBoot, ATX mode.
#include "ScenarioSupport.h"

namespace scenario {

// Runs after PSU_MODE loads. Its entry is expected to have written both Setup and AmdSetup back
// and to have registered for ReadyToBoot.
VOID CheckPsuModeEntry() {
  {
    CHECK Check("PsuMode.AtModeWritesBackSetupVariables");
    if (Check.Needs(PSU_MODE)) {
      // Against the mSetup snapshot, only the two bytes at SETUP_PSU_AT_ATX_MODE_OFFSET may
      // change, both to 0. AmdSetup may differ only at AMD_SETUP_AT_MODE_OFFSET, which becomes 1.
      const BYTE_CHANGE SetupChanges[] = {{SETUP_PSU_AT_ATX_MODE_OFFSET, 0}, {SETUP_PSU_AT_ATX_MODE_OFFSET + 1, 0}};
      ExpectVariable(Check, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup), SetupChanges, 2);
      const BYTE_CHANGE AmdChanges[] = {{AMD_SETUP_AT_MODE_OFFSET, 1}};
      ExpectVariable(Check, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup), AmdChanges,
                     1);
      UINTN Writes = CountCalls(PSU_MODE, LoadPhase(PSU_MODE), SERVICE_SET_VARIABLE);
      Check.That(Writes == 2, Describe().Dec(Writes).Add(" SetVariable call(s), expected Setup and AmdSetup"));
      // Loops over the counted writes rather than a fixed two, so the Nth lookup never asks past
      // the last write even when the count check failed.
      for (UINTN Nth = 0; Nth < Writes; Nth++) {
        const SERVICE_CALL *Write = FindCall(PSU_MODE, LoadPhase(PSU_MODE), SERVICE_SET_VARIABLE, Nth);
        Check.That(Write->Arg[0] == NV_BS_RT && Write->Status == EFI_SUCCESS, Describe()
                                                                                  .Add("SetVariable ")
                                                                                  .Add(Write->Name)
                                                                                  .Add(" attributes ")
                                                                                  .Hex(Write->Arg[0])
                                                                                  .Add(" -> ")
                                                                                  .Status(Write->Status));
      }
    }
  }
  {
    CHECK Check("PsuMode.AtModeRegistersSleepStateLookUp");
    if (Check.Needs(PSU_MODE)) {
      RegisteredForReadyToBoot(Check, PSU_MODE);
    }
  }
}

VOID CheckPsuModeReadyToBoot() {
  CHECK Check("PsuMode.ReadyToBootRecomputesDsdtChecksumInPlace");
  if (Check.Needs(PSU_MODE)) {
    // The harness spoilt the checksum before the first signal; the
    // notification found the table through the FADT and fixed it where it lies.
    CopyMem(mExpected, mBeforeReadyToBoot, mAmlLength);
    // The checksum byte is zeroed before summing so its old value does not count. For example, if
    // the rest sums to 0x37, the byte becomes 0xC9 and the whole table sums to 0 mod 256.
    mExpected[9] = 0;
    mExpected[9] = static_cast<UINT8>(0 - Sum(mExpected, mAmlLength));
    ExpectDsdt(Check, mExpected);
    // The notification must close its own event during the first ReadyToBoot; the second signal
    // must then produce no calls.
    EFI_EVENT Event = ReadyToBootEventOf(PSU_MODE);
    Check.That(Event != nullptr && ClosedEventIn(PSU_MODE, PHASE_READY_TO_BOOT_1, Event),
               Describe().Add("its ReadyToBoot event was not closed"));
    const SERVICE_CALL *Sdt = FindCall(PSU_MODE, PHASE_READY_TO_BOOT_1, SERVICE_LOCATE_PROTOCOL);
    Check.That(Sdt != nullptr && CompareGuid(Sdt->Guid, EFI_ACPI_SDT_PROTOCOL_GUID) && Sdt->Status == EFI_SUCCESS,
               Describe().Add("EFI_ACPI_SDT_PROTOCOL not looked up at ReadyToBoot"));
    UINTN Later = CountAllCalls(PSU_MODE, PHASE_READY_TO_BOOT_2);
    Check.That(Later == 0, Describe().Dec(Later).Add(" call(s) at the second signal"));
  }
}

// ---- Further runs with the setup changed ---------------------------------------------------------------
VOID CheckPsuAtxMode() {
  // Setup as the AT run left it, with PsuMode switched to ATX.
  UINT32 Attributes;
  UINTN Size;
  // ReadVariable leaves the current Setup contents in mVariable. They are copied out at once
  // because the AmdSetup read below reuses that buffer.
  ReadVariable(SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, &Attributes, &Size);
  UINT8 SetupBefore[SETUP_VARIABLE_SIZE];
  CopyMem(SetupBefore, mVariable, SETUP_VARIABLE_SIZE);
  SetupBefore[SETUP_PSU_MODE_OFFSET] = 1;
  // Written back before PSU_MODE_ATX loads, so its entry reads the changed Setup.
  gRT->SetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, NV_BS_RT, SETUP_VARIABLE_SIZE, SetupBefore);
  ReadVariable(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, &Attributes, &Size);
  static UINT8 AmdBefore[AMD_SETUP_VARIABLE_SIZE];
  CopyMem(AmdBefore, mVariable, AMD_SETUP_VARIABLE_SIZE);

  LoadAndStart(PSU_MODE_ATX);
  ExpectEntryStatus(PSU_MODE_ATX, EFI_SUCCESS);
  CHECK Check("PsuMode.AtxModeWritesSetupOnly");
  if (!Check.Needs(PSU_MODE_ATX)) {
    return;
  }
  // Relative to SetupBefore, the first byte must become 2 and the second 0. A nullptr with zero
  // changes requires AmdSetup to stay byte for byte as it was read.
  const BYTE_CHANGE Changes[] = {{SETUP_PSU_AT_ATX_MODE_OFFSET, 2}, {SETUP_PSU_AT_ATX_MODE_OFFSET + 1, 0}};
  ExpectVariable(Check, SETUP_VARIABLE_NAME, SETUP_VARIABLE_GUID, SetupBefore, SETUP_VARIABLE_SIZE, Changes, 2);
  ExpectVariable(Check, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, AmdBefore, AMD_SETUP_VARIABLE_SIZE, nullptr,
                 0);
  UINTN Writes = CountCalls(PSU_MODE_ATX, LoadPhase(PSU_MODE_ATX), SERVICE_SET_VARIABLE);
  UINTN Events = CountCalls(PSU_MODE_ATX, LoadPhase(PSU_MODE_ATX), SERVICE_CREATE_EVENT_EX);
  // One write and no CreateEventEx: in ATX mode the driver neither touches AmdSetup nor registers
  // for ReadyToBoot.
  Check.That(Writes == 1 && Events == 0,
             Describe().Dec(Writes).Add(" SetVariable call(s), ").Dec(Events).Add(" event(s) created"));
}
}  // namespace scenario
