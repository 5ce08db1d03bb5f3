/* What BoardConsumerDxe saw, as it publishes it for the fv checker: the
   interface of a test-only protocol on a handle of its own. C and C++ alike;
   the includer supplies the UEFI base types. */
#ifndef BOARD_CONSUMER_RESULT_H_
#define BOARD_CONSUMER_RESULT_H_

#define BOARD_CONSUMER_RESULT_PROTOCOL_GUID \
  { 0x450F34D6, 0xFCC3, 0x4772, { 0xAC, 0x9B, 0x6D, 0xC5, 0x8E, 0x52, 0x77, 0xCF } }

#define BOARD_CONSUMER_INFO_SIZE 24

typedef struct BOARD_CONSUMER_RESULT {
  UINT64 InfoStatus;          /* GetInfoString's EFI_STATUS */
  UINT64 CapabilitiesStatus;  /* GetCapabilities' EFI_STATUS */
  UINT64 NvsStatus;           /* LocateProtocol of NVS_AREA_PROTOCOL */
  UINT64 Capabilities;
  UINT64 NvsAreaAddress;      /* NVS_AREA_PROTOCOL.Area */
  UINT8 NvsArea[4];           /* the four GANV bytes read through it */
  UINT8 Reserved[4];
  CHAR8 Info[BOARD_CONSUMER_INFO_SIZE]; /* the information string, NUL-terminated */
} BOARD_CONSUMER_RESULT;

#endif
