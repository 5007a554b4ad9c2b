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
