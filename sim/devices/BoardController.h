// The board's management controller as it answers on the SMBus at 0x66: the
// freestanding model of BoardControllerRegisters.h (shared with the OVMF
// harness) behind the simulator's SMBus device interface.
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

#include "BoardControllerRegisters.h"
#include "SmbusHostController.h"

namespace sim {

class BoardController : public SmbusDevice {
 public:
  using CapabilityBlock = std::array<uint8_t, 8>;
  using ConfigurationBlock = std::array<uint8_t, 4>;
  using InfoText = std::array<uint8_t, 16>;

  EFI_STATUS Transact(SmbusRequest &Request) override;

  void SetCapabilities(const CapabilityBlock &Bytes);
  CapabilityBlock GetCapabilities() const;
  void SetConfiguration(const ConfigurationBlock &Bytes);
  ConfigurationBlock GetConfiguration() const;
  void SetWatchdogTimeout(uint16_t Value) { Registers.WatchdogTimeout = Value; }
  uint16_t GetWatchdogTimeout() const { return Registers.WatchdogTimeout; }
  void SetAuxValue(uint16_t Value) { Registers.AuxValue = Value; }
  uint16_t GetAuxValue() const { return Registers.AuxValue; }
  // The last code written with the auxiliary code command, if any was.
  std::optional<uint8_t> LastAuxCode() const;
  // Raw text bytes, as they sit in the controller (a blank part holds 0xFF).
  void SetInfoText(const InfoText &Bytes);
  // Text padded with zero bytes to 16; longer text is cut at 16 characters.
  void SetInfoText(const std::string &Text);

  // The command answers Status and changes nothing, for reads and writes alike.
  void FailCommand(uint8_t Command, EFI_STATUS Status) { Failures[Command] = Status; }
  // Reads of the command deliver at most Bytes bytes.
  void AnswerShort(uint8_t Command, uint64_t Bytes) { ShortAnswers[Command] = Bytes; }
  void ClearFaults();

  // The auxiliary commands exist only on controllers that announce them in
  // capability byte 1 bit 1; others do not acknowledge them.
  bool HasAuxFeature() const { return BoardControllerHasAuxFeature(Registers); }

 private:
  BOARD_CONTROLLER_STATE Registers{};
  std::map<uint8_t, EFI_STATUS> Failures;
  std::map<uint8_t, uint64_t> ShortAnswers;
};

}  // namespace sim
