// QorVeltrix start-up and shut-down: the built plug-ins and the test plug-in load, the module
// menus and toolbars are built from their resources with their command ids, commands and
// updates reach the commander, the ini files are written at exit; a second copy asks the
// first to come forward and ends; a picture of the main window is saved.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>

#include "commands.h"
#include "qor/os/module.h"
#include "qor/os/profile.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

namespace {
template <class F> F plugInFunction(HostKernel* k, const char* name) {
    for (size_t i = 0; i < k->ModuleCount(); ++i)
        if (k->ModulePath(i).find("QorAppTest") != std::string::npos)
            return qor::os::GetProcAddressAs<F>(k->ModuleHandle(i), name);
    return nullptr;
}

bool toolbarsHold(ui::MainFrame* f, int id) {
    for (QToolBar* b : f->bands())
        for (int i = 0; i < ui::GetButtonCount(b); ++i)
            if (ui::GetButtonID(b, i) == id) return true;
    return false;
}
} // namespace

TEST(Startup, BuiltPlugInsMenusToolbarsCommandsAndIniFilesAtExit) {
    const std::string folder = test::MakeProgramFolder("startup", true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    VeltrixApp& app = *run.app;
    HostKernel* k = app.kernel();
    ASSERT_GE(k->ModuleCount(), 2u); // the built plug-ins and the test plug-in
    ui::MainFrame* f = app.frame();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->window()->isVisible());
    EXPECT_EQ(f->window()->windowTitle().toStdString(), "Veltrix");

    // Menus: module popups after File and Edit, in group order, items with block ids.
    QMenuBar* bar = f->menuBar();
    EXPECT_EQ(ui::GetMenuString(bar, 0), "&File");
    EXPECT_EQ(ui::GetMenuString(bar, 1), "&Edit");
    // Built plug-ins may add popups of their own (the script launcher's "Scripts"): found by name.
    int dataPos = -1, acqPos = -1;
    for (int i = 2; i < ui::GetMenuItemCount(bar); ++i) {
        if (dataPos < 0 && ui::GetMenuString(bar, i) == "Data") dataPos = i;
        if (acqPos < 0 && ui::GetMenuString(bar, i) == "Acquisition") acqPos = i;
    }
    EXPECT_GE(dataPos, 2);
    EXPECT_GT(acqPos, dataPos);
    const auto& names = app.commands()->commandNames();
    std::vector<int> blocks;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Commander.AppTest") blocks.push_back(int(i));
    ASSERT_EQ(blocks.size(), 3u); // icons, then one block per menu group
    QMenu* acq = ui::GetSubMenu(bar, acqPos);
    ASSERT_NE(acq, nullptr);
    const int acqBase = kFirstCommand + 64 * blocks[2];
    // Other built plug-ins may add their own items to the same popup: find the test module's.
    int first = -1;
    for (int i = 0; i < ui::GetMenuItemCount(acq) && first < 0; ++i)
        if (ui::GetMenuItemID(acq, i) == acqBase + 1) first = i;
    ASSERT_GE(first, 0);
    EXPECT_EQ(ui::GetMenuString(acq, first), "&Acquire\tCtrl+Q");
    EXPECT_TRUE(ui::IsSeparator(acq, first + 2));
    // Toolbar buttons: command i of the icon block.
    EXPECT_TRUE(toolbarsHold(f, kFirstCommand + 64 * blocks[0] + 0));
    EXPECT_TRUE(toolbarsHold(f, kFirstCommand + 64 * blocks[0] + 1));
    EXPECT_TRUE(toolbarsHold(f, 32812)); // the Stop bar
    EXPECT_TRUE(toolbarsHold(f, 57601));

    // Commands and updates.
    auto count = plugInFunction<int (*)()>(k, "AppTestCommandCount");
    auto command = plugInFunction<int (*)(int)>(k, "AppTestCommand");
    ASSERT_TRUE(count && command);
    const int before = count();
    ui::FindMenuItem(acq, acqBase + 1)->trigger();
    ui::SendCommand(37100 + ('q' - 'a')); // Ctrl+Q
    ASSERT_EQ(count(), before + 2);
    EXPECT_EQ(command(before), 1);
    EXPECT_EQ(command(before + 1), 1);
    EXPECT_TRUE(ui::SendCommand(37100 + ('z' - 'a'))); // an undeclared letter does nothing
    EXPECT_EQ(count(), before + 2);
    ui::UpdateCommandUI(acq, true);
    EXPECT_TRUE(ui::FindMenuItem(acq, acqBase + 2)->isChecked());
    EXPECT_FALSE(ui::FindMenuItem(acq, acqBase + 3)->isEnabled());
    EXPECT_TRUE(ui::FindMenuItem(acq, acqBase + 1)->isEnabled());

    // Command texts.
    std::string text;
    const int iconBase = kFirstCommand + 64 * blocks[0];
    ASSERT_TRUE(Succeeded(k->GetCommandString(iconBase + 1, &text, 0)));
    EXPECT_EQ(text, "Acquire a spectrum");
    k->GetCommandString(iconBase + 1, &text, 2);
    EXPECT_EQ(text, "Acquire");
    k->GetCommandString(iconBase + 1, &text, 1);
    EXPECT_EQ(text, "&Acquire\tCtrl+Q");
    k->GetCommandString(iconBase + 2, &text, 0);
    EXPECT_EQ(text, "Dark"); // no line feed: the whole text for every part
    EXPECT_TRUE(Failed(k->GetCommandString(33000, &text, 0)));

    // Bars: the left bar got the commander's widget; the bottom bar the widgets of the
    // microscope module's commander, registered under "BottomControlBar".
    EXPECT_TRUE(f->isBarVisible(175));
    EXPECT_TRUE(f->isBarVisible(174));
    EXPECT_NE(ui::GetDlgItem(f->dockingBarContent(175), 1200), nullptr);

    // Idle passes run the kernel and the updates without trouble.
    for (int i = 0; i < 3; ++i)
        app.OnIdle(i);

    run.exit();
    const std::string ini = folder + "/PlugIns/QorVeltrix.ini";
    ASSERT_TRUE(std::filesystem::exists(ini));
    EXPECT_TRUE(qor::os::profile::Read(ini, "Application", "MainWindow").has_value());
    EXPECT_TRUE(qor::os::profile::Read(ini, "Application", "ReBarsArraySize").has_value() ||
                qor::os::profile::Read(ini, "Application", "ReBars").has_value());
}

TEST(Startup, IconSizeSwitchKeepsTheBandOrder) {
    const std::string folder = test::MakeProgramFolder("icons", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ui::MainFrame* f = run.app->frame();
    // The frame's Save goes to the "MainWindow" commander.
    auto count = plugInFunction<int (*)()>(run.app->kernel(), "AppTestCommandCount");
    auto command = plugInFunction<int (*)(int)>(run.app->kernel(), "AppTestCommand");
    ASSERT_TRUE(count && command);
    const int before = count();
    EXPECT_TRUE(ui::SendCommand(57603));
    ASSERT_EQ(count(), before + 1);
    EXPECT_EQ(command(before), 57603);
    const size_t bands = f->bands().size();
    // A moved band: the last one first.
    std::vector<std::uint32_t> layout = f->saveBandLayout();
    ASSERT_EQ(layout.size(), 3 * bands);
    for (size_t i = 0; i < bands; ++i)
        layout[3 * i + 1] = std::uint32_t((i + 1) % bands);
    f->applyBandLayout(layout);
    const auto moved = f->saveBandLayout();
    EXPECT_TRUE(ui::SendCommand(32822)); // big icons: the rebar is rebuilt
    EXPECT_EQ(run.app->rebarMode(), 1);
    const auto after = f->saveBandLayout();
    ASSERT_EQ(after.size(), moved.size());
    for (size_t i = 0; i < bands; ++i)
        EXPECT_EQ(after[3 * i + 1], moved[3 * i + 1]) << i;
    EXPECT_TRUE(ui::SendCommand(32821));
    EXPECT_EQ(run.app->rebarMode(), 0);
}

TEST(Startup, SecondCopyAsksTheFirstToComeForwardAndEnds) {
    const std::string folder = test::MakeProgramFolder("single", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QString::fromStdString(std::string(std::getenv("QOR_BIN")) + "/QorVeltrix"), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    // Bounded wait for the other process (it normally ends within a fraction of a second).
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    while (!done && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        done = second.state() == QProcess::NotRunning && run.app->raisedByAnotherCopy();
    }
    if (second.state() != QProcess::NotRunning) second.kill();
    second.waitForFinished(2000);
    EXPECT_TRUE(done);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(run.app->raisedByAnotherCopy());
    // "Multi" lets a further copy run in process: it releases the lock.
}

TEST(Startup, MainWindowPicture) {
    // What a user sees: the shipped plug-ins only.
    const std::string folder = test::MakeProgramFolder("picture", true, false, false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    ui::UiApp::pumpUntil([] { return false; }, 5);
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    const std::string path = std::string(out ? out : "/tmp") + "/mainwindow.png";
    ASSERT_TRUE(run.app->frame()->grab(path));
    QImage img(QString::fromStdString(path));
    EXPECT_GT(img.width(), 300);
    EXPECT_GT(img.height(), 200);
}

TEST(Startup, TheProgramStartsOffscreenAndEndsCleanlyWritingItsIniFile) {
    // A copy of the program folder, with a private data root; the built folder stays as it is.
    const std::string bin = std::getenv("QOR_BIN");
    const std::string builtIni = bin + "/PlugIns/QorVeltrix.ini";
    std::error_code ec;
    const bool builtIniExisted = std::filesystem::exists(builtIni);
    const auto builtIniTime = std::filesystem::last_write_time(builtIni, ec);
    const std::string folder = test::MakeProgramCopy("process");
    const std::string ini = folder + "/PlugIns/QorVeltrix.ini";
    ASSERT_FALSE(std::filesystem::exists(ini));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QOR_DATA", QString::fromStdString(folder + "/var"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(folder));
    program.start(QString::fromStdString(folder + "/QorVeltrix"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Started when it holds its lock; then asked to end.
    QElapsedTimer clock;
    clock.start();
    const std::string lock = folder + "/var/Veltrix.lock";
    while (!std::filesystem::exists(lock) && clock.elapsed() < 20000 && program.state() == QProcess::Running)
        program.waitForFinished(50);
    ASSERT_EQ(program.state(), QProcess::Running);
    // The termination handler is in place before the lock is taken; the request is served
    // once the frame runs its loop.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    ASSERT_TRUE(std::filesystem::exists(ini));
    EXPECT_TRUE(qor::os::profile::Read(ini, "Application", "MainWindow").has_value());
    // Nothing was written into the built program folder.
    EXPECT_EQ(std::filesystem::exists(builtIni), builtIniExisted);
    if (builtIniExisted) {
        EXPECT_EQ(std::filesystem::last_write_time(builtIni, ec), builtIniTime);
    }
}

TEST(Startup, AToolbarButtonUnderThePointerShowsItsPromptInTheStatusBar) {
    const std::string folder = test::MakeProgramFolder("tool_prompt", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ui::MainFrame* f = run.app->frame();
    const auto& names = run.app->commands()->commandNames();
    int block = -1;
    for (size_t i = 0; i < names.size() && block < 0; ++i)
        if (names[i] == "Commander.AppTest") block = int(i);
    ASSERT_GE(block, 0);
    auto button = [&](int id) -> QToolButton* {
        for (QToolBar* b : f->bands())
            for (QToolButton* t : b->findChildren<QToolButton*>())
                if (t->defaultAction() && t->defaultAction()->property("qorId").toInt() == id) return t;
        return nullptr;
    };
    struct Case {
        int id;
        const char* prompt;
    } cases[] = {{57601, "Open an existing document"},
                 {32812, "Stop every process and move"},
                 {kFirstCommand + 64 * block + 1, "Acquire a spectrum"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QToolButton* b = button(c.id);
        ASSERT_NE(b, nullptr);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(b, &enter);
        EXPECT_EQ(f->messageText(), c.prompt);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(b, &leave);
        EXPECT_EQ(f->messageText(), "Ready");
    }
}

TEST(Startup, StatusBarWidgetsInTheirOrderWithThreePixelGaps) {
    // From the left: the widget host, the status animation, the pause button, the progress bar
    // (100 pixels), 3 pixels apart; then the indicator panes.
    const std::string folder = test::MakeProgramFolder("status_order", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    QMainWindow* w = run.app->frame()->window();
    ui::UiApp::pumpUntil([] { return false; }, 3);
    QWidget* sb = w->statusBar();
    auto rect = [&](int id) {
        QWidget* c = id == 202 ? run.app->frame()->statusWidgetHost() : ui::GetDlgItem(sb, id);
        EXPECT_NE(c, nullptr) << id;
        return c ? QRect(c->mapTo(sb, QPoint(0, 0)), c->size()) : QRect();
    };
    const QRect host = rect(202), anim = rect(32816), pause = rect(32814), progress = rect(101);
    const QRect pane = rect(37001);
    EXPECT_EQ(anim.left(), host.right() + 1 + 3);
    EXPECT_EQ(pause.left(), anim.right() + 1 + 3);
    EXPECT_EQ(progress.left(), pause.right() + 1 + 3);
    EXPECT_EQ(progress.width(), 100);
    EXPECT_LT(progress.right(), pane.left());
    EXPECT_EQ(pause.width(), pause.height());
    EXPECT_EQ(anim.width(), anim.height());
    for (int id : {37001, 37002, 37003}) {
        QWidget* indicator = ui::GetDlgItem(sb, id);
        ASSERT_NE(indicator, nullptr) << id;
        EXPECT_TRUE(indicator->isVisible()) << id;
    }
}
