// The board's management controller as it answers on the SMBus at 0x66.
//
// It speaks block transactions only, one command code per register, and holds
// each register in its own layout: the capability block (8 bytes), the
// configuration block (4 bytes, numbered in the order a read returns them),
// the watchdog timeout and the auxiliary value (16 bits, high byte first on
// the wire), the last auxiliary code it received and a 16-byte information
// text. A configuration write carries the bytes in the order 2, 1, 0, 3; the
// controller puts them back into its own order.
//
// Failures as real parts show them can be set up per command: an error status
// instead of an answer, or a read answered with fewer bytes than the block
// holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "SmbusHostController.h"

namespace sim {

class BoardController : public SmbusDevice {
 public:
  using CapabilityBlock = std::array<uint8_t, 8>;
  using ConfigurationBlock = std::array<uint8_t, 4>;
  using InfoText = std::array<uint8_t, 16>;

  EFI_STATUS Transact(SmbusRequest &Request) override;

  void SetCapabilities(const CapabilityBlock &Bytes) { Capabilities = Bytes; }
  const CapabilityBlock &GetCapabilities() const { return Capabilities; }
  void SetConfiguration(const ConfigurationBlock &Bytes) { Configuration = Bytes; }
  const ConfigurationBlock &GetConfiguration() const { return Configuration; }
  void SetWatchdogTimeout(uint16_t Value) { WatchdogTimeout = Value; }
  uint16_t GetWatchdogTimeout() const { return WatchdogTimeout; }
  void SetAuxValue(uint16_t Value) { AuxValue = Value; }
  uint16_t GetAuxValue() const { return AuxValue; }
  // The last code written with the auxiliary code command, if any was.
  std::optional<uint8_t> LastAuxCode() const { return AuxCode; }
  // Raw text bytes, as they sit in the controller (a blank part holds 0xFF).
  void SetInfoText(const InfoText &Bytes) { Info = Bytes; }
  // Text padded with zero bytes to 16; longer text is cut at 16 characters.
  void SetInfoText(const std::string &Text);

  // The command answers Status and changes nothing, for reads and writes alike.
  void FailCommand(uint8_t Command, EFI_STATUS Status) { Failures[Command] = Status; }
  // Reads of the command deliver at most Bytes bytes.
  void AnswerShort(uint8_t Command, uint64_t Bytes) { ShortAnswers[Command] = Bytes; }
  void ClearFaults();

  // The auxiliary commands exist only on controllers that announce them in
  // capability byte 1 bit 1; others do not acknowledge them.
  bool HasAuxFeature() const { return (Capabilities[1] & 0x02) != 0; }

 private:
  EFI_STATUS Read(uint8_t Command, SmbusRequest &Request);
  EFI_STATUS Write(uint8_t Command, const SmbusRequest &Request);

  CapabilityBlock Capabilities{};
  ConfigurationBlock Configuration{};
  uint16_t WatchdogTimeout = 0;
  uint16_t AuxValue = 0;
  std::optional<uint8_t> AuxCode;
  InfoText Info{};
  std::map<uint8_t, EFI_STATUS> Failures;
  std::map<uint8_t, uint64_t> ShortAnswers;
};

}  // namespace sim
