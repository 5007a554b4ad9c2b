// The acquisition core without the kernel: mode bits from the options, accumulation and the
// spike filter, the exposure control, the overexposure texts, progress texts, blending and
// the file names.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "qor/acquisition/coeffxy.h"
#include "qor/acquisition/core.h"

namespace qor::acq {
namespace {

TEST(AcqModeTest, OptionsSetTheirBits) {
    struct Case {
        AcqOptions options;
        std::uint32_t bits;
    };
    // Starts from the default options and applies one setter, so each case differs from the
    // defaults only in what it names.
    auto with = [](auto set) {
        AcqOptions o;
        set(o);
        return o;
    };
    // The options do not share one encoding. Autofocus and signal mode count in binary over two
    // neighbouring bits, so mode 3 sets both (0x100 | 0x200 = 0x300). The spike filter does not: 1
    // is 0x2, 2 is both of its bits, and 3 is 0x800000 alone. Renumbering an option's values
    // therefore changes which bits it sets.
    const Case cases[] = {
        {AcqOptions{}, 0},
        {with([](AcqOptions& o) { o.accumulationMode = 1; }), 0x1},
        {with([](AcqOptions& o) { o.accumulationMode = 2; }), 0x40000000},
        {with([](AcqOptions& o) { o.spikeFilter = 1; }), 0x2},
        {with([](AcqOptions& o) { o.spikeFilter = 2; }), 0x800002},
        {with([](AcqOptions& o) { o.spikeFilter = 3; }), 0x800000},
        {with([](AcqOptions& o) { o.autofocus = 1; }), 0x100},
        {with([](AcqOptions& o) { o.autofocus = 2; }), 0x200},
        {with([](AcqOptions& o) { o.autofocus = 3; }), 0x300},
        {with([](AcqOptions& o) { o.autoExposure = 1; }), 0x400},
        {with([](AcqOptions& o) { o.shutterMode = 1; }), 0x800},
        {with([](AcqOptions& o) { o.shutterMode = 2; }), 0x1000},
        {with([](AcqOptions& o) { o.scanningDevice = 1; }), 0x40000},
        {with([](AcqOptions& o) { o.signalMode = 1; }), 0x2000000},
        {with([](AcqOptions& o) { o.signalMode = 2; }), 0x4000000},
        {with([](AcqOptions& o) { o.signalMode = 3; }), 0x6000000},
        // A detector without signal modes: "Signal" is shown and both bits are cleared.
        {with([](AcqOptions& o) { o.signalMode = 3, o.signalModesOffered = false; }), 0},
    };
    const std::uint32_t foreign = ACQ_RTD | ACQ_FLEETMAP | ACQ_AUTO_EXPOSURE_EVERY; // not the dialog's bits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(ApplyOptions(0, c.options), c.bits);
        // Every owned bit is cleared first; other bits stay.
        const std::uint32_t owned = 0x1 | 0x2 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x40000 | 0x800000 |
                                    0x40000000 | 0x2000000 | 0x4000000;
        // Starting with the owned bits set catches an option that only ORs its bits in:
        // accumulation mode 2 on top of a stale 0x1 must give 0x40000000 and not both.
        EXPECT_EQ(ApplyOptions(owned | foreign, c.options), c.bits | foreign);
        // The round trip compares bits, not structs, because a detector without signal modes
        // yields zero signal bits whatever signalMode held. The bits alone cannot show that, so
        // the flag is passed in separately.
        const AcqOptions back = OptionsFromMode(c.bits, c.options.signalModesOffered);
        EXPECT_EQ(ApplyOptions(0, back), c.bits);
    }
}

// The sixth argument is the number of exposures already in the row: 1, then 2. No closing division
// follows, so in average mode the row must hold the finished mean after the last call: column 0
// gives (1 + 4 + 7) / 3 = 4, and 12 as a sum.
TEST(AccumulationTest, AverageAndSumOfThreeExposures) {
    const std::vector<float> a1 = {1, 2, 3}, a2 = {4, 5, 6}, a3 = {7, 8, 12};
    for (bool sum : {false, true}) {
        std::vector<float> s = a1;
        AccumulateRow(s.data(), a2.data(), nullptr, 0, 3, 1, sum, false);
        AccumulateRow(s.data(), a3.data(), nullptr, 0, 3, 2, sum, false);
        const float d = sum ? 1.f : 3.f;
        EXPECT_FLOAT_EQ(s[0], 12 / d);
        EXPECT_FLOAT_EQ(s[1], 15 / d);
        EXPECT_FLOAT_EQ(s[2], 21 / d);
    }
}

TEST(AccumulationTest, SpikeFilterKeepsThePreviousShapeAtTheCurrentLevel) {
    const std::vector<float> previous = {10, 10, 10, 10}, current = {12, 12, 112, 12};
    std::vector<float> out(4);
    SpikeFilter(previous.data(), current.data(), 0, 4, out.data());
    // The current mean is 148 / 4 = 37 and the previous one 10, so the previous shape lifted to
    // the current level is 37 in each column. The spike of 112 comes down to 37, while 12 lies
    // below 37 and stays.
    const double mc = (12 * 3 + 112) / 4.0, mp = 10;
    EXPECT_FLOAT_EQ(out[2], static_cast<float>(mc + (10 - mp))); // the spike takes the previous shape
    EXPECT_FLOAT_EQ(out[0], 12);                                 // below the previous shape: kept
    // Four exposures of 100 columns with a spike in the second: the filtered average stays near
    // the signal (within the shift the spike gives the second exposure's mean).
    std::vector<float> e1(100, 100.f), e2 = e1;
    e2[50] = 5000;
    std::vector<float> s = e1;
    // No separate previous row exists yet, hence the null pointer and the size 0 beside it; the
    // later calls pass the preceding exposure and its 100 columns.
    AccumulateRow(s.data(), e2.data(), nullptr, 0, 100, 1, false, true);
    AccumulateRow(s.data(), e1.data(), e2.data(), 100, 100, 2, false, true);
    AccumulateRow(s.data(), e1.data(), e1.data(), 100, 100, 3, false, true);
    // Unfiltered, the mean here would be (3 * 100 + 5000) / 4 = 1325. By the rule tested above,
    // the spiked exposure has mean 149, so its spike is cut to about 100 + 49 = 149.
    EXPECT_LT(s[50], 130);
    // The flat columns need a wide tolerance: the exposure after the spike is compared with a row
    // whose mean is 49 higher, which can pull its 100 down to 51. The average is then (100 + 100 +
    // 51 + 100) / 4 = 87.75.
    for (int i : {0, 49, 51, 99})
        EXPECT_NEAR(s[static_cast<std::size_t>(i)], 100, 20) << i;
}

TEST(ExposureControlTest, LevelsIgnoreSingleSpikesAndEmptyRanges) {
    // The range tested starts at pixel 1 and has 5 pixels, which leaves out the zeros at both
    // ends. Kind 3 stands for unsigned 16-bit elements here and in the tests below.
    const std::uint16_t frame[] = {0, 10, 12, 500, 11, 10, 0};
    // Peak 12 (the 500 is higher than both neighbours), mean step (10+2+488+489+1) / 5.
    EXPECT_NEAR(TestExposureLevel(frame, 3, 1, 5, false, 2), 12 + 990.0 / 5 - 2, 1e-9);
    // The mean mode has no spike rejection: the 500 counts in full, giving 543 / 5 = 108.6.
    EXPECT_NEAR(TestExposureLevel(frame, 3, 1, 5, true, 0), (10 + 12 + 500 + 11 + 10) / 5.0, 1e-9);
    EXPECT_EQ(TestExposureLevel(frame, 3, 1, 0, false, 0), 0); // no pixel: level 0, no division by zero
    EXPECT_EQ(TestExposureLevel(frame, 9, 1, 5, false, 0), 0); // kinds without statistics
    // The automatic exposure stays within its limits; a level not above 1 counts as 1.
    EXPECT_DOUBLE_EQ(AutoExposureTime(1000, 0, 0, 0.2, 100, 1, 10), 2);
    // The new time is target * exposure / level. With level 100 that is 1000 * 0.2 / 100 = 2; here
    // it is 0.02, raised to the lower limit of 1.
    EXPECT_DOUBLE_EQ(AutoExposureTime(1000, 0, 0, 0.2, 10000, 1, 10), 1);
    // The level 0.5 is taken as 1, so the result is 1000 * 2 / 1 = 2000, cut to the upper limit of
    // 10.
    EXPECT_DOUBLE_EQ(AutoExposureTime(1000, 0, 0, 2, 0.5, 1, 10), 10);
}

TEST(ExposureControlTest, SaturationAndDarkSubtraction) {
    const std::uint16_t u16[] = {1, 65535};
    const std::int16_t s16[] = {1, -1};
    const std::uint32_t u32[] = {4294967295u};
    EXPECT_TRUE(IsSaturated(u16, 3, 2));
    // The bits of -1 equal those of 65535, so the kind has to decide how the pixels are read.
    EXPECT_FALSE(IsSaturated(s16, 2, 2)); // signed 16-bit -1 is no saturation
    EXPECT_TRUE(IsSaturated(u32, 5, 1));
    // The same frame with a count of 1: the saturated second pixel lies outside the range and must
    // not be seen.
    EXPECT_FALSE(IsSaturated(u16, 3, 1));
    std::uint16_t signal[] = {500, 90};
    // The dark is held as raw bytes: two 16-bit pixels make 4 bytes, and this size is what the
    // subtraction compares with the frame.
    std::vector<std::uint8_t> dark(4);
    const std::uint16_t d[] = {100, 100};
    std::memcpy(dark.data(), d, 4);
    int kind = 3;
    // The subtraction works in place and the kind is both input and output. 90 - 100 = -10 does
    // not fit an unsigned pixel, so a caller must read the buffer by the returned kind.
    ASSERT_TRUE(SubtractDark(signal, &kind, 2, dark));
    EXPECT_EQ(kind, 2); // unsigned 16-bit comes back signed
    EXPECT_EQ(reinterpret_cast<std::int16_t*>(signal)[0], 400);
    EXPECT_EQ(reinterpret_cast<std::int16_t*>(signal)[1], -10);
    kind = 3;
    // One pixel needs 2 bytes but the dark has 4. The kind must stay 3 on refusal, otherwise the
    // caller would read unsigned data as signed.
    EXPECT_FALSE(SubtractDark(signal, &kind, 1, dark)); // another size: unchanged
    EXPECT_EQ(kind, 3);
}

TEST(OverexposureTest, Texts) {
    struct Case {
        double value;
        const char* text;
        std::uint32_t colour;
    };
    // The percentage is taken of 64000: 48640 / 64000 = 76%. The text starts at 50% and becomes
    // the warning at 100%. The low colour byte still has 150 at 75% and changes to 255 at 76%, so
    // that limit is exclusive.
    const Case cases[] = {{31999, "", 0},
                          {32000, "50% of range", 150u | (50u << 8)},
                          {48000, "75% of range", 150u | (50u << 8)},
                          {48640, "76% of range", 255u | (50u << 8)},
                          {64000, "/!\\Overexpo", 255u | (50u << 8)},
                          {70000, "/!\\Overexpo", 255u | (50u << 8)}};
    for (const Case& c : cases) {
        // A fresh indicator for each case, because it holds on to the largest value reported and
        // would carry one case into the next.
        OverexposureIndicator o;
        o.Report(c.value);
        EXPECT_EQ(o.Text(), c.text) << c.value;
        EXPECT_EQ(o.Colour(), c.colour) << c.value;
    }
    // Only a larger value changes the indicator; reset clears it.
    OverexposureIndicator o;
    EXPECT_TRUE(o.Report(64000));
    // The return value tells whether the indicator changed, so a caller can skip a redraw on
    // false.
    EXPECT_FALSE(o.Report(32000));
    EXPECT_EQ(o.Text(), "/!\\Overexpo");
    o.Reset();
    EXPECT_EQ(o.Text(), "");
}

TEST(ProgressTextTest, Formats) {
    ProgressState minutes;
    // 3725 s is 1 h 2 min 5 s; this long form shows hours and minutes and drops the 5 seconds.
    minutes.percent = 40, minutes.remainingSeconds = 3725;
    EXPECT_EQ(ProgressText(minutes), "Ready 40%. Estimated left time 1:02 mn.");
    ProgressState seconds;
    // With the percentage left at its default, the "Ready" part is omitted. 120 s still uses the
    // form with seconds.
    seconds.remainingSeconds = 120;
    EXPECT_EQ(ProgressText(seconds), "Estimated left time 0:02:00 sec.");
    ProgressState acc;
    // Indices count from 0 and are shown from 1: index 1 reads "2 from 3", and outer index 4 below
    // reads "#5".
    acc.accumulationIndex = 1, acc.accumulationCount = 3, acc.percent = 33, acc.remainingSeconds = 2;
    EXPECT_EQ(ProgressText(acc), "Accumulation 2 from 3. Ready 33%. Estimated left time 0:00:02.");
    ProgressState data;
    data.outerIndex = 4, data.outerSize = 10, data.outerMax = 10, data.percent = 50,
    data.remainingSeconds = 61;
    EXPECT_EQ(ProgressText(data), "Data #5 ready 50%. Estimated left time 0:01:01.");
}

TEST(BlendTest, OverlapIsThePlainMeanAndEachSideItsOwnPosition) {
    // Two positions over 0..10 (N = 10): the first covers 0..6 with value 1, the second 4..10 with 3.
    const int n = 10;
    // Both rows live across the positions: the weights record how much earlier positions
    // contributed to a column, so they must start at zero.
    std::vector<float> combined(n, 0.f), weights(n, 0.f);
    const std::vector<float> x1 = {0, 2, 4, 6}, y1 = {1, 1, 1, 1};
    const std::vector<float> x2 = {4, 6, 8, 10}, y2 = {3, 3, 3, 3};
    for (const auto& [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        double offset = 0;
        // The order matters: the row is blended against the weights of the earlier positions, then
        // this position's weights are added, and only then is the row normalised.
        BlendRow(combined.data(), weights.data(), n, 0, 10, x.data(), y.data(), 4, {}, &offset);
        AddWeights(weights.data(), n, 0, 10, x.data(), 4, false);
        NormaliseRow(combined.data(), weights.data(), n);
    }
    // Columns are one unit wide. The first position fills columns 0 to 5 and the second 4 to 9, so
    // columns 4 and 5 hold (1 + 3) / 2 = 2.
    for (int k = 0; k < n; ++k) {
        const double expected = k < 4 ? 1 : k < 6 ? 2 : 3;
        EXPECT_FLOAT_EQ(combined[static_cast<std::size_t>(k)], static_cast<float>(expected)) << k;
    }
    // "Adjust intensity" levels the second position onto the first in the overlap.
    std::fill(combined.begin(), combined.end(), 0.f);
    // Without clearing the weights as well, the first position would be blended as if the earlier
    // run were still there.
    std::fill(weights.begin(), weights.end(), 0.f);
    for (const auto& [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        double offset = 0;
        BlendRow(combined.data(), weights.data(), n, 0, 10, x.data(), y.data(), 4, {false, true}, &offset);
        AddWeights(weights.data(), n, 0, 10, x.data(), 4, false);
        NormaliseRow(combined.data(), weights.data(), n);
    }
    // In the overlap the second position reads 3 against 1. Levelling takes the difference of 2
    // from the whole position, so columns 6 to 9 come out as 1 too and not just the overlap.
    for (float v : combined)
        EXPECT_FLOAT_EQ(v, 1.f);
}

TEST(FileNameTest, OutsideTextStaysOneComponent) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Separators, colons and line breaks are replaced one for one by "_". Dots stay within a
    // longer name, but a name that is only "." or ".." would denote a folder and becomes "_", as
    // does an empty one.
    const Case cases[] = {{"CCD-1024", "CCD-1024"},
                          {"../../etc/passwd", ".._.._etc_passwd"},
                          {"..", "_"},
                          {".", "_"},
                          {"", "_"},
                          {"a\\b:c", "a_b_c"},
                          {"x\ny", "x_y"}};
    for (const Case& c : cases)
        EXPECT_EQ(SafeFileComponent(c.in), c.out) << c.in;
}

TEST(FileNameTest, AutoSaveNamesFromDateTimeAndCounter) {
    std::tm when{};
    when.tm_year = 2024 - 1900, when.tm_mon = 2, when.tm_mday = 5, when.tm_hour = 14, when.tm_min = 7;
    // 126 is 0x2 to 0x40 together, that is, the name parts without the save bit 0x1. Months in
    // std::tm count from 0, so tm_mon = 2 appears as 03.
    AutoSaveName a = BuildAutoSaveName("c:\\temp\\", "Data", 126, 3, when);
    EXPECT_EQ(a.folder, "c:\\temp\\_2024_03_05\\");
    EXPECT_EQ(a.path, "c:\\temp\\_2024_03_05\\Data_14_07_3");
    EXPECT_TRUE(a.counterUsed);
    AutoSaveName b = BuildAutoSaveName("", "Data", 0x1, 3, when);
    // An empty folder falls back to "c:\\". With no name bits set the counter value 3 is ignored,
    // and counterUsed tells the caller so.
    EXPECT_EQ(b.path, "c:\\Data");
    EXPECT_FALSE(b.counterUsed);
    // The date is appended directly to the folder text: without a trailing separator "x" itself
    // becomes "x_2024". A closing backslash is added in either case.
    EXPECT_EQ(BuildAutoSaveName("/data/x", "D", 0x2, 0, when).folder, "/data/x_2024\\");
    // Taken names are never reused.
    std::set<std::string> taken = {"a.qor", "a_1.qor"};
    // The plain name is tried first, then _1, _2 and so on until the callback reports a free one;
    // the callback receives the full name with its extension.
    EXPECT_EQ(FreePath("a", ".qor", [&](const std::string& p) { return taken.count(p) > 0; }), "a_2.qor");
    EXPECT_EQ(FreePath("b", ".qor", [&](const std::string& p) { return taken.count(p) > 0; }), "b.qor");
}

TEST(MapHelpersTest, IntegrationTimeAndAxisSizes) {
    EXPECT_EQ(FormatIntegrationTime(240), "4 m 00 sec");
    EXPECT_EQ(FormatIntegrationTime(7200), "2 h 00 m");
    // Minutes begin only above 60: 60 stays in seconds and 61 becomes "1 m 01 sec". From hours on,
    // the seconds are dropped.
    EXPECT_EQ(FormatIntegrationTime(60), "60 sec");
    EXPECT_EQ(FormatIntegrationTime(61), "1 m 01 sec");
    // Both ends count as points: 10 / 0.3 gives 33 whole steps, hence 34 points, the last at 9.9.
    EXPECT_EQ(AxisSizeFromStep(0, 10, 0.3), 34u);
    EXPECT_EQ(AxisSizeFromStep(0, 10, 0), 0u); // size left unchanged
    // A million steps would give 1000001 points; the size is capped instead.
    EXPECT_EQ(AxisSizeFromStep(0, 1e6, 1), 16536u);
    EXPECT_EQ(AxisSizeFromStep(5, 5, 1), 1u);
}

} // namespace
} // namespace qor::acq

namespace qor::acq {
namespace {

TEST(FocusMapTest, ReferencePointsByShape) {
    // Map from (0, 0) to (40, 30), first point (0, 0).
    int n = 4;
    std::vector<std::pair<double, double>> rect;
    std::vector<bool> due;
    // The targets are numbered from 1. The call takes the number of points by pointer and may
    // lower it, so the loop limit is read afresh each time.
    for (int i = 1; i <= n; ++i) {
        const FocusTarget t = FocusMapTarget(i, &n, 2, 0, 40, 0, 30, 0, 0);
        rect.emplace_back(t.x, t.y);
        due.push_back(t.due);
    }
    EXPECT_EQ(rect, (std::vector<std::pair<double, double>>{{40, 0}, {40, 30}, {0, 30}, {0, 0}}));
    // The fourth target is the first point again, and due is false there: it is only the way back,
    // with no new reference to take.
    EXPECT_EQ(due, (std::vector<bool>{true, true, true, false}));
    n = 4;
    // Shape 4 uses edge middles as well as corners: 15 is halfway between 0 and 30.
    const FocusTarget e1 = FocusMapTarget(1, &n, 4, 0, 40, 0, 30, 0, 0);
    const FocusTarget e2 = FocusMapTarget(2, &n, 4, 0, 40, 0, 30, 0, 0);
    const FocusTarget e3 = FocusMapTarget(3, &n, 4, 0, 40, 0, 30, 0, 0);
    EXPECT_EQ(std::make_pair(e1.x, e1.y), std::make_pair(0.0, 15.0));
    EXPECT_EQ(std::make_pair(e2.x, e2.y), std::make_pair(0.0, 30.0));
    EXPECT_EQ(std::make_pair(e3.x, e3.y), std::make_pair(40.0, 15.0));
    n = 4;
    const FocusTarget o = FocusMapTarget(1, &n, 1, 0, 40, 0, 30, 0, 0);
    // Shape 1 needs only the opposite corner and the return, so the count of 4 is cut to 2. That
    // is why n is set again before each shape.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::make_pair(o.x, o.y), std::make_pair(40.0, 30.0));
    const FocusTarget back = FocusMapTarget(2, &n, 1, 0, 40, 0, 30, 0, 0);
    EXPECT_FALSE(back.due);
    EXPECT_EQ(std::make_pair(back.x, back.y), std::make_pair(0.0, 0.0));
}

TEST(FocusMapTest, InterpolationHitsReferencesAndFollowsAPlane) {
    // A tilted sample: z = 100 + x / 10 + y / 5, piezo = z / 2.
    auto plane = [](double x, double y) { return 100 + x / 10 + y / 5; };
    // The corners run around the rectangle in the order the targets above visit them, with the
    // start point first. The interpolation relies on the position in the array.
    FocusPoint rect[4] = {{0, 0}, {40, 0}, {40, 30}, {0, 30}};
    for (FocusPoint& p : rect)
        p.z = plane(p.x, p.y), p.p = p.z / 2;
    struct Case {
        double x, y;
    };
    // The last case lies outside the rectangle and must continue the plane, not stop at the edge:
    // 100 + 5 - 1 = 104.
    for (const Case& c : {Case{0, 0}, Case{40, 30}, Case{0, 30}, Case{20, 15}, Case{10, 25}, Case{50, -5}}) {
        double z = 0, p = 0;
        FocusMapInterpolate(rect, 4, 2, c.x, c.y, &z, &p);
        EXPECT_NEAR(z, plane(c.x, c.y), 1e-9) << c.x << "," << c.y;
        EXPECT_NEAR(p, plane(c.x, c.y) / 2, 1e-9);
    }
    // Two points: linear in the distance from the first.
    FocusPoint two[2] = {{0, 0, 10, 1}, {30, 40, 20, 3}};
    double z = 0, p = 0;
    FocusMapInterpolate(two, 2, 1, 15, 20, &z, &p);
    EXPECT_NEAR(z, 15, 1e-12);
    EXPECT_NEAR(p, 2, 1e-12);
    // Coinciding points: the distance counts from the first point over a length of 1.
    FocusPoint same[2] = {{5, 5, 10, 0}, {5, 5, 12, 0}};
    // The distance from (5, 5) to (5, 6) is 1, so z = 10 + (12 - 10) * 1 / 1 = 12 with no division
    // by zero. The null pointer shows that the piezo output is optional.
    FocusMapInterpolate(same, 2, 3, 5, 6, &z, nullptr);
    EXPECT_NEAR(z, 12, 1e-12);
}

// The sensitivity file: a number a pixel in percent; what is no finite percent, or missing,
// leaves its pixel as it is, so a hostile file never turns a spectrum into NaN or infinities.
TEST(SensitivityFile, EveryPixelGetsAFiniteFactor) {
    struct Case {
        const char* text;
        std::vector<float> factors;
    };
    // A refused number still uses up its pixel, so the 50 after three bad values lands on the
    // fourth. 1e39 is a finite double but beyond the range of float, and is refused although a
    // hundredth of it would fit.
    const Case cases[] = {
        {"80\n50 120\n", {0.8f, 0.5f, 1.2f, 1.f}},
        {"nan inf -inf 50", {1.f, 1.f, 1.f, 0.5f}},
        {"1e300 1e39 -1e300 25", {1.f, 1.f, 1.f, 0.25f}},
        {"540,7 12", {5.4f, 1.f, 1.f, 1.f}}, // the comma ends the reading
        {"", {1.f, 1.f, 1.f, 1.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        // The stream was just written, so it must be repositioned before it can be read, and the
        // reader starts at the current position.
        std::rewind(f);
        const std::vector<float> got = ReadSensitivityCoefficients(f, 4);
        // Closed before the size assertion, which would otherwise leave the test with the
        // temporary file still open.
        std::fclose(f);
        ASSERT_EQ(got.size(), c.factors.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(std::isfinite(got[i])) << i;
            EXPECT_NEAR(got[i], c.factors[i], 1e-6) << i;
        }
    }
    // A null file is accepted and the size depends on the count alone: a negative count gives an
    // empty result, and a huge one is capped at 2^20 to bound the allocation.
    EXPECT_EQ(ReadSensitivityCoefficients(nullptr, -5).size(), 0u);
    EXPECT_EQ(ReadSensitivityCoefficients(nullptr, 1 << 30).size(), std::size_t{1} << 20);
}

} // namespace
} // namespace qor::acq
