// LegacyUart0Dxe and LegacyUart1Dxe: the AmdSetup read and the outcome for what the registers read.
#include "ScenarioSupport.h"

namespace scenario {

// Expected device path bytes, compared whole against the installed path. Row 0 is for Instance 0
// and row 1 for Instance 1.
constexpr UINT8 UART_DEVICE_PATHS[2][55] = {
    {0x01, 0x04, 0x14, 0x00, 0xDE, 0x77, 0x83, 0xFC, 0xDA, 0xA3, 0x1C, 0x42, 0xA4, 0x55, 0xE1, 0x11, 0xBA, 0xA6, 0x79,
     0xE9, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00},
    {0x01, 0x04, 0x14, 0x00, 0x2B, 0x5F, 0x8B, 0x1B, 0x5A, 0x60, 0x09, 0x4D, 0xAF, 0xDA, 0x84, 0x2C, 0x39, 0x33, 0xA0,
     0x50, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05, 0x01, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00},
};
// Expected base addresses, indexed by Instance like the paths.
constexpr UINT64 UART_BASES[2] = {0xFEDC9000, 0xFEDCA000};

// Makes two checks per image: first how AmdSetup is read, then the outcome, whose name and
// expectations depend on ChipsetReadsZero. Instance selects the expected path, base and instance
// numbers, so it must be 0 or 1.
VOID CheckUart(IMAGE_INDEX Image, UINT8 Instance) {
  {
    HARNESS_LINE Name;
    Name.Add(mImages[Image].Name).Add(".MemoryMappedPortReadsAmdSetupNotPcd");
    CHECK Check(Name.Text);
    if (Check.Needs(Image)) {
      // The driver is expected to query the size first with a zero-length buffer, getting
      // EFI_BUFFER_TOO_SMALL and the full size, then read into a buffer of that size.
      const SERVICE_CALL *Query = FindCall(Image, LoadPhase(Image), SERVICE_GET_VARIABLE, 0);
      const SERVICE_CALL *Read = FindCall(Image, LoadPhase(Image), SERVICE_GET_VARIABLE, 1);
      if (Check.That(Query != nullptr && Read != nullptr, Describe().Add("AmdSetup not read twice"))) {
        Check.That(IsVariableCall(*Query, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID) && Query->Arg[0] == 0 &&
                       Query->Status == EFI_BUFFER_TOO_SMALL && Query->Arg[1] == AMD_SETUP_VARIABLE_SIZE,
                   Describe()
                       .Add("size query ")
                       .Add(Query->Name)
                       .Add(" -> ")
                       .Status(Query->Status)
                       .Add(", size ")
                       .Dec(Query->Arg[1]));
        Check.That(
            IsVariableCall(*Read, AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID) &&
                Read->Arg[0] == AMD_SETUP_VARIABLE_SIZE && Read->Status == EFI_SUCCESS,
            Describe().Add("read ").Add(Read->Name).Add(" size ").Dec(Read->Arg[0]).Add(" -> ").Status(Read->Status));
      }
      const SERVICE_CALL *Pool = FindCall(Image, LoadPhase(Image), SERVICE_ALLOCATE_POOL);
      const SERVICE_CALL *Free = FindCall(Image, LoadPhase(Image), SERVICE_FREE_POOL);
      // The read lands in a pool block of AMD_SETUP_VARIABLE_SIZE, and FreePool must receive the
      // same address AllocatePool returned.
      Check.That(Pool != nullptr && Free != nullptr && Pool->Arg[0] == EfiBootServicesData &&
                     Pool->Arg[1] == AMD_SETUP_VARIABLE_SIZE && Free->Arg[0] == Pool->Arg[2],
                 Describe().Add("the pool block for AmdSetup is not allocated and freed"));
      // Walks every LocateProtocol the image made at load until FindCall returns null. Any lookup
      // of PCD_PROTOCOL_GUID fails the check.
      for (UINTN Nth = 0;; Nth++) {
        const SERVICE_CALL *Locate = FindCall(Image, LoadPhase(Image), SERVICE_LOCATE_PROTOCOL, Nth);
        if (Locate == nullptr) {
          break;
        }
        Check.That(!CompareGuid(Locate->Guid, PCD_PROTOCOL_GUID), Describe().Add("PCD_PROTOCOL looked up"));
      }
    }
  }
  HARNESS_LINE Name;
  Name.Add(mImages[Image].Name)
      .Add(ChipsetReadsZero() ? ".UartNeverIdlePublishesNothing" : ".AbsentUartProgrammedAndPublished");
  CHECK Check(Name.Text);
  if (!Check.Needs(Image)) {
    return;
  }
  const INSTALLED *Info = FindInstalled(Image, SERIAL_PORT_INFO_PROTOCOL_GUID);
  // When the chipset reads zero, the entry must fail with EFI_DEVICE_ERROR and install nothing, so
  // none of the checks after this apply.
  if (ChipsetReadsZero()) {
    Check.That(mImages[Image].EntryStatus == EFI_DEVICE_ERROR,
               Describe().Add("entry returned ").Status(mImages[Image].EntryStatus));
    Check.That(mInstalledCount[Image] == 0, Describe().Dec(mInstalledCount[Image]).Add(" interface(s) installed"));
    return;
  }
  Check.That(mImages[Image].EntryStatus == EFI_SUCCESS,
             Describe().Add("entry returned ").Status(mImages[Image].EntryStatus));
  const INSTALLED *Path = FindInstalled(Image, EFI_DEVICE_PATH_PROTOCOL_GUID);
  // There must be exactly two interfaces, the info protocol and a device path, both on one handle.
  if (!Check.That(Info != nullptr && Path != nullptr && Info->Handle == Path->Handle && mInstalledCount[Image] == 2,
                  Describe().Add("not one new handle with the description and a device path"))) {
    return;
  }
  Check.That(BytesEqual(Path->Interface, UART_DEVICE_PATHS[Instance], 55),
             Describe().Add("device path ").Bytes(static_cast<const UINT8 *>(Path->Interface), 55));
  auto *Port = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Info->Interface);
  // Every output starts at a value the check below rejects, so a getter that leaves its output
  // untouched fails.
  UINT64 Base = 0, Clock = 0, Location[3] = {1, 1, 1};
  UINT8 Width = 0, Mapped = 0, Stride = 0, LocationInstance = 0xFF, Option = 0xFF, Number = 0xFF;
  Port->GetBaseAddress(Port, &Base);
  Port->GetAccessInfo(Port, &Width, &Mapped, &Stride);
  Port->GetLocation(Port, &Location[0], &Location[1], &Location[2], &LocationInstance);
  Port->GetOptionFlag(Port, &Option);
  Port->GetInstance(Port, &Number);
  Port->GetClockRate(Port, &Clock);
  Check.That(Base == UART_BASES[Instance] && Width == 1 && Mapped == 1 && Stride == 4 && Location[0] == 0 &&
                 Location[1] == 0 && Location[2] == 0 && LocationInstance == Instance && Option == 0 &&
                 Number == Instance && Clock == 48000000,
             Describe()
                 .Add("base ")
                 .Hex(Base)
                 .Add(", access ")
                 .Dec(Width)
                 .Char(',')
                 .Dec(Mapped)
                 .Char(',')
                 .Dec(Stride)
                 .Add(", instance ")
                 .Dec(Number)
                 .Add(", clock ")
                 .Dec(Clock));
}

// Reads AmdSetup into mVariable, clears the UART1 enable byte and writes the variable back before
// UART1_DISABLED loads. The entry then sees the port disabled and must return EFI_UNSUPPORTED.
VOID CheckUartDisabled() {
  UINT32 Attributes;
  UINTN Size;
  ReadVariable(AMD_SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_GUID, &Attributes, &Size);
  mVariable[AMD_SETUP_UART1_ENABLE_OFFSET] = 0;
  gRT->SetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, NV_BS_RT, AMD_SETUP_VARIABLE_SIZE, mVariable);

  LoadAndStart(UART1_DISABLED);
  ExpectEntryStatus(UART1_DISABLED, EFI_UNSUPPORTED);
  CHECK Check("LegacyUart1Dxe.EnableByteZeroLeavesPortAlone");
  if (!Check.Needs(UART1_DISABLED)) {
    return;
  }
  Check.That(mInstalledCount[UART1_DISABLED] == 0,
             Describe().Dec(mInstalledCount[UART1_DISABLED]).Add(" interface(s) installed"));
  UINTN Reads = CountCalls(UART1_DISABLED, LoadPhase(UART1_DISABLED), SERVICE_GET_VARIABLE);
  UINTN Frees = CountCalls(UART1_DISABLED, LoadPhase(UART1_DISABLED), SERVICE_FREE_POOL);
  // Even with the port left alone, both AmdSetup reads (the size query and the full read) still
  // happen, and the pool block is freed once.
  Check.That(Reads == 2 && Frees == 1, Describe().Dec(Reads).Add(" AmdSetup read(s), ").Dec(Frees).Add(" FreePool"));
}
}  // namespace scenario
