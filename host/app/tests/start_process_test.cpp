// The built program as a process: a start that cannot write its data root says why and fails;
// copies started with "Multi" write a log each; signals a process can be sent either leave it
// running or leave their record in its log.
#include <gtest/gtest.h>

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/app_fixture.h"

using qor::app::test::LaunchProgram;
using qor::app::test::WaitForText;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(StartProcess, ADataRootThatCannotBeWrittenIsSaidAndTheStartFails) {
    const std::string folder = qor::app::test::MakeProgramCopy("unwritable");
    // A data root beneath a file: it cannot be made, whoever runs the test.
    std::ofstream(folder + "/file") << "x";
    QProcess program;
    LaunchProgram(program, folder, folder + "/file/var");
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, program.exitStatus());
    EXPECT_NE(0, program.exitCode());
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_NE(std::string::npos, err.find("Veltrix cannot start: its data folder " + folder + "/file/var"))
        << err;
}

TEST(StartProcess, CopiesStartedWithMultiWriteALogEach) {
    const std::string folder = qor::app::test::MakeProgramCopy("multi");
    const std::string data = folder + "/var";
    QProcess first, second;
    LaunchProgram(first, folder, data, {"Multi"});
    ASSERT_TRUE(WaitForText(first, data + "/QorVeltrix.log", "Show Window"));
    LaunchProgram(second, folder, data, {"Multi"});
    ASSERT_TRUE(WaitForText(second, data + "/QorVeltrix.copy2.log", "Show Window"));
    // The running copy's log was not moved on: it is still written where it began.
    EXPECT_FALSE(std::filesystem::exists(data + "/QorVeltrix.1.log"));
    EXPECT_NE(std::string::npos, ReadText(data + "/QorVeltrix.log").find("Start\t"));
    for (QProcess* p : {&second, &first}) {
        p->terminate();
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(0, p->exitCode());
    }
}

TEST(StartProcess, ASignalLeavesTheProgramRunningOrLeavesItsRecord) {
    const std::string folder = qor::app::test::MakeProgramCopy("signals");
    const std::string data = folder + "/var";
    QProcess program;
    LaunchProgram(program, folder, data);
    ASSERT_TRUE(WaitForText(program, data + "/QorVeltrix.log", "Show Window"));
    // A broken file lease, a closed pipe, a file too big: errors of a call, not the program's end.
    for (int s : {SIGIO, SIGPIPE, SIGXFSZ})
        ASSERT_EQ(0, ::kill(static_cast<pid_t>(program.processId()), s));
    // The program still answers: a further signal is served by its record.
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(program.processId()), SIGUSR1));
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(QProcess::CrashExit, program.exitStatus());
    const std::string log = ReadText(data + "/QorVeltrix.log");
    EXPECT_NE(std::string::npos, log.find("Crash: signal 10 (SIGUSR1)")) << log;
    EXPECT_EQ(std::string::npos, log.find("Crash: signal 29")) << log;
}
