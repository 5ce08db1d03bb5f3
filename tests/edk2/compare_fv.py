#!/usr/bin/env python3
"""Compares the firmware volume and FFS files an EDK II platform build made
from the board package with the ones the board layer's own packer made.

  compare_fv.py --package PKG_DIR --edk2-fv FILE --edk2-ffs-dir DIR
                --fvpack-fv FILE --fvpack-ffs-dir DIR

PKG_DIR is the package's folder (its Binaries/<Image>/<Image>.inf give each
file GUID its image name). The volumes are compared file by file and then
byte for byte; each FFS file EDK II left in its build output (Ffs/<GUID><Name>/
<GUID>.ffs) is compared with fvpack's <Name>.ffs. GenFfs writes a file's
state byte for erase polarity 0 and GenFv inverts it when it places the file
on a volume of polarity 1, where fvpack writes it directly: that byte is
compared inverted, every other byte as it is.

Prints one "FAIL <file>: ..." line per difference, naming the image, and
"PASS ..." lines for what matched. Exit status 0 when everything matched.
"""
import argparse
import glob
import os
import re
import struct
import sys
import uuid

FFS_HEADER_SIZE = 24
STATE_OFFSET = 23


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def image_names(package):
    names = {}
    for inf in glob.glob(os.path.join(package, "Binaries", "*", "*.inf")):
        text = open(inf, encoding="utf-8", errors="replace").read()
        guid = re.search(r"^\s*FILE_GUID\s*=\s*([0-9A-Fa-f-]{36})", text, re.M)
        base = re.search(r"^\s*BASE_NAME\s*=\s*(\S+)", text, re.M)
        if guid and base:
            names[guid.group(1).upper()] = base.group(1)
    return names


def volume_files(data):
    """The volume's header bytes and its files as (guid, offset, bytes)."""
    if len(data) < 0x38 or data[0x28:0x2C] != b"_FVH":
        raise ValueError("not a firmware volume")
    header_length = struct.unpack_from("<H", data, 0x30)[0]
    ext_offset = struct.unpack_from("<H", data, 0x34)[0]
    start = header_length
    if ext_offset:
        ext_size = struct.unpack_from("<I", data, ext_offset + 16)[0]
        start = ext_offset + ext_size
    files = []
    offset = (start + 7) & ~7
    while offset + FFS_HEADER_SIZE <= len(data):
        header = data[offset:offset + FFS_HEADER_SIZE]
        if header == b"\xff" * FFS_HEADER_SIZE:
            break
        size = header[20] | header[21] << 8 | header[22] << 16
        if size < FFS_HEADER_SIZE or offset + size > len(data):
            raise ValueError("file at 0x%X has a bad size 0x%X" % (offset, size))
        files.append((guid_text(header[:16]), offset, data[offset:offset + size]))
        offset = (offset + size + 7) & ~7
    return data[:start], files


def first_difference(a, b):
    for index in range(min(len(a), len(b))):
        if a[index] != b[index]:
            return index
    return min(len(a), len(b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--edk2-fv", required=True)
    parser.add_argument("--edk2-ffs-dir", required=True)
    parser.add_argument("--fvpack-fv", required=True)
    parser.add_argument("--fvpack-ffs-dir", required=True)
    args = parser.parse_args()

    names = image_names(args.package)
    name = lambda guid: names.get(guid, guid)
    failures = []

    # Each FFS file EDK II made, beside fvpack's file of the same image.
    edk2_ffs = sorted(glob.glob(os.path.join(args.edk2_ffs_dir, "*", "*.ffs")))
    if not edk2_ffs:
        failures.append("FAIL build output: no .ffs file under %s" % args.edk2_ffs_dir)
    for path in edk2_ffs:
        guid = os.path.basename(path)[:-4].upper()
        image = name(guid)
        reference = os.path.join(args.fvpack_ffs_dir, image + ".ffs")
        if not os.path.isfile(reference):
            failures.append("FAIL %s: EDK II made %s, fvpack has no %s" % (image, path, reference))
            continue
        ours = bytearray(open(path, "rb").read())
        theirs = open(reference, "rb").read()
        if len(ours) > STATE_OFFSET:
            ours[STATE_OFFSET] ^= 0xFF
        if bytes(ours) != theirs:
            at = first_difference(ours, theirs)
            failures.append("FAIL %s: EDK II's %s (%d bytes) differs from fvpack's %s (%d bytes) at byte 0x%X"
                            % (image, path, len(ours), reference, len(theirs), at))
        else:
            print("PASS %s: EDK II's FFS file equals fvpack's (%d bytes, state byte inverted)" % (image, len(ours)))

    # The volumes: header, then file by file in order, then every byte.
    edk2 = open(args.edk2_fv, "rb").read()
    fvpack = open(args.fvpack_fv, "rb").read()
    try:
        edk2_header, edk2_files = volume_files(edk2)
        fvpack_header, fvpack_files = volume_files(fvpack)
    except ValueError as error:
        failures.append("FAIL volume: %s" % error)
        edk2_header = fvpack_header = b""
        edk2_files = fvpack_files = []
    if edk2_header != fvpack_header:
        failures.append("FAIL volume header: differs at byte 0x%X" % first_difference(edk2_header, fvpack_header))
    for index in range(max(len(edk2_files), len(fvpack_files))):
        ours = edk2_files[index] if index < len(edk2_files) else None
        theirs = fvpack_files[index] if index < len(fvpack_files) else None
        if ours is None or theirs is None:
            extra = ours or theirs
            failures.append("FAIL %s: file %d only in %s's volume"
                            % (name(extra[0]), index, "EDK II" if ours else "fvpack"))
        elif ours[0] != theirs[0]:
            failures.append("FAIL %s: file %d of EDK II's volume, where fvpack's has %s"
                            % (name(ours[0]), index, name(theirs[0])))
        elif ours[2] != theirs[2]:
            at = first_difference(ours[2], theirs[2])
            failures.append("FAIL %s: in the volume at 0x%X (EDK II) / 0x%X (fvpack), differs at its byte 0x%X"
                            % (name(ours[0]), ours[1], theirs[1], at))
    if edk2 != fvpack:
        failures.append("FAIL volume: %s (%d bytes) differs from %s (%d bytes) at byte 0x%X"
                        % (args.edk2_fv, len(edk2), args.fvpack_fv, len(fvpack), first_difference(edk2, fvpack)))
    else:
        print("PASS volume: %s equals %s byte for byte (%d bytes, %d files: %s)"
              % (args.edk2_fv, args.fvpack_fv, len(edk2), len(edk2_files),
                 " ".join(name(f[0]) for f in edk2_files)))

    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
