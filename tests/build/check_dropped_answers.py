#!/usr/bin/env python3
"""A dropped answer of a move, stop, wait, status or abort entry is a build error.

  check_dropped_answers.py <build folder> <source folder>

1. Every C++ compile of the tree in compile_commands.json (product, tests, simulators, benchmarks)
   carries -Werror=unused-result.
2. With the flags of a compile that sees the entry's header, a call of each entry that drops its
   answer fails to compile, naming the ignored answer; the same calls compile when the answer is
   used, discarded explicitly, or handed to qor::Unheeded.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

FLAG = "-Werror=unused-result"

KERNEL = '#include "qor/kernel.h"\nusing namespace qor;\n'
KIT = '#include "zqdev/detector.h"\n'
DIAG = '#include "zqhw/controller_base.h"\n#include "zqhw/diag_worker.h"\n'

# group -> (the include folder a sample compile must see, prelude, {entry: (set-up, call)}).
# Each is planted as `void f(P p) { set-up call; }`, P declared by the prelude.
GROUPS = {
    "kernel": ("host/include", KERNEL + "using P = IHostKernel*;\n", {
        "MoveMotor": ("", 'p->MoveMotor("X", 1, nullptr, MOVE_WAIT, 0)'),
        "MoveMotor (every pending move)": ("", "p->MoveMotor(nullptr, 0, nullptr, MOVE_WAIT, 0)"),
        "MoveMotors": ("", 'p->MoveMotors("X", 1, nullptr, "Y", 2, nullptr, nullptr, 0, nullptr, 0, 0)'),
        "ControlProcess": ("", "p->ControlProcess(nullptr, 0)"),
        "GetMoveStatus": ("std::int32_t b = 0;", "p->GetMoveStatus(3, &b, nullptr, 0)"),
        "StartMove": ("", "p->StartMove(nullptr, 0, 0, 1)"),
    }),
    "controller": ("host/include", KERNEL + "using P = IQorController*;\n", {
        "Go": ("std::int32_t c = 0; double t = 1;", "p->Go(&c, &t, 1)"),
        "GetStep": ("std::int32_t c = 0; double s = 0;", "p->GetStep(&c, &s, nullptr, 1, nullptr, nullptr)"),
        "Stop": ("std::int32_t c = 0;", "p->Stop(&c, 1)"),
        "Calibrate": ("", "p->Calibrate(0, 0, 0)"),
        "Reserved27": ("std::int32_t c = 0; double t = 1;", "p->Reserved27(&c, &t, 1, 0)"),
        "SyncMove": ("", "p->SyncMove(0, 4, nullptr, nullptr)"),
    }),
    "legacy controller": ("host/include", KERNEL + "using P = IQorLegacyMotorController*;\n", {
        "GetMotorStatus": ("", 'p->GetMotorStatus(1, "Step", nullptr, nullptr, nullptr, nullptr)'),
        "StopMotor": ("const std::uint32_t m = 1;", "p->StopMotor(&m, 1)"),
        "MoveToStepPosition": ("const double t = 5;", 'p->MoveToStepPosition(1, 0, 0, 0, 0, &t, "Step")'),
        "MoveToLimitPosition": ("", 'p->MoveToLimitPosition(1, 0, 0, 0, "Step")'),
    }),
    # WaitForActiveThreads is the kit's own: a device server reaches it through its class.
    "device kit": ("components/device/include",
                   KIT + "struct Kit : CZQDetector { using CZQDevice::WaitForActiveThreads; };\n"
                   "using P = Kit*;\n", {
        "StopAcquisition": ("", "p->StopAcquisition()"),
        "StopDetector": ("", "p->StopDetector()"),
        "IsBusy": ("", "p->IsBusy()"),
        "WaitForActiveThreads": ("", "p->WaitForActiveThreads()"),
    }),
    "diagnostics": ("components/hardware/framework/include", DIAG + "using P = CZQControllerBase*;\n", {
        "Abort": ("", "p->Abort()"),
    }),
    "diagnostics worker": ("components/hardware/framework/include", DIAG + "using P = CZQDiagWorker*;\n", {
        "Stop": ("", "p->Stop(100)"),
        "WaitIdle": ("", "p->WaitIdle(100)"),
        "WaitAbortDrained": ("", "p->WaitAbortDrained(100)"),
    }),
}


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    bare, samples = [], {}
    for e in entries:
        if not e["file"].endswith((".cpp", ".cc", ".cxx")):
            continue
        cmd = e.get("command") or " ".join(map(shlex.quote, e["arguments"]))
        if FLAG not in cmd:
            bare.append(os.path.relpath(e["file"], source))
            continue
        for group, (include, _, _) in GROUPS.items():
            if group not in samples and re.search(r"-I\s*\S*/" + re.escape(include) + r"(\s|$)", cmd):
                samples[group] = (cmd, e["directory"])
    failures = []
    if bare:
        failures.append("compiled without %s:\n  %s" % (FLAG, "\n  ".join(sorted(bare))))

    planted = 0
    with tempfile.TemporaryDirectory() as tmp:
        def compiles(group, name, body):
            cmd, where = samples[group]
            path = os.path.join(tmp, re.sub(r"\W+", "_", group + "_" + name) + ".cpp")
            with open(path, "w") as f:
                f.write(GROUPS[group][1] + body + "\n")
            r = subprocess.run(flags_of(cmd) + ["-fsyntax-only", path], capture_output=True, text=True, cwd=where)
            return r.returncode == 0, r.stderr

        for group, (include, _, calls) in GROUPS.items():
            if group not in samples:
                failures.append("no compile of the tree sees %s (%s)" % (include, group))
                continue
            for name, (setup, call) in calls.items():
                ok, err = compiles(group, name, "void f(P p) { %s %s; }" % (setup, call))
                planted += 1
                if ok or "unused-result" not in err:
                    failures.append("%s %s: a dropped answer was not refused:\n%s" % (group, name, err))
                # Used, discarded on purpose, tested.
                body = "void f(P p) { %s auto answer = %s; (void)answer; (void)%s; if (%s) {} }" % (setup, call, call, call)
                ok, err = compiles(group, name + " handled", body)
                if not ok:
                    failures.append("%s %s: the answer handled does not compile:\n%s" % (group, name, err))
        # The discard the tree writes where an answer cannot matter.
        if "kernel" in samples:
            ok, err = compiles("kernel", "Unheeded",
                               'void f(P p) { Unheeded(p, p->MoveMotor("X", 1, nullptr, 0, 0), "why"); }')
            if not ok:
                failures.append("qor::Unheeded does not take a move's answer:\n%s" % err)
    if failures:
        print("\n".join(failures))
        return 1
    print("every compile refuses a dropped answer; %d planted calls refused" % planted)
    return 0


def flags_of(cmd):
    """The compile's compiler and flags, without its source, output and precompiled header."""
    args = shlex.split(cmd)
    source = None
    for i, a in enumerate(args):
        if a == "-c" and i + 1 < len(args):
            source = args[i + 1]
    flags, i = [args[0]], 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a == "-Xclang" and i + 2 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            i += 4
            continue
        if a in ("-c", "-MD", "-MMD") or a == source:
            i += 1
            continue
        flags.append(a)
        i += 1
    return flags


if __name__ == "__main__":
    sys.exit(main())
