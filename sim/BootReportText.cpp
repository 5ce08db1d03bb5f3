// The boot report as text: the front end's default output.
#include <string>

#include "BootReportFacts.h"

namespace sim {

namespace report {

// At most 16 entries, each with a leading space. A named change shows its range: offset 4, length
// 3 gives "[4..6]". A raw change shows old and new bytes, and a negative value prints "--" for a
// byte that did not exist. An empty list gives " unchanged".
std::string ChangesText(const std::vector<ByteChange> &List) {
  std::string Text;
  size_t Count = 0;
  for (const auto &Change : List) {
    // Count is raised before the check, so the first 16 entries print and a 17th adds " ...".
    if (++Count > 16) {
      Text += " ...";
      break;
    }
    if (!Change.What.empty()) {
      std::string Last = Change.Length > 1 ? ".." + std::to_string(Change.Offset + Change.Length - 1) : "";
      Text += " [" + std::to_string(Change.Offset) + Last + "] " + Change.What + " -> " + Change.To;
      continue;
    }
    Text += " [" + std::to_string(Change.Offset) + "] " + (Change.Old < 0 ? std::string("--") : Hex(Change.Old, 2)) +
            "->" + (Change.New < 0 ? std::string("--") : Hex(Change.New, 2));
  }
  return Text.empty() ? " unchanged" : Text;
}

}  // namespace report

using namespace report;

// Gathers the facts once and prints fixed sections. The Inputs section appears only when a DSDT,
// variables or ignored inputs were given, and the closing counts come straight from the core's
// trace.
void BootReport::Write(std::ostream &Out) {
  Facts F = Gather();
  if (!Inputs.Dsdt.empty() || !Inputs.Variables.empty() || !Inputs.Ignored.empty()) {
    Out << "== Inputs\n";
    Out << "  DSDT: " << (Inputs.Dsdt.empty() ? std::string("none") : Inputs.Dsdt) << "\n";
    // Lists every gathered variable with its source, not only those in Inputs.Variables.
    for (const auto &Var : F.Variables) {
      Out << "  \"" << Var.Name << "\": " << Var.Source << "\n";
    }
    for (const auto &Ignored : Inputs.Ignored) {
      Out << "  ignored: " << Ignored << "\n";
    }
  }
  Out << "== Images\n";
  for (const auto &Image : F.Images) {
    Out << "  " << Image.Name << ": entry " << Image.Entry << (Image.Resident ? ", resident" : ", unloaded") << "\n";
    for (const auto &Entry : Image.Installed) {
      Out << "    installed " << Entry.first << " on " << Entry.second << "\n";
    }
    for (const auto &Name : Image.HandleCarries) {
      Out << "    image handle carries " << Name << "\n";
    }
    // The events line appears only when the image registered at least one.
    if (Image.Events != 0) {
      Out << "    events registered: " << Image.Events << "\n";
    }
    for (const auto &L : Image.Leftovers) {
      Out << "    LEFTOVER: " << L << "\n";
    }
  }
  Out << "== ACPI tables\n";
  for (const auto &Table : F.Tables) {
    Out << "  " << Table.Signature << ", " << Table.Length << " bytes, checksum "
        << (Table.ChecksumValid ? "valid" : "INVALID") << ", changes:" << ChangesText(Table.Changes) << "\n";
  }
  Out << "== NVS area\n";
  if (F.NvsAreas.empty()) {
    Out << "  NVS_AREA_PROTOCOL: not installed\n";
  }
  for (const auto &Nvs : F.NvsAreas) {
    // " of owner" is added only when the NVS interface lies in a known image.
    Out << "  NVS_AREA_PROTOCOL" << (Nvs.Owner.empty() ? "" : " of " + Nvs.Owner) << ": " << Nvs.Page
        << (Nvs.GanvPointsHere ? " (GANV points here)" : "") << "\n    SetupOption0 " << Hex(Nvs.SetupOption0, 2)
        << ", SetupOption1 " << Hex(Nvs.SetupOption1, 2) << ", SbsPresent " << Hex(Nvs.SbsPresent, 2)
        << ", SbsDevice " << Hex(Nvs.SbsDevice, 2) << "\n";
  }
  Out << "  DSDT GANV: " << F.Ganv << "\n";
  for (const auto &Warning : F.GanvWarnings) {
    Out << "  WARNING: " << Warning << "\n";
  }
  Out << "== Power-failure state register " << Hex(PmRegisterBlock::Base + PmRegisterBlock::POWER_FAIL_STATE) << ": "
      << Hex(F.PowerFailState, 2) << ", written:";
  for (uint8_t Value : F.PowerFailWrites) {
    Out << " " << Hex(Value, 2);
  }
  // With no writes, the line reads "written: never".
  Out << (F.PowerFailWrites.empty() ? " never\n" : "\n");
  Out << "== Variables\n";
  for (const auto &Var : F.Variables) {
    Out << "  \"" << Var.Name << "\": written " << Var.Writes << (Var.Writes == 1 ? " time," : " times,")
        << (Var.Deleted ? std::string(" deleted") : ChangesText(Var.Changes)) << "\n";
  }
  Out << "== Board controller (SMBus " << Hex(BOARD_CONTROLLER_SMBUS_ADDRESS, 2) << ")\n";
  Out << "  BOARD_CONTROLLER_PROTOCOL: "
      << (F.ControllerHandle.empty() ? std::string("not installed") : "installed on " + F.ControllerHandle) << "\n";
  // A timeout of 0 means the watchdog was never armed.
  Out << "  watchdog: "
      << (F.WatchdogTimeout == 0 ? std::string("not armed") : "armed, timeout " + std::to_string(F.WatchdogTimeout))
      << "\n";
  Out << "  aux code: " << (F.AuxCode ? Hex(*F.AuxCode, 2) : std::string("none received")) << "\n";
  Out << "  at ReadyToBoot: " << F.AtReadyToBoot.Commands.size() << " transaction(s)";
  for (size_t Index = 0; Index < F.AtReadyToBoot.Commands.size(); Index++) {
    Out << (Index == 0 ? " [" : ", ") << F.AtReadyToBoot.Commands[Index];
  }
  // The closing bracket appears only when the list was opened.
  Out << (F.AtReadyToBoot.Commands.empty() ? "" : "]") << ", " << F.AtReadyToBoot.StallUs
      << " us of stall after them\n";
  Out << "== I2C controllers\n";
  static const char *const SpeedNames[] = {"0 (reserved)", "1 standard", "2 fast", "3 high speed"};
  for (size_t Index = 0; Index < F.I2cControllers.size(); Index++) {
    const auto &I2c = F.I2cControllers[Index];
    Out << "  " << Index << " at " << Hex(Board::I2cBase(Index)) << ": ";
    if (!I2c.Present) {
      Out << "absent\n";
      continue;
    }
    // Masking with 3 always lands inside the four-entry name table.
    Out << "IC_CON " << Hex(I2c.Control, 8) << ", speed " << SpeedNames[I2c.Speed & 3] << ", "
        << (I2c.Active ? "enabled" : "disabled") << " (IC_ENABLE " << Hex(I2c.Enable, 8) << ")\n";
  }
  Out << "== UARTs\n";
  for (size_t Index = 0; Index < F.Uarts.size(); Index++) {
    const auto &Uart = F.Uarts[Index];
    Out << "  " << Index << " at " << Hex(Board::UartBase(Index)) << ": ";
    if (!Uart.Present) {
      Out << "absent\n";
      continue;
    }
    Out << "divisor " << Uart.Divisor;
    // Divisor 0 is skipped, since it would divide by zero. Divisor 26 gives 48000000 / 416 =
    // 115384 baud after integer division.
    if (Uart.Divisor != 0) {
      Out << " (" << 48000000 / (16 * Uart.Divisor) << " baud at 48 MHz)";
    }
    Out << ", LCR " << Hex(Uart.LineControl, 2) << ", FIFOs " << (Uart.Fifos ? "on" : "off") << " (FCR "
        << Hex(Uart.FifoControl, 2) << "), IER " << Hex(Uart.InterruptEnable, 2) << ", MCR "
        << Hex(Uart.ModemControl, 2) << "\n";
  }
  Out << "== Serial ports described\n";
  for (const auto &P : F.Ports) {
    // The unsigned casts print the UINT8 fields as numbers, not characters.
    Out << "  instance " << unsigned(P.Instance) << ": " << (P.MemoryMapped ? "memory-mapped at " : "I/O port ")
        << Hex(P.Base) << ", access width " << unsigned(P.Width) << ", stride " << unsigned(P.Stride) << ", clock "
        << P.Clock << " Hz, location " << P.Location0 << "/" << P.Location1 << "/" << P.Location2 << "/"
        << unsigned(P.LocationInstance) << ", option flag " << unsigned(P.Option) << "\n";
    Out << "    device path " << P.DevicePath << "\n";
  }
  const Trace &Log = TheCore.Log();
  Out << "== SMBus: " << Log.Smbus.size() << " transaction(s)\n";
  Out << "== Stall: " << Log.TotalStallUs() << " us in " << Log.Stalls.size() << " call(s)\n";
  Out << "== Register accesses: " << Log.Registers.size() << "\n";
  Out << "== Simulated time: " << TheCore.NowUs() << " us\n";
}

}  // namespace sim
