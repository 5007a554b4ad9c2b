#!/usr/bin/env python3
"""Every ctest test that names a test source (--qor_test_source, cmake/Qor.cmake) runs the cases of
that source: at least one, none that another test of the same program runs, and together the tests
of a program run all its cases. With a filter in the test's environment (GTEST_FILTER) it runs what
GoogleTest's own filter keeps of them.
  check_test_selection.py <build folder> [jobs]"""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FLAG = "--qor_test_source="


def listed(command, environment):
    """The cases <command> --gtest_list_tests lists, as a set of "Suite.Case"."""
    env = dict(os.environ)
    env.pop("GTEST_FILTER", None)
    env.update(environment)
    run = subprocess.run(command + ["--gtest_list_tests"], env=env, capture_output=True, text=True,
                         timeout=300)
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
    show = subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", build], capture_output=True,
                          text=True, check=True)
    tests = []
    for test in json.loads(show.stdout)["tests"]:
        command = test.get("command") or []
        sources = [a[len(FLAG):] for a in command if a.startswith(FLAG)]
        if not sources:
            continue
        environment = {}
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for item in prop["value"]:
                    key, _, value = item.partition("=")
                    environment[key] = value
        program = command[0]
        tests.append((test["name"], program, sources[0], environment))
    if not tests:
        print("no test names a test source")
        return 1

    # What to list: each source alone, each program whole, and each filtered test both ways.
    jobs_to_run = {}
    for name, program, source, environment in tests:
        jobs_to_run[("source", program, source, "")] = ([program, FLAG + source], {})
        jobs_to_run[("program", program, "", "")] = ([program], {})
        wanted = environment.get("GTEST_FILTER", "")
        if wanted:
            filtered = {"GTEST_FILTER": wanted}
            jobs_to_run[("source", program, source, wanted)] = ([program, FLAG + source], filtered)
            jobs_to_run[("program", program, "", wanted)] = ([program], filtered)
    failures = []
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
            if got is not None and whole is not None and got != (whole & mine):
                failures.append(f"{name}: with GTEST_FILTER={wanted} runs {sorted(got ^ (whole & mine))} "
                                "unlike GoogleTest's own filter")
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
    print(f"{len(tests)} tests name their source, in {programs} programs ({shared} shared by several)")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
