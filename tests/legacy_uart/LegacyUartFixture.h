// The two builds of the legacy UART driver on the simulated board.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Board.h"
#include "BoardTestSupport.h"
#include "SerialPortInfoProtocol.h"

namespace legacy_uart {

struct Port {
  const char *Driver;
  size_t Uart;             // index of the board's UART model
  uint64_t RegisterBase;
  size_t EnableOffset;     // in AmdSetup
  UINTN PcdToken;
  uint8_t Instance;
  std::vector<uint8_t> DevicePath;
};

inline std::ostream &operator<<(std::ostream &Out, const Port &P) { return Out << P.Driver; }

inline const std::vector<Port> &Ports() {
  static const std::vector<Port> All = {
      {"LegacyUart0Dxe", 0, fixed::serial::kUart0Base, fixed::amd_setup::kUart0Enable, fixed::serial::kPcdTokenUart0, 0,
       {0x01, 0x04, 0x14, 0x00, 0xDE, 0x77, 0x83, 0xFC, 0xDA, 0xA3, 0x1C, 0x42, 0xA4, 0x55,
        0xE1, 0x11, 0xBA, 0xA6, 0x79, 0xE9, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05,
        0x00, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00}},
      {"LegacyUart1Dxe", 1, fixed::serial::kUart1Base, fixed::amd_setup::kUart1Enable, fixed::serial::kPcdTokenUart1, 1,
       {0x01, 0x04, 0x14, 0x00, 0x2B, 0x5F, 0x8B, 0x1B, 0x5A, 0x60, 0x09, 0x4D, 0xAF, 0xDA,
        0x84, 0x2C, 0x39, 0x33, 0xA0, 0x50, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x01, 0x05,
        0x01, 0x00, 0x00, 0x00, 0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00}},
  };
  return All;
}

// Register offsets of the 16550 set at a stride of 4.
constexpr uint64_t DLL = 0x00, DLM = 0x04, IER = 0x04, IIR = 0x08, FCR = 0x08, LCR = 0x0C, MCR = 0x10, LSR = 0x14;

// One byte access to the UART's block, by offset.
struct Access {
  bool Write;
  uint64_t Offset;
  uint32_t Value;
  bool operator==(const Access &Other) const {
    return Write == Other.Write && Offset == Other.Offset && Value == Other.Value;
  }
};
inline std::ostream &operator<<(std::ostream &Out, const Access &A) {
  return Out << (A.Write ? "W " : "R ") << sim::Hex(A.Offset, 2) << " " << sim::Hex(A.Value, 2);
}
inline Access Rd(uint64_t Offset, uint32_t Value) { return {false, Offset, Value}; }
inline Access Wr(uint64_t Offset, uint32_t Value) { return {true, Offset, Value}; }

// The eight programming writes, in order.
inline std::vector<Access> ProgrammingWrites() {
  return {Wr(LCR, 0x80), Wr(DLM, 0x00), Wr(DLL, 0x1A), Wr(LCR, 0x03),
          Wr(FCR, 0x00), Wr(FCR, 0x01), Wr(IER, 0x00), Wr(MCR, 0x00)};
}

// AmdSetup of Size bytes, all 0 but the port's enable byte (if it fits).
inline void SetAmdSetup(sim::Board &Board, const Port &P, uint8_t Enable, size_t Size = fixed::amd_setup::kSize) {
  std::vector<uint8_t> Data(Size, 0);
  if (P.EnableOffset < Size) {
    Data[P.EnableOffset] = Enable;
  }
  boardtest::SetAmdSetup(Board.Core(), Data);
}

class LegacyUart : public ::testing::Test {
 protected:
  sim::DxeCore &Core() { return Board.Core(); }

  void SetAmdSetup(const Port &P, uint8_t Enable, size_t Size = fixed::amd_setup::kSize) {
    legacy_uart::SetAmdSetup(Board, P, Enable, Size);
  }

  sim::LoadedImage &Load(const Port &P) {
    return Core().LoadImage(std::string(IMAGE_DIR "/") + P.Driver + ".so", P.Driver);
  }

  // Accesses to the port's register block, in order; every one must be a
  // single byte.
  std::vector<Access> UartAccesses(const Port &P) {
    std::vector<Access> Result;
    for (const auto &R : boardtest::RegisterAccessesIn(Core().Log(), P.RegisterBase, 0x1000)) {
      EXPECT_EQ(R.Width, 1u) << "UART registers are accessed a byte at a time";
      Result.push_back({R.Write, R.Address - P.RegisterBase, R.Value});
    }
    return Result;
  }

  // The serial-port description a driver installed, with its device path.
  struct Installed {
    EFI_HANDLE Handle = nullptr;
    SERIAL_PORT_INFO_PROTOCOL *Info = nullptr;
    std::vector<uint8_t> DevicePath;
  };
  std::vector<Installed> Descriptions() {
    std::vector<Installed> Result;
    for (EFI_HANDLE Handle : Core().HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID)) {
      Installed Entry;
      Entry.Handle = Handle;
      Entry.Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Core().Find(Handle, SERIAL_PORT_INFO_PROTOCOL_GUID));
      auto *Path = static_cast<const uint8_t *>(Core().Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
      // Node by node up to and including the end node, as a consumer reads it.
      for (size_t Nodes = 0; Path != nullptr && Nodes < 8; Nodes++) {
        size_t Length = Path[2] | (Path[3] << 8);
        bool End = Path[0] == END_DEVICE_PATH_TYPE;
        Entry.DevicePath.insert(Entry.DevicePath.end(), Path, Path + (Length < 4 ? 4 : Length));
        if (End || Length < 4) {
          break;
        }
        Path += Length;
      }
      Result.push_back(Entry);
    }
    return Result;
  }

  // Pool the driver took and did not give back.
  size_t PoolLeftBy(const Port &P) { return Core().AllocationsBy(P.Driver).size(); }

  sim::Board Board;
};

}  // namespace legacy_uart
