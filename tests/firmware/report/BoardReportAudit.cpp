// BoardReportAudit.efi: the test-only witness around a run of
// BoardLayerReport.efi in OVMF. Started from startup.nsh before and after the
// application, it prints what a run of the application must leave unchanged
// or may only read, as "AUDIT <label> ..." lines the host-side check compares:
//
//   BoardReportAudit.efi before   first boot of the board image: writes the
//                                 board's variables (as the fv checker's first
//                                 boot does) and resets; afterwards prints
//                                 the record below
//   BoardReportAudit.efi after    prints the record, then ends QEMU through
//                                 isa-debug-exit (0x10: the run got this far)
//
// The record: every SMBus transaction the companion host controller has seen
// (absent on stock OVMF), and every variable of the store with its
// attributes, size and CRC32.
#include "BoardFvCheck.h"
#include "uefi/Shell.h"

using namespace fvcheck;

namespace {

CHAR16 mName[512];
UINT8 mData[64 * 1024];

VOID PrintRecord(const CHAR8 *Label) {
  auto *Recorder = Locate<BOARD_SMBUS_RECORDER_PROTOCOL>(BOARD_SMBUS_RECORDER_PROTOCOL_GUID);
  HARNESS_LINE Head;
  Head.Add("AUDIT ").Add(Label).Add(" smbus ");
  if (Recorder == nullptr) {
    ConsolePrint(Head.Add("absent").Text);
  } else {
    const UINTN Count = Recorder->TransactionCount();
    ConsolePrint(Head.Add("count ").Dec(Count).Text);
    for (UINTN Index = 0; Index < Count; Index++) {
      const SMBUS_TRANSACTION &T = *Recorder->TransactionAt(Index);
      HARNESS_LINE Line;
      Line.Add("AUDIT ").Add(Label).Add(" transaction ").Dec(Index).Add(" op ").Dec(T.Operation).Add(" addr ")
          .Hex(T.Address, 2).Add(" cmd ").Hex(T.Command, 2).Add(" io ").Hex(T.IoBase, 4).Add(" data [")
          .Bytes(T.Data, T.DataCount).Add("]");
      ConsolePrint(Line.Text);
    }
  }
  // The whole variable store, one line per variable.
  mName[0] = 0;
  EFI_GUID Guid = {};
  for (;;) {
    UINTN NameSize = sizeof(mName);
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, mName, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    HARNESS_LINE Line;
    Line.Add("AUDIT ").Add(Label).Add(" variable ");
    if (EFI_ERROR(Status)) {
      ConsolePrint(Line.Add("enumeration failed: ").Status(Status).Text);
      break;
    }
    UINT32 Attributes = 0;
    UINTN Size = sizeof(mData);
    Status = gRT->GetVariable(mName, &Guid, &Attributes, &Size, mData);
    UINT32 Crc = 0;
    if (!EFI_ERROR(Status)) {
      gBS->CalculateCrc32(mData, Size, &Crc);
    }
    Line.Add(mName).Add(" ").Guid(Guid).Add(" -> ").Status(Status).Add(" attributes ").Hex(Attributes)
        .Add(" size ").Dec(Size).Add(" crc32 ").Hex(Crc, 8);
    ConsolePrint(Line.Text);
  }
  HARNESS_LINE End;
  ConsolePrint(End.Add("AUDIT ").Add(Label).Add(" end").Text);
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                    reinterpret_cast<VOID **>(&Parameters))) ||
      Parameters->Argc != 2) {
    ConsolePrint("AUDIT usage: BoardReportAudit.efi before|after");
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN After = Text16Equal(Parameters->Argv[1], u"after");
  if (!After) {
    // The board image's first boot: the drivers read the variables at their
    // entry, so they are written now and read after a reset. Stock OVMF
    // (no recorder) keeps a store without them.
    UINT32 Attributes;
    UINTN Size = sizeof(mRead);
    EFI_STATUS SetupStatus = gRT->GetVariable(u"Setup", &SETUP_GUID, &Attributes, &Size, mRead);
    UINT8 Marker;
    Size = 1;
    EFI_STATUS MarkerStatus = gRT->GetVariable(FIRST_BOOT_NAME, &FIRST_BOOT_GUID, &Attributes, &Size, &Marker);
    if (Locate<VOID>(BOARD_SMBUS_RECORDER_PROTOCOL_GUID) != nullptr && SetupStatus == EFI_NOT_FOUND &&
        MarkerStatus == EFI_NOT_FOUND) {
      EFI_STATUS Status = WriteBoardVariables();
      HARNESS_LINE Line;
      ConsolePrint(Line.Add("AUDIT first boot: board variables written -> ").Status(Status).Add("; resetting").Text);
      if (!EFI_ERROR(Status)) {
        gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      }
      return Status;
    }
  }
  PrintRecord(After ? "after" : "before");
  if (After) {
    QemuDebugExit(TRUE);
  }
  return EFI_SUCCESS;
}
