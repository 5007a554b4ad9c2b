#!/usr/bin/env python3
"""Every ctest test that names a test source (--qor_test_source, cmake/Qor.cmake) runs the cases of
that source: at least one, none that another test of the same program runs, and together the tests
of a program run all its cases. With a filter in the test's environment (GTEST_FILTER) it runs what
GoogleTest's own filter keeps of them, and at least one. A test of a program of its own (a
GoogleTest program: its command passes --gtest_brief) runs at least one case with its filter. A
program that cannot be run to list its cases (not built, not readable) fails the check. Given a
hang bound, no test (of any kind) has a timeout of fewer seconds.
  check_test_selection.py <build folder> [jobs] [hang bound]"""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FLAG = "--qor_test_source="
# What every GoogleTest program's test passes (cmake/Qor.cmake, qor_add_test).
GTEST_MARK = "--gtest_brief=1"


def listed(command, environment):
    """The cases <command> --gtest_list_tests lists, as a set of "Suite.Case"."""
    env = dict(os.environ)
    env.pop("GTEST_FILTER", None)
    env.update(environment)
    try:
        run = subprocess.run(command + ["--gtest_list_tests"], env=env, capture_output=True, text=True,
                             timeout=300)
    except OSError as error:
        raise RuntimeError(f"{command[0]}: cannot be run ({error.strerror})") from error
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: exit {run.returncode}\n{run.stdout}{run.stderr}")
    cases, suite = set(), None
    for line in run.stdout.splitlines():
        if not line.strip():
            continue
        name = line.split("#")[0].strip()
        if not line.startswith(" "):
            suite = name
        elif suite is not None:
            cases.add(suite + name)
    return cases


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    hang_bound = float(sys.argv[3]) if len(sys.argv) > 3 else None
    show = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", build], capture_output=True,
                          text=True, check=True)
    tests = []
    alone = []  # tests of a GoogleTest program of their own
    failures = []
    for test in json.loads(show.stdout)["tests"]:
        command = test.get("command") or []
        environment = {}
        timeout = None
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for item in prop["value"]:
                    key, _, value = item.partition("=")
                    environment[key] = value
            elif prop["name"] == "TIMEOUT":
                timeout = float(prop["value"])
        # A timeout is a bound against a hang: one near the test's own time fails it on a busy machine.
        # None set: ctest's own default, longer than any bound here.
        if hang_bound is not None and timeout is not None and not timeout >= hang_bound:
            failures.append(f"{test['name']}: a timeout of {timeout} s, less than the tree's {hang_bound:g} s")
        sources = [a[len(FLAG):] for a in command if a.startswith(FLAG)]
        if not command:  # ctest names no command when it cannot find the test's program
            failures.append(f"{test['name']}: ctest finds no program to run")
            continue
        if sources:
            tests.append((test["name"], command[0], sources[0], environment))
        elif GTEST_MARK in command:
            alone.append((test["name"], command[:command.index(GTEST_MARK)], environment))
    if not tests:
        print("no test names a test source")
        return 1

    # What to list: each source alone, each program whole, and each filtered test both ways.
    jobs_to_run = {}
    for name, command, environment in alone:
        # As its test runs it: some programs of their own set up Qt before they list their cases.
        wanted = environment.get("GTEST_FILTER", "")
        jobs_to_run[("alone", tuple(command), wanted)] = (list(command), environment)
    for name, program, source, environment in tests:
        jobs_to_run[("source", program, source, "")] = ([program, FLAG + source], {})
        jobs_to_run[("program", program, "", "")] = ([program], {})
        wanted = environment.get("GTEST_FILTER", "")
        if wanted:
            filtered = {"GTEST_FILTER": wanted}
            jobs_to_run[("source", program, source, wanted)] = ([program, FLAG + source], filtered)
            jobs_to_run[("program", program, "", wanted)] = ([program], filtered)
    results = {}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {key: pool.submit(listed, *job) for key, job in jobs_to_run.items()}
        for key, future in futures.items():
            try:
                results[key] = future.result()
            except Exception as error:  # a program that cannot list its cases fails the check
                failures.append(str(error))

    by_program = {}
    for name, program, source, environment in tests:
        mine = results.get(("source", program, source, ""))
        if mine is None:
            continue
        if not mine:
            failures.append(f"{name}: runs no case of {source}")
        by_program.setdefault(program, {})[source] = mine
        wanted = environment.get("GTEST_FILTER", "")
        if wanted:
            got = results.get(("source", program, source, wanted))
            whole = results.get(("program", program, "", wanted))
            if got is not None and not got:
                failures.append(f"{name}: with GTEST_FILTER={wanted} runs no case of {source}")
            if got is not None and whole is not None and got != (whole & mine):
                failures.append(f"{name}: with GTEST_FILTER={wanted} runs {sorted(got ^ (whole & mine))} "
                                "unlike GoogleTest's own filter")
    for name, command, environment in alone:
        wanted = environment.get("GTEST_FILTER", "")
        got = results.get(("alone", tuple(command), wanted))
        if got is not None and not got:
            failures.append(f"{name}: runs no case" + (f" with GTEST_FILTER={wanted}" if wanted else ""))
    for program, sources in by_program.items():
        seen = {}
        for source, cases in sources.items():
            for case in cases:
                if case in seen and seen[case] != source:
                    failures.append(f"{case}: run by the tests of {seen[case]} and of {source}")
                seen[case] = source
        whole = results.get(("program", program, "", ""))
        if whole is not None and set(seen) != whole:
            failures.append(f"{os.path.basename(program)}: cases no test runs: {sorted(whole - set(seen))}")
    programs = len(by_program)
    shared = sum(1 for sources in by_program.values() if len(sources) > 1)
    print(f"{len(tests)} tests name their source, in {programs} programs ({shared} shared by several); "
          f"{len(alone)} run a program of their own")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
