/*
 * Wraps a SMART_BATTERY_DEVICE for the simulated bus. It maps the State enum onto the presence
 * field and counts and records traffic around each SmartBatteryAnswer call.
 */
#include "SmartBattery.h"

#include <stdexcept>

namespace sim {

void SmartBatteryDevice::SetState(State NewState) {
  Registers.Presence = NewState == State::Present  ? SmartBatteryPresent
                       : NewState == State::Absent ? SmartBatteryAbsent
                                                   : SmartBatteryFailing;
}

SmartBatteryDevice::State SmartBatteryDevice::GetState() const {
  return Registers.Presence == SmartBatteryPresent  ? State::Present
         : Registers.Presence == SmartBatteryAbsent ? State::Absent
                                                    : State::Failing;
}

void SmartBatteryDevice::SetWord(uint8_t Command, uint16_t Value) {
  if (!SmartBatterySetWord(Registers, Command, Value)) {
    // The model holds at most SMART_BATTERY_WORD_MAX distinct registers; updating a register that
    // already exists never throws.
    throw std::length_error("smart-battery device: no room for another register");
  }
}

EFI_STATUS SmartBatteryDevice::Transact(SmbusRequest &Request) {
  Count++;
  UINTN Length = Request.Length;
  size_t BlocksBefore = Registers.BlockWrites;
  EFI_STATUS Status = SmartBatteryAnswer(Registers, Request.Command, Request.Operation, &Length, Request.Buffer);
  // A completed block write shows up as a change in the model's counter. Its bytes are then copied
  // from the caller's buffer at the requested length.
  if (Registers.BlockWrites != BlocksBefore) {
    Blocks.emplace_back(Request.Buffer, Request.Buffer + Request.Length);
  }
  Request.Length = Length;
  return Status;
}

}  // namespace sim
