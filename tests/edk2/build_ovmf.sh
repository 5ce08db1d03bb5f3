#!/usr/bin/env bash
# build_ovmf.sh [options] CACHE README_WORK OUT_DIR
#
# OVMF (OvmfPkgX64, RELEASE, GCC5, no network, no Secure Boot, so nothing
# needs OpenSSL) with the board package in its DXE volume, built in the
# workspace where run_readme_ovmf.sh --build-only built OVMF from the release
# archive and the package README's lines: the same platform with the
# test-only modules added (OvmfPkg/BoardOvmfX64.dsc/.fdf, make_ovmf_platform.py),
# the same build options. EDK II writes every OVMF module the makefile and
# AutoGen files that build wrote, so this build compiles only the consumer
# module and packs the volumes: a few seconds after that build, not OVMF's
# full build a second time.
#
#   CACHE            the EDK II cache (fetch_edk2.sh)
#   README_WORK      run_readme_ovmf.sh's WORK (workspace in README_WORK/ws)
#   OUT_DIR          receives OVMF_CODE.fd, OVMF_VARS.fd and DXEFV.Fv
#   --test-modules DIR   also the test-only companions (binary modules under
#                        DIR/<Name>/) and the consumer module (BoardConsumerDxe)
#   --nvs NAME           the NVS area driver the board carries (default: the
#                        package's default)
#   --perf               a measurement build: performance records, the FPDT,
#                        the shell's dp and the ReadyToBoot probe (every DXE
#                        module links another library: most recompile)
#
# Prints the build's time. Exit status: 0 built, 1 build failed, 2 usage.

set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

modules="" nvs="" perf=FALSE
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --test-modules) [ $# -ge 2 ] || usage; modules=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --nvs) [ $# -ge 2 ] || usage; nvs=$2; shift 2 ;;
    --perf) perf=TRUE; shift ;;
    -h|--help) usage ;;
    -*) echo "build_ovmf: unknown option '$1'" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -eq 3 ] || usage
cache=$(cd "${args[0]}" && pwd) readme_work=$(cd "${args[1]}" && pwd) || exit 2
out=${args[2]}
work=$readme_work/ws
if [ ! -f "$readme_work/fv/build-defines" ] || [ ! -d "$work/OvmfPkg" ] || [ ! -d "$work/BoardLayerPkg" ]; then
  echo "build_ovmf: no README build in $readme_work (run_readme_ovmf.sh --build-only first)" >&2
  exit 2
fi
mkdir -p "$out"

# The test-only modules beside the README's workspace content.
ln -sfn "$here/BoardConsumerDxe" "$work/BoardConsumerDxe"
ln -sfn "$here/BoardPerfProbeDxe" "$work/BoardPerfProbeDxe"
if [ -n "$modules" ]; then
  ln -sfn "$modules" "$work/BoardTestModules"
fi
"$here/make_ovmf_platform.py" "$work/OvmfPkg" || exit 2

# shellcheck source=edk2_env.sh
. "$here/edk2_env.sh"
edk2_env "$cache" "$work" || exit 2

mapfile -t defines <"$readme_work/fv/build-defines"
defines+=(-D BOARD_TEST_MODULES=$([ -n "$modules" ] && echo TRUE || echo FALSE) -D BOARD_PERF=$perf)
[ -n "$nvs" ] && defines+=(-D "BOARD_NVS_AREA_DRIVER=$nvs")
fv=$work/Build/OvmfX64/RELEASE_GCC5/FV
# Every FFS folder written by this build alone (the README's build left its own).
rm -rf "$fv"
start=$(date +%s%N)
(cd "$work" && build -p OvmfPkg/BoardOvmfX64.dsc -a X64 -t GCC5 -b RELEASE -n "${BOARD_EDK2_JOBS:-$(nproc)}" "${defines[@]}") \
  >"$readme_work/board-build.log" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ $status -ne 0 ]; then
  grep -E 'error|Error|ERROR' "$readme_work/board-build.log" | tail -n 15
  tail -n 15 "$readme_work/board-build.log"
  echo "build_ovmf: FAIL: EDK II's build stopped (status $status) after $seconds s; log $readme_work/board-build.log"
  exit 1
fi
cp "$fv/OVMF_CODE.fd" "$out/OVMF_CODE.fd.new" && mv "$out/OVMF_CODE.fd.new" "$out/OVMF_CODE.fd"
cp "$fv/OVMF_VARS.fd" "$out/OVMF_VARS.fd"
cp "$fv/DXEFV.Fv" "$out/DXEFV.Fv"
echo "build_ovmf: OVMF_CODE.fd built in $seconds s${modules:+ with the test modules}${nvs:+, NVS driver $nvs}$([ "$perf" = TRUE ] && echo ", performance records on")"
