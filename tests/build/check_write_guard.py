#!/usr/bin/env python3
"""The product writes, renames and removes files only through the one writer (qor/os/file.h).

  check_write_guard.py <build folder> <source folder>

1. Every compile of the product's code (as check_number_guard.py counts it, less the test programs
   and test support that cmake/Qor.cmake lists as kept with a product folder) carries the forced
   header cmake/write_guard/qor_write_guard.h and -Werror=deprecated-declarations.
2. With the flags of one of those compiles, a planted raw write of each kind the compiler refuses
   fails to compile, naming the call; reads, the algorithm std::remove and the same raw calls
   between QOR_FILE_WRITER_BEGIN and QOR_FILE_WRITER_END compile.
3. The calls the compiler cannot tell from a read (::open with a writing flag, a QFile opened for
   writing, QFile's remove, rename and copy, QSaveFile) are found in the product's sources outside
   an opt-in; the same finder is shown each kind on planted lines first.
4. Every file that opts in has a row in the opt-in table of docs/platform-os.md, and every row
   there names a file that still opts in.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

PRODUCT = ("platform", "components", "host", "plugins", "config_program", "automation", "legacy_drivers")
NOT_PRODUCT = re.compile(r"(^|/)(tests?|sim|testing|fuzz|bench)(/|$)")
GUARD = "cmake/write_guard/qor_write_guard.h"
DOC = "docs/platform-os.md"
BEGIN, END = "QOR_FILE_WRITER_BEGIN", "QOR_FILE_WRITER_END"

PRELUDE = """#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
namespace fs = std::filesystem;
#define LOG_OPEN(p) std::fopen(p, "a")
"""
# name -> a function body that writes, renames or removes a file the raw way
PLANTED = {
    "remove": "int f(const char* p) { return std::remove(p); }",
    "rename": "int f(const char* p) { return ::rename(p, \"x\"); }",
    "unlink": "int f(const char* p) { return unlink(p); }",
    "unlinkat": "int f(const char* p) { return ::unlinkat(AT_FDCWD, p, 0); }",
    "truncate": "int f(const char* p) { return truncate(p, 0); }",
    "creat": "int f(const char* p) { return ::creat(p, 0644); }",
    "mkstemp": "int f(char* p) { return mkstemp(p); }",
    "fopen (write)": "FILE* f(const char* p) { return std::fopen(p, \"wb\"); }",
    "fopen (append, through a macro)": "FILE* f(const char* p) { return LOG_OPEN(p); }",
    "fopen (update)": "FILE* f(const char* p) { return fopen(p, \"r+\"); }",
    "fopen (a mode chosen at run time)": "FILE* f(const char* p, const char* m) { return std::fopen(p, m); }",
    "freopen": "FILE* f(const char* p) { return std::freopen(p, \"w\", stdout); }",
    "std::ofstream": "void f(const std::string& p) { std::ofstream o(p); o << 1; }",
    "std::fstream": "void f(const std::string& p) { std::fstream o(p, std::ios::in | std::ios::out); }",
    "std::wofstream": "void f(const std::string& p) { std::wofstream o(p); }",
    "filesystem::remove": "bool f(const fs::path& p) { std::error_code ec; return fs::remove(p, ec); }",
    "filesystem::remove_all": "auto f(const fs::path& p) { return std::filesystem::remove_all(p); }",
    "filesystem::rename": "void f(const fs::path& p) { std::error_code ec; fs::rename(p, \"x\", ec); }",
    "filesystem::copy_file": "bool f(const fs::path& p) { return fs::copy_file(p, \"x\"); }",
    "filesystem::copy_file (options)": "bool f(const fs::path& p) { std::error_code ec;\n"
        " return fs::copy_file(p, \"x\", fs::copy_options::overwrite_existing, ec); }",
    "filesystem::copy": "void f(const fs::path& p) { fs::copy(p, \"x\"); }",
    "filesystem::resize_file": "void f(const fs::path& p) { fs::resize_file(p, 0); }",
}
ALLOWED = {
    "reads": "int f(const char* p) { FILE* a = std::fopen(p, \"rb\"); std::ifstream i(p); std::error_code ec;\n"
        " const bool e = fs::exists(p, ec); if (a) std::fclose(a); return e + i.good(); }",
    "the algorithm remove": "void f(std::vector<int>& v) { v.erase(std::remove(v.begin(), v.end(), 3), v.end()); }",
    "the writer's opt-in": BEGIN + "(\"planted\")\n"
        "int f(const char* p) { std::ofstream o(p); FILE* a = std::fopen(p, \"a\"); if (a) std::fclose(a);\n"
        " std::error_code ec; fs::remove(p, ec); return unlink(p) + std::rename(p, \"x\"); }\n" + END,
}

# The calls whose writing shows only in their arguments or in another library's members.
OPEN_CALL = re.compile(r"(?<![\w.>])(?:::)?open(?:at)?\s*\(")
WRITE_FLAG = re.compile(r"\bO_(WRONLY|CREAT|TRUNC|APPEND)\b")
QFILE_STATIC = re.compile(r"\bQFile::(remove|rename|copy|link|resize)\s*\(")
QSAVEFILE = re.compile(r"\bQSaveFile\b")
QFILE_VAR = re.compile(r"\bQFile\s*\*?\s*(\w+)\s*(?:[({=;])")
QT_WRITE_MODE = re.compile(r"\b(?:QIODevice|QFile)::(WriteOnly|ReadWrite|Append|Truncate|NewOnly)\b")
PLANTED_LINES = {
    "::open with O_WRONLY": "int f(const char* p) { return ::open(p, O_WRONLY | O_CLOEXEC); }",
    "open with O_CREAT over lines": "int f(const char* p) {\n return open(p,\n O_RDWR | O_CREAT, 0600); }",
    "openat with O_APPEND": "int f(int d) { return ::openat(d, \"x\", O_APPEND | O_WRONLY); }",
    "QFile opened for writing": "void f() { QFile out(name);\n out.open(QIODevice::WriteOnly); }",
    "a new QFile opened to append": "void f() { QFile* log = new QFile(n); log->open(QIODevice::Append); }",
    "QFile::remove": "bool f(const QString& p) { return QFile::remove(p); }",
    "QFile::rename": "bool f(const QString& p) { return QFile::rename(p, p + \"x\"); }",
    "QSaveFile": "void f() { QSaveFile s(name); }",
}
PLANTED_CLEAN = {
    "a read-only open": "int f(const char* p) { return ::open(p, O_RDONLY | O_CLOEXEC); }",
    "a member named open": "void f() { file.open(p, O_WRONLY); }",
    "a buffer opened for writing": "void f() { QBuffer b(&bytes); b.open(QIODevice::WriteOnly); }",
    "a QFile read": "void f() { QFile in(name); in.open(QIODevice::ReadOnly); }",
    "an opt-in": BEGIN + "(\"planted\")\nint f(const char* p) { return ::open(p, O_WRONLY); }\n" + END,
}


def product_dir(rel):
    return rel.split("/")[0] in PRODUCT and not NOT_PRODUCT.search(rel)


def strip_comments(text):
    # Comments and string contents go (their lines stay), so that a word in either finds nothing.
    def blank(m):
        s = m.group(0)
        if s.startswith(("\"", "'")):
            return s[0] + re.sub(r"[^\n]", " ", s[1:-1]) + s[-1]
        return re.sub(r"[^\n]", " ", s)
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def outside_opt_in(text):
    """The text with every line between QOR_FILE_WRITER_BEGIN and _END blanked."""
    out, inside = [], False
    for line in text.split("\n"):
        if BEGIN in line:
            inside = True
        if inside:
            out.append("")
        else:
            out.append(line)
        if END in line and not line.strip().startswith("#define"):
            inside = False
    return "\n".join(out)


def raw_writes(text):
    """(line, what) of each raw write the compiler cannot see, outside opt-ins."""
    code = outside_opt_in(strip_comments(text))
    found = []

    def line_of(pos):
        return code.count("\n", 0, pos) + 1

    for m in OPEN_CALL.finditer(code):
        end = code.find(";", m.end())
        args = code[m.end():end if end >= 0 else len(code)]
        flag = WRITE_FLAG.search(args)
        if flag:
            found.append((line_of(m.start()), "open with O_" + flag.group(1)))
    for m in QFILE_STATIC.finditer(code):
        found.append((line_of(m.start()), "QFile::" + m.group(1)))
    for m in QSAVEFILE.finditer(code):
        found.append((line_of(m.start()), "QSaveFile"))
    names = set(QFILE_VAR.findall(code))
    for name in names:
        for m in re.finditer(r"\b%s\s*(?:\.|->)\s*open\s*\(" % re.escape(name), code):
            end = code.find(";", m.end())
            mode = QT_WRITE_MODE.search(code[m.end():end if end >= 0 else len(code)])
            if mode:
                found.append((line_of(m.start()), "QFile opened " + mode.group(1)))
    return sorted(found)


def opt_in_files(source):
    files = []
    for top in PRODUCT:
        for root, dirs, names in os.walk(os.path.join(source, top)):
            for n in names:
                if not n.endswith((".cpp", ".cc", ".h", ".hpp")):
                    continue
                path = os.path.join(root, n)
                rel = os.path.relpath(path, source)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                yield rel, text


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []

    # 3. The finder, shown each kind first.
    for name, body in PLANTED_LINES.items():
        if not raw_writes(body):
            failures.append("the source check missed a planted %s" % name)
    for name, body in PLANTED_CLEAN.items():
        if raw_writes(body):
            failures.append("the source check took %s for a raw write: %s" % (name, raw_writes(body)))

    opting_in = set()
    for rel, text in opt_in_files(source):
        if re.search(r"\b%s\s*\(" % BEGIN, text) and not rel.endswith("raw_file_write.h"):
            opting_in.add(rel)
        if not product_dir(os.path.dirname(rel)) or rel == "platform/os/include/qor/os/raw_file_write.h":
            continue
        for line, what in raw_writes(text):
            failures.append("%s:%d: %s outside the one writer (qor/os/file.h) and no opt-in" % (rel, line, what))

    # 4. The opt-ins' table.
    with open(os.path.join(source, DOC), encoding="utf-8") as f:
        doc = f.read()
    table = set(re.findall(r"^\|\s*`([^`]+)`\s*\|", doc.split("## Raw file writes", 1)[-1], flags=re.M))
    for rel in sorted(opting_in - table):
        failures.append("%s opts in to raw file writes without a row in %s" % (rel, DOC))
    for rel in sorted(table - opting_in):
        failures.append("%s has a row in %s's raw file writes but no longer opts in" % (rel, DOC))

    # 1. The forced header on every product compile.
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    # The test programs and test support kept with a product folder (cmake/Qor.cmake lists them).
    with open(os.path.join(build, "qor_write_guard_exempt.txt")) as f:
        exempt = {"CMakeFiles/%s.dir/" % line.strip() for line in f if line.strip()}
    unguarded, sample, sample_dir = [], None, None
    for e in entries:
        if not e["file"].endswith((".cpp", ".cc", ".cxx")):
            continue
        cmd = e.get("command") or " ".join(map(shlex.quote, e["arguments"]))
        out = re.search(r"(?:^|\s)-o\s+(\S+)", cmd)
        where = out.group(1).split("CMakeFiles/")[0].rstrip("/") if out else ""
        if not where or not product_dir(where) or any(e_ in out.group(1) for e_ in exempt):
            continue
        if GUARD not in cmd or "-Werror=deprecated-declarations" not in cmd:
            unguarded.append(os.path.relpath(e["file"], source))
        elif sample is None:
            sample, sample_dir = cmd, e["directory"]
    if unguarded:
        failures.append("product code compiled without the write guard:\n  " + "\n  ".join(unguarded))
    if sample is None:
        failures.append("no product compile carries the write guard")
        print("\n".join(failures))
        return 1

    # 2. The compiler, on planted calls.
    args = shlex.split(sample)
    flags, i = [args[0]], 1
    source_file = next((args[k + 1] for k, a in enumerate(args) if a == "-c" and k + 1 < len(args)), None)
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a == "-Xclang" and i + 2 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            i += 4
            continue
        if a in ("-c", "-MD", "-MMD") or a == source_file:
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

        # Three compiles at a time, as the build runs.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            planted = {name: pool.submit(compiles, name, body) for name, body in PLANTED.items()}
            allowed = {name: pool.submit(compiles, name, body) for name, body in ALLOWED.items()}
        for name, done in planted.items():
            ok, err = done.result()
            if ok or "outside the one writer" not in err:
                failures.append("planted %s was not refused by the compiler:\n%s" % (name, err))
        for name, done in allowed.items():
            ok, err = done.result()
            if not ok:
                failures.append("%s does not compile under the write guard:\n%s" % (name, err))
    if failures:
        print("\n".join(failures))
        return 1
    print("product compiles guarded; %d planted raw writes refused by the compiler, %d by the source check; "
          "%d files opt in, each listed" % (len(PLANTED), len(PLANTED_LINES), len(opting_in)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
