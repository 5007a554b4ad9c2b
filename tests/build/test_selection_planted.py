#!/usr/bin/env python3
"""check_test_selection.py shown both ways: on the tests of one real folder of the build it passes,
and each planted fault beside them turns it red with its own finding.
  test_selection_planted.py <check_test_selection.py> <folder of the build with tests> <work folder>"""
import json
import os
import subprocess
import sys


def main():
    check, folder, work = sys.argv[1:4]
    show = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", folder], capture_output=True,
                          text=True, check=True)
    real = [t for t in json.loads(show.stdout)["tests"] if t.get("command")]
    named = [t for t in real if any(a.startswith("--qor_test_source=") for a in t["command"])]
    if not named:
        print(f"{folder}: no test names its source")
        return 1
    program = named[0]["command"][0]
    source = next(a for a in named[0]["command"] if a.startswith("--qor_test_source="))
    # (case, planted CTest lines, the finding expected; None: the check passes)
    cases = [
        ("healthy", "", None),
        ("empty filter of a source",
         f'add_test([=[planted]=] "{program}" "{source}" "--gtest_brief=1")\n'
         'set_tests_properties([=[planted]=] PROPERTIES ENVIRONMENT "GTEST_FILTER=NoSuchSuite.*")\n',
         "planted: with GTEST_FILTER=NoSuchSuite.* runs no case of"),
        ("empty filter of a program of its own",
         f'add_test([=[planted]=] "{program}" "--gtest_brief=1")\n'
         'set_tests_properties([=[planted]=] PROPERTIES ENVIRONMENT "GTEST_FILTER=NoSuchSuite.*")\n',
         "planted: runs no case with GTEST_FILTER=NoSuchSuite.*"),
        ("program not built",
         f'add_test([=[planted]=] "{work}/no-such-program" "{source}" "--gtest_brief=1")\n',
         "planted: ctest finds no program to run"),
        ("program not readable",
         f'add_test([=[planted]=] "{work}/unreadable" "{source}" "--gtest_brief=1")\n',
         "unreadable: cannot be run"),
    ]
    os.makedirs(work, exist_ok=True)
    unreadable = os.path.join(work, "unreadable")
    if os.path.exists(unreadable):
        os.chmod(unreadable, 0o600)
        os.remove(unreadable)
    with open(unreadable, "w") as f:
        f.write("not a program\n")
    os.chmod(unreadable, 0o000)
    failed = []
    for n, (name, planted, finding) in enumerate(cases):
        case_dir = os.path.join(work, f"case{n}")
        os.makedirs(case_dir, exist_ok=True)
        with open(os.path.join(case_dir, "CTestTestfile.cmake"), "w") as f:
            f.write(f'subdirs("{os.path.abspath(folder)}")\n{planted}')
        run = subprocess.run([sys.executable, check, case_dir, "2"], capture_output=True, text=True)
        out = run.stdout + run.stderr
        if finding is None:
            ok = run.returncode == 0
        else:
            ok = run.returncode == 1 and any(line.startswith("FAIL:") and finding in line
                                              for line in out.splitlines())
        print(f"{'ok' if ok else 'WRONG'}: {name} (exit {run.returncode})")
        if not ok:
            failed.append(name)
            print(out)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
