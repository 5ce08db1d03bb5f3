#!/usr/bin/env python3
"""compare_fv.py against volumes and loose FFS files that differ from
fvpack's in one place each, without an EDK II build: "EDK II's" side is
fvpack's own output, copied (the loose files with the state byte written for
erase polarity 0, as GenFfs leaves them) and then changed once per case.

  compare_fv_test.py COMPARE_FV PKG_DIR FW_DIR

Each case must end as its row says: the comparison passes only for the
untouched copy, and every change fails it with a line naming what changed.
Prints one line per case and "RESULT: PASSED (<n> cases)" when all held.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

# Fixed by the PI rules: the volume header's Attributes at 0x2C, its
# HeaderLength at 0x30, the block map from 0x38; an FFS file header is 24
# bytes, its State byte the last, its Size three bytes at 20; files start
# 8-byte aligned.
ATTRIBUTES = 0x2C
HEADER_LENGTH = 0x30
BLOCK_MAP = 0x38
FFS_HEADER = 24
FFS_STATE = 23
# A file name no board image has.
STRAY_GUID = "0BADF11E-0000-4000-8000-000000000001"


def files_of(volume):
    """(offset, size) of each file of a volume without an extended header."""
    offset = (struct.unpack_from("<H", volume, HEADER_LENGTH)[0] + 7) & ~7
    out = []
    while offset + FFS_HEADER <= len(volume) and volume[offset:offset + FFS_HEADER] != b"\xff" * FFS_HEADER:
        size = int.from_bytes(volume[offset + 20:offset + 23], "little")
        out.append((offset, size))
        offset = (offset + size + 7) & ~7
    return out


def first_gap(volume):
    """The first byte between two files that alignment left (erased)."""
    files = files_of(volume)
    for (offset, size), (following, _) in zip(files, files[1:]):
        if offset + size < following:
            return offset + size
    return None


def flip(data, at, mask=0xFF):
    data[at] ^= mask


def main():
    compare, package, fw = sys.argv[1:4]
    volume = open(os.path.join(fw, "BoardLayer.fv"), "rb").read()
    files = files_of(volume)
    assert volume[0x28:0x2C] == b"_FVH" and struct.unpack_from("<H", volume, 0x34)[0] == 0, \
        "fvpack's volume is expected without an extended header"
    assert len(files) >= 2, "fvpack's volume holds fewer than two files"
    gap = first_gap(volume)
    last_offset = files[-1][0]
    second_guid = str(uuid.UUID(bytes_le=volume[files[1][0]:files[1][0] + 16])).upper()
    names = sorted(n[:-4] for n in os.listdir(os.path.join(fw, "ffs")) if n.endswith(".ffs"))
    guids = {}
    for image in names:
        guids[image] = str(uuid.UUID(bytes_le=open(os.path.join(fw, "ffs", image + ".ffs"), "rb").read(16))).upper()
    second = [image for image in names if guids[image] == second_guid][0]
    last_guid = str(uuid.UUID(bytes_le=volume[last_offset:last_offset + 16])).upper()
    last = [image for image in names if guids[image] == last_guid][0]

    # (name, what changes in the volume, what changes in a loose file, a text every FAIL output must hold)
    cases = [
        ("untouched copy passes", None, None, None),
        ("volume attributes", lambda v: flip(v, ATTRIBUTES), None, "FAIL volume header"),
        ("block map: number of blocks", lambda v: flip(v, BLOCK_MAP, 0x01), None, "FAIL volume header"),
        ("block map: block length", lambda v: flip(v, BLOCK_MAP + 5, 0x10), None, "FAIL volume header"),
        ("header checksum", lambda v: flip(v, 0x32, 0x01), None, "FAIL volume header"),
        ("alignment padding between files", (lambda v: flip(v, gap, 0x01)) if gap else None, None, "FAIL volume:"),
        ("free space after the last file", lambda v: flip(v, len(v) - 1, 0x01), None, "FAIL volume:"),
        ("one more block of free space", lambda v: v.extend(b"\xff" * 0x1000), None, "FAIL volume:"),
        ("a byte of the second file's body", lambda v: flip(v, files[1][0] + FFS_HEADER + 8, 0x01), None,
         "FAIL %s: in the volume" % second),
        ("the last file's state byte in the volume", lambda v: flip(v, last_offset + FFS_STATE, 0x01), None,
         "FAIL %s: in the volume" % last),
        ("loose file: state byte as the volume holds it", None, lambda l: flip(l[second][1], FFS_STATE),
         "FAIL %s: EDK II's" % second),
        ("loose file: a body byte", None, lambda l: flip(l[second][1], len(l[second][1]) - 1, 0x01),
         "FAIL %s: EDK II's" % second),
        ("no loose file at all", None, lambda l: l.clear(), "FAIL build output"),
        ("a loose file of an image fvpack did not pack", None,
         lambda l: l.update({"Stray": (STRAY_GUID, bytearray(l[second][1]))}), "FAIL %s: EDK II made" % STRAY_GUID),
    ]
    failed = 0
    work = tempfile.mkdtemp(prefix="compare_fv_test.")
    try:
        for index, (name, change_volume, change_loose, must_say) in enumerate(cases):
            if must_say and change_volume is None and change_loose is None:
                print("FAIL %s: fvpack's volume has no such place" % name)
                failed += 1
                continue
            case_dir = os.path.join(work, str(index))
            ffs_dir = os.path.join(case_dir, "Ffs")
            os.makedirs(ffs_dir)
            # (the folder stays, empty when a case takes every file away)
            loose_files = {}
            for image in names:
                loose = bytearray(open(os.path.join(fw, "ffs", image + ".ffs"), "rb").read())
                flip(loose, FFS_STATE)  # GenFfs writes it for erase polarity 0
                loose_files[image] = (guids[image], loose)
            if change_loose:
                change_loose(loose_files)
            for image, (guid, loose) in loose_files.items():
                os.makedirs(os.path.join(ffs_dir, guid + image))
                open(os.path.join(ffs_dir, guid + image, guid + ".ffs"), "wb").write(loose)
            edk2 = bytearray(volume)
            if change_volume:
                change_volume(edk2)
            edk2_path = os.path.join(case_dir, "EDK2.Fv")
            open(edk2_path, "wb").write(edk2)
            run = subprocess.run([compare, "--package", package, "--edk2-fv", edk2_path, "--edk2-ffs-dir", ffs_dir,
                                  "--fvpack-fv", os.path.join(fw, "BoardLayer.fv"),
                                  "--fvpack-ffs-dir", os.path.join(fw, "ffs")],
                                 capture_output=True, text=True)
            if must_say is None:
                ok = run.returncode == 0 and "FAIL" not in run.stdout
            else:
                ok = run.returncode == 1 and must_say in run.stdout
            print("%s %s (exit %d)" % ("PASS" if ok else "FAIL", name, run.returncode))
            if not ok:
                print(run.stdout + run.stderr)
                failed += 1
    finally:
        shutil.rmtree(work)
    if failed:
        print("RESULT: FAILED (%d of %d cases)" % (failed, len(cases)))
        return 1
    print("RESULT: PASSED (%d cases)" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
