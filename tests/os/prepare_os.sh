#!/usr/bin/env bash
# prepare_os.sh CACHE_DIR
#
# Kernel and busybox into CACHE_DIR (fetch_os.sh; downloads only what is not
# cached), then CACHE_DIR/initrd.img (build_initramfs.sh), rebuilt when
# init.sh or busybox is newer. Runs one at a time per cache (flock), so boots
# started together share one download.

set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
"$here/fetch_os.sh" "$cache"
if [ ! -s "$cache/initrd.img" ] || [ "$here/init.sh" -nt "$cache/initrd.img" ] ||
   [ "$here/build_initramfs.sh" -nt "$cache/initrd.img" ] || [ "$cache/busybox" -nt "$cache/initrd.img" ]; then
  "$here/build_initramfs.sh" "$cache" "$cache/initrd.img"
else
  echo "prepare_os: $cache/initrd.img is up to date"
fi
