// The boot report as one JSON document.
#include <cstdio>

#include "BootReportFacts.h"

namespace sim {

using namespace report;

namespace {

// A tiny JSON writer: values are written as they come, commas and escapes
// are its business.
class JsonWriter {
 public:
  // Each open container pushes a flag onto First that says no element has been written yet. With
  // the stack empty, as at the top level, no comma is ever written.
  explicit JsonWriter(std::ostream &Out) : Out(Out) {}
  // A null Key writes a bare element, as needed inside an array or at the top level.
  JsonWriter &Open(const char *Key, char Bracket) {
    Comma();
    if (Key != nullptr) {
      String(Key);
      Out << ":";
    }
    Out << Bracket;
    First.push_back(true);
    return *this;
  }
  JsonWriter &Object(const char *Key = nullptr) { return Open(Key, '{'); }
  JsonWriter &Array(const char *Key = nullptr) { return Open(Key, '['); }
  // The bracket is the caller's to choose. Object must be paired with End and Array with EndArray,
  // or the output is malformed.
  JsonWriter &Close(char Bracket) {
    First.pop_back();
    Out << Bracket;
    return *this;
  }
  JsonWriter &End() { return Close('}'); }
  JsonWriter &EndArray() { return Close(']'); }
  JsonWriter &Field(const char *Key, const std::string &Value) {
    Name(Key);
    String(Value);
    return *this;
  }
  JsonWriter &Field(const char *Key, const char *Value) { return Field(Key, std::string(Value)); }
  // Callers cast narrower integers to uint64_t so that this overload is chosen instead of the bool
  // one.
  JsonWriter &Field(const char *Key, uint64_t Value) {
    Name(Key);
    Out << Value;
    return *this;
  }
  JsonWriter &Field(const char *Key, bool Value) {
    Name(Key);
    Out << (Value ? "true" : "false");
    return *this;
  }
  JsonWriter &Null(const char *Key) {
    Name(Key);
    Out << "null";
    return *this;
  }
  JsonWriter &Value(const std::string &Text) {
    Comma();
    String(Text);
    return *this;
  }
  JsonWriter &Value(uint64_t Number) {
    Comma();
    Out << Number;
    return *this;
  }

 private:
  void Comma() {
    if (!First.empty()) {
      if (!First.back()) {
        Out << ",";
      }
      First.back() = false;
    }
  }
  void Name(const char *Key) {
    Comma();
    String(Key);
    Out << ":";
  }
  void String(const std::string &Text) {
    Out << '"';
    for (unsigned char C : Text) {
      if (C == '"' || C == '\\') {
        Out << '\\' << C;
      } else if (C < 0x20) {
        char Escape[8];
        std::snprintf(Escape, sizeof(Escape), "\\u%04X", C);
        Out << Escape;
      } else {
        Out << C;
      }
    }
    Out << '"';
  }
  std::ostream &Out;
  std::vector<bool> First;
};

// A named change writes its what/to texts. Any other change writes old and new, with null for a
// side that was -1.
void WriteChanges(JsonWriter &J, const std::vector<ByteChange> &List) {
  J.Array("changes");
  for (const auto &Change : List) {
    J.Object().Field("offset", uint64_t(Change.Offset)).Field("length", uint64_t(Change.Length));
    if (!Change.What.empty()) {
      J.Field("what", Change.What).Field("to", Change.To);
    } else {
      // Both branches return the writer, so the conditional stands as a statement.
      Change.Old < 0 ? J.Null("old") : J.Field("old", uint64_t(Change.Old));
      Change.New < 0 ? J.Null("new") : J.Field("new", uint64_t(Change.New));
    }
    J.End();
  }
  J.EndArray();
}

}  // namespace

void BootReport::WriteJson(std::ostream &Out, bool WithTrace) {
  // The facts are gathered again on every call.
  Facts F = Gather();
  JsonWriter J(Out);
  J.Object();
  // The listed variables come from the gathered facts. So each start variable appears, with
  // "default" where no note names it.
  J.Object("inputs").Field("dsdt", Inputs.Dsdt).Array("variables");
  for (const auto &Var : F.Variables) {
    J.Object().Field("name", Var.Name).Field("source", Var.Source).End();
  }
  J.EndArray().Array("ignored");
  for (const auto &Ignored : Inputs.Ignored) {
    J.Value(Ignored);
  }
  J.EndArray().End();

  J.Array("images");
  for (const auto &Image : F.Images) {
    J.Object().Field("name", Image.Name).Field("entry", Image.Entry).Field("resident", Image.Resident);
    J.Array("installed");
    for (const auto &Entry : Image.Installed) {
      J.Object().Field("protocol", Entry.first).Field("handle", Entry.second).End();
    }
    J.EndArray().Array("image_handle_carries");
    for (const auto &Name : Image.HandleCarries) {
      J.Value(Name);
    }
    J.EndArray().Field("events", uint64_t(Image.Events)).Array("leftovers");
    for (const auto &L : Image.Leftovers) {
      J.Value(L);
    }
    J.EndArray().End();
  }
  J.EndArray();

  J.Array("acpi_tables");
  for (const auto &Table : F.Tables) {
    J.Object().Field("signature", Table.Signature).Field("length", uint64_t(Table.Length));
    J.Field("checksum_valid", Table.ChecksumValid);
    WriteChanges(J, Table.Changes);
    J.End();
  }
  J.EndArray();

  J.Object("nvs_area").Array("protocols");
  for (const auto &Nvs : F.NvsAreas) {
    J.Object().Field("owner", Nvs.Owner).Field("page", Nvs.Page).Field("ganv_points_here", Nvs.GanvPointsHere);
    J.Field("setup_option0", uint64_t(Nvs.SetupOption0)).Field("setup_option1", uint64_t(Nvs.SetupOption1));
    J.Field("sbs_present", uint64_t(Nvs.SbsPresent)).Field("sbs_device", uint64_t(Nvs.SbsDevice)).End();
  }
  J.EndArray().Field("dsdt_ganv", F.Ganv).Array("dsdt_ganv_warnings");
  for (const auto &Warning : F.GanvWarnings) {
    J.Value(Warning);
  }
  J.EndArray().End();

  // The register is written as the block base plus the offset.
  J.Object("power_fail_state").Field("register", uint64_t(PmRegisterBlock::Base + PmRegisterBlock::POWER_FAIL_STATE));
  J.Field("value", uint64_t(F.PowerFailState)).Array("writes");
  for (uint8_t Value : F.PowerFailWrites) {
    J.Value(uint64_t(Value));
  }
  J.EndArray().End();

  J.Array("variables");
  for (const auto &Var : F.Variables) {
    J.Object().Field("name", Var.Name).Field("source", Var.Source).Field("writes", uint64_t(Var.Writes));
    J.Field("deleted", Var.Deleted);
    WriteChanges(J, Var.Changes);
    J.End();
  }
  J.EndArray();

  const Trace &Log = TheCore.Log();
  // Every SetVariable call is listed whatever its status, with host addresses in its detail
  // renamed.
  J.Array("variable_writes");
  for (const auto &Call : Log.Calls) {
    if (Call.Service == "SetVariable") {
      J.Object().Field("time_us", Call.TimeUs).Field("image", Call.Image).Field("detail", Rewrite(Call.Detail));
      J.Field("status", StatusName(Call.Status)).End();
    }
  }
  J.EndArray();

  J.Object("board_controller").Field("protocol_handle", F.ControllerHandle);
  J.Field("watchdog_timeout", uint64_t(F.WatchdogTimeout));
  // aux_code is null when the controller reports none.
  F.AuxCode ? J.Field("aux_code", uint64_t(*F.AuxCode)) : J.Null("aux_code");
  J.Array("at_ready_to_boot");
  for (const auto &Command : F.AtReadyToBoot.Commands) {
    J.Value(Command);
  }
  J.EndArray().Field("stall_after_us", F.AtReadyToBoot.StallUs).End();

  J.Array("i2c_controllers");
  for (size_t Index = 0; Index < F.I2cControllers.size(); Index++) {
    const auto &I2c = F.I2cControllers[Index];
    J.Object().Field("base", Board::I2cBase(Index)).Field("present", I2c.Present);
    if (I2c.Present) {
      // Register fields are written only for present controllers. Speed keeps only the low two
      // bits of the speed mode.
      J.Field("ic_con", uint64_t(I2c.Control)).Field("speed", uint64_t(I2c.Speed & 3));
      J.Field("enabled", I2c.Active).Field("ic_enable", uint64_t(I2c.Enable));
    }
    J.End();
  }
  J.EndArray();

  J.Array("uarts");
  for (size_t Index = 0; Index < F.Uarts.size(); Index++) {
    const auto &Uart = F.Uarts[Index];
    J.Object().Field("base", Board::UartBase(Index)).Field("present", Uart.Present);
    // As with I2C, only a present UART gets its register values.
    if (Uart.Present) {
      J.Field("divisor", uint64_t(Uart.Divisor)).Field("lcr", uint64_t(Uart.LineControl));
      J.Field("fifos", Uart.Fifos).Field("fcr", uint64_t(Uart.FifoControl));
      J.Field("ier", uint64_t(Uart.InterruptEnable)).Field("mcr", uint64_t(Uart.ModemControl));
    }
    J.End();
  }
  J.EndArray();

  J.Array("serial_ports");
  for (const auto &P : F.Ports) {
    J.Object().Field("instance", uint64_t(P.Instance)).Field("memory_mapped", P.MemoryMapped != 0);
    J.Field("base", uint64_t(P.Base)).Field("access_width", uint64_t(P.Width)).Field("stride", uint64_t(P.Stride));
    J.Field("clock_hz", uint64_t(P.Clock)).Field("option_flag", uint64_t(P.Option)).Field("device_path", P.DevicePath).End();
  }
  J.EndArray();

  // The whole SMBus log is written here, not just the ReadyToBoot window.
  J.Array("smbus_transactions");
  for (const auto &Tx : Log.Smbus) {
    J.Object().Field("time_us", Tx.TimeUs).Field("io_base", uint64_t(Tx.IoBase)).Field("address", uint64_t(Tx.Address));
    J.Field("command", Tx.Command).Field("operation", SmbusOperationName(Tx.Operation)).Array("sent");
    for (uint8_t Byte : Tx.Sent) {
      J.Value(uint64_t(Byte));
    }
    J.EndArray().Array("received");
    for (uint8_t Byte : Tx.Received) {
      J.Value(uint64_t(Byte));
    }
    J.EndArray().Field("status", StatusName(Tx.Status)).End();
  }
  J.EndArray();

  J.Array("register_accesses");
  for (const auto &Access : Log.Registers) {
    J.Object().Field("time_us", Access.TimeUs).Field("write", Access.Write).Field("width", uint64_t(Access.Width));
    J.Field("address", Access.Address).Field("value", uint64_t(Access.Value)).End();
  }
  J.EndArray();

  J.Object("stall").Field("total_us", Log.TotalStallUs()).Field("calls", uint64_t(Log.Stalls.size())).End();
  J.Field("simulated_time_us", TheCore.NowUs());
  // Trace lines come last and only on request.
  if (WithTrace) {
    J.Array("trace");
    for (const auto &Line : TraceLines()) {
      J.Value(Line);
    }
    J.EndArray();
  }
  J.End();
  // The document ends with a newline.
  Out << "\n";
}

}  // namespace sim
