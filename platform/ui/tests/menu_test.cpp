// Menus from resources with command ids, the update of their items routed by id when they
// open, popup menus answered by a script, toolbar buttons.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "qor/ui/command.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "support/test_app.h"

using namespace qor::ui;
namespace res = qor::os::res;

namespace {
res::Menu moduleMenu() {
    res::Menu m;
    m.name = "MAINMENU.ACQ.MENU0";
    m.items = {res::Item(1, "Acquire\tCtrl+Q"), res::Separator(),
               res::Popup("More", {res::Item(2, "Dark"), res::Item(3, "Grayed", res::MF_GRAYED)})};
    return m;
}

struct Routing {
    std::vector<int> commands;
    std::vector<int> updates;
    Routing() {
        SetCommandRouter(CommandRouter{[this](int id) {
                                           commands.push_back(id);
                                           return true;
                                       },
                                       [this](int id, CmdUI& ui) {
                                           updates.push_back(id);
                                           ui.Enable(id != 34003);
                                           ui.SetCheck(id == 34002 ? 1 : 0);
                                           return true;
                                       }});
    }
    ~Routing() { SetCommandRouter({}); }
};
} // namespace

TEST(Menus, BuiltFromAResourceWithMappedIds) {
    test::App();
    const auto m = moduleMenu();
    std::unique_ptr<QMenu> popup(CreatePopupMenu("Acquisition"));
    AppendMenuItems(popup.get(), m.items, [](int i) { return 34001 + 64 * 0 + i - 1 + 1; });
    ASSERT_EQ(GetMenuItemCount(popup.get()), 3);
    EXPECT_EQ(GetMenuItemID(popup.get(), 0), 34002);
    EXPECT_EQ(GetMenuItemID(popup.get(), 1), 0);  // separator
    EXPECT_EQ(GetMenuItemID(popup.get(), 2), -1); // popup
    EXPECT_TRUE(IsSeparator(popup.get(), 1));
    EXPECT_EQ(GetMenuString(popup.get(), 0), "Acquire\tCtrl+Q");
    QMenu* sub = GetSubMenu(popup.get(), 2);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuString(popup.get(), 2), "More");
    EXPECT_EQ(GetMenuItemID(sub, 1), 34004);
    EXPECT_FALSE(FindMenuItem(popup.get(), 34004)->isEnabled());
    EXPECT_TRUE(SetMenuString(popup.get(), 2, "Plus"));
    EXPECT_EQ(sub->title().toStdString(), "Plus");
    EXPECT_TRUE(DeleteMenu(popup.get(), 1));
    EXPECT_EQ(GetMenuItemCount(popup.get()), 2);
    EXPECT_EQ(GetMenuItemID(popup.get(), 5), -1);
    EXPECT_TRUE(IsMenu(popup.get()));
}

TEST(Menus, InsertIntoAFrameMenuAtAPosition) {
    test::App();
    QMenuBar bar;
    InsertPopup(&bar, -1, "&File", CreatePopupMenu());
    InsertPopup(&bar, -1, "&Edit", CreatePopupMenu());
    InsertPopup(&bar, -1, "&Help", CreatePopupMenu());
    InsertPopup(&bar, 2, "Acquisition", LoadPopupMenu(moduleMenu()));
    ASSERT_EQ(GetMenuItemCount(&bar), 4);
    EXPECT_EQ(GetMenuString(&bar, 2), "Acquisition");
    EXPECT_EQ(GetMenuString(&bar, 3), "&Help");
}

TEST(Menus, UpdatesAndCommandsAreRoutedById) {
    test::App();
    Routing r;
    std::unique_ptr<QMenu> popup(LoadPopupMenu(moduleMenu(), [](int i) { return 34001 + i; }));
    UpdateCommandUI(popup.get(), true);
    EXPECT_EQ(r.updates, (std::vector<int>{34002, 34003, 34004}));
    EXPECT_TRUE(FindMenuItem(popup.get(), 34002)->isChecked());
    EXPECT_FALSE(FindMenuItem(popup.get(), 34003)->isEnabled());
    EXPECT_TRUE(FindMenuItem(popup.get(), 34004)->isEnabled()); // the update enabled it
    FindMenuItem(popup.get(), 34002)->trigger();
    EXPECT_EQ(r.commands, (std::vector<int>{34002}));
    // A popup menu chosen by a script routes the chosen command.
    PromptService::pushAnswer(34004);
    EXPECT_EQ(TrackPopupMenu(popup.get(), {10, 10}, nullptr), 34004);
    EXPECT_EQ(r.commands.back(), 34004);
    // Headless without an answer chooses nothing.
    EXPECT_EQ(TrackPopupMenu(popup.get(), {10, 10}, nullptr), 0);
}

// An update handler that takes its own item out of the menu (and puts a new one with the same
// id in its place, or leaves it out) while the menu opens, as plug-in commanders do; the router
// then sets the item's default state through the same command-state object. Nothing that was
// deleted is touched: the new item keeps the state its handler gave it, the menu opens again.
TEST(Menus, AnUpdateMayRemoveAndReplaceItsOwnItem) {
    test::App();
    std::unique_ptr<QMenu> popup(LoadPopupMenu(moduleMenu(), [](int i) { return 34001 + i; }));
    QMenu* more = GetSubMenu(popup.get(), 2);
    ASSERT_NE(more, nullptr);
    std::vector<int> updates;
    SetCommandRouter(CommandRouter{[](int) { return true; },
                                   [&](int id, CmdUI& ui) {
                                       updates.push_back(id);
                                       QWidget* menu = ui.GetMenu();
                                       if (id == 34003) {
                                           // "Dark" goes and comes back as a new, grayed item.
                                           const int pos = ui.GetIndex();
                                           RemoveMenuItemById(menu, id);
                                           InsertMenuItem(menu, pos, id, "Dark again");
                                           EnableMenuItem(menu, id, false);
                                       } else if (id == 34002) {
                                           RemoveMenuItemById(menu, id); // "Acquire" goes
                                       }
                                       // What the router does after every handler.
                                       ui.Enable(true);
                                       ui.SetCheck(1);
                                       ui.SetText("Touched");
                                       return true;
                                   }});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        UpdateCommandUI(popup.get(), true);
        EXPECT_EQ(FindMenuItem(popup.get(), 34002), nullptr);
        QAction* dark = FindMenuItem(popup.get(), 34003);
        ASSERT_NE(dark, nullptr);
        EXPECT_EQ(dark->text().toStdString(), "Dark again");
        EXPECT_FALSE(dark->isEnabled());
        EXPECT_FALSE(dark->isChecked());
        EXPECT_EQ(GetMenuItemCount(more), 2);
    }
    // A menu opened the ordinary way runs the same update.
    updates.clear();
    more->popup(QPoint(0, 0));
    more->hide();
    EXPECT_EQ(updates, (std::vector<int>{34003, 34004}));
    SetCommandRouter({});
}

TEST(Toolbars, ButtonsCarryIdsAndFollowTheirUpdate) {
    test::App();
    Routing r;
    QToolBar bar;
    Bitmap img(16, 16, 0x00FF00);
    AddToolButton(&bar, 34001, &img, "First");
    AddToolSeparator(&bar);
    AddToolButton(&bar, 34003, &img, "Third");
    EXPECT_EQ(GetButtonCount(&bar), 3);
    EXPECT_EQ(GetButtonID(&bar, 0), 34001);
    EXPECT_EQ(GetButtonID(&bar, 1), 0);
    UpdateCommandUI(&bar);
    EXPECT_TRUE(IsButtonEnabled(&bar, 34001));
    EXPECT_FALSE(IsButtonEnabled(&bar, 34003));
    EXPECT_TRUE(DeleteButton(&bar, 0));
    EXPECT_EQ(GetButtonID(&bar, 0), 0);
}

TEST(Toolbars, ImageStripsSplitIntoSquares) {
    test::App();
    Bitmap strip(48, 16, 0xC0C0C0);
    strip.setPixel(20, 3, 0x0000FF);
    const auto parts = SplitImageStrip(strip);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].pixel(4, 3), 0x0000FFu);
}
