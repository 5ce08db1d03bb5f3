/*
 * Returns AllocatePool's buffer, or NULL when it reports any error.
 */
#include "DriverSupportLib.h"

VOID *AllocateBootPool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}
