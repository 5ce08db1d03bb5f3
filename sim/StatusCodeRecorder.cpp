/*
 * Implements the recorder behind EFI_STATUS_CODE_PROTOCOL. Install publishes the protocol on a new
 * handle and makes this object the one the static callback writes into. ReportStatusCode copies
 * each report, tags it with the image the core says is running and, for debug records, takes out
 * the error level, argument slots and format and expands them with FormatDebugRecord into Text.
 * Messages then filters the stored debug text by image.
 */
#include "StatusCodeRecorder.h"

#include <cstring>

#include "DebugRecordFormat.h"
#include "DxeCore.h"

namespace sim {

// The protocol callback is a plain function with no object pointer, so it reaches the recorder
// only through this static; one recorder receives reports at a time.
StatusCodeRecorder *StatusCodeRecorder::Active = nullptr;

// The protocol's only entry is pointed at the static callback; nothing is installed until Install.
StatusCodeRecorder::StatusCodeRecorder(DxeCore &Owner) : Core(Owner) { Protocol.ReportStatusCode = ReportStatusCode; }

StatusCodeRecorder::~StatusCodeRecorder() {
  // Clears Active only when it still names this object, so destroying an older recorder does not
  // detach a newer one that has installed since.
  if (Active == this) {
    Active = nullptr;
  }
}

void StatusCodeRecorder::Install() {
  // A second Install while a handle is held does nothing, so the protocol is never installed
  // twice.
  if (Handle == nullptr) {
    Active = this;
    Core.Install(&Handle, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &Protocol);
  }
}

// Uninstall removes the protocol but leaves Active as it is, so a caller still holding the
// callback keeps recording into this object.
void StatusCodeRecorder::Uninstall() {
  if (Handle != nullptr) {
    Core.Uninstall(Handle, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &Protocol);
    Handle = nullptr;
  }
}

std::vector<std::string> StatusCodeRecorder::Messages(const std::string &Image) const {
  std::vector<std::string> Result;
  for (const StatusCodeReport &Report : Recorded) {
    // An empty Image matches every image; non-debug reports never contribute text.
    if (Report.IsDebug && (Image.empty() || Report.Image == Image)) {
      Result.push_back(Report.Text);
    }
  }
  return Result;
}

EFI_STATUS EFIAPI StatusCodeRecorder::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, const EFI_GUID *CallerId,
                                                       EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecorder *Self = Active;
  // With no recorder installed the callback records nothing and answers EFI_DEVICE_ERROR.
  if (Self == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  StatusCodeReport Report;
  Report.Type = Type;
  Report.Value = Value;
  Report.Instance = Instance;
  Report.HasCallerId = CallerId != nullptr;
  if (CallerId != nullptr) {
    Report.CallerId = *CallerId;
  }
  Report.Image = Self->Core.ActiveImage();
  if (Data != nullptr) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Data);
    // The copy starts at the header and spans HeaderSize plus Size bytes, so Data holds the header
    // followed by the extended data.
    Report.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
    // A handler reads the record where the header says it starts, and trusts
    // nothing else: the argument slots and the format at their fixed places.
    constexpr size_t FormatOffset = sizeof(EFI_DEBUG_INFO) + sizeof(UINT64) * EFI_DEBUG_INFO_ARGUMENT_COUNT;
    // Size must exceed FormatOffset, so at least one byte of format follows the argument slots
    // before anything is read.
    if (CompareGuid(Data->Type, EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID) && Data->Size > FormatOffset) {
      const uint8_t *Info = Bytes + Data->HeaderSize;
      Report.IsDebug = true;
      std::memcpy(&Report.ErrorLevel, Info, sizeof(Report.ErrorLevel));
      std::memcpy(Report.Arguments.data(), Info + sizeof(EFI_DEBUG_INFO), sizeof(Report.Arguments));
      const auto *Format = reinterpret_cast<const char *>(Info + FormatOffset);
      // strnlen is bounded by the bytes left after FormatOffset, so a format without a terminating
      // zero stops at the end of the data.
      Report.Format.assign(Format, strnlen(Format, Data->Size - FormatOffset));
      FormatDebugRecord(Report.Format.c_str(), Report.Arguments.data(), Report.Arguments.size(),
                        [&Report](CHAR8 Character) { Report.Text.push_back(Character); });
    }
  }
  Self->Recorded.push_back(std::move(Report));
  return EFI_SUCCESS;
}

}  // namespace sim
