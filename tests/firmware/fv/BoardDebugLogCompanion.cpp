// BoardDebugLogCompanion.efi: a test-only DXE driver for the DEBUG code image
// (OVMF_CODE_BOARD-Debug.fd). Debian's OVMF keeps status codes to itself, so
// this driver plays the platform's log: it registers a handler with the
// status-code router (EFI_RSC_HANDLER_PROTOCOL) and prints every debug record
// it is handed on the serial port, one "DEBUGLOG " line each, formatted as a
// status-code handler formats them (sim/DebugRecordFormat.h). The DEBUG
// images themselves carry no serial code: this is the platform's side.
#include "DebugRecordFormat.h"
#include "DriverSupportLib.h"

namespace {

constexpr UINT16 COM1_DATA = 0x3F8;
constexpr UINT16 COM1_LINE_STATUS = 0x3FD;
constexpr UINT8 LSR_TRANSMIT_EMPTY = 0x20;
constexpr UINTN TRANSMIT_WAIT_LIMIT = 100000;

EFI_RSC_HANDLER_PROTOCOL *mRscHandler;
VOID *mRscRegistration;

VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
UINT8 InByte(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID SerialWrite(CHAR8 Character) {
  for (UINTN Wait = 0; Wait < TRANSMIT_WAIT_LIMIT && (InByte(COM1_LINE_STATUS) & LSR_TRANSMIT_EMPTY) == 0; Wait++) {
  }
  OutByte(COM1_DATA, static_cast<UINT8>(Character));
}

EFI_STATUS EFIAPI DebugLogHandler(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE, UINT32, EFI_GUID *,
                                  EFI_STATUS_CODE_DATA *Data) {
  constexpr UINTN FORMAT_OFFSET = sizeof(EFI_DEBUG_INFO) + EFI_DEBUG_INFO_ARGUMENT_COUNT * sizeof(UINT64);
  if ((CodeType & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE || Data == nullptr ||
      !CompareGuid(Data->Type, EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID) || Data->Size <= FORMAT_OFFSET) {
    return EFI_SUCCESS;
  }
  const UINT8 *Info = reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize;
  UINT64 Arguments[EFI_DEBUG_INFO_ARGUMENT_COUNT];
  CopyMem(Arguments, Info + sizeof(EFI_DEBUG_INFO), sizeof(Arguments));
  const auto *Format = reinterpret_cast<const CHAR8 *>(Info + FORMAT_OFFSET);

  BOOLEAN LineStart = TRUE;
  auto Sink = [&LineStart](CHAR8 Character) {
    if (LineStart) {
      for (const CHAR8 *Prefix = "DEBUGLOG "; *Prefix != '\0'; Prefix++) {
        SerialWrite(*Prefix);
      }
      LineStart = FALSE;
    }
    if (Character == '\n') {
      SerialWrite('\r');
      LineStart = TRUE;
    }
    SerialWrite(Character);
  };
  FormatDebugRecord(Format, Arguments, EFI_DEBUG_INFO_ARGUMENT_COUNT, Sink);
  // A message that does not end its line is ended here: one record, one line.
  if (!LineStart) {
    Sink('\n');
  }
  return EFI_SUCCESS;
}

VOID RegisterWithRouter() {
  if (mRscHandler != nullptr ||
      EFI_ERROR(gBS->LocateProtocol(&EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&mRscHandler)))) {
    return;
  }
  // TPL_HIGH_LEVEL: called directly for every status code, whatever the TPL
  // of its reporter.
  mRscHandler->Register(DebugLogHandler, TPL_HIGH_LEVEL);
}

VOID EFIAPI RscHandlerInstalled(EFI_EVENT Event, VOID *) {
  RegisterWithRouter();
  if (mRscHandler != nullptr) {
    gBS->CloseEvent(Event);
  }
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RegisterWithRouter();
  if (mRscHandler != nullptr) {
    return EFI_SUCCESS;
  }
  EFI_EVENT Event;
  return CreateProtocolNotifyEvent(&EFI_RSC_HANDLER_PROTOCOL_GUID, RscHandlerInstalled, nullptr, &Event,
                                   &mRscRegistration);
}
