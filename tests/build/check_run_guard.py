#!/usr/bin/env python3
"""Test programs refuse a run that would check nothing: one whose filter keeps no case, and one
without the environment ctest gives its test (they said nothing of it, or died of SIGSEGV, before).
Each named test's program is run as ctest runs it, with one thing changed per case.
  check_run_guard.py <build folder> <healthy test> <test>..."""
import json
import os
import subprocess
import sys


def main():
    build, healthy, *others = sys.argv[1:]
    show = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", build], capture_output=True,
                          text=True, check=True)
    by_name = {t["name"]: t for t in json.loads(show.stdout)["tests"]}
    # (case, what changes in the environment, added arguments, exit code, text on stderr)
    cases = [
        ("as ctest runs it", {}, [], 0, ""),
        ("GTEST_FILTER keeps no case", {"GTEST_FILTER": "NoSuchSuite.*"}, [], 1, "no test case ran"),
        ("--gtest_filter keeps no case", {}, ["--gtest_filter=NoSuchSuite.*"], 1, "no test case ran"),
        ("QOR_BIN not set", {"QOR_BIN": None}, [], 2, "not set: QOR_BIN."),
        ("three not set", {"QOR_BIN": None, "QOR_SOURCE": None, "QOR_TEST_OUTPUT": None}, [], 2,
         "not set: QOR_BIN, QOR_SOURCE, QOR_TEST_OUTPUT."),
    ]
    wrong = 0
    for name in [healthy] + others:
        test = by_name.get(name)
        if not test or not test.get("command"):
            print(f"WRONG: {name}: no such test, or its program is not built")
            wrong += 1
            continue
        env = {k: v for k, v in os.environ.items() if not k.startswith("QOR_") and k != "GTEST_FILTER"}
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                env.update(item.partition("=")[::2] for item in prop["value"])
        for case, change, args, code, text in cases:
            if case == "as ctest runs it" and name != healthy:
                continue  # only the quick one runs its cases whole
            run_env = {k: v for k, v in env.items() if change.get(k, "") is not None}
            run_env.update({k: v for k, v in change.items() if v is not None})
            run = subprocess.run(test["command"] + args, env=run_env, capture_output=True, text=True,
                                 cwd=build, timeout=600)
            ok = run.returncode == code and text in run.stderr
            print(f"{'ok' if ok else 'WRONG'}: {name}: {case} (exit {run.returncode})")
            if not ok:
                wrong += 1
                print(run.stderr[-2000:])
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
