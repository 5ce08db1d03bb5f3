// The GANV OperationRegion search and patch of the NVS area drivers over
// arbitrary DSDTs. Each input is one table, placed in a block of exactly its
// Length. Properties checked in every run:
// - the search agrees with an independent reading of the AML rules, and a
//   failed search leaves its output record untouched;
// - a patch changes only the region's offset and length operands and the
//   checksum, writes the values asked for, and leaves a table that sums to 0;
// - a refused patch leaves the table byte for byte as it was;
// - patching twice, or over another patch, equals patching once.
#include <cstring>

#include "AmlOperationRegion.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Check;

constexpr size_t HEADER = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr size_t CHECKSUM = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);

struct Expectation {
  bool Found = false;
  size_t DataStart = 0;  // offset in the table of the byte behind the name segment
  bool Patchable = false;
};

// A declaration is ExtOpPrefix OpRegionOp, an optional root or parent prefix
// and the name segment; the first one the byte scan meets wins, and the scan
// goes on behind a name segment that is not one. Its offset and length can be
// overwritten only when they are a DWordConst and a WordConst that end inside
// the table.
Expectation Expect(const std::vector<uint8_t> &Table, const uint8_t Key[4]) {
  Expectation Result;
  if (Table.size() < HEADER) {
    return Result;
  }
  for (size_t At = HEADER; At + 4 <= Table.size();) {
    if (std::memcmp(&Table[At], Key, 4) != 0) {
      At++;
      continue;
    }
    size_t Written = (Table[At - 1] == 0x5C || Table[At - 1] == 0x5E) ? At - 1 : At;
    if (Table[Written - 2] == 0x5B && Table[Written - 1] == 0x80) {
      Result.Found = true;
      Result.DataStart = At + 4;
      Result.Patchable = Table.size() - Result.DataStart >= 9 && Table[At + 5] == 0x0C && Table[At + 10] == 0x0B;
      return Result;
    }
    At += 4;
  }
  return Result;
}

void CheckOnlyOperandsChanged(const std::vector<uint8_t> &Before, const std::vector<uint8_t> &After, size_t Data) {
  for (size_t Offset = 0; Offset < Before.size(); Offset++) {
    bool Operand = (Offset >= Data + 2 && Offset < Data + 6) || (Offset >= Data + 7 && Offset < Data + 9);
    Check(Before[Offset] == After[Offset] || Operand || Offset == CHECKSUM,
          "a patch changed a byte outside the operands and the checksum");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const char *const Names[] = {"GANV", "GAN", "GA", "G"};
  uint64_t Hash = fuzz::Mix(Data, Size);
  const char *Name = Names[Hash & 3];
  uint8_t Key[4] = {'_', '_', '_', '_'};
  std::memcpy(Key, Name, std::strlen(Name));
  UINT64 Address = Hash >> 2;
  UINT16 RegionLength = static_cast<UINT16>(Hash >> 40);

  std::unique_ptr<fuzz::ExactBuffer> Table = fuzz::MakeTable(Data, Size);
  std::vector<uint8_t> Original = Table->Copy();
  std::vector<uint8_t> AsStated(Original.begin(), Original.begin() + std::min(Size, Original.size()));
  Expectation Expected = Expect(AsStated, Key);

  if (Size >= HEADER) {
    AML_OBJECT_LOCATION Location;
    std::memset(&Location, 0xA5, sizeof(Location));
    AML_OBJECT_LOCATION Untouched = Location;
    EFI_STATUS Status =
        FindOperationRegion(Table->Data() + HEADER, static_cast<UINT32>(Size - HEADER), Name, &Location);
    Check(EFI_ERROR(Status) != Expected.Found, "the search disagrees about whether the declaration is there");
    if (Expected.Found) {
      Check(Location.DataStart == Table->Data() + Expected.DataStart, "the search found another place");
      Check(Location.NameStart == Location.DataStart - 4 || Location.NameStart == Location.DataStart - 5,
            "NameStart is not the name as written");
      Check(Location.TermStart == Location.NameStart - 2, "TermStart is not two bytes before the name");
      Check(Location.ObjectKind == AML_OBJECT_KIND_OPERATION_REGION && Location.ObjectLength == 0,
            "the kind or length of the found object");
    } else {
      Check(std::memcmp(&Location, &Untouched, sizeof(Location)) == 0, "a failed search wrote its output");
    }
    Check(Table->Copy() == Original, "the search changed the table");
  }

  auto *Header = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Table->Data());
  EFI_STATUS Status = PatchDsdtOperationRegion(Header, Name, Address, RegionLength);
  std::vector<uint8_t> Patched = Table->Copy();
  if (EFI_ERROR(Status)) {
    Check(!(Expected.Found && Expected.Patchable), "a patchable declaration was refused");
    Check(Patched == Original, "a refused patch changed the table");
    return 0;
  }
  Check(Expected.Found && Expected.Patchable, "a declaration without room for the values was patched");
  size_t DataStart = Expected.DataStart;
  CheckOnlyOperandsChanged(Original, Patched, DataStart);
  UINT32 Offset32 = static_cast<UINT32>(Address);
  Check(std::memcmp(&Patched[DataStart + 2], &Offset32, 4) == 0, "the offset operand does not hold the address");
  Check(std::memcmp(&Patched[DataStart + 7], &RegionLength, 2) == 0, "the length operand does not hold the length");
  Check(fuzz::Sum8(Patched.data(), Patched.size()) == 0, "the patched table does not sum to 0");

  Check(PatchDsdtOperationRegion(Header, Name, Address, RegionLength) == EFI_SUCCESS, "a second patch failed");
  Check(Table->Copy() == Patched, "patching twice differs from patching once");
  Check(PatchDsdtOperationRegion(Header, Name, ~Address, static_cast<UINT16>(~RegionLength)) == EFI_SUCCESS,
        "a patch over a patch failed");
  Check(PatchDsdtOperationRegion(Header, Name, Address, RegionLength) == EFI_SUCCESS, "a patch back failed");
  Check(Table->Copy() == Patched, "a patch over another patch differs from patching once");
  return 0;
}
