// Helpers every suite on the simulated board shares: the board's variables
// under the test-side names and GUIDs of FixedNumbers.h, and queries over the
// trace.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Board.h"
#include "FixedNumbers.h"
#include "TestBytes.h"

namespace boardtest {

inline EFI_GUID AsGuid(const fixed::GuidBytes &Bytes) {
  EFI_GUID Guid;
  static_assert(sizeof(Guid) == sizeof(Bytes), "a GUID is 16 bytes");
  std::memcpy(&Guid, Bytes.data(), sizeof(Guid));
  return Guid;
}

// ---- The board's variables, under their fixed names and vendors ------------------------

inline void SetSetup(sim::DxeCore &Core, Bytes Data, UINT32 Attributes = sim::NV_BS_RT) {
  Core.Variables().Set(fixed::setup::kName, AsGuid(fixed::setup::kGuid), std::move(Data), Attributes);
}
inline void SetAmdSetup(sim::DxeCore &Core, Bytes Data, UINT32 Attributes = sim::NV_BS_RT) {
  Core.Variables().Set(fixed::amd_setup::kName, AsGuid(fixed::amd_setup::kGuid), std::move(Data), Attributes);
}
inline void SetPowerUpSetting(sim::DxeCore &Core, Bytes Data) {
  Core.Variables().Set(fixed::power_up::kName, AsGuid(fixed::power_up::kGuid), std::move(Data));
}
inline void EraseSetup(sim::DxeCore &Core) {
  Core.Variables().Erase(fixed::setup::kName, AsGuid(fixed::setup::kGuid));
}
inline const sim::Variable *StoredSetup(sim::DxeCore &Core) {
  return Core.Variables().Find(fixed::setup::kName, AsGuid(fixed::setup::kGuid));
}
inline const sim::Variable *StoredAmdSetup(sim::DxeCore &Core) {
  return Core.Variables().Find(fixed::amd_setup::kName, AsGuid(fixed::amd_setup::kGuid));
}

// ---- Trace queries ----------------------------------------------------------------------

// Register accesses inside [Base, Base + Size), in order.
inline std::vector<sim::RegisterAccess> RegisterAccessesIn(const sim::Trace &Log, uint64_t Base, uint64_t Size) {
  std::vector<sim::RegisterAccess> Result;
  for (const auto &Access : Log.Registers) {
    if (Access.Address >= Base && Access.Address - Base < Size) {
      Result.push_back(Access);
    }
  }
  return Result;
}

// Calls of one service that one image's code made.
inline size_t CallsBy(const sim::Trace &Log, const std::string &Service, const std::string &Image) {
  size_t Count = 0;
  for (const auto &Call : Log.CallsTo(Service)) {
    Count += Call.Image == Image ? 1 : 0;
  }
  return Count;
}

// Calls of one service that returned EFI_SUCCESS.
inline size_t SuccessfulCalls(const sim::Trace &Log, const std::string &Service) {
  size_t Count = 0;
  for (const auto &Call : Log.CallsTo(Service)) {
    Count += Call.Status == EFI_SUCCESS ? 1 : 0;
  }
  return Count;
}

// LocateProtocol calls for one protocol, whoever made them.
inline size_t LookupsOf(const sim::Trace &Log, const EFI_GUID &Guid) {
  size_t Count = 0;
  for (const auto &Call : Log.CallsTo("LocateProtocol")) {
    Count += Call.Detail == sim::GuidName(Guid) ? 1 : 0;
  }
  return Count;
}

// SMBus transactions with one command code and operation, in order.
inline std::vector<sim::SmbusTransaction> TransactionsWith(const sim::Trace &Log, uint64_t Command,
                                                           EFI_SMBUS_OPERATION Operation) {
  std::vector<sim::SmbusTransaction> Result;
  for (const auto &Tx : Log.Smbus) {
    if (Tx.Command == Command && Tx.Operation == Operation) {
      Result.push_back(Tx);
    }
  }
  return Result;
}

}  // namespace boardtest
