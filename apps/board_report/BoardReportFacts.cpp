// The board report's facts, gathered in the order of BoardReportSchema.h.
// Everything here only reads: protocol look-ups, the protocols' read
// operations, GetVariable, the memory map, the ACPI tables in memory, and one
// read of each register the board layer itself programs.
#include "BoardLayerFacts.h"
#include "BoardReport.h"
#include "BoardControllerProtocol.h"
#include "BoardReportSchema.h"
#include "NvsAreaProtocol.h"
#include "PowerUpSetting.h"
#include "SerialPortInfoProtocol.h"
#include "SetupVariables.h"
#include "uefi/DevicePath.h"
#include "uefi/Pcd.h"
#include "uefi/SmbusHc.h"
#include "uefi/StatusNames.h"

namespace {

// Tested against the LCR value that RegisterFact saved for each UART; 0x80 is bit 7.
constexpr UINT8 LCR_DIVISOR_LATCH = 0x80;
constexpr UINTN UART_DLL = 0x00;  // while the divisor latch is open
// These offsets are from the UART block base. RegisterFact reads DLM as the high byte and DLL as
// the low byte.
constexpr UINTN UART_DLM = 0x04;
// Two UARTs size Ports, UartLcr and the owner-name table. RegisterFact also uses this count to
// mean "not a UART row".
constexpr UINTN BOARD_REPORT_UART_COUNT = 2;
// Size of the shared scratch text mText. Writers stop one byte short, so a NUL always fits.
constexpr UINTN BOARD_REPORT_TEXT_MAX = 512;

// SMBIOS entry points among the configuration tables (SMBIOS specification).
constexpr EFI_GUID SMBIOS3_TABLE_GUID = {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
// The 32-bit entry point. SystemManufacturer uses it only when no 64-bit entry point is found.
constexpr EFI_GUID SMBIOS_TABLE_GUID = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// Offset 4 of a type 1 structure holds the manufacturer's string number. A type 127 structure ends
// the walk.
constexpr UINT8 SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
constexpr UINT8 SMBIOS_TYPE_END = 127;

// A serial-port-info interface matched to a UART index by the image that holds it. Handle and
// Interface mean something only once Status is EFI_SUCCESS; FindSerialPorts starts every port at
// EFI_NOT_FOUND.
struct SERIAL_PORT_FOUND {
  EFI_STATUS Status;
  EFI_HANDLE Handle;
  SERIAL_PORT_INFO_PROTOCOL *Interface;
};

// WriteBoardReport fills this before any fact is written, and the fact writers then read it.
// UartLcr is the one field filled while writing, by RegisterFact, so each UART's LCR row must come
// before its IER and divisor rows.
struct REPORT_STATE {
  BOARD_REPORT_INPUTS *Inputs;
  EFI_STATUS ControllerStatus;
  BOARD_CONTROLLER_PROTOCOL *Controller;
  EFI_STATUS NvsStatus;
  NVS_AREA_PROTOCOL *Nvs;
  EFI_STATUS NvsTypeStatus;
  UINT32 NvsType;
  UINTN GanvField;
  BOOLEAN HaveGanv;
  SERIAL_PORT_FOUND Ports[BOARD_REPORT_UART_COUNT];
  UINT8 UartLcr[BOARD_REPORT_UART_COUNT];
};

// Cleared with = {} at the start of each report, so nothing found for an earlier report carries
// over.
REPORT_STATE mState;
// Shared scratch text. AddressValue, ImageFacts and PortFact each overwrite it, so its text must
// reach Json before the next of them runs.
CHAR8 mText[BOARD_REPORT_TEXT_MAX];

// Writes "0x" and then 16 upper-case hex digits, high nibble first, into 19 places including the
// NUL. For example, status 5 gives "0x0000000000000005".
VOID StatusText(EFI_STATUS Status, CHAR8 (&Text)[19]) {
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < 16; Index++) {
    Text[2 + Index] = "0123456789ABCDEF"[(Status >> (60 - 4 * Index)) & 0xF];
  }
  Text[18] = '\0';
}

// "<Key>":{"status":"<name>"  and, when the status is no error, ,"value":
// which the caller completes before EndFact.
BOOLEAN BeginFact(BOARD_JSON &Json, const CHAR8 *Key, EFI_STATUS Status) {
  Json.NewLine().Key(Key).BeginObject().Key("status");
  // A status that EfiStatusName cannot name falls back to the hex form from StatusText.
  const CHAR8 *Name = EfiStatusName(Status);
  if (Name != nullptr) {
    Json.String(Name);
  } else {
    CHAR8 Text[19];
    StatusText(Status, Text);
    Json.String(Text);
  }
  // On an error the object holds only the status. The caller writes no value but still calls
  // EndFact, which closes the object either way.
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  Json.Key("value");
  return TRUE;
}

// Every BeginFact is paired with exactly one EndFact, whether or not a value was written.
VOID EndFact(BOARD_JSON &Json) { Json.EndObject(); }

// Writes {"address":N,"what":T}, where T is What followed by Suffix, joined in mText. An empty
// What with no Suffix gives an empty "what".
VOID AddressValue(BOARD_JSON &Json, UINT64 Address, const CHAR8 *What, const CHAR8 *Suffix = "") {
  Json.BeginObject().Key("address").Number(Address).Key("what");
  UINTN Length = 0;
  const CHAR8 *const Parts[] = {What, Suffix};
  for (const CHAR8 *Part : Parts) {
    // The test Length + 1 < sizeof(mText) keeps the last byte for the NUL. The joined text is
    // therefore cut at 511 characters, and a cut What leaves no room for Suffix.
    for (; *Part != '\0' && Length + 1 < sizeof(mText); Part++) {
      mText[Length++] = *Part;
    }
  }
  mText[Length] = '\0';
  Json.String(mText);
  Json.EndObject();
}

// What lies at an interface: the board image whose loaded range holds it.
VOID InterfaceFact(BOARD_JSON &Json, const CHAR8 *Key, EFI_STATUS Status, const VOID *Interface) {
  if (BeginFact(Json, Key, Status)) {
    // An interface outside every board image's loaded range gets an empty "what".
    const BOARD_IMAGE_FILE *Image = BoardImageHolding(reinterpret_cast<UINT64>(Interface), nullptr);
    AddressValue(Json, reinterpret_cast<UINT64>(Interface), Image != nullptr ? Image->Name : "");
  }
  EndFact(Json);
}

// The handle that carries Interface for Protocol: a board image's own image
// handle, or a handle of its own.
VOID HandleFact(BOARD_JSON &Json, const CHAR8 *Key, EFI_STATUS Status, const EFI_GUID &Protocol,
                const VOID *Interface) {
  // Found stays null unless a handle carrying Protocol returns exactly Interface.
  EFI_HANDLE Found = nullptr;
  if (!EFI_ERROR(Status)) {
    UINTN Count;
    EFI_HANDLE *Handles;
    // The status passed in is replaced here. A failed handle search, or no handle whose interface
    // matches, turns a found interface into an error fact.
    Status = gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles);
    if (!EFI_ERROR(Status)) {
      // Assumed not found until a handle matches. The loop stops at the first match.
      Status = EFI_NOT_FOUND;
      for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
        VOID *Candidate;
        if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &Protocol, &Candidate)) && Candidate == Interface) {
          Found = Handles[Index];
          Status = EFI_SUCCESS;
        }
      }
      // Freed only on this path, because the buffer exists only when LocateHandleBuffer succeeded.
      gBS->FreePool(Handles);
    }
  }
  if (BeginFact(Json, Key, Status)) {
    // If Found is some board image's own image handle, "what" names that image and adds the
    // image-handle suffix. Otherwise the handle is reported as one of its own.
    const BOARD_IMAGE_FILE *Image = BoardImageWithHandle(Found);
    if (Image != nullptr) {
      AddressValue(Json, reinterpret_cast<UINT64>(Found), Image->Name, BOARD_REPORT_WHAT_IMAGE_HANDLE);
    } else {
      AddressValue(Json, reinterpret_cast<UINT64>(Found), BOARD_REPORT_WHAT_OWN_HANDLE);
    }
  }
  EndFact(Json);
}

// For each board image, writes every row of BOARD_REPORT_IMAGE_FACT_TABLE. The image's load status
// and path text are worked out once, then shared by all of that image's rows.
VOID ImageFacts(BOARD_JSON &Json) {
  for (UINTN Index = 0; Index < gBoardImageFileCount; Index++) {
    const BOARD_IMAGE_FILE &Image = gBoardImageFiles[Index];
    LOADED_BOARD_IMAGE Loaded;
    EFI_STATUS Status = FindLoadedBoardImage(Image, &Loaded);
    // The device's path and the file path, as the image was loaded.
    UINTN Length = 0;
    if (!EFI_ERROR(Status)) {
      VOID *DevicePath;
      if (Loaded.Loaded->DeviceHandle != nullptr &&
          !EFI_ERROR(gBS->HandleProtocol(Loaded.Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DevicePath)) &&
          DevicePathText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), 4096, mText, sizeof(mText))) {
        // Finds the end of the device-path text so the file path can follow a '/'.
        for (; mText[Length] != '\0'; Length++) {
        }
        mText[Length++] = '/';
      }
      // The file path goes after "<device path>/", or at mText[0] when the device has no path. If
      // it does not fit, the image's status becomes EFI_BUFFER_TOO_SMALL, and its Since 1 rows
      // then carry no value.
      if (!DevicePathText(Loaded.Loaded->FilePath, 4096, mText + Length, sizeof(mText) - Length)) {
        Status = EFI_BUFFER_TOO_SMALL;
      }
    }
    // One record reused for every image. GatherImageDepex refills it before that image's rows read
    // it.
    static BOARD_IMAGE_DEPEX_FACTS Depex;
    GatherImageDepex(Image, &Depex);
    for (const BOARD_REPORT_IMAGE_FACT_SPEC &Spec : BOARD_REPORT_IMAGE_FACT_TABLE) {
      const CHAR8 *Field = Spec.Field;
      CHAR8 Key[96];
      UINTN KeyLength = 0;
      // The key is built from these parts, cut at 95 characters. For example, image "Foo" and
      // field "bar" give "image.Foo.bar".
      const CHAR8 *const Parts[] = {"image.", Image.Name, ".", Field};
      for (const CHAR8 *Part : Parts) {
        for (; *Part != '\0' && KeyLength + 1 < sizeof(Key); Part++) {
          Key[KeyLength++] = *Part;
        }
      }
      Key[KeyLength] = '\0';
      // A live board shows only images that are still loaded: one that is
      // found is resident, one that is not found is reported absent. Whether
      // it is carried, and its depex, say why.
      if (Spec.Since == 1) {
        // A field starting with 'f' takes the path text in mText. Any other Since 1 field takes
        // true, which says the image was found loaded.
        if (BeginFact(Json, Key, Status)) {
          if (Field[0] == 'f') {
            Json.String(mText);
          } else {
            Json.Flag(TRUE);
          }
        }
      } else if (Field[0] == 'c') {  // carried
        // Always reported with a success status, so the carried flag is written whether or not the
        // image is loaded.
        BeginFact(Json, Key, EFI_SUCCESS);
        Json.Flag(Depex.Carried);
      } else if (BeginFact(Json, Key, Depex.DepexStatus)) {
        Json.String(Field[5] == '\0' ? Depex.Text : Depex.Missing);  // "depex" or "depex_missing"
      }
      EndFact(Json);
    }
  }
}

// SMBIOS type 1's manufacturer string, through the 64-bit entry point when
// there is one.
EFI_STATUS SystemManufacturer(const CHAR8 **Text, UINTN *Length) {
  // Walks the configuration tables. A "_SM3" entry ends the scan at once. A "_SM_" entry is kept
  // only until a later one, of either kind, replaces it.
  const UINT8 *Structures = nullptr;
  UINTN TableLength = 0;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    const auto *Point = static_cast<const UINT8 *>(Entry.VendorTable);
    if (GuidsEqual(Entry.VendorGuid, SMBIOS3_TABLE_GUID) && Point[0] == '_' && Point[1] == 'S' && Point[2] == 'M' &&
        Point[3] == '3') {
      // The 64-bit entry point holds the structure table's maximum length at offset 12. Its 64-bit
      // address sits at offset 16, read as two little-endian 32-bit halves.
      TableLength = ReadLe32(Point + 12);
      UINT64 Address = ReadLe32(Point + 16) | (static_cast<UINT64>(ReadLe32(Point + 20)) << 32);
      Structures = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Address));
      break;
    }
    if (GuidsEqual(Entry.VendorGuid, SMBIOS_TABLE_GUID) && Point[0] == '_' && Point[1] == 'S' && Point[2] == 'M' &&
        Point[3] == '_') {
      // The 32-bit entry point holds a 16-bit table length at 0x16 and a 32-bit address at 0x18.
      TableLength = Point[0x16] | (Point[0x17] << 8);
      Structures = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(ReadLe32(Point + 0x18)));
    }
  }
  if (Structures == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Offset = 0;
  // Each structure needs at least its 4-byte header. Any length that would run past TableLength
  // ends the search as not found.
  while (Offset + 4 <= TableLength) {
    const UINT8 *Structure = Structures + Offset;
    UINT8 Type = Structure[0];
    UINT8 FormattedLength = Structure[1];
    if (FormattedLength < 4 || Offset + FormattedLength > TableLength) {
      return EFI_NOT_FOUND;
    }
    // The strings follow the formatted area, each NUL-terminated, the set
    // ended by a second NUL.
    UINTN Strings = Offset + FormattedLength;
    UINTN End = Strings;
    // End stops on the first NUL of the closing pair, so the next structure starts at End + 2. A
    // structure with no strings has the pair right after its formatted area, so End equals
    // Strings.
    while (End + 1 < TableLength && !(Structures[End] == 0 && Structures[End + 1] == 0)) {
      End++;
    }
    if (End + 1 >= TableLength) {
      return EFI_NOT_FOUND;
    }
    // The string number is 1-based, and 0 means none. For example, Number 2 skips the first string
    // and returns the second, with Length excluding its NUL. Text points into the SMBIOS table
    // itself. A type 1 with FormattedLength 4 is passed over, and the walk goes on.
    if (Type == SMBIOS_TYPE_SYSTEM_INFORMATION && FormattedLength > 4) {
      UINT8 Number = Structure[4];
      UINTN At = Strings;
      for (UINT8 String = 1; Number != 0 && At < End; String++) {
        UINTN Start = At;
        while (At < End && Structures[At] != 0) {
          At++;
        }
        if (String == Number) {
          *Text = reinterpret_cast<const CHAR8 *>(Structures + Start);
          *Length = At - Start;
          return EFI_SUCCESS;
        }
        At++;
      }
      return EFI_NOT_FOUND;
    }
    // An end structure stops the walk, even if TableLength leaves bytes after it.
    if (Type == SMBIOS_TYPE_END) {
      break;
    }
    Offset = End + 2;
  }
  return EFI_NOT_FOUND;
}

// Ports whose search fails keep EFI_NOT_FOUND. For each UART, the first interface whose holding
// image has that UART's owner name wins.
VOID FindSerialPorts() {
  for (SERIAL_PORT_FOUND &Port : mState.Ports) {
    Port.Status = EFI_NOT_FOUND;
  }
  UINTN Count;
  EFI_HANDLE *Handles;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &SERIAL_PORT_INFO_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return;
  }
  static constexpr const CHAR8 *OWNERS[BOARD_REPORT_UART_COUNT] = {"LegacyUart0Dxe", "LegacyUart1Dxe"};
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &SERIAL_PORT_INFO_PROTOCOL_GUID, &Interface))) {
      continue;
    }
    const BOARD_IMAGE_FILE *Owner = BoardImageHolding(reinterpret_cast<UINT64>(Interface), nullptr);
    for (UINTN Port = 0; Port < BOARD_REPORT_UART_COUNT; Port++) {
      BOOLEAN Same = Owner != nullptr;
      // An exact match: comparing runs until both names end. A name that is a prefix of the other
      // fails at its NUL. Same starts false for an interface outside every board image.
      for (UINTN Char = 0; Same && (Owner->Name[Char] != '\0' || OWNERS[Port][Char] != '\0'); Char++) {
        Same = Owner->Name[Char] == OWNERS[Port][Char];
      }
      if (Same && mState.Ports[Port].Status == EFI_NOT_FOUND) {
        mState.Ports[Port] = {EFI_SUCCESS, Handles[Index], static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Interface)};
      }
    }
  }
  gBS->FreePool(Handles);
}

// One read of a register the board layer programs, at the schema's address
// and width. UART registers at offset 0 and 4 are the divisor latch while
// LCR bit 7 is set: IER is then not readable without a write, and the
// divisor is readable only then.
VOID RegisterFact(BOARD_JSON &Json, BOARD_REPORT_FACT Id, const BOARD_REPORT_FACT_SPEC &Spec) {
  // Stays at BOARD_REPORT_UART_COUNT for any row that is not a UART's IER or divisor.
  UINTN Uart = BOARD_REPORT_UART_COUNT;
  if (Id == BOARD_REPORT_FACT::Uart0Ier || Id == BOARD_REPORT_FACT::Uart0Divisor) {
    Uart = 0;
  } else if (Id == BOARD_REPORT_FACT::Uart1Ier || Id == BOARD_REPORT_FACT::Uart1Divisor) {
    Uart = 1;
  }
  if (Uart != BOARD_REPORT_UART_COUNT) {
    // Depends on the same UART's LCR row having been read earlier in the table. Without it,
    // UartLcr stays 0 from the reset, which reads as a closed latch.
    BOOLEAN LatchOpen = (mState.UartLcr[Uart] & LCR_DIVISOR_LATCH) != 0;
    BOOLEAN Divisor = Id == BOARD_REPORT_FACT::Uart0Divisor || Id == BOARD_REPORT_FACT::Uart1Divisor;
    if (Divisor) {
      // The LCR fact of the same UART, four rows up, gives the block's base.
      UINT64 Base = BOARD_REPORT_FACT_TABLE[static_cast<UINTN>(Id) - 4].Address - 0x0C;
      // The divisor is read only while the latch is already open, because opening it would need a
      // write. With the latch closed, the row reports EFI_ACCESS_DENIED.
      if (BeginFact(Json, Spec.Key, LatchOpen ? EFI_SUCCESS : EFI_ACCESS_DENIED)) {
        UINT8 High = MmioRead8(static_cast<UINTN>(Base + UART_DLM));
        UINT8 Low = MmioRead8(static_cast<UINTN>(Base + UART_DLL));
        // For example, High 0x00 and Low 0x0C give 12.
        Json.Number(static_cast<UINT16>(High << 8 | Low));
      }
      EndFact(Json);
      return;
    }
    if (LatchOpen) {
      BeginFact(Json, Spec.Key, EFI_ACCESS_DENIED);
      EndFact(Json);
      return;
    }
  }
  // Width 8 reads one byte. Any other width reads 32 bits.
  UINT32 Value = Spec.Width == 8 ? MmioRead8(static_cast<UINTN>(Spec.Address))
                                 : MmioRead32(static_cast<UINTN>(Spec.Address));
  // Saved for this UART's later IER and divisor rows.
  if (Id == BOARD_REPORT_FACT::Uart0Lcr) {
    mState.UartLcr[0] = static_cast<UINT8>(Value);
  } else if (Id == BOARD_REPORT_FACT::Uart1Lcr) {
    mState.UartLcr[1] = static_cast<UINT8>(Value);
  }
  BeginFact(Json, Spec.Key, EFI_SUCCESS);
  Json.Number(Value);
  EndFact(Json);
}

// Each row calls one read operation of the protocol found at startup. When the look-up failed, its
// status carries through and no operation is called.
VOID ControllerFact(BOARD_JSON &Json, BOARD_REPORT_FACT Id, const CHAR8 *Key) {
  BOARD_CONTROLLER_PROTOCOL *Controller = mState.Controller;
  EFI_STATUS Status = mState.ControllerStatus;
  switch (Id) {
    case BOARD_REPORT_FACT::ControllerInfoString: {
      // The operation writes up to 16 characters and a NUL.
      CHAR8 Info[32] = {};
      if (!EFI_ERROR(Status)) {
        Status = Controller->GetInfoString(Info);
      }
      if (BeginFact(Json, Key, Status)) {
        Json.StringN(Info, sizeof(Info) - 1);
      }
      break;
    }
    case BOARD_REPORT_FACT::ControllerCapabilities: {
      UINT64 Capabilities = 0;
      if (!EFI_ERROR(Status)) {
        Status = Controller->GetCapabilities(&Capabilities);
      }
      if (BeginFact(Json, Key, Status)) {
        // The bytes go out in memory order, so on a little-endian machine the least significant
        // byte comes first.
        Json.HexBytes(reinterpret_cast<const UINT8 *>(&Capabilities), sizeof(Capabilities));
      }
      break;
    }
    default: {
      UINT16 Value = 0;
      if (!EFI_ERROR(Status)) {
        // The default case serves two rows: the watchdog row calls GetWatchdogTimeout, and any
        // other row reaching it calls GetAuxValue.
        Status = Id == BOARD_REPORT_FACT::ControllerWatchdogTimeout ? Controller->GetWatchdogTimeout(&Value)
                                                                    : Controller->GetAuxValue(&Value);
      }
      if (BeginFact(Json, Key, Status)) {
        Json.Number(Value);
      }
      break;
    }
  }
  EndFact(Json);
}

// Field is the row's place within the UART's block of rows: 0 interface, 1 device path, 2 base
// address, 3 width, 4 memory-mapped flag, 5 stride, 6 clock rate, and anything higher the option
// flag. The fact's status is the look-up status of the port.
VOID PortFact(BOARD_JSON &Json, UINTN Port, UINTN Field, const CHAR8 *Key) {
  const SERIAL_PORT_FOUND &Found = mState.Ports[Port];
  SERIAL_PORT_INFO_PROTOCOL *Info = Found.Interface;
  EFI_STATUS Status = Found.Status;
  if (Field == 0) {
    InterfaceFact(Json, Key, Status, Info);
    return;
  }
  if (Field == 1) {
    VOID *Path = nullptr;
    if (!EFI_ERROR(Status)) {
      // The device path is taken from the handle the interface was found on.
      Status = gBS->HandleProtocol(Found.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path);
    }
    if (!EFI_ERROR(Status) &&
        !DevicePathText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), 4096, mText, sizeof(mText))) {
      Status = EFI_BUFFER_TOO_SMALL;
    }
    if (BeginFact(Json, Key, Status)) {
      Json.String(mText);
    }
    EndFact(Json);
    return;
  }
  // Interface is dereferenced only here, after BeginFact has confirmed the port was found.
  if (BeginFact(Json, Key, Status)) {
    UINT64 Wide = 0;
    UINT8 Width = 0;
    UINT8 MemoryMapped = 0;
    UINT8 Stride = 0;
    switch (Field) {
      case 2:
        Info->GetBaseAddress(Info, &Wide);
        Json.Number(Wide);
        break;
      case 3:
      case 4:
      case 5:
        Info->GetAccessInfo(Info, &Width, &MemoryMapped, &Stride);
        if (Field == 4) {
          Json.Flag(MemoryMapped != 0);
        } else {
          Json.Number(Field == 3 ? Width : Stride);
        }
        break;
      case 6:
        Info->GetClockRate(Info, &Wide);
        Json.Number(Wide);
        break;
      default:
        Info->GetOptionFlag(Info, &Width);
        Json.Number(Width);
        break;
    }
  }
  EndFact(Json);
}

VOID VariableFact(BOARD_JSON &Json, UINTN Index, const CHAR8 *Key) {
  BOARD_REPORT_VARIABLE &Variable = mState.Inputs->Variables[Index];
  // Size starts at the buffer's full capacity of 8192 bytes and comes back as the bytes read. The
  // result stays in Inputs so the caller can write the same bytes beside the report.
  Variable.Size = sizeof(Variable.Data);
  Variable.Attributes = 0;
  Variable.Status = ReadBoardVariable(Variable.Name, *Variable.Guid, Variable.Data, &Variable.Size,
                                      &Variable.Attributes);
  if (BeginFact(Json, Key, Variable.Status)) {
    Json.HexBytes(Variable.Data, Variable.Size);
  }
  EndFact(Json);
}

VOID NvsAndDsdtFact(BOARD_JSON &Json, BOARD_REPORT_FACT Id, const CHAR8 *Key) {
  const BOARD_REPORT_INPUTS &Inputs = *mState.Inputs;
  // Area is 0 when the NVS protocol was not found. AreaIsNvs holds only when the memory map typed
  // the area as ACPI NVS.
  UINT64 Area = EFI_ERROR(mState.NvsStatus) ? 0 : mState.Nvs->Area;
  BOOLEAN AreaIsNvs = !EFI_ERROR(mState.NvsTypeStatus) && mState.NvsType == EfiACPIMemoryNVS;
  switch (Id) {
    case BOARD_REPORT_FACT::NvsInterface:
      InterfaceFact(Json, Key, mState.NvsStatus, mState.Nvs);
      return;
    case BOARD_REPORT_FACT::NvsHandle:
      HandleFact(Json, Key, mState.NvsStatus, NVS_AREA_PROTOCOL_GUID, mState.Nvs);
      return;
    case BOARD_REPORT_FACT::NvsArea:
      if (BeginFact(Json, Key, mState.NvsStatus)) {
        AddressValue(Json, Area, AreaIsNvs ? BOARD_REPORT_WHAT_NVS_PAGE : "");
      }
      break;
    case BOARD_REPORT_FACT::NvsMemoryType:
      // An NVS look-up failure takes precedence. Otherwise the memory-map look-up's status
      // decides.
      if (BeginFact(Json, Key, EFI_ERROR(mState.NvsStatus) ? mState.NvsStatus : mState.NvsTypeStatus)) {
        Json.String(MemoryTypeName(mState.NvsType));
      }
      break;
    case BOARD_REPORT_FACT::NvsBytes:
      // Read only where the memory map shows memory.
      if (BeginFact(Json, Key, EFI_ERROR(mState.NvsStatus) ? mState.NvsStatus : mState.NvsTypeStatus)) {
        // NVS_AREA_REGION_LENGTH bytes are read straight from Area.
        Json.HexBytes(reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Area)), NVS_AREA_REGION_LENGTH);
      }
      break;
    case BOARD_REPORT_FACT::DsdtLength:
      if (BeginFact(Json, Key, Inputs.DsdtStatus)) {
        Json.Number(Inputs.DsdtLength);
      }
      break;
    case BOARD_REPORT_FACT::DsdtGanvOffset:
    case BOARD_REPORT_FACT::DsdtGanvLength: {
      // A DSDT look-up failure takes precedence. Otherwise the status says whether FindGanvRegion
      // found the region.
      EFI_STATUS Status = EFI_ERROR(Inputs.DsdtStatus) ? Inputs.DsdtStatus
                          : mState.HaveGanv            ? EFI_SUCCESS
                                                       : EFI_NOT_FOUND;
      if (BeginFact(Json, Key, Status)) {
        if (Id == BOARD_REPORT_FACT::DsdtGanvLength) {
          Json.Number(GanvRegionLength(Inputs.Dsdt, mState.GanvField));
        } else {
          UINT32 Offset = GanvRegionOffset(Inputs.Dsdt, mState.GanvField);
          // The value is marked as the NVS page only when it equals a nonzero Area that the memory
          // map shows as ACPI NVS.
          AddressValue(Json, Offset, Area != 0 && Offset == Area && AreaIsNvs ? BOARD_REPORT_WHAT_NVS_PAGE : "");
        }
      }
      break;
    }
    default:  // DsdtChecksumValid
      if (BeginFact(Json, Key, Inputs.DsdtStatus)) {
        // True when AcpiByteSum over DsdtLength bytes returns 0.
        Json.Flag(AcpiByteSum(Inputs.Dsdt, Inputs.DsdtLength) == 0);
      }
      break;
  }
  EndFact(Json);
}

// A UART's legacy address selector as the driver finds it: read with Get8
// only when GetNextToken shows the platform's database holds the token, as
// the database does not check a token it is given.
VOID PcdSelectorFact(BOARD_JSON &Json, UINTN Token, const CHAR8 *Key) {
  PCD_PROTOCOL *Pcd;
  EFI_STATUS Status = gBS->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Pcd));
  if (!EFI_ERROR(Status)) {
    // Asks for the token that follows Token - 1. Only when that answer is Token itself is Get8
    // called; for example, 446 must come back when asked from 445.
    UINTN Next = Token - 1;
    if (Pcd->GetNextToken == nullptr || EFI_ERROR(Pcd->GetNextToken(nullptr, &Next)) || Next != Token) {
      Status = EFI_NOT_FOUND;
    }
  }
  if (BeginFact(Json, Key, Status)) {
    Json.Number(Pcd->Get8(Token));
  }
  EndFact(Json);
}

}  // namespace

VOID WriteBoardReport(BOARD_JSON &Json, BOARD_REPORT_INPUTS *Inputs) {
  // Starts each report with no ports found, no saved LCR values and no statuses from a previous
  // report.
  mState = {};
  mState.Inputs = Inputs;
  static constexpr const CHAR16 *NAMES[BOARD_REPORT_VARIABLE_COUNT] = {SETUP_VARIABLE_NAME, AMD_SETUP_VARIABLE_NAME,
                                                                       POWER_UP_VARSTORE_NAME};
  static constexpr const EFI_GUID *GUIDS[BOARD_REPORT_VARIABLE_COUNT] = {
      &SETUP_VARIABLE_GUID, &AMD_SETUP_VARIABLE_GUID, &POWER_UP_VARSTORE_GUID};
  // Each variable stays EFI_NOT_STARTED until its row is written, because VariableFact reads it
  // then.
  for (UINTN Index = 0; Index < BOARD_REPORT_VARIABLE_COUNT; Index++) {
    Inputs->Variables[Index].Name = NAMES[Index];
    Inputs->Variables[Index].Guid = GUIDS[Index];
    Inputs->Variables[Index].Status = EFI_NOT_STARTED;
  }
  // All look-ups happen before the document starts, since several rows share each result.
  mState.ControllerStatus =
      gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&mState.Controller));
  Inputs->DsdtStatus = FindDsdtThroughSystemTable(&Inputs->Dsdt, &Inputs->DsdtLength);
  // GanvField means something only when HaveGanv is true.
  mState.HaveGanv =
      !EFI_ERROR(Inputs->DsdtStatus) && FindGanvRegion(Inputs->Dsdt, Inputs->DsdtLength, &mState.GanvField);
  mState.NvsStatus = gBS->LocateProtocol(&NVS_AREA_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&mState.Nvs));
  // If the NVS protocol is missing, its status is repeated here, so Area is never read.
  mState.NvsTypeStatus = EFI_ERROR(mState.NvsStatus) ? mState.NvsStatus : MemoryTypeAt(mState.Nvs->Area, &mState.NvsType);
  FindSerialPorts();

  Json.BeginObject();
  Json.Key("schema").String(BOARD_REPORT_SCHEMA_NAME);
  Json.Key("version").Number(BOARD_REPORT_SCHEMA_VERSION);
  Json.Key("board").String(BOARD_REPORT_BOARD);
  Json.Key("source").String("live");
  Json.NewLine().Key("facts").BeginObject();
  ImageFacts(Json);
  // Rows are written in table order and dispatched by ranges of ids. These ranges depend on the
  // enum keeping each group's rows together and in order.
  for (UINTN Index = 0; Index < static_cast<UINTN>(BOARD_REPORT_FACT::Count); Index++) {
    const auto Id = static_cast<BOARD_REPORT_FACT>(Index);
    const BOARD_REPORT_FACT_SPEC &Spec = BOARD_REPORT_FACT_TABLE[Index];
    if (Spec.Kind == BOARD_REPORT_KIND::Register || Id == BOARD_REPORT_FACT::Uart0Divisor ||
        Id == BOARD_REPORT_FACT::Uart1Divisor) {
      RegisterFact(Json, Id, Spec);
    } else if (Id >= BOARD_REPORT_FACT::Port0Interface && Id <= BOARD_REPORT_FACT::Port1OptionFlag) {
      // Offset / PORT_FACTS picks the port and Offset % PORT_FACTS picks the field. Port1Interface
      // therefore maps to port 1, field 0.
      UINTN Offset = Index - static_cast<UINTN>(BOARD_REPORT_FACT::Port0Interface);
      constexpr UINTN PORT_FACTS =
          static_cast<UINTN>(BOARD_REPORT_FACT::Port1Interface) - static_cast<UINTN>(BOARD_REPORT_FACT::Port0Interface);
      PortFact(Json, Offset / PORT_FACTS, Offset % PORT_FACTS, Spec.Key);
    } else if (Id >= BOARD_REPORT_FACT::VariableSetup && Id <= BOARD_REPORT_FACT::VariablePowerUp) {
      // The index follows the order of NAMES and GUIDS above.
      VariableFact(Json, Index - static_cast<UINTN>(BOARD_REPORT_FACT::VariableSetup), Spec.Key);
    } else if (Id >= BOARD_REPORT_FACT::NvsInterface && Id <= BOARD_REPORT_FACT::DsdtChecksumValid) {
      NvsAndDsdtFact(Json, Id, Spec.Key);
    } else if (Id == BOARD_REPORT_FACT::ControllerInterface) {
      InterfaceFact(Json, Spec.Key, mState.ControllerStatus, mState.Controller);
    } else if (Id == BOARD_REPORT_FACT::ControllerHandle) {
      HandleFact(Json, Spec.Key, mState.ControllerStatus, BOARD_CONTROLLER_PROTOCOL_GUID, mState.Controller);
    } else if (Id >= BOARD_REPORT_FACT::ControllerInfoString && Id <= BOARD_REPORT_FACT::ControllerAuxValue) {
      ControllerFact(Json, Id, Spec.Key);
    } else if (Id == BOARD_REPORT_FACT::PlatformFirmwareVendor) {
      if (BeginFact(Json, Spec.Key, gST->FirmwareVendor != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND)) {
        // At most 256 UCS-2 characters are written.
        Json.String16(gST->FirmwareVendor, 256);
      }
      EndFact(Json);
    } else if (Id == BOARD_REPORT_FACT::PlatformSmbusHostController) {
      VOID *Smbus;
      BOOLEAN Present = !EFI_ERROR(gBS->LocateProtocol(&EFI_SMBUS_HC_PROTOCOL_GUID, nullptr, &Smbus));
      // Always a success status. The flag says whether an SMBus host controller protocol was
      // found.
      BeginFact(Json, Spec.Key, EFI_SUCCESS);
      Json.Flag(Present);
      EndFact(Json);
    } else if (Id == BOARD_REPORT_FACT::PcdUart0Selector || Id == BOARD_REPORT_FACT::PcdUart1Selector) {
      PcdSelectorFact(Json, Id == BOARD_REPORT_FACT::PcdUart0Selector ? 446 : 447, Spec.Key);
    } else {  // PlatformSystemManufacturer
      const CHAR8 *Text = nullptr;
      UINTN Length = 0;
      if (BeginFact(Json, Spec.Key, SystemManufacturer(&Text, &Length))) {
        // Length bounds the read, since Text points into the SMBIOS string area.
        Json.StringN(Text, Length);
      }
      EndFact(Json);
    }
  }
  // Closes the facts object and then the document.
  Json.NewLine().EndObject().NewLine().EndObject().NewLine();
}
