#!/usr/bin/env python3
"""The package README read as an integrator reads it (run_readme_ovmf.sh).

  check_readme_dispatch.py apply --readme README --fdf FDF --dsc DSC [--secure-boot]
      puts the README's two FDF lines into FDF where its block puts them (an
      indented line at the end of the section the block opens, an unindented
      one after the last section) and, without --secure-boot, the lines the
      README gives for a DSC built without Secure Boot at the end of the DSC
      section it names. OVMF's files keep their CRLF line ends.
  check_readme_dispatch.py command --readme README
      prints the report application's command line from the README's example
      (the shell prompt dropped).
  check_readme_dispatch.py check --readme README --ffs-dir DIR --serial LOG --files DIR --package PKG
      checks that EDK II packed (the build's FV/Ffs folders, <GUID><Name>)
      exactly the modules of the unpacked archive's PKG that its default
      volume (BoardLayerVolumes/BoardLayer.fv beside PKG) holds; compares
      the images the report (DIR/report.json) finds resident with what the
      README's tables predict for a platform without an SMBus host
      controller; checks the marker lines in the serial LOG and the three
      files the README says -o writes.

Exit status: 0 pass, 1 fail, 2 usage.
"""
import argparse
import glob
import json
import os
import re
import sys
import uuid

SMBUS_HC = "SMBus host controller"


def section(text, title):
    """The lines under the heading TITLE (any level), to the next heading of
    the same or a higher level."""
    out, level = None, 0
    for line in text.split("\n"):
        m = re.match(r"^(#+) (.*)$", line)
        if m and out is not None and len(m.group(1)) <= level:
            break
        if out is not None:
            out.append(line)
        elif m and m.group(2).strip() == title:
            out, level = [], len(m.group(1))
    if out is None:
        sys.exit(f"check_readme_dispatch: the README has no heading '{title}'")
    return out


def code_blocks(lines):
    blocks, current = [], None
    for line in lines:
        if line.startswith("```"):
            if current is None:
                current = []
            else:
                blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def table(lines, first_header):
    """The rows (lists of cells) of the table whose header's first cell is
    FIRST_HEADER."""
    rows, inside = [], False
    for line in lines:
        if not line.startswith("|"):
            if inside:
                break
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not inside:
            inside = cells[0] == first_header
            continue
        if set(cells[0]) <= set("-: "):
            continue
        rows.append(cells)
    if not rows:
        sys.exit(f"check_readme_dispatch: the README has no table headed '{first_header}'")
    return rows


def names(cell):
    return re.findall(r"`([A-Za-z0-9_]+)`", cell)


def insert_in_section(lines, header, new):
    """NEW lines after the last statement of section HEADER (before the
    comments and blank lines that precede the next section)."""
    start = next((i for i, l in enumerate(lines) if l.strip().lower() == header.lower()), None)
    if start is None:
        sys.exit(f"check_readme_dispatch: no section {header} to put the README's lines in")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].lstrip().startswith("[")), len(lines))
    while end > start + 1 and (not lines[end - 1].strip() or lines[end - 1].lstrip().startswith("#")):
        end -= 1
    return lines[:end] + new + lines[end:]


def read_crlf(path):
    data = open(path, "rb").read().decode()
    return data.replace("\r\n", "\n").split("\n")


def write_crlf(path, lines):
    with open(path, "wb") as out:
        out.write("\r\n".join(lines).encode())


def apply(args, readme):
    lines = section(readme, "The two lines")
    blocks = code_blocks(lines)
    if not blocks:
        sys.exit("check_readme_dispatch: the README's 'The two lines' has no block")
    header, inside, after = None, [], []
    for line in blocks[0]:
        text = line.split("#")[0].rstrip()
        if re.match(r"^\[[^\]]+\]$", text.strip()):
            header = text.strip()
        elif text.strip().startswith("!include"):
            (inside if text.startswith(" ") else after).append(text.strip())
    # What the block gives is applied as given: a line it lost shows in
    # EDK II's build, as it would to an integrator.
    if header is None or not inside + after:
        sys.exit(f"check_readme_dispatch: the README's block gives no section and no !include line: {blocks[0]}")
    fdf = read_crlf(args.fdf)
    fdf = insert_in_section(fdf, header, ["  " + l for l in inside])
    while fdf and not fdf[-1].strip():
        fdf.pop()
    fdf += [""] + after + [""]
    write_crlf(args.fdf, fdf)
    print(f"check_readme_dispatch: FDF: {inside} at the end of {header}; {after} after the last section")
    if args.secure_boot:
        return 0
    # The paragraph about building without Secure Boot names the DSC section;
    # the block after it holds the lines.
    at = next((i for i, l in enumerate(lines) if "SECURE_BOOT_ENABLE" in l), None)
    if at is None:
        sys.exit("check_readme_dispatch: the README says nothing of a build without Secure Boot")
    paragraph = " ".join(lines[at - 3:at + 4])
    target = re.search(r"DSC's `(\[[^\]]+\])`", paragraph)
    block = code_blocks(lines[at:])
    if target is None or not block:
        sys.exit("check_readme_dispatch: the README names no DSC section and lines for a build without Secure Boot")
    dsc = read_crlf(args.dsc)
    new = [l.rstrip() for l in block[0] if l.strip()]
    write_crlf(args.dsc, insert_in_section(dsc, target.group(1), new))
    print(f"check_readme_dispatch: DSC: {len(new)} lines at the end of {target.group(1)}")
    return 0


def command(args, readme):
    for block in code_blocks(section(readme, "The bring-up report: `Application/BoardLayerReport.efi`")):
        for line in block:
            m = re.match(r"^\S+:\\?>\s*(BoardLayerReport\.efi.*)$", line.strip())
            if m:
                print(m.group(1))
                return 0
    print("check_readme_dispatch: the README shows no BoardLayerReport.efi command line", file=sys.stderr)
    return 1


def check(args, readme):
    failures = []
    depex = {}
    for row in table(section(readme, "What each dependency expression asks of the platform"), "Image"):
        for name in names(row[0]):
            depex[name] = row[1]
    predicted = {}
    for row in table(section(readme, "On a platform without an SMBus host controller"), "Image"):
        if len(row) < 3 or row[1] not in ("yes", "no") or row[2] not in ("yes", "no"):
            sys.exit(f"check_readme_dispatch: a row of the README's table is not 'name | yes/no | yes/no': {row}")
        for name in names(row[0]):
            predicted[name] = (row[1] == "yes", row[2] == "yes")
    if set(depex) != set(predicted):
        failures.append(f"the README's two tables name different images: {sorted(set(depex) ^ set(predicted))}")
    for name, (dispatched, resident) in sorted(predicted.items()):
        if name in depex and dispatched == (SMBUS_HC in depex[name]):
            failures.append(f"{name}: the README says dispatched={dispatched}, its expression ({depex[name]}) says otherwise")
        if resident and not dispatched:
            failures.append(f"{name}: the README says resident but never dispatched")

    carried = {}
    for entry in os.listdir(args.ffs_dir):
        m = re.match(r"^([0-9A-Fa-f-]{36})(.+)$", entry)
        if m and m.group(2) in depex:
            carried[m.group(2)] = m.group(1).upper()
    if not carried:
        failures.append(f"EDK II packed none of the README's images ({args.ffs_dir})")
    # The README's build without -D must carry what the archive's default
    # volume (the layer's own packer) carries: a file's header starts with its
    # name GUID, which no other file's bytes hold.
    volume_path = os.path.join(os.path.dirname(os.path.abspath(args.package)), "BoardLayerVolumes", "BoardLayer.fv")
    try:
        volume = open(volume_path, "rb").read()
    except OSError as error:
        volume = b""
        failures.append(f"no default volume beside the package: {error}")
    for inf in sorted(glob.glob(os.path.join(args.package, "Binaries", "*", "*.inf"))):
        text = open(inf).read()
        base = re.search(r"^\s*BASE_NAME\s*=\s*(\S+)", text, re.M).group(1)
        guid = uuid.UUID(re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", text, re.M).group(1))
        if (guid.bytes_le in volume) != (base in carried):
            failures.append(f"{base}: {'in' if guid.bytes_le in volume else 'not in'} the archive's default volume, "
                            f"{'packed' if base in carried else 'not packed'} by the README's build")
        if base not in depex:
            failures.append(f"{base}: a module of the package that the README's dependency table does not name")

    try:
        facts = json.load(open(os.path.join(args.files, "report.json")))["facts"]
    except (OSError, ValueError, KeyError) as error:
        facts = {}
        failures.append(f"no readable report.json in {args.files}: {error}")
    live, rows = set(), []
    for name in sorted(depex):
        fact = facts.get(f"image.{name}.resident", {})
        if fact.get("status") == "EFI_SUCCESS" and fact.get("value") is True:
            live.add(name)
            where = facts.get(f"image.{name}.file", {}).get("value", "")
            if name in carried and f"FVFILE({carried[name]})" not in where.upper():
                failures.append(f"{name}: resident from {where!r}, not from the file EDK II packed ({carried[name]})")
        elif name in facts or f"image.{name}.resident" in facts:
            pass
        elif facts:
            failures.append(f"{name}: the report has no image.{name}.resident fact")
        expected = name in carried and predicted.get(name, (False, False))[1]
        rows.append(f"  {name:28} carried={'yes' if name in carried else 'no ':3} "
                    f"README: dispatched={'yes' if predicted.get(name, (0, 0))[0] else 'no '} "
                    f"resident={'yes' if expected else 'no '}  live resident={'yes' if name in live else 'no'}")
        if expected != (name in live):
            failures.append(f"{name}: the README predicts {'resident' if expected else 'not resident'}, "
                            f"the report finds it {'resident' if name in live else 'not resident'}")
    print("\n".join(rows))

    serial = open(args.serial, errors="replace").read()
    for marker in ("==== BOARD-LAYER-REPORT BEGIN ====", "==== BOARD-LAYER-REPORT END ===="):
        if marker not in serial:
            failures.append(f"the console shows no '{marker}' line")
    for name in ("report.json", "variables.bin", "dsdt.aml"):
        if not os.path.isfile(os.path.join(args.files, name)):
            failures.append(f"-o wrote no {name}")

    for failure in failures:
        print(f"check_readme_dispatch: FAIL: {failure}")
    if not failures:
        print(f"check_readme_dispatch: PASS: {len(carried)} board files carried, resident exactly as the README "
              f"predicts: {', '.join(sorted(live))}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=("apply", "command", "check"))
    parser.add_argument("--readme", required=True)
    parser.add_argument("--fdf")
    parser.add_argument("--dsc")
    parser.add_argument("--secure-boot", action="store_true")
    parser.add_argument("--ffs-dir")
    parser.add_argument("--serial")
    parser.add_argument("--files")
    parser.add_argument("--package", help="the unpacked archive's BoardLayerPkg")
    args = parser.parse_args()
    readme = open(args.readme).read()
    if args.action == "apply":
        if not args.fdf or not args.dsc:
            parser.error("apply needs --fdf and --dsc")
        return apply(args, readme)
    if args.action == "command":
        return command(args, readme)
    if not (args.ffs_dir and args.serial and args.files and args.package):
        parser.error("check needs --ffs-dir, --serial, --files and --package")
    return check(args, readme)


if __name__ == "__main__":
    sys.exit(main())
