/*
 * Queries over the recorded trace and its rendering as report lines, plus the naming helpers used
 * in those lines. Every record kind carries a Seq taken from NextSeq, and Lines merges the
 * separate vectors back into that one order through a map keyed by Seq. Hex, StatusName, GuidName
 * and SmbusOperationName turn raw values into the text used in the lines; GUID names come from a
 * process-wide list that RegisterGuidName extends.
 */
#include "Trace.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "uefi/StatusNames.h"

namespace sim {

void Trace::Clear() {
  // Seq is not reset, so records made after a Clear continue the numbering rather than restarting
  // at 0.
  Calls.clear();
  Registers.clear();
  Smbus.clear();
  Stalls.clear();
  Entries.clear();
  Notes.clear();
}

std::vector<ServiceCall> Trace::CallsTo(const std::string &Service) const {
  // Compares service names exactly, so "SmbusHc.Execute" and "Execute" are different services.
  std::vector<ServiceCall> Result;
  std::copy_if(Calls.begin(), Calls.end(), std::back_inserter(Result),
               [&](const ServiceCall &Call) { return Call.Service == Service; });
  return Result;
}

size_t Trace::CountCalls(const std::string &Service) const {
  return std::count_if(Calls.begin(), Calls.end(), [&](const ServiceCall &Call) { return Call.Service == Service; });
}

uint64_t Trace::TotalStallUs() const {
  uint64_t Total = 0;
  for (const auto &Stall : Stalls) {
    // Stalls are summed in microseconds as recorded; overlapping stalls would simply add.
    Total += Stall.Microseconds;
  }
  return Total;
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  // Digits is a minimum width padded with zeros and 0 means no padding: Hex(0x1F, 4) gives
  // "0x001F", Hex(0xAB) gives "0xAB".
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// Renders bytes as two-digit uppercase hex separated by single spaces, e.g. {0x01, 0xA2} becomes
// "01 A2"; an empty vector gives "".
static std::string Bytes(const std::vector<uint8_t> &Data) {
  std::string Text;
  for (uint8_t Byte : Data) {
    char Part[4];
    std::snprintf(Part, sizeof(Part), "%02X", Byte);
    if (!Text.empty()) {
      Text += ' ';
    }
    Text += Part;
  }
  return Text;
}

std::vector<std::string> Trace::Lines() const {
  // Keyed by Seq so the merged lines come out in the order events happened whatever their kind; a
  // Seq used twice keeps whichever line was stored last.
  std::map<uint64_t, std::string> Ordered;
  char Stamp[32];
  auto At = [&](uint64_t TimeUs) {
    // Microseconds shown as milliseconds with three decimals in a ten-wide field: 1500 us becomes
    // "[     1.500 ms] ".
    std::snprintf(Stamp, sizeof(Stamp), "[%10.3f ms] ", TimeUs / 1000.0);
    return std::string(Stamp);
  };
  for (const auto &Call : Calls) {
    // An empty Image marks a call from the harness, so no "image: " prefix is written.
    Ordered[Call.Seq] = At(Call.TimeUs) + (Call.Image.empty() ? "" : Call.Image + ": ") + Call.Service + "(" +
                        Call.Detail + ") = " + StatusName(Call.Status) + (Call.Injected ? " [injected]" : "");
  }
  for (const auto &Access : Registers) {
    // "MMIO read " carries a trailing space to line up with "MMIO write"; the width is printed in
    // bits and the value padded to two hex digits per byte, so a 4-byte access shows 32 and eight
    // digits.
    Ordered[Access.Seq] = At(Access.TimeUs) + (Access.Write ? "MMIO write" : "MMIO read ") +
                          std::to_string(Access.Width * 8) + " " + Hex(Access.Address) + " " +
                          (Access.Write ? "<- " : "-> ") + Hex(Access.Value, Access.Width * 2);
  }
  for (const auto &Tx : Smbus) {
    std::string Line = At(Tx.TimeUs) + "SMBus[" + Hex(Tx.IoBase, 4) + "] dev " + Hex(Tx.Address, 2) + " cmd " +
                       Hex(Tx.Command, 2) + " " + SmbusOperationName(Tx.Operation) + " len " +
                       std::to_string(Tx.LengthIn);
    if (!Tx.Sent.empty()) {
      Line += " sent [" + Bytes(Tx.Sent) + "]";
    }
    if (!Tx.Received.empty()) {
      Line += " received [" + Bytes(Tx.Received) + "]";
    }
    Ordered[Tx.Seq] = Line + " = " + StatusName(Tx.Status);
  }
  for (const auto &Stall : Stalls) {
    Ordered[Stall.Seq] = At(Stall.TimeUs) + "Stall " + std::to_string(Stall.Microseconds) + " us";
  }
  for (const auto &Note : Notes) {
    // Notes are inserted verbatim, with no timestamp, at the position their Seq gives them.
    Ordered[Note.first] = Note.second;
  }
  std::vector<std::string> Result;
  for (auto &Entry : Ordered) {
    Result.push_back(std::move(Entry.second));
  }
  return Result;
}

std::string StatusName(EFI_STATUS Status) {
  const CHAR8 *Name = EfiStatusName(Status);
  // A status with no known name falls back to its full 16-digit hex value.
  return Name != nullptr ? Name : Hex(Status, 16);
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  // The usual registry form, 8-4-4-4-12 uppercase hex digits; 36 characters plus the terminator
  // fit in the 40-byte buffer.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

namespace {

// The platform's GUIDs; a board adds its own with RegisterGuidName.
std::vector<std::pair<EFI_GUID, std::string>> &KnownGuids() {
  // A function-local static, so the list is built on first use and is already filled when a
  // registration from another translation unit runs.
  static std::vector<std::pair<EFI_GUID, std::string>> Known = {
      {EFI_SMBUS_HC_PROTOCOL_GUID, "EFI_SMBUS_HC_PROTOCOL"},
      {EFI_ACPI_SDT_PROTOCOL_GUID, "EFI_ACPI_SDT_PROTOCOL"},
      {PCD_PROTOCOL_GUID, "PCD_PROTOCOL"},
      {EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
      {{0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}, "EFI_LOADED_IMAGE_PROTOCOL"},
      {EFI_EVENT_READY_TO_BOOT_GUID, "ReadyToBoot"},
  };
  return Known;
}

}  // namespace

void RegisterGuidName(const EFI_GUID &Guid, const std::string &Name) {
  // Linear search: a GUID already listed gets its name replaced, otherwise it is appended, so each
  // GUID has at most one name.
  for (auto &Entry : KnownGuids()) {
    if (CompareGuid(Entry.first, Guid)) {
      Entry.second = Name;
      return;
    }
  }
  KnownGuids().push_back({Guid, Name});
}

std::string GuidName(const EFI_GUID &Guid) {
  for (const auto &Entry : KnownGuids()) {
    if (CompareGuid(Entry.first, Guid)) {
      return Entry.second;
    }
  }
  return GuidText(Guid);
}

std::string SmbusOperationName(EFI_SMBUS_OPERATION Operation) {
  static const char *Names[] = {"QuickRead", "QuickWrite", "ReceiveByte", "SendByte",  "ReadByte",
                                "WriteByte", "ReadWord",   "WriteWord",   "ReadBlock", "WriteBlock",
                                "ProcessCall", "BWBRProcessCall"};
  // Names follow the enumeration order up to EfiSmbusBWBRProcessCall; any larger value is shown as
  // "Operation" plus its number, e.g. 12 gives "Operation12".
  return Operation <= EfiSmbusBWBRProcessCall ? Names[Operation] : "Operation" + std::to_string(Operation);
}

}  // namespace sim
