// The main frame: docking bars by id, floating at a point, the rebar's band layout saved
// and applied, MDI children fitted into the client area, placements, the busy animations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QShortcut>
#include <QToolBar>

#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(MainFrame, DockingBarsByControlId) {
    test::App();
    MainFrame f;
    QWidget* left = f.createDockingBar(175, DockSide::Left, "LeftControlBar");
    f.createDockingBar(174, DockSide::Bottom, "BottomControlBar");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(GetDlgCtrlID(left), 175);
    EXPECT_EQ(f.dockingBarContent(175), left);
    // The ids come back in ascending order, not creation order: 175 was created first, yet 174
    // leads the list.
    EXPECT_EQ(f.dockingBarIds(), (std::vector<int>{174, 175}));
    f.window()->show();
    f.showBar(174, false);
    EXPECT_FALSE(f.isBarVisible(174));
    EXPECT_TRUE(f.isBarVisible(175));
    f.setBarFixedSize(175, 120, 80);
    EXPECT_EQ(left->size(), QSize(120, 80));
    // The point is a screen position, and barScreenPos must give back exactly 40, 50 once the bar
    // has left its dock.
    f.floatBar(175, POINT{40, 50});
    EXPECT_TRUE(f.isBarFloating(175));
    EXPECT_EQ(f.barScreenPos(175).x, 40);
    EXPECT_EQ(f.barScreenPos(175).y, 50);
}

TEST(MainFrame, BandLayoutIsSavedAndApplied) {
    test::App();
    MainFrame f;
    // Each band gets one button whose id is 100 plus the band's number, so the bands can still be
    // told apart after they are reordered.
    for (int i = 0; i < 3; ++i)
        AddToolButton(f.addBand(i), 100 + i, nullptr, "b");
    f.window()->show();
    const auto saved = f.saveBandLayout();
    // A band takes three values in a row, its style, id and width, so three bands give nine. The
    // id of the band at position i is at 3 * i + 1, hence indexes 1 and 4 below.
    ASSERT_EQ(saved.size(), 9u);
    EXPECT_EQ(saved[1], 0u);
    EXPECT_EQ(saved[4], 1u);
    // Band 0 goes last, band 2 first; widths and styles come back.
    std::vector<std::uint32_t> layout = {RBBS_GRIPPERALWAYS, 2, 77, RBBS_BREAK, 1, 88, 0, 0, 99};
    f.applyBandLayout(layout);
    const auto bands = f.bands();
    ASSERT_EQ(bands.size(), 3u);
    // The order of the triples becomes the order of the bands: ids 2, 1, 0 in the layout put
    // buttons 102, 101, 100 first to last.
    EXPECT_EQ(GetButtonID(bands[0], 0), 102);
    EXPECT_EQ(GetButtonID(bands[1], 0), 101);
    EXPECT_EQ(GetButtonID(bands[2], 0), 100);
    // Saving right after applying must return the same nine values, so the widths 77, 88 and 99
    // may not be altered by the layout on screen.
    EXPECT_EQ(f.saveBandLayout(), layout);
    // A short stored layout leaves the other bands where they are.
    f.applyBandLayout({});
    EXPECT_EQ(f.bands().size(), 3u);
}

TEST(MainFrame, ChildFitsTheClientAreaKeepingItsCorner) {
    test::App();
    MainFrame f;
    f.window()->resize(800, 600);
    f.window()->show();
    QMdiSubWindow* child = f.createChild(new QWidget, "Data");
    // The child starts well short of the viewport's edges, so the fit has to enlarge it in both
    // directions.
    child->setGeometry(30, 20, 100, 80);
    f.fitChild(child);
    QWidget* viewport = static_cast<QMdiArea*>(f.mdiArea())->viewport();
    EXPECT_EQ(child->pos(), QPoint(30, 20));
    // Only the far edges move: with the left edge at 30, the width that reaches the viewport's
    // right edge is its width less 30.
    EXPECT_EQ(child->width(), viewport->width() - 30);
    EXPECT_EQ(child->height(), viewport->height() - 20);
    f.addFitCommand(child, "Fit");
    EXPECT_NE(FindMenuItem(child->systemMenu(), 12345), nullptr);
}

// Ctrl+F4 closes the active document window and only that one; with none active it does nothing.
TEST(MainFrame, CtrlF4ClosesTheActiveDocumentWindow) {
    test::App();
    MainFrame f;
    f.window()->resize(800, 600);
    f.window()->show();
    QShortcut* key = nullptr;
    for (QShortcut* s : f.window()->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(Qt::CTRL | Qt::Key_F4)) key = s;
    ASSERT_NE(key, nullptr);
    auto* mdi = static_cast<QMdiArea*>(f.mdiArea());
    QMdiSubWindow* first = f.createChild(new QWidget, "First");
    QMdiSubWindow* second = f.createChild(new QWidget, "Second");
    first->show();
    second->show();
    // The first window is activated explicitly, because showing the second may have left that one
    // active.
    mdi->setActiveSubWindow(first);
    // Emitting the signal runs the shortcut's handler directly, so the test does not depend on
    // keyboard focus.
    Q_EMIT key->activated();
    QApplication::processEvents();
    const auto open = [&] {
        std::vector<std::string> titles;
        // A closed subwindow can remain in the area's list while hidden, so only visible ones
        // count as open.
        for (QMdiSubWindow* s : mdi->subWindowList())
            if (s->isVisible()) titles.push_back(s->windowTitle().toStdString());
        return titles;
    };
    EXPECT_EQ(open(), std::vector<std::string>{"Second"});
    // Passing null leaves no subwindow active, though "Second" is still open; the shortcut must
    // not fall back to it.
    mdi->setActiveSubWindow(nullptr);
    Q_EMIT key->activated();
    QApplication::processEvents();
    EXPECT_EQ(open(), std::vector<std::string>{"Second"});
}

TEST(MainFrame, PlacementRoundTrip) {
    test::App();
    QWidget w;
    w.setGeometry(100, 120, 300, 200);
    w.show();
    WINDOWPLACEMENT wp = GetWindowPlacement(&w);
    // 44 bytes is the Win32 structure's size: three 4-byte fields, two 8-byte points and a 16-byte
    // rectangle.
    EXPECT_EQ(wp.length, 44u);
    EXPECT_EQ(wp.showCmd, qor::os::SW_SHOWNORMAL);
    QWidget other;
    other.show();
    ASSERT_TRUE(SetWindowPlacement(&other, wp));
    EXPECT_EQ(other.geometry(), QRect(100, 120, 300, 200));
    // A window without a sizing border keeps its size.
    QWidget fixed;
    fixed.setFixedSize(50, 40);
    SetWindowPlacement(&fixed, wp);
    EXPECT_EQ(fixed.size(), QSize(50, 40));
    EXPECT_EQ(fixed.pos(), QPoint(100, 120));
    // Nonsense rectangles are ignored.
    wp.rcNormalPosition = RECT{10, 10, 5, 5};
    // The right edge 5 lies left of 10, giving a width of -5, so the earlier 300 by 200 must
    // survive.
    SetWindowPlacement(&other, wp);
    EXPECT_EQ(other.size(), QSize(300, 200));
}

TEST(MainFrame, BusyAnimationStates) {
    test::App();
    MainFrame f;
    EXPECT_EQ(f.busyState(0), -1);
    f.setBusyState(0, 0); // 0 before first use is ignored
    EXPECT_EQ(f.busyState(0), -1);
    f.setBusyState(0, 1);
    EXPECT_EQ(f.busyState(0), 1);
    f.setBusyState(1, 0x10); // paused: the pause-button animation shows frames 2-3
    // Of the two paused frames, the animation begins at the first.
    EXPECT_EQ(f.busyFrame(1), 2);
    f.setBusyState(1, 0x20); // 0x20 alone chooses no new frames
    EXPECT_EQ(f.busyState(1), 0x20);
    // The state value is stored even when it selects no frames, so state and frame are checked
    // separately.
    EXPECT_EQ(f.busyFrame(1), 2);
    f.setBusyState(1, 1);
    EXPECT_EQ(f.busyFrame(1), 1);
    f.setProgress(140);
    // Progress above 100 is clamped, so 140 reads back as 100.
    EXPECT_EQ(f.progress(), 100);
    f.addIndicator(37001, "0000000000");
    f.setPaneText(37001, "Cnt");
    EXPECT_EQ(f.paneText(37001), "Cnt");
    f.setMessageText("Ready");
    EXPECT_EQ(f.messageText(), "Ready");
}
