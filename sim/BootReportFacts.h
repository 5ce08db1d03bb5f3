// What BootReport gathers from the board, shared by the text and JSON
// writers of the boot report. Private to the simulator's report files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BootReport.h"

namespace sim {

namespace report {

struct ControllerTraffic {
  std::vector<std::string> Commands;
  uint64_t StallUs = 0;
};

// One changed place of a table or variable. A range whose bytes depend on a
// host address carries a name instead of values ("GANV offset" -> "NVS page").
struct ByteChange {
  size_t Offset;
  size_t Length;
  int Old;  // -1: absent before, or a named range
  int New;  // -1: absent after, or a named range
  std::string What;
  std::string To;
};

// The GANV OperationRegion as an AML reader sees its operands.
struct GanvRegion {
  bool Declared = false;
  size_t TermOffset = 0;
  size_t OffsetField = 0;  // table offset of the region's 32-bit offset
  bool Encodable = false;  // DWordConst offset and WordConst length
  uint8_t Space = 0;
  uint32_t Offset = 0;
  uint16_t Length = 0;
  size_t Declarations = 0;  // the drivers patch the first
  size_t SecondTerm = 0;    // table offset of the second declaration, if any
  std::string Unfixed;      // when not Encodable: which operand is in which other form
};

// A device path in the UEFI text form (the nodes the board's drivers install).
std::string DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Node);

// The first GANV OperationRegion declaration of a DSDT, and whether another
// follows it.
GanvRegion FindGanv(const std::vector<uint8_t> &Dsdt);

// The changes as one line of the text report, at most sixteen of them.
std::string ChangesText(const std::vector<ByteChange> &List);

}  // namespace report

struct BootReport::Facts {
  struct Image {
    std::string Name, Entry;
    bool Resident;
    std::vector<std::pair<std::string, std::string>> Installed;  // protocol, handle
    std::vector<std::string> HandleCarries;
    size_t Events;
    std::vector<std::string> Leftovers;
  };
  std::vector<Image> Images;
  struct Table {
    std::string Signature;
    size_t Length;
    bool ChecksumValid;
    std::vector<report::ByteChange> Changes;
  };
  std::vector<Table> Tables;
  struct Nvs {
    std::string Owner, Page;
    bool GanvPointsHere;
    uint8_t SetupOption0, SetupOption1, SbsPresent, SbsDevice;
  };
  std::vector<Nvs> NvsAreas;
  std::string Ganv;
  std::vector<std::string> GanvWarnings;  // faults of the board's DSDT the drivers pass over
  uint8_t PowerFailState;
  std::vector<uint8_t> PowerFailWrites;
  struct Var {
    std::string Name, Source;
    size_t Writes;
    bool Deleted;
    std::vector<report::ByteChange> Changes;
  };
  std::vector<Var> Variables;
  std::string ControllerHandle;  // empty: not installed
  uint16_t WatchdogTimeout;
  std::optional<uint8_t> AuxCode;
  report::ControllerTraffic AtReadyToBoot;
  struct I2c {
    bool Present;
    uint32_t Control, Enable;
    unsigned Speed;
    bool Active;
  };
  std::vector<I2c> I2cControllers;
  struct Uart {
    bool Present;
    uint16_t Divisor;
    uint8_t LineControl, FifoControl, InterruptEnable, ModemControl;
    bool Fifos;
  };
  std::vector<Uart> Uarts;
  struct Port {
    uint8_t Instance, Width, MemoryMapped, Stride, LocationInstance, Option;
    UINT64 Base, Clock, Location0, Location1, Location2;
    std::string DevicePath;
  };
  std::vector<Port> Ports;
};

}  // namespace sim
