#!/usr/bin/env bash
# fuzz/run_fuzzers.sh [SECONDS] [BUILD_DIR]
#
# Builds the libFuzzer targets with clang (ASan and UBSan, no recovery),
# replays the committed corpus of each target and its seeds, then fuzzes each
# target for SECONDS (default 20; 0: replay only) starting from them. The
# targets run side by side, up to one per core (or BOARD_FUZZ_JOBS, which
# also sets the build's jobs). Exits non-zero on the first
# finding, stopping the other targets; the crashing input is left in the build
# directory (crash-*, leak-*, timeout-*) with the report on the console.
#
# The work corpus grows in BUILD_DIR/work/<target> (first corpus directory,
# where libFuzzer writes); fuzz/corpus/<target> is only read.
#
# A longer run: fuzz/run_fuzzers.sh 3600 builds and runs each target for an
# hour, side by side. To run one target on several cores, and to keep
# what they found for the next replay (see fuzz/README.md):
#   cd build-fuzz && ./fuzz_<target> -fork=4 -max_total_time=7200 \
#       -print_final_stats=1 work/<target> ../fuzz/corpus/<target> seeds/...
#   ./fuzz_<target> -merge=1 ../fuzz/corpus/<target> work/<target>
set -euo pipefail

seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../build-fuzz}
jobs=${BOARD_FUZZ_JOBS:-$(nproc)}
targets=(operation_region sleep_state locate_dsdt whole_boot fv_reader fv_manifest fv_insert efi_image_check
         boot_variables boot_dsdt compare_document)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= > /dev/null
cmake --build "$build" -j "$jobs"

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

# Seeds for the whole boot: the fixed-size fields of fuzz/WholeBootFuzzer.cpp
# (which variables are stored, Setup, AmdSetup, the power-up setting, the
# controller's capability block and faults, the battery devices, the power-on
# state of the chipset registers, the stack fill), then a DSDT. One seed is
# the default board, one the real variable dumps of tests/bringup.
mkdir -p "$seeds/whole_boot"
poke() {  # poke FILE OFFSET BYTE...: overwrite bytes in place
  local file=$1 offset=$2
  shift 2
  for byte in "$@"; do
    printf "\\x$byte" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
    offset=$((offset + 1))
  done
}
boot_seed() {  # boot_seed OUT SETUP_FILE AMDSETUP_FILE DSDT: default board devices
  local out=$1
  { printf '\x07'; cat "$2" "$3"
    printf '\x00\x00\x00\x01\x2c\x01\x00'                  # power-up: watchdog on, 300
    printf '\x01\x02\x00\x00\x00\x00\x00\x00\x00\xff'      # capabilities, no faults, full answer
    printf '\x00\x00\x01\x00\x00'                          # 0x0A, 0x09 present, 0x10 absent, 0x0B present; PM
    printf '\x01\x63\x00\x01\x63\x00\x01\x63\x00\x01\x63\x00'  # I2C: enabled, IC_CON 0x63
    printf '\x03\x01\x00\x00\x04\x00\x04\x02\x01'          # UART 0 configured, UART 1 not; PCD 4, 2; fill
    cat "$4"; } > "$out"
}
head -c 233 /dev/zero > "$seeds/setup.default"
poke "$seeds/setup.default" 217 01 00 01 02 02 01 00
head -c 1785 /dev/zero > "$seeds/amdsetup.default"
poke "$seeds/amdsetup.default" 390 0f 00 0f
boot_seed "$seeds/whole_boot/default" "$seeds/setup.default" "$seeds/amdsetup.default" "$fix/dsdt_ganv.aml"
dumps=$here/../tests/bringup/fixtures/efivarfs
tail -c +5 "$dumps"/Setup-* > "$seeds/setup.dump"
tail -c +5 "$dumps"/AmdSetup-* > "$seeds/amdsetup.dump"
boot_seed "$seeds/whole_boot/bringup_dumps" "$seeds/setup.dump" "$seeds/amdsetup.dump" "$fix/dsdt_scoped_ganv.aml"

# Seeds for the report reader: the committed documents (fuzz/corpus, made
# by the tests' boots) as a serial log holds them, between the marker lines.
mkdir -p "$seeds/compare_document"
for document in "$here"/corpus/compare_document/*.json; do
  { printf 'Shell> fs0:\\BoardLayerReport.efi -o fs0:\\report\r\n==== BOARD-LAYER-REPORT BEGIN ====\r\n'
    cat "$document"
    printf '\r\n==== BOARD-LAYER-REPORT END ====\r\nShell> '; } > "$seeds/compare_document/log_${document##*/}"
done

seed_dir() {
  case $1 in
    locate_dsdt | whole_boot | compare_document) echo "$seeds/$1" ;;
    *) echo "$seeds/tables" ;;
  esac
}

fuzz_one() {  # fuzz_one TARGET: replay its corpus and seeds, then fuzz it for $seconds
  local target=$1 log
  local corpus=$here/corpus/$target work=$build/work/$target
  mkdir -p "$work" "$corpus"
  if [ "$seconds" -eq 0 ]; then
    echo "== $target: replaying the corpus and the seeds"
    log=$build/replay_$target.log
    if ! ./fuzz_$target -runs=0 "$corpus" "$(seed_dir $target)" > "$log" 2>&1; then
      tail -n 60 "$log"
      echo "FAILED: $target replay (log: $log)"
      return 1
    fi
    grep -E 'INITED|DONE' "$log" || true
    return 0
  fi
  # libFuzzer runs every input of the corpus directories before it mutates
  # any: the replay is the start of the run.
  echo "== $target: replaying the corpus and the seeds, then fuzzing for $seconds s"
  log=$build/fuzz_$target.log
  if ! ./fuzz_$target -max_total_time="$seconds" -print_final_stats=1 "$work" "$corpus" "$(seed_dir $target)" \
      > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $target found something (log: $log; the input is crash-*, leak-* or timeout-* in $build)"
    return 1
  fi
  grep -E 'INITED|DONE|stat::number_of_executed_units|stat::average_exec_per_sec' "$log" || true
}

# The targets run side by side, at most one per core; each prints its lines
# when it ends. The first finding stops the others and fails the run.
cd "$build"
slots=$jobs
declare -A job_target=()
status=0
finish_one() {  # waits for one job, prints its output; a failure stops the rest
  local pid="" rc=0
  wait -n -p pid || rc=$?
  if [ -z "$pid" ]; then  # no job left to wait for: the stopped ones are gone
    status=1
    job_target=()
    return
  fi
  cat "$build/${job_target[$pid]}.out"
  unset "job_target[$pid]"
  if [ "$rc" -ne 0 ]; then
    status=1
    for other in "${!job_target[@]}"; do
      kill "$other" 2> /dev/null || true
    done
  fi
}
for target in "${targets[@]}"; do
  while [ "${#job_target[@]}" -ge "$slots" ] && [ "$status" -eq 0 ]; do
    finish_one
  done
  [ "$status" -eq 0 ] || break
  fuzz_one "$target" > "$build/$target.out" 2>&1 &
  job_target[$!]=$target
done
while [ "${#job_target[@]}" -gt 0 ]; do
  finish_one
done
exit $status
