#!/usr/bin/env bash
# fetch_os.sh CACHE_DIR
#
# Puts a stock Debian kernel and a static busybox into CACHE_DIR, from Debian's
# own packages, without installing them: the host's /boot and / stay as they are.
#
#   CACHE_DIR/vmlinuz          the kernel that linux-image-amd64 depends on now
#                              (an EFI stub image the boot manager starts)
#   CACHE_DIR/busybox          busybox-static's binary
#   CACHE_DIR/versions         which package versions those came from
#
# The kernel package's name carries its ABI number and changes with updates, so
# it is looked up at run time. A second run finds the versions file matching
# what apt would fetch and downloads nothing. Prints the time the download
# took. Exit status: 0 done, 1 apt failed.

set -euo pipefail

[ $# -eq 1 ] || { sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
candidate() { apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2; exit }'; }

kernel=$(kernel_package)
if [ -z "$kernel" ] || [ -z "$(candidate busybox-static)" ] || [ "$(candidate busybox-static)" = "(none)" ]; then
  # A fresh machine may not have the package lists yet.
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  kernel=$(kernel_package)
fi
[ -n "$kernel" ] || { echo "fetch_os: linux-image-amd64 names no kernel package" >&2; exit 1; }
want="$kernel $(candidate "$kernel")
busybox-static $(candidate busybox-static)"

if [ -f "$cache/versions" ] && [ "$(cat "$cache/versions")" = "$want" ] &&
   [ -s "$cache/vmlinuz" ] && [ -x "$cache/busybox" ]; then
  echo "fetch_os: cached: $(tr '\n' ' ' <"$cache/versions")"
  exit 0
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$(date +%s%N)
# apt-get download writes into the current directory; the _apt user may not
# reach a private build tree, so apt falls back to downloading as root.
(cd "$work" && apt-get download -q "$kernel" busybox-static 2>&1 | grep -v 'unsandboxed' >&2 || true)
ls "$work"/"$kernel"_*.deb "$work"/busybox-static_*.deb >/dev/null ||
  { echo "fetch_os: apt-get download of $kernel busybox-static failed" >&2; exit 1; }
fetched_ms=$(( ($(date +%s%N) - start) / 1000000 ))

dpkg-deb -x "$work"/busybox-static_*.deb "$work/busybox-root"
# Only the kernel image is needed: its package also carries ~400 MB of
# modules, which this boot does without (ACPI, serial and /dev/port are built in).
dpkg-deb --fsys-tarfile "$work"/"$kernel"_*.deb | (cd "$work" && tar -x --wildcards './boot/vmlinuz-*')
install -m 0644 "$work"/boot/vmlinuz-* "$cache/vmlinuz.new"
install -m 0755 "$work/busybox-root/bin/busybox" "$cache/busybox.new"
mv "$cache/vmlinuz.new" "$cache/vmlinuz"
mv "$cache/busybox.new" "$cache/busybox"
printf '%s\n' "$want" >"$cache/versions"
total_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "fetch_os: $(tr '\n' ' ' <"$cache/versions")downloaded in $((fetched_ms / 1000)).$(( (fetched_ms % 1000) / 100 )) s," \
     "unpacked in $(( (total_ms - fetched_ms) / 1000 )).$(( ((total_ms - fetched_ms) % 1000) / 100 )) s"
