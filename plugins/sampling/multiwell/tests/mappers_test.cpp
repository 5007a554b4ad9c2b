// The mappers' point lists and the dialogs' count rules.
#include <gtest/gtest.h>

#include "mappers.h"

namespace qor::multiwell {
namespace {

TEST(Mappers, PointAndZProfile) {
    auto point = PointMapperList();
    EXPECT_EQ(point->PointCount(), 1);
    EXPECT_TRUE(point->axes.empty());
    ZProfileSettings z;
    z.size = 3;
    z.lims[0] = -4;
    z.lims[1] = 4;
    auto list = ZProfileList(z);
    ASSERT_EQ(list->axes.size(), 1u);
    EXPECT_EQ(list->axes[0].name, "Z");
    EXPECT_EQ(list->axes[0].values, (std::vector<double>{-4, 0, 4}));
    z.size = 0;
    list = ZProfileList(z);
    ASSERT_EQ(list->axes.size(), 1u);
    EXPECT_TRUE(list->axes[0].values.empty());
    EXPECT_EQ(list->PointCount(), 0);
}

TEST(Mappers, XYRectangleRunsXFastest) {
    XYImageSettings s;
    s.sizes[0] = 3;
    s.sizes[1] = 2;
    s.lims[0] = -10;
    s.lims[1] = 10;
    s.lims[2] = -5;
    s.lims[3] = 5;
    auto list = XYImageList(s, {});
    ASSERT_EQ(list->axes.size(), 2u);
    EXPECT_EQ(list->mode, MapPointList::kGrid);
    EXPECT_EQ(list->axes[0].name, "Y");
    EXPECT_EQ(list->axes[0].values, (std::vector<double>{-5, 5}));
    EXPECT_EQ(list->axes[1].name, "X");
    EXPECT_EQ(list->axes[1].values, (std::vector<double>{-10, 0, 10}));
    EXPECT_EQ(list->PointCount(), 6);
}

TEST(Mappers, XYCircle) {
    XYImageSettings s;
    s.shape = 1;
    auto list = XYImageList(s, {});
    ASSERT_EQ(list->mode, MapPointList::kList);
    ASSERT_EQ(list->axes[0].values.size(), 21u);
    // Rows of 3, 5, 5, 5, 3, row by row.
    std::vector<int> perRow;
    double last = 1e300;
    for (double y : list->axes[0].values) {
        if (y != last) perRow.push_back(0);
        ++perRow.back();
        last = y;
    }
    EXPECT_EQ(perRow, (std::vector<int>{3, 5, 5, 5, 3}));
    EXPECT_EQ(list->axes[1].values[0], -5);
    // One point in X: the middle of the X range on every row.
    s.sizes[0] = 1;
    s.lims[0] = 2;
    s.lims[1] = 6;
    list = XYImageList(s, {});
    for (double x : list->axes[1].values)
        EXPECT_EQ(x, 4);
}

TEST(Mappers, FullWellTakesTheWell) {
    XYImageSettings s;
    s.mode = 1;
    WellGeometry well;
    well.size[0] = well.size[1] = 6000;
    well.shape = 1;
    XYImageList(s, well);
    EXPECT_EQ(s.lims[0], -3000);
    EXPECT_EQ(s.lims[1], 3000);
    EXPECT_EQ(s.lims[2], -3000);
    EXPECT_EQ(s.lims[3], 3000);
    EXPECT_EQ(s.shape, 1u);
}

TEST(Mappers, CountRules) {
    struct Case {
        double from, to, step;
        std::int64_t points;
        double stepAfter;
    };
    for (const Case& c :
         {Case{0, 12, 5, 3, 5}, Case{12, 0, 5, 3, -5}, Case{0, 0, 5, 1, 5}, Case{1, 2, 0, 1, 0}}) {
        SCOPED_TRACE(c.from * 100 + c.to);
        double step = c.step;
        std::int64_t n = 0;
        ASSERT_TRUE(PointsFromStep(c.from, c.to, step, n));
        EXPECT_EQ(n, c.points);
        EXPECT_EQ(step, c.stepAfter);
    }
    EXPECT_EQ(StepFromPoints(0, 12, 1), 24);
    EXPECT_EQ(StepFromPoints(0, 12, 4), 4);
    // A step that would give billions of points is refused, not allocated.
    double tiny = 1e-9;
    std::int64_t n = 0;
    EXPECT_FALSE(PointsFromStep(0, 1000, tiny, n));
    XYImageSettings huge;
    huge.sizes[0] = huge.sizes[1] = 4000000000u;
    EXPECT_EQ(XYImageList(huge, {}), nullptr);
}

} // namespace
} // namespace qor::multiwell
