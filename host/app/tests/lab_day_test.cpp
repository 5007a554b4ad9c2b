// What a day at the instrument leaves behind and finds: the trace of the boxes the user saw,
// the crash line with its backtrace, document windows that open at a size to work in and inside
// the frame, and Undo / Redo in the Edit menu and on Ctrl+Z / Ctrl+Y.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "commands.h"
#include "crash_log.h"
#include "documents.h"
#include "qor/os/paths.h"
#include "qor/os/records.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;
namespace res = qor::os::res;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A fatal signal leaves "Crash: signal n (NAME)" and a backtrace in the trace file, and the
// process still ends with that signal.
TEST(LabDay, ACrashLeavesItsSignalAndBacktrace) {
    for (const int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sig);
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("qor-crash-" + std::to_string(::getpid()) + "-" + std::to_string(sig)))
                                     .string();
        std::filesystem::remove(path);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            InstallCrashLog(path);
            if (sig == SIGSEGV) {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            }
            ::raise(sig);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::vector<std::string> lines = Lines(test::ReadFile(path));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], sig == SIGSEGV ? "Crash: signal 11 (SIGSEGV)" : "Crash: signal 6 (SIGABRT)");
        EXPECT_EQ(lines[0], CrashLine(sig));
        std::filesystem::remove(path);
    }
}

// In Debug mode every box goes to the trace with its caption, text and answer; without it the
// trace stays as the mode says (nothing is written).
TEST(LabDay, TheTraceRecordsTheBoxesTheUserSaw) {
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug);
        const std::string folder = test::MakeProgramFolder(debug ? "trace-debug" : "trace-plain", false);
        test::AppRun run(folder, debug ? std::vector<std::string>{"Multi", "Debug"}
                                       : std::vector<std::string>{"Multi"});
        ASSERT_TRUE(run.started);
        ui::PromptService::pushAnswer(ui::IDCANCEL);
        ui::PromptService::messageBox(nullptr, "Exposure must be positive.", "Acquisition", ui::MB_OKCANCEL);
        const std::string trace = test::ReadFile(os::NativePath("c:\\debug.txt"));
        bool seen = false;
        for (const std::string& line : Lines(trace))
            if (line.find("\tMessage box\tAcquisition: Exposure must be positive. -> Cancel\t2\t0") !=
                std::string::npos)
                seen = true;
        EXPECT_EQ(seen, debug) << trace;
        run.exit();
    }
}

// Every start writes the run's log to the data root, in every mode: the boxes with their
// captions and answers, the history rows (what was done to which data), the errors and the
// saves. The next start moves it on to "QorVeltrix.1.log" (the run before is kept whole), and
// so on for the last five runs.
TEST(LabDay, EveryRunLeavesALogAndTheLastRunsAreKept) {
    const std::string folder = test::MakeProgramFolder("run-log", false);
    const std::string root = os::DataRoot();
    for (int i = 0; i < 6; ++i)
        std::filesystem::remove(root + (i ? "/QorVeltrix." + std::to_string(i) + ".log" : "/QorVeltrix.log"));
    std::vector<std::string> runs;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        test::AppRun app(folder, {"Multi"});
        ASSERT_TRUE(app.started);
        const std::string mark = "Exposure must be positive (run " + std::to_string(run) + ").";
        ui::PromptService::pushAnswer(ui::IDCANCEL);
        ui::PromptService::messageBox(nullptr, mark, "Acquisition", ui::MB_OKCANCEL);
        app.app->kernel()->ReportError(nullptr, 0, "Cannot reach the stage %s", "X", nullptr, 0);
        app.app->kernel()->AddHistory(nullptr, nullptr, "Baseline", "Order=3", HIST_NO_TABLE | HIST_NO_UNDO,
                                      nullptr, nullptr, nullptr, 0);
        const std::string log = test::ReadFile(root + "/QorVeltrix.log");
        EXPECT_NE(log.find("\tMessage box\tAcquisition: " + mark + " -> Cancel\t2\t0"), std::string::npos)
            << log;
        EXPECT_NE(log.find("\tError\tCannot reach the stage X\t"), std::string::npos) << log;
        EXPECT_NE(log.find("\tHistory\tBaseline Order=3\t"), std::string::npos) << log;
        runs.push_back(mark);
        app.exit();
    }
    // The current log and the four before it, each whole; the oldest run is gone.
    for (int i = 0; i < 5; ++i) {
        const std::string log =
            test::ReadFile(root + (i ? "/QorVeltrix." + std::to_string(i) + ".log" : "/QorVeltrix.log"));
        EXPECT_NE(log.find(runs[runs.size() - 1 - static_cast<std::size_t>(i)]), std::string::npos) << i;
        EXPECT_NE(log.find("\tStart\t"), std::string::npos) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/QorVeltrix.5.log"));
}

// A stored placement that is a title bar, or lies outside the frame, gives way to a usable
// window inside the client area; a good stored placement is kept.
TEST(LabDay, DocumentWindowsOpenUsableInsideTheFrame) {
    const std::string folder = test::MakeProgramFolder("placement", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    QMainWindow* main = run.app->frame()->window();
    main->resize(1000, 700);
    ui::UiApp::pumpUntil([] { return false; }, 3);
    auto* mdi = static_cast<QMdiArea*>(run.app->frame()->mdiArea());
    const QRect client = mdi->viewport()->rect();
    ASSERT_GT(client.width(), 300);
    struct Case {
        QRect stored;
        bool kept;
    };
    const Case cases[] = {{QRect(0, 0, 118, 36), false},
                          {QRect(client.width() - 100, client.height() - 50, 400, 300), false},
                          {QRect(-300, -200, 400, 300), false},
                          {QRect(20, 30, 400, 300), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.x());
        os::WINDOWPLACEMENT wp{};
        wp.length = sizeof wp;
        wp.showCmd = 1;
        wp.rcNormalPosition = {c.stored.left(), c.stored.top(), c.stored.right() + 1, c.stored.bottom() + 1};
        ASSERT_EQ(k->WriteIni(nullptr, "MDIView", &wp, PARAM_BINARY, sizeof wp, nullptr, nullptr), kOk);
        ASSERT_EQ(run.app->documents()->OpenNew(), kOk);
        ui::UiApp::pumpUntil([] { return false; }, 3);
        QMdiSubWindow* frame = run.app->documents()->activeDocument()->frame;
        const QRect r = frame->geometry();
        if (c.kept) {
            EXPECT_EQ(r, c.stored);
        } else {
            EXPECT_GE(r.width(), 200);
            EXPECT_GE(r.height(), 150);
        }
        EXPECT_TRUE(client.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        frame->close();
        ui::UiApp::pumpUntil([] { return false; }, 3);
    }
}

// A plug-in dialog that nothing placed opens over the program's client area and inside it, not
// over the middle of the screen, where the program's bottom bar may lie: a modeless dialog shown
// as it is built (the script management), one whose placement the kernel finds nothing stored for
// (Acquisition > Detector), one the kernel centres.
TEST(LabDay, DialogsOpenInsideTheFrame) {
    const std::string folder = test::MakeProgramFolder("dialog-placement", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    QMainWindow* main = run.app->frame()->window();
    // The frame in the screen's top-left corner: the middle of the screen is outside its client area.
    main->setGeometry(0, 0, 460, 400);
    ui::UiApp::pumpUntil([] { return false; }, 3);
    QWidget* mdi = run.app->frame()->mdiArea();
    const QRect client(mdi->mapToGlobal(QPoint(0, 0)), mdi->size());
    res::DialogTemplate t;
    t.id = 6030;
    t.caption = "Detector";
    t.width = 100;
    t.height = 50;
    t.controls.resize(1);
    t.controls[0].id = res::IDOK;
    t.controls[0].kind = res::ControlKind::Button;
    t.controls[0].caption = "OK";
    t.controls[0].rect = {25, 30, 50, 14};
    {
        ui::Dialog probe(&t);
        ASSERT_TRUE(probe.Create(false));
        const QSize size = probe.window()->size();
        ASSERT_TRUE(client.width() > size.width() && client.height() > size.height())
            << client.width() << "x" << client.height();
        ASSERT_FALSE(client.contains(main->screen()->availableGeometry().center()));
    }
    enum class How { Shown, StoredNothing, Centred };
    for (const How how : {How::Shown, How::StoredNothing, How::Centred}) {
        SCOPED_TRACE(int(how));
        ui::Dialog dialog(&t);
        ASSERT_TRUE(dialog.Create(false));
        if (how != How::Shown)
            k->PlaceWindow(nullptr, ui::toHandle(dialog.window()), how == How::Centred ? 2 : 32,
                           "NothingStored");
        dialog.window()->show();
        ui::UiApp::pumpUntil([] { return false; }, 3);
        const QRect opened = dialog.window()->frameGeometry();
        EXPECT_TRUE(client.contains(opened))
            << opened.x() << "," << opened.y() << " " << opened.width() << "x" << opened.height() << " in "
            << client.x() << "," << client.y() << " " << client.width() << "x" << client.height();
    }
}

// Edit holds Undo and Redo with their keys; Ctrl+Z and Ctrl+Y are theirs, not the plug-ins'.
TEST(LabDay, EditMenuUndoRedoAndTheirKeys) {
    const std::string folder = test::MakeProgramFolder("undo", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    QMainWindow* main = run.app->frame()->window();
    QMenu* edit = nullptr;
    for (QAction* a : main->menuBar()->actions())
        if (a->menu() && a->text().remove('&') == "Edit") edit = a->menu();
    ASSERT_NE(edit, nullptr);
    std::vector<std::string> items;
    for (QAction* a : edit->actions())
        if (!a->isSeparator()) items.push_back(a->text().toStdString());
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0], "&Undo\tCtrl+Z");
    EXPECT_EQ(items[1], "&Redo\tCtrl+Y");
    std::map<std::string, int> keys;
    for (QShortcut* s : main->findChildren<QShortcut*>())
        keys[s->key().toString().toStdString()]++;
    EXPECT_EQ(keys["Ctrl+Z"], 1);
    EXPECT_EQ(keys["Ctrl+Y"], 1);
    EXPECT_EQ(keys["Ctrl+A"], 1);
    EXPECT_EQ(keys["Esc"], 1);
}

// The treatment modules put their command 0 into the treatment tool bar: baseline, peak search
// and fit, Fourier and Math beside each other, each button routed to its module's commander.
TEST(LabDay, TreatmentToolBarHoldsTheTreatments) {
    const std::string folder = test::MakeProgramFolder("treatments", true, false, false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    CommandTable* commands = run.app->commands();
    ASSERT_NE(commands, nullptr);
    std::vector<std::string> commanders;
    for (QToolBar* bar : run.app->frame()->bands())
        for (int i = 0; i < ui::GetButtonCount(bar); ++i) {
            const int id = ui::GetButtonID(bar, i);
            if (id < kFirstCommand || id > kLastRoutedCommand) continue;
            const int k = (id - kFirstCommand) / 64;
            if ((id - kFirstCommand) % 64 == 0 && k < int(commands->commandNames().size()))
                commanders.push_back(commands->commandNames()[std::size_t(k)]);
        }
    for (const char* name : {"Commander.Baseline", "Commander.Peak", "Commander.Fourier", "Commander.Math"})
        EXPECT_EQ(std::count(commanders.begin(), commanders.end(), name), 1) << name;
}

} // namespace
