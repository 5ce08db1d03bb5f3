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
// Later table installations are noted through the SDT protocol's
// notification, so the checker can show what became of QEMU's tables.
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

EFI_STATUS EFIAPI NoteTable(EFI_ACPI_SDT_HEADER *Table, EFI_ACPI_TABLE_VERSION Version, UINTN Key) {
  if (mRecord.LaterCount < ACPI_COMPANION_LATER_MAX) {
    ACPI_TABLE_NOTE &Note = mRecord.Later[mRecord.LaterCount];
    Note.Signature = Table->Signature;
    Note.Length = Table->Length;
    Note.Version = Version;
    Note.Key = Key;
  }
  mRecord.LaterCount++;
  return EFI_SUCCESS;
}

VOID InstallBoardTables(EFI_ACPI_TABLE_PROTOCOL *AcpiTable) {
  EFI_ACPI_SDT_PROTOCOL *Sdt = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Sdt)))) {
    Sdt = nullptr;
  } else {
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
  if (Sdt != nullptr) {
    mRecord.SdtNotifyStatus = Sdt->RegisterNotify(TRUE, NoteTable);
  }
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
