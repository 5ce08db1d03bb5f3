// PCD_PROTOCOL: the platform configuration database interface of the DXE
// phase, by token number in the default token space. Only Get8 and
// GetNextToken are used by the drivers; the other slots are declared so that
// every offset is right.
#pragma once

#include "UefiBaseType.h"

constexpr EFI_GUID PCD_PROTOCOL_GUID = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
// Guid NULL: the default token space. *TokenNumber 0 asks for the first
// token; otherwise a token of the database is replaced by the next one.
// EFI_NOT_FOUND for a token the database does not hold and after its last.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);

struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
  // Token-space (Ex) getters, setters and callback registration follow;
  // nothing in this system calls them.
  VOID *Get8Ex;
  VOID *Get16Ex;
  VOID *Get32Ex;
  VOID *Get64Ex;
  VOID *GetPtrEx;
  VOID *GetBoolEx;
  VOID *GetSizeEx;
  VOID *Set8;
  VOID *Set16;
  VOID *Set32;
  VOID *Set64;
  VOID *SetPtr;
  VOID *SetBool;
  VOID *Set8Ex;
  VOID *Set16Ex;
  VOID *Set32Ex;
  VOID *Set64Ex;
  VOID *SetPtrEx;
  VOID *SetBoolEx;
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  VOID *GetNextTokenSpace;
};
static_assert(offsetof(PCD_PROTOCOL, Get8) == 8, "PCD protocol layout");
static_assert(offsetof(PCD_PROTOCOL, GetNextToken) == 232, "PCD protocol layout");
static_assert(sizeof(PCD_PROTOCOL) == 248, "PCD protocol layout");
