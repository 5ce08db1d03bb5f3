#include "DriverSupportLib.h"

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *To = static_cast<volatile UINT8 *>(Destination);
  auto *From = static_cast<const volatile UINT8 *>(Source);
  // Copy backwards when the destination lies above an overlapping source, so
  // every source byte is read before it is overwritten. The volatile accesses
  // keep the compiler from turning this loop back into a memmove call, which
  // the firmware image does not have.
  if (To > From && To < From + Length) {
    while (Length > 0) {
      Length--;
      To[Length] = From[Length];
    }
  } else {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}
