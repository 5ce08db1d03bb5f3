// The NVS area driver that also fills the area: two setup options, and
// whether and which devices of a Smart Battery System answer on the chipset's
// second SMBus controller.
#include "NvsArea.h"
#include "SetupVariables.h"

namespace {

// The platform's host controller driver drives the controller whose I/O base
// it finds in its instance data on each Execute.
constexpr UINT16 SMBUS_PRIMARY_IO_BASE = 0x0B00;
constexpr UINT16 SMBUS_SBS_IO_BASE = 0x0B20;

// Probe option (Setup byte 219): 0 off, 1 and 2 probe, other values leave
// bytes 2 and 3 alone.
constexpr UINT8 SBS_PROBE_LAST_OPTION = 2;

struct SBS_PROBE {
  UINT8 Address;  // 7-bit
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  UINT8 Length;
  UINT8 SbsDevice;  // recorded when the device answers
};

// Each success overwrites SbsDevice, so a later row wins.
constexpr SBS_PROBE mSbsProbes[] = {
    {0x0A, 0x01, EfiSmbusReadWord, 2, 1},    // selector or system manager: SelectorState
    {0x09, 0x13, EfiSmbusReadWord, 2, 0},    // charger: ChargerStatus
    {0x10, 0x01, EfiSmbusWriteBlock, 3, 2},  // not an SBS address; only its answer counts
};

constexpr UINT8 SBS_BATTERY_ADDRESS = 0x0B;
constexpr UINT8 SBS_MANUFACTURER_NAME = 0x20;
constexpr UINTN SBS_BATTERY_DATA_SIZE = 10;

VOID ProbeSmartBatterySystem(NVS_AREA *Area) {
  EFI_SMBUS_HC_PROTOCOL *SmbusHc;
  EFI_STATUS Status =
      gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&SmbusHc));
  if (EFI_ERROR(Status)) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "no SMBus host controller, no probe: %r\n", Status);
    return;
  }
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "SMBus I/O base 0x%x -> 0x%x for the probe\n",
              *reinterpret_cast<UINT16 *>(reinterpret_cast<UINT8 *>(SmbusHc) + SMBUS_HC_INSTANCE_IO_BASE_OFFSET),
              SMBUS_SBS_IO_BASE);
  auto *IoBase = reinterpret_cast<UINT16 *>(reinterpret_cast<UINT8 *>(SmbusHc) + SMBUS_HC_INSTANCE_IO_BASE_OFFSET);
  *IoBase = SMBUS_SBS_IO_BASE;

  // Shared by the three probes: what the reads leave in it is what the block
  // write sends, so it starts cleared rather than with old stack bytes.
  UINT8 Buffer[3] = {0, 0, 0};
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  UINTN Length;
  for (const SBS_PROBE &Probe : mSbsProbes) {
    Address.SmbusDeviceAddress = Probe.Address;
    Length = Probe.Length;
    Status = SmbusHc->Execute(SmbusHc, Address, Probe.Command, Probe.Operation, FALSE, &Length, Buffer);
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "probe SMBus 0x%x command 0x%x, %u bytes -> %r\n", Probe.Address,
                Probe.Command, Length, Status);
    if (!EFI_ERROR(Status)) {
      Area->SbsPresent = 1;
      Area->SbsDevice = Probe.SbsDevice;
    }
  }

  // The battery itself is addressed too, though its answer is not recorded.
  UINT8 BatteryData[SBS_BATTERY_DATA_SIZE];
  Address.SmbusDeviceAddress = SBS_BATTERY_ADDRESS;
  Length = sizeof(BatteryData);
  Status = SmbusHc->Execute(SmbusHc, Address, SBS_MANUFACTURER_NAME, EfiSmbusReadWord, FALSE, &Length, BatteryData);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "battery SMBus 0x%x command 0x%x -> %r (not recorded)\n",
              SBS_BATTERY_ADDRESS, SBS_MANUFACTURER_NAME, Status);
  (VOID) Status;

  *IoBase = SMBUS_PRIMARY_IO_BASE;
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "SMBus I/O base back to 0x%x; SbsPresent %u, SbsDevice %u\n",
              SMBUS_PRIMARY_IO_BASE, Area->SbsPresent, Area->SbsDevice);
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  // A Setup variable too short to hold an option leaves that byte at 0.
  UINT8 SetupData[SETUP_VARIABLE_SIZE] = {};
  UINTN DataSize = sizeof(SetupData);
  EFI_STATUS SetupStatus = gRT->GetVariable(SETUP_VARIABLE_NAME, &SETUP_VARIABLE_GUID, nullptr, &DataSize, SetupData);
  BOARD_DEBUG(DEBUG_LEVEL_OF(SetupStatus), DEBUG_PREFIX "Setup -> %r, %u bytes: option0 %u, option1 %u, probe %u\n",
              SetupStatus, DataSize, SetupData[SETUP_NVS_OPTION0_OFFSET], SetupData[SETUP_NVS_OPTION1_OFFSET],
              SetupData[SETUP_SBS_PROBE_OFFSET]);

  EFI_STATUS Status = CreateNvsArea();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Without Setup every option counts as 0: the cleared area stays as it is
  // and no probe is made.
  if (!EFI_ERROR(SetupStatus)) {
    NVS_AREA *Area = NvsArea();
    Area->SetupOption0 = SetupData[SETUP_NVS_OPTION0_OFFSET];
    Area->SetupOption1 = SetupData[SETUP_NVS_OPTION1_OFFSET];
    UINT8 ProbeOption = SetupData[SETUP_SBS_PROBE_OFFSET];
    // SbsPresent and SbsDevice are still 0 from the clearing.
    if (ProbeOption != 0 && ProbeOption <= SBS_PROBE_LAST_OPTION) {
      ProbeSmartBatterySystem(Area);
    }
  }
  return InstallNvsAreaProtocol(ImageHandle);
}
