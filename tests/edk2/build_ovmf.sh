#!/usr/bin/env bash
# build_ovmf.sh [options] CACHE DIST WORKSPACE OUT_DIR
#
# OVMF (OvmfPkgX64, RELEASE, GCC5, no network, no Secure Boot, so nothing
# needs OpenSSL: a third less CPU for a clean build) built from the fetched
# EDK II tree with the board package in its DXE volume, on copies of OVMF's
# platform files (make_ovmf_platform.py).
#
#   CACHE            the EDK II cache (fetch_edk2.sh)
#   DIST             the folder holding BoardLayerPkg/ (build/dist)
#   WORKSPACE        the EDK II workspace, kept between runs: a second build
#                    after an .efi changed rebuilds only what it must
#   OUT_DIR          receives OVMF_CODE.fd and OVMF_VARS.fd
#   --test-modules DIR   also the test-only companions (binary modules under
#                        DIR/<Name>/) and the consumer module (BoardConsumerDxe)
#   --nvs NAME           the NVS area driver the board carries (default: the
#                        package's default)
#   --perf               a measurement build: performance records, the FPDT,
#                        the shell's dp and the ReadyToBoot probe
#
# Prints the build's time. Exit status: 0 built, 1 build failed, 2 usage.

set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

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
[ ${#args[@]} -eq 4 ] || usage
cache=$(cd "${args[0]}" && pwd) dist=$(cd "${args[1]}" && pwd) || exit 2
work=${args[2]} out=${args[3]}
[ -d "$dist/BoardLayerPkg" ] || { echo "build_ovmf: no $dist/BoardLayerPkg" >&2; exit 2; }
mkdir -p "$work" "$out"
work=$(cd "$work" && pwd)

# The workspace mirrors the tree's packages (OVMF's FDF includes are found
# under the workspace, not through PACKAGES_PATH) beside the board's.
for pkg in "$cache"/edk2/*Pkg; do
  ln -sfn "$pkg" "$work/$(basename "$pkg")"
done
ln -sfn "$dist/BoardLayerPkg" "$work/BoardLayerPkg"
ln -sfn "$here/BoardConsumerDxe" "$work/BoardConsumerDxe"
ln -sfn "$here/BoardPerfProbeDxe" "$work/BoardPerfProbeDxe"
if [ -n "$modules" ]; then
  ln -sfn "$modules" "$work/BoardTestModules"
fi
"$here/make_ovmf_platform.py" "$cache/edk2/OvmfPkg" "$work/BoardOvmfPkg" || exit 2

# shellcheck source=edk2_env.sh
. "$here/edk2_env.sh"
edk2_env "$cache" "$work" || exit 2

defines=(-D NETWORK_ENABLE=FALSE -D SECURE_BOOT_ENABLE=FALSE -D BOARD_TEST_MODULES=$([ -n "$modules" ] && echo TRUE || echo FALSE)
         -D BOARD_PERF=$perf)
[ -n "$nvs" ] && defines+=(-D "BOARD_NVS_AREA_DRIVER=$nvs")
start=$(date +%s%N)
(cd "$work" && build -p BoardOvmfPkg/BoardOvmfX64.dsc -a X64 -t GCC5 -b RELEASE -n 8 "${defines[@]}") \
  >"$work/build.log" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ $status -ne 0 ]; then
  grep -E 'error|Error|ERROR' "$work/build.log" | tail -n 15
  tail -n 15 "$work/build.log"
  echo "build_ovmf: FAIL: EDK II's build stopped (status $status) after $seconds s; log $work/build.log"
  exit 1
fi
fv=$work/Build/BoardOvmfX64/RELEASE_GCC5/FV
cp "$fv/OVMF_CODE.fd" "$out/OVMF_CODE.fd.new" && mv "$out/OVMF_CODE.fd.new" "$out/OVMF_CODE.fd"
cp "$fv/OVMF_VARS.fd" "$out/OVMF_VARS.fd"
cp "$fv/DXEFV.Fv" "$out/DXEFV.Fv"
echo "build_ovmf: OVMF_CODE.fd built in $seconds s${modules:+ with the test modules}${nvs:+, NVS driver $nvs}$([ "$perf" = TRUE ] && echo ", performance records on")"
