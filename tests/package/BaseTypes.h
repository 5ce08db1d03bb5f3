/* The base types an EDK II module sees on X64 (MdePkg's ProcessorBind.h and
   Base.h give the same widths and calling convention), for compiling the
   package's consumer headers without EDK II. */
#ifndef PACKAGE_TEST_BASE_TYPES_H_
#define PACKAGE_TEST_BASE_TYPES_H_

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef UINT64 UINTN;
typedef char CHAR8;
typedef unsigned short CHAR16;
typedef void VOID;
typedef UINTN EFI_STATUS;
#define EFIAPI __attribute__((ms_abi))
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

#endif
