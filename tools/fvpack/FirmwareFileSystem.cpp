/*
 * Implements the registry-format text form of a GUID, the byte sums that FFS file headers and file
 * data must satisfy, and the UTF-16 encoding that UI and VERSION sections carry. FfsHeaderChecksum
 * and FfsFileChecksum are both built on Sum8, and the functions keep no state between calls.
 */
#include "FirmwareFileSystem.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fvpack {

// Comparing all 16 bytes at once works because Guid has no padding, as its size is asserted to be
// 16.
bool Guid::operator==(const Guid &Other) const { return std::memcmp(this, &Other, sizeof(Guid)) == 0; }

std::string Guid::ToString() const {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Data1, Data2, Data3, Data4[0],
                Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return Text;
}

Guid Guid::Parse(const std::string &Text) {
  // 8-4-4-4-12 hexadecimal digits.
  static const size_t Dashes[] = {8, 13, 18, 23};
  // The text must be exactly 36 characters, with dashes at 8, 13, 18 and 23 and hex digits
  // everywhere else, so stoull below never sees a sign, a 0x prefix or a space.
  bool WellFormed = Text.size() == 36;
  for (size_t Index = 0; WellFormed && Index < Text.size(); Index++) {
    bool IsDashPlace = Index == Dashes[0] || Index == Dashes[1] || Index == Dashes[2] || Index == Dashes[3];
    WellFormed = IsDashPlace ? Text[Index] == '-' : std::isxdigit(static_cast<unsigned char>(Text[Index])) != 0;
  }
  if (!WellFormed) {
    throw FormatError("not a GUID in registry format: '" + Text + "'");
  }
  auto Hex = [&](size_t Offset, size_t Digits) { return std::stoull(Text.substr(Offset, Digits), nullptr, 16); };
  Guid Value;
  Value.Data1 = uint32_t(Hex(0, 8));
  Value.Data2 = uint16_t(Hex(9, 4));
  Value.Data3 = uint16_t(Hex(14, 4));
  // Data4 takes the fourth group as two bytes and the last twelve digits as six bytes, read two
  // digits at a time from offset 24.
  Value.Data4[0] = uint8_t(Hex(19, 2));
  Value.Data4[1] = uint8_t(Hex(21, 2));
  for (size_t Index = 0; Index < 6; Index++) {
    Value.Data4[2 + Index] = uint8_t(Hex(24 + 2 * Index, 2));
  }
  return Value;
}

uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = uint8_t(Sum + Data[Index]);
  }
  return Sum;
}

uint16_t Sum16(const uint8_t *Data, size_t Size) {
  uint16_t Sum = 0;
  // Steps by two only while a whole word remains, so an odd trailing byte is not summed.
  for (size_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum = uint16_t(Sum + (Data[Index] | Data[Index + 1] << 8));
  }
  return Sum;
}

uint8_t FfsHeaderChecksum(const uint8_t *Header, size_t HeaderSize) {
  uint8_t Sum = Sum8(Header, HeaderSize);
  // Takes out the two checksums and the state, which change after the header is built. For
  // example, if the remaining bytes sum to 0x30 the result is 0xD0, and 0x30 + 0xD0 wraps to 0.
  Sum = uint8_t(Sum - Header[offsetof(FfsFileHeader, HeaderChecksum)] - Header[offsetof(FfsFileHeader, FileChecksum)] -
                Header[offsetof(FfsFileHeader, State)]);
  return uint8_t(0 - Sum);
}

uint8_t FfsFileChecksum(uint8_t Attributes, const uint8_t *Data, size_t Size) {
  if ((Attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    return FFS_FIXED_CHECKSUM;
  }
  return uint8_t(0 - Sum8(Data, Size));
}

Bytes Utf16Z(const std::string &Ascii) {
  Bytes Out;
  for (char Character : Ascii) {
    if (static_cast<unsigned char>(Character) < 0x20 || static_cast<unsigned char>(Character) > 0x7E) {
      throw FormatError("only printable ASCII goes into a UI or VERSION string: '" + Ascii + "'");
    }
    Out.push_back(uint8_t(Character));
    Out.push_back(0);
  }
  // Two zero bytes close the string, so "AB" becomes 41 00 42 00 00 00 and an empty string becomes
  // just two zeros.
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

}  // namespace fvpack
