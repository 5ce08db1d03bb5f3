/*
 * Prepares the board the drivers run against and then loads them. SetUpBoard writes the three
 * setup variables through the firmware, installs the harness's SMBus host controller, puts the
 * platform's DSDT in place and records the chipset registers; each step is checked as it goes.
 * LoadBootImages then loads and starts each boot image and checks its entry status, and
 * CheckChipsetRegistersAfter compares the registers against the values SetUpBoard stored in
 * mChipsetBefore. mPlatform is dereferenced by SetUpBoard and ChipsetReadsZero, so it must be set
 * before either runs, and SetUpBoard must come before the other two.
 */
#include "ScenarioSupport.h"

#include "BoardImages.h"

namespace scenario {

// ---- Images ---------------------------------------------------------------------------
// The ten images in the order a dispatcher might choose (none depends on
// another at load), then two more runs of images already loaded once, with
// the setup changed: the power-supply driver in ATX mode and UART 1 disabled.
static_assert(BOOT_IMAGE_COUNT == BOARD_IMAGE_COUNT, "one boot image per image of the build's list, in its order");

// Each entry starts with just its name; the zeroed and null fields are filled in when the image is
// loaded and started.
#define BOOT_IMAGE(Name) {#Name, 0, FALSE, FALSE, nullptr, 0, 0, 0},
HARNESS_IMAGE mImages[IMAGE_COUNT] = {
    BOARD_IMAGES(BOOT_IMAGE)
    {"TAVRIN_PsuAtAtxModeSwitch", 0, FALSE, FALSE, nullptr, 0, 0, 0},
    {"LegacyUart1Dxe", 0, FALSE, FALSE, nullptr, 0, 0, 0},
};
#undef BOOT_IMAGE

// Fixed phases have names; any other value is matched against each image's load phase in turn,
// with the two reruns marked, and a value no image owns prints as "?".
HARNESS_LINE &AddPhase(HARNESS_LINE &Line, UINTN Phase) {
  switch (Phase) {
    case PHASE_SETUP:
      return Line.Add("setup");
    case PHASE_READY_TO_BOOT_1:
      return Line.Add("ReadyToBoot #1");
    case PHASE_READY_TO_BOOT_2:
      return Line.Add("ReadyToBoot #2");
    case PHASE_CONSUMER:
      return Line.Add("consumer calls");
    case PHASE_TRIGGER_ENABLED:
      return Line.Add("trigger (enabled)");
    case PHASE_TRIGGER_DISABLED:
      return Line.Add("trigger (Enabled 0)");
    case PHASE_TRIGGER_NO_CONTEXT:
      return Line.Add("trigger (Context 0)");
    case PHASE_FINAL:
      return Line.Add("final");
    default:
      for (UINTN Index = 0; Index < IMAGE_COUNT; Index++) {
        if (Phase == LoadPhase(Index)) {
          Line.Add("load ").Add(mImages[Index].Name);
          if (Index == PSU_MODE_ATX) {
            Line.Add(" (ATX)");
          } else if (Index == UART1_DISABLED) {
            Line.Add(" (port disabled)");
          }
          return Line;
        }
      }
      return Line.Add("?");
  }
}

// ---- Board configuration ----------------------------------------------------------------

// Bytes nobody reads carry a pattern, so that a write-back that moved or
// lost a byte shows.
UINT8 mSetup[SETUP_VARIABLE_SIZE];
UINT8 mAmdSetup[AMD_SETUP_VARIABLE_SIZE];
POWER_UP_SETTING mPowerUp;

// The filler is 0x5A or 0xA5 XOR the index times 7 or 13, truncated to a byte; setup byte 0 is
// 0x5A and byte 1 is 0x5D. The named offsets are overwritten after the fill.
VOID BuildVariables() {
  for (UINTN Index = 0; Index < SETUP_VARIABLE_SIZE; Index++) {
    mSetup[Index] = static_cast<UINT8>(0x5A ^ (Index * 7));
  }
  mSetup[SETUP_PSU_AT_ATX_MODE_OFFSET] = SETUP_PREVIOUS_ATX_VALUE;
  mSetup[SETUP_PSU_AT_ATX_MODE_OFFSET + 1] = 0;
  mSetup[SETUP_NVS_OPTION0_OFFSET] = SETUP_OPTION0;
  mSetup[SETUP_NVS_OPTION1_OFFSET] = SETUP_OPTION1;
  mSetup[SETUP_SBS_PROBE_OFFSET] = SETUP_PROBE_ON;
  for (UINTN Index = 0; Index < SETUP_I2C_CONTROLLER_COUNT; Index++) {
    mSetup[SETUP_I2C_SPEED_OFFSET + Index] = I2C_SPEEDS[Index];
  }
  // This has to come after the fill loop, otherwise the pattern would overwrite the AT setting.
  mSetup[SETUP_PSU_MODE_OFFSET] = 0;  // AT mode

  for (UINTN Index = 0; Index < AMD_SETUP_VARIABLE_SIZE; Index++) {
    mAmdSetup[Index] = static_cast<UINT8>(0xA5 ^ (Index * 13));
  }
  mAmdSetup[AMD_SETUP_AT_MODE_OFFSET] = 0;
  mAmdSetup[AMD_SETUP_UART0_ENABLE_OFFSET] = UART_MEMORY_MAPPED;
  mAmdSetup[AMD_SETUP_UART1_ENABLE_OFFSET] = UART_MEMORY_MAPPED;

  // Bytes the watchdog setting does not own carry distinct markers, so a write-back that disturbs
  // them shows in the variable checks.
  mPowerUp.SetupOwned[0] = 0xC1;
  mPowerUp.SetupOwned[1] = 0xC2;
  mPowerUp.SetupOwned[2] = 0xC3;
  mPowerUp.WatchdogEnable = 1;
  mPowerUp.WatchdogTimeout = POWER_UP_TIMEOUT;
  mPowerUp.SetupOwnedTail = 0xC7;
}

// ---- Chipset registers ----------------------------------------------------------------------
UINT32 ReadRegister(const CHIPSET_REGISTER &Register) {
  // A width of 1 means an 8-bit MMIO read; any other width is read as 32 bits.
  return Register.Width == 1 ? MmioRead8(Register.Address) : MmioRead32(Register.Address);
}

// A byte-wide register compares only the low byte of the platform value: 0x12345678 is expected as
// 0x78.
UINT32 ExpectedRead(const CHIPSET_REGISTER &Register, UINT32 Value) {
  return Register.Width == 1 ? (Value & 0xFF) : Value;
}

// ---- The scenario ------------------------------------------------------------------------------------
const SCENARIO_PLATFORM *mPlatform;
UINT32 mChipsetBefore[CHIPSET_REGISTER_COUNT];

BOOLEAN ChipsetReadsZero() { return mPlatform->ChipsetRegisterValue == CHIPSET_READS_ZERO; }

EFI_HANDLE mSmbusHandle;

VOID SetUpBoard() {
  // Calls recorded from here until the first image loads are tagged as setup and not attributed to
  // any image.
  gHarnessPhase = PHASE_SETUP;
  BuildVariables();
  {
    CHECK Check("Harness.VariablesWrittenThroughSetVariable");
    struct {
      const CHAR16 *Name;
      const EFI_GUID *Guid;
      const VOID *Data;
      UINTN Size;
    } const Variables[] = {
        {SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, mSetup, sizeof(mSetup)},
        {AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, mAmdSetup, sizeof(mAmdSetup)},
        {POWER_UP_VARSTORE_NAME, &POWER_UP_VARSTORE_GUID, &mPowerUp, sizeof(mPowerUp)},
    };
    for (const auto &Variable : Variables) {
      // Each variable is read straight back after it is written and must match byte for byte, with
      // no changes allowed.
      EFI_STATUS Status = gRT->SetVariable(Variable.Name, Variable.Guid, NV_BS_RT, Variable.Size, Variable.Data);
      Check.That(Status == EFI_SUCCESS, Describe().Add("SetVariable ").Add(Variable.Name).Add(" -> ").Status(Status));
      ExpectVariable(Check, Variable.Name, *Variable.Guid, static_cast<const UINT8 *>(Variable.Data), Variable.Size,
                     nullptr, 0);
    }
  }
  {
    CHECK Check("Harness.SmbusHostControllerInstalled");
    // The bus model is reset first, so the controller and the batteries start from their initial
    // state before any driver can reach them.
    SmbusModelReset(INITIAL_CONTROLLER, BATTERIES);
    VOID *Existing = nullptr;
    // The platform must not already offer the protocol; the second LocateProtocol must then return
    // the harness's own interface, so that drivers locating SMBus reach the model.
    EFI_STATUS Before = gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, &Existing);
    Check.That(Before == EFI_NOT_FOUND,
               Describe().Add("the platform already has an SMBus host controller: ").Status(Before));
    EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mSmbusHandle, &EFI_SMBUS_HC_PROTOCOL_GUID,
                                                               &gHarnessSmbus.Protocol, nullptr);
    VOID *Found = nullptr;
    gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, &Found);
    Check.That(Status == EFI_SUCCESS && Found == &gHarnessSmbus.Protocol, Describe()
                                                                              .Add("install -> ")
                                                                              .Status(Status)
                                                                              .Add(", LocateProtocol finds ")
                                                                              .Hex(reinterpret_cast<UINT64>(Found)));
  }
  {
    CHECK Check("Harness.DsdtFoundThroughFadt");
    mAmlLength = mPlatform->DsdtLength;
    // The length must cover at least the table header and fit mAml; if it does not, nothing is
    // copied or installed and the later DSDT checks cannot run.
    if (Check.That(mAmlLength >= sizeof(EFI_ACPI_DESCRIPTION_HEADER) && mAmlLength <= DSDT_MAX,
                   Describe().Add("DSDT of ").Dec(mAmlLength).Add(" bytes"))) {
      CopyMem(mAml, mPlatform->Dsdt, mAmlLength);
      // FindGanvFields records the field offsets that BuildExpectedDsdt and ReportDsdt use later.
      Check.That(FindGanvFields(),
                 Describe().Add("no GANV OperationRegion with DWordConst offset and WordConst length"));
      // A valid ACPI table's bytes sum to zero modulo 256; this checks the platform's input before
      // any driver touches it.
      Check.That(Sum(mAml, mAmlLength) == 0, Describe().Add("the DSDT's own checksum is wrong"));
      EFI_STATUS Status = PlatformInstallDsdt(mAml, mAmlLength);
      Check.That(Status == EFI_SUCCESS, Describe().Add("putting the DSDT in place -> ").Status(Status));
      // LocateDsdt stores the table's address in mDsdt, and ExpectDsdt later requires that same
      // address.
      Status = LocateDsdt(&mDsdt);
      if (Check.That(Status == EFI_SUCCESS, Describe().Add("LocateDsdt -> ").Status(Status))) {
        ExpectDsdt(Check, mAml);
      }
    }
  }
  {
    CHECK Check("Harness.ChipsetRegistersReadAsExpected");
    // The values read here become the baseline that CheckChipsetRegistersAfter compares against.
    for (UINTN Index = 0; Index < CHIPSET_REGISTER_COUNT; Index++) {
      const CHIPSET_REGISTER &Register = SCENARIO_CHIPSET_REGISTERS[Index];
      mChipsetBefore[Index] = ReadRegister(Register);
      UINT32 Want = ExpectedRead(Register, mPlatform->ChipsetRegisterValue);
      Check.That(mChipsetBefore[Index] == Want, Describe()
                                                    .Add(Register.Name)
                                                    .Add(" at ")
                                                    .Hex(Register.Address)
                                                    .Add(" reads ")
                                                    .Hex(mChipsetBefore[Index])
                                                    .Add(", expected ")
                                                    .Hex(Want));
    }
  }
}

VOID LoadBootImages() {
  // The NVS area is checked right after its own load, before the images that follow it have run,
  // and only if it was started.
  for (UINTN Index = 0; Index < BOOT_IMAGE_COUNT; Index++) {
    LoadAndStart(static_cast<IMAGE_INDEX>(Index));
    if (Index == NVS_AREA && mImages[NVS_AREA].Started) {
      CheckNvsAreaAfterItsLoad();
    }
  }

  // Under QEMU the UARTs' line status register reads 0: the transmitter
  // never shows idle, so each driver gives up after 65,536 reads with
  // EFI_DEVICE_ERROR and installs nothing. An absent block reads all ones:
  // not configured (divisor 0xFFFF) but idle, so it is programmed and
  // published.
  EFI_STATUS UartStatus = ChipsetReadsZero() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  // Listed in image order: the first eight entries must succeed, and the last two follow
  // UartStatus.
  const EFI_STATUS Expected[BOOT_IMAGE_COUNT] = {
      EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS,
      EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, UartStatus,  UartStatus,
  };
  for (UINTN Index = 0; Index < BOOT_IMAGE_COUNT; Index++) {
    ExpectEntryStatus(static_cast<IMAGE_INDEX>(Index), Expected[Index]);
  }
}

// Any register that reads differently from its value before the drivers counts as a failure.
VOID CheckChipsetRegistersAfter() {
  CHECK Check("Harness.ChipsetRegisterWritesLeaveNoTrace");
  for (UINTN Index = 0; Index < CHIPSET_REGISTER_COUNT; Index++) {
    const CHIPSET_REGISTER &Register = SCENARIO_CHIPSET_REGISTERS[Index];
    UINT32 Now = ReadRegister(Register);
    Check.That(Now == mChipsetBefore[Index], Describe()
                                                 .Add(Register.Name)
                                                 .Add(" reads ")
                                                 .Hex(Now)
                                                 .Add(" after the drivers, ")
                                                 .Hex(mChipsetBefore[Index])
                                                 .Add(" before"));
  }
}
}  // namespace scenario
