// A memory-mapped 16550-compatible UART whose registers lie 4 bytes apart.
//
// LCR bit 7 (DLAB) switches offsets 0x00 and 0x04 to the divisor latch. IIR
// bits 7:6 report the FIFO state that the last FCR write set (both set while
// the FIFOs are enabled; only bit 7 on an original 16550, whose FIFOs do not
// work). LSR shows the transmitter idle (bits 5 and 6) unless a test holds it
// busy for a number of reads or for ever, as a UART still shifting out a
// character or stuck with flow control does.
#pragma once

#include <cstdint>
#include <optional>

#include "../RegisterBus.h"

namespace sim {

class Uart16550 : public MmioDevice {
 public:
  static constexpr unsigned RegisterStride = 4;
  static constexpr uint64_t BlockSize = 0x1000;
  static constexpr uint8_t LSR_IDLE = 0x60;   // THRE and TEMT
  static constexpr uint8_t LSR_BUSY = 0x20;   // holding register empty, shift register still sending

  // Power-on values of a 16550: LCR, IER, MCR and FCR 0; the divisor latch
  // is undefined there and starts at 0 here.
  Uart16550() = default;

  // Line state as an earlier boot phase may have left it.
  void SetDivisor(uint16_t Value) { Divisor = Value; }
  void SetLineControl(uint8_t Value) { Lcr = Value; }
  void SetFifoControl(uint8_t Value) { Fcr = Value; }
  void SetInterruptEnable(uint8_t Value) { Ier = Value; }
  void SetModemControl(uint8_t Value) { Mcr = Value; }
  // An original 16550: enabling the FIFOs sets only IIR bit 7.
  void SetFifosUnusable(bool Value) { FifosUnusable = Value; }
  // LSR reads that show the transmitter busy before it reads idle.
  void HoldTransmitterBusy(unsigned Reads) { BusyReads = Reads; }
  void HoldTransmitterBusyForever() { BusyReads.reset(); }

  uint16_t DivisorLatch() const { return Divisor; }
  uint8_t LineControl() const { return Lcr; }
  uint8_t FifoControl() const { return Fcr; }
  bool FifosEnabled() const { return (Fcr & 0x01) != 0; }
  uint8_t InterruptEnable() const { return Ier; }
  uint8_t ModemControl() const { return Mcr; }
  unsigned LineStatusReads() const { return LsrReads; }

  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

 private:
  bool LatchOpen() const { return (Lcr & 0x80) != 0; }
  uint8_t InterruptIdentification() const;

  uint16_t Divisor = 0;
  uint8_t Lcr = 0;
  uint8_t Fcr = 0;
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Scratch = 0;
  bool FifosUnusable = false;
  std::optional<unsigned> BusyReads = 0;
  unsigned LsrReads = 0;
};

}  // namespace sim
