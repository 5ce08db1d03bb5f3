// Stable names for host addresses in the boot report and its trace.
#include <cctype>
#include <cstring>

#include "BootReport.h"
#include "NvsAreaProtocol.h"

namespace sim {

// Tries, in order, the NVS page of each NVS_AREA_PROTOCOL instance, the installed ACPI tables,
// each image's handle, loaded-image interface and range, and then the allocations. The first match
// wins, so an address inside both an image and an allocation is named after the image. Only an
// address nothing holds gets a remembered number or plain hex.
std::string BootReport::AddressName(uint64_t Address) {
  // Empty at offset zero, so a table's first byte reads "DSDT table" and 0x24 bytes in reads "DSDT
  // table+" followed by Hex(0x24).
  auto Plus = [](uint64_t Offset) { return Offset == 0 ? std::string() : "+" + Hex(Offset); };
  for (EFI_HANDLE Handle : TheCore.HandlesWith(NVS_AREA_PROTOCOL_GUID)) {
    auto *Nvs = static_cast<const NVS_AREA_PROTOCOL *>(TheCore.Find(Handle, NVS_AREA_PROTOCOL_GUID));
    if (Address >= Nvs->Area && Address < Nvs->Area + EFI_PAGE_SIZE) {
      return "NVS page" + Plus(Address - Nvs->Area);
    }
  }
  for (size_t Index = 0; Index < TheCore.Acpi().Count(); Index++) {
    auto Start = reinterpret_cast<uint64_t>(TheCore.Acpi().Table(Index));
    if (Address >= Start && Address < Start + TheCore.Acpi().Original(Index).size()) {
      // Five zeroed bytes, so the four copied signature bytes end up NUL-terminated.
      char Sig[5] = {};
      std::memcpy(Sig, TheCore.Acpi().Table(Index), 4);
      return std::string(Sig) + " table" + Plus(Address - Start);
    }
  }
  for (const auto &Image : TheCore.Images()) {
    if (reinterpret_cast<uint64_t>(Image->Handle) == Address) {
      return Image->Name + " image handle";
    }
    if (reinterpret_cast<uint64_t>(&Image->Protocol) == Address) {
      return Image->Name + " loaded-image interface";
    }
    if (Image->Contains(reinterpret_cast<const void *>(Address))) {
      return Image->Name + Plus(Address - Image->Low);
    }
  }
  const auto &Allocations = TheCore.Allocations();
  for (size_t Index = 0; Index < Allocations.size(); Index++) {
    auto Start = reinterpret_cast<uint64_t>(Allocations[Index].Address);
    if (Address >= Start && Address < Start + Allocations[Index].Size) {
      // The number is the allocation's position plus one, shared by pools and pages: the third
      // allocation is "pool #3" or "pages #3".
      return std::string(Allocations[Index].Pages ? "pages #" : "pool #") + std::to_string(Index + 1) +
             Plus(Address - Start);
    }
  }
  // Numbered keeps every name handed out, so an address keeps one number across the whole report
  // and trace.
  auto Known = Numbered.find(Address);
  if (Known != Numbered.end()) {
    return Known->second;
  }
  if (TheCore.IsHandle(reinterpret_cast<EFI_HANDLE>(Address))) {
    return Numbered[Address] = "handle #" + std::to_string(NextHandle++);
  }
  // A value that fits in 32 bits is left as hex and never remembered.
  if (Address > 0xFFFFFFFF) {
    return Numbered[Address] = "address #" + std::to_string(NextAddress++);
  }
  return Hex(Address);
}

// A name that begins with "0x" is thrown away and the token kept, so unnamed values keep their own
// digits.
std::string BootReport::Rewrite(const std::string &Text) {
  std::string Result;
  size_t Index = 0;
  while (Index < Text.size()) {
    size_t Start = Text.find("0x", Index);
    if (Start == std::string::npos) {
      break;
    }
    size_t End = Start + 2;
    while (End < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[End]))) {
      End++;
    }
    Result.append(Text, Index, Start - Index);
    // Register addresses and values are 32-bit at most and not host memory;
    // eight digits or more may be an address.
    std::string Token = Text.substr(Start, End - Start);
    // Ten to eighteen characters means 8 to 16 digits after "0x": "0x1F" stays, "0x12345678" is
    // looked up, and stoull never sees more than 64 bits.
    if (End - Start >= 10 && End - Start <= 18) {
      std::string Name = AddressName(std::stoull(Token.substr(2), nullptr, 16));
      Result += Name.rfind("0x", 0) == 0 ? Token : Name;
    } else {
      Result += Token;
    }
    Index = End;
  }
  // Copies the text after the last token, or all of it when there is no "0x".
  Result.append(Text, Index, std::string::npos);
  return Result;
}

// Rewriting may number new addresses, so numbers follow the order in which lines first mention
// them.
std::vector<std::string> BootReport::TraceLines() {
  std::vector<std::string> Lines = TheCore.Log().Lines();
  for (auto &Line : Lines) {
    Line = Rewrite(Line);
  }
  return Lines;
}

}  // namespace sim
