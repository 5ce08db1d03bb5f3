// EFI_STATUS_CODE_PROTOCOL as the platform's status-code router provides it,
// recording every status code with the image whose code reported it. Debug
// records (EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID data) are also printed at
// once, as a platform's handler prints them to its log. Not installed by the
// core: a test that wants the DEBUG images' messages installs it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "uefi/StatusCode.h"
#include "uefi/Uefi.h"

namespace sim {

class DxeCore;

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE Type = 0;
  EFI_STATUS_CODE_VALUE Value = 0;
  UINT32 Instance = 0;
  bool HasCallerId = false;
  EFI_GUID CallerId{};
  std::string Image;             // the image whose code was running
  std::vector<uint8_t> Data;     // header and extended data, as reported
  bool IsDebug = false;          // the data is a debug record
  UINT32 ErrorLevel = 0;
  std::array<UINT64, EFI_DEBUG_INFO_ARGUMENT_COUNT> Arguments{};
  std::string Format;
  std::string Text;              // the message as a handler prints it
};

class StatusCodeRecorder {
 public:
  explicit StatusCodeRecorder(DxeCore &Core);
  ~StatusCodeRecorder();
  StatusCodeRecorder(const StatusCodeRecorder &) = delete;
  StatusCodeRecorder &operator=(const StatusCodeRecorder &) = delete;

  void Install();
  void Uninstall();
  const std::vector<StatusCodeReport> &Reports() const { return Recorded; }
  // The debug messages' text, in order, optionally of one image only.
  std::vector<std::string> Messages(const std::string &Image = "") const;

 private:
  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                            const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data);
  DxeCore &Core;
  EFI_STATUS_CODE_PROTOCOL Protocol{};
  EFI_HANDLE Handle = nullptr;
  std::vector<StatusCodeReport> Recorded;
  static StatusCodeRecorder *Active;
};

}  // namespace sim
