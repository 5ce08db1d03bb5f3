// The SMBus transport: capability cache, configuration block byte orders,
// the device address, the settle pause, and how failures reach the caller.
#include <functional>

#include "BoardControllerFixture.h"

namespace bctest {
namespace {


// Each GetCapabilities after the first must answer from the driver's copy without a new
// transaction.
TEST_F(BoardControllerTest, CapabilityBlockIsReadOnceAndCached) {
  Controller().SetCapabilities({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  UINT64 First = 0;
  UINT64 Second = 0;
  EXPECT_EQ(Protocol->GetCapabilities(&First), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetCapabilities(&Second), EFI_SUCCESS);

  uint8_t Bytes[8];
  // The bytes of the returned value, in memory order, must equal the controller's bytes in the
  // order it sent them.
  std::memcpy(Bytes, &First, sizeof(Bytes));
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 8),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(Second, First);
  // The two calls make a single 8-byte block read between them.
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].Command, kCmdCapabilities);
  EXPECT_EQ(Transactions()[0].Operation, EfiSmbusReadBlock);
  EXPECT_EQ(Transactions()[0].LengthIn, 8u);

  // The controller is not asked again, even when its answer would differ.
  Controller().SetCapabilities({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  UINT64 Third = 0;
  EXPECT_EQ(Protocol->GetCapabilities(&Third), EFI_SUCCESS);
  EXPECT_EQ(Third, First);
  EXPECT_EQ(Transactions().size(), 1u);
}

// Only 0x11, 0x22 and 0x33 arrive. Bytes 3 to 7 of the result become zero rather than the ~0 the
// caller passed in, which gives 0x332211.
TEST_F(BoardControllerTest, ShortCapabilityAnswerLeavesUndeliveredBytesZeroAndIsCached) {
  Controller().SetCapabilities({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  Controller().AnswerShort(kCmdCapabilities, 3);
  UINT64 Capabilities = ~0ULL;
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Capabilities, 0x332211u);

  // Once the fault is cleared the controller would send all eight bytes. The short result is
  // cached anyway, so no second read is made.
  Controller().ClearFaults();
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Capabilities, 0x332211u);
  EXPECT_EQ(TransactionsWith(kCmdCapabilities, EfiSmbusReadBlock).size(), 1u);
}

// A failed capability read leaves the caller's value untouched and is not cached. The next call
// reads again and returns 0x0807060504030201, which makes two reads in all.
TEST_F(BoardControllerTest, FailedCapabilityReadIsReportedAndNotCached) {
  Controller().SetCapabilities({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  Controller().FailCommand(kCmdCapabilities, EFI_DEVICE_ERROR);
  UINT64 Capabilities = 0xA5A5A5A5A5A5A5A5ULL;
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_DEVICE_ERROR);
  EXPECT_EQ(Capabilities, 0xA5A5A5A5A5A5A5A5ULL);

  Controller().ClearFaults();
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Capabilities, 0x0807060504030201ULL);
  EXPECT_EQ(TransactionsWith(kCmdCapabilities, EfiSmbusReadBlock).size(), 2u);
}

TEST_F(BoardControllerTest, CapabilityGatedOperationsReturnTheFailedCapabilityReadError) {
  // Capabilities that would allow every one of these operations.
  Controller().SetCapabilities({0x00, 0x02, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00});
  Controller().FailCommand(kCmdCapabilities, EFI_DEVICE_ERROR);
  UINT16 Value = 0xA5A5;
  const std::pair<const char *, std::function<EFI_STATUS()>> Cases[] = {
      {"GetAuxValue", [&] { return Protocol->GetAuxValue(&Value); }},
      {"SetAuxValue", [&] { return Protocol->SetAuxValue(0x1234); }},
      {"SendAuxCode", [&] { return Protocol->SendAuxCode(3); }},
      {"SetConfigFieldD", [&] { return Protocol->SetConfigFieldD(3, 0); }},
  };
  // Each case retries the capability read because the failure was not cached. None gets further,
  // and Value keeps its 0xA5A5.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.first);
    size_t Before = Transactions().size();
    EXPECT_EQ(Case.second(), EFI_DEVICE_ERROR);
    // Only the capability read was tried, again.
    ASSERT_EQ(Transactions().size(), Before + 1);
    EXPECT_EQ(Transactions().back().Command, kCmdCapabilities);
  }
  EXPECT_EQ(Value, 0xA5A5);
}

// The configuration block is delivered to the caller in the order the controller sends it, from
// one 4-byte read.
TEST_F(BoardControllerTest, ConfigurationIsDeliveredInReadOrder) {
  Controller().SetConfiguration({0x11, 0x22, 0x33, 0x44});
  Block4 Configuration{};
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Configuration, (Block4{0x11, 0x22, 0x33, 0x44}));
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].Command, kCmdConfiguration);
  EXPECT_EQ(Transactions()[0].Operation, EfiSmbusReadBlock);
  EXPECT_EQ(Transactions()[0].LengthIn, 4u);
}

// The block {0x11, 0x22, 0x33, 0x44} goes on the wire as 0x33, 0x22, 0x11, 0x44.
TEST_F(BoardControllerTest, ConfigurationWriteSendsBytesTwoOneZeroThree) {
  const Block4 Configuration{0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(Protocol->SetConfiguration(Configuration.data()), EFI_SUCCESS);
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].Command, kCmdConfiguration);
  EXPECT_EQ(Transactions()[0].Operation, EfiSmbusWriteBlock);
  EXPECT_EQ(Transactions()[0].Sent, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44}));
  // The controller holds the block in read order again.
  EXPECT_EQ(Controller().GetConfiguration(), Configuration);
}

// Ten calls make ten transactions because the capability block is cached after GetCapabilities.
// Each of them goes to 0x66 on the primary bus without PEC and succeeds.
TEST_F(BoardControllerTest, EveryTransactionAddressesOnlyTheControllerWithoutPec) {
  UINT64 Capabilities;
  Block4 Configuration{};
  CHAR8 Text[17];
  UINT16 Value;
  UINT8 Field;
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetInfoString(Text), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetAuxValue(&Value), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SetAuxValue(7), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetWatchdogTimeout(&Value), EFI_SUCCESS);
  EXPECT_EQ(Protocol->ArmWatchdog(60), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SendAuxCode(3), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetConfigFieldD(&Field, 0), EFI_SUCCESS);
  ASSERT_EQ(Transactions().size(), 10u);
  for (const auto &Tx : Transactions()) {
    SCOPED_TRACE(sim::Hex(Tx.Command, 2));
    EXPECT_EQ(Tx.RawAddress, 0x66u);
    EXPECT_FALSE(Tx.PecCheck);
    EXPECT_EQ(Tx.IoBase, sim::SMBUS_PRIMARY_IO_BASE);
    EXPECT_EQ(Tx.Status, EFI_SUCCESS);
  }
}

// The host-controller interface is looked up once and reused across these transport calls, unlike
// SendAuxCode, which looks it up on every call.
TEST_F(BoardControllerTest, SmbusHostControllerIsLookedUpOnceAndReused) {
  Block4 Configuration{};
  UINT16 Value;
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Protocol->GetWatchdogTimeout(&Value), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(LookupsOf(EFI_SMBUS_HC_PROTOCOL_GUID), 1u);
  EXPECT_EQ(Transactions().size(), 3u);
}

// Each transaction through the transport is followed by a 40 ms Stall, a
// failed one too; SendAuxCode makes its transaction without one.
TEST_F(BoardControllerTest, EachTransportTransactionPausesFortyMilliseconds) {
  // The capability block is read and cached first, so the gated GetAuxValue below adds no
  // capability read. That first read already costs one 40 ms stall.
  UINT64 Capabilities;
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  ASSERT_EQ(Core().NowUs(), 40000u);
  // With the block zeroed, the first SetConfigFieldA(1) must read and write it (two transactions,
  // 80000 µs). The next finds the bit set and only reads it, so the order of the cases matters.
  Controller().SetConfiguration({0x00, 0x00, 0x00, 0x00});

  Block4 Configuration{};
  CHAR8 Text[17];
  UINT16 Value;
  struct Case {
    const char *Name;
    std::function<EFI_STATUS()> Call;
    size_t Transactions;
    uint64_t PauseUs;
  };
  const Case Cases[] = {
      {"GetConfiguration", [&] { return Protocol->GetConfiguration(Configuration.data()); }, 1, 40000},
      {"SetConfiguration", [&] { return Protocol->SetConfiguration(Configuration.data()); }, 1, 40000},
      {"GetInfoString", [&] { return Protocol->GetInfoString(Text); }, 1, 40000},
      {"GetWatchdogTimeout", [&] { return Protocol->GetWatchdogTimeout(&Value); }, 1, 40000},
      {"ArmWatchdog", [&] { return Protocol->ArmWatchdog(100); }, 1, 40000},
      {"GetAuxValue (capabilities cached)", [&] { return Protocol->GetAuxValue(&Value); }, 1, 40000},
      {"SetConfigFieldA changing the bit", [&] { return Protocol->SetConfigFieldA(1); }, 2, 80000},
      {"SetConfigFieldA with the bit as wanted", [&] { return Protocol->SetConfigFieldA(1); }, 1, 40000},
      {"SendAuxCode", [&] { return Protocol->SendAuxCode(3); }, 1, 0},
  };
  // Each case is measured on its own: the number of transactions, the time spent, and that every
  // new stall is exactly 40000 µs. SendAuxCode adds no stall at all.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    size_t TxBefore = Transactions().size();
    size_t StallsBefore = Core().Log().Stalls.size();
    uint64_t Start = Core().NowUs();
    EXPECT_EQ(C.Call(), EFI_SUCCESS);
    EXPECT_EQ(Transactions().size() - TxBefore, C.Transactions);
    EXPECT_EQ(Core().NowUs() - Start, C.PauseUs);
    for (size_t Index = StallsBefore; Index < Core().Log().Stalls.size(); Index++) {
      EXPECT_EQ(Core().Log().Stalls[Index].Microseconds, 40000u);
    }
  }

  // A transaction the controller refuses still costs the pause.
  Controller().FailCommand(kCmdConfiguration, EFI_DEVICE_ERROR);
  // The refused read still costs one stall, and the clock advances by exactly 40000 µs.
  uint64_t Start = Core().NowUs();
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Core().NowUs() - Start, 40000u);
}

// The transport passes on the host controller's status instead of reporting
// success for a transaction that did not happen.
TEST_F(BoardControllerTest, OperationsReturnTheStatusOfAFailedTransaction) {
  Block4 Configuration{};
  CHAR8 Text[17];
  UINT16 Value;
  UINT64 Capabilities;
  // The capability block is cached first, so a failure set on a register command hits that
  // command's own transaction and not the capability read.
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  struct Case {
    const char *Name;
    uint8_t Command;
    std::function<EFI_STATUS()> Call;
  };
  const Case Cases[] = {
      {"GetConfiguration", kCmdConfiguration, [&] { return Protocol->GetConfiguration(Configuration.data()); }},
      {"SetConfiguration", kCmdConfiguration, [&] { return Protocol->SetConfiguration(Configuration.data()); }},
      {"GetInfoString", kCmdInfoString, [&] { return Protocol->GetInfoString(Text); }},
      {"GetWatchdogTimeout", kCmdWatchdogTimeout, [&] { return Protocol->GetWatchdogTimeout(&Value); }},
      {"SetWatchdogTimeout", kCmdWatchdogTimeout, [&] { return Protocol->SetWatchdogTimeout(300); }},
      {"ArmWatchdog", kCmdWatchdogTimeout, [&] { return Protocol->ArmWatchdog(300); }},
      {"GetAuxValue", kCmdAuxValue, [&] { return Protocol->GetAuxValue(&Value); }},
      {"SetAuxValue", kCmdAuxValue, [&] { return Protocol->SetAuxValue(0x1234); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The fault stays until ClearFaults. The repeated call succeeds, which shows a failure leaves
    // no lasting state in the driver.
    Controller().FailCommand(C.Command, EFI_DEVICE_ERROR);
    EXPECT_EQ(C.Call(), EFI_DEVICE_ERROR);
    Controller().ClearFaults();
    EXPECT_EQ(C.Call(), EFI_SUCCESS);
  }
}

TEST_F(BoardControllerTest, FailedReadLeavesTheCallersOutputAsItWas) {
  UINT64 Capabilities;
  // The capability block is read beforehand so that no capability read falls among the failing
  // commands below.
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  // The held values give each successful call something to store, which the EXPECT_NE below relies
  // on.
  Controller().SetConfiguration({0xFF, 0xFF, 0xFF, 0xFF});
  Controller().SetWatchdogTimeout(0x1111);
  Controller().SetAuxValue(0x2222);
  using Output = std::vector<uint8_t>;
  struct Case {
    const char *Name;
    uint8_t Command;
    size_t OutputSize;
    std::function<EFI_STATUS(Output &)> Call;
  };
  const Case Cases[] = {
      {"GetConfiguration", kCmdConfiguration, 4, [&](Output &O) { return Protocol->GetConfiguration(O.data()); }},
      {"GetInfoString", kCmdInfoString, 17,
       [&](Output &O) { return Protocol->GetInfoString(reinterpret_cast<CHAR8 *>(O.data())); }},
      {"GetWatchdogTimeout", kCmdWatchdogTimeout, 2,
       [&](Output &O) { return Protocol->GetWatchdogTimeout(reinterpret_cast<UINT16 *>(O.data())); }},
      {"GetAuxValue", kCmdAuxValue, 2,
       [&](Output &O) { return Protocol->GetAuxValue(reinterpret_cast<UINT16 *>(O.data())); }},
      {"GetConfigFieldA", kCmdConfiguration, 1, [&](Output &O) { return Protocol->GetConfigFieldA(O.data()); }},
      {"GetConfigFieldB", kCmdConfiguration, 1, [&](Output &O) { return Protocol->GetConfigFieldB(O.data()); }},
      {"GetConfigFieldC", kCmdConfiguration, 1,
       [&](Output &O) { return Protocol->GetConfigFieldC(O.data(), 0); }},
      {"GetConfigFieldD", kCmdConfiguration, 1,
       [&](Output &O) { return Protocol->GetConfigFieldD(O.data(), 0); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The output is refilled with sentinels for each case, and must still be all sentinels after
    // the failed call.
    Output Out(C.OutputSize, kSentinel);
    Controller().FailCommand(C.Command, EFI_DEVICE_ERROR);
    EXPECT_EQ(C.Call(Out), EFI_DEVICE_ERROR);
    EXPECT_EQ(Out, Output(C.OutputSize, kSentinel));
    // The same call fills the output once the controller answers.
    Controller().ClearFaults();
    EXPECT_EQ(C.Call(Out), EFI_SUCCESS);
    EXPECT_NE(Out, Output(C.OutputSize, kSentinel));
  }
}

// A field change whose configuration read fails must not write a block the
// controller never sent: that would overwrite its other configuration bits.
TEST_F(BoardControllerTest, SetOperationWhoseReadFailsWritesNothing) {
  UINT64 Capabilities;
  // The capability block is cached first, so the next Execute is the configuration read of the set
  // operation.
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  const Block4 Held{0x35, 0x38, 0xC3, 0x9E};
  Controller().SetConfiguration(Held);
  const std::pair<const char *, std::function<EFI_STATUS()>> Cases[] = {
      {"SetConfigFieldA", [&] { return Protocol->SetConfigFieldA(1); }},
      {"SetConfigFieldB", [&] { return Protocol->SetConfigFieldB(2); }},
      {"SetConfigFieldC", [&] { return Protocol->SetConfigFieldC(1, 0); }},
      {"SetConfigFieldC keeping the current value", [&] { return Protocol->SetConfigFieldC(0, 1); }},
      {"SetConfigFieldD", [&] { return Protocol->SetConfigFieldD(2, 0); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.first);
    // The host controller fails the read; the controller itself would have
    // taken a write.
    FailExecute(1, EFI_DEVICE_ERROR);
    // This includes the keep-current form of SetConfigFieldC, which would otherwise write the
    // block back unchanged.
    EXPECT_EQ(C.second(), EFI_DEVICE_ERROR);
    EXPECT_TRUE(TransactionsWith(kCmdConfiguration, EfiSmbusWriteBlock).empty());
    EXPECT_EQ(Controller().GetConfiguration(), Held);
  }
}

TEST_F(BoardControllerTest, SetOperationReturnsTheStatusOfItsWrite) {
  UINT64 Capabilities;
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  const Block4 Held{0x35, 0x38, 0xC3, 0x9E};
  Controller().SetConfiguration(Held);
  const std::pair<const char *, std::function<EFI_STATUS()>> Cases[] = {
      {"SetConfigFieldA", [&] { return Protocol->SetConfigFieldA(1); }},
      {"SetConfigFieldB", [&] { return Protocol->SetConfigFieldB(2); }},
      {"SetConfigFieldC", [&] { return Protocol->SetConfigFieldC(1, 0); }},
      {"SetConfigFieldD", [&] { return Protocol->SetConfigFieldD(2, 0); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.first);
    // Writes is sampled per case because earlier cases add their own logged write.
    size_t Writes = TransactionsWith(kCmdConfiguration, EfiSmbusWriteBlock).size();
    // The second Execute from now, the write, fails after the read succeeds. The write is logged,
    // the model keeps Held, and the write's status is returned.
    FailExecute(2, EFI_DEVICE_ERROR);
    EXPECT_EQ(C.second(), EFI_DEVICE_ERROR);
    EXPECT_EQ(TransactionsWith(kCmdConfiguration, EfiSmbusWriteBlock).size(), Writes + 1);
    EXPECT_EQ(Controller().GetConfiguration(), Held);
  }
}

// Without EFI_SMBUS_HC_PROTOCOL nothing can reach the controller: the
// operation reports the look-up's error at once, without a pause, and the
// look-up is made again on the next transaction.
TEST_F(BoardControllerTest, MissingSmbusHostControllerReturnsTheLookupErrorAndIsLookedUpAgain) {
  // With the host-controller interface gone, each of the three calls looks it up again, returns
  // EFI_NOT_FOUND, leaves its output alone and spends no time.
  Board.Smbus().Uninstall();
  Block4 Configuration{kSentinel, kSentinel, kSentinel, kSentinel};
  UINT64 Capabilities = 0xA5A5A5A5A5A5A5A5ULL;
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->ArmWatchdog(300), EFI_NOT_FOUND);
  EXPECT_EQ(Configuration, (Block4{kSentinel, kSentinel, kSentinel, kSentinel}));
  EXPECT_EQ(Capabilities, 0xA5A5A5A5A5A5A5A5ULL);
  EXPECT_TRUE(Transactions().empty());
  EXPECT_TRUE(Core().Log().Stalls.empty());
  EXPECT_EQ(Core().NowUs(), 0u);
  EXPECT_EQ(LookupsOf(EFI_SMBUS_HC_PROTOCOL_GUID), 3u);

  Board.Smbus().Install();
  // The capability bytes 0x01, 0x02 then zeros read back as 0x0201.
  Controller().SetCapabilities({0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  Controller().SetConfiguration({0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Configuration, (Block4{0x11, 0x22, 0x33, 0x44}));
  // The failed capability read was not cached either.
  EXPECT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Capabilities, 0x0201u);
  // After reinstalling, the two calls make two transactions, and the failed capability read left
  // nothing cached.
  EXPECT_EQ(Transactions().size(), 2u);
}

TEST_F(BoardControllerTest, SendAuxCodeWithoutSmbusHostControllerReturnsTheLookupError) {
  UINT64 Capabilities;
  // The capability block is cached while SMBus is still present, so the gate passes and only
  // SendAuxCode's own look-up fails.
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  Board.Smbus().Uninstall();
  uint64_t Start = Core().NowUs();
  EXPECT_EQ(Protocol->SendAuxCode(3), EFI_NOT_FOUND);
  // The single transaction is the earlier capability read: no aux write was attempted and no time
  // passed.
  EXPECT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Core().NowUs(), Start);
  EXPECT_FALSE(Controller().LastAuxCode().has_value());

  Board.Smbus().Install();
  EXPECT_EQ(Protocol->SendAuxCode(3), EFI_SUCCESS);
  EXPECT_EQ(Controller().LastAuxCode(), 3);
}


// The host controller routes each transaction by the I/O base it finds in its
// private data at that moment: while another driver has switched it to the
// second controller, the management controller is not on that bus and nobody
// acknowledges 0x66. The operation reports that and still pays the pause.
TEST_F(BoardControllerTest, ControllerAnswersOnlyWhileTheHostControllerDrivesThePrimaryBus) {
  // While the secondary I/O base is selected, the read gets EFI_DEVICE_ERROR. The output keeps its
  // sentinels, and one 40 ms stall is still spent.
  Controller().SetConfiguration({0x11, 0x22, 0x33, 0x44});
  Block4 Configuration{kSentinel, kSentinel, kSentinel, kSentinel};
  Board.Smbus().SetIoBase(sim::SMBUS_SECONDARY_IO_BASE);
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Configuration, (Block4{kSentinel, kSentinel, kSentinel, kSentinel}));
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].IoBase, sim::SMBUS_SECONDARY_IO_BASE);
  EXPECT_EQ(Transactions()[0].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Core().NowUs(), 40000u);

  Board.Smbus().SetIoBase(sim::SMBUS_PRIMARY_IO_BASE);
  EXPECT_EQ(Protocol->GetConfiguration(Configuration.data()), EFI_SUCCESS);
  EXPECT_EQ(Configuration, (Block4{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(Transactions().back().IoBase, sim::SMBUS_PRIMARY_IO_BASE);
  // The host controller recorded the secondary base, then the primary one, once per transaction.
  EXPECT_EQ(Board.Smbus().IoBasesSeen(),
            (std::vector<uint16_t>{sim::SMBUS_SECONDARY_IO_BASE, sim::SMBUS_PRIMARY_IO_BASE}));
}

// Leaves the stack below the caller's frame full of a pattern, so that a
// receive area the driver reads before anything was written to it shows.
__attribute__((noinline)) void SpoilStack() {
  // The area is volatile so the fill stores are kept; 64 KiB reaches well below the frame of the
  // call that follows.
  volatile uint8_t Area[64 * 1024];
  for (size_t Index = 0; Index < sizeof(Area); Index++) {
    Area[Index] = kSentinel;
  }
}

// A read that succeeds with fewer bytes than asked for is taken as delivered:
// the bytes the controller did not send read as zero, never as whatever the
// receive area held before.
TEST_F(BoardControllerTest, ShortReadLeavesTheUndeliveredBytesZero) {
  Controller().SetCapabilities({0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  Controller().SetConfiguration({0x11, 0x22, 0x33, 0x44});
  Controller().SetWatchdogTimeout(0x1234);
  Controller().SetAuxValue(0x5678);
  UINT64 Capabilities;
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  using Output = std::vector<uint8_t>;
  struct Case {
    const char *Name;
    uint8_t Command;
    uint64_t Delivered;
    std::function<EFI_STATUS(Output &)> Call;
    Output Expected;
  };
  const Case Cases[] = {
      {"GetConfiguration", kCmdConfiguration, 2, [&](Output &O) { return Protocol->GetConfiguration(O.data()); },
       {0x11, 0x22, 0x00, 0x00}},
      {"GetWatchdogTimeout", kCmdWatchdogTimeout, 1,
       [&](Output &O) { return Protocol->GetWatchdogTimeout(reinterpret_cast<UINT16 *>(O.data())); },
       {0x00, 0x12}},  // 0x1200, stored little-endian
      {"GetAuxValue", kCmdAuxValue, 1,
       [&](Output &O) { return Protocol->GetAuxValue(reinterpret_cast<UINT16 *>(O.data())); }, {0x00, 0x56}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The controller delivers only Delivered bytes, and SpoilStack runs just before the call so
    // its receive area starts out full of sentinels.
    Controller().AnswerShort(C.Command, C.Delivered);
    Output Out(C.Expected.size(), kSentinel);
    SpoilStack();
    // For the watchdog, one byte 0x12 arrives as the high byte and the missing low byte reads
    // zero, which gives 0x1200. The aux value likewise gives 0x5600.
    EXPECT_EQ(C.Call(Out), EFI_SUCCESS);
    // LengthOut records how many bytes the controller actually delivered.
    EXPECT_EQ(Transactions().back().LengthOut, C.Delivered);
    EXPECT_EQ(Out, C.Expected);
    Controller().ClearFaults();
  }
}

}  // namespace
}  // namespace bctest
