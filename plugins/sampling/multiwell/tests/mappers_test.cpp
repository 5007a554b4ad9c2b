// The mappers' point lists and the dialogs' count rules.
#include <gtest/gtest.h>

#include "mappers.h"

namespace qor::multiwell {
namespace {

// Checks the point lists that mapper settings turn into, the arithmetic between step and point
// count, and the way a point index becomes an offset. A list in grid mode combines its axes with
// the last one running fastest, while list mode reads its axes side by side at the same index.
// XYImageList can also write the well's limits and shape back into the settings it is given.
TEST(Mappers, PointAndZProfile) {
    auto point = PointMapperList();
    // A list without axes still means one point, whereas an axis without values, as further down,
    // means none.
    EXPECT_EQ(point->PointCount(), 1);
    EXPECT_TRUE(point->axes.empty());
    ZProfileSettings z;
    z.size = 3;
    z.lims[0] = -4;
    z.lims[1] = 4;
    auto list = ZProfileList(z);
    ASSERT_EQ(list->axes.size(), 1u);
    EXPECT_EQ(list->axes[0].name, "Z");
    // Both limits are included: the spacing is (4 - -4) / (3 - 1) = 4.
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
    // Y comes first because the last axis changes fastest, which makes the scan go along X row by
    // row.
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
    // The circle keeps 3 + 5 + 5 + 5 + 3 = 21 points, a 5 x 5 grid without its corners. Grid mode
    // cannot express that, so y and x are stored as pairs in two lists of equal length.
    ASSERT_EQ(list->axes[0].values.size(), 21u);
    // Rows of 3, 5, 5, 5, 3, row by row.
    std::vector<int> perRow;
    // No y has this value, so the first point opens a row before perRow.back() is used.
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
    // The single column lies at (2 + 6) / 2 = 4.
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
    // The returned list is not needed: mode 1 replaces the limits in s by half the well's size on
    // either side, 6000 giving -3000 to 3000, and takes over its shape.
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
    // From 0 to 12 by 5 gives 0, 5 and 10, thus 3 points; the end itself need not be reached.
    // Going down turns the sign of the step, and a step of 0 gives a single point.
    for (const Case& c :
         {Case{0, 12, 5, 3, 5}, Case{12, 0, 5, 3, -5}, Case{0, 0, 5, 1, 5}, Case{1, 2, 0, 1, 0}}) {
        SCOPED_TRACE(c.from * 100 + c.to);
        double step = c.step;
        std::int64_t n = 0;
        ASSERT_TRUE(PointsFromStep(c.from, c.to, step, n));
        EXPECT_EQ(n, c.points);
        EXPECT_EQ(step, c.stepAfter);
    }
    // A single point has no interval, and the step becomes twice the range. With 4 points it is 12
    // / (4 - 1) = 4.
    EXPECT_EQ(StepFromPoints(0, 12, 1), 24);
    EXPECT_EQ(StepFromPoints(0, 12, 4), 4);
    // A step that would give billions of points is refused, not allocated.
    double tiny = 1e-9;
    std::int64_t n = 0;
    EXPECT_FALSE(PointsFromStep(0, 1000, tiny, n));
    XYImageSettings huge;
    // The product of 1.6e19 points does not fit a signed 64-bit count, so no list is returned.
    huge.sizes[0] = huge.sizes[1] = 4000000000u;
    EXPECT_EQ(XYImageList(huge, {}), nullptr);
}

TEST(Mappers, PointOffsets) {
    // A grid of "Y" (2) and "X" (3): X changes fastest; a "Time" axis moves nothing.
    MapPointList grid;
    // Axes are matched by name regardless of case, "y" included. Index 11 of the 2 x 2 x 3 points
    // splits into Time 1, y 1 and X 2.
    grid.axes = {MapAxis{"Time", 0, {5, 6}}, MapAxis{"y", 0, {-5, 5}}, MapAxis{"X", 0, {-10, 0, 10}}};
    struct Case {
        std::int64_t index;
        double x, y;
    };
    for (const Case& c :
         {Case{0, -10, -5}, Case{1, 0, -5}, Case{2, 10, -5}, Case{3, -10, 5}, Case{11, 10, 5}}) {
        SCOPED_TRACE(c.index);
        // Offsets are added to the position passed in, and a coordinate without an axis keeps its
        // value, here z = 7.
        double p[3] = {100, 200, 7};
        ASSERT_TRUE(AddPointOffsets(grid, c.index, p));
        EXPECT_EQ(p[0], 100 + c.x);
        EXPECT_EQ(p[1], 200 + c.y);
        EXPECT_EQ(p[2], 7);
    }
    EXPECT_EQ(grid.axes[0].position, 1); // the index used is written back
    double p[3] = {0, 0, 0};
    // Valid indexes run from 0 to 11.
    EXPECT_FALSE(AddPointOffsets(grid, 12, p));
    // A list whose second axis is shorter: that axis moves nothing past its end.
    MapPointList list;
    list.mode = MapPointList::kList;
    list.axes = {MapAxis{"X", 0, {1, 2, 3}}, MapAxis{"Z", 0, {9}}};
    double q[3] = {0, 0, 0};
    ASSERT_TRUE(AddPointOffsets(list, 2, q));
    EXPECT_EQ(q[0], 3);
    EXPECT_EQ(q[2], 0);
}

TEST(Mappers, DistinctValuesOfAListAxis) {
    // Close values merge into one, so 10.001 disappears into 10. The result is sorted whatever the
    // input order.
    EXPECT_EQ(DistinctValues({0, 10, 10.001, 20}), (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(DistinctValues({20, 0, 20, 0}), (std::vector<double>{0, 20}));
    EXPECT_EQ(DistinctValues({3, 3}), (std::vector<double>{3}));
    EXPECT_TRUE(DistinctValues({}).empty());
}

} // namespace
} // namespace qor::multiwell
