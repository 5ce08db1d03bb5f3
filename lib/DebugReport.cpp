// DEBUG images only: debug messages as EFI_DEBUG_CODE status codes.
#include "DriverSupportLib.h"

namespace {

EFI_STATUS_CODE_PROTOCOL *mStatusCode;
// A handler that makes the image report again (through a protocol it calls)
// would recurse; the nested message is dropped instead.
BOOLEAN mReporting;

}  // namespace

VOID DebugReport(UINT32 ErrorLevel, const CHAR8 *Format, const UINT64 *Arguments, UINTN ArgumentCount) {
  if (mReporting || gBS == nullptr) {
    return;
  }
  if (mStatusCode == nullptr &&
      EFI_ERROR(gBS->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<VOID **>(&mStatusCode)))) {
    mStatusCode = nullptr;
    return;
  }

  EFI_DEBUG_STATUS_CODE_RECORD Record;
  Record.Header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  Record.Header.Type = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
  Record.Info.ErrorLevel = ErrorLevel;
  for (UINTN Index = 0; Index < EFI_DEBUG_INFO_ARGUMENT_COUNT; Index++) {
    Record.Arguments[Index] = Index < ArgumentCount ? Arguments[Index] : 0;
  }
  // A format longer than the record holds is cut, still NUL-terminated.
  UINTN Length = 0;
  for (; Format[Length] != '\0' && Length < sizeof(Record.Format) - 1; Length++) {
    Record.Format[Length] = Format[Length];
  }
  Record.Format[Length] = '\0';
  Record.Header.Size = static_cast<UINT16>(offsetof(EFI_DEBUG_STATUS_CODE_RECORD, Format) -
                                           sizeof(EFI_STATUS_CODE_DATA) + Length + 1);

  mReporting = TRUE;
  mStatusCode->ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED, 0, &gCallerIdGuid,
                                &Record.Header);
  mReporting = FALSE;
}

VOID DebugAssertFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  const UINT64 Arguments[] = {reinterpret_cast<UINTN>(FileName), LineNumber, reinterpret_cast<UINTN>(Description)};
  DebugReport(DEBUG_ERROR, "ASSERT %a(%u): %a\n", Arguments, sizeof(Arguments) / sizeof(Arguments[0]));
#ifdef BOARD_HOST_BUILD
  __builtin_trap();
#else
  // Stopped here rather than running on in a state the code rules out; a
  // debugger can move the instruction pointer past the loop.
  for (;;) {
    __asm__ volatile("pause");
  }
#endif
}
