// The help hover window's page names and page folders.
#include <gtest/gtest.h>

#include "help_window.h"

using qor::app::HelpHoverWindow;

TEST(HelpWindow, PageNamesFromClassAndText) {
    EXPECT_EQ(HelpHoverWindow::PageName("Button", "Start acquisition"), "Button_Start_acquisition.htm");
    EXPECT_EQ(HelpHoverWindow::PageName("Static", "Exposure (s):"), "Static_Exposure__s__.htm");
    EXPECT_EQ(HelpHoverWindow::PageName("Edit", "a/../b"), "Edit_a____b.htm"); // no path parts
}

TEST(HelpWindow, LineUnderThePointer) {
    const std::string two = "First line\nSecond line";
    EXPECT_EQ(HelpHoverWindow::LineAt(two, 2, 39), "First line");
    EXPECT_EQ(HelpHoverWindow::LineAt(two, 30, 39), "Second line");
    EXPECT_EQ(HelpHoverWindow::LineAt(two, 500, 39), "Second line");
    EXPECT_EQ(HelpHoverWindow::LineAt("  Single  ", 0, 10), "Single");
}

TEST(HelpWindow, PagesOfABuildFolderSitAboveIt) {
    EXPECT_EQ(HelpHoverWindow::PageFolder("/opt/qor/Release/PlugIns/QorAcq.so"), "/opt/qor");
    EXPECT_EQ(HelpHoverWindow::PageFolder("/opt/qor/PlugIns/QorAcq.so"), "/opt/qor/PlugIns");
}

// The window opens beside the pointer and stays on the work area of a 1024 x 728 screen: at its
// edges it moves onto it; one larger than the work area starts at its corner.
TEST(HelpWindow, OpensBesideThePointerOnTheWorkArea) {
    const QRect room(0, 0, 1024, 728);
    const QSize size(400, 380);
    struct Case {
        QPoint pointer;
        QSize size;
        QPoint at;
    } cases[] = {
        {{500, 200}, size, {110, 190}},    // right edge 10 px right of the pointer, top 10 px above
        {{100, 5}, size, {0, 0}},          // near the top left corner
        {{1020, 700}, size, {624, 348}},   // near the bottom right corner: held within it
        {{500, 727}, size, {110, 348}},    // on the bottom edge
        {{500, 200}, {1200, 800}, {0, 0}}, // larger than the work area: at its corner
    };
    for (const Case& c : cases) {
        const QPoint at = HelpHoverWindow::Place(c.pointer, c.size, room);
        EXPECT_EQ(at, c.at) << c.pointer.x() << "," << c.pointer.y();
        if (c.size.width() <= room.width()) EXPECT_TRUE(room.contains(QRect(at, c.size)));
    }
    // A work area that does not start at 0 (a bar at the top or a second screen).
    EXPECT_EQ(HelpHoverWindow::Place({1100, 50}, size, QRect(1024, 40, 800, 600)), QPoint(1024, 40));
}
