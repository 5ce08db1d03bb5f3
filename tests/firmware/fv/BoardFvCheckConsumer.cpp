// The fv checker's view of the consumer module EDK II builds from the board
// package (tests/edk2/BoardConsumerDxe): what a platform's own C module saw
// through BOARD_CONTROLLER_PROTOCOL and NVS_AREA_PROTOCOL, against what the
// SMBus companion's controller model answers and what the NVS driver left.
// Images packed without the consumer publish no result: the checks stay
// silent there, and a run that expects them fails on their absence.
#include "BoardFvCheck.h"
#include "NvsAreaProtocol.h"

namespace fvcheck {

namespace {

// The consumer's file and the test-only protocol it publishes its result on
// (BoardConsumerDxe.inf, BoardConsumerResult.h).
constexpr EFI_GUID CONSUMER_FILE_GUID = {0x03568476, 0xEA83, 0x4FC8, {0xAD, 0x38, 0x4D, 0xE5, 0x2C, 0x91, 0x1C, 0x5C}};
constexpr EFI_GUID CONSUMER_RESULT_GUID = {0x450F34D6, 0xFCC3, 0x4772, {0xAC, 0x9B, 0x6D, 0xC5, 0x8E, 0x52, 0x77, 0xCF}};

struct CONSUMER_RESULT {
  UINT64 InfoStatus;
  UINT64 CapabilitiesStatus;
  UINT64 NvsStatus;
  UINT64 Capabilities;
  UINT64 NvsAreaAddress;
  UINT8 NvsArea[4];
  UINT8 Reserved[4];
  CHAR8 Info[24];
};
// The C module's layout, as EDK II's compiler lays it out.
static_assert(offsetof(CONSUMER_RESULT, Capabilities) == 24, "consumer result layout");
static_assert(offsetof(CONSUMER_RESULT, NvsArea) == 40, "consumer result layout");
static_assert(offsetof(CONSUMER_RESULT, Info) == 48, "consumer result layout");
static_assert(sizeof(CONSUMER_RESULT) == 72, "consumer result layout");

// The controller as the SMBus companion's model answers (BoardSmbusCompanion.cpp):
// the 16-byte information block "BRDCTL-0042", capability block bytes 11 02
// 33 44 80 66 77 88, which the driver assembles least significant byte first.
constexpr CHAR8 MODEL_INFO[] = "BRDCTL-0042";
constexpr UINT64 MODEL_CAPABILITIES = 0x8877668044330211ULL;

// What each NVS driver leaves in the area's four bytes after the first boot's
// Setup (bytes 217 and 218 = 5A A5, probe on) with the companion's batteries
// (selector 0x0A and charger 0x09 answer: the charger's row, device 0, wins).
struct NVS_EXPECTATION {
  const CHAR8 *Driver;
  UINT8 Area[4];
};
constexpr NVS_EXPECTATION NVS_EXPECTATIONS[] = {
    {"SmbNvsAreaDxe", {0x5A, 0xA5, 0x01, 0x00}},
    {"NvsAreaDxe", {0x00, 0x00, 0x00, 0x00}},
};

const CONSUMER_RESULT *ConsumerResult() { return Locate<CONSUMER_RESULT>(CONSUMER_RESULT_GUID); }

const RECORDED_IMAGE *ConsumerLoad(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  for (UINTN Index = 0; Index < Recorder->ImageCount; Index++) {
    if (GuidEqual(Recorder->Images[Index].FileGuid, CONSUMER_FILE_GUID)) {
      return &Recorder->Images[Index];
    }
  }
  return nullptr;
}

// Place in the recorder's load order, or -1 for a load it did not see.
INTN LoadIndex(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const RECORDED_IMAGE *Load) {
  if (Load < Recorder->Images || Load >= Recorder->Images + Recorder->ImageCount) {
    return -1;
  }
  return Load - Recorder->Images;
}

BOOLEAN IsControllerRead(const SMBUS_TRANSACTION &T, UINT8 Command) {
  return T.IoBase == 0x0B00 && T.Address == 0x66 && T.Command == Command && T.Operation == EfiSmbusReadBlock &&
         !T.PecCheck && T.Status == EFI_SUCCESS;
}

}  // namespace

BOOLEAN ConsumerPresent() { return ConsumerResult() != nullptr; }

BOOLEAN ConsumerReadCapabilities() {
  const CONSUMER_RESULT *Record = ConsumerResult();
  return Record != nullptr && Record->CapabilitiesStatus == EFI_SUCCESS;
}

BOOLEAN ConsumerTransaction(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder, const SMBUS_TRANSACTION &T) {
  // The consumer calls the controller's interface at its entry, so its
  // transactions come from TavrinOntraDxe's code during dispatch.
  return ConsumerPresent() && T.Phase == RECORDER_PHASE_DISPATCH &&
         Inside(LoadByName(Recorder, "TavrinOntraDxe"), reinterpret_cast<UINT64>(T.Caller));
}

VOID CheckConsumer(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  const CONSUMER_RESULT *Record = ConsumerResult();
  if (Record == nullptr) {
    ConsolePrint("REPORT consumer module: not in this image (no result published)");
    return;
  }
  ConsolePrint("REPORT == What the EDK II-built consumer module saw");
  // Terminated here whatever the interface left in the buffer.
  CHAR8 Text[sizeof(Record->Info) + 1] = {};
  for (UINTN Index = 0; Index < sizeof(Record->Info); Index++) {
    Text[Index] = Record->Info[Index];
  }
  HARNESS_LINE Seen;
  Seen.Add("  info string \"").Add(Record->InfoStatus == EFI_SUCCESS ? Text : "").Add("\" -> ")
      .Status(Record->InfoStatus).Add("; capabilities ").Hex(Record->Capabilities, 16).Add(" -> ")
      .Status(Record->CapabilitiesStatus).Add("; NVS area at ").Hex(Record->NvsAreaAddress).Add(": ")
      .Bytes(Record->NvsArea, sizeof(Record->NvsArea)).Add(" -> ").Status(Record->NvsStatus);
  Report(Seen);

  // Dispatched from flash after the drivers that install both interfaces.
  const RECORDED_IMAGE *Consumer = ConsumerLoad(Recorder);
  const RECORDED_IMAGE *Controller = LoadByName(Recorder, "TavrinOntraDxe");
  const RECORDED_IMAGE *Nvs = nullptr;
  const NVS_EXPECTATION *Expected = nullptr;
  NVS_AREA_PROTOCOL *Area = nullptr;
  for (const NVS_EXPECTATION &Candidate : NVS_EXPECTATIONS) {
    const RECORDED_IMAGE *Load = LoadByName(Recorder, Candidate.Driver);
    if (Load != nullptr &&
        !EFI_ERROR(gBS->HandleProtocol(Load->Handle, &NVS_AREA_GUID, reinterpret_cast<VOID **>(&Area)))) {
      Nvs = Load;
      Expected = &Candidate;
      break;
    }
  }
  HARNESS_LINE Order;
  if (Consumer == nullptr || !Consumer->FromFirmwareVolume) {
    Order.Add("the consumer's file was not loaded from a firmware volume");
  } else if (Controller == nullptr || Nvs == nullptr) {
    Order.Add("no TavrinOntraDxe load or no NVS driver with NVS_AREA_PROTOCOL on its image handle");
  } else if (Consumer->DeviceHandle != Controller->DeviceHandle) {
    Order.Add("the consumer came from another volume than the board files");
  } else if (LoadIndex(Recorder, Consumer) <= LoadIndex(Recorder, Controller) ||
             LoadIndex(Recorder, Consumer) <= LoadIndex(Recorder, Nvs)) {
    Order.Add("loaded at ").Dec(LoadIndex(Recorder, Consumer)).Add(", TavrinOntraDxe at ")
        .Dec(LoadIndex(Recorder, Controller)).Add(", ").Add(Expected->Driver).Add(" at ").Dec(LoadIndex(Recorder, Nvs));
  }
  Result("Consumer.DispatchedAfterBoardLayer", "", Order.Length == 0, Order);

  // The information string: the model's text, terminated, nothing written
  // past the 17 bytes the interface may fill.
  HARNESS_LINE Info;
  if (Record->InfoStatus != EFI_SUCCESS) {
    Info.Add("GetInfoString -> ").Status(Record->InfoStatus);
  } else if (!BytesEqual(Record->Info, MODEL_INFO, sizeof(MODEL_INFO))) {
    Info.Add("read \"").Add(Text).Add("\", the controller holds \"").Add(MODEL_INFO).Add("\"");
  } else {
    for (UINTN Index = 17; Index < sizeof(Record->Info); Index++) {
      if (Record->Info[Index] != 0) {
        Info.Add("byte ").Dec(Index).Add(" of the caller's buffer written");
        break;
      }
    }
  }
  Result("Consumer.ControllerInfoString", "", Info.Length == 0, Info);

  HARNESS_LINE Capabilities;
  if (Record->CapabilitiesStatus != EFI_SUCCESS) {
    Capabilities.Add("GetCapabilities -> ").Status(Record->CapabilitiesStatus);
  } else if (Record->Capabilities != MODEL_CAPABILITIES) {
    Capabilities.Add("read ").Hex(Record->Capabilities, 16).Add(", the controller's block is ")
        .Hex(MODEL_CAPABILITIES, 16);
  }
  Result("Consumer.ControllerCapabilities", "", Capabilities.Length == 0, Capabilities);

  // The controller traffic at dispatch is exactly the consumer's two reads,
  // in its order, answered.
  HARNESS_LINE Traffic;
  constexpr UINT8 CONSUMER_READS[] = {0x31, 0x2F};
  UINTN Reads = 0;
  for (UINTN Index = 0; Index < Recorder->TransactionCount(); Index++) {
    const SMBUS_TRANSACTION &T = *Recorder->TransactionAt(Index);
    if (!ConsumerTransaction(Recorder, T)) {
      continue;
    }
    if (Reads >= sizeof(CONSUMER_READS) || !IsControllerRead(T, CONSUMER_READS[Reads])) {
      if (Traffic.Length == 0) {
        Traffic.Add("transaction ").Dec(Index).Add(" (cmd ").Hex(T.Command, 2).Add(" op ").Dec(T.Operation)
            .Add(" -> ").Status(T.Status).Add(") is not the consumer's next read");
      }
    }
    Reads++;
  }
  if (Traffic.Length == 0 && Reads != sizeof(CONSUMER_READS)) {
    Traffic.Dec(Reads).Add(" controller transactions at dispatch, expected the consumer's 2 reads");
  }
  Result("Consumer.ControllerTrafficAtDispatch", "", Traffic.Length == 0, Traffic);

  // The NVS area: the page the NVS driver installed, the bytes it left.
  HARNESS_LINE Page;
  if (Record->NvsStatus != EFI_SUCCESS) {
    Page.Add("LocateProtocol(NVS_AREA_PROTOCOL) -> ").Status(Record->NvsStatus);
  } else if (Area == nullptr) {
    Page.Add("no NVS driver's image handle carries NVS_AREA_PROTOCOL");
  } else if (Record->NvsAreaAddress != Area->Area) {
    Page.Add("read the area at ").Hex(Record->NvsAreaAddress).Add(", ").Add(Expected->Driver).Add("'s is at ")
        .Hex(Area->Area);
  } else if (!BytesEqual(Record->NvsArea, Expected->Area, sizeof(Expected->Area))) {
    Page.Add("read ").Bytes(Record->NvsArea, 4).Add(", ").Add(Expected->Driver).Add(" leaves ")
        .Bytes(Expected->Area, 4);
  }
  Result("Consumer.NvsAreaRead", "", Page.Length == 0, Page);
}

}  // namespace fvcheck
