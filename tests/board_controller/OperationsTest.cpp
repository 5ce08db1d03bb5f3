// The operations of BOARD_CONTROLLER_PROTOCOL over the controller model:
// information text, 16-bit registers, the auxiliary code, the configuration
// fields and the reserved slots.
#include <functional>
#include <optional>

#include "BoardControllerFixture.h"

namespace bctest {
namespace {

using InfoBytes = sim::BoardController::InfoText;

// ---- Information text ---------------------------------------------------------

InfoBytes Info(std::initializer_list<uint8_t> Head, uint8_t Fill = 0x00) {
  // Every byte starts as Fill and Head then overwrites the first bytes. So Info({}, 0xFF) is an
  // all-0xFF block, and Info({'O', 'K'}) leaves every byte after the two letters zero.
  InfoBytes Bytes;
  Bytes.fill(Fill);
  std::copy(Head.begin(), Head.end(), Bytes.begin());
  return Bytes;
}

// The 17-byte buffer after the call: Written at its start, the sentinel
// elsewhere, and the given zero at index 16 when the text was copied.
std::vector<uint8_t> Expected(std::initializer_list<uint8_t> Written, bool ZeroAt16) {
  // The buffer starts as the same 17 sentinel bytes the test hands the driver, so any byte the
  // driver leaves alone stays a sentinel. For example, Expected({'O', 'K', 0}, true) gives 'O',
  // 'K', 0, sentinels at indexes 3 to 15, and 0 at index 16.
  std::vector<uint8_t> Buffer(17, kSentinel);
  std::copy(Written.begin(), Written.end(), Buffer.begin());
  // A terminator at index 16 is expected whenever text was copied; the "N/A" cases leave index 16
  // as a sentinel.
  if (ZeroAt16) {
    Buffer[16] = 0;
  }
  return Buffer;
}

// Held is the text the controller model holds. ShortAnswer, when set, makes the controller deliver
// only that many bytes of it. Buffer is the 17 bytes the caller should see after the call.
struct InfoCase {
  const char *Name;
  InfoBytes Held;
  std::optional<uint64_t> ShortAnswer;
  std::vector<uint8_t> Buffer;
};

// gtest prints the case by its name in failure messages instead of dumping every field.
void PrintTo(const InfoCase &Case, std::ostream *Out) { *Out << Case.Name; }

class InfoStringTest : public BoardControllerTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoStringTest, BufferHoldsTheTextAsSpecifiedForTheAnswer) {
  const InfoCase &Case = GetParam();
  Controller().SetInfoText(Case.Held);
  if (Case.ShortAnswer) {
    Controller().AnswerShort(kCmdInfoString, *Case.ShortAnswer);
  }
  // The buffer is one byte longer than the 16-byte read, which leaves room for the terminator at
  // index 16.
  std::vector<uint8_t> Buffer(17, kSentinel);
  EXPECT_EQ(Protocol->GetInfoString(reinterpret_cast<CHAR8 *>(Buffer.data())), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Case.Buffer);
  // Exactly one 16-byte block read is made per call, with no retry and no second read.
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].Command, kCmdInfoString);
  EXPECT_EQ(Transactions()[0].Operation, EfiSmbusReadBlock);
  EXPECT_EQ(Transactions()[0].LengthIn, 16u);
}

// Only the first byte picks the "N/A" answer: an erased block, a leading zero or a leading 0xFF
// all give "N/A". A later 0xFF is copied as text. Sixteen characters fill indexes 0 to 15 and take
// their terminator at 16. A 3-byte short answer ends the text after 'C', because the undelivered
// bytes read as zero.
const InfoCase kInfoCases[] = {
    {"ErasedText", Info({}, 0xFF), {}, Expected({'N', '/', 'A', 0}, false)},
    {"EmptyText", Info({0x00, 'X', 'Y'}), {}, Expected({'N', '/', 'A', 0}, false)},
    {"FirstByteFFBeforeText", Info({0xFF, 'X', 'Y'}), {}, Expected({'N', '/', 'A', 0}, false)},
    {"SixteenCharacters",
     Info({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}),
     {},
     Expected({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 0}, false)},
    {"TwoCharactersLeaveIndexes3To15Untouched", Info({'O', 'K', 0, 'X', 'Y'}), {}, Expected({'O', 'K', 0}, true)},
    {"LaterFFBytesAreCopied", Info({'A', 0xFF, 'B'}), {}, Expected({'A', 0xFF, 'B', 0}, true)},
    {"ShortAnswerEndsTheTextWhereItsBytesEnd", Info({'A', 'B', 'C', 'D', 'E', 'F'}), 3,
     Expected({'A', 'B', 'C', 0}, true)},
};

INSTANTIATE_TEST_SUITE_P(Answers, InfoStringTest, ::testing::ValuesIn(kInfoCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A null buffer is refused before any SMBus transaction or stall, so the simulated clock stays at
// 0.
TEST_F(BoardControllerTest, InfoStringRejectsANullBufferWithoutATransaction) {
  EXPECT_EQ(Protocol->GetInfoString(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Transactions().empty());
  EXPECT_EQ(Core().NowUs(), 0u);
}

// ---- 16-bit registers -----------------------------------------------------------

struct RegisterCase {
  // Get and Set point at function-pointer fields of the protocol table and are called as
  // (Protocol->*Get)(...). Hold and Held reach the controller model directly, bypassing the
  // driver.
  const char *Name;
  uint8_t Command;
  EFI_STATUS(EFIAPI *BOARD_CONTROLLER_PROTOCOL::*Get)(UINT16 *);
  EFI_STATUS(EFIAPI *BOARD_CONTROLLER_PROTOCOL::*Set)(UINT16);
  void (sim::BoardController::*Hold)(uint16_t);
  uint16_t (sim::BoardController::*Held)() const;
};

// ArmWatchdog shares the watchdog command with SetWatchdogTimeout, so both are checked against the
// same register in the model.
const RegisterCase kRegisters[] = {
    {"AuxValue", kCmdAuxValue, &BOARD_CONTROLLER_PROTOCOL::GetAuxValue, &BOARD_CONTROLLER_PROTOCOL::SetAuxValue,
     &sim::BoardController::SetAuxValue, &sim::BoardController::GetAuxValue},
    {"WatchdogTimeout", kCmdWatchdogTimeout, &BOARD_CONTROLLER_PROTOCOL::GetWatchdogTimeout,
     &BOARD_CONTROLLER_PROTOCOL::SetWatchdogTimeout, &sim::BoardController::SetWatchdogTimeout,
     &sim::BoardController::GetWatchdogTimeout},
    {"ArmWatchdog", kCmdWatchdogTimeout, &BOARD_CONTROLLER_PROTOCOL::GetWatchdogTimeout,
     &BOARD_CONTROLLER_PROTOCOL::ArmWatchdog, &sim::BoardController::SetWatchdogTimeout,
     &sim::BoardController::GetWatchdogTimeout},
};

TEST_F(BoardControllerTest, SixteenBitRegistersTravelHighByteFirst) {
  for (const auto &R : kRegisters) {
    SCOPED_TRACE(R.Name);
    // The value 0x1234 must reach the wire as {0x12, 0x34}, high byte first, and must land in the
    // model as 0x1234.
    EXPECT_EQ((Protocol->*R.Set)(0x1234), EFI_SUCCESS);
    // Transactions build up across loop iterations and across the two watchdog rows, so the last
    // write with this command is the one this row made.
    auto Writes = TransactionsWith(R.Command, EfiSmbusWriteBlock);
    ASSERT_FALSE(Writes.empty());
    EXPECT_EQ(Writes.back().Sent, (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ((Controller().*R.Held)(), 0x1234);

    (Controller().*R.Hold)(0xBEEF);
    UINT16 Value = 0;
    // The controller sends 0xBE then 0xEF, and the driver must reassemble them as 0xBEEF.
    EXPECT_EQ((Protocol->*R.Get)(&Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 0xBEEF);
    auto Reads = TransactionsWith(R.Command, EfiSmbusReadBlock);
    ASSERT_FALSE(Reads.empty());
    EXPECT_EQ(Reads.back().LengthIn, 2u);
    EXPECT_EQ(Reads.back().Received, (std::vector<uint8_t>{0xBE, 0xEF}));
  }
}

// The watchdog operations never consult the capability block: three calls make exactly three
// transactions, none of them a capability read.
TEST_F(BoardControllerTest, WatchdogOperationsMakeNoCapabilityRead) {
  UINT16 Value;
  EXPECT_EQ(Protocol->GetWatchdogTimeout(&Value), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SetWatchdogTimeout(30), EFI_SUCCESS);
  EXPECT_EQ(Protocol->ArmWatchdog(40), EFI_SUCCESS);
  EXPECT_TRUE(TransactionsWith(kCmdCapabilities, EfiSmbusReadBlock).empty());
  EXPECT_EQ(Transactions().size(), 3u);
}

// ---- Capability gate and the auxiliary code -------------------------------------

TEST_F(BoardControllerTest, AuxOperationsAreUnsupportedWhenCapabilityBitIsClear) {
  // Byte 1 bit 1 is the only clear bit (0xFD). It gates every aux operation, so all three are
  // refused and the output Value keeps its 0xA5A5.
  Controller().SetCapabilities({0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  UINT16 Value = 0xA5A5;
  EXPECT_EQ(Protocol->GetAuxValue(&Value), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol->SetAuxValue(0x1234), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol->SendAuxCode(3), EFI_UNSUPPORTED);
  EXPECT_EQ(Value, 0xA5A5);
  // The single transaction is the capability read made for the first call; the other two calls use
  // the cached block.
  ASSERT_EQ(Transactions().size(), 1u);
  EXPECT_EQ(Transactions()[0].Command, kCmdCapabilities);
}

TEST_F(BoardControllerTest, SendAuxCodeSendsThreeWhateverItsArgumentAndDoesNotPause) {
  UINT64 Capabilities;
  // The capability block is read and cached first, so every SendAuxCode below makes just its own
  // write.
  ASSERT_EQ(Protocol->GetCapabilities(&Capabilities), EFI_SUCCESS);
  for (UINT8 Argument : {UINT8{0}, UINT8{3}, UINT8{255}}) {
    SCOPED_TRACE(static_cast<int>(Argument));
    // Lookups and Start are sampled per iteration, so each call must add exactly one
    // LocateProtocol and no simulated time.
    size_t Lookups = LookupsOf(EFI_SMBUS_HC_PROTOCOL_GUID);
    uint64_t Start = Core().NowUs();
    EXPECT_EQ(Protocol->SendAuxCode(Argument), EFI_SUCCESS);
    const auto &Tx = Transactions().back();
    EXPECT_EQ(Tx.Command, kCmdAuxCode);
    EXPECT_EQ(Tx.Operation, EfiSmbusWriteBlock);
    EXPECT_EQ(Tx.RawAddress, 0x66u);
    EXPECT_FALSE(Tx.PecCheck);
    // The arguments 0, 3 and 255 all put the single byte 3 on the wire.
    EXPECT_EQ(Tx.Sent, std::vector<uint8_t>{3});
    EXPECT_EQ(Core().NowUs(), Start);
    // Looked up on every call, not taken from the transport's cache.
    EXPECT_EQ(LookupsOf(EFI_SMBUS_HC_PROTOCOL_GUID), Lookups + 1);
  }
  // Three sends were made, and the model keeps only the last code.
  EXPECT_EQ(Controller().LastAuxCode(), 3);
  EXPECT_EQ(TransactionsWith(kCmdAuxCode, EfiSmbusWriteBlock).size(), 3u);
}

TEST_F(BoardControllerTest, SendAuxCodeReturnsTheStatusOfItsTransaction) {
  // The failure stays set, so a retry would be refused as well. The count of one shows the status
  // comes back after a single attempt.
  Controller().FailCommand(kCmdAuxCode, EFI_DEVICE_ERROR);
  EXPECT_EQ(Protocol->SendAuxCode(3), EFI_DEVICE_ERROR);
  EXPECT_EQ(TransactionsWith(kCmdAuxCode, EfiSmbusWriteBlock).size(), 1u);
}

// ---- Configuration fields ------------------------------------------------------

struct FieldValues {
  // Configuration is the block in read order; A to D are the field values it must yield.
  Block4 Configuration;
  uint8_t A, B, C, D;
};

TEST_F(BoardControllerTest, ConfigurationFieldsAreReadFromTheirBits) {
  // Field A is byte 1 bit 7. Field B is byte 0 bit 7 (value 1) plus byte 1 bit 6 (value 2). Field
  // C is byte 1 bit 0. Field D is byte 1 bits 1 and 2, so 0x02 reads 1 and 0x04 reads 2. For
  // example, {0x7F, 0x3F, ...} gives A 0, B 0, C 1 and D 3.
  const FieldValues Cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0}, {{0x7F, 0x3F, 0xFF, 0xFF}, 0, 0, 1, 3},
      {{0x00, 0x80, 0x00, 0x00}, 1, 0, 0, 0}, {{0x80, 0x00, 0x00, 0x00}, 0, 1, 0, 0},
      {{0x00, 0x40, 0x00, 0x00}, 0, 2, 0, 0}, {{0x80, 0x40, 0x00, 0x00}, 0, 3, 0, 0},
      {{0x00, 0x01, 0x00, 0x00}, 0, 0, 1, 0}, {{0x00, 0x02, 0x00, 0x00}, 0, 0, 0, 1},
      {{0x00, 0x04, 0x00, 0x00}, 0, 0, 0, 2}, {{0xFF, 0xFF, 0xFF, 0xFF}, 1, 3, 1, 3},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(::testing::PrintToString(Case.Configuration));
    Controller().SetConfiguration(Case.Configuration);
    // Each output starts as a sentinel, so a getter that returns success without storing shows up.
    UINT8 A = kSentinel, B = kSentinel, C = kSentinel, CWithArgument = kSentinel, D = kSentinel,
          DWithArgument = kSentinel;
    size_t Before = Transactions().size();
    EXPECT_EQ(Protocol->GetConfigFieldA(&A), EFI_SUCCESS);
    EXPECT_EQ(Protocol->GetConfigFieldB(&B), EFI_SUCCESS);
    // Whatever the second argument, 0 or 0xFF, C and D must report the same value.
    EXPECT_EQ(Protocol->GetConfigFieldC(&C, 0), EFI_SUCCESS);
    EXPECT_EQ(Protocol->GetConfigFieldC(&CWithArgument, 0xFF), EFI_SUCCESS);
    EXPECT_EQ(Protocol->GetConfigFieldD(&D, 0), EFI_SUCCESS);
    EXPECT_EQ(Protocol->GetConfigFieldD(&DWithArgument, 0xFF), EFI_SUCCESS);
    EXPECT_EQ(A, Case.A);
    EXPECT_EQ(B, Case.B);
    EXPECT_EQ(C, Case.C);
    EXPECT_EQ(CWithArgument, Case.C);
    EXPECT_EQ(D, Case.D);
    EXPECT_EQ(DWithArgument, Case.D);
    // One configuration read per get, nothing written.
    EXPECT_EQ(Transactions().size() - Before, 6u);
    EXPECT_TRUE(TransactionsWith(kCmdConfiguration, EfiSmbusWriteBlock).empty());
  }
}

// Bits outside the fields (byte 0 bits 0-6, byte 1 bits 3-5, bytes 2 and 3)
// are set so that a write that disturbs them shows.
constexpr Block4 kBase = {0x35, 0x38, 0xC3, 0x9E};

// Only bytes 0 and 1 hold the fields; bytes 2 and 3 keep kBase's values.
Block4 With(uint8_t Byte0, uint8_t Byte1) { return {Byte0, Byte1, kBase[2], kBase[3]}; }

// ConfigurationReads is 0 when the driver refuses the value before touching the bus. Written is
// the block expected in the model afterwards, in read order.
struct SetCase {
  const char *Name;
  bool WideFieldD;  // capability byte 4 bit 7
  Block4 Held;
  std::function<EFI_STATUS(BOARD_CONTROLLER_PROTOCOL &)> Call;
  EFI_STATUS Status;
  size_t ConfigurationReads;
  std::optional<Block4> Written;  // none: nothing is written
};

void PrintTo(const SetCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ConfigFieldSetTest : public BoardControllerTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(ConfigFieldSetTest, ChangesOnlyItsFieldAndWritesOnlyWhenNeeded) {
  const SetCase &Case = GetParam();
  // Byte 1 bit 1 allows the aux operations. In byte 4, 0x7F sets every bit but bit 7, so only that
  // bit separates the two widths of field D.
  Controller().SetCapabilities({0x00, 0x02, 0x00, 0x00, static_cast<uint8_t>(Case.WideFieldD ? 0x80 : 0x7F), 0x00,
                                0x00, 0x00});
  Controller().SetConfiguration(Case.Held);
  EXPECT_EQ(Case.Call(*Protocol), Case.Status);
  EXPECT_EQ(TransactionsWith(kCmdConfiguration, EfiSmbusReadBlock).size(), Case.ConfigurationReads);
  auto Writes = TransactionsWith(kCmdConfiguration, EfiSmbusWriteBlock);
  if (Case.Written) {
    ASSERT_EQ(Writes.size(), 1u);
    const Block4 &W = *Case.Written;
    // The driver sends bytes 2, 1, 0, 3, and the model stores them back in read order, where the
    // expected block is compared.
    EXPECT_EQ(Writes[0].Sent, (std::vector<uint8_t>{W[2], W[1], W[0], W[3]}));
    EXPECT_EQ(Controller().GetConfiguration(), W);
  } else {
    EXPECT_TRUE(Writes.empty());
    EXPECT_EQ(Controller().GetConfiguration(), Case.Held);
  }
}

using P = BOARD_CONTROLLER_PROTOCOL;
// Worked examples: A=1 turns 0x38 into 0xB8, and A=2 clears that bit again. B=1 sets byte 0 bit 7
// (0x35 to 0xB5). B=2 sets byte 1 bit 6 (0x38 to 0x78) and clears byte 0 bit 7. D=2 gives 0x3C and
// D=3 gives 0x3E. A nonzero second argument to C or D writes the block back unchanged, but a value
// out of range is still refused first. When a field already holds the value asked for, there is
// one read and no write.
const SetCase kSetCases[] = {
    {"AOneSetsTheBit", false, kBase, [](P &B) { return B.SetConfigFieldA(1); }, EFI_SUCCESS, 1, With(0x35, 0xB8)},
    {"ATwoClearsTheBit", false, With(0x35, 0xB8), [](P &B) { return B.SetConfigFieldA(2); }, EFI_SUCCESS, 1,
     kBase},
    {"AOneWithTheBitSetWritesNothing", false, With(0x35, 0xB8), [](P &B) { return B.SetConfigFieldA(1); },
     EFI_SUCCESS, 1, std::nullopt},
    {"AZeroWithTheBitClearWritesNothing", false, kBase, [](P &B) { return B.SetConfigFieldA(0); }, EFI_SUCCESS, 1,
     std::nullopt},
    {"BThreeIsUnsupportedWithoutATransaction", false, kBase, [](P &B) { return B.SetConfigFieldB(3); },
     EFI_UNSUPPORTED, 0, std::nullopt},
    {"BOneSetsByte0Bit7", false, kBase, [](P &B) { return B.SetConfigFieldB(1); }, EFI_SUCCESS, 1,
     With(0xB5, 0x38)},
    {"BTwoSetsByte1Bit6", false, kBase, [](P &B) { return B.SetConfigFieldB(2); }, EFI_SUCCESS, 1,
     With(0x35, 0x78)},
    {"BTwoFromOneMovesTheBit", false, With(0xB5, 0x38), [](P &B) { return B.SetConfigFieldB(2); }, EFI_SUCCESS, 1,
     With(0x35, 0x78)},
    {"BZeroFromThreeClearsBoth", false, With(0xB5, 0x78), [](P &B) { return B.SetConfigFieldB(0); }, EFI_SUCCESS,
     1, kBase},
    {"BHoldingTheValueWritesNothing", false, With(0x35, 0x78), [](P &B) { return B.SetConfigFieldB(2); },
     EFI_SUCCESS, 1, std::nullopt},
    {"CTwoIsUnsupportedWithoutATransaction", false, kBase, [](P &B) { return B.SetConfigFieldC(2, 0); },
     EFI_UNSUPPORTED, 0, std::nullopt},
    {"COneSetsTheBit", false, kBase, [](P &B) { return B.SetConfigFieldC(1, 0); }, EFI_SUCCESS, 1,
     With(0x35, 0x39)},
    {"COneWithTheBitSetWritesNothing", false, With(0x35, 0x39), [](P &B) { return B.SetConfigFieldC(1, 0); },
     EFI_SUCCESS, 1, std::nullopt},
    {"CZeroWithTheBitClearWritesNothing", false, kBase, [](P &B) { return B.SetConfigFieldC(0, 0); }, EFI_SUCCESS,
     1, std::nullopt},
    {"CKeepCurrentWritesTheBlockBackUnchanged", false, kBase, [](P &B) { return B.SetConfigFieldC(0, 1); },
     EFI_SUCCESS, 1, kBase},
    {"CKeepCurrentIgnoresTheValue", false, With(0x35, 0x39), [](P &B) { return B.SetConfigFieldC(0, 7); },
     EFI_SUCCESS, 1, With(0x35, 0x39)},
    {"CKeepCurrentStillRejectsTwo", false, kBase, [](P &B) { return B.SetConfigFieldC(2, 1); }, EFI_UNSUPPORTED,
     0, std::nullopt},
    {"DThreeIsUnsupportedWhenTheCapabilityIsClear", false, kBase, [](P &B) { return B.SetConfigFieldD(3, 0); },
     EFI_UNSUPPORTED, 0, std::nullopt},
    {"DThreeIsWrittenWhenTheCapabilityIsSet", true, kBase, [](P &B) { return B.SetConfigFieldD(3, 0); },
     EFI_SUCCESS, 1, With(0x35, 0x3E)},
    {"DFourIsUnsupportedEvenWhenWide", true, kBase, [](P &B) { return B.SetConfigFieldD(4, 0); }, EFI_UNSUPPORTED,
     0, std::nullopt},
    {"DTwoIsWritten", false, kBase, [](P &B) { return B.SetConfigFieldD(2, 0); }, EFI_SUCCESS, 1,
     With(0x35, 0x3C)},
    {"DZeroFromThreeClearsBothBits", true, With(0x35, 0x3E), [](P &B) { return B.SetConfigFieldD(0, 0); },
     EFI_SUCCESS, 1, kBase},
    {"DHoldingTheValueWritesNothing", false, With(0x35, 0x3C), [](P &B) { return B.SetConfigFieldD(2, 0); },
     EFI_SUCCESS, 1, std::nullopt},
    {"DKeepCurrentWritesTheBlockBackUnchanged", false, With(0x35, 0x3C),
     [](P &B) { return B.SetConfigFieldD(1, 1); }, EFI_SUCCESS, 1, With(0x35, 0x3C)},
};

INSTANTIATE_TEST_SUITE_P(Fields, ConfigFieldSetTest, ::testing::ValuesIn(kSetCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Field B can report 3 when both of its bits are set, yet setting it to 3 is refused and leaves
// the block as it was.
TEST_F(BoardControllerTest, FieldBCanReportThreeButNotBeSetToIt) {
  Controller().SetConfiguration({0x80, 0x40, 0x00, 0x00});
  UINT8 Value = 0;
  EXPECT_EQ(Protocol->GetConfigFieldB(&Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 3);
  Controller().SetConfiguration({0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(Protocol->SetConfigFieldB(3), EFI_UNSUPPORTED);
  EXPECT_EQ(Controller().GetConfiguration(), (Block4{0x00, 0x00, 0x00, 0x00}));
}

// The first call reads the all-zero capability block and refuses 3. The second call succeeds
// without another capability read.
TEST_F(BoardControllerTest, FieldDRangeCheckReadsTheCapabilitiesOnceOnly) {
  Controller().SetCapabilities({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(Protocol->SetConfigFieldD(3, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Protocol->SetConfigFieldD(1, 0), EFI_SUCCESS);
  EXPECT_EQ(TransactionsWith(kCmdCapabilities, EfiSmbusReadBlock).size(), 1u);
}

// ---- Reserved slots and the table --------------------------------------------

using AnySlot = EFI_STATUS(EFIAPI *)(UINTN, UINTN, UINTN, UINTN);

// The Index-th pointer-sized entry of the protocol table is copied out with memcpy as a
// four-argument function pointer, whatever that slot's declared type.
AnySlot Slot(const BOARD_CONTROLLER_PROTOCOL *Table, size_t Index) {
  AnySlot Function;
  std::memcpy(&Function, reinterpret_cast<const uint8_t *>(Table) + Index * sizeof(VOID *), sizeof(Function));
  return Function;
}

// A caller may pass a reserved slot any arguments: under the UEFI calling
// convention the caller owns them and a callee that takes none never reads
// them. C++ calls a call through another function type undefined, and
// clang's -fsanitize=function reports it, so the call the test makes on the
// caller's behalf is kept out of that one check.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
EFI_STATUS CallWithFourArguments(AnySlot Function) {
  // The arguments mix zero, all ones and a bit pattern, so a slot that read them would see unusual
  // values.
  return Function(0, ~0ULL, 0xA5A5A5A5ULL, 1);
}

TEST_F(BoardControllerTest, ReservedSlotsIgnoreTheirArgumentsAndOnlySlot12IsUnsupported) {
  // These are the 35 reserved indexes; the count assertion guards the list against an accidental
  // edit.
  const size_t Reserved[] = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                             22, 23, 24, 30, 31, 32, 34, 35, 44, 45, 46, 47, 48, 49, 50, 51, 52};
  ASSERT_EQ(std::size(Reserved), 35u);
  // No reserved slot may make a logged boot-service call, touch SMBus or spend time.
  size_t Calls = Core().Log().Calls.size();
  for (size_t Index : Reserved) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(CallWithFourArguments(Slot(Protocol, Index)), Index == 12 ? EFI_UNSUPPORTED : EFI_SUCCESS);
  }
  EXPECT_TRUE(Transactions().empty());
  EXPECT_EQ(Core().NowUs(), 0u);
  EXPECT_EQ(Core().Log().Calls.size(), Calls);
}

TEST_F(BoardControllerTest, EverySlotIsFilledWithCodeOfTheImage) {
  // Every slot from 0 to BOARD_CONTROLLER_SLOT_COUNT - 1 must be non-null and point into the
  // loaded image. The table must also lie inside the image.
  for (size_t Index = 0; Index < BOARD_CONTROLLER_SLOT_COUNT; Index++) {
    SCOPED_TRACE(Index);
    AnySlot Function = Slot(Protocol, Index);
    ASSERT_NE(Function, nullptr);
    EXPECT_TRUE(Image->Contains(reinterpret_cast<const void *>(Function)));
  }
  EXPECT_TRUE(Image->Contains(Protocol));
}

}  // namespace
}  // namespace bctest
