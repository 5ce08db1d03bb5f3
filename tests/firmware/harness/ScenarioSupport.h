// What the files of the board scenario share: the images and phases, the
// board configuration, the CHECK that prints one result line, and the
// helpers over recorded calls, SMBus transactions, variables, the DSDT and
// the protocol database. The steps themselves are declared at the end, in
// the order RunBoardScenario takes them.
#pragma once

#include "BoardControllerProtocol.h"
#include "BoardScenario.h"
#include "DriverSupportLib.h"
#include "HarnessText.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupHookTrigger.h"
#include "SetupVariables.h"
#include "SmbusBoardModel.h"
#include "uefi/LoadedImage.h"

namespace scenario {

// ---- Images ---------------------------------------------------------------------------
// The ten images in the order a dispatcher might choose (none depends on
// another at load), then two more runs of images already loaded once, with
// the setup changed: the power-supply driver in ATX mode and UART 1 disabled.
enum IMAGE_INDEX : UINTN {
  ANCHOR,
  BOARD_CONTROLLER,
  WATCHDOG,
  NVS_AREA,
  SMB_NVS_AREA,
  PSU_MODE,
  I2C_SPEED,
  SETUP_HOOK,
  UART0,
  UART1,
  PSU_MODE_ATX,
  UART1_DISABLED,
  IMAGE_COUNT
};
constexpr UINTN BOOT_IMAGE_COUNT = UART1 + 1;

extern HARNESS_IMAGE mImages[IMAGE_COUNT];

// ---- Phases -----------------------------------------------------------------------------
// Numbered in the order they happen: a call is attributed to an image only
// in the phases from its load on.
enum : UINTN {
  PHASE_SETUP = 1,
  PHASE_LOAD_BOOT_IMAGES = 10,  // + image index
  PHASE_READY_TO_BOOT_1 = 30,
  PHASE_READY_TO_BOOT_2,
  PHASE_CONSUMER,
  PHASE_TRIGGER_ENABLED,
  PHASE_TRIGGER_DISABLED,
  PHASE_TRIGGER_NO_CONTEXT,
  PHASE_LOAD_RERUNS = 40,  // + image index - BOOT_IMAGE_COUNT
  PHASE_FINAL = 50,
};

constexpr UINTN LoadPhase(UINTN Image) {
  return Image < BOOT_IMAGE_COUNT ? PHASE_LOAD_BOOT_IMAGES + Image : PHASE_LOAD_RERUNS + Image - BOOT_IMAGE_COUNT;
}

HARNESS_LINE &AddPhase(HARNESS_LINE &Line, UINTN Phase);

// ---- Board configuration ----------------------------------------------------------------
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
extern UINT8 mSetup[SETUP_VARIABLE_SIZE];
extern UINT8 mAmdSetup[AMD_SETUP_VARIABLE_SIZE];
extern POWER_UP_SETTING mPowerUp;

constexpr UINT8 SETUP_PREVIOUS_ATX_VALUE = 2;  // as an earlier ATX boot left bytes 47-48
constexpr UINT8 SETUP_OPTION0 = 0x3C;
constexpr UINT8 SETUP_OPTION1 = 0xC3;
constexpr UINT8 SETUP_PROBE_ON = 1;
constexpr UINT8 I2C_SPEEDS[SETUP_I2C_CONTROLLER_COUNT] = {2, 2, 1, 0};
constexpr UINT8 UART_MEMORY_MAPPED = 15;  // no PCD read: OVMF's PCD database lacks the board's tokens
constexpr UINT16 POWER_UP_TIMEOUT = 10;   // below the minimum the driver sends

constexpr BOARD_CONTROLLER_STATE INITIAL_CONTROLLER = {
    // Byte 1 bit 1: auxiliary commands; byte 4 bit 7: ConfigFieldD up to 3.
    {0x11, 0x02, 0x33, 0x44, 0x80, 0x66, 0x77, 0x88},
    {0x11, 0x22, 0x33, 0x44},
    0x0000,
    0x1234,
    0,
    FALSE,
    {'B', 'R', 'D', 'C', 'T', 'L', '-', '0', '0', '4', '2', 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
};
constexpr UINT64 INITIAL_CAPABILITIES = 0x8877668044330211ULL;

// The board's devices, as the simulator has them: selector (0x0A) and
// charger (0x09) answer, the block-write probe at 0x10 does not, the battery
// (0x0B) answers but its answer is not recorded.
inline constexpr const SMART_BATTERY_DEVICE (&BATTERIES)[SMART_BATTERY_BOARD_COUNT] = SMART_BATTERY_BOARD;
constexpr UINT8 EXPECTED_SBS_PRESENT = 1;
constexpr UINT8 EXPECTED_SBS_DEVICE = 0;  // the charger was the last probe that answered

// ---- Chipset registers ----------------------------------------------------------------------
constexpr UINTN CHIPSET_REGISTER_COUNT = sizeof(SCENARIO_CHIPSET_REGISTERS) / sizeof(SCENARIO_CHIPSET_REGISTERS[0]);

extern const SCENARIO_PLATFORM *mPlatform;
BOOLEAN ChipsetReadsZero();

// ---- Checks ------------------------------------------------------------------------------
extern UINTN mPassed;
extern UINTN mFailed;

VOID Print(const HARNESS_LINE &Line);

class CHECK {
 public:
  explicit CHECK(const CHAR8 *Name) : mName(Name), mFailures(0), mSkipped(FALSE) {}

  // FALSE, and the check is reported skipped, when the image is missing.
  BOOLEAN Needs(IMAGE_INDEX Index) {
    if (!mImages[Index].Present && !mSkipped) {
      mSkipped = TRUE;
      mDetail.Add("image ").Add(mImages[Index].Name).Add(" not found");
    }
    return !mSkipped;
  }

  BOOLEAN That(BOOLEAN Condition, const HARNESS_LINE &Detail) {
    if (!Condition) {
      if (mFailures++ == 0) {
        mDetail.Add(Detail.Text);
      }
    }
    return Condition;
  }

  ~CHECK() {
    HARNESS_LINE Line;
    if (mSkipped) {
      Line.Add("SKIP ").Add(mName).Add(": ").Add(mDetail.Text);
      mFailed++;
    } else if (mFailures != 0) {
      Line.Add("FAIL ").Add(mName).Add(": ").Add(mDetail.Text);
      if (mFailures > 1) {
        Line.Add(" (and ").Dec(mFailures - 1).Add(" more)");
      }
      mFailed++;
    } else {
      Line.Add("PASS ").Add(mName);
      mPassed++;
    }
    Print(Line);
  }

 private:
  const CHAR8 *mName;
  UINTN mFailures;
  BOOLEAN mSkipped;
  HARNESS_LINE mDetail;
};

inline HARNESS_LINE Describe() { return HARNESS_LINE(); }

// ---- Recorded calls ----------------------------------------------------------------------
constexpr UINTN ANY_PHASE = ~static_cast<UINTN>(0);

const SERVICE_CALL *FindCall(IMAGE_INDEX Image, UINTN Phase, SERVICE_ID Service, UINTN Nth = 0);
UINTN CountCalls(IMAGE_INDEX Image, UINTN Phase, SERVICE_ID Service);
// Calls of any service the image made in the phase.
UINTN CountAllCalls(IMAGE_INDEX Image, UINTN Phase);
BOOLEAN IsVariableCall(const SERVICE_CALL &Call, const CHAR16 *Name, const EFI_GUID &Guid);
// The event the image created for the ReadyToBoot group at load, or NULL.
EFI_EVENT ReadyToBootEventOf(IMAGE_INDEX Image);
// A ReadyToBoot registration as the drivers make it: a signal event at TPL_CALLBACK in the group.
BOOLEAN RegisteredForReadyToBoot(CHECK &Check, IMAGE_INDEX Image);
// Whether the image closed the given event in the phase.
BOOLEAN ClosedEventIn(IMAGE_INDEX Image, UINTN Phase, EFI_EVENT Event);

// ---- SMBus transactions ------------------------------------------------------------------
HARNESS_LINE &AddTransaction(HARNESS_LINE &Line, const SMBUS_TRANSACTION &T);

struct EXPECTED_TRANSACTION {
  UINT16 IoBase;
  UINT8 Address;
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  UINT8 LengthIn;
  UINT8 Data[8];  // sent by a write or delivered by a read
  UINT8 DataCount;
  EFI_STATUS Status;
};

BOOLEAN Matches(const SMBUS_TRANSACTION &T, const EXPECTED_TRANSACTION &E);
// The transactions from First on are exactly the expected ones, in order.
VOID ExpectTransactions(CHECK &Check, UINTN First, const EXPECTED_TRANSACTION *Expected, UINTN Count);

constexpr UINT8 BC = BOARD_CONTROLLER_SMBUS_ADDRESS;
constexpr UINT16 BUS = SMBUS_PRIMARY_IO_BASE;

EXPECTED_TRANSACTION ConfigurationRead(const UINT8 (&Block)[4]);
// The block as the controller holds it goes out as bytes 2, 1, 0, 3.
EXPECTED_TRANSACTION ConfigurationWrite(const UINT8 (&Block)[4]);

// ---- Variables ----------------------------------------------------------------------------
extern UINT8 mVariable[AMD_SETUP_VARIABLE_SIZE + 64];

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 *Attributes, UINTN *Size);

// The stored variable holds Expected except at the listed offsets, which hold the listed values.
struct BYTE_CHANGE {
  UINTN Offset;
  UINT8 Value;
};

VOID ExpectVariable(CHECK &Check, const CHAR16 *Name, const EFI_GUID &Guid, const UINT8 *Expected, UINTN Size,
                    const BYTE_CHANGE *Changes, UINTN ChangeCount);

// ---- DSDT -----------------------------------------------------------------------------------
constexpr UINTN DSDT_MAX = 64 * 1024;
extern UINT8 mAml[DSDT_MAX];  // the table as the harness put it in place
extern UINTN mAmlLength;
extern UINTN mGanvOffsetField;  // table offsets of the region's DWordConst and WordConst values
extern UINTN mGanvLengthField;
extern UINT8 mExpected[DSDT_MAX];
extern UINT8 mBeforeReadyToBoot[DSDT_MAX];
extern EFI_ACPI_DESCRIPTION_HEADER *mDsdt;

UINT8 Sum(const UINT8 *Bytes, UINTN Length);
BOOLEAN FindGanvFields();
// The harness's copy with GANV pointed at Address, length 4, checksum fixed.
VOID BuildExpectedDsdt(UINT64 Address);
// The DSDT that LocateDsdt finds now is the one the harness put in place and
// holds Expected byte for byte.
VOID ExpectDsdt(CHECK &Check, const UINT8 *Expected);

// ---- Protocol database ------------------------------------------------------------------------
// What each image's entry installed: protocol interfaces on handles that
// were not there before the entry ran.
struct INSTALLED {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  VOID *Interface;
};
constexpr UINTN INSTALLED_MAX = 8;
extern INSTALLED mInstalled[IMAGE_COUNT][INSTALLED_MAX];
extern UINTN mInstalledCount[IMAGE_COUNT];

const INSTALLED *FindInstalled(IMAGE_INDEX Image, const EFI_GUID &Guid);
BOOLEAN InsideImage(const VOID *Address, IMAGE_INDEX Image);

// ---- Loading and ReadyToBoot -------------------------------------------------------------
VOID LoadAndStart(IMAGE_INDEX Index);
VOID ExpectEntryStatus(IMAGE_INDEX Index, EFI_STATUS Expected);

extern UINTN mReadyToBootNotifications;
// As the boot manager does before it starts a boot option: an event in the
// group, signalled, which signals every event of the group.
EFI_STATUS SignalReadyToBoot();

// ---- Harness state torn down at the end ---------------------------------------------------
extern EFI_HANDLE mSmbusHandle;
extern EFI_HANDLE mTriggerHandles[3];
extern SETUP_HOOK_TRIGGER_PROTOCOL mTriggers[3];
constexpr UINTN VARIABLE_REPORT_LINES = 3;
extern HARNESS_LINE mVariableReport[VARIABLE_REPORT_LINES];

// ---- The steps ---------------------------------------------------------------------------------
// The board (ScenarioBoard.cpp)
VOID SetUpBoard();
VOID LoadBootImages();
VOID CheckChipsetRegistersAfter();
// Checks, one file per subsystem (Checks<Subsystem>.cpp)
VOID CheckAnchor();
VOID CheckBoardControllerEntry();
VOID CheckBoardControllerReadyToBoot();
VOID CheckBoardControllerSlots();
VOID CheckWatchdogEntry();
VOID CheckWatchdogReadyToBoot();
VOID CheckNvsAreaAfterItsLoad();
VOID CheckNvsAreas();
VOID CheckPsuModeEntry();
VOID CheckPsuModeReadyToBoot();
VOID CheckPsuAtxMode();
VOID CheckI2cEntry();
VOID CheckI2cReadyToBoot();
VOID CheckSetupHookEntry();
VOID InstallTrigger(UINTN Index, UINTN Phase);
VOID CheckTrigger(const CHAR8 *Name, UINTN Index, UINTN Phase, BOOLEAN HooksRun);
VOID CheckUart(IMAGE_INDEX Image, UINT8 Instance);
VOID CheckUartDisabled();
// The boot report (ScenarioReport.cpp)
VOID NoteVariables();
VOID ReportImages();
VOID ReportVariables();
VOID ReportCalls();
VOID ReportSmbus();
VOID ReportDsdt();

}  // namespace scenario
