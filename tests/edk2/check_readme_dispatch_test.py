#!/usr/bin/env python3
"""check_readme_dispatch.py's check on canned runs, without EDK II: the
package README, the package (build/dist/BoardLayerPkg) and the board layer's
default volume (build/fw/BoardLayer.fv) as the archive has them, the build's
FV/Ffs folders and the report as a run whose live set matches the README's
table would leave them; then one thing changed per case. The consistent run
must pass and every changed one must fail, naming what changed.

  check_readme_dispatch_test.py CHECKER README PACKAGE_DIR VOLUME

Prints RESULT: PASSED or RESULT: FAILED.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BEGIN = "==== BOARD-LAYER-REPORT BEGIN ===="
END = "==== BOARD-LAYER-REPORT END ===="


def default_modules(package, volume):
    """BASE_NAME -> FILE_GUID of the package's modules the volume holds."""
    import uuid
    data = open(volume, "rb").read()
    out = {}
    binaries = os.path.join(package, "Binaries")
    for name in sorted(os.listdir(binaries)):
        text = open(os.path.join(binaries, name, name + ".inf")).read()
        guid = re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", text, re.M).group(1).upper()
        if uuid.UUID(guid).bytes_le in data:
            out[name] = guid
    return out


def resident_per_readme(readme):
    rows = {}
    on = False
    for line in readme.split("\n"):
        if line.startswith("#"):
            on = line.strip() == "### On a platform without an SMBus host controller"
        elif on and line.startswith("| `"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            for name in re.findall(r"`([A-Za-z0-9_]+)`", cells[0]):
                rows[name] = cells[2] == "yes"
    return rows


def make_run(root, readme_text, package, volume, modules, resident):
    os.makedirs(os.path.join(root, "arc", "BoardLayerVolumes"))
    os.symlink(os.path.abspath(package), os.path.join(root, "arc", "BoardLayerPkg"))
    shutil.copy(volume, os.path.join(root, "arc", "BoardLayerVolumes", "BoardLayer.fv"))
    ffs = os.path.join(root, "Ffs")
    os.makedirs(ffs)
    for name, guid in modules.items():
        os.makedirs(os.path.join(ffs, guid + name))
    os.makedirs(os.path.join(ffs, "6D33944A-EC75-4855-A54D-809C75241F6CBdsDxe"))
    facts = {}
    for name in resident:
        if name in modules and resident[name]:
            facts[f"image.{name}.file"] = {"status": "EFI_SUCCESS", "value": f"Fv(X)/FvFile({modules[name]})"}
            facts[f"image.{name}.resident"] = {"status": "EFI_SUCCESS", "value": True}
        else:
            facts[f"image.{name}.file"] = {"status": "EFI_NOT_FOUND"}
            facts[f"image.{name}.resident"] = {"status": "EFI_NOT_FOUND"}
    files = os.path.join(root, "files")
    os.makedirs(files)
    with open(os.path.join(files, "report.json"), "w") as out:
        json.dump({"schema": "board-layer-report", "version": 1, "facts": facts}, out)
    for name in ("variables.bin", "dsdt.aml"):
        open(os.path.join(files, name), "wb").write(b"\0")
    open(os.path.join(root, "serial.txt"), "w").write(f"{BEGIN}\n...\n{END}\n")
    open(os.path.join(root, "README.md"), "w").write(readme_text)


def run(checker, root):
    result = subprocess.run([checker, "check", "--readme", os.path.join(root, "README.md"),
                             "--ffs-dir", os.path.join(root, "Ffs"), "--serial", os.path.join(root, "serial.txt"),
                             "--files", os.path.join(root, "files"),
                             "--package", os.path.join(root, "arc", "BoardLayerPkg")],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def flip_resident(text, name):
    return re.sub(rf"^(\| `{name}` \| yes \| )(yes|no)( \|)",
                  lambda m: m.group(1) + ("no" if m.group(2) == "yes" else "yes") + m.group(3), text, flags=re.M)


def main():
    checker, readme_path, package, volume = sys.argv[1:5]
    readme = open(readme_path).read()
    modules = default_modules(package, volume)
    resident = resident_per_readme(readme)
    if not modules or not any(resident.values()):
        print(f"no modules in the volume or no resident image in the README's table: {modules} {resident}")
        print("RESULT: FAILED")
        return 1

    def report_json(root):
        return os.path.join(root, "files", "report.json")

    def drop_resident(root):
        path = report_json(root)
        doc = json.load(open(path))
        doc["facts"]["image.SetupHookDxe.resident"] = {"status": "EFI_NOT_FOUND"}
        json.dump(doc, open(path, "w"))

    def wrong_file(root):
        path = report_json(root)
        doc = json.load(open(path))
        doc["facts"]["image.BoardDxeAnchor.file"]["value"] = "Fv(X)/FvFile(00000000-0000-0000-0000-000000000000)"
        json.dump(doc, open(path, "w"))

    def readme_edit(change):
        def edit(root):
            path = os.path.join(root, "README.md")
            text = open(path).read()
            new = change(text)
            assert new != text, "the case changes nothing"
            open(path, "w").write(new)
        return edit

    def remove(relative):
        return lambda root: os.remove(os.path.join(root, relative))

    cases = [
        ("consistent run", None, None),
        ("an image the README keeps resident is not", drop_resident, "SetupHookDxe: the README predicts resident"),
        ("the README's table keeps a failing image resident",
         readme_edit(lambda t: flip_resident(t, "TavrinOntraWatchdogDxe")),
         "TavrinOntraWatchdogDxe: the README predicts resident"),
        ("an INF line lost: a default module not packed",
         lambda root: shutil.rmtree(os.path.join(root, "Ffs", modules["SetupHookDxe"] + "SetupHookDxe")),
         "SetupHookDxe: in the archive's default volume, not packed"),
        ("a module packed that the default volume does not hold",
         lambda root: os.makedirs(os.path.join(root, "Ffs", "89ABCDEF-0000-0000-0000-000000000000NvsAreaDxe")),
         "NvsAreaDxe: not in the archive's default volume, packed"),
        ("resident from another file", wrong_file, "BoardDxeAnchor: resident from"),
        ("the dependency table no longer names the controller for SmbNvsAreaDxe",
         readme_edit(lambda t: t.replace("variable AND ACPI SDT AND SMBus host controller", "variable AND ACPI SDT")),
         "SmbNvsAreaDxe: the README says dispatched=False"),
        ("an image left out of the dispatch table",
         readme_edit(lambda t: re.sub(r"^\| `I2cBusSpeedDxe` \| yes \| yes \|.*\n", "", t, flags=re.M)),
         "the README's two tables name different images"),
        ("no end marker on the console", lambda root: open(os.path.join(root, "serial.txt"), "w").write(BEGIN),
         f"no '{END}' line"),
        ("-o wrote no dsdt.aml", remove("files/dsdt.aml"), "-o wrote no dsdt.aml"),
    ]
    failed = 0
    for label, change, expect in cases:
        with tempfile.TemporaryDirectory() as root:
            make_run(root, readme, package, volume, modules, resident)
            if change:
                change(root)
            status, output = run(checker, root)
        ok = status == 0 if expect is None else (status == 1 and expect in output)
        print(f"{'ok  ' if ok else 'FAIL'} {label}")
        if not ok:
            failed += 1
            print(f"     status {status}, expected {'pass' if expect is None else repr(expect)}:\n{output}")
    print("RESULT: PASSED" if not failed else f"RESULT: FAILED ({failed} of {len(cases)} cases)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
