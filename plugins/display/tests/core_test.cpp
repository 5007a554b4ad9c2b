// Drawing core: axis mapping, pen scaling, palettes, picture layout, ticks, picker text.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "qor/display/display.h"

using namespace qor;
using namespace qor::display;

namespace {

// Checks the display core's arithmetic and its off-screen drawing against numbers worked out by
// hand. The axis tests start from the view that Context() builds and then alter single fields, so
// their expected pixels derive from one 500 x 400 plot with margins of 10. Tests that draw call
// App() first, render into a ui::Bitmap through a ui::DC and read pixels back. The palette, tile,
// tick and picker text tests pass plain values to free functions and need no application object.
int argc_ = 1;
char arg0_[] = "display_core";
char* argv_[] = {arg0_, nullptr};
// Builds the application on the first call and returns the same object afterwards, since Qt allows
// one per process. QGuiApplication keeps references to argc and argv for its whole life, which is
// why argc_ and argv_ live at namespace scope and not inside this function.
QGuiApplication& App() {
    static QGuiApplication app(argc_, argv_);
    return app;
}

// Gives a plot from (100, 50) to (600, 450). The margins of 10 leave 480 x 380 pixels for data,
// starting at (110, 60); most expected coordinates below are that corner plus a share of those
// lengths.
CAreaDrawContext Context() {
    CAreaDrawContext c;
    c.plot = c.plotUnscaled = RECT{100, 50, 600, 450};
    for (int& m : c.margins)
        m = 10;
    c.viewLo[0] = 0, c.viewHi[0] = 1000;
    c.viewLo[1] = 100, c.viewHi[1] = -100; // 1-D views keep the top value first
    return c;
}

TEST(DrawContext, AxisMappingAndInverse) {
    CAreaDrawContext c = Context();
    int px = 0, py = 0;
    c.DataToDevice(500, 0, &px, &py);
    // Map(0, 500, 500 - 20) = 240, + 10 + 100
    EXPECT_EQ(350, px);
    // 0 lies halfway from 100 to -100, so Map gives half of 400 - 20 = 380, which is 190, added to
    // the top edge 50 and the margin 10.
    EXPECT_EQ(50 + 10 + 190, py);
    c.DataToDevice(0, 100, &px, &py);
    EXPECT_EQ(110, px);
    EXPECT_EQ(60, py);
    double x = 0, y = 0;
    // The way back takes the offsets off first: 350 - 110 = 240 of 480 is 500, and 250 - 60 = 190
    // of 380 is 0.
    c.DeviceToData(&x, &y, 350, 250);
    EXPECT_NEAR(500, x, 1e-9);
    EXPECT_NEAR(0, y, 1e-9);
    // equal view values land on the far edge; a degenerate plot gives the lower value back
    c.viewHi[0] = c.viewLo[0] = 7;
    // Either output pointer may be null when a caller needs one coordinate only.
    c.DataToDevice(3, 0, &px, nullptr);
    EXPECT_EQ(110 + 480, px);
    c.plot.right = c.plot.left;
    c.DeviceToData(&x, nullptr, 300, 0);
    EXPECT_EQ(7, x);
}

TEST(DrawContext, ValuesFarOutsideAHighZoomStayOnTheirSideOfThePlot) {
    // a view 1e-6 wide: the ends of a spectrum map millions of plot widths away, which no int
    // holds; they must still land left and right of the plot, never wrap or collapse together
    CAreaDrawContext c = Context();
    c.viewLo[0] = 128, c.viewHi[0] = 128 + 1e-6;
    struct Case {
        double x;
        bool right;
    } cases[] = {{0, false}, {127.9, false}, {128.1, true}, {1e6, true}, {-1e300, false}, {1e300, true}};
    // 127.9 is 0.1 / 1e-6 = 100000 view widths left of the edge, about 48 million pixels, which an
    // int still holds. 1e6 is about 1e12 widths away and has to be limited before the conversion
    // to int.
    for (const Case& t : cases) {
        int px = 0;
        c.DataToDevice(t.x, 0, &px, nullptr);
        if (t.right)
            EXPECT_GT(px, c.plot.right) << t.x;
        else
            EXPECT_LT(px, c.plot.left) << t.x;
        // room left to add offsets and to step a pixel either way without overflowing
        EXPECT_LT(std::abs(double(px)), 1e9) << t.x;
    }
    int inside = 0;
    // Limiting far values must not disturb points inside the view: 5e-7 is half of its width, so
    // the result is 240 + 10 + 100 = 350.
    c.DataToDevice(128 + 5e-7, 0, &inside, nullptr);
    EXPECT_EQ(350, inside);
}

TEST(DrawContext, LogarithmicAxisFloorsAtOneEMinusTwelve) {
    CAreaDrawContext c = Context();
    // Bit 0 of an axis's flags switches that axis to a logarithmic scale; Map and DeviceToData
    // must both honour it or the two would stop being inverses.
    c.axisFlags[0] = 1;
    c.viewLo[0] = 1e-12, c.viewHi[0] = 1;
    // 0 has no logarithm, so it is raised to 1e-12 and lands where that value does.
    EXPECT_EQ(c.Map(0, 0, 480), c.Map(0, 1e-12, 480));
    // The exponents run from -12 to 0, so -6 is the middle: half of 480.
    EXPECT_EQ(240, c.Map(0, 1e-6, 480));
    double x = 0;
    c.DeviceToData(&x, nullptr, 100 + 10 + 240, 0);
    EXPECT_NEAR(1e-6, x, 1e-12);
}

TEST(DrawContext, PrintScaleAndStackOffset) {
    CAreaDrawContext c = Context();
    // The print scale multiplies the margins, 10 * 2 = 20, while the plot rectangle is already in
    // device pixels. The stack offset shifts y alone. The point (0, 100) is the view's top left
    // corner, so just these offsets show in the result.
    c.printScale = 2;
    c.stackOffset = -30;
    int px = 0, py = 0;
    c.DataToDevice(0, 100, &px, &py);
    EXPECT_EQ(100 + 20, px);
    EXPECT_EQ(50 + 20 - 30, py);
}

TEST(DrawContext, ThousandthsOfAnInch) {
    CAreaDrawContext c;
    c.deviceX = 600;
    int v = 0;
    // Lengths are in 1/1000 inch: 40 * 600 / 1000 = 24. The sign is kept, so -1500 gives -900.
    c.ToDevicePixels(40, &v);
    EXPECT_EQ(24, v);
    c.ToDevicePixels(-1500, &v);
    EXPECT_EQ(-900, v);
    CGdiDrawHelper g;
    // With its resolution left unset, the helper gives 2 for 2500, as one pixel per inch with the
    // fraction dropped would.
    g.ToDevicePixels(2500, &v);
    EXPECT_EQ(2, v);
}

TEST(DrawContext, PensScaleFromScreenToPrinterAndColoursFilter) {
    App();
    ui::Bitmap bmp(64, 64);
    auto dc = ui::DC::fromBitmap(bmp);
    CGdiDrawHelper g;
    EXPECT_EQ(kFail, g.SelectTools(nullptr, nullptr, nullptr, nullptr)); // no output context
    g.output = dc.get();
    g.screenX = g.screenY = 96;
    g.deviceX = g.deviceY = 600;
    g.outputFlags = AREA_PAINT_PRINT;
    LOGPEN pen;
    pen.lopnWidth.x = 1;
    pen.lopnColor = 0xFFFFFF;
    // SelectTools writes the converted values back into the caller's record as well as selecting
    // them, so a pen passed twice would be scaled twice.
    ASSERT_EQ(kOk, g.SelectTools(&pen, nullptr, nullptr, nullptr));
    EXPECT_EQ(6, pen.lopnWidth.x); // 1 * 600 / 96
    EXPECT_EQ(6, pen.lopnWidth.y); // width 0 counts as 1
    EXPECT_EQ(0u, pen.lopnColor);  // white prints black
    EXPECT_EQ(6, dc->pen().lopnWidth.x);
    LOGFONT font;
    font.lfHeight = -12;
    g.SelectTools(nullptr, &font, nullptr, nullptr);
    // Fonts scale by the same ratio and keep their negative sign: -12 * 600 / 96 = -75.
    EXPECT_EQ(-75, font.lfHeight);
    g.outputFlags = AREA_PAINT_MONO;
    // FilterColor goes by the output flags in force at the call. In monochrome pure red turns
    // black, while the grey 0x808080 passes unchanged.
    EXPECT_EQ(0u, g.FilterColor(0x0000FF));
    EXPECT_EQ(0x808080u, g.FilterColor(0x808080));
    // restoring puts back what was selected before the first selection
    g.RestoreTools();
    EXPECT_NE(6, dc->pen().lopnWidth.x);
}

TEST(DrawContext, FrameRectDrawsEveryPixelOfTheOutline) {
    App();
    ui::Bitmap bmp(40, 30);
    {
        // The inner scope destroys the DC before the pixels are read, so that drawing has ended by
        // then.
        auto dc = ui::DC::fromBitmap(bmp);
        dc->FillSolidRect(RECT{0, 0, 40, 30}, 0xFFFFFF);
        CGdiDrawHelper g;
        g.output = dc.get();
        // Equal screen and device resolutions keep the pen one pixel wide; a scaled pen would
        // spill over the outline checked below.
        g.screenX = g.screenY = g.deviceX = g.deviceY = 96;
        LOGPEN pen;
        pen.lopnWidth.x = 1;
        pen.lopnColor = 0x0000FF;
        const RECT r{5, 4, 25, 20};
        ASSERT_EQ(kOk, g.FrameRect(&r, &pen));
    }
    // the outline of {5, 4, 25, 20}: columns 5 and 24, rows 4 and 19, corners included, and
    // nothing inside or outside it
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool edge =
                (x >= 5 && x <= 24 && (y == 4 || y == 19)) || (y >= 4 && y <= 19 && (x == 5 || x == 24));
            EXPECT_EQ(edge ? 0x0000FFu : 0xFFFFFFu, bmp.pixel(x, y)) << x << "," << y;
        }
}

TEST(DrawContext, LabelsRegisterAndReplace) {
    App();
    ui::Bitmap bmp(200, 100);
    auto dc = ui::DC::fromBitmap(bmp);
    CAreaDrawContext c;
    c.output = c.attribute = dc.get();
    c.labelsEnabled = true;
    c.DrawLabel(dc.get(), 10, 10, "abc", 0x10, 2); // into an empty table: added
    ASSERT_EQ(1u, c.labels.size());
    // The flag 0x10 overwrites the newest entry instead of growing the table, so both the item
    // number and the rectangle must change: left goes from 10 to 50.
    c.DrawLabel(dc.get(), 50, 10, "def", 0x10, 3); // replaces the last
    ASSERT_EQ(1u, c.labels.size());
    EXPECT_EQ(3, c.labels[0].item);
    EXPECT_EQ(50, c.labels[0].left);
    c.DrawLabel(dc.get(), 10, 40, "ghi", 0x8, 4); // written, not registered
    c.DrawLabel(dc.get(), 10, 60, "jkl", 0x2, 5); // registered, not written
    // Of the two calls above, the one with 0x2 adds an entry, at the end of the table: 1 + 1 = 2.
    ASSERT_EQ(2u, c.labels.size());
    EXPECT_EQ(5, c.labels[1].item);
}

TEST(DrawContext, BoxCornersFollowTheFractionsAndRefuseADegeneratePlot) {
    CAreaDrawContext c = Context(); // plot 500 x 400 at (100, 50)
    POINT k[4];
    double* coefficients = nullptr;
    c.GetBoxCorners(k, &coefficients);
    // The pointer returned is the context's own array, not a copy, so writing through it would
    // change the box.
    EXPECT_EQ(c.box, coefficients);
    // The fractions apply to the whole plot, margins ignored: 100 + 0.5 * 500 = 350. The x end is
    // 100 + 0.95 * 500 = 575 and 50 + 0.72 * 400 = 338.
    EXPECT_EQ(350, k[0].x); // origin (0.5, 0.5)
    EXPECT_EQ(250, k[0].y);
    EXPECT_EQ(575, k[1].x); // x end (0.95, 0.72)
    EXPECT_EQ(338, k[1].y);
    // a dragged origin: fractions from the point, its depth kept
    k[0] = POINT{200, 150};
    // Bit i of the mask selects corner i, whose triple starts at box[3 * i]. The inverse of the
    // projection gives (200 - 100) / 500 = 0.2 and (150 - 50) / 400 = 0.25; a point has no depth,
    // so box[2] stays.
    ASSERT_EQ(kOk, c.SetBoxCorners(k, nullptr, 0x1));
    EXPECT_DOUBLE_EQ(0.2, c.box[0]);
    EXPECT_DOUBLE_EQ(0.25, c.box[1]);
    EXPECT_DOUBLE_EQ(0, c.box[2]);
    EXPECT_DOUBLE_EQ(0.95, c.box[3]); // not in the mask
    const double triple[4][3] = {{}, {}, {}, {0.4, 0.1, 0.3}};
    // Triples are taken as fractions directly. Mask 0x8 reads row 3 and fills box[9] to box[11],
    // so the empty rows before it are ignored.
    ASSERT_EQ(kOk, c.SetBoxCorners(nullptr, triple, 0x8));
    EXPECT_DOUBLE_EQ(0.3, c.box[11]);
    ASSERT_EQ(kOk, c.SetBoxCorners(nullptr, nullptr, 0xFFFFFFFFu)); // the default box again
    EXPECT_DOUBLE_EQ(0.5, c.box[0]);
    EXPECT_DOUBLE_EQ(0.05, c.box[10]);
    // A plot without width would mean dividing by zero to get the fractions, so the call fails and
    // leaves the box as it was.
    c.plot.right = c.plot.left;
    EXPECT_EQ(kFail, c.SetBoxCorners(k, nullptr, 0x1));
    EXPECT_DOUBLE_EQ(0.5, c.box[0]);
}

TEST(DrawContext, BoxOutlineIsTheHullOfTheProjectedCorners) {
    CAreaDrawContext c = Context();
    c.plotUnscaled = c.plot;
    for (int& m : c.margins)
        m = 0;
    for (int i = 0; i < 3; ++i)
        c.viewLo[i] = 0, c.viewHi[i] = 10;
    POINT outline[6];
    BoxSilhouette(c, outline);
    // six distinct corners of the box; the origin and the corner opposite lie inside
    std::vector<std::pair<int, int>> seen;
    for (const POINT& p : outline)
        seen.push_back({p.x, p.y});
    std::sort(seen.begin(), seen.end());
    // std::unique drops neighbouring duplicates only, hence the sort before it; an end that does
    // not move means that the six points differ.
    EXPECT_EQ(seen.end(), std::unique(seen.begin(), seen.end()));
    int ox = 0, oy = 0, fx = 0, fy = 0;
    c.ProjectPoint(0, 0, 0, &ox, &oy, nullptr);
    c.ProjectPoint(10, 10, 10, &fx, &fy, nullptr);
    for (const POINT& p : outline) {
        EXPECT_FALSE(p.x == ox && p.y == oy);
        EXPECT_FALSE(p.x == fx && p.y == fy);
    }
    // every projected corner lies inside the outline (convex, one turning direction)
    for (int k = 0; k < 8; ++k) {
        int px = 0, py = 0;
        // The three bits of k pick the low or high end of each axis, which runs through the eight
        // corners of the box.
        c.ProjectPoint((k & 1) ? 10 : 0, (k & 2) ? 10 : 0, (k & 4) ? 10 : 0, &px, &py, nullptr);
        int sign = 0;
        for (int i = 0; i < 6; ++i) {
            const POINT a = outline[i], b = outline[(i + 1) % 6];
            // The cross product's sign tells on which side of the edge from a to b the point lies.
            // The cast widens the products to long long before they can overflow.
            const long long cr = (long long)(b.x - a.x) * (py - a.y) - (long long)(b.y - a.y) * (px - a.x);
            if (cr == 0) continue;
            // The first nonzero sign sets the direction, so the outline may run either way round.
            // A corner lying on the edge's line gives 0 and has no side.
            if (sign == 0) sign = cr > 0 ? 1 : -1;
            EXPECT_EQ(sign, cr > 0 ? 1 : -1) << k;
        }
    }
}

TEST(DrawContext, TrackedLabelIsHighlightedAndTheOthersMarked) {
    App();
    ui::Bitmap bmp(200, 100);
    auto dc = ui::DC::fromBitmap(bmp);
    CAreaDrawContext c;
    c.labels.push_back(LabelItem{10, 10, 50, 20, 1, 0, 0, 0});
    c.labels.push_back(LabelItem{80, 10, 90, 60, 2, 0, 0x4, 0}); // vertical: marked on its right edge
    c.DrawLabelMarks(dc.get(), -1, false);
    // A plain label is marked along its bottom edge, y = 20, and the vertical one along its right
    // edge, x = 90.
    EXPECT_EQ(0xFF7F7Fu, bmp.pixel(30, 20));
    EXPECT_EQ(0xFF7F7Fu, bmp.pixel(90, 30));
    EXPECT_EQ(-1, c.currentLabel);
    // within the label grown by 2 pixels right and down
    EXPECT_TRUE(c.TrackLabel(dc.get(), 52, 22));
    EXPECT_EQ(0, c.currentLabel);
    EXPECT_EQ(0x0F0FFFu, bmp.pixel(30, 20));
    // One pixel past the grown edge, 50 + 2, the label is let go: currentLabel returns to -1 and
    // its mark is repainted in the plain colour.
    EXPECT_FALSE(c.TrackLabel(dc.get(), 53, 22));
    EXPECT_EQ(-1, c.currentLabel);
    EXPECT_EQ(0xFF7F7Fu, bmp.pixel(30, 20));
    EXPECT_TRUE(c.TrackLabel(dc.get(), 85, 40));
    EXPECT_EQ(1, c.currentLabel);
}

// One expected palette entry. The bytes stand in the order of PaintBitmap's colour table, blue
// first, not in that of a COLORREF.
struct PaletteCase {
    std::uint32_t type;
    int entry;
    std::uint8_t b, g, r;
};

TEST(Palette, Tables) {
    const PaletteCase cases[] = {
        {0, 0, 0, 0, 0},         {0, 200, 200, 200, 200}, {1, 255, 255, 255, 255}, {2, 0, 0, 0, 0},
        {2, 255, 255, 255, 255}, {2, 36, 255, 0, 0}, // s = 1 starts at a = 36: pure blue
        {3, 100, 0, 200, 100},   {3, 200, 144, 255, 200}, {4, 200, 200, 144, 255}, {9, 100, 155, 100, 0},
        {12, 3, 3, 192, 131},
    };
    for (const auto& c : cases) {
        // Word 0 is the channel mask, here with all three channels on, and word 1 the table type.
        // The 50s are neutral settings that leave the table unchanged: type 0, entry 200 stays
        // 200.
        std::uint32_t fc[11] = {7, c.type, 50, 50, 50, 50, 50, 50, 50, 50, 0};
        PaintBitmap p;
        BuildPalette(fc, p);
        EXPECT_EQ(c.b, p.colors[c.entry][0]) << "type " << c.type << " entry " << c.entry;
        EXPECT_EQ(c.g, p.colors[c.entry][1]) << "type " << c.type << " entry " << c.entry;
        EXPECT_EQ(c.r, p.colors[c.entry][2]) << "type " << c.type << " entry " << c.entry;
    }
}

TEST(Palette, MaskNegativeBrightnessContrast) {
    // Bit 0x1 keeps red and 0x8 inverts. The mask has to come first: inverting before masking
    // would leave blue and green at 0 instead of 255.
    std::uint32_t fc[11] = {0x1 | 0x8, 0, 50, 50, 50, 50, 50, 50, 50, 50, 0};
    PaintBitmap p;
    BuildPalette(fc, p);
    // red only, then inverted: blue and green 255, red 255 - i
    EXPECT_EQ(255, p.colors[10][0]);
    EXPECT_EQ(255, p.colors[10][1]);
    EXPECT_EQ(245, p.colors[10][2]);
    std::uint32_t bright[11] = {7, 0, 75, 50, 50, 50, 50, 50, 50, 50, 0};
    BuildPalette(bright, p);
    // b = 384, c = 256: 384 - 256 + 255 * v / 255 = 128 + v, limited
    EXPECT_EQ(128, p.colors[0][0]);
    // 128 + 200 = 328 does not fit a byte; it stops at 255 instead of wrapping to 72.
    EXPECT_EQ(255, p.colors[200][0]);
}

TEST(Picture, LayoutRowsBottomUpAndBlitPixels) {
    App();
    PaintBitmap p;
    ASSERT_TRUE(PreparePicture(p, RECT{0, 0, 10, 3}, kDefaultFlagColor));
    // The width 10 is rounded down to 8. With a multiple of 4, a row of 3-byte pixels is a
    // multiple of 4 bytes (8 * 3 = 24), as device-independent bitmaps require, and needs no
    // padding.
    EXPECT_EQ(8, p.width); // a multiple of 4
    EXPECT_EQ(3, p.height);
    EXPECT_EQ(8u * 3 * 3, p.pixels.size());
    EXPECT_EQ(40u, p.header.biSize);
    EXPECT_EQ(24, p.header.biBitCount);
    // bottom row: blue; top row: red (bytes are blue, green, red)
    for (int x = 0; x < 8; ++x)
        p.Row(0)[3 * x] = 255, p.Row(2)[3 * x + 2] = 255;
    ui::Bitmap bmp(8, 3);
    auto dc = ui::DC::fromBitmap(bmp);
    BlitPicture(*dc, p, RECT{0, 0, 8, 3}, AREA_PAINT_SCREEN);
    // Ends the drawing before the bitmap is read.
    dc.reset();
    EXPECT_EQ(0x0000FFu, bmp.pixel(3, 0));                                // COLORREF red at the top
    EXPECT_EQ(0xFF0000u, bmp.pixel(3, 2));                                // blue at the bottom
    // A width of 3 would round down to 0, so there is no picture to prepare.
    EXPECT_FALSE(PreparePicture(p, RECT{0, 0, 3, 3}, kDefaultFlagColor)); // narrower than 4
}

TEST(Tiles, GridAndTileRectangles) {
    struct Case {
        int n, w, h, columns, rows;
    } cases[] = {{1, 600, 300, 1, 1},
                 {6, 600, 300, 3, 2},
                 {16, 400, 400, 4, 4},
                 {3, 300, 600, 1, 3},
                 {5, 400, 400, 2, 3}};
    for (const auto& c : cases) {
        // The grid follows the shape of the area: three tiles in a tall 300 x 600 area are stacked
        // in one column. It may have cells to spare, as 5 tiles in a square get 2 x 3 = 6.
        const TileGrid g = ComputeTileGrid(c.n, c.w, c.h);
        EXPECT_EQ(c.columns, g.columns) << c.n;
        EXPECT_EQ(c.rows, g.rows) << c.n;
    }
    const TileGrid g = ComputeTileGrid(6, 600, 300);
    // Tiles are numbered along the rows: 4 / 3 = 1 is the row and 4 % 3 = 1 the column. Each tile
    // is 200 x 150, so this one starts at 10 + 200 and 20 + 150.
    const RECT t = TileRect(RECT{10, 20, 610, 320}, g, 4); // row 1, column 1
    EXPECT_EQ(210, t.left);
    EXPECT_EQ(170, t.top);
    EXPECT_EQ(410, t.right);
    EXPECT_EQ(320, t.bottom);
}

// One call of ComputeAxisTicks and its result. A fixed step of 0 lets the function choose the
// step, and an empty label list means that the labels are not compared.
struct TickCase {
    double min, max;
    int length, height;
    bool vertical;
    double fixed;
    double step;
    std::string exponent;
    std::vector<std::string> labels;
};

TEST(AxisTicks, StepsLabelsAndExponent) {
    const TickCase cases[] = {
        {0, 1000, 500, 12, false, 0, 200, "", {"0", "200", "400", "600", "800", "1 000"}},
        {0, 10000, 500, 12, false, 1440, 1440, "", {}},
        {0, 100000, 500, 12, false, 12000, 12000, "x10^3", {}},
        {0.00001,
         0.00005,
         500,
         12,
         false,
         0,
         0.000005,
         "x10^-6",
         {"10", "15", "20", "25", "30", "35", "40", "45", "50"}},
        {0, 0.1, 500, 12, false, 0.012, 0.012, "", {}},
    };
    for (const auto& c : cases) {
        const AxisTicks t = ComputeAxisTicks(c.min, c.max, c.length, c.height, c.vertical, false, c.fixed);
        // The tolerance is relative because the steps range from 0.000005 to 12000; one absolute
        // bound could not suit both.
        EXPECT_NEAR(c.step, t.step, c.step * 1e-9) << c.max;
        EXPECT_EQ(c.exponent, t.exponent) << c.max;
        if (!c.labels.empty()) {
            EXPECT_EQ(c.labels, t.labels) << c.max;
        }
    }
    // unfixed raw steps: 1440 rounds to 2000 (p = 3, no exponent), 12000 to 20000 (x10^3)
    AxisTicks a = ComputeAxisTicks(0, 14400, 500, 12, false, false);
    EXPECT_EQ(2000, a.step);
    EXPECT_EQ("", a.exponent);
    EXPECT_EQ("2 000", a.labels[1]);
    AxisTicks b = ComputeAxisTicks(0, 120000, 500, 12, false, false);
    EXPECT_EQ(20000, b.step);
    EXPECT_EQ("x10^3", b.exponent);
    // The labels are divided by the power shown in the exponent: 20000 / 10^3 = 20.
    EXPECT_EQ((std::vector<std::string>{"0", "20", "40", "60", "80", "100", "120"}), b.labels);
    AxisTicks c = ComputeAxisTicks(0, 0.12, 500, 12, false, false);
    // p is the step's power of ten, -2 for 0.02. That is still written out in the labels, without
    // an exponent.
    EXPECT_EQ(-2, c.p);
    EXPECT_EQ("0.02", c.labels[1]);
    // A range of no width and an axis only 9 pixels long both give no labels, so a caller must not
    // index the list unchecked.
    EXPECT_TRUE(ComputeAxisTicks(5, 5, 500, 12, false, false).labels.empty());
    EXPECT_TRUE(ComputeAxisTicks(0, 1, 9, 12, false, false).labels.empty());
    EXPECT_EQ("1 000 000", GroupDigits("1000000"));
    // The sign does not count as a digit: -100 has three and gets no space, -1000 has four and
    // gets one.
    EXPECT_EQ("-100", GroupDigits("-100"));
    EXPECT_EQ("-1 000", GroupDigits("-1000"));
}

TEST(PickerText, FormatAndParse) {
    LOGPEN pen;
    pen.lopnStyle = 2;
    pen.lopnWidth.x = 3;
    pen.lopnColor = 0xA5;
    // The record is written byte by byte as two hex digits each, so 16 bytes give 32 characters.
    // Style 2 is the byte 0x02, written "20", and the colour in the last four bytes starts at
    // character 24.
    const std::string t = FormatValueText(&pen, sizeof pen, nullptr);
    ASSERT_EQ(32u, t.size());
    EXPECT_EQ("20000000", t.substr(0, 8));
    EXPECT_EQ("5A000000", t.substr(24, 8)); // 0xA5: low nibble first
    LOGPEN back;
    ParseValueText(t.c_str(), &back, sizeof back, nullptr);
    EXPECT_EQ(0, std::memcmp(&pen, &back, sizeof pen));
    // a short text leaves the rest zero; an extra word follows the record
    LOGBRUSH b;
    b.lbHatch = 7;
    // "1F" is one byte with its low nibble first, so it reads as 0xF1. The earlier hatch of 7 must
    // be cleared, since the text does not reach that field.
    ParseValueText("1F", &b, sizeof b, nullptr);
    EXPECT_EQ(0xF1u, b.lbStyle);
    EXPECT_EQ(0u, b.lbHatch);
    std::uint32_t colour = 0x00123456, extra = 0;
    LOGFONT f;
    f.lfHeight = -10;
    const std::string ft = FormatValueText(&f, sizeof f, &colour);
    // 60 bytes of font and 4 of colour make 64, or 128 characters.
    EXPECT_EQ(128u, ft.size());
    LOGFONT g;
    ParseValueText(ft.c_str(), &g, sizeof g, &extra);
    EXPECT_EQ(-10, g.lfHeight);
    EXPECT_EQ(colour, extra);
    EXPECT_EQ(24u, FormatValueText(&b, PickerRecordSize(2), nullptr).size());
    EXPECT_EQ(8u, FormatValueText(&colour, PickerRecordSize(3), nullptr).size());
    // A kind without a record has size 0.
    EXPECT_EQ(0u, PickerRecordSize(4));
    EXPECT_EQ(15, FillIndexFromBrush(LOGBRUSH{1, 0, 0}));
    // A hatched brush's index is its hatch plus one, 2 + 1 = 3, and BrushFromFillIndex undoes this
    // below.
    EXPECT_EQ(3, FillIndexFromBrush(LOGBRUSH{2, 0, 2}));
    EXPECT_EQ(2u, BrushFromFillIndex(3, 5).lbStyle);
    EXPECT_EQ(2u, BrushFromFillIndex(3, 5).lbHatch);
}

} // namespace
