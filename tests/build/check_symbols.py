#!/usr/bin/env python3
"""Every binary of the program folder has its symbols in the build's symbol store.

Usage: check_symbols.py <program folder> <symbol store>

For each ELF file below the program folder (programs, libraries, modules, components, drivers):
it names a build id, carries no line tables itself, and the store holds
.build-id/<xx>/<rest>.debug for that id, with line tables. Exit 1 on any that does not, naming it;
exit 1 too when the folder holds no binary at all (nothing was checked)."""
import os
import re
import subprocess
import sys


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def readelf(args, path):
    run = subprocess.run(["readelf"] + args + [path], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise RuntimeError("readelf %s %s: %s" % (" ".join(args), path, run.stderr.strip()))
    return run.stdout


def has_line_tables(path):
    return re.search(r"\s\.debug_line\s", readelf(["-S", "-W"], path)) is not None


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 1
    folder, store = argv[1], argv[2]
    checked, faults = 0, []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            if os.path.islink(path) or not is_elf(path):
                continue
            checked += 1
            where = os.path.relpath(path, folder)
            m = re.search(r"Build ID:\s*([0-9a-f]+)", readelf(["-n"], path))
            if not m:
                faults.append("%s: no build id" % where)
                continue
            build_id = m.group(1)
            if has_line_tables(path):
                faults.append("%s: carries its line tables" % where)
            symbols = os.path.join(store, ".build-id", build_id[:2], build_id[2:] + ".debug")
            if not os.path.isfile(symbols):
                faults.append("%s: no symbols for build id %s in %s" % (where, build_id, store))
            elif not has_line_tables(symbols):
                faults.append("%s: its symbols %s hold no line tables" % (where, symbols))
    for fault in faults:
        print(fault)
    if checked == 0:
        print("no binary in %s" % folder)
        return 1
    print("%d binaries checked, %d faults" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
