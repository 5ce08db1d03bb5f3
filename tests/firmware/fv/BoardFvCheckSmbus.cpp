// The fv checker's SMBus checks: the board controller's traffic at
// ReadyToBoot, and the battery probe.
#include "BoardFvCheck.h"

namespace fvcheck {

namespace {

struct EXPECTED_TRANSACTION {
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  UINT8 Data[2];
  UINTN DataCount;  // bytes written (reads: 0, the answer is the model's)
};

// The board controller's traffic of one ReadyToBoot: capability block read
// (0x2F), auxiliary code 3 (0x25), watchdog timeout 10 raised to 24, high
// byte first (0x20).
constexpr EXPECTED_TRANSACTION READY_TO_BOOT_TRAFFIC[] = {
    {0x2F, EfiSmbusReadBlock, {}, 0},
    {0x25, EfiSmbusWriteBlock, {0x03}, 1},
    {0x20, EfiSmbusWriteBlock, {0x00, 0x18}, 2},
};

VOID DescribeTransaction(HARNESS_LINE &Line, const SMBUS_TRANSACTION &T) {
  Line.Add("io ").Hex(T.IoBase, 4).Add(" addr ").Hex(T.Address, 2).Add(" cmd ").Hex(T.Command, 2).Add(" op ")
      .Dec(T.Operation).Add(T.PecCheck ? " PEC" : "").Add(" data [").Bytes(T.Data, T.DataCount).Add("] -> ")
      .Status(T.Status);
}

}  // namespace

VOID CheckSmbus(const BOARD_SMBUS_RECORDER_PROTOCOL *Recorder) {
  ConsolePrint("REPORT == SMBus transactions recorded by the companion host controller");
  HARNESS_LINE Signals;
  Signals.Add("  ReadyToBoot signalled ").Dec(Recorder->ReadyToBootSignals).Add(" time(s) before the checker ran");
  Report(Signals);
  const UINTN Count = Recorder->TransactionCount();
  const RECORDED_IMAGE *Controller = LoadByName(Recorder, "TavrinOntraDxe");
  const RECORDED_IMAGE *Probe = LoadByName(Recorder, "SmbNvsAreaDxe");
  // A consumer module that read the capabilities at dispatch left them in
  // the driver's cache: the arming then starts with the auxiliary code.
  UINTN Matched = ConsumerReadCapabilities() ? 1 : 0;
  UINTN DispatchProbes = 0;
  HARNESS_LINE Detail;
  HARNESS_LINE ProbeDetail;
  for (UINTN Index = 0; Index < Count; Index++) {
    const SMBUS_TRANSACTION &T = *Recorder->TransactionAt(Index);
    if (T.Phase == RECORDER_PHASE_CHECKER) {
      continue;
    }
    HARNESS_LINE Line;
    Line.Add("  phase ").Dec(T.Phase).Add(": ");
    DescribeTransaction(Line, T);
    Line.Add(Inside(Controller, reinterpret_cast<UINT64>(T.Caller))  ? " from TavrinOntraDxe"
             : Inside(Probe, reinterpret_cast<UINT64>(T.Caller))     ? " from SmbNvsAreaDxe"
                                                                      : " from elsewhere");
    Report(Line);
    if (T.Phase == RECORDER_PHASE_DISPATCH) {
      if (T.IoBase == 0x0B20 && Inside(Probe, reinterpret_cast<UINT64>(T.Caller))) {
        DispatchProbes++;
      } else if (ConsumerTransaction(Recorder, T)) {
        // A consumer module's calls: CheckConsumer judges them.
      } else if (ProbeDetail.Length == 0) {
        ProbeDetail.Add("unexpected transaction at dispatch: ");
        DescribeTransaction(ProbeDetail, T);
      }
      continue;
    }
    // After a ReadyToBoot signal: exactly the arming sequence, once.
    const UINTN Expected = sizeof(READY_TO_BOOT_TRAFFIC) / sizeof(READY_TO_BOOT_TRAFFIC[0]);
    BOOLEAN Fits = Matched < Expected && T.Phase == 1;
    if (Fits) {
      const EXPECTED_TRANSACTION &E = READY_TO_BOOT_TRAFFIC[Matched];
      Fits = T.IoBase == 0x0B00 && T.Address == 0x66 && T.Command == E.Command && T.Operation == E.Operation &&
             !T.PecCheck && T.Status == EFI_SUCCESS && Inside(Controller, reinterpret_cast<UINT64>(T.Caller)) &&
             (E.DataCount == 0 || (T.DataCount == E.DataCount && BytesEqual(T.Data, E.Data, E.DataCount)));
    }
    if (Fits) {
      Matched++;
    } else if (Detail.Length == 0) {
      Detail.Add("transaction ").Dec(Index).Add(" in phase ").Dec(T.Phase).Add(" is not the next of the arming: ");
      DescribeTransaction(Detail, T);
    }
  }
  if (Recorder->ReadyToBootSignals == 0) {
    Detail.Add("ReadyToBoot was never signalled before the boot option started");
  } else if (Detail.Length == 0 && Matched != sizeof(READY_TO_BOOT_TRAFFIC) / sizeof(READY_TO_BOOT_TRAFFIC[0])) {
    Detail.Add("only ").Dec(Matched).Add(" of the 3 arming transactions after ReadyToBoot");
  }
  Result("ReadyToBoot.WatchdogArmedOnce", "", Detail.Length == 0, Detail);

  // The probe of Setup byte 219 = 1 at SmbNvsAreaDxe's entry: four
  // transactions on the 0x0B20 controller, then the I/O base back at 0x0B00.
  // A board that carries NvsAreaDxe instead sends nothing at dispatch.
  const BOOLEAN Probing = TextEqual(BOARD_NVS_AREA_DRIVER, "SmbNvsAreaDxe");
  const UINTN ExpectedProbes = Probing ? 4 : 0;
  const auto *Instance = Locate<HARNESS_SMBUS_INSTANCE>(SMBUS_HC_GUID);
  if (ProbeDetail.Length == 0 && DispatchProbes != ExpectedProbes) {
    ProbeDetail.Dec(DispatchProbes).Add(" probe transactions on 0x0B20 at dispatch, expected ").Dec(ExpectedProbes);
  }
  if (ProbeDetail.Length == 0 && (Instance == nullptr || Instance->IoBase != 0x0B00)) {
    ProbeDetail.Add("I/O base not back at 0x0B00");
  }
  Result(Probing ? "Dispatch.SmbNvsAreaDxeProbedBatteries" : "Dispatch.NoSmbusTransactionAtDispatch", "",
         ProbeDetail.Length == 0, ProbeDetail);
}

}  // namespace fvcheck
