// PI status codes as the DXE phase reports them: EFI_STATUS_CODE_PROTOCOL,
// the router's EFI_RSC_HANDLER_PROTOCOL, the extended-data header, and the
// debug-message record a DEBUG image sends (PI Volume 3, Status Codes;
// the debug-info data type as EDK II's status-code consumers read it).
#pragma once

#include "UefiBaseType.h"

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;

// Class software, subclass DXE boot-service driver, operation unspecified.
constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE = 0x03000000;
constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = EFI_SOFTWARE | 0x00050000;
constexpr EFI_STATUS_CODE_VALUE EFI_DC_UNSPECIFIED = 0x0;

// The header every status code's extended data starts with.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "EFI_STATUS_CODE_DATA is 20 bytes");
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4, "EFI_STATUS_CODE_DATA layout");

constexpr EFI_GUID EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID = {
    0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

// Debug-message data: the error level, then twelve 64-bit argument slots (a
// BASE_LIST, each argument in a slot of its own whatever its width), then the
// NUL-terminated format string. The slots land 8-byte aligned because the
// 20-byte header and the 4-byte level come first.
struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
};
constexpr UINTN EFI_DEBUG_INFO_ARGUMENT_COUNT = 12;
// The largest extended data a debug message may carry, header excluded.
constexpr UINTN EFI_STATUS_CODE_DATA_MAX_SIZE = 0x200;

struct EFI_DEBUG_STATUS_CODE_RECORD {
  EFI_STATUS_CODE_DATA Header;
  EFI_DEBUG_INFO Info;
  UINT64 Arguments[EFI_DEBUG_INFO_ARGUMENT_COUNT];
  CHAR8 Format[EFI_STATUS_CODE_DATA_MAX_SIZE - sizeof(EFI_DEBUG_INFO) -
               EFI_DEBUG_INFO_ARGUMENT_COUNT * sizeof(UINT64)];
};
static_assert(offsetof(EFI_DEBUG_STATUS_CODE_RECORD, Info) == 20, "debug info follows the header");
static_assert(offsetof(EFI_DEBUG_STATUS_CODE_RECORD, Arguments) == 24, "argument slots 8-byte aligned");
static_assert(offsetof(EFI_DEBUG_STATUS_CODE_RECORD, Format) == 120, "format behind the twelve slots");
static_assert(offsetof(EFI_DEBUG_STATUS_CODE_RECORD, Format) + sizeof(EFI_DEBUG_STATUS_CODE_RECORD::Format) ==
                  sizeof(EFI_STATUS_CODE_DATA) + EFI_STATUS_CODE_DATA_MAX_SIZE,
              "a debug record fills at most the maximum extended data");

// Error levels of a debug message.
constexpr UINT32 DEBUG_INIT = 0x00000001;
constexpr UINT32 DEBUG_WARN = 0x00000002;
constexpr UINT32 DEBUG_INFO = 0x00000040;
constexpr UINT32 DEBUG_ERROR = 0x80000000;

typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                   UINT32 Instance, const EFI_GUID *CallerId,
                                                   EFI_STATUS_CODE_DATA *Data);

constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};

struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
};
static_assert(sizeof(EFI_STATUS_CODE_PROTOCOL) == 8, "one service");

// The router's registration interface: a handler registered with it sees
// every status code reported afterwards, at up to the TPL it names.
constexpr EFI_GUID EFI_RSC_HANDLER_PROTOCOL_GUID = {
    0x86212936, 0x0E76, 0x41C8, {0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2}};

typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_CALLBACK)(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                                     UINT32 Instance, EFI_GUID *CallerId,
                                                     EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_REGISTER)(EFI_RSC_HANDLER_CALLBACK Callback, EFI_TPL Tpl);
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(EFI_RSC_HANDLER_CALLBACK Callback);

struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_RSC_HANDLER_REGISTER Register;
  EFI_RSC_HANDLER_UNREGISTER Unregister;
};
static_assert(offsetof(EFI_RSC_HANDLER_PROTOCOL, Unregister) == 8, "RSC handler protocol layout");
