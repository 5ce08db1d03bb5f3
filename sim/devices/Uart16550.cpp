#include "Uart16550.h"

namespace sim {

namespace {
// Register index; the byte offset is the index times the stride.
enum UartRegister : uint64_t { RBR_THR_DLL, IER_DLM, IIR_FCR, LCR, MCR, LSR, MSR, SCR };
}

uint8_t Uart16550::InterruptIdentification() const {
  // Bit 0 set: no interrupt pending (every interrupt source stays disabled here).
  uint8_t Fifo = !FifosEnabled() ? 0x00 : FifosUnusable ? 0x80 : 0xC0;
  return Fifo | 0x01;
}

uint32_t Uart16550::Read(uint64_t Offset, unsigned) {
  if (Offset % RegisterStride != 0) {
    return 0;
  }
  switch (Offset / RegisterStride) {
    case RBR_THR_DLL:
      return LatchOpen() ? (Divisor & 0xFF) : 0;  // nothing is ever received
    case IER_DLM:
      return LatchOpen() ? (Divisor >> 8) : Ier;
    case IIR_FCR:
      return InterruptIdentification();
    case LCR:
      return Lcr;
    case MCR:
      return Mcr;
    case LSR:
      LsrReads++;
      if (!BusyReads.has_value()) {
        return LSR_BUSY;
      }
      if (*BusyReads > 0) {
        --*BusyReads;
        return LSR_BUSY;
      }
      return LSR_IDLE;
    case MSR:
      return 0;
    case SCR:
      return Scratch;
    default:
      return 0;
  }
}

void Uart16550::Write(uint64_t Offset, unsigned, uint32_t Value) {
  if (Offset % RegisterStride != 0) {
    return;
  }
  auto Byte = static_cast<uint8_t>(Value);
  switch (Offset / RegisterStride) {
    case RBR_THR_DLL:
      if (LatchOpen()) {
        Divisor = static_cast<uint16_t>((Divisor & 0xFF00) | Byte);
      }
      break;  // transmitted characters are not modelled
    case IER_DLM:
      if (LatchOpen()) {
        Divisor = static_cast<uint16_t>((Divisor & 0x00FF) | (Byte << 8));
      } else {
        Ier = Byte & 0x0F;
      }
      break;
    case IIR_FCR:
      // The FIFO reset bits (1 and 2) clear themselves.
      Fcr = Byte & ~0x06;
      break;
    case LCR:
      Lcr = Byte;
      break;
    case MCR:
      Mcr = Byte & 0x1F;
      break;
    case SCR:
      Scratch = Byte;
      break;
    default:
      break;
  }
}

}  // namespace sim
