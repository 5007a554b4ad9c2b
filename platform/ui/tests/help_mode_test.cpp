// Context help: help requests go up to the first window whose handler takes them; in the
// help mode a command or a click is a pick (not an action), once; Escape leaves the mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>

#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/help.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(HelpMode, RequestsGoUpToAHandler) {
    test::App();
    QWidget top;
    auto* group = new QWidget(&top);
    auto* button = new QPushButton(QStringLiteral("Start"), group);
    SetDlgCtrlID(button, 1200);
    HelpInfo info;
    info.ctrlId = 1200;
    info.item = button;
    EXPECT_FALSE(SendHelp(button, info));
    std::vector<QWidget*> asked;
    SetHelpHandler(&top, [&](const HelpInfo& i) {
        asked.push_back(&top);
        return i.ctrlId == 1200;
    });
    SetHelpHandler(group, [&](const HelpInfo&) {
        asked.push_back(group);
        return false; // passes it on
    });
    EXPECT_TRUE(SendHelp(button, info));
    EXPECT_EQ(asked, (std::vector<QWidget*>{group, &top}));
    // A top-level window does not pass it further; a removed handler is gone.
    SetHelpHandler(&top, nullptr);
    EXPECT_FALSE(SendHelp(button, info));
}

TEST(HelpMode, CommandsAndClicksArePicksOnce) {
    test::App();
    std::vector<int> commands;
    SetCommandRouter(CommandRouter{[&](int id) {
                                       commands.push_back(id);
                                       return true;
                                   },
                                   {}});
    QWidget top;
    auto* button = new QPushButton(QStringLiteral("Start"), &top);
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    top.show();

    struct Pick {
        QWidget* window;
        int id;
    };
    std::vector<Pick> picks;
    auto record = [&](QWidget* w, int id, qor::os::POINT) { picks.push_back({w, id}); };

    EnterHelpMode(record);
    EXPECT_TRUE(InHelpMode());
    EXPECT_TRUE(SendCommand(34005)); // a menu item or a toolbar button: its id
    EXPECT_FALSE(InHelpMode());
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(SendCommand(34005)); // out of the mode it runs
    EXPECT_EQ(commands, std::vector<int>{34005});

    EnterHelpMode(record);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    EXPECT_FALSE(InHelpMode());
    EXPECT_EQ(clicked, 0); // the click explained the button, it did not press it
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].id, 34005);
    EXPECT_EQ(picks[1].window, button);
    EXPECT_EQ(picks[1].id, 0);

    // A disabled toolbar button sends nothing, but it is explained.
    auto* bar = new QToolBar(&top);
    QAction* action = AddToolButton(bar, 34009, nullptr, "Dark");
    EnableButton(bar, 34009, false);
    QWidget* tool = bar->widgetForAction(action);
    ASSERT_NE(tool, nullptr);
    EnterHelpMode(record);
    QMouseEvent onTool(QEvent::MouseButtonPress, QPointF(2, 2), tool->mapToGlobal(QPointF(2, 2)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tool, &onTool);
    ASSERT_EQ(picks.size(), 3u);
    EXPECT_EQ(picks[2].id, 34009);
    EXPECT_EQ(picks[2].window, tool);

    EnterHelpMode(record);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&top, &escape);
    EXPECT_FALSE(InHelpMode());
    EXPECT_EQ(picks.size(), 3u);
    SetCommandRouter({});
}

TEST(HelpMode, F1InADialogAsksAboutTheControlWithTheFocus) {
    test::App();
    namespace res = qor::os::res;
    res::DialogTemplate t;
    t.id = 6100;
    t.caption = "Detector";
    t.width = 120;
    t.height = 60;
    res::DialogControl edit;
    edit.id = 1001;
    edit.kind = res::ControlKind::Edit;
    edit.rect = {5, 5, 50, 12};
    t.controls.push_back(edit);
    Dialog dialog(&t);
    ASSERT_TRUE(dialog.Create(true));
    QWidget* control = dialog.GetDlgItem(1001);
    ASSERT_NE(control, nullptr);
    control->setFocus();
    HelpInfo got;
    SetHelpHandler(dialog.window(), [&](const HelpInfo& info) {
        got = info;
        return true;
    });
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(dialog.window(), &f1);
    EXPECT_EQ(got.item, control);
    EXPECT_EQ(got.ctrlId, 1001);

    // Nobody in the dialog explains it: the program's Help command runs.
    SetHelpHandler(dialog.window(), nullptr);
    std::vector<int> commands;
    SetCommandRouter(CommandRouter{[&](int id) {
                                       commands.push_back(id);
                                       return true;
                                   },
                                   {}});
    QApplication::sendEvent(dialog.window(), &f1);
    EXPECT_EQ(commands, std::vector<int>{57670});
    SetCommandRouter({});
}
