// ConfigureUart, run by both driver builds over the board's UART models.
#include "LegacyUartFixture.h"

namespace legacy_uart {
namespace {

// One starting register setting. Configured says whether the driver should accept the UART as it
// stands rather than program it.
struct UartState {
  const char *Name;
  uint16_t Divisor;
  uint8_t Lcr;
  bool FifosOn;
  bool FifosUnusable;  // an original 16550: IIR shows only bit 7 with FIFOs on
  bool Configured;
};
// Only the name is printed, so parameter output stays short.
std::ostream &operator<<(std::ostream &Out, const UartState &S) { return Out << S.Name; }

// Only divisor 26, format 0x03 and FIFOs reading IIR 0xC1 count as configured. As the first three
// rows show, break (0x40) and an open latch (0x80) do not change that.
const UartState UartStates[] = {
    {"Found8N1At115200WithFifosOn", 26, 0x03, true, false, true},
    {"BreakOnCountsAsConfiguredAndStaysOn", 26, 0x43, true, false, true},
    {"DivisorLatchLeftOpenIsClosedAndCountsAsConfigured", 26, 0x83, true, false, true},
    {"FifosOffIsProgrammed", 26, 0x03, false, false, false},
    {"FifosReportingOnlyIirBit7AreProgrammed", 26, 0x03, true, true, false},
    {"Divisor282IsProgrammed", 282, 0x03, true, false, false},
    {"TwoStopBitsIsProgrammed", 26, 0x07, true, false, false},
    {"ParityOnIsProgrammed", 26, 0x0B, true, false, false},
    {"PowerOnStateIsProgrammed", 0, 0x00, false, false, false},
};

class UartProgramming : public LegacyUart, public ::testing::WithParamInterface<std::tuple<Port, UartState>> {};

TEST_P(UartProgramming, ReadsTheSettingAndProgramsOnlyWhatIsNotConfigured) {
  const Port &P = std::get<0>(GetParam());
  const UartState &S = std::get<1>(GetParam());
  auto &Uart = Board.Uart(P.Uart);
  Uart.SetDivisor(S.Divisor);
  Uart.SetLineControl(S.Lcr);
  Uart.SetFifoControl(S.FifosOn ? 0x01 : 0x00);
  Uart.SetFifosUnusable(S.FifosUnusable);
  // IER 0x0F and MCR 0x0B must survive when the UART is accepted, and must read 0 after
  // programming.
  Uart.SetInterruptEnable(0x0F);
  Uart.SetModemControl(0x0B);
  SetAmdSetup(P, 15);

  ASSERT_EQ(Load(P).EntryStatus, EFI_SUCCESS);

  // Example: 0x03 becomes 0x83, while 0x83 stays 0x83.
  uint8_t Open = S.Lcr | 0x80;
  // Off gives 0x01, unusable gives 0x81, and on gives 0xC1, matching the model's IIR rules.
  uint8_t Iir = !S.FifosOn ? 0x01 : S.FifosUnusable ? 0x81 : 0xC1;
  // The probe reads LCR twice, opens the latch, and reads DLM then DLL. It reads LCR back and
  // closes the latch with bit 7 cleared, then reads IIR. For divisor 282 (0x011A), DLM reads 0x01
  // and DLL reads 0x1A.
  std::vector<Access> Expected = {Rd(LCR, S.Lcr),           Rd(LCR, S.Lcr),           Wr(LCR, Open),
                                  Rd(DLM, S.Divisor >> 8),  Rd(DLL, S.Divisor & 0xFF), Rd(LCR, Open),
                                  Wr(LCR, Open & 0x7F),     Rd(IIR, Iir)};
  // Only a UART that is not configured gets the LSR idle read and then the programming writes.
  if (!S.Configured) {
    Expected.push_back(Rd(LSR, 0x60));
    for (const Access &W : ProgrammingWrites()) {
      Expected.push_back(W);
    }
  }
  EXPECT_EQ(UartAccesses(P), Expected);

  EXPECT_EQ(Uart.DivisorLatch(), S.Configured ? S.Divisor : 26);
  // An accepted setting keeps everything but bit 7: 0x83 becomes 0x03 and 0x43 stays 0x43.
  // Programming leaves 0x03.
  EXPECT_EQ(Uart.LineControl(), S.Configured ? (S.Lcr & 0x7F) : 0x03);
  EXPECT_EQ(Uart.InterruptEnable(), S.Configured ? 0x0F : 0x00);
  EXPECT_EQ(Uart.ModemControl(), S.Configured ? 0x0B : 0x00);
  // FIFOs end up on in every row, whether found on or programmed.
  EXPECT_TRUE(Uart.FifosEnabled());
  EXPECT_EQ(Core().Log().Stalls.size(), 0u);
  EXPECT_EQ(Descriptions().size(), 1u);
}

// Each port runs with each UART state. The test name joins the driver build and the state name.
INSTANTIATE_TEST_SUITE_P(LegacyUart, UartProgramming,
                         ::testing::Combine(::testing::ValuesIn(Ports()), ::testing::ValuesIn(UartStates)),
                         [](const auto &Info) {
                           return std::string(std::get<0>(Info.param).Driver) + "_" + std::get<1>(Info.param).Name;
                         });

class UartIdleWait : public LegacyUart, public ::testing::WithParamInterface<Port> {
 protected:
  // A UART that needs programming, holding its transmitter busy.
  void SetUpBusy(const Port &P) {
    auto &Uart = Board.Uart(P.Uart);
    // Divisor 1 is not 26, so every test here takes the programming path into the LSR wait.
    Uart.SetDivisor(1);
    Uart.SetLineControl(0x03);
    Uart.SetFifoControl(0x01);
    SetAmdSetup(P, 15);
  }
  // Counts the accesses in one direction at one offset.
  static size_t Count(const std::vector<Access> &Accesses, bool Write, uint64_t Offset) {
    return std::count_if(Accesses.begin(), Accesses.end(),
                         [&](const Access &A) { return A.Write == Write && A.Offset == Offset; });
  }
};

TEST_P(UartIdleWait, TransmitterNeverIdleFailsAfterExactly65536LsrReadsWithoutProgramming) {
  const Port &P = GetParam();
  SetUpBusy(P);
  Board.Uart(P.Uart).HoldTransmitterBusyForever();

  auto &Image = Load(P);
  EXPECT_EQ(Image.EntryStatus, EFI_DEVICE_ERROR);
  auto Accesses = UartAccesses(P);
  EXPECT_EQ(Count(Accesses, false, LSR), 65536u);
  ASSERT_FALSE(Accesses.empty());
  EXPECT_EQ(Accesses.back(), Rd(LSR, 0x20)) << "nothing follows the last LSR read";
  std::vector<Access> Writes;
  std::copy_if(Accesses.begin(), Accesses.end(), std::back_inserter(Writes), [](const Access &A) { return A.Write; });
  // 0x83 opens the latch and 0x03 closes it. Neither the divisor nor the format is written.
  EXPECT_EQ(Writes, (std::vector<Access>{Wr(LCR, 0x83), Wr(LCR, 0x03)})) << "only the latch open and close";
  EXPECT_EQ(Board.Uart(P.Uart).DivisorLatch(), 1u);
  EXPECT_EQ(Board.Uart(P.Uart).LineControl(), 0x03);
  EXPECT_EQ(Core().Log().Stalls.size(), 0u) << "the wait counts reads, it does not stall";

  // A failed load leaves no description, no resident image, no leftovers and no pool.
  EXPECT_TRUE(Descriptions().empty());
  EXPECT_FALSE(Image.Resident);
  EXPECT_TRUE(Core().AllLeftovers().empty());
  EXPECT_EQ(PoolLeftBy(P), 0u);
}

TEST_P(UartIdleWait, TransmitterIdleFirstAtThe65536thReadIsProgrammed) {
  const Port &P = GetParam();
  SetUpBusy(P);
  // Reads 1 to 65535 show 0x20 and read 65536 shows 0x60. So the last read the wait allows still
  // succeeds.
  Board.Uart(P.Uart).HoldTransmitterBusy(65535);

  EXPECT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  auto Accesses = UartAccesses(P);
  EXPECT_EQ(Count(Accesses, false, LSR), 65536u);
  ASSERT_GE(Accesses.size(), 8u);
  // The programming writes are the last eight accesses, after the final LSR read.
  EXPECT_EQ(std::vector<Access>(Accesses.end() - 8, Accesses.end()), ProgrammingWrites());
  EXPECT_EQ(Board.Uart(P.Uart).DivisorLatch(), 26u);
  EXPECT_EQ(Descriptions().size(), 1u);
}

TEST_P(UartIdleWait, RegisterBlockReadingAllOnesIsProgrammed) {
  const Port &P = GetParam();
  // With the model unmapped, every read gives 0xFF. LSR 0xFF has bit 6 set, so the wait ends on
  // its first read. IIR 0xFF is not 0xC1, so the UART is programmed.
  Core().Bus().Unmap(&Board.Uart(P.Uart));
  SetAmdSetup(P, 15);

  EXPECT_EQ(Load(P).EntryStatus, EFI_SUCCESS);
  // The latch-open write is 0xFF | 0x80 = 0xFF, and the close is 0xFF & 0x7F = 0x7F.
  std::vector<Access> Expected = {Rd(LCR, 0xFF), Rd(LCR, 0xFF), Wr(LCR, 0xFF), Rd(DLM, 0xFF),
                                  Rd(DLL, 0xFF), Rd(LCR, 0xFF), Wr(LCR, 0x7F), Rd(IIR, 0xFF),
                                  Rd(LSR, 0xFF)};
  for (const Access &W : ProgrammingWrites()) {
    Expected.push_back(W);
  }
  EXPECT_EQ(UartAccesses(P), Expected);
  EXPECT_EQ(Descriptions().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(LegacyUart, UartIdleWait, ::testing::ValuesIn(Ports()),
                         [](const auto &Info) { return std::string(Info.param.Driver); });

}  // namespace
}  // namespace legacy_uart
