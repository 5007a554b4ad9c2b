// The built program crashes: its record in the run's log, read with the symbols the build kept
// apart (scripts/crash_lines.py, as docs/building.md shows it), names the functions, files and
// lines of the crash.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "support/app_fixture.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The line (from 1) of `source` that holds `text`; 0 when none or several do.
int LineOf(const std::string& source, const std::string& text) {
    std::istringstream in(qor::app::test::ReadFile(source));
    int found = 0, n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (line.find(text) == std::string::npos) continue;
        if (found) return 0;
        found = n;
    }
    return found;
}

struct Lookup {
    int exitCode = -1;
    std::string out, err;
};

Lookup CrashLines(const std::string& symbols, const std::string& log) {
    QProcess tool;
    tool.start("python3", {QString::fromStdString(Env("QOR_SOURCE") + "/scripts/crash_lines.py"),
                           QString::fromStdString(symbols), QString::fromStdString(log)});
    Lookup r;
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished(10000);
        return r;
    }
    r.exitCode = tool.exitCode();
    r.out = tool.readAllStandardOutput().toStdString();
    r.err = tool.readAllStandardError().toStdString();
    return r;
}

} // namespace

// The program is in its main loop when the fault comes (a fault on its window thread). The
// record's first frame is the handler that wrote it, and the frames below lead to main's call
// of the loop: each is named by its file and line.
TEST(CrashRecord, TheRecordOfACrashTurnsIntoFilesAndLines) {
    const std::string source = Env("QOR_SOURCE");
    const std::string symbols = Env("QOR_SYMBOLS");
    ASSERT_FALSE(symbols.empty()) << "QOR_SYMBOLS (the build's symbol folder) is not set";
    const std::string folder = qor::app::test::MakeProgramCopy("crash-record");
    const std::string data = folder + "/var";
    QProcess program;
    qor::app::test::LaunchProgram(program, folder, data, {"Multi"});
    const std::string log = data + "/QorVeltrix.log";
    // Logged once the frame is made, inside the call of the main loop.
    ASSERT_TRUE(qor::app::test::WaitForText(program, log, "Show Window")) << qor::app::test::ReadFile(log);
    const auto pid = static_cast<pid_t>(program.processId());
    ASSERT_EQ(0, ::syscall(SYS_tgkill, pid, pid, SIGSEGV));
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(QProcess::CrashExit, program.exitStatus());

    const std::string record = qor::app::test::ReadFile(log);
    ASSERT_NE(std::string::npos, record.find("Crash: signal 11 (SIGSEGV)\nProgram: ")) << record;
    const Lookup lines = CrashLines(symbols, log);
    ASSERT_EQ(0, lines.exitCode) << lines.out << lines.err << "\nrecord:\n" << record;

    // "#<n> <function> at <file>:<line> (<object>)": the handler's frame first, main's call of
    // the main loop further down.
    const int handler =
        LineOf(source + "/host/app/src/crash_log.cpp", "const int count = ::backtrace(frames, 64);");
    const int loop = LineOf(source + "/host/app/src/main.cpp", "return veltrix.Run();");
    ASSERT_GT(handler, 0);
    ASSERT_GT(loop, 0);
    ASSERT_EQ(0u, lines.out.find("Crash: signal 11 (SIGSEGV)\nProgram: ")) << lines.out;
    const std::size_t first = lines.out.find("\n#0 ");
    ASSERT_NE(std::string::npos, first) << lines.out;
    const std::string firstFrame = lines.out.substr(first + 1, lines.out.find('\n', first + 1) - first - 1);
    EXPECT_NE(std::string::npos,
              firstFrame.find(" at host/app/src/crash_log.cpp:" + std::to_string(handler) + " (QorVeltrix)"))
        << lines.out << "\nrecord:\n"
        << record;
    EXPECT_NE(std::string::npos,
              lines.out.find(" main at host/app/src/main.cpp:" + std::to_string(loop) + " (QorVeltrix)\n"))
        << lines.out << "\nrecord:\n"
        << record;
}

// A record read against a folder without its symbols is not taken as read: the lookup fails
// and says so; a log without a record fails too.
TEST(CrashRecord, ALookupWithoutSymbolsOrRecordFails) {
    const std::string folder = qor::app::test::MakeProgramCopy("crash-lookup");
    const std::string log = folder + "/record.log";
    std::ofstream(log) << "Crash: signal 11 (SIGSEGV)\nProgram: 0123456789abcdef /nowhere/QorVeltrix\n"
                          "#0 ret 0x1234 0123456789abcdef /nowhere/QorVeltrix\n";
    const Lookup none = CrashLines(folder + "/no-symbols", log);
    EXPECT_EQ(2, none.exitCode) << none.out << none.err;
    EXPECT_NE(std::string::npos, none.err.find("no frame of the record was found in the symbols"))
        << none.err;
    const std::string empty = folder + "/empty.log";
    std::ofstream(empty) << "0.00\t0.00\tStart\t/x\t0\t0\n";
    const Lookup noRecord = CrashLines(Env("QOR_SYMBOLS"), empty);
    EXPECT_EQ(1, noRecord.exitCode) << noRecord.out << noRecord.err;
}
