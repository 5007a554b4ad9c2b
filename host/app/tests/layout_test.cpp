// The layout engine's grid arithmetic on measured records (no windows).
#include <gtest/gtest.h>

#include <QWidget>

#include "layout.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;

namespace {
DialogLayoutItem group(int id, int parent, int rows, int cols, int flags = 0) {
    DialogLayoutItem r;
    r.group = id;
    r.parent = parent;
    r.rows = rows;
    r.columns = cols;
    r.flags = flags;
    return r;
}
DialogLayoutItem member(int parent, int w, int h, int flags = 0) {
    DialogLayoutItem r;
    r.parent = parent;
    r.width = w;
    r.height = h;
    r.flags = flags;
    return r;
}
} // namespace

TEST(Layout, FiveMembersInTwoColumnsFillColumnByColumn) {
    std::vector<DialogLayoutItem> t = {group(1, 0, 0, 2)};
    for (int i = 0; i < 5; ++i)
        t.push_back(member(1, 40 + i, 20));
    ComputeLayout(t.data(), int(t.size()), 4, 10);
    EXPECT_EQ(t[0].rows, 3);
    // Members 0, 1, 2 form the first column, 3 and 4 the second.
    EXPECT_EQ(t[1].x, t[2].x);
    EXPECT_EQ(t[2].x, t[3].x);
    EXPECT_EQ(t[4].x, t[5].x);
    EXPECT_GT(t[4].x, t[1].x);
    EXPECT_EQ(t[1].y, 4);
    EXPECT_EQ(t[2].y, 4 + 20 + 6);
    EXPECT_EQ(t[1].width, 42); // each takes its column's width
    EXPECT_EQ(t[0].width, 42 + 44 + 6 + 8);
}

TEST(Layout, SingleRowGivesTheFlaggedMemberTheRest) {
    std::vector<DialogLayoutItem> t = {group(1, 0, 1, 0, 0x20), member(1, 50, 20), member(1, 60, 20, 0x1)};
    t[0].width = 300;
    t[0].height = 40;
    ComputeLayout(t.data(), 3, 4, 10);
    // natural width = 50 + 6 + 8 (the flagged member does not count)
    EXPECT_EQ(t[2].width, 300 - (50 + 6 + 8));
    EXPECT_EQ(t[1].x, 4);
    EXPECT_EQ(t[2].x, 4 + 50 + 6);
}

TEST(Layout, SpreadRowShiftsEachMemberBySpareOverCountPlusOne) {
    std::vector<DialogLayoutItem> t = {group(1, 0, 1, 0, 0x20 | 0x40), member(1, 30, 10), member(1, 30, 10),
                                       member(1, 30, 10)};
    // natural width = 90 + 2 * 6 + 8 = 110; a width of 150 leaves 40.
    t[0].width = 150;
    t[0].height = 30;
    ComputeLayout(t.data(), 4, 4, 10);
    EXPECT_EQ(t[1].x, 4 + 10);
    EXPECT_EQ(t[2].x, 4 + 10 + 30 + 10);
    EXPECT_EQ(t[3].x, 4 + 10 + 30 + 10 + 30 + 10);
}

TEST(Layout, FramedGroupMembersStartBelowTheTitle) {
    std::vector<DialogLayoutItem> t = {group(1, 0, 0, 1), group(2, 1, 0, 1, 0x8), member(2, 40, 20)};
    ComputeLayout(t.data(), 3, 4, 12);
    // The frame's margin is 6 and the title adds 12.
    EXPECT_EQ(t[2].y, t[1].y + 6 + 12);
    EXPECT_EQ(t[1].height, 20 + 12 + 12);
}

// Through the kernel's slot, on windows: a record asking for more rows than the call has records
// is refused before the grid is sized from it, and no window moves.
TEST(Layout, RowCountsBeyondTheRecordsAreRefused) {
    const std::string folder = test::MakeProgramFolder("layoutrows", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    struct Case {
        const char* what;
        std::int32_t rows;
        bool accepted;
    } cases[] = {{"two rows", 2, true},
                 {"as many rows as records", 3, true},
                 {"sixteen million rows", 1 << 24, false}};
    for (const Case& c : cases) {
        QWidget dlg;
        dlg.resize(200, 100);
        QWidget a(&dlg), b(&dlg);
        a.setGeometry(150, 70, 40, 20);
        b.setGeometry(150, 70, 40, 20);
        std::vector<DialogLayoutItem> t = {group(1, 0, c.rows, 0), member(1, 0, 0), member(1, 0, 0)};
        t[1].window = ui::toHandle(&a);
        t[2].window = ui::toHandle(&b);
        const HResult r = k->LayoutDialog(ui::toHandle(&dlg), t.data(), std::int32_t(t.size()), 0, nullptr);
        EXPECT_EQ(Succeeded(r), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(a.x(), b.x()) << c.what; // one column
            EXPECT_LT(a.y(), b.y()) << c.what;
        } else {
            EXPECT_EQ(a.geometry(), QRect(150, 70, 40, 20)) << c.what;
            EXPECT_EQ(b.geometry(), QRect(150, 70, 40, 20)) << c.what;
            EXPECT_EQ(t[0].height, 0) << c.what;
        }
    }
}
