// Modules that supply their menus and toolbar images through the QorLoadMenu and
// QorLoadImage exports: a supplied menu replaces the resource's, a menu or an image that
// exists only through the export is used, and the first index without either ends the module.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>

#include "commands.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

namespace {
QMenu* popupNamed(QMenuBar* bar, const std::string& title) {
    for (int i = 0; i < ui::GetMenuItemCount(bar); ++i)
        if (ui::GetMenuString(bar, i) == title) return ui::GetSubMenu(bar, i);
    return nullptr;
}
int buttonsInRange(ui::MainFrame* f, int first, int last) {
    int n = 0;
    for (QToolBar* b : f->bands())
        for (int i = 0; i < ui::GetButtonCount(b); ++i)
            if (ui::GetButtonID(b, i) >= first && ui::GetButtonID(b, i) <= last) ++n;
    return n;
}
} // namespace

TEST(ModuleExports, MenusAndImagesSuppliedByTheModule) {
    const std::string folder = test::MakeProgramFolder("exports", false, true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    VeltrixApp& app = *run.app;
    const auto& names = app.commands()->commandNames();
    std::vector<int> blocks;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Commander.Hooks") blocks.push_back(int(i));
    ASSERT_EQ(blocks.size(), 2u); // the icon block, then the "Data" menu block

    // Toolbar: icon 0 from the resource, icon 1 drawn by the module, nothing for icon 2.
    const int iconBase = kFirstCommand + 64 * blocks[0];
    EXPECT_EQ(buttonsInRange(app.frame(), iconBase, iconBase + 63), 2);
    EXPECT_EQ(buttonsInRange(app.frame(), iconBase + 1, iconBase + 1), 1);

    // "Data": the replaced menu, a separator, the supplied one; the resource's item is gone.
    QMenu* data = popupNamed(app.frame()->menuBar(), "Data");
    ASSERT_NE(data, nullptr);
    const int base = kFirstCommand + 64 * blocks[1];
    EXPECT_EQ(ui::FindMenuItem(data, base + 1), nullptr);
    QAction* replaced = ui::FindMenuItem(data, base + 2);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->text().toStdString(), "Replaced");
    ASSERT_NE(ui::FindMenuItem(data, base + 3), nullptr);
    EXPECT_EQ(ui::FindMenuItem(data, base + 3)->text().toStdString(), "Supplied");
    ASSERT_NE(ui::FindMenuItem(data, base + 5), nullptr); // inside the supplied sub-popup
    int replacedPos = -1, suppliedPos = -1;
    for (int i = 0; i < ui::GetMenuItemCount(data); ++i) {
        if (ui::GetMenuItemID(data, i) == base + 2) replacedPos = i;
        if (ui::GetMenuItemID(data, i) == base + 3) suppliedPos = i;
    }
    ASSERT_GE(replacedPos, 0);
    EXPECT_EQ(suppliedPos, replacedPos + 3); // "Replaced", "Deeper", separator, "Supplied"
    EXPECT_TRUE(ui::IsSeparator(data, suppliedPos - 1));
    EXPECT_EQ(ui::GetMenuString(data, replacedPos + 1), "Deeper");

    // The exports were asked for the other groups too, and gave nothing there.
    auto menuCalls = test::ModuleFunction<int (*)()>(app.kernel(), "QorAppHooks", "HooksMenuCalls");
    ASSERT_NE(menuCalls, nullptr);
    EXPECT_GT(menuCalls(), 3);
}

// Items that the module's commander takes out of the menu, or replaces, while the menu opens
// are never touched again by the frame's routing: the menu opens any number of times, the
// replaced item keeps the state its commander gave it.
TEST(ModuleExports, ItemsTheCommanderRemovesOrReplacesWhileTheMenuOpens) {
    const std::string folder = test::MakeProgramFolder("exports_update", false, true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    VeltrixApp& app = *run.app;
    std::int32_t base = 0;
    QMenu* data = popupNamed(app.frame()->menuBar(), "Data");
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < ui::GetMenuItemCount(data); ++i)
        if (ui::GetMenuString(data, i) == "Supplied") base = ui::GetMenuItemID(data, i) - 3;
    ASSERT_GT(base, 0);
    QMenu* deeper = nullptr;
    for (int i = 0; i < ui::GetMenuItemCount(data); ++i)
        if (ui::GetMenuString(data, i) == "Deeper") deeper = ui::GetSubMenu(data, i);
    ASSERT_NE(deeper, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        data->popup(QPoint(0, 0));
        deeper->popup(QPoint(0, 0));
        deeper->hide();
        data->hide();
        EXPECT_EQ(ui::FindMenuItem(data, base + 3), nullptr);
        QAction* inside = ui::FindMenuItem(deeper, base + 5);
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(inside->text().toStdString(), "Inside again");
        EXPECT_FALSE(inside->isEnabled());
        EXPECT_EQ(ui::GetMenuItemCount(deeper), 1);
    }
}

// Ctrl+letter: a letter a plug-in claims runs the plug-in's command (Ctrl+Q the test plug-in's
// Acquire, Ctrl+S the hooks module's icon command, which takes the key from the frame's Save);
// the frame's own keys work where no plug-in claims them (Ctrl+O Open, Ctrl+P Print); a menu
// shows only keys that work.
TEST(ModuleExports, FrameAndPlugInKeysByOneRule) {
    const std::string folder = test::MakeProgramFolder("exports_keys", false, true);
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    VeltrixApp& app = *run.app;
    auto lastHook = test::ModuleFunction<int (*)()>(app.kernel(), "QorAppHooks", "HooksLastCommand");
    auto count = reinterpret_cast<int (*)()>(test::TestPlugInSymbol("AppTestCommandCount"));
    auto command = reinterpret_cast<int (*)(int)>(test::TestPlugInSymbol("AppTestCommand"));
    ASSERT_TRUE(lastHook && count && command);
    const auto press = [&](const char* keys) {
        for (QShortcut* s : app.frame()->window()->findChildren<QShortcut*>())
            if (s->key() == QKeySequence(QString::fromLatin1(keys))) {
                Q_EMIT s->activated();
                return true;
            }
        return false;
    };
    std::vector<ui::Prompt::Kind> prompts;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        prompts.push_back(p.kind);
        return ui::IDCANCEL;
    });
    ASSERT_TRUE(press("Ctrl+O"));
    EXPECT_EQ(prompts, std::vector<ui::Prompt::Kind>{ui::Prompt::FileOpen});
    ASSERT_TRUE(press("Ctrl+Q"));
    ASSERT_GT(count(), 0);
    EXPECT_EQ(command(count() - 1), 1);
    ASSERT_TRUE(press("Ctrl+S"));
    EXPECT_EQ(lastHook(), 0);
    ui::PromptService::setResponder(previous);

    // The menus show the keys that run their items, and no other.
    QMenuBar* bar = app.frame()->menuBar();
    QMenu* file = popupNamed(bar, "&File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ui::FindMenuItem(file, 57601)->text().toStdString(), "&Open...\tCtrl+O");
    EXPECT_EQ(ui::FindMenuItem(file, 57603)->text().toStdString(), "&Save");
    EXPECT_EQ(ui::FindMenuItem(file, 57607)->text().toStdString(), "&Print...\tCtrl+P");
    QMenu* acq = popupNamed(bar, "Acquisition");
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(ui::GetMenuString(acq, 0), "&Acquire\tCtrl+Q");
}
