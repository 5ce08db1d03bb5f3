#!/usr/bin/env bash
# fetch_firmware.sh CACHE_DIR
#
# Puts flash images built by others into CACHE_DIR, from Debian's own
# packages, without installing them:
#
#   CACHE_DIR/OVMF.fd                    ovmf: x86-64, variable store volume first
#   CACHE_DIR/OVMF32_CODE_4M.secboot.fd  ovmf-ia32: IA32 code image
#   CACHE_DIR/QEMU_EFI.fd                qemu-efi-aarch64: AArch64, volume at 0x1000
#   CACHE_DIR/AAVMF_CODE.fd              qemu-efi-aarch64: the same in 64 MiB of flash
#   CACHE_DIR/versions                   which package versions those came from
#
# A second run finds the versions file matching what apt would fetch and
# downloads nothing. Runs one at a time per cache (flock). Exit status: 0
# done, 1 apt failed.

set -euo pipefail

[ $# -eq 1 ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
exec 9>"$cache/.lock"
flock 9

packages=(ovmf ovmf-ia32 qemu-efi-aarch64)
# package: path in the package -> name in the cache
images=("ovmf:usr/share/ovmf/OVMF.fd"
        "ovmf-ia32:usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
        "qemu-efi-aarch64:usr/share/qemu-efi-aarch64/QEMU_EFI.fd"
        "qemu-efi-aarch64:usr/share/AAVMF/AAVMF_CODE.fd")

candidate() { apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2; exit }'; }
want() {
  local package
  for package in "${packages[@]}"; do
    echo "$package $(candidate "$package")"
  done
}

wanted=$(want)
if grep -q -e ' $' -e '(none)' <<<"$wanted"; then
  # A fresh machine may not have the package lists yet.
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  wanted=$(want)
fi
if grep -q -e ' $' -e '(none)' <<<"$wanted"; then
  echo "fetch_firmware: apt knows no candidate for: $(grep -e ' $' -e '(none)' <<<"$wanted" | tr '\n' ' ')" >&2
  exit 1
fi

cached=1
for entry in "${images[@]}"; do
  [ -s "$cache/$(basename "${entry#*:}")" ] || cached=0
done
if ((cached)) && [ -f "$cache/versions" ] && [ "$(cat "$cache/versions")" = "$wanted" ]; then
  echo "fetch_firmware: cached: $(tr '\n' ' ' <"$cache/versions")"
  exit 0
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
start=$(date +%s%N)
# apt-get download writes into the current directory; the _apt user may not
# reach a private build tree, so apt falls back to downloading as root.
(cd "$work" && apt-get download -q "${packages[@]}" 2>&1 | grep -v 'unsandboxed' >&2 || true)
for package in "${packages[@]}"; do
  ls "$work/${package}"_*.deb >/dev/null || { echo "fetch_firmware: apt-get download of $package failed" >&2; exit 1; }
done
fetched_ms=$(( ($(date +%s%N) - start) / 1000000 ))

for entry in "${images[@]}"; do
  package=${entry%%:*} path=${entry#*:}
  dpkg-deb --fsys-tarfile "$work/${package}"_*.deb | (cd "$work" && tar -x "./$path")
  install -m 0644 "$work/$path" "$cache/$(basename "$path").new"
done
for entry in "${images[@]}"; do
  name=$(basename "${entry#*:}")
  mv "$cache/$name.new" "$cache/$name"
done
printf '%s\n' "$wanted" >"$cache/versions"
echo "fetch_firmware: $(tr '\n' ' ' <"$cache/versions")downloaded in $((fetched_ms / 1000)).$(( (fetched_ms % 1000) / 100 )) s"
