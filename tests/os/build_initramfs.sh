#!/usr/bin/env bash
# build_initramfs.sh CACHE_DIR OUT
#
# Writes OUT, a gzip'd newc initramfs holding the static busybox from
# CACHE_DIR (fetch_os.sh) and init.sh beside this script as /init. The
# machine has no cpio: busybox's own applet writes the archive. The archive
# holds no ACPI table files, which the kernel would take from an initrd in
# place of the firmware's.

set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=$(cd "$1" && pwd) out=$2
[ -x "$cache/busybox" ] || { echo "build_initramfs: no $cache/busybox (run fetch_os.sh)" >&2; exit 2; }

start=$(date +%s%N)
root=$(mktemp -d "${TMPDIR:-/tmp}/initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin"
install -m 0755 "$cache/busybox" "$root/bin/busybox"
install -m 0755 "$here/init.sh" "$root/init"
# Fixed times and owners: the same inputs give the same archive.
find "$root" -exec touch -h -d @0 {} +
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort |
   "$cache/busybox" cpio -o -H newc -R 0:0 2>/dev/null) | gzip -9n >"$out.new"
if gzip -dc "$out.new" | "$cache/busybox" cpio -t 2>/dev/null | grep -q '^kernel/firmware/acpi'; then
  echo "build_initramfs: the archive holds ACPI table overrides" >&2; exit 1
fi
mv "$out.new" "$out"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "build_initramfs: $out, $(stat -c %s "$out") bytes in $((elapsed_ms / 1000)).$(( (elapsed_ms % 1000) / 100 )) s"
