#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld llvm gdb libgtest-dev libclang-rt-14-dev
          acpica-tools qemu-system-x86 ovmf liblzma-dev zlib1g-dev uefitool-cli
          nlohmann-json3-dev mtools nasm uuid-dev python3 gcc dpkg-dev)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
refresh=0

# The EDK II tests fetch Debian's edk2 source package (tests/edk2): a deb-src
# entry copied from the system's own Debian entry, so no mirror is named here.
debian_sources=/etc/apt/sources.list.d/debian.sources
src_sources=/etc/apt/sources.list.d/board-deb-src.sources
if [ -f "$debian_sources" ] && [ ! -f "$src_sources" ] &&
   ! grep -rqs '^\(Types:.*\)\?deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sed 's/^Types:.*/Types: deb-src/' "$debian_sources" | $sudo tee "$src_sources" >/dev/null
  refresh=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) || ((refresh)); then
  $sudo apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  # Recommends stay out: qemu-system-x86 alone would pull in its GUI, audio and
  # speech stack (about 160 packages); the boots need the emulator, its
  # firmware blobs (Depends) and ovmf, which is listed above.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
