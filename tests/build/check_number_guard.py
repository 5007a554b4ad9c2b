#!/usr/bin/env python3
"""The product is compiled with the raw text-to-number conversions refused.

  check_number_guard.py <build folder> <source folder>

1. Every compile of the product's code (the targets under the product's folders, not their tests,
   simulators, test-only support, fuzz targets or benchmarks) in compile_commands.json carries the
   forced header cmake/number_guard/qor_number_guard.h and -Werror=deprecated-declarations.
2. With the flags of one of those compiles, each planted way of calling a raw conversion fails to
   compile, naming the conversion, and the same calls between QOR_NUMBER_PARSER_BEGIN and
   QOR_NUMBER_PARSER_END, as well as the whole-text readers, compile.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

PRODUCT = ("platform", "components", "host", "plugins", "config_program", "automation", "legacy_drivers")
NOT_PRODUCT = re.compile(r"(^|/)(tests?|sim|testing|fuzz|bench)(/|$)")
GUARD = "cmake/number_guard/qor_number_guard.h"

PRELUDE = """#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#define READ_LONG(t) strtol(t, nullptr, 10)
"""
# name -> a function body that reads a number the raw way
PLANTED = {
    "atof": "double f(const char* t) { return ::atof(t); }",
    "atoi": "int f(const char* t) { return std::atoi(t); }",
    "atol": "long f(const char* t) { return atol(t); }",
    "atoll": "long long f(const char* t) { return std::atoll(t); }",
    "strtod (split over lines)": "double f(const char* t) { char* e;\n return std::strtod\n (t,\n &e); }",
    "strtof": "float f(const char* t) { return strtof(t, nullptr); }",
    "strtold": "long double f(const char* t) { return std::strtold(t, nullptr); }",
    "strtol (through a macro)": "long f(const char* t) { return READ_LONG(t); }",
    "strtoll": "long long f(const char* t) { char* e; return std::strtoll(t, &e, 10); }",
    "strtoul": "unsigned long f(const char* t) { return strtoul(t, nullptr, 0); }",
    "strtoull": "unsigned long long f(const char* t) { return std::strtoull(t, nullptr, 16); }",
    "strtod_l": "double f(const char* t, locale_t l) { return strtod_l(t, nullptr, l); }",
    "sscanf": "int f(const char* t) { int v = 0; std::sscanf(t, \"%d\", &v); return v; }",
    "stoi": "int f(const std::string& t) { return std::stoi(t); }",
    "stoul": "unsigned long f(const std::string& t) { return std::stoul(t, nullptr, 16); }",
    "stod": "double f(const std::string& t) { return std::stod(t); }",
    "stold": "long double f(const std::wstring& t) { return std::stold(t); }",
    "from_chars (int)": "int f(const char* t) { int v = 0; std::from_chars(t, t + 3, v); return v; }",
    "from_chars (long, base 16)": "long f(const char* t) { long v = 0; std::from_chars(t, t + 3, v, 16); return v; }",
    "from_chars (double)": "double f(const char* t) { double v = 0; std::from_chars(t, t + 3, v); return v; }",
    "from_chars (float, format)":
        "float f(const char* t) { float v = 0; std::from_chars(t, t + 3, v, std::chars_format::fixed); return v; }",
}
ALLOWED = {
    "the parser's opt-in": "QOR_NUMBER_PARSER_BEGIN\n"
        "int f(const char* t) { int v = 0; std::from_chars(t, t + 3, v); double d = 0;\n"
        " std::from_chars(t, t + 3, d); return v + atoi(t) + int(std::strtod(t, nullptr)) + std::stoi(t) + int(d); }\n"
        "QOR_NUMBER_PARSER_END",
    "formatting": "std::string f(int v) { char b[16]; std::snprintf(b, sizeof b, \"%d\", v);"
        " char c[16]; std::to_chars(c, c + 16, v); return b + std::to_string(v); }",
}


def product_dir(rel):
    return rel.split("/")[0] in PRODUCT and not NOT_PRODUCT.search(rel)


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    unguarded, sample, sample_dir = [], None, None
    for e in entries:
        if not e["file"].endswith((".cpp", ".cc", ".cxx")):
            continue
        cmd = e.get("command") or " ".join(map(shlex.quote, e["arguments"]))
        # The target's folder, from its object's path ("plugins/x/CMakeFiles/T.dir/...").
        out = re.search(r"(?:^|\s)-o\s+(\S+)", cmd)
        where = out.group(1).split("CMakeFiles/")[0].rstrip("/") if out else ""
        if not where or not product_dir(where):
            continue  # the shared precompiled headers' hosts, tests and the like
        if GUARD not in cmd or "-Werror=deprecated-declarations" not in cmd:
            unguarded.append(os.path.relpath(e["file"], source))
        elif sample is None:
            sample, sample_dir = cmd, e["directory"]
    failures = []
    if unguarded:
        failures.append("product code compiled without the number guard:\n  " + "\n  ".join(unguarded))
    if sample is None:
        failures.append("no product compile carries the number guard")
        print("\n".join(failures))
        return 1

    # The sample's compiler and flags, without its source, output and precompiled header.
    args = shlex.split(sample)
    flags, i = [args[0]], 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a == "-Xclang" and i + 2 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            i += 4
            continue
        if a in ("-c", "-MD", "-MMD") or a == sample_file(args):
            i += 1
            continue
        flags.append(a)
        i += 1

    with tempfile.TemporaryDirectory() as tmp:
        def compiles(name, body):
            path = os.path.join(tmp, re.sub(r"\W+", "_", name) + ".cpp")
            with open(path, "w") as f:
                f.write(PRELUDE + body + "\n")
            r = subprocess.run(flags + ["-fsyntax-only", path], capture_output=True, text=True, cwd=sample_dir)
            return r.returncode == 0, r.stderr

        for name, body in PLANTED.items():
            ok, err = compiles(name, body)
            if ok or "is deprecated" not in err:
                failures.append("planted %s was not refused by the compiler:\n%s" % (name, err))
        for name, body in ALLOWED.items():
            ok, err = compiles(name, body)
            if not ok:
                failures.append("%s does not compile under the guard:\n%s" % (name, err))
    if failures:
        print("\n".join(failures))
        return 1
    print("product compiles guarded; %d planted raw conversions refused" % len(PLANTED))
    return 0


def sample_file(args):
    # The source is the argument after -c (CMake writes "-c <file>").
    for i, a in enumerate(args):
        if a == "-c" and i + 1 < len(args):
            return args[i + 1]
    return None


if __name__ == "__main__":
    sys.exit(main())
