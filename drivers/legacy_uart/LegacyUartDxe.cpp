// LegacyUart0Dxe / LegacyUart1Dxe: bring one of the chipset's two
// memory-mapped 16550-compatible UARTs to 115200 baud 8N1 with FIFOs on, and
// describe it to the firmware's serial stack through SERIAL_PORT_INFO_PROTOCOL
// and a PNP0501 device path, at its registers or at a legacy COM address.
#include "DriverSupportLib.h"
#include "SerialPortInfoProtocol.h"
#include "SetupVariables.h"

#if !defined(LEGACY_UART_INSTANCE) || (LEGACY_UART_INSTANCE != 0 && LEGACY_UART_INSTANCE != 1)
#error "build with LEGACY_UART_INSTANCE=0 or LEGACY_UART_INSTANCE=1"
#endif

namespace {

struct LEGACY_UART_PORT {
  UINT64 RegisterBase;
  UINTN AmdSetupEnableOffset;
  UINTN LegacyAddressPcdToken;
  EFI_GUID VendorGuid;
};

constexpr LEGACY_UART_PORT mLegacyUartPorts[] = {
    {0xFEDC9000, AMD_SETUP_UART0_ENABLE_OFFSET, 446, LEGACY_UART0_VENDOR_GUID},
    {0xFEDCA000, AMD_SETUP_UART1_ENABLE_OFFSET, 447, LEGACY_UART1_VENDOR_GUID},
};
constexpr UINT8 mInstance = LEGACY_UART_INSTANCE;
constexpr LEGACY_UART_PORT mPort = mLegacyUartPorts[mInstance];

// ---- UART registers --------------------------------------------------------------
// 16550 register n sits at base + 4 * n; every access is a single byte.
constexpr UINTN UART_REGISTER_STRIDE = 4;
constexpr UINTN UartRegister(UINTN Index) { return mPort.RegisterBase + Index * UART_REGISTER_STRIDE; }

constexpr UINTN UART_DLL = UartRegister(0);  // divisor latch open
constexpr UINTN UART_DLM = UartRegister(1);  // divisor latch open
constexpr UINTN UART_IER = UartRegister(1);
constexpr UINTN UART_IIR = UartRegister(2);  // read
constexpr UINTN UART_FCR = UartRegister(2);  // write
constexpr UINTN UART_LCR = UartRegister(3);
constexpr UINTN UART_MCR = UartRegister(4);
constexpr UINTN UART_LSR = UartRegister(5);

constexpr UINT8 LCR_DLAB = 0x80;
constexpr UINT8 LCR_FRAME_MASK = 0x3F;  // word length, stop bits, parity; not break or DLAB
constexpr UINT8 LCR_8N1 = 0x03;
constexpr UINT8 IIR_FIFOS_ENABLED = 0xC0;
constexpr UINT8 LSR_TRANSMITTER_IDLE = 0x60;  // THRE and TEMT
constexpr UINT8 FCR_FIFO_ENABLE = 0x01;

// 115200 baud from the 48 MHz UART clock: 48e6 / (16 * 26) = 115384.6 baud.
constexpr UINT16 UART_DIVISOR_115200 = 26;
constexpr UINT32 UART_IDLE_READ_LIMIT = 65536;

// ---- Port description --------------------------------------------------------------
constexpr UINT64 UART_CLOCK_MMIO = 48000000;
constexpr UINT64 UART_CLOCK_LEGACY = 1843200;
constexpr UINT8 AMD_SETUP_UART_DISABLED = 0;
constexpr UINT8 AMD_SETUP_UART_MEMORY_MAPPED = 15;
// PCD selector values 1 to 4, in ascending address order.
constexpr UINT64 mLegacyComBases[] = {0x2E8, 0x2F8, 0x3E8, 0x3F8};

BOOLEAN mPortIsMemoryMapped = TRUE;
UINT64 mPortBaseAddress = mPort.RegisterBase;
UINT64 mPortClockRate = UART_CLOCK_MMIO;

// ---- Device path -------------------------------------------------------------------
#pragma pack(push, 1)
struct LEGACY_UART_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  ACPI_HID_DEVICE_PATH Acpi;
  UART_DEVICE_PATH Uart;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(LEGACY_UART_DEVICE_PATH) == 55, "legacy UART device path");
static_assert(offsetof(LEGACY_UART_DEVICE_PATH, Acpi) == 20, "legacy UART device path");
static_assert(offsetof(LEGACY_UART_DEVICE_PATH, Uart) == 32, "legacy UART device path");
static_assert(offsetof(LEGACY_UART_DEVICE_PATH, End) == 51, "legacy UART device path");

constexpr UINT8 UART_PARITY_NONE = 1;
constexpr UINT8 UART_STOP_BITS_ONE = 1;

// Always names the port at 115200 8N1, whatever address the description
// gives the serial stack.
const LEGACY_UART_DEVICE_PATH mLegacyUartDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, mPort.VendorGuid},
    {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EisaPnpId(0x0501), mInstance},
    {{MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}}, 0, 115200, 8, UART_PARITY_NONE,
     UART_STOP_BITS_ONE},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// ---- SERIAL_PORT_INFO_PROTOCOL ---------------------------------------------------------
VOID EFIAPI GetBaseAddress(SERIAL_PORT_INFO_PROTOCOL *, UINT64 *BaseAddress) { *BaseAddress = mPortBaseAddress; }

VOID EFIAPI GetAccessInfo(SERIAL_PORT_INFO_PROTOCOL *, UINT8 *AccessWidth, UINT8 *IsMemoryMapped,
                          UINT8 *RegisterStride) {
  *AccessWidth = 1;
  *IsMemoryMapped = mPortIsMemoryMapped;
  *RegisterStride = mPortIsMemoryMapped ? UART_REGISTER_STRIDE : 0;
}

VOID EFIAPI GetLocation(SERIAL_PORT_INFO_PROTOCOL *, UINT64 *Location0, UINT64 *Location1, UINT64 *Location2,
                        UINT8 *Instance) {
  *Location0 = 0;
  *Location1 = 0;
  *Location2 = 0;
  *Instance = mInstance;
}

VOID EFIAPI GetOptionFlag(SERIAL_PORT_INFO_PROTOCOL *, UINT8 *OptionFlag) { *OptionFlag = FALSE; }

VOID EFIAPI GetInstance(SERIAL_PORT_INFO_PROTOCOL *, UINT8 *Instance) { *Instance = mInstance; }

VOID EFIAPI GetClockRate(SERIAL_PORT_INFO_PROTOCOL *, UINT64 *ClockRate) { *ClockRate = mPortClockRate; }

SERIAL_PORT_INFO_PROTOCOL mSerialPortInfo = {
    GetBaseAddress, GetAccessInfo, GetLocation, GetOptionFlag, GetInstance, GetClockRate,
};

}  // namespace

// Brings the UART to divisor 26, 8N1, FIFOs on, interrupts and modem outputs
// off, unless it already runs at that divisor and frame format with FIFOs on.
EFI_STATUS ConfigureUart() {
  UINT8 Frame = MmioRead8(UART_LCR) & LCR_FRAME_MASK;

  MmioWrite8(UART_LCR, MmioRead8(UART_LCR) | LCR_DLAB);
  UINT16 Divisor = static_cast<UINT16>(MmioRead8(UART_DLM) << 8);
  Divisor |= MmioRead8(UART_DLL);
  MmioWrite8(UART_LCR, MmioRead8(UART_LCR) & ~LCR_DLAB);

  UINT8 Iir = MmioRead8(UART_IIR);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "UART at 0x%lx found: divisor %u, frame 0x%x, IIR 0x%x\n", mPort.RegisterBase,
              Divisor, Frame, Iir);
  if ((Iir & IIR_FIFOS_ENABLED) == IIR_FIFOS_ENABLED && Divisor == UART_DIVISOR_115200 && Frame == LCR_8N1) {
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "UART already at divisor %u, 8N1, FIFOs on: left as it is\n", Divisor);
    return EFI_SUCCESS;
  }

  // Changing the line setting while a character is still shifting out would
  // garble it; wait for the holding and shift registers to drain.
  for (UINT32 Reads = 0; (MmioRead8(UART_LSR) & LSR_TRANSMITTER_IDLE) != LSR_TRANSMITTER_IDLE;) {
    if (++Reads == UART_IDLE_READ_LIMIT) {
      BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "UART transmitter not idle after %u LSR reads: %r\n", Reads,
                  EFI_DEVICE_ERROR);
      return EFI_DEVICE_ERROR;
    }
  }

  MmioWrite8(UART_LCR, LCR_DLAB);
  MmioWrite8(UART_DLM, static_cast<UINT8>(UART_DIVISOR_115200 >> 8));
  MmioWrite8(UART_DLL, static_cast<UINT8>(UART_DIVISOR_115200));
  MmioWrite8(UART_LCR, LCR_8N1);
  // FIFOs off, then on: the receive trigger level is 1 byte and the FIFO
  // reset bits are left 0.
  MmioWrite8(UART_FCR, 0);
  MmioWrite8(UART_FCR, FCR_FIFO_ENABLE);
  MmioWrite8(UART_IER, 0);
  MmioWrite8(UART_MCR, 0);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "UART programmed: divisor %u (115200 baud), LCR 0x%x, FCR 0x%x\n",
              UART_DIVISOR_115200, LCR_8N1, FCR_FIFO_ENABLE);
  return EFI_SUCCESS;
}

// Reads the whole AmdSetup variable into pool memory. On success *Buffer
// holds the block, which the caller frees.
EFI_STATUS ReadAmdSetupVariable(VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size != nullptr) {
    *Size = 0;
  }

  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }

  VOID *Block = AllocateBootPool(DataSize);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Block;
  Status = gRT->GetVariable(AMD_SETUP_VARIABLE_NAME, &AMD_SETUP_VARIABLE_GUID, nullptr, &DataSize, Block);
  if (EFI_ERROR(Status)) {
    gBS->FreePool(Block);
    *Buffer = nullptr;
  }
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return Status;
}

// Dynamic PCD tokens are numbered by each platform's build, and a PCD
// database does not check the token Get8 is given (EDK II's only asserts in
// DEBUG builds), so the selector is read only where the database holds it:
// GetNextToken, asked for the token after the one below the selector, gives
// the selector exactly when the database holds both. A database whose
// selector is the first token after a gap of its numbering fails this test,
// which only costs the legacy description.
static BOOLEAN PlatformHasSelectorToken(PCD_PROTOCOL *Pcd) {
  if (Pcd->GetNextToken == nullptr) {
    return FALSE;
  }
  UINTN Token = mPort.LegacyAddressPcdToken - 1;
  EFI_STATUS Status = Pcd->GetNextToken(nullptr, &Token);
  return !EFI_ERROR(Status) && Token == mPort.LegacyAddressPcdToken;
}

EFI_STATUS EFIAPI InitializeLegacyUart(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  VOID *AmdSetup;
  UINTN AmdSetupSize;
  EFI_STATUS Status = ReadAmdSetupVariable(&AmdSetup, &AmdSetupSize);
  if (EFI_ERROR(Status) || AmdSetup == nullptr) {
    BOARD_DEBUG(DEBUG_ERROR, DEBUG_PREFIX "AmdSetup not read: %r; %r\n", Status, EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  // A variable too short to hold the enable byte counts as the port disabled.
  UINT8 Enable = AMD_SETUP_UART_DISABLED;
  if (AmdSetupSize > mPort.AmdSetupEnableOffset) {
    Enable = static_cast<UINT8 *>(AmdSetup)[mPort.AmdSetupEnableOffset];
  }
  gBS->FreePool(AmdSetup);
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "AmdSetup, %u bytes: UART%u enable byte %u at %u\n", AmdSetupSize, mInstance,
              Enable, mPort.AmdSetupEnableOffset);

  if (Enable == AMD_SETUP_UART_DISABLED) {
    BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "UART%u disabled: %r\n", mInstance, EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  if (Enable != AMD_SETUP_UART_MEMORY_MAPPED) {
    // Without the PCD protocol, or on a platform whose database has no
    // selector token, there is no selector to read; the port keeps its
    // memory-mapped description.
    PCD_PROTOCOL *Pcd = GetPcdProtocol();
    if (Pcd != nullptr && PlatformHasSelectorToken(Pcd)) {
      UINT8 Selector = Pcd->Get8(mPort.LegacyAddressPcdToken);
      BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "PCD %u: legacy address selector %u\n", mPort.LegacyAddressPcdToken,
                  Selector);
      if (Selector >= 1 && Selector <= sizeof(mLegacyComBases) / sizeof(mLegacyComBases[0])) {
        mPortBaseAddress = mLegacyComBases[Selector - 1];
        mPortClockRate = UART_CLOCK_LEGACY;
        mPortIsMemoryMapped = FALSE;
      }
    } else {
      BOARD_DEBUG(DEBUG_WARN, DEBUG_PREFIX "no PCD protocol: no legacy address selector\n");
    }
  }
  BOARD_DEBUG(DEBUG_INFO, DEBUG_PREFIX "UART%u described at 0x%lx (%a), clock %lu Hz\n", mInstance, mPortBaseAddress,
              mPortIsMemoryMapped ? "memory-mapped" : "I/O", mPortClockRate);

  // Programmed through the memory-mapped registers also when the port is
  // described at a legacy address.
  Status = ConfigureUart();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &SERIAL_PORT_INFO_PROTOCOL_GUID, &mSerialPortInfo,
                                                  &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                  const_cast<LEGACY_UART_DEVICE_PATH *>(&mLegacyUartDevicePath), nullptr);
  BOARD_DEBUG(DEBUG_LEVEL_OF(Status), DEBUG_PREFIX "SERIAL_PORT_INFO_PROTOCOL and device path -> %r\n", Status);
  return Status;
}

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializeLegacyUart(ImageHandle, SystemTable);
}
