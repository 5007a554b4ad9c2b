// The dynamic splitter: split into at most 2 x 2 panes with their ids, rows and columns that
// share their sizes, a row or column dragged below the minimum goes, the first pane stays.
#include <gtest/gtest.h>

#include <QWidget>

#include "qor/ui/splitter.h"
#include "qor/ui/window.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(Splitter, PanesAppearAndGo) {
    test::App();
    auto* first = new QWidget;
    std::vector<std::pair<int, int>> made;
    SplitterWnd s(first, [&](int r, int c) {
        made.emplace_back(r, c);
        return new QWidget;
    });
    s.widget()->resize(400, 300);
    s.widget()->show();
    EXPECT_EQ(s.rows(), 1);
    EXPECT_EQ(s.cols(), 1);
    EXPECT_EQ(GetDlgCtrlID(first), AFX_IDW_PANE_FIRST);
    EXPECT_EQ(first->minimumSize(), QSize(10, 10));

    ASSERT_TRUE(s.split(3, 5)); // limited to 2 x 2
    EXPECT_EQ(s.rows(), 2);
    EXPECT_EQ(s.cols(), 2);
    EXPECT_EQ(made, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 1}}));
    EXPECT_EQ(s.pane(0, 0), first);
    const struct { int r, c, id; } ids[] = {{0, 1, 0xE901}, {1, 0, 0xE910}, {1, 1, 0xE911}};
    for (const auto& e : ids)
        EXPECT_EQ(GetDlgCtrlID(s.pane(e.r, e.c)), e.id) << e.r << "," << e.c;

    // Columns share their widths across the rows.
    s.setColSizes({150, 250});
    ASSERT_EQ(s.colSizes().size(), 2u);
    EXPECT_LT(s.colSizes()[0], s.colSizes()[1]);
    EXPECT_EQ(s.pane(0, 0)->width(), s.pane(1, 0)->width());
    EXPECT_EQ(s.pane(0, 1)->width(), s.pane(1, 1)->width());

    // A column given less than the minimum goes; the first pane stays where it is.
    s.setColSizes({395, 5});
    EXPECT_EQ(s.cols(), 1);
    EXPECT_EQ(s.pane(1, 1), nullptr);
    // The first row collapsed: the second row goes, the view of the first pane stays.
    s.setRowSizes({4, 296});
    EXPECT_EQ(s.rows(), 1);
    EXPECT_EQ(s.pane(0, 0), first);
    EXPECT_EQ(GetDlgCtrlID(first), AFX_IDW_PANE_FIRST);

    // Split again after joining.
    ASSERT_TRUE(s.split(2, 1));
    EXPECT_EQ(s.rows(), 2);
    EXPECT_EQ(GetDlgCtrlID(s.pane(1, 0)), 0xE910);
    ASSERT_TRUE(s.split(1, 1));
    EXPECT_EQ(s.rows(), 1);
    delete s.widget();
}
