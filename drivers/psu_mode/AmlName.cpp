/*
 * Forwards to FindAmlNameSeg, with the name and length arguments in swapped order.
 */
#include "AmlName.h"

UINT8 *FindAmlName(UINT8 *Aml, const CHAR8 *Name, UINTN AmlLength) { return FindAmlNameSeg(Aml, AmlLength, Name); }
