#!/usr/bin/env bash
# Remakes fixtures/efivarfs/: Setup and AmdSetup as Linux's efivarfs shows
# them under /sys/firmware/efi/efivars (file <Name>-<guid>: UINT32 attributes
# NV+BS+RT, then the data). Every byte holds its offset's low byte except
# those the drivers read: Setup NVS options 0x11 and 0x22, probe option 0,
# I2C speeds 2 0 3 1, ATX mode; AmdSetup UART 0 memory-mapped (15), UART 1 on
# the legacy address (4).
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")" && pwd)/fixtures/efivarfs}
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
def write(path, size, values):
    data = bytearray(i & 0xFF for i in range(size))
    for offset, value in values.items():
        data[offset] = value
    with open(path, 'wb') as f:
        f.write(struct.pack('<I', 7) + data)
out = sys.argv[1]
write(out + '/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9', 233,
      {217: 0x11, 218: 0x22, 219: 0, 220: 2, 221: 0, 222: 3, 223: 1, 229: 1})
write(out + '/AmdSetup-3a997502-647a-4c82-998e-52ef9486a247', 1785, {389: 0x85, 390: 15, 392: 4})
PY
