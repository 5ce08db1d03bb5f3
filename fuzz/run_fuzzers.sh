#!/usr/bin/env bash
# fuzz/run_fuzzers.sh [SECONDS] [BUILD_DIR]
#
# Builds the libFuzzer targets with clang (ASan and UBSan, no recovery),
# replays the committed corpus of each target and the iasl-built seed tables,
# then fuzzes each target for SECONDS (default 20; 0: replay only) starting
# from them. Exits non-zero on the first finding; the crashing input is left
# in the build directory (crash-*, leak-*, timeout-*) with the report on the
# console.
#
# The work corpus grows in BUILD_DIR/work/<target> (first corpus directory,
# where libFuzzer writes); fuzz/corpus/<target> is only read.
#
# A longer run: fuzz/run_fuzzers.sh 3600 builds and runs each target for an
# hour in turn. To run them side by side on several cores each, and to keep
# what they found for the next replay (see fuzz/README.md):
#   cd build-fuzz && ./fuzz_<target> -fork=4 -max_total_time=7200 \
#       -print_final_stats=1 work/<target> ../fuzz/corpus/<target> seeds/...
#   ./fuzz_<target> -merge=1 ../fuzz/corpus/<target> work/<target>
set -euo pipefail

seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../build-fuzz}
targets=(operation_region sleep_state locate_dsdt fv_reader fv_manifest fv_insert efi_image_check boot_variables boot_dsdt)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= > /dev/null
cmake --build "$build"

# Seeds for LocateDsdt: a control byte (SDT protocol present, walk ending in
# EFI_NOT_FOUND), then version masks each followed by a table.
seeds=$build/seeds
mkdir -p "$seeds/tables" "$seeds/locate_dsdt"
cp "$build"/fixtures/*.aml "$seeds/tables/"
fix=$build/fixtures
mask() { printf "\\x$1\\x00\\x00\\x00"; }
{ printf '\x00'; mask 1c; cat "$fix/facp_v5.aml"; } > "$seeds/locate_dsdt/fadt_2_0"
{ printf '\x00'; mask 02; cat "$fix/facp_v1.aml"; } > "$seeds/locate_dsdt/fadt_1_0b"
{ printf '\x00'; mask 01; cat "$fix/dsdt_ganv.aml"; mask 02; cat "$fix/facp_v1.aml"; mask 3c; cat "$fix/facp_v5.aml"; } \
  > "$seeds/locate_dsdt/dsdt_and_both_fadts"
{ printf '\x00'; mask 20; cat "$fix/facp_v5.aml"; } > "$seeds/locate_dsdt/fadt_5_0_only"
printf '\x01' > "$seeds/locate_dsdt/no_sdt_protocol"

seed_dir() { [ "$1" = locate_dsdt ] && echo "$seeds/locate_dsdt" || echo "$seeds/tables"; }

run() {  # run LOG COMMAND...: the command's filtered output; its log on failure
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $*"
    exit 1
  fi
  grep -E 'INITED|DONE|stat::number_of_executed_units' "$log" || true
}

cd "$build"
for target in "${targets[@]}"; do
  corpus=$here/corpus/$target
  work=$build/work/$target
  mkdir -p "$work" "$corpus"
  echo "== $target: replaying the corpus and the seeds"
  run "$build/replay_$target.log" ./fuzz_$target -runs=0 "$corpus" "$(seed_dir $target)"
  if [ "$seconds" -eq 0 ]; then
    continue
  fi
  echo "== $target: fuzzing for $seconds s"
  run "$build/fuzz_$target.log" ./fuzz_$target -max_total_time="$seconds" -print_final_stats=1 \
    "$work" "$corpus" "$(seed_dir $target)"
done
