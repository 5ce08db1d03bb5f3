// The board's variables: written by the first boot, checked by the second
// after the power-supply driver's AT-mode write-back.
#include "BoardFvCheck.h"
#include "BoardLayerFacts.h"

namespace fvcheck {

namespace {

// The variables as the first boot writes them: a pattern, so a write-back
// that moves a byte shows, with the options the run needs.
VOID FillPattern(UINT8 *Data, UINTN Size, UINT8 Seed) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Index * 7 + Seed);
  }
}

VOID BoardSetup(UINT8 (&Setup)[SETUP_SIZE]) {
  FillPattern(Setup, SETUP_SIZE, 0x31);
  Setup[217] = 0x5A;  // copied into the NVS area by the probing driver
  Setup[218] = 0xA5;
  Setup[219] = 1;     // smart-battery probe on
  Setup[220] = 2;     // I2C speed codes of controllers 0 to 3
  Setup[221] = 2;
  Setup[222] = 1;
  Setup[223] = 0;
  Setup[229] = 0;     // AT mode
}

VOID BoardAmdSetup(UINT8 (&AmdSetup)[AMD_SETUP_SIZE]) {
  FillPattern(AmdSetup, AMD_SETUP_SIZE, 0x17);
  AmdSetup[389] = 0x00;  // the AT-mode write sets it to 1
  AmdSetup[390] = 15;    // both UARTs described memory-mapped
  AmdSetup[392] = 15;
}

// Watchdog enabled, timeout 10 (raised to 24 when sent).
constexpr UINT8 POWER_UP_SETTING[POWER_UP_SIZE] = {0x00, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00};

UINT8 mSetup[SETUP_SIZE];
UINT8 mAmdSetup[AMD_SETUP_SIZE];

// A variable as the AT-mode write-back leaves it: the first boot's bytes,
// size and attributes, with only the written bytes changed.
VOID CheckVariable(const CHAR8 *Check, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Expected, UINTN Size) {
  UINT32 Attributes = 0;
  UINTN DataSize = sizeof(mRead);
  EFI_STATUS Status = ReadBoardVariable(Name, Guid, mRead, &DataSize, &Attributes);
  HARNESS_LINE Detail;
  if (EFI_ERROR(Status)) {
    Detail.Add("GetVariable -> ").Status(Status);
  } else if (DataSize != Size || Attributes != NV_BS_RT) {
    Detail.Dec(DataSize).Add(" bytes, attributes ").Hex(Attributes).Add(", expected ").Dec(Size).Add(", 0x7");
  } else {
    for (UINTN Index = 0; Index < Size; Index++) {
      if (mRead[Index] != Expected[Index]) {
        Detail.Add("byte ").Dec(Index).Add(" is ").Hex(mRead[Index], 2).Add(", expected ").Hex(Expected[Index], 2);
        break;
      }
    }
  }
  Result(Check, "", Detail.Length == 0, Detail);
}

}  // namespace

UINT8 mRead[AMD_SETUP_SIZE];

EFI_STATUS WriteBoardVariables() {
  BoardSetup(mSetup);
  BoardAmdSetup(mAmdSetup);
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"Setup"), &SETUP_GUID, NV_BS_RT, SETUP_SIZE, mSetup);
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(u"AmdSetup"), &AMD_SETUP_GUID, NV_BS_RT, AMD_SETUP_SIZE, mAmdSetup);
  }
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(u"TavrinOntraNewPowerUpVarstore"), &POWER_UP_GUID, NV_BS_RT,
                              POWER_UP_SIZE, const_cast<UINT8 *>(POWER_UP_SETTING));
  }
  UINT8 Marker = 1;
  if (!EFI_ERROR(Status)) {
    Status = gRT->SetVariable(const_cast<CHAR16 *>(FIRST_BOOT_NAME), &FIRST_BOOT_GUID, NV_BS_RT, 1, &Marker);
  }
  return Status;
}

VOID CheckVariables() {
  ConsolePrint("REPORT == variables after the power-supply driver (AT mode)");
  BoardSetup(mSetup);
  mSetup[47] = 0x00;
  mSetup[48] = 0x00;
  CheckVariable("Variables.SetupAtValuesWrittenBack", u"Setup", SETUP_GUID, mSetup, SETUP_SIZE);
  BoardAmdSetup(mAmdSetup);
  mAmdSetup[389] = 1;
  CheckVariable("Variables.AmdSetupAtValueWrittenBack", u"AmdSetup", AMD_SETUP_GUID, mAmdSetup, AMD_SETUP_SIZE);
}

}  // namespace fvcheck
