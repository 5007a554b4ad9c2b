#!/usr/bin/env python3
"""Compiles every source of a compile database once, syntax only (-fsyntax-only, no object), and
prints the first lines of each failure. Exit 1 when any source fails.
  syntax_check.py [--product] <compile_commands.json> [jobs [source...]]
--product: only the product's sources (none in a "tests" folder or under bench/); sources named:
only those."""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def syntax_only(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-MF") or a.startswith("-MT"):
            if a in ("-MF", "-MT"):
                skip = True
            continue
        out.append(a)
    return out[:1] + ["-fsyntax-only"] + out[1:]


def check(entry):
    run = subprocess.run(syntax_only(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr


def is_test(path, root):
    parts = os.path.relpath(path, root).split(os.sep)
    return "tests" in parts[:-1] or parts[0] == "bench"


def main():
    args = sys.argv[1:]
    product = args[:1] == ["--product"]
    if product:
        args = args[1:]
    database = args[0]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    entries, seen = [], set()
    only = {os.path.abspath(f) for f in args[2:]}
    for entry in json.load(open(database)):
        path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if (only and path not in only) or (product and is_test(path, root)):
            continue
        if entry["file"] not in seen:  # a source of several targets is checked once
            seen.add(entry["file"])
            entries.append(entry)
    jobs = int(args[1]) if len(args) > 1 else 2
    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for file, code, err in pool.map(check, entries):
            if code != 0:
                failed.append(file)
                print(f"FAIL: {file}")
                print("\n".join(line for line in err.splitlines() if "error:" in line)[:2000])
    print(f"{len(entries)} sources compiled on their own, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
