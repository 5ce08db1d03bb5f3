#!/usr/bin/env bash
# fetch_edk2.sh [CACHE_DIR]
#
# Fetches Debian's edk2 source package (with the openssl and brotli trees OVMF
# needs) and builds its BaseTools once, into a cache outside the source tree:
#
#   CACHE_DIR/edk2/        the unpacked source, Debian's patches applied
#   CACHE_DIR/version      the source package version it came from
#   CACHE_DIR/ready        written last: the tree and BaseTools are complete
#
# CACHE_DIR defaults to $BOARD_EDK2_CACHE. A second run (same version, marker
# present) fetches and builds nothing. Callers running at the same time wait
# on a lock instead of fetching twice. Prints the time of each step.
# Exit status: 0 done, 1 fetch or build failed (no network, no deb-src entry).

set -euo pipefail

cache=${1:-${BOARD_EDK2_CACHE:-}}
[ -n "$cache" ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

exec 9>"$cache/.lock"
flock 9

candidate() { apt-cache showsrc edk2 2>/dev/null | awk '$1 == "Version:" { print $2; exit }'; }

if [ -f "$cache/ready" ] && [ -d "$cache/edk2/BaseTools/Source/C/bin" ]; then
  echo "fetch_edk2: cached: edk2 $(cat "$cache/version")"
  exit 0
fi

version=$(candidate)
if [ -z "$version" ]; then
  # A fresh machine may not have the source lists yet (scripts/setup.sh adds
  # the deb-src entry).
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq || true
  version=$(candidate)
fi
[ -n "$version" ] || { echo "fetch_edk2: apt knows no edk2 source package (no deb-src entry? run scripts/setup.sh)" >&2; exit 1; }

rm -rf "$cache/edk2" "$cache/ready" "$cache"/fetch.*
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

start=$(date +%s%N)
# apt-get source unpacks into the current directory and applies Debian's
# patches (dpkg-source); the _apt user may not reach a private build tree,
# so apt falls back to downloading as root.
(cd "$work" && apt-get source -q "edk2=$version" 2>&1 | grep -v 'unsandboxed' >&2) || true
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'edk2-*' | head -n 1)
[ -n "$src" ] && [ -f "$src/OvmfPkg/OvmfPkgX64.dsc" ] ||
  { echo "fetch_edk2: apt-get source edk2=$version failed" >&2; exit 1; }
mv "$src" "$cache/edk2"
fetch_ms=$(( ($(date +%s%N) - start) / 1000000 ))

start=$(date +%s%N)
# The C tools and the Python tools; BaseTools' own unit tests (its Tests
# folder, several minutes on a loaded machine) are left out.
if ! make -C "$cache/edk2/BaseTools" -j8 Source/C Source/Python >"$cache/basetools.log" 2>&1; then
  tail -n 30 "$cache/basetools.log" >&2
  echo "fetch_edk2: BaseTools build failed (log: $cache/basetools.log)" >&2
  exit 1
fi
tools_ms=$(( ($(date +%s%N) - start) / 1000000 ))

printf '%s\n' "$version" >"$cache/version"
printf 'edk2 %s\n' "$version" >"$cache/ready"
secs() { echo "$(($1 / 1000)).$(( ($1 % 1000) / 100 ))"; }
echo "fetch_edk2: edk2 $version fetched and unpacked in $(secs $fetch_ms) s, BaseTools built in $(secs $tools_ms) s," \
     "cache $(du -sh "$cache" | cut -f1)"
