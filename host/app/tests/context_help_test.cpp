// Help from the main window: Help Topics opens the index; in the help mode (context help,
// Shift+F1) a chosen command opens its topic instead of running, and a click on a window
// asks that window's parent to explain it, falling back to the index; Escape leaves the mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>

#include "commands.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/help.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

namespace {
void click(QWidget* w) {
    const QPointF local(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
} // namespace

TEST(ContextHelp, TopicsFromCommandsAndWindows) {
    const std::string folder = test::MakeProgramFolder("help", false, true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    auto topics = test::ModuleFunction<int (*)()>(k, "QorAppHooks", "HooksTopicCount");
    auto topic = test::ModuleFunction<const char* (*)(int)>(k, "QorAppHooks", "HooksTopic");
    auto commands = test::ModuleFunction<int (*)()>(k, "QorAppTest", "AppTestCommandCount");
    ASSERT_TRUE(topics && topic && commands);

    // Help Topics and the default help: the index.
    int seen = topics();
    EXPECT_TRUE(ui::SendCommand(57667));
    EXPECT_TRUE(ui::SendCommand(57671));
    ASSERT_EQ(topics(), seen + 2);
    EXPECT_STREQ(topic(seen), "<index>");
    EXPECT_STREQ(topic(seen + 1), "<index>");

    // A plug-in command chosen in the help mode: its help text (the third part), not the action.
    std::int32_t base = 0;
    ASSERT_TRUE(k->Ui().CommandBase("Commander.AppTest", &base));
    const int before = commands();
    EXPECT_TRUE(ui::SendCommand(57669));
    EXPECT_TRUE(ui::InHelpMode());
    EXPECT_TRUE(ui::SendCommand(base + 1));
    EXPECT_FALSE(ui::InHelpMode());
    EXPECT_EQ(commands(), before);
    ASSERT_EQ(topics(), seen + 3);
    EXPECT_STREQ(topic(seen + 2), "Acquire");
    // Out of the mode the command runs again.
    EXPECT_TRUE(ui::SendCommand(base + 1));
    EXPECT_EQ(commands(), before + 1);

    // A click on a window: its parent explains it when it can, with the record of the click.
    QWidget* bar = run.app->frame()->dockingBarContent(175);
    QWidget* button = ui::GetDlgItem(bar, 1200);
    ASSERT_NE(button, nullptr);
    ui::HelpInfo got;
    int asked = 0;
    ui::SetHelpHandler(bar, [&](const ui::HelpInfo& info) {
        ++asked;
        got = info;
        return true;
    });
    ui::SendCommand(57669);
    click(button);
    EXPECT_FALSE(ui::InHelpMode());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(got.item, button);
    EXPECT_EQ(got.ctrlId, ui::GetDlgCtrlID(bar));
    EXPECT_EQ(topics(), seen + 3);
    EXPECT_FALSE(run.app->helpGuard());
    // Nobody explains it: the index.
    ui::SetHelpHandler(bar, nullptr);
    ui::SendCommand(57669);
    click(button);
    ASSERT_EQ(topics(), seen + 4);
    EXPECT_STREQ(topic(seen + 3), "<index>");

    // Escape leaves the mode without a topic; the button works again.
    ui::SendCommand(57669);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(button, &escape);
    EXPECT_FALSE(ui::InHelpMode());
    EXPECT_EQ(topics(), seen + 4);
}

TEST(ContextHelp, MouseMessagesGiveThePointerPositionUnlessTheHoverWindowIsOn) {
    const std::string folder = test::MakeProgramFolder("pointer", false);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    QWidget* w = run.app->frame()->window();
    auto move = [&](int x, int y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(1, 1), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    auto position = [&] {
        std::int32_t p = 0;
        k->GetStatus(STATUS_POINTER_POS, &p, nullptr, nullptr);
        return p;
    };
    move(123, 45);
    EXPECT_EQ(position(), (45 << 16) | 123);
    run.app->HelpWindowCommand(1, reinterpret_cast<Word>(w), 0);
    move(200, 60);
    EXPECT_EQ(position(), (45 << 16) | 123); // the hover window takes the messages
    run.app->HelpWindowCommand(0, 0, 0);
    move(200, 60);
    EXPECT_EQ(position(), (60 << 16) | 200);
}
