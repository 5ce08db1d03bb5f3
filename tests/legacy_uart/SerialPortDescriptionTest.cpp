// What LegacyUart0Dxe and LegacyUart1Dxe describe to the serial stack:
// SERIAL_PORT_INFO_PROTOCOL and the device path, from AmdSetup and the PCD.
#include <optional>

#include "LegacyUartFixture.h"

namespace legacy_uart {
namespace {

// 48000000 / (16 × 115200) ≈ 26.04, which gives the divisor 26 checked below.
constexpr uint64_t MMIO_CLOCK = 48000000;
// 1843200 / (16 × 115200) = 1, the classic PC UART clock.
constexpr uint64_t LEGACY_CLOCK = 1843200;

struct Outputs {
  // Every output starts as 0xAA, so an operation that never writes its output shows as this
  // pattern instead of a plausible 0.
  UINT64 Base = 0xAAAAAAAAAAAAAAAA;
  UINT8 Width = 0xAA, MemoryMapped = 0xAA, Stride = 0xAA;
  UINT64 Location0 = 0xAAAAAAAAAAAAAAAA, Location1 = 0xAAAAAAAAAAAAAAAA, Location2 = 0xAAAAAAAAAAAAAAAA;
  UINT8 LocationInstance = 0xAA, OptionFlag = 0xAA, Instance = 0xAA;
  UINT64 Clock = 0xAAAAAAAAAAAAAAAA;
};

// The statuses the operations return are not checked; only what they write is compared.
Outputs CallAll(SERIAL_PORT_INFO_PROTOCOL *Info) {
  Outputs O;
  Info->GetBaseAddress(Info, &O.Base);
  Info->GetAccessInfo(Info, &O.Width, &O.MemoryMapped, &O.Stride);
  Info->GetLocation(Info, &O.Location0, &O.Location1, &O.Location2, &O.LocationInstance);
  Info->GetOptionFlag(Info, &O.OptionFlag);
  Info->GetInstance(Info, &O.Instance);
  Info->GetClockRate(Info, &O.Clock);
  return O;
}

struct Selection {
  const char *Name;
  uint8_t Enable;
  std::optional<uint8_t> Pcd;  // the port's selector token; none: left out of the database
  bool PcdRead;
  // A nonzero LegacyBase also means non-memory-mapped, stride 0 and LEGACY_CLOCK in the
  // expectations below.
  uint64_t LegacyBase;  // 0: the memory-mapped description stays
};
std::ostream &operator<<(std::ostream &Out, const Selection &S) { return Out << S.Name; }

// Enable byte 15 skips the selector. Any other nonzero enable reads it: values 1 to 4 pick 0x2E8,
// 0x2F8, 0x3E8 and 0x3F8, and any other value keeps the memory-mapped registers.
const Selection Selections[] = {
    {"Enable15KeepsMemoryMappedWithoutReadingThePcd", 15, 4, false, 0},
    {"Pcd1Selects0x2E8", 1, 1, true, 0x2E8},
    {"Pcd2Selects0x2F8", 1, 2, true, 0x2F8},
    {"Pcd3Selects0x3E8", 1, 3, true, 0x3E8},
    {"Pcd4Selects0x3F8", 1, 4, true, 0x3F8},
    {"Pcd0KeepsMemoryMapped", 1, 0, true, 0},
    {"Pcd5KeepsMemoryMapped", 1, 5, true, 0},
    {"Pcd255KeepsMemoryMapped", 1, 255, true, 0},
    {"Enable14ReadsThePcd", 14, 3, true, 0x3E8},
    {"Enable16ReadsThePcd", 16, 2, true, 0x2F8},
    {"Enable255ReadsThePcd", 255, 1, true, 0x2E8},
};

class Description : public LegacyUart, public ::testing::WithParamInterface<std::tuple<Port, Selection>> {};

TEST_P(Description, OperationsReportTheSelectedAddressAndTheUartIsProgrammedAtItsRegisters) {
  const Port &P = std::get<0>(GetParam());
  const Selection &S = std::get<1>(GetParam());
  SetAmdSetup(P, S.Enable);
  // Both tokens hold the case's value, so reading the other port's token
  // would not go unnoticed in the trace below.
  Core().Pcd().Set8(446, S.Pcd.value_or(0));
  Core().Pcd().Set8(447, S.Pcd.value_or(0));
  // Clearing the divisor first means a latch of 26 after loading can only come from the driver's
  // own programming.
  Board.Uart(P.Uart).SetDivisor(0);

  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);

  auto PcdReads = Core().Log().CallsTo("Pcd.Get8");
  ASSERT_EQ(PcdReads.size(), S.PcdRead ? 1u : 0u);
  if (S.PcdRead) {
    // rfind(x, 0) == 0 is a prefix test: the read must be of this port's own token.
    EXPECT_EQ(PcdReads[0].Detail.rfind("token " + std::to_string(P.PcdToken) + " ", 0), 0u) << PcdReads[0].Detail;
  }
  // The UART is programmed at RegisterBase even when the description reports a legacy I/O address.
  EXPECT_EQ(Board.Uart(P.Uart).DivisorLatch(), 26u) << "programmed through the memory-mapped registers";

  auto Installed = Descriptions();
  ASSERT_EQ(Installed.size(), 1u);
  Outputs O = CallAll(Installed[0].Info);
  bool Legacy = S.LegacyBase != 0;
  // The base is the legacy address from the table when the selector picked one; otherwise it is
  // the port's memory-mapped block.
  EXPECT_EQ(O.Base, Legacy ? S.LegacyBase : P.RegisterBase);
  EXPECT_EQ(O.Width, 1);
  EXPECT_EQ(O.MemoryMapped, Legacy ? 0 : 1);
  EXPECT_EQ(O.Stride, Legacy ? 0 : 4);
  EXPECT_EQ(O.Clock, Legacy ? LEGACY_CLOCK : MMIO_CLOCK);
  EXPECT_EQ(Installed[0].DevicePath, P.DevicePath) << "the path names 115200 8N1 whatever the address";
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, Description,
                         ::testing::Combine(::testing::ValuesIn(Ports()), ::testing::ValuesIn(Selections)),
                         [](const auto &Info) {
                           // Test names read "<Driver>_<Selection>", which is why Selection names
                           // must be valid identifiers.
                           return std::string(std::get<0>(Info.param).Driver) + "_" + std::get<1>(Info.param).Name;
                         });

class EachPort : public LegacyUart, public ::testing::WithParamInterface<Port> {};

TEST_P(EachPort, FixedOperationsWriteZerosAndTheInstanceNumber) {
  const Port &P = GetParam();
  // 15 keeps the memory-mapped description without touching the PCD.
  SetAmdSetup(P, 15);
  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  auto Installed = Descriptions();
  ASSERT_EQ(Installed.size(), 1u);
  Outputs O = CallAll(Installed[0].Info);
  EXPECT_EQ(O.Location0, 0u);
  EXPECT_EQ(O.Location1, 0u);
  EXPECT_EQ(O.Location2, 0u);
  EXPECT_EQ(O.LocationInstance, P.Instance);
  EXPECT_EQ(O.OptionFlag, 0);
  EXPECT_EQ(O.Instance, P.Instance);
}

TEST_P(EachPort, InstalledDevicePathIsThe55ListedBytesOnANewHandle) {
  const Port &P = GetParam();
  SetAmdSetup(P, 15);
  auto &Image = Load(P);
  ASSERT_EQ(Image.EntryStatus, EFI_SUCCESS);
  auto Installed = Descriptions();
  ASSERT_EQ(Installed.size(), 1u);
  EXPECT_EQ(Installed[0].DevicePath, P.DevicePath);
  // The description goes on a handle of its own, not on the image's handle.
  EXPECT_NE(Installed[0].Handle, Image.Handle);
  EXPECT_EQ(Core().ProtocolsOn(Installed[0].Handle).size(), 2u) << "the protocol and the path, nothing else";
}

TEST_P(EachPort, EnableByteZeroTouchesNothingAndInstallsNothing) {
  const Port &P = GetParam();
  SetAmdSetup(P, 0);
  auto &Image = Load(P);
  EXPECT_EQ(Image.EntryStatus, EFI_UNSUPPORTED);
  // Not even a read of the UART block or any other register is logged.
  EXPECT_TRUE(Core().Log().Registers.empty());
  EXPECT_EQ(Core().Log().CountCalls("Pcd.Get8"), 0u);
  EXPECT_TRUE(Descriptions().empty());
  // Nothing the driver allocated or installed remains.
  EXPECT_TRUE(Core().AllLeftovers().empty());
}

TEST_P(EachPort, AmdSetupIsAskedForItsSizeThenReadWholeIntoBootServicesPool) {
  const Port &P = GetParam();
  // 1000 bytes, larger than the default AmdSetup, shows the size comes from the first call, not
  // from a fixed buffer.
  SetAmdSetup(P, 15, 1000);
  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  auto Reads = Core().Log().CallsTo("GetVariable");
  ASSERT_EQ(Reads.size(), 2u);
  // The first GetVariable offers no room and learns the size from EFI_BUFFER_TOO_SMALL; the second
  // reads into a pool of exactly that size.
  EXPECT_EQ(Reads[0].Detail, "\"AmdSetup\", room 0, needs 1000");
  EXPECT_EQ(Reads[0].Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Reads[1].Detail, "\"AmdSetup\", room 1000, got 1000");
  auto Pools = Core().Log().CallsTo("AllocatePool");
  ASSERT_EQ(Pools.size(), 1u);
  EXPECT_EQ(Pools[0].Detail.rfind("1000 bytes, type " + std::to_string(EfiBootServicesData), 0), 0u)
      << Pools[0].Detail;
}

TEST_P(EachPort, AmdSetupEndingRightAfterTheEnableByteIsEnough) {
  const Port &P = GetParam();
  // The data ends right after the enable byte, so the byte exists and nothing past it is needed.
  SetAmdSetup(P, 15, P.EnableOffset + 1);
  EXPECT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  EXPECT_EQ(Descriptions().size(), 1u);
}

TEST_P(EachPort, WithoutThePcdProtocolTheMemoryMappedDescriptionStays) {
  const Port &P = GetParam();
  Core().Pcd().UninstallProtocol();
  // Enable 1 would normally read the selector, so without the PCD protocol the only lookup fails
  // and the memory-mapped path must remain.
  SetAmdSetup(P, 1);
  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  auto Lookups = Core().Log().CallsTo("LocateProtocol");
  ASSERT_EQ(Lookups.size(), 1u);
  EXPECT_EQ(Lookups[0].Status, EFI_NOT_FOUND);
  auto Installed = Descriptions();
  ASSERT_EQ(Installed.size(), 1u);
  Outputs O = CallAll(Installed[0].Info);
  EXPECT_EQ(O.Base, P.RegisterBase);
  EXPECT_EQ(O.MemoryMapped, 1);
  EXPECT_EQ(O.Stride, 4);
  EXPECT_EQ(O.Clock, MMIO_CLOCK);
}

TEST_P(EachPort, FailedInstallationIsReturnedWithTheUartProgrammed) {
  const Port &P = GetParam();
  SetAmdSetup(P, 15);
  Board.Uart(P.Uart).SetDivisor(0);
  // Fails the first InstallMultipleProtocolInterfaces call, which comes after programming.
  Core().Faults().FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);
  auto &Image = Load(P);
  EXPECT_EQ(Image.EntryStatus, EFI_OUT_OF_RESOURCES);
  // The UART stays programmed with divisor 26, yet no description is published and no pool is
  // left.
  EXPECT_EQ(Board.Uart(P.Uart).DivisorLatch(), 26u);
  EXPECT_TRUE(Descriptions().empty());
  EXPECT_TRUE(Core().AllLeftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, EachPort, ::testing::ValuesIn(Ports()),
                         [](const auto &Info) { return std::string(Info.param.Driver); });

// The selector tokens are numbered by the platform's build: where its
// database stops short of the port's token, the token is never read and the
// memory-mapped description stays.
struct Database {
  const char *Name;
  int CountFromToken;  // the database's last token, relative to the port's token
  size_t AbsoluteCount;  // used instead when CountFromToken is kNoRelative
  bool GetNextTokenSlot;
  bool Reads;
  int GapFirst = 0, GapLast = -1;  // PEI DynamicEx tokens, relative to the port's token
};
constexpr int kNoRelative = 1000;
std::ostream &operator<<(std::ostream &Out, const Database &D) { return Out << D.Name; }

const Database Databases[] = {
    {"EndingAtTheToken", 0, 0, true, true},
    {"ReachingPastTheToken", 5, 0, true, true},
    {"EndingJustBeforeTheToken", -1, 0, true, false},
    {"Of47TokensAsEdk2Ovmf", kNoRelative, 47, true, false},
    {"Empty", kNoRelative, 0, true, false},
    {"HoldingTheTokenWithoutGetNextToken", 0, 0, false, false},
    // The selector's number belongs to a PEI DynamicEx token: not the
    // default space's, never read.
    {"WhereTheTokenIsAPeiDynamicExToken", 10, 0, true, false, 0, 4},
    // The first DXE token right after such a gap: GetNextToken cannot be
    // asked from below it, so it is not read (the legacy description is lost).
    {"FirstTokenAfterPeiDynamicExTokens", 5, 0, true, false, -5, -1},
};

class PcdDatabaseSize : public LegacyUart, public ::testing::WithParamInterface<std::tuple<Port, Database>> {};

TEST_P(PcdDatabaseSize, SelectorIsReadOnlyWhereTheDatabaseHoldsIt) {
  const Port &P = std::get<0>(GetParam());
  const Database &D = std::get<1>(GetParam());
  SetAmdSetup(P, 1);
  // For example, EndingJustBeforeTheToken gives Count = PcdToken - 1 and ReachingPastTheToken
  // gives PcdToken + 5; kNoRelative cases use AbsoluteCount as it stands.
  size_t Count = D.CountFromToken == kNoRelative ? D.AbsoluteCount : P.PcdToken + D.CountFromToken;
  Core().Pcd().SetTokenCount(0);
  // A value is stored only when the token is inside the database, so an out-of-range read would
  // not find a planted value.
  if (Count >= P.PcdToken) {
    Core().Pcd().Set8(P.PcdToken, 4);
  }
  // The count is set after Set8, so the database ends with this case's Count whatever Set8 does to
  // it.
  Core().Pcd().SetTokenCount(Count);
  if (D.GapFirst <= D.GapLast) {
    Core().Pcd().SetExGap(P.PcdToken + D.GapFirst, P.PcdToken + D.GapLast);
  }
  if (!D.GetNextTokenSlot) {
    Core().Pcd().Protocol()->GetNextToken = nullptr;
  }

  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);

  auto Reads = Core().Log().CallsTo("Pcd.Get8");
  ASSERT_EQ(Reads.size(), D.Reads ? 1u : 0u);
  if (D.Reads) {
    EXPECT_EQ(Reads[0].Detail, "token " + std::to_string(P.PcdToken) + " -> 4");
  }
  auto Asked = Core().Log().CallsTo("Pcd.GetNextToken");
  ASSERT_EQ(Asked.size(), D.GetNextTokenSlot ? 1u : 0u);
  if (D.GetNextTokenSlot) {
    // GetNextToken is asked from the token just below the port's, as a way to see whether the
    // port's token exists.
    EXPECT_EQ(Asked[0].Detail.rfind("token " + std::to_string(P.PcdToken - 1) + " -> ", 0), 0u) << Asked[0].Detail;
  }
  auto Installed = Descriptions();
  ASSERT_EQ(Installed.size(), 1u);
  Outputs O = CallAll(Installed[0].Info);
  // The stored selector is 4, which maps to 0x3F8 in the Selections table.
  EXPECT_EQ(O.Base, D.Reads ? 0x3F8 : P.RegisterBase);
  EXPECT_EQ(O.MemoryMapped, D.Reads ? 0 : 1);
  EXPECT_EQ(O.Stride, D.Reads ? 0 : 4);
  EXPECT_EQ(O.Clock, D.Reads ? LEGACY_CLOCK : MMIO_CLOCK);
  // Programming happens at the memory-mapped registers in every case.
  EXPECT_EQ(Board.Uart(P.Uart).DivisorLatch(), 26u);
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, PcdDatabaseSize,
                         ::testing::Combine(::testing::ValuesIn(Ports()), ::testing::ValuesIn(Databases)),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Driver) + "_" + std::get<1>(Info.param).Name;
                         });

// An AmdSetup that ends before the port's enable byte: the port counts as
// disabled and nothing past the data is read.
class ShortAmdSetup : public LegacyUart, public ::testing::WithParamInterface<std::tuple<Port, size_t>> {};

TEST_P(ShortAmdSetup, VariableEndingBeforeTheEnableByteCountsAsDisabled) {
  const Port &P = std::get<0>(GetParam());
  // Missing 1 gives Size = EnableOffset, so the data ends just before the enable byte.
  size_t Size = P.EnableOffset + 1 - std::get<1>(GetParam());
  // Every byte that is there says "memory-mapped".
  boardtest::SetAmdSetup(Core(), std::vector<uint8_t>(Size, 15));
  auto &Image = Load(P);
  EXPECT_EQ(Image.EntryStatus, EFI_UNSUPPORTED);
  EXPECT_TRUE(Core().Log().Registers.empty());
  EXPECT_TRUE(Descriptions().empty());
  // The pool that held the short copy must have been freed.
  EXPECT_EQ(PoolLeftBy(P), 0u);
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, ShortAmdSetup,
                         ::testing::Combine(::testing::ValuesIn(Ports()), ::testing::Values(1, 2, 300)),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Driver) + "_" +
                                  std::to_string(std::get<1>(Info.param)) + "BytesMissing";
                         });

// Every way through the entry gives the AmdSetup copy back.
struct EntryPath {
  const char *Name;
  EFI_STATUS Status;
  bool UartTouched;
  bool Installs;
  void (*Arrange)(sim::Board &, const Port &);
};
std::ostream &operator<<(std::ostream &Out, const EntryPath &E) { return Out << E.Name; }

class PoolOnEveryPath : public LegacyUart, public ::testing::WithParamInterface<std::tuple<Port, EntryPath>> {};

const EntryPath EntryPaths[] = {
    {"Published", EFI_SUCCESS, true, true, [](sim::Board &B, const Port &P) { SetAmdSetup(B, P, 15); }},
    {"PublishedAtLegacyAddress", EFI_SUCCESS, true, true, [](sim::Board &B, const Port &P) { SetAmdSetup(B, P, 1); }},
    {"EnableByteZero", EFI_UNSUPPORTED, false, false, [](sim::Board &B, const Port &P) { SetAmdSetup(B, P, 0); }},
    {"AmdSetupTooShort", EFI_UNSUPPORTED, false, false,
     [](sim::Board &B, const Port &P) { SetAmdSetup(B, P, 15, P.EnableOffset); }},
    {"AmdSetupMissing", EFI_UNSUPPORTED, false, false, [](sim::Board &, const Port &) {}},
    {"PoolExhausted", EFI_UNSUPPORTED, false, false,
     [](sim::Board &B, const Port &P) {
       SetAmdSetup(B, P, 15);
       // Fails the only pool allocation, so the second GetVariable never runs.
       B.Core().Faults().FailCall("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
     }},
    {"SecondReadFails", EFI_UNSUPPORTED, false, false,
     [](sim::Board &B, const Port &P) {
       SetAmdSetup(B, P, 15);
       // The size query succeeds; the read into the pool fails after the allocation, so that pool
       // must still be freed.
       B.Core().Faults().FailCall("GetVariable", 2, EFI_DEVICE_ERROR);
     }},
    {"UartTimeOut", EFI_DEVICE_ERROR, true, false,
     [](sim::Board &B, const Port &P) {
       SetAmdSetup(B, P, 15);
       B.Uart(P.Uart).SetDivisor(0);
       // The transmitter never drains, so the driver touches the UART and then reports
       // EFI_DEVICE_ERROR.
       B.Uart(P.Uart).HoldTransmitterBusyForever();
     }},
    {"InstallationFails", EFI_OUT_OF_RESOURCES, true, false,
     [](sim::Board &B, const Port &P) {
       SetAmdSetup(B, P, 15);
       B.Core().Faults().FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);
     }},
};

TEST_P(PoolOnEveryPath, EntryStatusAndNoPoolLeft) {
  const Port &P = std::get<0>(GetParam());
  const EntryPath &E = std::get<1>(GetParam());
  E.Arrange(Board, P);
  auto &Image = Load(P);
  EXPECT_EQ(Image.EntryStatus, E.Status);
  // Whether any access hit the UART block must match the path: only the paths that reach
  // programming touch it.
  EXPECT_EQ(!UartAccesses(P).empty(), E.UartTouched);
  EXPECT_EQ(Descriptions().size(), E.Installs ? 1u : 0u);
  EXPECT_EQ(PoolLeftBy(P), 0u);
  // Each successful AllocatePool has exactly one FreePool, on every path.
  EXPECT_EQ(Core().Log().CountCalls("FreePool"), boardtest::SuccessfulCalls(Core().Log(), "AllocatePool"));
  EXPECT_TRUE(Core().AllLeftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, PoolOnEveryPath,
                         ::testing::Combine(::testing::ValuesIn(Ports()), ::testing::ValuesIn(EntryPaths)),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Driver) + "_" + std::get<1>(Info.param).Name;
                         });

TEST(LegacyUartPair, BothDriversPublishTheirOwnPortOnTheirOwnHandle) {
  sim::Board Board;
  // The default variables enable both ports, so each driver publishes.
  Board.SetDefaultVariables();
  for (const Port &P : Ports()) {
    ASSERT_EQ(Board.Core().LoadImage(std::string(IMAGE_DIR "/") + P.Driver + ".so", P.Driver).EntryStatus,
              EFI_SUCCESS);
  }
  auto Handles = Board.Core().HandlesWith(SERIAL_PORT_INFO_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_NE(Handles[0], Handles[1]);
  for (size_t Index = 0; Index < 2; Index++) {
    auto *Info = static_cast<SERIAL_PORT_INFO_PROTOCOL *>(Board.Core().Find(Handles[Index], SERIAL_PORT_INFO_PROTOCOL_GUID));
    Outputs O = CallAll(Info);
    EXPECT_EQ(O.Instance, Ports()[Index].Instance);
    // Default settings keep the memory-mapped base for each port.
    EXPECT_EQ(O.Base, Ports()[Index].RegisterBase);
    auto *Path = static_cast<const uint8_t *>(Board.Core().Find(Handles[Index], EFI_DEVICE_PATH_PROTOCOL_GUID));
    ASSERT_NE(Path, nullptr);
    // Handles are assumed to come back in load order, pairing index 0 with LegacyUart0Dxe. The 55
    // bytes run up to and including the end node.
    EXPECT_EQ(std::vector<uint8_t>(Path, Path + 55), Ports()[Index].DevicePath);
  }
}

}  // namespace
}  // namespace legacy_uart
