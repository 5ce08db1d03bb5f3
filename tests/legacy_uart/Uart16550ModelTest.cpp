// The UART model's own rules, which the driver tests rely on.
#include <gtest/gtest.h>

#include "devices/Uart16550.h"

namespace {

using sim::Uart16550;
// Registers sit four bytes apart. DLL and DLM share their offsets with other registers and are
// reached only through the latch. A write at IIR's offset sets the FIFO control.
constexpr uint64_t DLL = 0x00, DLM = 0x04, IIR = 0x08, LCR = 0x0C, LSR = 0x14;

TEST(Uart16550Model, DivisorLatchIsReachedOnlyWithLcrBit7Set) {
  Uart16550 Uart;
  Uart.SetDivisor(0x011A);
  Uart.SetInterruptEnable(0x05);
  EXPECT_EQ(Uart.Read(DLM, 1), 0x05u) << "IER while the latch is closed";
  Uart.Write(LCR, 1, 0x83);
  EXPECT_EQ(Uart.Read(DLM, 1), 0x01u);
  EXPECT_EQ(Uart.Read(DLL, 1), 0x1Au);
  Uart.Write(DLL, 1, 0x1A);
  Uart.Write(DLM, 1, 0x00);
  Uart.Write(LCR, 1, 0x03);
  // 0x001A, written byte by byte with the latch open, replaces 0x011A, giving 26.
  EXPECT_EQ(Uart.DivisorLatch(), 26u);
  EXPECT_EQ(Uart.InterruptEnable(), 0x05u);
}

TEST(Uart16550Model, IirReportsTheFifoStateTheLastFcrWriteSet) {
  Uart16550 Uart;
  EXPECT_EQ(Uart.Read(IIR, 1), 0x01u);
  Uart.Write(IIR, 1, 0x01);
  // FIFOs on show as IIR bits 7 and 6 over bit 0: 0x01 | 0xC0 = 0xC1.
  EXPECT_EQ(Uart.Read(IIR, 1), 0xC1u);
  Uart.SetFifosUnusable(true);
  EXPECT_EQ(Uart.Read(IIR, 1), 0x81u);
  Uart.Write(IIR, 1, 0x00);
  EXPECT_EQ(Uart.Read(IIR, 1), 0x01u);
}

TEST(Uart16550Model, LineStatusShowsIdleAfterTheHeldReads) {
  Uart16550 Uart;
  Uart.HoldTransmitterBusy(2);
  EXPECT_EQ(Uart.Read(LSR, 1), 0x20u);
  EXPECT_EQ(Uart.Read(LSR, 1), 0x20u);
  // The third read adds bit 6 to 0x20, giving the idle 0x60.
  EXPECT_EQ(Uart.Read(LSR, 1), 0x60u);
  Uart.HoldTransmitterBusyForever();
  // 100000 reads run past the 65536 that the driver tests count.
  for (int Read = 0; Read < 100000; Read++) {
    ASSERT_EQ(Uart.Read(LSR, 1), 0x20u);
  }
}

}  // namespace
