// The plate view's arithmetic: the palette, the cells and the clicked cell, the scale labels.
#include <gtest/gtest.h>

#include "view_math.h"

namespace qor::multiwell {
namespace {

TEST(PlateView, PaletteStops) {
    struct Case {
        double x;
        Rgb colour;
    };
    const Case cases[] = {
        {-1, {255, 0, 255}},  {0, {255, 0, 255}},   {0.2, {0, 0, 255}}, {0.4, {0, 255, 255}},
        {0.6, {0, 255, 0}},   {0.8, {255, 255, 0}}, {1, {255, 0, 0}},   {7, {255, 0, 0}},
        {0.1, {127, 0, 255}}, // halfway between the first two stops: 127.5 + 0.49 truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(PaletteColour(c.x), c.colour);
    }
    EXPECT_EQ(ValueColour(5, 5, 5), PaletteColour(0)); // an empty range counts as 1 wide
    EXPECT_EQ(ValueColour(15, 10, 20), PaletteColour(0.5));
}

TEST(PlateView, CellsAndClicks) {
    // 12 x 8 in 400 x 300 with a text height of 13: the plate takes 340 pixels.
    const CellGeometry g = ComputeCells(400, 300, 13, 12, 8);
    EXPECT_EQ(g.plateWidth, 340);
    EXPECT_EQ(g.cellWidth, (340 + 12) / 13);
    EXPECT_EQ(g.cellHeight, (300 - 13 - 10) / 8);
    EXPECT_EQ(g.labelWidth, 340 - 12 * g.cellWidth);
    EXPECT_EQ(g.labelHeight, 300 - 8 * g.cellHeight);
    struct Case {
        int x, y;
        bool inside;
        int column, row;
    };
    const Case cases[] = {
        {1, 1, true, -1, -1},                // the corner
        {g.labelWidth + 1, 1, true, 0, -1},  // a column label
        {1, g.labelHeight + 1, true, -1, 0}, // a row label
        {g.labelWidth + 2 * g.cellWidth + 1, g.labelHeight + 1, true, 2, 0},
        {g.labelWidth + 12 * g.cellWidth + 1, g.labelHeight + 1, false, 12, 0}, // the scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x * 1000 + c.y);
        int column = 0, row = 0;
        EXPECT_EQ(ClickedCell(g, c.x, c.y, column, row), c.inside);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

TEST(PlateView, ScaleLabels) {
    // 0 ... 100 on 102 pixels: raw step 50 -> 5 x 10: labels 0, 50, 100.
    const auto labels = ScaleLabels(0, 100, 102);
    ASSERT_EQ(labels.size(), 2u); // the last label is dropped by the 0.3 margin
    EXPECT_EQ(labels[0].value, 0);
    EXPECT_EQ(labels[0].y, 102 - 0 - 3);
    EXPECT_EQ(labels[1].value, 50);
    EXPECT_EQ(labels[1].y, 102 - 50 - 3);
    // Equal values widened by 0.5 each side: one label on a short scale, a finer step on a tall one.
    EXPECT_EQ(ScaleLabels(-0.5, 0.5, 60).size(), 1u);
    EXPECT_EQ(ScaleLabels(-0.5, 0.5, 200).size(), 5u);
    EXPECT_TRUE(ScaleLabels(1, 1, 200).empty());
}

} // namespace
} // namespace qor::multiwell

TEST(PaneSplitter, SharesTheSpaceByWeight) {
    using qor::multiwell::SplitSizes;
    struct Case {
        const char* what;
        int space;
        std::vector<double> weights;
        std::vector<int> natural;
        std::vector<int> dragged; // empty: no bar moved
        std::vector<int> sizes;
        std::vector<double> weightsAfter;
        std::vector<int> saved = {}; // a named splitter's saved sizes (first layout)
    };
    const Case cases[] = {
        {"the first-run ratios 50:50", 400, {50, 50}, {}, {}, {200, 200}, {50, 50}},
        {"300:1 leaves the second part almost closed", 602, {300, 1}, {}, {}, {600, 10}, {300, 1}},
        {"a share is truncated", 100, {1, 2}, {}, {}, {33, 66}, {1, 2}},
        {"an unset weight counts as 1", 90, {-1, 2}, {}, {}, {30, 60}, {1, 2}},
        {"a zero weight keeps its natural size",
         300,
         {0, 1, 1},
         {100, 50, 50},
         {},
         {100, 100, 100},
         {0, 1, 1}},
        {"a moved bar turns the current sizes into weights",
         400,
         {1, 1},
         {},
         {100, 300},
         {100, 300},
         {100, 300}},
        {"a part closed by dragging still counts 1", 202, {1, 1}, {}, {0, 200}, {10, 200}, {1, 200}},
        {"less space than parts: nothing", 1, {1, 1}, {}, {}, {}, {1, 1}},
        {"saved sizes are taken and become the weights", 400, {1, 1}, {}, {}, {120, 10}, {120, 5}, {120, 5}},
        {"a part without a saved size keeps its share", 300, {1, 2}, {}, {}, {100, 250}, {1, 250}, {0, 250}},
    };
    for (const Case& c : cases) {
        std::vector<double> w = c.weights;
        EXPECT_EQ(c.sizes, SplitSizes(c.space, w, c.natural, c.dragged.empty() ? nullptr : &c.dragged,
                                      c.saved.empty() ? nullptr : &c.saved))
            << c.what;
        EXPECT_EQ(c.weightsAfter, w) << c.what;
    }
}
