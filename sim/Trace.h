// What the simulated board saw, in order: firmware service calls, register
// accesses, SMBus transactions and stalls, each stamped with the simulated
// time. Tests assert on the typed records; the front end prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

struct ServiceCall {
  uint64_t Seq;
  uint64_t TimeUs;
  std::string Image;    // image whose code made the call ("" for the harness)
  std::string Service;  // e.g. "AllocatePages", "SmbusHc.Execute"
  std::string Detail;
  EFI_STATUS Status;
  bool Injected;        // the status was a fault injected by the test
};

struct RegisterAccess {
  uint64_t Seq;
  uint64_t TimeUs;
  bool Write;
  unsigned Width;  // bytes: 1 or 4
  uint64_t Address;
  uint32_t Value;
};

struct SmbusTransaction {
  uint64_t Seq;
  uint64_t TimeUs;
  uint16_t IoBase;  // the controller the host controller driver was pointed at
  uint8_t Address;  // 7-bit device address
  uint64_t RawAddress;  // the whole EFI_SMBUS_DEVICE_ADDRESS as passed
  uint64_t Command;
  EFI_SMBUS_OPERATION Operation;
  bool PecCheck;
  uint64_t LengthIn;
  uint64_t LengthOut;
  std::vector<uint8_t> Sent;      // bytes a write carried
  std::vector<uint8_t> Received;  // bytes a read delivered
  EFI_STATUS Status;
};

// One firmware service call that fault injection can fail, numbered per
// service from 1 exactly as FaultPlan counts it, so a recorded run names every
// call a later run can make fail.
struct ServiceEntry {
  std::string Service;
  unsigned Number;    // per-service call number, 1-based
  std::string Image;  // image whose code made the call ("" for the harness)
  size_t FirstCall;   // index in Calls at entry: the call's own record follows
};

struct StallRecord {
  uint64_t Seq;
  uint64_t TimeUs;  // time at the start of the stall
  uint64_t Microseconds;
};

class Trace {
 public:
  std::vector<ServiceCall> Calls;
  std::vector<RegisterAccess> Registers;
  std::vector<SmbusTransaction> Smbus;
  std::vector<StallRecord> Stalls;
  std::vector<ServiceEntry> Entries;
  std::vector<std::pair<uint64_t, std::string>> Notes;  // (seq, text)

  uint64_t NextSeq() { return Seq++; }
  void Clear();

  // Calls of one service, in order.
  std::vector<ServiceCall> CallsTo(const std::string &Service) const;
  size_t CountCalls(const std::string &Service) const;
  uint64_t TotalStallUs() const;

  // Everything in order, one line each, for reports.
  std::vector<std::string> Lines() const;

 private:
  uint64_t Seq = 0;
};

std::string StatusName(EFI_STATUS Status);
std::string GuidText(const EFI_GUID &Guid);
// A registered name (the platform's GUIDs are known from the start), else the GUID.
std::string GuidName(const EFI_GUID &Guid);
// Names a GUID in traces and reports from now on; a second name replaces the first.
void RegisterGuidName(const EFI_GUID &Guid, const std::string &Name);
std::string Hex(uint64_t Value, int Digits = 0);
std::string SmbusOperationName(EFI_SMBUS_OPERATION Operation);

}  // namespace sim
