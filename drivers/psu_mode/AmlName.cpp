#include "AmlName.h"

namespace {
constexpr UINTN AML_NAME_SEG_SIZE = 4;
}

UINT8 *FindAmlName(UINT8 *Aml, const CHAR8 *Name, UINTN AmlLength) {
  // A longer name cannot be one segment; only its first four characters are used.
  UINT8 Key[AML_NAME_SEG_SIZE] = {'_', '_', '_', '_'};
  UINTN NameLength = 0;
  while (NameLength < AML_NAME_SEG_SIZE && Name[NameLength] != '\0') {
    NameLength++;
  }
  CopyMem(Key, Name, NameLength);

  for (UINTN Index = 0; Index + AML_NAME_SEG_SIZE <= AmlLength; Index++) {
    UINT8 *Place = Aml + Index;
    if (Place[0] == Key[0] && Place[1] == Key[1] && Place[2] == Key[2] && Place[3] == Key[3]) {
      return Place;
    }
  }
  return nullptr;
}
