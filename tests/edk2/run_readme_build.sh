#!/usr/bin/env bash
# run_readme_build.sh ARCHIVE README CACHE FFS_DIR WORK
#
# What package/README.md tells an integrator, done from the release archive
# alone on a platform that has never seen the package: the archive unpacked
# into a fresh workspace, the README's two FDF lines (taken from its "The two
# lines" block) put where the block puts them in a volume of the board's
# layout, its -D option for NvsAreaDxe on build's command line, and EDK II's
# volume compared with the archive's own BoardLayerVolumes/BoardLayer-NvsAreaDxe.fv
# (FFS_DIR: fvpack's loose files, for naming a difference). A README that
# loses a line or an archive that loses a file fails here.
# Exit status: 0 pass, 1 fail, 2 usage.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 5 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
archive=$(realpath "$1") readme=$2 cache=$3 ffs=$(realpath "$4") work=$5
rm -rf "$work" && mkdir -p "$work/ws" && work=$(cd "$work" && pwd)
ws=$work/ws

tar xzf "$archive" -C "$ws" || { echo "run_readme_build: FAIL: cannot unpack $archive"; exit 1; }

# The README's block: its !include lines, in order (comments dropped), and
# the -D option the text around it gives for NvsAreaDxe.
section=$(awk '/^## The two lines/{on=1; next} /^## /{on=0} on' "$readme")
includes=$(printf '%s\n' "$section" | awk '/^```/{n++; next} n==1' | sed 's/#.*//' | grep '!include' | sed 's/^ *//;s/ *$//')
define=$(printf '%s\n' "$section" | grep -o -- '-D BOARD_NVS_AREA_DRIVER=NvsAreaDxe' | head -1)
if [ "$(printf '%s\n' "$includes" | grep -c .)" -ne 2 ] || [ -z "$define" ]; then
  echo "run_readme_build: FAIL: the README's block does not give two !include lines and the -D option:"
  printf '%s\n%s\n' "$includes" "$define"
  exit 1
fi
fv_line=$(printf '%s\n' "$includes" | sed -n 1p)
rules_line=$(printf '%s\n' "$includes" | sed -n 2p)

# A platform of the integrator's own: the board's volume layout, nothing of
# the package's but the README's lines (the first inside the volume, the
# second after the last section, as the block shows them).
mkdir -p "$ws/ReadmePlatform"
sed 's/BoardBinaryPlatform/ReadmePlatform/g' "$here/BoardBinaryPlatform/BoardBinaryPlatform.dsc" \
  > "$ws/ReadmePlatform/ReadmePlatform.dsc"
{
  sed -n '/^\[FV\.BoardLayer\]/,/^READ_LOCK_STATUS/p' "$here/BoardBinaryPlatform/BoardBinaryPlatform.fdf"
  printf '  %s\n\n%s\n' "$fv_line" "$rules_line"
} > "$ws/ReadmePlatform/ReadmePlatform.fdf"

# shellcheck source=edk2_env.sh
. "$here/edk2_env.sh"
edk2_env "$cache" "$ws" || exit 2
read -r -a defines <<< "$define"
start=$(date +%s)
(cd "$ws" && build -p ReadmePlatform/ReadmePlatform.dsc -a X64 -t GCC5 -b RELEASE -n "${BOARD_EDK2_JOBS:-$(nproc)}" -q "${defines[@]}") \
  > "$work/build.log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  tail -n 20 "$work/build.log"
  echo "run_readme_build: FAIL: EDK II's build of the README's lines stopped (status $status)"
  exit 1
fi
out=$ws/Build/ReadmePlatform/RELEASE_GCC5/FV
"$here/compare_fv.py" --package "$ws/BoardLayerPkg" --edk2-fv "$out/BOARDLAYER.Fv" --edk2-ffs-dir "$out/Ffs" \
  --fvpack-fv "$ws/BoardLayerVolumes/BoardLayer-NvsAreaDxe.fv" --fvpack-ffs-dir "$ffs" | grep -v '^PASS .*FFS file'
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
  echo "run_readme_build: FAIL: the README's build differs from the archive's volume"
  exit 1
fi
echo "run_readme_build: PASS: the archive and the README's lines ($fv_line; $rules_line; $define) give the archive's NvsAreaDxe volume, built in $(( $(date +%s) - start )) s"
