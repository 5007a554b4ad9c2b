#!/usr/bin/env python3
"""Turns a crash record of QorVeltrix into functions, files and lines.

Usage: crash_lines.py <symbols folder> <run log or record file>

The run's log ends with the record of a crash: "Crash: signal ...", "Program: <build id> <path>",
then one line per frame, "#<n> pc|ret <address> <build id> <object's path>". The symbols of the
build that made the program (build/<preset>/symbols, docs/building.md) hold one file per build id;
each frame of an object whose symbols are there becomes its function, file and line (with the
functions inlined there; llvm-symbolizer reads them). Frames of other objects (the system's
libraries) are shown as they are.

Exit status: 0 when the record's frames were read and at least one was found in the symbols,
1 when the file holds no record, 2 when no frame of the record was found in the symbols of the
folder (another build's folder, or a build without them).
"""
import os
import re
import subprocess
import sys

FRAME = re.compile(r"^#(\d+) (pc|ret) 0x([0-9a-f]+) ([0-9a-f]+|-) (.*)$")
MAX_FRAMES = 256  # the program writes 64 at most


def last_record(lines):
    start = None
    for i, line in enumerate(lines):
        if line.startswith("Crash: signal "):
            start = i
    if start is None:
        return None
    record = [lines[start]]
    for line in lines[start + 1:start + 2 + MAX_FRAMES]:
        if line.startswith("Program: ") or FRAME.match(line):
            record.append(line)
        else:
            break
    return record


def symbol_file(folder, build_id):
    if len(build_id) < 4:
        return None
    path = os.path.join(folder, ".build-id", build_id[:2], build_id[2:] + ".debug")
    return path if os.path.isfile(path) else None


def source_path(path):
    """A file of the source tree as a path relative to its root. The build names them "./<path>"
    (its debug information maps the source root to "."), joined to the compile's folder, itself
    "./build/<preset>"; a unit's sources follow "../" from the unit's folder."""
    if path.startswith("./"):
        rest = path[2:]
        if "/./" in rest:
            rest = rest.split("/./", 1)[1]
        return os.path.normpath(rest)
    return os.path.normpath(path)


def where(symbols, addresses):
    """{address: [(function, file, line)]}, the innermost inlined function first."""
    out = subprocess.run(["llvm-symbolizer", "--obj=" + symbols, "--inlining", "--demangle"] +
                         ["0x%x" % a for a in addresses], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("llvm-symbolizer failed on %s: %s" % (symbols, out.stderr.strip()))
    found = {}
    blocks = out.stdout.strip("\n").split("\n\n")
    for address, block in zip(addresses, blocks):
        lines = block.splitlines()
        places = []
        for i in range(0, len(lines) - 1, 2):
            function, location = lines[i], lines[i + 1]
            parts = location.split(":")
            if len(parts) < 3 or not parts[-2].isdigit() or parts[-2] == "0" or parts[0] == "??":
                continue
            places.append((function, source_path(":".join(parts[:-2])), int(parts[-2])))
        found[address] = places
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 1
    folder, log = argv[1], argv[2]
    with open(log, encoding="utf-8", errors="replace") as f:
        record = last_record(f.read().splitlines())
    if not record:
        print("no crash record in %s" % log, file=sys.stderr)
        return 1
    frames = []
    for line in record[1:]:
        m = FRAME.match(line)
        if m:
            n, kind, address, build_id, path = m.groups()
            # A return address follows its call: the call is the byte before it.
            address = int(address, 16) - (1 if kind == "ret" else 0)
            frames.append((int(n), address, build_id, path))
    wanted = {}
    for n, address, build_id, path in frames:
        symbols = symbol_file(folder, build_id)
        if symbols:
            wanted.setdefault(symbols, set()).add(address)
    found = {}
    for symbols, addresses in wanted.items():
        for address, places in where(symbols, sorted(addresses)).items():
            found[(symbols, address)] = places
    print(record[0])
    for line in record[1:]:
        if line.startswith("Program: "):
            print(line)
    resolved = 0
    for n, address, build_id, path in frames:
        places = found.get((symbol_file(folder, build_id), address), [])
        if not places:
            print("#%d %s (0x%x, no symbols)" % (n, path, address))
            continue
        resolved += 1
        for k, (function, place, line) in enumerate(places):
            lead = "#%d" % n if k == 0 else "   inlined in"
            print("%s %s at %s:%d (%s)" % (lead, function, place, line, os.path.basename(path)))
    if resolved == 0:
        print("no frame of the record was found in the symbols of %s" % folder, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
