// BoardFvCheck.efi: the checker of the board firmware image, started by
// OVMF's boot manager as the boot option of the test disk (its removable-
// media path \EFI\BOOT\BOOTX64.EFI), after the DXE dispatcher ran the board
// files from flash and the boot manager signalled ReadyToBoot.
//
// First boot (no "Setup" variable yet): writes the board's variables with
// OVMF's own SetVariable and resets; the pflash variable store keeps them, so
// the second boot's drivers read them at their entry.
// Second boot: checks what the DXE dispatcher and the boot manager left, from
// the companions' records and from the firmware's own services, and prints
// one line per check ("PASS <name>" / "FAIL <name>: <detail>"), REPORT lines,
// "<N> passed, <M> failed" and the sentinel, then writes 0x10 (all passed) or
// 0x11 to QEMU's isa-debug-exit port.
#include "BoardFvCheck.h"

namespace {

constexpr CHAR8 SENTINEL[] = "BOARD-FV-BOOT-COMPLETE";

}  // namespace

using namespace fvcheck;

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  UINT32 Attributes;
  UINTN Size = sizeof(mRead);
  EFI_STATUS SetupStatus = gRT->GetVariable(const_cast<CHAR16 *>(u"Setup"), &SETUP_GUID, &Attributes, &Size, mRead);
  UINT8 Marker;
  Size = 1;
  EFI_STATUS MarkerStatus =
      gRT->GetVariable(const_cast<CHAR16 *>(FIRST_BOOT_NAME), &FIRST_BOOT_GUID, &Attributes, &Size, &Marker);
  if (SetupStatus == EFI_NOT_FOUND && MarkerStatus == EFI_NOT_FOUND) {
    EFI_STATUS Status = WriteBoardVariables();
    HARNESS_LINE Line;
    Line.Add("REPORT first boot: board variables written -> ").Status(Status).Add("; resetting");
    ConsolePrint(Line.Text);
    if (!EFI_ERROR(Status)) {
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    }
  }

  auto *Recorder = Locate<BOARD_SMBUS_RECORDER_PROTOCOL>(BOARD_SMBUS_RECORDER_PROTOCOL_GUID);
  auto *Companion = Locate<BOARD_ACPI_COMPANION_PROTOCOL>(BOARD_ACPI_COMPANION_PROTOCOL_GUID);
  HARNESS_LINE Missing;
  if (EFI_ERROR(SetupStatus)) {
    Missing.Add("Setup not readable after the first boot: ").Status(SetupStatus);
  } else if (Recorder == nullptr || Companion == nullptr) {
    Missing.Add("companion driver not dispatched:").Add(Recorder == nullptr ? " SMBus" : "")
        .Add(Companion == nullptr ? " ACPI" : "");
  }
  Result("Boot.SecondBootWithCompanions", "", Missing.Length == 0, Missing);
  if (Missing.Length == 0) {
    Recorder->SetPhase(RECORDER_PHASE_CHECKER);
    CheckImages(Recorder);
    CheckOneVolume(Recorder);
    CheckInstalled(Recorder);
    CheckSmbus(Recorder);
    CheckAcpi(Recorder, Companion);
    CheckVariables();
    CheckConsumer(Recorder);
  }

  HARNESS_LINE Summary;
  Summary.Dec(mPassed).Add(" passed, ").Dec(mFailed).Add(" failed");
  ConsolePrint(Summary.Text);
  ConsolePrint(SENTINEL);
  BOOLEAN Passed = mFailed == 0 && mPassed != 0;
  QemuDebugExit(Passed);
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
