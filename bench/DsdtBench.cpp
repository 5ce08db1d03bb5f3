// Throughput of the drivers' DSDT work on tables of 64 KiB, 1 MiB and 16 MiB
// whose GANV declaration and sleep-state objects sit at the very end, so every
// search crosses the whole table:
//   GANV  the NVS area drivers' search, patch and checksum (PatchDsdtOperationRegion)
//   Sx    the power-supply driver's ReadyToBoot work: the four sleep-state
//         look-ups (FindAmlName) and the checksum
//   all   both, as one AT-mode boot does them
// beside memmem finding "GANV" in the same bytes and the memory floor, one
// byte-sum pass over them. Figures are bytes of table per second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AmlName.h"
#include "AmlOperationRegion.h"

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

namespace {

constexpr size_t HEADER = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// The fixture's AML with every name the drivers look for defaced, repeated up
// to Size, then a GANV declaration and the four sleep-state objects.
std::vector<uint8_t> MakeTable(const std::vector<uint8_t> &Fixture, size_t Size) {
  std::vector<uint8_t> Body(Fixture.begin() + HEADER, Fixture.end());
  static const char *const Names[] = {"GANV", "_S1_", "_S3_", "_S4_", "_S5_"};
  for (size_t Index = 0; Index + 4 <= Body.size(); Index++) {
    for (const char *Name : Names) {
      if (std::memcmp(&Body[Index], Name, 4) == 0) {
        Body[Index] = 'X';
      }
    }
  }
  static const uint8_t Tail[] = {
      0x5B, 0x80, 'G', 'A', 'N', 'V', 0x00, 0x0C, 0x00, 0x00, 0xFF, 0xFF, 0x0B, 0x34, 0x12,  // OperationRegion
      0x08, '_', 'S', '1', '_', 0x12, 0x04, 0x02, 0x01, 0x00,                            // Name (_S1, Package)
      0x08, '_', 'S', '3', '_', 0x12, 0x04, 0x02, 0x03, 0x00,
      0x08, '_', 'S', '4', '_', 0x12, 0x04, 0x02, 0x04, 0x00,
      0x08, '_', 'S', '5', '_', 0x12, 0x04, 0x02, 0x05, 0x00,
  };
  std::vector<uint8_t> Table(Fixture.begin(), Fixture.begin() + HEADER);
  while (Table.size() + Body.size() + sizeof(Tail) <= Size) {
    Table.insert(Table.end(), Body.begin(), Body.end());
  }
  Table.resize(Size - sizeof(Tail), 0xA3);  // NoopOp
  Table.insert(Table.end(), std::begin(Tail), std::end(Tail));
  auto Length = static_cast<uint32_t>(Table.size());
  std::memcpy(&Table[4], &Length, sizeof(Length));
  return Table;
}

volatile uintptr_t Sink;

void Ganv(std::vector<uint8_t> &Table) {
  auto *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Table.data());
  Sink = PatchDsdtOperationRegion(Dsdt, "GANV", 0x7F000000, 4);
}

void SleepStates(std::vector<uint8_t> &Table) {
  auto *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER *>(Table.data());
  for (const char *Name : {"_S1", "_S3", "_S4", "_S5"}) {
    Sink = reinterpret_cast<uintptr_t>(FindAmlName(Table.data() + HEADER, Name, Table.size() - HEADER));
  }
  UpdateAcpiTableChecksum(Dsdt, static_cast<UINT32>(Table.size()));
}

// The memory floor: every byte read once and added, as fast as the compiler
// makes such a loop (a wide accumulator lets it add many bytes per step).
uint8_t ByteSum(const uint8_t *Bytes, size_t Length) {
  uint64_t Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Sum += Bytes[Index];
  }
  return static_cast<uint8_t>(Sum);
}

// Seconds per run, over enough runs to take about a quarter of a second.
template <typename Work>
double SecondsPerRun(Work &&Run) {
  using Clock = std::chrono::steady_clock;
  Run();
  size_t Runs = 0;
  auto Start = Clock::now();
  double Elapsed = 0;
  do {
    Run();
    Runs++;
    Elapsed = std::chrono::duration<double>(Clock::now() - Start).count();
  } while (Elapsed < 0.25);
  return Elapsed / Runs;
}

}  // namespace

int main(int argc, char **argv) {
  std::string FixturePath = argc > 1 ? argv[1] : BENCH_DEFAULT_FIXTURE;
  std::ifstream In(FixturePath, std::ios::binary);
  std::vector<uint8_t> Fixture((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Fixture.size() <= HEADER) {
    std::fprintf(stderr, "cannot read a DSDT from %s\n", FixturePath.c_str());
    return 1;
  }
  std::printf("| table | GANV search+patch+checksum | sleep-state look-ups+checksum | all DSDT work | memmem | byte sum "
              "| all / memmem | all / byte sum |\n|---|---|---|---|---|---|---|---|\n");
  for (size_t Size : {size_t(64) << 10, size_t(1) << 20, size_t(16) << 20}) {
    std::vector<uint8_t> Table = MakeTable(Fixture, Size);
    double TGanv = SecondsPerRun([&] { Ganv(Table); });
    double TSleep = SecondsPerRun([&] { SleepStates(Table); });
    double TAll = SecondsPerRun([&] {
      Ganv(Table);
      SleepStates(Table);
    });
    double TMemmem = SecondsPerRun([&] { Sink = reinterpret_cast<uintptr_t>(memmem(Table.data(), Table.size(), "GANV", 4)); });
    double TSum = SecondsPerRun([&] { Sink = ByteSum(Table.data(), Table.size()); });
    auto Rate = [&](double Seconds) { return Size / Seconds / 1e9; };
    std::printf("| %5zu KiB | %.2f GB/s | %.2f GB/s | %.2f GB/s | %.2f GB/s | %.2f GB/s | %.1fx slower | %.1fx slower |\n",
                Size >> 10, Rate(TGanv), Rate(TSleep), Rate(TAll), Rate(TMemmem), Rate(TSum), TAll / TMemmem,
                TAll / TSum);
  }
  return 0;
}
