/*
 * Checks how the XY map turns its shape settings into stage axes, grid points and absolute
 * positions. Each test writes the settings through Shape and then makes the calls of a
 * measurement: ClaimAxes or PrepareAxes agree on ranges and counts, Start opens the map,
 * AdjustPoint answers for single points and Finish closes it. AdjustPoint is called only after a
 * Start. The axis arrays are read and rewritten in place, so the tests compare them after the
 * call, along with the settings the map itself changes.
 */
#include <cmath>
#include <set>
#include <utility>

#include "qor/services/spectrometer.h"
#include "stage_fixture.h"

namespace qor::test {
namespace {

using sim::StageModel;

class XyMap : public StageFixture {
protected:
    XyMap() {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorXYStage"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorInstrument"});
    }
    IQorModificator* Map() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Modificator.XY", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorModificator*>(o);
    }
    // Points into the map's own parameter, so a test can set a value through it and later read
    // what the map wrote there.
    template <class T> T* P(const char* name, std::uint32_t type) { return Param<T>(Map(), name, type); }
    // The rectangle holds six values: x and y start, x and y end, x and y step. It is copied
    // without a length check, so pass no more than six. The third entry of "VideoSizes" is not
    // touched here.
    void Shape(std::uint32_t mode, std::vector<double> rect, std::uint32_t nx, std::uint32_t ny,
               std::vector<double> points = {}) {
        *P<std::uint32_t>("VideoMode", PARAM_UINT32) = mode;
        std::copy(rect.begin(), rect.end(), P<double>("VideoRect", PARAM_DOUBLE));
        std::uint32_t* sizes = P<std::uint32_t>("VideoSizes", PARAM_UINT32);
        sizes[0] = nx;
        sizes[1] = ny;
        *P<std::vector<double>>("VideoPoints", PARAM_DOUBLE | PARAM_ARRAY) = std::move(points);
    }
    // The grid points the map keeps: AdjustPoint for every (ix, iy) after Start.
    std::set<std::pair<int, int>> Kept(int nx, int ny, std::uint32_t state = 0) {
        const char* names[2] = {"x", "y"};
        std::int32_t sizes[2] = {nx, ny};
        double from[2] = {0, 0}, to[2] = {0, 0};
        EXPECT_EQ(Map()->Start(W(&state), W(names), 0, W(sizes), W(from), W(to), 2, 0, 0, 0), kOk);
        std::set<std::pair<int, int>> kept;
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) {
                std::int32_t at[2] = {ix, iy};
                // The nominal position is zero for all points, so whether one is kept can depend
                // only on its indices and the stored shape.
                double nominal[2] = {0, 0}, position[2] = {0, 0};
                if (Succeeded(
                        Map()->AdjustPoint(W(&state), W(names), W(at), W(sizes), W(nominal), W(position), 2)))
                    kept.insert({ix, iy});
            }
        return kept;
    }
    // Start, AdjustPoint and Finish take their arrays as plain words. The type is lost on the way,
    // so each array must have the element type and the length the map expects, and must live
    // through the call.
    static Word W(const void* p) { return reinterpret_cast<Word>(p); }
};

TEST_F(XyMap, ClaimsTheAxesByShape) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t nx, ny;
        std::vector<double> points;
        std::int32_t sizeX, sizeY;
        std::uint32_t setX, setY; // flag bits that must be set
        std::int32_t linkY;       // index the y axis is linked to
    };
    // In mode 0 seven values make three pairs, so both axes get size 3 and y shares index 0 with
    // x. Mode 3 also links y to x: both take 7 and the 5 is ignored. Modes 1 and 5 keep a single
    // axis, giving 10 by 1 and 1 by 5.
    const Case cases[] = {
        {0, 10, 5, {1, 2, 3, 4, 5, 6, 7}, 3, 3, 0x5C00, 0x5C00, 0}, // an odd last value is no pair
        {1, 10, 5, {}, 10, 1, 0, 0x5400, 1},
        {2, 10, 5, {}, 10, 5, 0, 0, 1},
        {3, 7, 5, {}, 7, 7, 0x400, 0, 0},
        {4, 0, 100000, {}, 1, 16536, 0, 0, 1}, // sizes from a peer are kept within the grid limits
        {5, 10, 5, {}, 1, 5, 0x5400, 0, 1},
    };
    Sim(StageModel::kTango);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Shape(c.mode, {-10, -20, 30, 40, 0, 0}, c.nx, c.ny, c.points);
        // The capital "Y" must be recognised like "y". "Spectro" is no stage axis and carries its
        // own size and range to show that they survive.
        const char* names[3] = {"x", "Y", "Spectro"};
        std::int32_t sizes[3] = {0, 0, 9}, links[3] = {0, 1, 2};
        std::uint32_t use[3] = {1, 1, 1}, state = 0;
        double from[3] = {0, 0, 5}, to[3] = {0, 0, 6}, step[3] = {0, 0, 0};
        ASSERT_EQ(Map()->ClaimAxes(&state, names, sizes, links, use, from, to, step, 3), kOk);
        EXPECT_EQ(sizes[0], c.sizeX);
        EXPECT_EQ(sizes[1], c.sizeY);
        // Only the listed bits are required, others may be set as well; a 0 in the table demands
        // nothing.
        EXPECT_EQ(use[0] & c.setX, c.setX);
        EXPECT_EQ(use[1] & c.setY, c.setY);
        EXPECT_EQ(use[0] & 0x12002, 0x12002u); // no video data: the stage axes are not moved
        EXPECT_EQ(links[1], c.linkY);
        EXPECT_EQ(std::vector<double>(from, from + 3), (std::vector<double>{-10, -20, 5}));
        EXPECT_EQ(std::vector<double>(to, to + 3), (std::vector<double>{30, 40, 6}));
        EXPECT_EQ(sizes[2], 9); // other axes are left alone
        EXPECT_EQ(use[2], 1u);
        EXPECT_TRUE(state & 0x80000); // no line scanner without video data
    }
}

TEST_F(XyMap, WithoutVideoTheAxesAreOfferedWhenTheMapAsksForThem) {
    // No video image: the stage axes are hidden (flag 0x2) unless "Always show XY" (axis flag
    // 0x40000) or a line scanner (process flag 0x40000) asks for them.
    struct Case {
        std::uint32_t axisFlags, state;
        // The expected state of flag 0x2 on both axes: either request alone is enough to clear it.
        bool hidden;
    } cases[] = {{1, 0, true}, {1 | 0x40000, 0, false}, {1, 0x40000, false}};
    Sim(StageModel::kTango);
    Shape(2, {0, 0, 20, 20, 0, 0}, 3, 3, {});
    for (const Case& c : cases) {
        const char* names[2] = {"x", "y"};
        std::int32_t sizes[2] = {0, 0}, links[2] = {0, 1};
        std::uint32_t use[2] = {c.axisFlags, c.axisFlags}, state = c.state;
        double from[2] = {0, 0}, to[2] = {0, 0}, step[2] = {0, 0};
        ASSERT_EQ(Map()->ClaimAxes(&state, names, sizes, links, use, from, to, step, 2), kOk);
        EXPECT_EQ((use[0] & 0x2) != 0, c.hidden) << std::hex << c.axisFlags << " " << c.state;
        EXPECT_EQ((use[1] & 0x2) != 0, c.hidden) << std::hex << c.axisFlags << " " << c.state;
        // The size is filled in even for hidden axes.
        EXPECT_EQ(sizes[0], 3);
    }
}

TEST_F(XyMap, PrepareCopiesTheRangesBackAndLimitsTheCounts) {
    Sim(StageModel::kTango);
    // The rectangle starts as zeros, so the values found in it afterwards can only come from
    // PrepareAxes.
    Shape(2, {0, 0, 0, 0, 0, 0}, 10, 5);
    const char* names[2] = {"x", "y"};
    std::int32_t sizes[2] = {3, 4}, links[2] = {0, 1};
    // Flag 0x100 makes the step decide the count: x runs from 0 to 100 by 10, which is 11 points
    // with both ends. The y axis lacks the flag and keeps its 4.
    std::uint32_t use[2] = {0x101, 0x1}, state = 0;
    double from[2] = {0, 5}, to[2] = {100, 1e9}, step[2] = {10, 0};
    ASSERT_EQ(Map()->PrepareAxes(&state, names, sizes, links, use, from, to, step, 2), kOk);
    const double* rect = P<double>("VideoRect", PARAM_DOUBLE);
    const std::uint32_t* s = P<std::uint32_t>("VideoSizes", PARAM_UINT32);
    EXPECT_EQ(std::vector<double>(rect, rect + 6), (std::vector<double>{0, 5, 100, 1e9, 10, 0}));
    EXPECT_EQ(s[0], 11u);
    EXPECT_EQ(s[1], 4u);
    use[1] = 0x101;
    // From 5 to 1e9 by 1e-3 the count is too large for a 32-bit number, so the limit 16536 must be
    // stored rather than a wrapped value.
    step[1] = 1e-3; // a million points: limited
    ASSERT_EQ(Map()->PrepareAxes(&state, names, sizes, links, use, from, to, step, 2), kOk);
    EXPECT_EQ(s[1], 16536u);
}

TEST_F(XyMap, EllipseDropsTheCornersPolygonKeepsItsOutline) {
    Sim(StageModel::kTango);
    Shape(4, {0, 0, 90, 40, 0, 0}, 10, 5);
    // The count below is 2 + 8 + 10 + 8 + 2 = 30 of the 50 grid points.
    const auto ellipse = Kept(10, 5);
    // Rows 0 and 4 keep their two middle points, rows 1 and 3 all but the ends, row 2 all.
    EXPECT_EQ(ellipse.size(), 30u);
    for (auto corner : {std::pair{0, 0}, {9, 0}, {0, 4}, {9, 4}, {0, 1}, {3, 0}})
        EXPECT_FALSE(ellipse.count(corner)) << corner.first << "," << corner.second;
    for (auto in : {std::pair{4, 0}, {5, 4}, {0, 2}, {9, 2}, {1, 1}})
        EXPECT_TRUE(ellipse.count(in)) << in.first << "," << in.second;

    // A right triangle (vertices given out of path order): the vertices and the legs are kept,
    // the far corner is not.
    Shape(6, {0, 0, 0, 0, 0, 0}, 10, 5, {0, 0, 0, 40, 90, 0});
    const auto triangle = Kept(10, 5);
    for (auto in : {std::pair{0, 0}, {9, 0}, {0, 4}, {5, 0}, {0, 2}})
        EXPECT_TRUE(triangle.count(in)) << in.first << "," << in.second;
    for (auto out : {std::pair{9, 4}, {9, 3}, {5, 4}})
        EXPECT_FALSE(triangle.count(out)) << out.first << "," << out.second;
    // The rectangle was given as zeros; the map has replaced it with the bounding box of the
    // vertices.
    const double* rect = P<double>("VideoRect", PARAM_DOUBLE);
    EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{0, 0, 90, 40}));

    // Two vertices make no polygon: nothing is filtered.
    Shape(6, {0, 0, 0, 0, 0, 0}, 10, 5, {0, 0, 90, 40});
    EXPECT_EQ(Kept(10, 5).size(), 50u);
}

TEST_F(XyMap, ALineScanOverARectangleThatIsNoNumberIsRefusedAndKeepsTheRegion) {
    IQorObject* spectro = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectro, nullptr, nullptr), kOk);
    const double limits[4] = {0, 0, 100, 100}, scanner[2] = {1, 1};
    // Only the limits and the scanner are given, the rest stays null. The limits span 100 in each
    // direction, the width that the rectangles below are measured against.
    static_cast<IQorSpectrometer*>(spectro)->SetVideoCalibration(limits, nullptr, nullptr, scanner, nullptr);
    // The rectangle is a shared, saved setting: "nan" or "inf" in it gives no pixel count.
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<std::vector<double>> rects = {
        {nan, 0, 100, 100, 0, 0}, {0, 0, inf, 100, 0, 0}, {0, 0, 50, 100, 0, 0}};
    for (std::size_t k = 0; k < rects.size(); ++k) {
        SCOPED_TRACE(k);
        Shape(2, rects[k], 10, 10);
        const char* names[2] = {"x", "y"};
        // The region is first pixel, last pixel and binning: all 100 pixels, unbinned. Start
        // rewrites it in place, so after a refusal it must still hold these values.
        std::int32_t sizes[2] = {10, 10}, region[3] = {0, 99, 1};
        std::uint32_t state = 0x40000; // a line scanner along the map
        double from[2] = {0, 0}, to[2] = {0, 0};
        const HResult r = Map()->Start(W(&state), W(names), 0, W(sizes), W(from), W(to), 2, 0, W(region), 0);
        if (k < 2) {
            EXPECT_EQ(r, kFail);
            EXPECT_EQ(std::vector<std::int32_t>(region, region + 3), (std::vector<std::int32_t>{0, 99, 1}));
        } else {
            // Half the calibrated width: the middle half of the pixels, binned to the 10 points.
            EXPECT_EQ(r, kOk);
            // A width of 50 out of 100 takes 50 of the 100 pixels. Centred, these are 25 to 74,
            // and 50 pixels over 10 points give a binning of 5.
            EXPECT_EQ(std::vector<std::int32_t>(region, region + 3), (std::vector<std::int32_t>{25, 74, 5}));
        }
    }
}

TEST_F(XyMap, PositionsAreRelativeToTheStartAndTheLaserSpotAndTheJoystickIsLocked) {
    Sim(StageModel::kTango);
    IQorController* stage = Stage(2);
    // A start away from zero shows whether the map adds its offsets to the place where the stage
    // stands.
    S().SetPosition(0, 1000);
    S().SetPosition(1, 2000);
    IQorObject* spectro = nullptr;
    ASSERT_EQ(K().FindObject("Spectrometer", nullptr, &spectro, nullptr, nullptr), kOk);
    const double laser[2] = {3, 4};
    static_cast<IQorSpectrometer*>(spectro)->SetVideoCalibration(nullptr, laser, nullptr, nullptr, nullptr);
    struct Case {
        std::uint32_t mode;
        std::vector<double> points;
        std::int32_t ix, iy;
        double nominalX, nominalY;
        double x, y;
    };
    // Expected is start + offset - laser spot. In mode 2 the offset is the nominal position: 1000
    // + 10 - 3 = 1007 and 2000 + 20 - 4 = 2016. In mode 0 index 1 picks the pair (7, 8) and the
    // nominal zeros are ignored: 1000 + 7 - 3 = 1004 and 2000 + 8 - 4 = 2004. The lone 9 is no
    // pair.
    const Case cases[] = {
        {2, {}, 1, 2, 10, 20, 1007, 2016},
        {0, {5, 6, 7, 8, 9}, 1, 1, 0, 0, 1004, 2004}, // mode 0 follows the pairs
    };
    for (const auto& c : cases) {
        Shape(c.mode, {0, 0, 100, 100, 0, 0}, 10, 10, c.points);
        const char* names[2] = {"x", "y"};
        std::int32_t sizes[2] = {10, 10}, at[2] = {c.ix, c.iy};
        std::uint32_t state = 0;
        double from[2] = {0, 0}, to[2] = {0, 0};
        ASSERT_EQ(Map()->Start(W(&state), W(names), 0, W(sizes), W(from), W(to), 2, 0, 0, 0), kOk);
        // Start locks the joystick so that nobody shifts the stage during the map, and Finish must
        // release it; each Start here therefore has its Finish.
        EXPECT_FALSE(S().JoystickOn());
        double nominal[2] = {c.nominalX, c.nominalY}, position[2] = {0, 0};
        ASSERT_EQ(Map()->AdjustPoint(W(&state), W(names), W(at), W(sizes), W(nominal), W(position), 2), kOk);
        EXPECT_EQ(position[0], c.x);
        EXPECT_EQ(position[1], c.y);
        ASSERT_EQ(Map()->Finish(W(names), W(nominal), W(sizes), 2, 0), kOk);
        EXPECT_TRUE(S().JoystickOn());
        EXPECT_EQ(P<std::uint32_t>("VideoSizes", PARAM_UINT32)[2], 0u);
    }
    (void)stage;
}

} // namespace
} // namespace qor::test
