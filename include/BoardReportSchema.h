// The board-layer report: the facts that the board application gathers on a
// running board and that boardsim-boot predicts from a simulated boot, written
// down once for both. Freestanding (plain macros and constant tables), so the
// firmware application and the host tools read the same header.
//
// ---- The document ----------------------------------------------------------------------
//
// One JSON object, printed on the console between the two marker lines below
// (so it can be cut from a serial log) and, with the application's -o DIR,
// written to DIR\report.json beside the inputs the simulator needs:
//
//   {"schema":"board-layer-report","version":2,"board":"TavrinOntra","source":"live",
//    "facts":{"image.TavrinOntraDxe.file":{"status":"EFI_SUCCESS","value":"FvFile(...)"},
//             "variable.AmdSetup":{"status":"EFI_NOT_FOUND"}, ...}}
//
// * "schema", "version", "board": BOARD_REPORT_SCHEMA_NAME,
//   BOARD_REPORT_SCHEMA_VERSION, BOARD_REPORT_BOARD. A reader refuses any other.
// * "source": "live" (the application) or "prediction" (boardsim-boot).
// * "facts": every key of the tables below exactly once, and no other key.
//   Each fact is an object with "status", the EFI_STATUS of the read that
//   gave it, by the names of uefi/StatusNames.h ("0x8000000000000020" style
//   for a status without a name). "value" is there exactly when the status is
//   not an error: an absent protocol, variable, table or image is reported
//   absent with its status, never guessed.
//
// ---- Kinds: how "value" is written ---------------------------------------------------
//
//   String    a JSON string (printable ASCII; the JSON escapes for '"', '\' and controls)
//   Number    a JSON unsigned integer (up to 64 bits)
//   Flag      true or false
//   Bytes     a JSON string of lower-case hex digits, two per byte, in memory order
//   Address   {"address":N,"what":"..."}: the physical address and what lies there,
//             named by the rules of the fact ("NVS page", "TavrinOntraDxe",
//             "TavrinOntraDxe image handle", "handle of its own"); "what" is "" when
//             nothing known lies there
//   Register  a JSON unsigned integer: the value of one read of Width bits at the
//             fact's physical address; nothing else is read or written there
//
// ---- Rules: how a comparison treats a fact ------------------------------------------
//
//   Exact     status and value must agree
//   Presence  only present/absent (and the status) must agree; the value is shown
//   Info      shown beside the others, never a difference
//   ByWhat    Address facts: compared by "what", never by the number
//   Masked    Register facts: compared in the Mask bits (the bits the board layer
//             sets); a read of all ones (for Width) is "no device at ADDRESS"
//
// ---- The facts -----------------------------------------------------------------------
//
// Per board image, for each name of the build's image list (BOARD_IMAGES(X) of
// the generated BoardImages.h), key "image.<Name>.<field>":
//   file      String/Presence: the loaded image's file path (device path text);
//             EFI_NOT_FOUND when no loaded image of that name is found
//   resident  Flag/Exact: the image is loaded and stays resident; a live board shows
//             only images still loaded, so there it is true, or absent (EFI_NOT_FOUND)
//             with the file
// and since version 2, why an image is or is not resident:
//   carried   Flag/Exact: a file of the image's FFS GUID is in some firmware volume
//             (EFI_FIRMWARE_VOLUME2_PROTOCOL ReadFile on each instance); false when none
//             has it
//   depex     String/Exact: the file's dependency expression, its EFI_SECTION_DXE_DEPEX
//             read through ReadSection and decoded (BoardDepex.h): fully parenthesised,
//             protocols by name where known, else in registry format
//             ("(gEfiSmbusHcProtocolGuid AND gEfiMetronomeArchProtocolGuid)");
//             EFI_NOT_FOUND when not carried or the file has no such section; the
//             decoder's status when the byte code is malformed or too long or deep
//   depex_missing  String/Info: the expression's protocols that LocateProtocol does
//             not find now, by name, space-separated; "" when the expression holds;
//             absent with the depex
// A comparison prints a reason per image from these: "resident", "dispatched, not
// resident (entry failed or unloaded)", "depex unmet: <missing> absent", "not carried".
//
// Platform (Info: which firmware the live side ran on):
//   platform.firmware_vendor       the system table's FirmwareVendor
//   platform.system_manufacturer   SMBIOS type 1 manufacturer; EFI_NOT_FOUND without SMBIOS
//
// Board controller, through BOARD_CONTROLLER_PROTOCOL (located, then its read operations):
//   controller.interface       Address/ByWhat: the interface; "what" is the board image
//                              whose loaded range holds it ("TavrinOntraDxe")
//   controller.handle          Address/ByWhat: the handle it is installed on: "<Image> image
//                              handle", or "handle of its own"
//   controller.info_string     String/Info: GetInfoString, up to the first NUL
//   controller.capabilities    Bytes/Info: GetCapabilities, the 8 capability bytes in order
//   controller.watchdog_timeout  Number/Exact: GetWatchdogTimeout
//   controller.aux_value       Number/Info: GetAuxValue
//   (The text, the capabilities and the auxiliary value are the controller's own, not
//   the board layer's: a prediction takes them from the live report.)
//
// NVS area, through NVS_AREA_PROTOCOL, the memory map and the system table's DSDT:
//   nvs.interface      Address/ByWhat: as controller.interface
//   nvs.handle         Address/ByWhat: as controller.handle
//   nvs.area           Address/ByWhat: the protocol's Area; "what" is "NVS page"
//   nvs.memory_type    String: the memory-map type of the page, by the names of
//                      BOARD_REPORT_MEMORY_TYPE_NAMES ("EfiACPIMemoryNVS")
//   nvs.bytes          Bytes: the NVS_AREA bytes the GANV region covers
//   dsdt.length        Number: the DSDT's header length
//   dsdt.ganv_offset   Address/ByWhat: the GANV OperationRegion's offset; "what" is
//                      "NVS page" when it is nvs.area, "" otherwise; EFI_NOT_FOUND
//                      when the DSDT declares no GANV region with DWordConst offset
//   dsdt.ganv_length   Number: the region's length
//   dsdt.checksum_valid  Flag: the DSDT's bytes sum to 0
//
// Variables the board layer reads and writes, the bytes as GetVariable gives them
// (EFI_NOT_FOUND when absent):
//   variable.Setup, variable.AmdSetup, variable.TavrinOntraNewPowerUpVarstore   Bytes
//
// Registers (Register/Masked; read once each, only where the board layer itself works):
//   power_fail_state   0xFED8035B, 8 bits; bits 3:0 the state after a power failure
//   i2c.<N>.ic_con     IC_CON of I2C controller N (0xFEDC2000 + N * 0x1000), bits 2:1 speed
//   i2c.<N>.ic_enable  IC_ENABLE at +0x6C, bit 0
//   uart.<N>.lcr       LCR of UART N (0xFEDC9000, 0xFEDCA000; register n at base + 4n)
//                      at +0x0C; compared without the break bit
//   uart.<N>.ier       IER at +0x04 (read while the divisor latch is closed)
//   uart.<N>.iir       IIR at +0x08; compared in bits 7:6 (FIFOs enabled)
//   uart.<N>.mcr       MCR at +0x10
//   uart.<N>.divisor   Number/Exact: the 16-bit divisor, read only when LCR shows the
//                      divisor latch already open; otherwise EFI_ACCESS_DENIED, as
//                      opening it would be a register write
//
// Serial-port descriptions, SERIAL_PORT_INFO_PROTOCOL on the handle that also carries
// the device path; port N is the one whose interface lies in LegacyUart<N>Dxe:
//   serial_port.<N>.interface     Address/ByWhat: as controller.interface
//   serial_port.<N>.device_path   String: the handle's device path as UEFI text, nodes
//                                 joined by '/': "VenHw(<GUID, upper-case hex>)",
//                                 "Acpi(PNP0501,<UID>)", "Uart(115200,8,N,1)"
//   serial_port.<N>.base, .access_width, .stride, .clock_hz, .option_flag   Number
//   serial_port.<N>.memory_mapped Flag
//
// Since version 2 (a version 1 document has none of these; a reader of version 2
// still reads version 1 and compares the facts both have):
//   platform.smbus_host_controller  Flag/Info: whether the platform installed
//                      EFI_SMBUS_HC_PROTOCOL; the board controller's driver and the
//                      battery-probing NVS area driver wait for it (their depex)
//   pcd.446, pcd.447   Number/Info: what the platform's PCD database answers for the
//                      UARTs' legacy address selectors, Get8 of the token; EFI_NOT_FOUND
//                      without PCD_PROTOCOL or when GetNextToken shows the database
//                      does not hold the token (it is then never read), as the UART
//                      drivers find it
//
// A change to a key, a kind, a rule, a register or a value's form is a new
// BOARD_REPORT_SCHEMA_VERSION.
#pragma once

#include "uefi/UefiBaseType.h"

#define BOARD_REPORT_SCHEMA_NAME "board-layer-report"
#define BOARD_REPORT_SCHEMA_VERSION 2
// The oldest version a reader still takes.
#define BOARD_REPORT_SCHEMA_OLDEST_VERSION 1
#define BOARD_REPORT_BOARD "TavrinOntra"

// The lines around the document on the console.
#define BOARD_REPORT_BEGIN_MARKER "==== BOARD-LAYER-REPORT BEGIN ===="
#define BOARD_REPORT_END_MARKER "==== BOARD-LAYER-REPORT END ===="

// What the application's -o DIR writes: the document, the variables as the
// UEFI shell's dmpstore -s writes them (what boardsim-boot --variable reads),
// and the DSDT as found through the system table.
#define BOARD_REPORT_FILE_JSON "report.json"
#define BOARD_REPORT_FILE_VARIABLES "variables.bin"
#define BOARD_REPORT_FILE_DSDT "dsdt.aml"

enum class BOARD_REPORT_KIND : UINT8 { String, Number, Flag, Bytes, Address, Register };
enum class BOARD_REPORT_RULE : UINT8 { Exact, Presence, Info, ByWhat, Masked };

// Per image: X(Field, Kind, Rule, Since), key "image.<Name>.<Field>"; Since
// is the schema version that brought the field.
#define BOARD_REPORT_IMAGE_FACTS(X)   \
  X(file, String, Presence, 1)        \
  X(resident, Flag, Exact, 1)         \
  X(carried, Flag, Exact, 2)          \
  X(depex, String, Exact, 2)          \
  X(depex_missing, String, Info, 2)

// X(Id, Key, Kind, Rule, Address, Width, Mask): Address, Width and Mask only
// for Register facts (0 elsewhere).
#define BOARD_REPORT_I2C_FACTS(X, N, Base)                                                  \
  X(I2c##N##Con, "i2c." #N ".ic_con", Register, Masked, Base + 0x00, 32, 0x00000006)        \
  X(I2c##N##Enable, "i2c." #N ".ic_enable", Register, Masked, Base + 0x6C, 32, 0x00000001)

#define BOARD_REPORT_UART_FACTS(X, N, Base)                                  \
  X(Uart##N##Lcr, "uart." #N ".lcr", Register, Masked, Base + 0x0C, 8, 0xBF) \
  X(Uart##N##Ier, "uart." #N ".ier", Register, Masked, Base + 0x04, 8, 0xFF) \
  X(Uart##N##Iir, "uart." #N ".iir", Register, Masked, Base + 0x08, 8, 0xC0) \
  X(Uart##N##Mcr, "uart." #N ".mcr", Register, Masked, Base + 0x10, 8, 0xFF) \
  X(Uart##N##Divisor, "uart." #N ".divisor", Number, Exact, 0, 0, 0)

#define BOARD_REPORT_PORT_FACTS(X, N)                                                  \
  X(Port##N##Interface, "serial_port." #N ".interface", Address, ByWhat, 0, 0, 0)      \
  X(Port##N##DevicePath, "serial_port." #N ".device_path", String, Exact, 0, 0, 0)     \
  X(Port##N##Base, "serial_port." #N ".base", Number, Exact, 0, 0, 0)                  \
  X(Port##N##AccessWidth, "serial_port." #N ".access_width", Number, Exact, 0, 0, 0)   \
  X(Port##N##MemoryMapped, "serial_port." #N ".memory_mapped", Flag, Exact, 0, 0, 0)   \
  X(Port##N##Stride, "serial_port." #N ".stride", Number, Exact, 0, 0, 0)              \
  X(Port##N##ClockHz, "serial_port." #N ".clock_hz", Number, Exact, 0, 0, 0)           \
  X(Port##N##OptionFlag, "serial_port." #N ".option_flag", Number, Exact, 0, 0, 0)

// Every fact but the per-image ones, in the order the document lists them
// (after the images).
#define BOARD_REPORT_FACTS(X)                                                                       \
  X(PlatformFirmwareVendor, "platform.firmware_vendor", String, Info, 0, 0, 0)                      \
  X(PlatformSystemManufacturer, "platform.system_manufacturer", String, Info, 0, 0, 0)              \
  X(ControllerInterface, "controller.interface", Address, ByWhat, 0, 0, 0)                          \
  X(ControllerHandle, "controller.handle", Address, ByWhat, 0, 0, 0)                                \
  X(ControllerInfoString, "controller.info_string", String, Info, 0, 0, 0)                          \
  X(ControllerCapabilities, "controller.capabilities", Bytes, Info, 0, 0, 0)                        \
  X(ControllerWatchdogTimeout, "controller.watchdog_timeout", Number, Exact, 0, 0, 0)               \
  X(ControllerAuxValue, "controller.aux_value", Number, Info, 0, 0, 0)                              \
  X(NvsInterface, "nvs.interface", Address, ByWhat, 0, 0, 0)                                        \
  X(NvsHandle, "nvs.handle", Address, ByWhat, 0, 0, 0)                                              \
  X(NvsArea, "nvs.area", Address, ByWhat, 0, 0, 0)                                                  \
  X(NvsMemoryType, "nvs.memory_type", String, Exact, 0, 0, 0)                                       \
  X(NvsBytes, "nvs.bytes", Bytes, Exact, 0, 0, 0)                                                   \
  X(DsdtLength, "dsdt.length", Number, Exact, 0, 0, 0)                                              \
  X(DsdtGanvOffset, "dsdt.ganv_offset", Address, ByWhat, 0, 0, 0)                                   \
  X(DsdtGanvLength, "dsdt.ganv_length", Number, Exact, 0, 0, 0)                                     \
  X(DsdtChecksumValid, "dsdt.checksum_valid", Flag, Exact, 0, 0, 0)                                 \
  X(VariableSetup, "variable.Setup", Bytes, Exact, 0, 0, 0)                                         \
  X(VariableAmdSetup, "variable.AmdSetup", Bytes, Exact, 0, 0, 0)                                   \
  X(VariablePowerUp, "variable.TavrinOntraNewPowerUpVarstore", Bytes, Exact, 0, 0, 0)               \
  X(PowerFailState, "power_fail_state", Register, Masked, 0xFED8035B, 8, 0x0F)                      \
  BOARD_REPORT_I2C_FACTS(X, 0, 0xFEDC2000)                                                          \
  BOARD_REPORT_I2C_FACTS(X, 1, 0xFEDC3000)                                                          \
  BOARD_REPORT_I2C_FACTS(X, 2, 0xFEDC4000)                                                          \
  BOARD_REPORT_I2C_FACTS(X, 3, 0xFEDC5000)                                                          \
  BOARD_REPORT_UART_FACTS(X, 0, 0xFEDC9000)                                                         \
  BOARD_REPORT_UART_FACTS(X, 1, 0xFEDCA000)                                                         \
  BOARD_REPORT_PORT_FACTS(X, 0)                                                                     \
  BOARD_REPORT_PORT_FACTS(X, 1)                                                                     \
  BOARD_REPORT_FACTS_SINCE_2(X)

// The facts version 2 added, after all of version 1's.
#define BOARD_REPORT_FACTS_SINCE_2(X)                                                               \
  X(PlatformSmbusHostController, "platform.smbus_host_controller", Flag, Info, 0, 0, 0)             \
  X(PcdUart0Selector, "pcd.446", Number, Info, 0, 0, 0)                                             \
  X(PcdUart1Selector, "pcd.447", Number, Info, 0, 0, 0)

// The facts above as constants: BOARD_REPORT_FACT::NvsArea indexes
// BOARD_REPORT_FACT_TABLE.
enum class BOARD_REPORT_FACT : UINT16 {
#define BOARD_REPORT_FACT_ID(Id, Key, Kind, Rule, Address, Width, Mask) Id,
  BOARD_REPORT_FACTS(BOARD_REPORT_FACT_ID)
#undef BOARD_REPORT_FACT_ID
      Count
};

struct BOARD_REPORT_FACT_SPEC {
  const CHAR8 *Key;
  BOARD_REPORT_KIND Kind;
  BOARD_REPORT_RULE Rule;
  UINT64 Address;  // Register facts: the physical address read
  UINT8 Width;     // Register facts: 8 or 32 bits
  UINT32 Mask;     // Register facts: the bits compared
};

inline constexpr BOARD_REPORT_FACT_SPEC BOARD_REPORT_FACT_TABLE[] = {
#define BOARD_REPORT_FACT_ROW(Id, Key, Kind, Rule, Address, Width, Mask) \
  {Key, BOARD_REPORT_KIND::Kind, BOARD_REPORT_RULE::Rule, Address, Width, Mask},
    BOARD_REPORT_FACTS(BOARD_REPORT_FACT_ROW)
#undef BOARD_REPORT_FACT_ROW
};
static_assert(sizeof(BOARD_REPORT_FACT_TABLE) / sizeof(BOARD_REPORT_FACT_TABLE[0]) ==
                  static_cast<UINTN>(BOARD_REPORT_FACT::Count),
              "one row per fact");

// The schema version that brought a fact of the table (image facts: 1).
inline constexpr UINT32 BoardReportFactSince(BOARD_REPORT_FACT Id) {
  return Id >= BOARD_REPORT_FACT::PlatformSmbusHostController ? 2 : 1;
}

struct BOARD_REPORT_IMAGE_FACT_SPEC {
  const CHAR8 *Field;
  BOARD_REPORT_KIND Kind;
  BOARD_REPORT_RULE Rule;
  UINT32 Since;
};

inline constexpr BOARD_REPORT_IMAGE_FACT_SPEC BOARD_REPORT_IMAGE_FACT_TABLE[] = {
#define BOARD_REPORT_IMAGE_FACT_ROW(Field, Kind, Rule, Since) \
  {#Field, BOARD_REPORT_KIND::Kind, BOARD_REPORT_RULE::Rule, Since},
    BOARD_REPORT_IMAGE_FACTS(BOARD_REPORT_IMAGE_FACT_ROW)
#undef BOARD_REPORT_IMAGE_FACT_ROW
};

// The register facts read where the drivers work; these offsets are the
// chipset's and must not move.
static_assert(BOARD_REPORT_FACT_TABLE[static_cast<UINTN>(BOARD_REPORT_FACT::PowerFailState)].Address == 0xFED8035B,
              "power-failure state register");
static_assert(BOARD_REPORT_FACT_TABLE[static_cast<UINTN>(BOARD_REPORT_FACT::I2c3Enable)].Address == 0xFEDC506C,
              "IC_ENABLE of I2C controller 3");
static_assert(BOARD_REPORT_FACT_TABLE[static_cast<UINTN>(BOARD_REPORT_FACT::Uart1Lcr)].Address == 0xFEDCA00C,
              "LCR of UART 1");

// The names that Address facts give in "what".
#define BOARD_REPORT_WHAT_NVS_PAGE "NVS page"
#define BOARD_REPORT_WHAT_OWN_HANDLE "handle of its own"
#define BOARD_REPORT_WHAT_IMAGE_HANDLE " image handle"  // after the image's name

// The memory types' names for nvs.memory_type, indexed by EFI_MEMORY_TYPE.
inline constexpr const CHAR8 *BOARD_REPORT_MEMORY_TYPE_NAMES[] = {
    "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",        "EfiBootServicesCode",
    "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
    "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",     "EfiMemoryMappedIO",
    "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",  "EfiUnacceptedMemoryType"};
