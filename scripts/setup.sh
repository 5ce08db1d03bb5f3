#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld llvm libgtest-dev libclang-rt-14-dev
          acpica-tools qemu-system-x86 ovmf liblzma-dev uefitool-cli
          nlohmann-json3-dev
          mtools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # Recommends stay out: qemu-system-x86 alone would pull in its GUI, audio and
  # speech stack (about 160 packages); the boots need the emulator, its
  # firmware blobs (Depends) and ovmf, which is listed above.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
