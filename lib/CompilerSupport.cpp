// Firmware build only. The compiler may emit calls to memcpy and memset for
// structure copies and clears even in freestanding code; the image has no C
// library, so the support library supplies them.
#include "DriverSupportLib.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
  auto *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    Bytes[Index] = static_cast<UINT8>(Value);
  }
  return Buffer;
}
}
