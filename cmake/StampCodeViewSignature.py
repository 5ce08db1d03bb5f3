#!/usr/bin/env python3
"""StampCodeViewSignature.py IMAGE

Rewrites the GUID of the CodeView (RSDS) entry of a freshly linked PE32+
image, in place, as the first 16 bytes of the SHA-256 of what the image
loads: each section but the DWARF ones (.debug_*), by name and raw bytes,
with that GUID zeroed. lld-link derives the GUID from the PDB it writes
beside the image, which holds the build's absolute paths; the DWARF too
holds a trace of the source folder (clang's Microsoft mangling names an
anonymous namespace by a hash of the source file's path). Neither reaches
the loaded bytes, so the same source gives the same signature, and the same
shipped image, in any folder. Run before the DWARF is stripped, so the
shipped image and its debug file carry the same signature.
"""

import hashlib
import struct
import sys

DEBUG_DIRECTORY = 6
CODEVIEW = 2


def codeview_guid_offset(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = pe + 24
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    rva, size = struct.unpack_from("<II", data, optional + 112 + 8 * DEBUG_DIRECTORY)
    table = optional + optional_size

    def file_offset(address):
        for i in range(sections):
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if virtual_address <= address < virtual_address + max(virtual_size, raw_size):
                return raw_pointer + address - virtual_address
        raise ValueError("debug directory outside the sections")

    directory = file_offset(rva)
    for entry in range(directory, directory + size, 28):
        kind, data_size, _, pointer = struct.unpack_from("<IIII", data, entry + 12)
        if kind == CODEVIEW and data[pointer:pointer + 4] == b"RSDS":
            return pointer + 4
    raise ValueError("no RSDS CodeView entry")


def loaded_digest(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    digest = hashlib.sha256()
    for i in range(sections):
        header = table + 40 * i
        name = bytes(data[header:header + 8])
        if name.startswith(b".debug") or name.startswith(b"/"):
            continue  # DWARF, by short name or by a long name's string-table offset
        raw_size, raw_pointer = struct.unpack_from("<II", data, header + 16)
        digest.update(name)
        digest.update(data[raw_pointer:raw_pointer + raw_size])
    return digest.digest()


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = codeview_guid_offset(data)
    data[at:at + 16] = bytes(16)
    data[at:at + 16] = loaded_digest(data)[:16]
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
