#!/usr/bin/env bash
# run_readme_ovmf.sh [--secure-boot] [--build-only | --check-only] [--timeout SECONDS] ARCHIVE README CACHE WORK
#
# What package/README.md tells an integrator, done on OVMF itself from the
# release archive alone: a fresh copy of the fetched tree's OvmfPkg in a
# workspace of its own, the archive unpacked beside it, the README's two FDF
# lines put into OvmfPkgX64.fdf where its block puts them, the README's
# [LibraryClasses] lines added to OvmfPkgX64.dsc when Secure Boot is not
# built in, OVMF built as distributions build it (SMM off; Secure Boot on with
# --secure-boot, then with OVMF's default network stack, as they ship it;
# without it, no network either, so nothing needs OpenSSL), booted to the UEFI
# shell (tests/firmware/run_ovmf.sh), the package's
# Application/BoardLayerReport.efi run there with the README's own command
# line, and the images its report finds resident compared with what the
# README's tables predict for a platform without an SMBus host controller
# (check_readme_dispatch.py).
#
# --build-only stops after the build, which leaves its firmware, its FFS
# folders and its build options in WORK/fv; --check-only boots and checks
# what WORK/fv holds. The workspace (WORK/ws) stays as the build left it:
# build_ovmf.sh builds the board's test platform there on the same compiled
# modules.
#
# WORK keeps the workspace's Build/ and Conf/ between runs (a second run
# rebuilds only what changed); everything else in it is made afresh.
# Prints the build's, the boot's and the whole run's times.
# Exit status: 0 pass, 1 fail, 2 usage.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
secure=0 timeout_s=300 stages=all
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --secure-boot) secure=1; shift ;;
    --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
    --build-only) stages=build; shift ;;
    --check-only) stages=check; shift ;;
    -h|--help) usage ;;
    -*) echo "run_readme_ovmf: unknown option '$1'" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -eq 4 ] || usage
archive=$(realpath "${args[0]}") readme=$(realpath "${args[1]}") cache=$(realpath "${args[2]}") work=${args[3]}
if [ ! -f "$archive" ] || [ ! -f "$readme" ] || [ ! -d "$cache/edk2/OvmfPkg" ]; then usage; fi
for tool in mformat mcopy; do
  command -v "$tool" >/dev/null || { echo "run_readme_ovmf: $tool not found (mtools)" >&2; exit 2; }
done
run_start=$(date +%s%N)
seconds_since() { local ms=$(( ($(date +%s%N) - $1) / 1000000 )); echo "$((ms / 1000)).$(( (ms % 1000) / 100 ))"; }
fail() { echo "run_readme_ovmf: FAIL: $*"; exit 1; }

mkdir -p "$work/ws" "$work/last" && work=$(cd "$work" && pwd)
ws=$work/ws fvcopy=$work/fv

build_stage() {
  # The last run's edited platform files: an edit that gives the same text
  # again keeps its time, or EDK II would generate every module's AutoGen
  # files and makefile again.
  for f in OvmfPkgX64.dsc OvmfPkgX64.fdf; do
    [ -f "$ws/OvmfPkg/$f" ] && cp -p "$ws/OvmfPkg/$f" "$work/last/$f"
  done
  find "$ws" -mindepth 1 -maxdepth 1 ! -name Build ! -name Conf -exec rm -rf {} +
  # GenFds writes every FFS folder again; one left by another platform built
  # here (build_ovmf.sh) would look carried.
  rm -rf "$ws/Build/OvmfX64/RELEASE_GCC5/FV" "$fvcopy"
  # The archive, unpacked where the README says the build finds packages (the
  # workspace), and OVMF's own package copied as fetched, times kept: a second
  # run rebuilds nothing of OVMF's sources. The archive's entries all carry the
  # epoch; the binary modules get the time of unpacking, so EDK II packs them
  # again, while the DEC keeps the epoch (a newer DEC, like a newer DSC, makes
  # EDK II go through every module's AutoGen again).
  tar xzf "$archive" -C "$ws" || fail "cannot unpack $archive"
  [ -d "$ws/BoardLayerPkg/Binaries" ] && find "$ws/BoardLayerPkg/Binaries" -type f -exec touch {} +
  cp -a "$cache/edk2/OvmfPkg" "$ws/OvmfPkg" || exit 2

  sb=()
  [ "$secure" = 1 ] && sb=(--secure-boot)
  "$here/check_readme_dispatch.py" apply --readme "$readme" --fdf "$ws/OvmfPkg/OvmfPkgX64.fdf" \
    --dsc "$ws/OvmfPkg/OvmfPkgX64.dsc" "${sb[@]}" || fail "the README's lines could not be applied"
  for f in OvmfPkgX64.dsc OvmfPkgX64.fdf; do
    if cmp -s "$ws/OvmfPkg/$f" "$work/last/$f"; then touch -r "$work/last/$f" "$ws/OvmfPkg/$f"; fi
  done

  # shellcheck source=edk2_env.sh
  . "$here/edk2_env.sh"
  edk2_env "$cache" "$ws" || exit 2
  if [ "$secure" = 1 ]; then
    defines=(-D SECURE_BOOT_ENABLE=TRUE)
  else
    defines=(-D NETWORK_ENABLE=FALSE)
  fi
  build_start=$(date +%s%N)
  (cd "$ws" && build -p OvmfPkg/OvmfPkgX64.dsc -a X64 -t GCC5 -b RELEASE -n "${BOARD_EDK2_JOBS:-$(nproc)}" "${defines[@]}") >"$work/build.log" 2>&1
  status=$?
  build_s=$(seconds_since "$build_start")
  if [ $status -ne 0 ]; then
    grep -E 'error|Error|ERROR' "$work/build.log" | tail -n 15
    fail "EDK II's build of OVMF with the README's lines stopped (status $status) after $build_s s; log $work/build.log"
  fi
  echo "run_readme_ovmf: OVMF built in $build_s s (${defines[*]})"
  # What the check reads, kept apart from the workspace's FV folder, which the
  # next build there writes again.
  fv=$ws/Build/OvmfX64/RELEASE_GCC5/FV
  mkdir -p "$fvcopy" && cp "$fv/OVMF_CODE.fd" "$fv/OVMF_VARS.fd" "$fvcopy/" && cp -r "$fv/Ffs" "$fvcopy/Ffs" &&
    printf '%s\n' "${defines[@]}" >"$fvcopy/build-defines" || fail "cannot keep the build's output in $fvcopy"
}

check_stage() {
  [ -f "$fvcopy/OVMF_CODE.fd" ] || fail "no build in $fvcopy (run with --build-only first)"
  rm -rf "${work:?}/boot" && mkdir -p "$work/boot"

  # The README's command line, in a startup.nsh on a FAT disk with the report
  # application as the archive has it; the shell ends QEMU afterwards.
  command=$("$here/check_readme_dispatch.py" command --readme "$readme") || fail "the README gives no report command line"
  dir=$(printf '%s\n' "$command" | sed -n 's/.*-o \([^ ]*\).*/\1/p')
  [ -n "$dir" ] || fail "the README's report command line '$command' has no -o DIR"
  printf '%s\r\n' '@echo -off' 'fs0:' "$command" 'reset -s' >"$work/boot/startup.nsh"
  disk=$work/boot/disk.img
  mformat -C -i "$disk" -T 32768 -h 64 -s 32 :: &&
    mcopy -i "$disk" "$work/boot/startup.nsh" ::/startup.nsh &&
    mcopy -i "$disk" "$ws/BoardLayerPkg/Application/BoardLayerReport.efi" ::/BoardLayerReport.efi ||
    fail "cannot make the FAT disk (is Application/BoardLayerReport.efi in the archive?)"
  boot_start=$(date +%s%N)
  "$here/../firmware/run_ovmf.sh" --disk "$disk" --code "$fvcopy/OVMF_CODE.fd" --vars "$fvcopy/OVMF_VARS.fd" \
    --log "$work/boot/serial.log" --timeout "$timeout_s" >"$work/boot/qemu.out" 2>&1
  status=$?
  boot_s=$(seconds_since "$boot_start")
  [ $status -eq 0 ] || fail "QEMU did not shut down from the shell (status $status) after $boot_s s: $(tr '\n' ' ' <"$work/boot/qemu.out"); log $work/boot/serial.log.txt"
  echo "run_readme_ovmf: booted, report run and shut down in $boot_s s"
  # The folder the README's -o names, relative to the disk's root.
  inside=$(printf '%s\n' "$dir" | sed 's/^[A-Za-z0-9]*://; s/\\/\//g')
  mcopy -s -n -i "$disk" "::$inside" "$work/boot/files" 2>"$work/boot/mcopy.err" ||
    fail "no report folder $dir on the disk: $(tr '\n' ' ' <"$work/boot/mcopy.err")"

  "$here/check_readme_dispatch.py" check --readme "$readme" --ffs-dir "$fvcopy/Ffs" \
    --serial "$work/boot/serial.log.txt" --files "$work/boot/files" --package "$ws/BoardLayerPkg" || fail "the live set is not the README's"
  echo "run_readme_ovmf: PASS: the README's steps on OVMF ($([ "$secure" = 1 ] && echo "Secure Boot on" || echo "Secure Boot off"), SMM off): ${build_s:+build $build_s s, }boot $boot_s s, total $(seconds_since "$run_start") s"
}

build_s=""
case $stages in
  build) build_stage; echo "run_readme_ovmf: PASS: built in $build_s s; firmware and FFS folders in $fvcopy" ;;
  check) check_stage ;;
  all) build_stage; check_stage ;;
esac
