// Adapts the board to an AT or an ATX power supply, as the setup option
// PsuMode selects. AT mode makes the board power on as soon as power returns
// and, at ReadyToBoot, leaves the DSDT with its sleep-state objects looked up
// and a valid checksum.
#include "AmlName.h"
#include "SetupVariables.h"

namespace {

// Power-management register 0x5B of the chipset's register block at
// 0xFED80000 (PM registers from 0x300): bits 3:0 select what the board does
// when power returns after a failure, 0001 powering it on; bits 7:4 are kept.
constexpr UINTN CHIPSET_REGISTER_BASE = 0xFED80000;
constexpr UINTN PM_REGISTER_OFFSET = 0x300;
constexpr UINTN PM_POWER_FAIL_STATE = CHIPSET_REGISTER_BASE + PM_REGISTER_OFFSET + 0x5B;
static_assert(PM_POWER_FAIL_STATE == 0xFED8035B, "power-failure state register");
constexpr UINT8 POWER_FAIL_STATE_KEEP_MASK = 0xF0;
constexpr UINT8 POWER_FAIL_STATE_POWER_ON = 0x01;

constexpr UINT8 PSU_MODE_AT = 0;
constexpr UINT16 SETUP_PSU_AT_MODE_VALUE = 0;
constexpr UINT16 SETUP_PSU_ATX_MODE_VALUE = 2;
constexpr UINT8 AMD_SETUP_AT_MODE_VALUE = 1;

// The Setup buffer, size and attributes live in module data: a failed read
// leaves the buffer at its load-time zeros, so PsuMode then reads 0.
UINT8 mSetupData[SETUP_VARIABLE_SIZE];
UINTN mSetupDataSize = SETUP_VARIABLE_SIZE;
UINT32 mSetupAttributes;

// The system sleep-state objects the operating system reads.
constexpr const CHAR8 *mSleepStateNames[] = {"_S1", "_S3", "_S4", "_S5"};

VOID StoreSetupPsuMode(UINT16 Value) { CopyMem(&mSetupData[SETUP_PSU_AT_ATX_MODE_OFFSET], &Value, sizeof(Value)); }

EFI_STATUS WriteSetup() {
  return gRT->SetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, mSetupAttributes, mSetupDataSize, mSetupData);
}

}  // namespace

VOID EFIAPI SleepStateReadyToBoot(EFI_EVENT Event, VOID *) {
  // Closed first, so the notification runs once whatever follows.
  if (Event != nullptr) {
    gBS->CloseEvent(Event);
  }
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt;
  if (LocateDsdt(&Dsdt) != EFI_SUCCESS) {
    return;
  }
  UINT32 TableLength = Dsdt->Length;
  // Such a table has no AML, and its AML length would wrap.
  if (TableLength < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return;
  }
  auto *Table = reinterpret_cast<UINT8 *>(Dsdt);
  // The objects are only looked up; nothing at them is changed.
  for (const CHAR8 *Name : mSleepStateNames) {
    FindAmlName(Table + sizeof(EFI_ACPI_DESCRIPTION_HEADER), Name,
                TableLength - sizeof(EFI_ACPI_DESCRIPTION_HEADER));
  }
  // The operating system rejects a table whose bytes do not add up to 0.
  UpdateAcpiTableChecksum(Dsdt, TableLength);
}

EFI_STATUS EFIAPI InitializePsuMode(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS SetupStatus =
      gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, &mSetupAttributes, &mSetupDataSize, mSetupData);

  UINT8 AmdSetupData[AMD_SETUP_VARIABLE_SIZE];
  UINTN AmdSetupDataSize = sizeof(AmdSetupData);
  UINT32 AmdSetupAttributes = 0;
  EFI_STATUS AmdSetupStatus = gRT->GetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID,
                                               &AmdSetupAttributes, &AmdSetupDataSize, AmdSetupData);

  // Only a successful read brings a non-zero PsuMode into the buffer.
  if (mSetupData[SETUP_PSU_MODE_OFFSET] != PSU_MODE_AT) {
    StoreSetupPsuMode(SETUP_PSU_ATX_MODE_VALUE);
    return WriteSetup();
  }

  UINT8 PowerFailState = MmioRead8(PM_POWER_FAIL_STATE);
  MmioWrite8(PM_POWER_FAIL_STATE,
             static_cast<UINT8>((PowerFailState & POWER_FAIL_STATE_KEEP_MASK) | POWER_FAIL_STATE_POWER_ON));

  // Variables go back with the size and attributes their read returned, and
  // never from a failed read. A failed write leaves the stored variable as it
  // was and does not stop AT mode.
  StoreSetupPsuMode(SETUP_PSU_AT_MODE_VALUE);
  if (!EFI_ERROR(SetupStatus)) {
    WriteSetup();
  }
  AmdSetupData[AMD_SETUP_AT_MODE_OFFSET] = AMD_SETUP_AT_MODE_VALUE;
  if (!EFI_ERROR(AmdSetupStatus)) {
    gRT->SetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, AmdSetupAttributes, AmdSetupDataSize,
                     AmdSetupData);
  }

  EFI_EVENT ReadyToBootEvent;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SleepStateReadyToBoot, nullptr,
                            &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBootEvent);
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializePsuMode(ImageHandle, SystemTable);
}
