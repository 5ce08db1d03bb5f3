#!/usr/bin/env bash
# run_binary_build.sh [options] CACHE DIST FW_DIR
#
# The board package built by EDK II as a binary-only platform (a DSC with only
# [Defines], an FDF with one volume that includes the package's INF lines and
# rule), compared byte for byte with the volume and the FFS files fvpack made.
#
#   CACHE            the EDK II cache (fetch_edk2.sh)
#   DIST             the folder holding BoardLayerPkg/ (build/dist)
#   FW_DIR           fvpack's output (build/fw: BoardLayer[-<NVS>].fv, ffs/)
#   --nvs NAME       the NVS area driver the board carries (BOARD_NVS_AREA_DRIVER;
#                    default: the package's default, compared with BoardLayer.fv)
#   --work DIR       the EDK II workspace (default: a temporary folder)
#   --integrator     as an integrator with a workspace of its own: the package
#                    found only through PACKAGES_PATH (not in WORKSPACE), and
#                    the platform FDF with a different DXE_DRIVER.BINARY rule
#                    of its own and no plain DXE_DRIVER rule
#                    (BoardRivalRulePlatform.fdf)
#   --drop-depex NAME     negative control: NAME.inf without its DXE_DEPEX line
#   --reorder-depex NAME  negative control: NAME.depex with its two operands swapped
#
# With a negative control the package is a private copy with that one change,
# and the run passes only when the comparison fails and every failure names
# NAME's file (or the volume holding it). Exit status: 0 pass, 1 fail, 2 usage.

set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

nvs="" work="" drop="" reorder="" integrator=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --nvs) [ $# -ge 2 ] || usage; nvs=$2; shift 2 ;;
    --work) [ $# -ge 2 ] || usage; work=$2; shift 2 ;;
    --integrator) integrator=1; shift ;;
    --drop-depex) [ $# -ge 2 ] || usage; drop=$2; shift 2 ;;
    --reorder-depex) [ $# -ge 2 ] || usage; reorder=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "run_binary_build: unknown option '$1'" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -eq 3 ] || usage
cache=${args[0]} dist=$(cd "${args[1]}" && pwd) fw=$(cd "${args[2]}" && pwd)
[ -d "$dist/BoardLayerPkg" ] || { echo "run_binary_build: no $dist/BoardLayerPkg" >&2; exit 2; }
target=${drop:-$reorder}

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/run_binary_build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
# A workspace of an earlier run is cleared; any other non-empty folder is
# refused rather than deleted.
if [ -d "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -d "$work/Conf" ]; then
  echo "run_binary_build: $work is not empty and not an EDK II workspace" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/packages"
work=$(cd "$work" && pwd)

# The package: the build's own folder, or a private copy with one change.
package=$dist/BoardLayerPkg
if [ -n "$target" ]; then
  cp -r "$dist/BoardLayerPkg" "$work/packages/BoardLayerPkg"
  package=$work/packages/BoardLayerPkg
  module=$package/Binaries/$target
  [ -f "$module/$target.inf" ] || { echo "run_binary_build: no module $target" >&2; exit 2; }
  if [ -n "$drop" ]; then
    grep -q 'DXE_DEPEX' "$module/$target.inf" || { echo "run_binary_build: $target.inf has no DXE_DEPEX line" >&2; exit 2; }
    sed -i '/^[[:space:]]*DXE_DEPEX[[:space:]]*|/d' "$module/$target.inf"
  else
    # PUSH <GUID> PUSH <GUID> ...: the two operands swapped, the same
    # expression for AND and OR, other bytes.
    python3 - "$module/$target.depex" <<'PY' || exit 2
import sys
path = sys.argv[1]
code = bytearray(open(path, "rb").read())
if len(code) < 34 or code[0] != 0x02 or code[17] != 0x02 or code[1:17] == code[18:34]:
    sys.exit("run_binary_build: %s does not start with two different PUSH operands" % path)
code[1:17], code[18:34] = code[18:34], code[1:17]
open(path, "wb").write(code)
PY
  fi
fi

# The workspace: the platform, and the package beside it unless the run is
# the integrator's, where PACKAGES_PATH alone finds it (INF lines and the
# FDF's !include alike).
ln -sfn "$here/BoardBinaryPlatform" "$work/BoardBinaryPlatform"
[ -n "$integrator" ] || ln -sfn "$package" "$work/BoardLayerPkg"
fdf=()
[ -n "$integrator" ] && fdf=(-f BoardBinaryPlatform/BoardRivalRulePlatform.fdf)
# shellcheck source=edk2_env.sh
. "$here/edk2_env.sh"
edk2_env "$cache" "$work" "$(dirname "$package")" || exit 2

defines=()
[ -n "$nvs" ] && defines=(-D "BOARD_NVS_AREA_DRIVER=$nvs")
start=$(date +%s%N)
(cd "$work" && build -p BoardBinaryPlatform/BoardBinaryPlatform.dsc -a X64 -t GCC5 -b RELEASE -n "${BOARD_EDK2_JOBS:-$(nproc)}" -q \
   "${defines[@]}" "${fdf[@]}") >"$work/build.log" 2>&1
status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
seconds="$((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 ))"
if [ $status -ne 0 ]; then
  tail -n 25 "$work/build.log"
  echo "run_binary_build: FAIL: EDK II's build stopped (status $status) after $seconds s"
  exit 1
fi

out=$work/Build/BoardBinaryPlatform/RELEASE_GCC5/FV
volume=$fw/BoardLayer${nvs:+-$nvs}.fv
# The default NVS driver's volume has no suffix.
[ -f "$volume" ] || volume=$fw/BoardLayer.fv
compare=$("$here/compare_fv.py" --package "$package" --edk2-fv "$out/BOARDLAYER.Fv" --edk2-ffs-dir "$out/Ffs" \
            --fvpack-fv "$volume" --fvpack-ffs-dir "$fw/ffs")
compared=$?
printf '%s\n' "$compare"

if [ -z "$target" ]; then
  if [ $compared -eq 0 ]; then
    echo "run_binary_build: PASS: EDK II's binary-only build (${nvs:-default NVS driver}${integrator:+, package through PACKAGES_PATH only, a DXE_DRIVER.BINARY rule of the platform}) equals fvpack's $(basename "$volume") and its files, built in $seconds s"
    exit 0
  fi
  echo "run_binary_build: FAIL: EDK II's build differs from fvpack's (built in $seconds s; workspace $work)"
  exit 1
fi

# A negative control: the comparison must fail, on this file and no other.
fails=$(printf '%s\n' "$compare" | grep '^FAIL ')
# A file without its DXE_DEPEX section is shorter: the volume may then take a
# block less, so its header (length, checksum) differs too.
shorter=()
[ -n "$drop" ] && shorter=(-e '^FAIL volume header: ')
others=$(printf '%s\n' "$fails" | grep -v -e "^FAIL $target: " -e '^FAIL volume: ' "${shorter[@]}" | grep .)
if [ $compared -ne 0 ] && printf '%s\n' "$fails" | grep -q "^FAIL $target: " && [ -z "$others" ]; then
  echo "run_binary_build: PASS: ${drop:+no DXE_DEPEX line}${reorder:+operands reordered} in $target: the comparison fails and names its file"
  exit 0
fi
echo "run_binary_build: FAIL: ${drop:+no DXE_DEPEX line}${reorder:+operands reordered} in $target, and the comparison" \
     "$([ $compared -eq 0 ] && echo "still passes" || echo "fails elsewhere: ${others:-no line names $target}")"
exit 1
