#!/usr/bin/env python3
"""Reads the package's DEC and every binary module's INF with BaseTools' own
metadata parsers (MetaFileParser through the build's WorkspaceDatabase, as
`build` reads them), and compiles each INF's commented dependency expression
with BaseTools' own depex compiler, GUID names resolved through the INF's
packages: the bytes must be the module's .depex.

  check_metadata.py EDK2_TREE PKG_PARENT

PKG_PARENT is the folder holding BoardLayerPkg/ (found through
PACKAGES_PATH, MdePkg through the tree). Any warning or error BaseTools
reports fails the check. Prints "RESULT: PASSED (<n> files)".
"""
import glob
import logging
import os
import sys
import tempfile

tree, parent = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(tree, "BaseTools", "Source", "Python"))

import Common.EdkLogger as EdkLogger  # noqa: E402
import Common.GlobalData as GlobalData  # noqa: E402
from Common.Misc import PathClass  # noqa: E402
from Common.MultipleWorkspace import MultipleWorkspace as mws  # noqa: E402
from AutoGen.GenDepex import DependencyExpression  # noqa: E402
from Workspace.WorkspaceDatabase import WorkspaceDatabase  # noqa: E402

reports = []


class Collect(logging.Handler):
    def emit(self, record):
        if record.levelno >= EdkLogger.WARN:
            reports.append(record.getMessage())


# The usage words of the INF specification's comments, by section.
USAGES = {"[Protocols]": {"CONSUMES", "SOMETIMES_CONSUMES", "PRODUCES", "SOMETIMES_PRODUCES", "NOTIFY",
                          "SOMETIMES_NOTIFY", "TO_START", "BY_START"},
          "[Guids]": {"CONSUMES", "SOMETIMES_CONSUMES", "PRODUCES", "SOMETIMES_PRODUCES"}}
GUID_TYPES = {"Event", "GUID", "Variable"}


def as_built_problems(text):
    """What BaseTools lets pass but an as-built INF must not hold: a live
    dependency expression, an entry without a known usage comment."""
    problems = []
    section = None
    for line in text:
        line = line.strip()
        if line.startswith("["):
            section = line.split(".")[0].rstrip("]") + "]"
            continue
        if not line or line.startswith("#"):
            continue
        if section == "[Depex]":
            problems.append("a live dependency expression in a binary module: %s" % line)
        if section in USAGES:
            parts = [p.strip() for p in line.split("##")]
            usage = parts[1] if len(parts) > 1 else ""
            if usage not in USAGES[section]:
                problems.append("%s entry without a usage the INF specification knows: %s" % (section, line))
            if section == "[Guids]" and (len(parts) < 3 or parts[2].split(":")[0] not in GUID_TYPES):
                problems.append("[Guids] entry without its kind (Event, GUID, Variable:L\"...\"): %s" % line)
    return problems


def main():
    EdkLogger.Initialize()
    EdkLogger.SetLevel(EdkLogger.INFO)
    for name in ("tool_info", "tool_error"):
        logging.getLogger(name).addHandler(Collect())
    workspace = tempfile.mkdtemp(prefix="check_metadata.")
    os.environ["WORKSPACE"] = workspace
    os.environ["PACKAGES_PATH"] = tree + os.pathsep + parent
    mws.setWs(workspace, os.environ["PACKAGES_PATH"])
    GlobalData.gWorkspace = workspace
    GlobalData.gGlobalDefines = {}
    GlobalData.gCommandLineDefines = {}
    database = WorkspaceDatabase()
    failures = []
    checked = 0

    def load(relative, arch):
        path = PathClass(mws.join(workspace, relative), workspace)
        return database.BuildObject[path, arch, "RELEASE", "GCC5"]

    try:
        dec = load("BoardLayerPkg/BoardLayerPkg.dec", "X64")
        for field in ("PackageName", "Version", "Protocols", "Guids", "Includes", "Pcds"):
            getattr(dec, field)
        # BaseTools takes a PCD whose token space the package does not declare;
        # a platform that sets it would not.
        for (name, space, kind) in dec.Pcds:
            if space not in dec.Guids:
                failures.append("BoardLayerPkg.dec: PCD %s.%s in a token space it does not declare" % (space, name))
        if not dec.Pcds:
            failures.append("BoardLayerPkg.dec: no PCD declared")
        if dec.Version != "1.00":
            failures.append("BoardLayerPkg.dec: PACKAGE_VERSION %r, not a decimal 1.00" % dec.Version)
        checked += 1
        infs = sorted(glob.glob(os.path.join(parent, "BoardLayerPkg", "Binaries", "*", "*.inf")))
        for inf in infs:
            relative = os.path.relpath(inf, parent)
            module = load(relative, "X64")
            for field in ("BaseName", "Guid", "ModuleType", "Version", "Packages", "Protocols", "Guids",
                          "Pcds", "Binaries", "AutoGenVersion"):
                getattr(module, field)
            if not module.IsBinaryModule:
                failures.append("%s: not read as a binary module" % relative)
            text = open(inf).read().split("\n")
            failures.extend("%s: %s" % (relative, problem) for problem in as_built_problems(text))
            # The commented expression, compiled by BaseTools.

            at = [i for i, line in enumerate(text) if line.strip() == "[Depex.X64]"]
            if len(at) != 1 or not text[at[0] + 1].startswith("#"):
                failures.append("%s: no commented expression under [Depex.X64]" % relative)
                continue
            names = {}
            for package in module.Packages:
                names.update(package.Protocols)
                names.update(package.Guids)
            tokens = text[at[0] + 1].lstrip("#").replace("(", " ( ").replace(")", " ) ").split()
            unknown = [t for t in tokens if t.startswith("g") and t not in names]
            if unknown:
                failures.append("%s: depex names no package declares: %s" % (relative, " ".join(unknown)))
                continue
            expression = [names.get(t, t) for t in tokens]
            compiled = DependencyExpression(expression, "DXE_DRIVER", Optimize=False)
            built = compiled.GetDepexBytes() if hasattr(compiled, "GetDepexBytes") else None
            if built is None:
                out = os.path.join(workspace, "depex.bin")
                compiled.Generate(out)
                built = open(out, "rb").read()
            depex = open(inf[:-4] + ".depex", "rb").read()
            if built != depex:
                failures.append("%s: BaseTools compiles the commented expression to %s, the module's .depex is %s"
                                % (relative, built.hex(), depex.hex()))
            checked += 1
    except Exception as error:  # BaseTools stops by raising FatalError
        failures.append("BaseTools stopped: %s" % error)
    for line in reports:
        failures.append("BaseTools reported: %s" % line)
    for line in failures:
        print("FAIL " + line)
    if failures:
        print("RESULT: FAILED (%d problems)" % len(failures))
        return 1
    print("RESULT: PASSED (%d files)" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
