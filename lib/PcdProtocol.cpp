#include "DriverSupportLib.h"

static PCD_PROTOCOL *mPcd;

PCD_PROTOCOL *GetPcdProtocol() {
  if (mPcd == nullptr) {
    // A failed look-up leaves the cache NULL, so the next call tries again.
    gBS->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&mPcd));
  }
  return mPcd;
}
