// TavrinOntraDxe: the protocol it installs and what a consumer of it sees.
#include "ScenarioSupport.h"

namespace scenario {

VOID CheckBoardControllerEntry() {
  CHECK Check("BoardController.EntryInstallsProtocolAndReadyToBootEvent");
  // Without the image, Needs ends the check and nothing else is looked at.
  if (!Check.Needs(BOARD_CONTROLLER)) {
    return;
  }
  const INSTALLED *Entry = FindInstalled(BOARD_CONTROLLER, BOARD_CONTROLLER_PROTOCOL_GUID);
  // The inner checks dereference Entry, so they run only when exactly one interface was installed.
  if (Check.That(Entry != nullptr && mInstalledCount[BOARD_CONTROLLER] == 1,
                 Describe().Dec(mInstalledCount[BOARD_CONTROLLER]).Add(" interface(s) installed"))) {
    // The protocol must sit on a handle of its own, not on the driver's image handle.
    Check.That(Entry->Handle != mImages[BOARD_CONTROLLER].Handle, Describe().Add("installed on the image handle"));
    Check.That(
        InsideImage(Entry->Interface, BOARD_CONTROLLER),
        Describe().Add("slot table at ").Hex(reinterpret_cast<UINT64>(Entry->Interface)).Add(" is not in the image"));
    VOID *Located = nullptr;
    // The status is not looked at: on failure Located stays nullptr and cannot equal the installed
    // interface.
    gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, &Located);
    Check.That(Located == Entry->Interface, Describe().Add("LocateProtocol finds another table"));
  }
  RegisteredForReadyToBoot(Check, BOARD_CONTROLLER);
  // The entry must not touch the bus; any traffic in the image's load phase fails the check.
  UINTN Transactions = SmbusTransactionsInPhase(LoadPhase(BOARD_CONTROLLER));
  Check.That(Transactions == 0, Describe().Dec(Transactions).Add(" SMBus transaction(s) at load"));
}

VOID CheckBoardControllerReadyToBoot() {
  CHECK Check("BoardController.ReadyToBootNotificationClosesItself");
  if (Check.Needs(BOARD_CONTROLLER)) {
    EFI_EVENT Event = ReadyToBootEventOf(BOARD_CONTROLLER);
    // The driver must close its own ReadyToBoot event during the first signal.
    Check.That(Event != nullptr && ClosedEventIn(BOARD_CONTROLLER, PHASE_READY_TO_BOOT_1, Event),
               Describe().Add("its ReadyToBoot event was not closed at the first signal"));
    // A second CloseEvent at the second signal would mean the notification ran again or closed
    // something else.
    UINTN Later = CountCalls(BOARD_CONTROLLER, PHASE_READY_TO_BOOT_2, SERVICE_CLOSE_EVENT);
    Check.That(Later == 0, Describe().Dec(Later).Add(" CloseEvent call(s) at the second signal"));
  }
}

// ---- Consumer checks of BOARD_CONTROLLER_PROTOCOL ---------------------------------------------------
VOID CheckBoardControllerSlots() {
  // Everything below is recorded under the consumer phase, apart from the boot's own traffic.
  gHarnessPhase = PHASE_CONSUMER;
  BOARD_CONTROLLER_PROTOCOL *Bc = nullptr;
  // With the image absent, Bc stays null and Usable reports the skip instead of a lookup failure.
  if (mImages[BOARD_CONTROLLER].Present) {
    gBS->LocateProtocol(&BOARD_CONTROLLER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Bc));
  }
  // Needs comes first, so a missing image does not also count as a failed nullptr check.
  auto Usable = [Bc](CHECK &Check) {
    return Check.Needs(BOARD_CONTROLLER) &&
           Check.That(Bc != nullptr, Describe().Add("BOARD_CONTROLLER_PROTOCOL not found"));
  };
  {
    CHECK Check("BoardController.CapabilitiesReadOnceAndCached");
    if (Usable(Check)) {
      // Mark is the recorder's count before the call; ExpectTransactions compares only what was
      // recorded from that index on.
      UINTN Mark = SmbusTransactionCount();
      UINT64 Capabilities = 0;
      EFI_STATUS Status = Bc->GetCapabilities(&Capabilities);
      Check.That(Status == EFI_SUCCESS && Capabilities == INITIAL_CAPABILITIES,
                 Describe().Add("GetCapabilities -> ").Status(Status).Add(", ").Hex(Capabilities, 16));
      // No traffic at all: the capabilities come from the driver's cache.
      ExpectTransactions(Check, Mark, nullptr, 0);
      UINTN Reads = 0;
      // This counts over the whole recording, every phase and caller, so the boot's own read and
      // any later one are counted together and there must be exactly one.
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        Reads += SmbusTransactionAt(Index).Command == BC_CMD_CAPABILITIES ? 1 : 0;
      }
      Check.That(Reads == 1, Describe().Dec(Reads).Add(" capability reads in the boot"));
    }
  }
  {
    CHECK Check("BoardController.ConfigurationReadInReceivedOrder");
    if (Usable(Check)) {
      const UINT8 Block[4] = {0x11, 0x22, 0x33, 0x44};
      // This sets the model's stored block directly, so the read below must return these bytes.
      CopyMem(gBoardController.Configuration, Block, 4);
      UINTN Mark = SmbusTransactionCount();
      UINT8 Read[4] = {};
      EFI_STATUS Status = Bc->GetConfiguration(Read);
      Check.That(Status == EFI_SUCCESS && BytesEqual(Read, Block, 4),
                 Describe().Add("GetConfiguration -> ").Status(Status).Add(", ").Bytes(Read, 4));
      const EXPECTED_TRANSACTION Expected[] = {ConfigurationRead({0x11, 0x22, 0x33, 0x44})};
      ExpectTransactions(Check, Mark, Expected, 1);
    }
  }
  {
    CHECK Check("BoardController.ConfigurationWrittenAsBytes2103");
    if (Usable(Check)) {
      const UINT8 Block[4] = {0x55, 0x66, 0x77, 0x88};
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS Status = Bc->SetConfiguration(Block);
      Check.That(Status == EFI_SUCCESS, Describe().Add("SetConfiguration -> ").Status(Status));
      const EXPECTED_TRANSACTION Expected[] = {ConfigurationWrite({0x55, 0x66, 0x77, 0x88})};
      ExpectTransactions(Check, Mark, Expected, 1);
      Check.That(BytesEqual(gBoardController.Configuration, Block, 4),
                 Describe().Add("controller holds ").Bytes(gBoardController.Configuration, 4));
    }
  }
  {
    CHECK Check("BoardController.InfoStringCopiedAndTerminated");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      // A null buffer must be refused before any transaction is made.
      EFI_STATUS Status = Bc->GetInfoString(nullptr);
      Check.That(Status == EFI_INVALID_PARAMETER, Describe().Add("GetInfoString(NULL) -> ").Status(Status));
      ExpectTransactions(Check, Mark, nullptr, 0);
      CHAR8 Buffer[20];
      // The 0xEE fill shows which bytes GetInfoString wrote and which it left alone.
      for (CHAR8 &Byte : Buffer) {
        Byte = static_cast<CHAR8>(0xEE);
      }
      Mark = SmbusTransactionCount();
      Status = Bc->GetInfoString(Buffer);
      // The text up to its first zero byte, a terminator behind it and another
      // at index 16; the bytes between are not the operation's to write.
      const CHAR8 Expected[17] = {'B',
                                  'R',
                                  'D',
                                  'C',
                                  'T',
                                  'L',
                                  '-',
                                  '0',
                                  '0',
                                  '4',
                                  '2',
                                  0,
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  static_cast<CHAR8>(0xEE),
                                  0};
      Check.That(
          Status == EFI_SUCCESS && BytesEqual(Buffer, Expected, 17),
          Describe().Add("GetInfoString -> ").Status(Status).Add(", ").Bytes(reinterpret_cast<UINT8 *>(Buffer), 17));
      // One block read of length 16; the entry lists only the first 8 data bytes, because the
      // whole text is compared through Buffer.
      const EXPECTED_TRANSACTION Read[] = {{BUS,
                                            BC,
                                            BC_CMD_INFO_STRING,
                                            EfiSmbusReadBlock,
                                            16,
                                            {'B', 'R', 'D', 'C', 'T', 'L', '-', '0'},
                                            8,
                                            EFI_SUCCESS}};
      UINTN Seen = SmbusTransactionCount() - Mark;
      if (Check.That(Seen == 1, Describe().Dec(Seen).Add(" transaction(s)"))) {
        SMBUS_TRANSACTION T = SmbusTransactionAt(Mark);
        HARNESS_LINE Detail;
        AddTransaction(Detail, T);
        // With 16 or more bytes the count is cut to 8, so Matches compares the first 8 against the
        // entry; LengthOut must still be 16.
        T.DataCount = T.DataCount >= 16 ? 8 : T.DataCount;  // the whole text is compared above
        Check.That(Matches(T, Read[0]) && T.LengthOut == 16, Detail);
      }
    }
  }
  {
    CHECK Check("BoardController.AuxValueHighByteFirst");
    if (Usable(Check)) {
      // The model holds 0x1234, and the expected read data 0x12, 0x34 puts the high byte first;
      // SetAuxValue(0xABCD) must send 0xAB, 0xCD.
      gBoardController.AuxValue = 0x1234;
      UINTN Mark = SmbusTransactionCount();
      UINT16 Value = 0;
      EFI_STATUS Get = Bc->GetAuxValue(&Value);
      EFI_STATUS Set = Bc->SetAuxValue(0xABCD);
      Check.That(
          Get == EFI_SUCCESS && Value == 0x1234 && Set == EFI_SUCCESS,
          Describe().Add("GetAuxValue -> ").Status(Get).Add(", ").Hex(Value, 4).Add("; SetAuxValue -> ").Status(Set));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_AUX_VALUE, EfiSmbusReadBlock, 2, {0x12, 0x34}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_VALUE, EfiSmbusWriteBlock, 2, {0xAB, 0xCD}, 2, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 2);
    }
  }
  {
    CHECK Check("BoardController.WatchdogTimeoutHighByteFirst");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      UINT16 Value = 0;
      EFI_STATUS Get = Bc->GetWatchdogTimeout(&Value);
      // Set and Arm both write the timeout command, 0x0102 as 01 02 and 0x0304 as 03 04; the read
      // returns the bytes 0x00, 24.
      EFI_STATUS Set = Bc->SetWatchdogTimeout(0x0102);
      EFI_STATUS Arm = Bc->ArmWatchdog(0x0304);
      Check.That(Get == EFI_SUCCESS && Value == MIN_WATCHDOG_TIMEOUT && Set == EFI_SUCCESS && Arm == EFI_SUCCESS,
                 Describe()
                     .Add("GetWatchdogTimeout -> ")
                     .Status(Get)
                     .Add(", ")
                     .Dec(Value)
                     .Add("; Set -> ")
                     .Status(Set)
                     .Add("; Arm -> ")
                     .Status(Arm));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusReadBlock, 2, {0x00, 24}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x01, 0x02}, 2, EFI_SUCCESS},
          {BUS, BC, BC_CMD_WATCHDOG_TIMEOUT, EfiSmbusWriteBlock, 2, {0x03, 0x04}, 2, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 3);
    }
  }
  {
    CHECK Check("BoardController.SendAuxCodeAlwaysSendsThree");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      // The argument has no effect on the traffic: both 0 and 255 send the single byte 3.
      EFI_STATUS First = Bc->SendAuxCode(0);
      EFI_STATUS Second = Bc->SendAuxCode(255);
      Check.That(First == EFI_SUCCESS && Second == EFI_SUCCESS,
                 Describe().Add("SendAuxCode -> ").Status(First).Add(", ").Status(Second));
      const EXPECTED_TRANSACTION Expected[] = {
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
          {BUS, BC, BC_CMD_AUX_CODE, EfiSmbusWriteBlock, 1, {3}, 1, EFI_SUCCESS},
      };
      ExpectTransactions(Check, Mark, Expected, 2);
    }
  }
  {
    CHECK Check("BoardController.ConfigFieldsChangeOnlyTheirBits");
    if (Usable(Check)) {
      // Byte 1 = 0x22: A (bit 7) 0, C (bit 0) 0, D (bits 1-2) 1.
      const UINT8 Start[4] = {0x11, 0x22, 0x33, 0x44};
      CopyMem(gBoardController.Configuration, Start, 4);
      UINTN Mark = SmbusTransactionCount();
      EFI_STATUS SetA = Bc->SetConfigFieldA(1);       // read, write byte 1 = 0xA2
      EFI_STATUS SetAAgain = Bc->SetConfigFieldA(1);  // read only: already set
      EFI_STATUS SetB = Bc->SetConfigFieldB(3);       // refused before any transaction
      EFI_STATUS SetC = Bc->SetConfigFieldC(0, 1);    // KeepCurrent: the block goes back unchanged
      EFI_STATUS SetD = Bc->SetConfigFieldD(3, 0);    // 3 allowed by capability byte 4 bit 7
      UINT8 A = 0xFF, D = 0xFF;
      EFI_STATUS GetA = Bc->GetConfigFieldA(&A);
      EFI_STATUS GetD = Bc->GetConfigFieldD(&D, 0);
      Check.That(SetA == EFI_SUCCESS && SetAAgain == EFI_SUCCESS && SetB == EFI_UNSUPPORTED && SetC == EFI_SUCCESS &&
                     SetD == EFI_SUCCESS && GetA == EFI_SUCCESS && GetD == EFI_SUCCESS && A == 1 && D == 3,
                 Describe()
                     .Add("A ")
                     .Status(SetA)
                     .Add("/")
                     .Status(SetAAgain)
                     .Add(", B(3) ")
                     .Status(SetB)
                     .Add(", C ")
                     .Status(SetC)
                     .Add(", D(3) ")
                     .Status(SetD)
                     .Add(", A reads ")
                     .Dec(A)
                     .Add(", D reads ")
                     .Dec(D));
      // Traced from the calls: SetA reads and writes (byte 1 0x22 to 0xA2), SetAAgain only reads,
      // SetB sends nothing, SetC reads and writes back unchanged, SetD reads and writes 0xA6
      // (field D 1 to 3 sets bit 2), and GetA and GetD read once each, 9 in all.
      const EXPECTED_TRANSACTION Expected[] = {
          ConfigurationRead({0x11, 0x22, 0x33, 0x44}),  ConfigurationWrite({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),  ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationWrite({0x11, 0xA2, 0x33, 0x44}), ConfigurationRead({0x11, 0xA2, 0x33, 0x44}),
          ConfigurationWrite({0x11, 0xA6, 0x33, 0x44}), ConfigurationRead({0x11, 0xA6, 0x33, 0x44}),
          ConfigurationRead({0x11, 0xA6, 0x33, 0x44}),
      };
      ExpectTransactions(Check, Mark, Expected, sizeof(Expected) / sizeof(Expected[0]));
      // ConfigFieldB spans byte 0 bit 7 (value bit 0) and byte 1 bit 6 (value bit 1).
      const UINT8 FieldB3[4] = {0x80, 0x40, 0x00, 0x00};
      // 0x80 in byte 0 gives value bit 0 and 0x40 in byte 1 gives value bit 1, so B reads 3.
      CopyMem(gBoardController.Configuration, FieldB3, 4);
      UINT8 B = 0;
      Bc->GetConfigFieldB(&B);
      Check.That(B == 3, Describe().Add("GetConfigFieldB reads ").Dec(B).Add(" from 80 40"));
    }
  }
  {
    CHECK Check("BoardController.ReservedSlotsAnswerWithoutTraffic");
    if (Usable(Check)) {
      UINTN Mark = SmbusTransactionCount();
      // The protocol is treated as a table of slots without arguments; each listed index is called
      // directly.
      auto *Slots = reinterpret_cast<BOARD_CONTROLLER_RESERVED *>(Bc);
      const UINTN Reserved[] = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                22, 23, 24, 30, 31, 32, 34, 35, 44, 45, 46, 47, 48, 49, 50, 51, 52};
      for (UINTN Slot : Reserved) {
        EFI_STATUS Status = Slots[Slot]();
        // Slot 12 alone must answer EFI_UNSUPPORTED; every other listed slot must answer
        // EFI_SUCCESS, and none may make a transaction.
        EFI_STATUS Want = Slot == 12 ? EFI_UNSUPPORTED : EFI_SUCCESS;
        Check.That(Status == Want, Describe().Add("slot ").Dec(Slot).Add(" -> ").Status(Status));
      }
      ExpectTransactions(Check, Mark, nullptr, 0);
    }
  }
  {
    CHECK Check("BoardController.EveryTransactionAddresses0x66WithoutPec");
    if (Usable(Check)) {
      UINTN Count = 0;
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(Index);
        // Transactions are tied to the driver by caller address and phase, so those from other
        // images are skipped.
        if (ImageOfCaller(T.Caller, T.Phase) != &mImages[BOARD_CONTROLLER]) {
          continue;
        }
        Count++;
        HARNESS_LINE Detail;
        AddTransaction(Detail, T);
        Check.That(T.IoBase == BUS && T.RawAddress == BC && !T.PecCheck && T.Status == EFI_SUCCESS, Detail);
      }
      // Without this, a driver that made no transactions would pass.
      Check.That(Count != 0, Describe().Add("no transaction came from the driver"));
    }
  }
  {
    CHECK Check("BoardController.TransportPausesAfterEachTransaction");
    if (Usable(Check)) {
      // Every transaction but the auxiliary code's is followed by 40 ms.
      UINTN Paused = 0;
      for (UINTN Index = 0; Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(Index);
        if (ImageOfCaller(T.Caller, T.Phase) == &mImages[BOARD_CONTROLLER] && T.Command != BC_CMD_AUX_CODE) {
          Paused++;
        }
      }
      UINTN Stalls = CountCalls(BOARD_CONTROLLER, ANY_PHASE, SERVICE_STALL);
      Check.That(Paused != 0, Describe().Add("no transaction came from the driver"));
      Check.That(Stalls == Paused,
                 Describe().Dec(Stalls).Add(" Stall call(s) for ").Dec(Paused).Add(" transaction(s)"));
      for (UINTN Nth = 0; Nth < Stalls; Nth++) {
        const SERVICE_CALL *Stall = FindCall(BOARD_CONTROLLER, ANY_PHASE, SERVICE_STALL, Nth);
        // Stall's argument is in microseconds: 40000 is the 40 ms pause.
        Check.That(Stall->Arg[0] == 40000, Describe().Add("Stall(").Dec(Stall->Arg[0]).Add(")"));
      }
    }
  }
}
}  // namespace scenario
