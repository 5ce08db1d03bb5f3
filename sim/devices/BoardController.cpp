/*
 * Puts a BOARD_CONTROLLER_STATE on the simulated SMBus. The setters and getters copy whole
 * register blocks in and out. Transact checks each request against the injected faults before
 * handing it to BoardControllerAnswer, which decides what each register does. Failures and
 * ShortAnswers stay in force across transactions until ClearFaults empties both.
 */
#include "BoardController.h"

#include <algorithm>

namespace sim {

void BoardController::SetCapabilities(const CapabilityBlock &Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), Registers.Capabilities);
}

BoardController::CapabilityBlock BoardController::GetCapabilities() const {
  CapabilityBlock Bytes;
  std::copy_n(Registers.Capabilities, Bytes.size(), Bytes.begin());
  return Bytes;
}

void BoardController::SetConfiguration(const ConfigurationBlock &Bytes) {
  std::copy(Bytes.begin(), Bytes.end(), Registers.Configuration);
}

BoardController::ConfigurationBlock BoardController::GetConfiguration() const {
  ConfigurationBlock Bytes;
  std::copy_n(Registers.Configuration, Bytes.size(), Bytes.begin());
  return Bytes;
}

std::optional<uint8_t> BoardController::LastAuxCode() const {
  return Registers.AuxCodeReceived ? std::optional<uint8_t>(Registers.AuxCode) : std::nullopt;
}

void BoardController::SetInfoText(const InfoText &Bytes) { std::copy(Bytes.begin(), Bytes.end(), Registers.Info); }

void BoardController::SetInfoText(const std::string &Text) {
  // Zeroing first pads short text, so "AB" leaves bytes 2 to 15 at 0, while a 20-character string
  // keeps only its first 16.
  std::fill(std::begin(Registers.Info), std::end(Registers.Info), 0);
  std::copy_n(Text.begin(), std::min(Text.size(), sizeof(Registers.Info)), Registers.Info);
}

void BoardController::ClearFaults() {
  Failures.clear();
  ShortAnswers.clear();
}

EFI_STATUS BoardController::Transact(SmbusRequest &Request) {
  // A command code wider than one byte cannot name a register, so it fails before any configured
  // fault is looked up.
  if (Request.Command > 0xFF) {
    return EFI_DEVICE_ERROR;
  }
  auto Command = static_cast<uint8_t>(Request.Command);
  // A configured failure takes priority over the PEC check and leaves the registers unchanged.
  auto Failure = Failures.find(Command);
  if (Failure != Failures.end()) {
    return Failure->second;
  }
  // The controller sends no packet error code, so a transaction that expects
  // one never checks out.
  if (Request.PecCheck) {
    return EFI_DEVICE_ERROR;
  }
  auto Short = ShortAnswers.find(Command);
  // Without AnswerShort the limit is the largest UINTN, so only the register size and the caller's
  // room bound a read. With a limit of 3, a capability read with room for 8 delivers 3 bytes and
  // returns Length 3.
  UINTN Limit = Short != ShortAnswers.end() ? Short->second : ~static_cast<UINTN>(0);
  UINTN Length = Request.Length;
  EFI_STATUS Status = BoardControllerAnswer(Registers, Command, Request.Operation, &Length, Request.Buffer, Limit);
  Request.Length = Length;
  return Status;
}

}  // namespace sim
