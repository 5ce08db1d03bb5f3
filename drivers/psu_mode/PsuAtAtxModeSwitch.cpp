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
  EFI_STATUS Status =
      gRT->SetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, mSetupAttributes, mSetupDataSize, mSetupData);
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "Setup written, %u bytes, attributes 0x%x -> %r\n",
              mSetupDataSize, mSetupAttributes, Status);
  return Status;
}

}  // namespace

VOID EFIAPI SleepStateReadyToBoot(EFI_EVENT Event, VOID *) {
  // Closed first, so the notification runs once whatever follows.
  if (Event != nullptr) {
    gBS->CloseEvent(Event);
  }
  EFI_ACPI_DESCRIPTION_HEADER *Dsdt;
  EFI_STATUS Status = LocateDsdt(&Dsdt);
  if (Status != EFI_SUCCESS) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "ReadyToBoot: DSDT not found: %r\n", Status);
    return;
  }
  UINT32 TableLength = Dsdt->Length;
  // Such a table has no AML, and its AML length would wrap.
  if (TableLength < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "ReadyToBoot: DSDT at %p is %u bytes, shorter than its header\n", Dsdt,
                TableLength);
    return;
  }
  auto *Table = reinterpret_cast<UINT8 *>(Dsdt);
  // The objects are only looked up; nothing at them is changed.
  for (const CHAR8 *Name : mSleepStateNames) {
    UINT8 *Found = FindAmlName(Table + sizeof(EFI_ACPI_DESCRIPTION_HEADER), Name,
                               TableLength - sizeof(EFI_ACPI_DESCRIPTION_HEADER));
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot: %a %a at DSDT+0x%x\n", Name, Found != nullptr ? "found" : "absent",
                Found != nullptr ? static_cast<UINT32>(Found - Table) : 0);
    (VOID) Found;
  }
  // The operating system rejects a table whose bytes do not add up to 0.
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot: DSDT at %p, %u bytes, checksum 0x%x before\n", Dsdt,
              TableLength, Dsdt->Checksum);
  UpdateAcpiTableChecksum(Dsdt, TableLength);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ReadyToBoot: DSDT checksum 0x%x after\n", Dsdt->Checksum);
}

EFI_STATUS EFIAPI InitializePsuMode(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS SetupStatus =
      gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, &mSetupAttributes, &mSetupDataSize, mSetupData);

  UINT8 AmdSetupData[AMD_SETUP_VARIABLE_SIZE];
  UINTN AmdSetupDataSize = sizeof(AmdSetupData);
  UINT32 AmdSetupAttributes = 0;
  EFI_STATUS AmdSetupStatus = gRT->GetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID,
                                               &AmdSetupAttributes, &AmdSetupDataSize, AmdSetupData);
  BOARD_DEBUG(DEBUG_LEVEL_OF(SetupStatus), DEBUG_PREFIX "Setup -> %r, %u bytes: PsuMode %u\n", SetupStatus,
              mSetupDataSize, mSetupData[SETUP_PSU_MODE_OFFSET]);
  BOARD_DEBUG(DEBUG_LEVEL_OF(AmdSetupStatus), DEBUG_PREFIX "AmdSetup -> %r, %u bytes\n", AmdSetupStatus,
              AmdSetupDataSize);

  // Only a successful read brings a non-zero PsuMode into the buffer.
  if (mSetupData[SETUP_PSU_MODE_OFFSET] != PSU_MODE_AT) {
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "ATX mode: Setup PsuAtAtxMode %u\n", SETUP_PSU_ATX_MODE_VALUE);
    StoreSetupPsuMode(SETUP_PSU_ATX_MODE_VALUE);
    return WriteSetup();
  }

  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "AT mode: power on when power returns\n");
  UINT8 PowerFailState = MmioRead8(PM_POWER_FAIL_STATE);
  MmioWrite8(PM_POWER_FAIL_STATE,
             static_cast<UINT8>((PowerFailState & POWER_FAIL_STATE_KEEP_MASK) | POWER_FAIL_STATE_POWER_ON));
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "power-failure state 0x%lx: 0x%x -> 0x%x\n", PM_POWER_FAIL_STATE,
              PowerFailState, (PowerFailState & POWER_FAIL_STATE_KEEP_MASK) | POWER_FAIL_STATE_POWER_ON);

  // Variables go back with the size and attributes their read returned, and
  // never from a failed read. A failed write leaves the stored variable as it
  // was and does not stop AT mode.
  StoreSetupPsuMode(SETUP_PSU_AT_MODE_VALUE);
  if (!EFI_ERROR(SetupStatus)) {
    WriteSetup();
  } else {
    BOARD_DEBUG(DEBUG_WARN, DEBUG_PREFIX "Setup not written: its read failed\n");
  }
  AmdSetupData[AMD_SETUP_AT_MODE_OFFSET] = AMD_SETUP_AT_MODE_VALUE;
  if (!EFI_ERROR(AmdSetupStatus)) {
    EFI_STATUS Status = gRT->SetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, AmdSetupAttributes,
                                         AmdSetupDataSize, AmdSetupData);
    BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "AmdSetup written, byte %u = %u -> %r\n",
                AMD_SETUP_AT_MODE_OFFSET, AMD_SETUP_AT_MODE_VALUE, Status);
    (VOID) Status;
  } else {
    BOARD_DEBUG(DEBUG_WARN, DEBUG_PREFIX "AmdSetup not written: its read failed\n");
  }

  EFI_EVENT ReadyToBootEvent;
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SleepStateReadyToBoot, nullptr,
                                         &EFI_EVENT_READY_TO_BOOT_GUID, &ReadyToBootEvent);
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "ReadyToBoot event -> %r\n", Status);
  return Status;
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializePsuMode(ImageHandle, SystemTable);
}
