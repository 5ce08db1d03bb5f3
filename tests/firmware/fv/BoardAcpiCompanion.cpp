// BoardAcpiCompanion.efi: a test-only DXE driver that plays the board's ACPI
// platform driver in OVMF. OVMF installs QEMU's tables only during BDS, long
// after the NVS area drivers look for the DSDT at their entry, so this driver
// installs the board's DSDT (the iasl-compiled fixture built into it) and a
// FADT through EFI_ACPI_TABLE_PROTOCOL at DXE time.
//
// Order: the driver's dependency expression places it immediately before the
// platform's ACPI table driver. If the ACPI table protocol is not there yet
// at entry, the driver waits for it with a protocol notification; the DXE
// core runs that notification as soon as the ACPI table driver installs the
// protocol, inside that driver's entry, before the dispatcher can start any
// driver whose dependency expression names the ACPI table or SDT protocol.
// Every such driver therefore finds the board's DSDT installed.
//
// Later calls of the ACPI table protocol are recorded with the firmware's
// answer, so the checker can show what became of QEMU's tables.
#include "BoardCompanion.h"
#include "DriverSupportLib.h"
#include "NvsAreaProtocol.h"
#include "uefi/Acpi.h"
#include "uefi/AcpiSdt.h"
#include "uefi/AcpiTable.h"

namespace {

constexpr UINT8 BOARD_DSDT[] = {
#include "BoardDsdt.inc"
};

// FADT of revision 5 (268 bytes), describing the q35 machine's ICH9 power
// management block as OVMF programs it (PMBASE 0x600). FIRMWARE_CTRL and
// both DSDT addresses stay 0: the ACPI table driver fills them in from the
// FACS and DSDT it holds.
constexpr UINT32 FADT_LENGTH = 268;
constexpr UINT32 FADT_FIRMWARE_CTRL = 36;
constexpr UINT32 FADT_SCI_INT = 46;
constexpr UINT32 FADT_SMI_CMD = 48;
constexpr UINT32 FADT_ACPI_ENABLE = 52;
constexpr UINT32 FADT_ACPI_DISABLE = 53;
constexpr UINT32 FADT_PM1A_EVT_BLK = 56;
constexpr UINT32 FADT_PM1A_CNT_BLK = 64;
constexpr UINT32 FADT_PM_TMR_BLK = 76;
constexpr UINT32 FADT_GPE0_BLK = 80;
constexpr UINT32 FADT_PM1_EVT_LEN = 88;
constexpr UINT32 FADT_PM1_CNT_LEN = 89;
constexpr UINT32 FADT_PM_TMR_LEN = 91;
constexpr UINT32 FADT_GPE0_BLK_LEN = 92;
constexpr UINT32 FADT_CENTURY = 108;
constexpr UINT32 FADT_IAPC_BOOT_ARCH = 109;
constexpr UINT32 FADT_FLAGS = 112;
constexpr UINT32 FADT_RESET_REG = 116;
constexpr UINT32 FADT_RESET_VALUE = 128;
constexpr UINT32 FADT_X_PM1A_EVT_BLK = 148;
constexpr UINT32 FADT_X_PM1A_CNT_BLK = 172;
constexpr UINT32 FADT_X_PM_TMR_BLK = 208;
constexpr UINT32 FADT_X_GPE0_BLK = 220;
static_assert(EFI_ACPI_FADT_DSDT_OFFSET == 40 && EFI_ACPI_FADT_X_DSDT_OFFSET == 140, "FADT layout");

constexpr UINT16 ICH9_PMBASE = 0x600;
constexpr UINT8 GAS_SYSTEM_IO = 1;

BOARD_ACPI_COMPANION_PROTOCOL mRecord;
UINT8 mFadt[FADT_LENGTH];
VOID *mTableRegistration;
EFI_EVENT mTableEvent;
EFI_HANDLE mHandle;

VOID Put(UINT32 Offset, UINT64 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; Index++) {
    mFadt[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

// Generic address structure of an I/O block.
VOID PutIoAddress(UINT32 Offset, UINT16 Port, UINT8 BitWidth, UINT8 AccessSize) {
  Put(Offset, GAS_SYSTEM_IO, 1);
  Put(Offset + 1, BitWidth, 1);
  Put(Offset + 2, 0, 1);
  Put(Offset + 3, AccessSize, 1);
  Put(Offset + 4, Port, 8);
}

VOID Checksum(UINT8 *Table, UINT32 Length) {
  UINT8 Sum = 0;
  Table[9] = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    Sum = static_cast<UINT8>(Sum + Table[Index]);
  }
  Table[9] = static_cast<UINT8>(-Sum);
}

VOID BuildFadt() {
  const auto *Dsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(BOARD_DSDT);
  auto *Header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(mFadt);
  Header->Signature = EFI_ACPI_FADT_SIGNATURE;
  Header->Length = FADT_LENGTH;
  Header->Revision = 5;
  CopyMem(Header->OemId, Dsdt->OemId, sizeof(Header->OemId));
  Header->OemTableId = Dsdt->OemTableId;
  Header->OemRevision = Dsdt->OemRevision;
  Header->CreatorId = Dsdt->CreatorId;
  Header->CreatorRevision = Dsdt->CreatorRevision;
  Put(FADT_FIRMWARE_CTRL, 0, 4);
  Put(FADT_SCI_INT, 9, 2);
  Put(FADT_SMI_CMD, 0xB2, 4);
  Put(FADT_ACPI_ENABLE, 0x02, 1);
  Put(FADT_ACPI_DISABLE, 0x03, 1);
  Put(FADT_PM1A_EVT_BLK, ICH9_PMBASE, 4);
  Put(FADT_PM1A_CNT_BLK, ICH9_PMBASE + 0x04, 4);
  Put(FADT_PM_TMR_BLK, ICH9_PMBASE + 0x08, 4);
  Put(FADT_GPE0_BLK, ICH9_PMBASE + 0x20, 4);
  Put(FADT_PM1_EVT_LEN, 4, 1);
  Put(FADT_PM1_CNT_LEN, 2, 1);
  Put(FADT_PM_TMR_LEN, 4, 1);
  Put(FADT_GPE0_BLK_LEN, 16, 1);
  Put(FADT_CENTURY, 0x32, 1);
  Put(FADT_IAPC_BOOT_ARCH, 0x0002, 2);  // 8042 keyboard controller present
  // WBINVD, C1 on all processors, sleep button as a control method, RTC
  // wake from S4, 32-bit PM timer, reset register supported.
  Put(FADT_FLAGS, 0x000005A5, 4);
  PutIoAddress(FADT_RESET_REG, 0xCF9, 8, 1);
  Put(FADT_RESET_VALUE, 0x06, 1);
  PutIoAddress(FADT_X_PM1A_EVT_BLK, ICH9_PMBASE, 32, 0);
  PutIoAddress(FADT_X_PM1A_CNT_BLK, ICH9_PMBASE + 0x04, 16, 0);
  PutIoAddress(FADT_X_PM_TMR_BLK, ICH9_PMBASE + 0x08, 32, 0);
  PutIoAddress(FADT_X_GPE0_BLK, ICH9_PMBASE + 0x20, 128, 0);
  Checksum(mFadt, FADT_LENGTH);
}

// The ACPI table protocol's own services, called on by the recording ones.
EFI_ACPI_TABLE_INSTALL_ACPI_TABLE mInstall;
EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE mUninstall;

ACPI_TABLE_CALL *NextCall() {
  return mRecord.LaterCount < ACPI_COMPANION_LATER_MAX ? &mRecord.Later[mRecord.LaterCount++]
                                                       : (mRecord.LaterCount++, nullptr);
}

VOID Record(BOOLEAN Install, const VOID *Table, UINTN Size, UINTN Key, EFI_STATUS Status, BOOLEAN KeptOut) {
  ACPI_TABLE_CALL *Call = NextCall();
  if (Call == nullptr) {
    return;
  }
  const auto *Header = static_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Table);
  Call->Install = Install;
  Call->Signature = Table != nullptr && Size >= 8 ? Header->Signature : 0;
  Call->Length = Table != nullptr && Size >= 8 ? Header->Length : 0;
  Call->Key = Key;
  Call->Status = Status;
  Call->KeptOut = KeptOut;
}

// The platform's tables arrive in BDS (OVMF's QEMU loader). The ACPI table
// driver refuses a second DSDT, and the loader then withdraws every table it
// installed (measured). As a board's own ACPI driver would, this one keeps the
// board's DSDT: a later DSDT is kept out (answered as installed, under key 0,
// which no table has), and a later FADT takes the place of the board's, so
// the machine's own description of its fixed hardware is the one the OS
// reads, pointed by the ACPI table driver at the board's DSDT.
EFI_STATUS EFIAPI RecordInstall(EFI_ACPI_TABLE_PROTOCOL *This, const VOID *Table, UINTN Size, UINTN *Key) {
  const auto *Header = static_cast<const EFI_ACPI_DESCRIPTION_HEADER *>(Table);
  const UINT32 Signature = Table != nullptr && Size >= 8 ? Header->Signature : 0;
  if (Signature == EFI_ACPI_DSDT_SIGNATURE && Key != nullptr) {
    *Key = 0;
    Record(TRUE, Table, Size, 0, EFI_SUCCESS, TRUE);
    return EFI_SUCCESS;
  }
  if (Signature == EFI_ACPI_FADT_SIGNATURE && mRecord.FadtKey != 0) {
    EFI_STATUS Status = mUninstall(This, mRecord.FadtKey);
    Record(FALSE, mFadt, FADT_LENGTH, mRecord.FadtKey, Status, FALSE);
    mRecord.FadtKey = 0;
  }
  EFI_STATUS Status = mInstall(This, Table, Size, Key);
  Record(TRUE, Table, Size, EFI_ERROR(Status) || Key == nullptr ? 0 : *Key, Status, FALSE);
  return Status;
}

EFI_STATUS EFIAPI RecordUninstall(EFI_ACPI_TABLE_PROTOCOL *This, UINTN Key) {
  if (Key == 0) {
    Record(FALSE, nullptr, 0, 0, EFI_SUCCESS, TRUE);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = mUninstall(This, Key);
  Record(FALSE, nullptr, 0, Key, Status, FALSE);
  return Status;
}

VOID InstallBoardTables(EFI_ACPI_TABLE_PROTOCOL *AcpiTable) {
  EFI_ACPI_SDT_PROTOCOL *Sdt;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Sdt)))) {
    for (;; mRecord.TablesBefore++) {
      EFI_ACPI_SDT_HEADER *Table;
      EFI_ACPI_TABLE_VERSION Version;
      UINTN Key;
      if (EFI_ERROR(Sdt->GetAcpiTable(mRecord.TablesBefore, &Table, &Version, &Key))) {
        break;
      }
    }
  }
  VOID *NvsArea;
  mRecord.NvsAreaBefore = !EFI_ERROR(gBS->LocateProtocol(&NVS_AREA_PROTOCOL_GUID, nullptr, &NvsArea));

  mRecord.DsdtStatus = AcpiTable->InstallAcpiTable(AcpiTable, BOARD_DSDT, sizeof(BOARD_DSDT), &mRecord.DsdtKey);
  BuildFadt();
  mRecord.FadtStatus = AcpiTable->InstallAcpiTable(AcpiTable, mFadt, FADT_LENGTH, &mRecord.FadtKey);
  mRecord.Installed = TRUE;
  // Every later call, QEMU's tables in BDS among them, goes through the
  // services above, which record each call with the firmware's answer.
  mInstall = AcpiTable->InstallAcpiTable;
  mUninstall = AcpiTable->UninstallAcpiTable;
  AcpiTable->InstallAcpiTable = RecordInstall;
  AcpiTable->UninstallAcpiTable = RecordUninstall;
}

VOID EFIAPI AcpiTableArrived(EFI_EVENT Event, VOID *) {
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable;
  if (mRecord.Installed ||
      EFI_ERROR(gBS->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiTable)))) {
    return;
  }
  gBS->CloseEvent(Event);
  mRecord.FromProtocolNotify = TRUE;
  InstallBoardTables(AcpiTable);
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  mRecord.Dsdt = BOARD_DSDT;
  mRecord.DsdtLength = sizeof(BOARD_DSDT);
  mRecord.FadtLength = FADT_LENGTH;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mHandle, &BOARD_ACPI_COMPANION_PROTOCOL_GUID, &mRecord,
                                                             nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiTable)))) {
    InstallBoardTables(AcpiTable);
    return EFI_SUCCESS;
  }
  Status = CreateProtocolNotifyEvent(&EFI_ACPI_TABLE_PROTOCOL_GUID, AcpiTableArrived, nullptr, &mTableEvent,
                                     &mTableRegistration);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(mHandle, &BOARD_ACPI_COMPANION_PROTOCOL_GUID, &mRecord, nullptr);
  }
  return Status;
}
