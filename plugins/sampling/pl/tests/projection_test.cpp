// The PL reduction against numpy in float32, the band-area window, the threshold, and the
// histogram limits and bins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "projection.h"
#include "python.h"

namespace qor::pl {
namespace {

// Checks the reduction of spectra to peak values, the area window, the histogram and the text of
// the tables. Where single precision matters, a Python program computes the expected arrays and
// prints their raw bytes as hex; Reference and FromHex turn these back into floats, so the
// comparison can be exact instead of within a tolerance. The other tests use short inputs whose
// results can be worked out by hand.
std::vector<float> FromHex(const std::string& hex) {
    std::vector<float> v(hex.size() / 8);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint8_t b[4];
        for (int j = 0; j < 4; ++j)
            b[j] = static_cast<std::uint8_t>(
                std::stoi(hex.substr(i * 8 + static_cast<std::size_t>(j) * 2, 2), nullptr, 16));
        // The bytes are copied in the order in which '<f4' wrote them, lowest first, so this needs
        // a little-endian machine. "0000803f" gives 1.0f.
        std::memcpy(&v[i], b, 4);
    }
    return v;
}

// name -> float32 array printed by the reference program as "name hex".
std::map<std::string, std::vector<float>> Reference(const std::string& body) {
    const std::string out = test::RunPython("import numpy as np\n"
                                            "def put(name, a):\n"
                                            "    print(name, np.asarray(a, dtype='<f4').tobytes().hex())\n" +
                                            body);
    std::map<std::string, std::vector<float>> m;
    std::istringstream in(out);
    std::string name, hex;
    // Names and values are read as pairs split at white space, so an empty array in the program
    // would shift all pairs after it. If Python prints nothing, the map stays empty.
    while (in >> name >> hex)
        m[name] = FromHex(hex);
    return m;
}

// Each wider filter starts from the result of the narrower one and replaces only the inner points,
// computed from v and not from the smoothed values; the ends keep what the narrower filters gave.
// The weights are 1 2 1 over 4, 1 2 2 2 1 over 8 and 1 2 3 4 3 2 1 over 16. The f() casts keep
// numpy in single precision, without which the last bits would differ.
TEST(Projection, SmoothingEqualsNumpyInSinglePrecision) {
    auto ref = Reference(R"(
f = np.float32
v = (np.sin(np.arange(40, dtype=f) * f(0.7)) * f(100) + f(3)).astype(f)
put('v', v)
w1 = v.copy()
w1[1:-1] = (v[:-2] + f(2) * v[1:-1] + v[2:]) / f(4)
w1[0] = (f(2) * v[0] + v[1]) * f(0.33333334)
w1[-1] = (f(2) * v[-1] + v[-2]) * f(0.33333334)
put('w1', w1)
w2 = w1.copy()
w2[2:-2] = (v[:-4] + f(2) * v[1:-3] + f(2) * v[2:-2] + f(2) * v[3:-1] + v[4:]) / f(8)
w2[1] = (v[0] + f(2) * v[1] + v[2]) / f(4)
w2[-2] = (v[-3] + f(2) * v[-2] + v[-1]) / f(4)
put('w2', w2)
w3 = w2.copy()
w3[3:-3] = (v[:-6] + f(2) * v[1:-5] + f(3) * v[2:-4] + f(4) * v[3:-3] + f(3) * v[4:-2] + f(2) * v[5:-1] + v[6:]) / f(16)
w3[2] = (v[0] + f(2) * v[1] + f(3) * v[2] + f(2) * v[3] + v[4]) * f(0.11111111)
w3[-3] = (v[-1] + f(2) * v[-2] + f(3) * v[-3] + f(2) * v[-4] + v[-5]) * f(0.11111111)
put('w3', w3)
)");
    const std::vector<float>& v = ref["v"];
    // Stops the test if the program gave no output, before v is read as seven or more points.
    ASSERT_EQ(40u, v.size());
    for (std::uint32_t k = 1; k <= 3; ++k) {
        std::vector<float> w(v.size());
        Smooth(k, v.data(), static_cast<std::int32_t>(v.size()), w.data());
        EXPECT_EQ(ref["w" + std::to_string(k)], w) << "k = " << k;
    }
    // Seven points are too few for k = 3; any other k leaves the values as they are.
    for (std::uint32_t k : {0u, 3u, 4u}) {
        std::vector<float> w(7);
        Smooth(k, v.data(), 7, w.data());
        EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 7), w) << k;
    }
}

TEST(Projection, SixResultsAgainstNumpy) {
    auto ref = Reference(R"(
f = np.float32
n = 64
s = np.linspace(500, 700, n).astype(f)
v = (f(5000) * np.exp(-((s - f(600)) / f(12)) ** 2) + f(10)).astype(f)
put('s', s); put('v', v)
w = v.copy()
w[1:-1] = (v[:-2] + f(2) * v[1:-1] + v[2:]) / f(4)
w[0] = (f(2) * v[0] + v[1]) * f(0.33333334)
w[-1] = (f(2) * v[-1] + v[-2]) * f(0.33333334)
p = int(np.argmax(w)); half = w[p] * f(0.5)
r = p + 1
while r < n and not (w[r] < half): r += 1
l = p - 1
while l >= 0 and not (w[l] < half): l -= 1
first = int(np.argmax(s > 550)) - 1
last = int(np.argmax(s >= 650))
spacing = abs(float(s[last]) - float(s[first])) / (last - first + 1)
area = np.sum(w[first:last + 1].astype(np.float64)) * spacing
put('r', [w[p], s[p], abs(s[min(r, n - 1)] - s[max(l, 0)]), area])
)");
    const auto& s = ref["s"];
    const auto& v = ref["v"];
    const auto n = static_cast<std::int32_t>(s.size());
    ProjectionSettings settings;
    // Must match the script, which applies the three-point filter before it looks for the peak.
    settings.preFilter = 1;
    // The upper limit is passed first. The window reaches just past both limits: with points 200 /
    // 63 apart, 550 gives index 15 and 650 gives index 48. The spacing divides that distance by
    // the 34 points, not by the 33 gaps.
    const AreaWindow area = ComputeAreaWindow(s.data(), n, 650, 550);
    float results[6] = {};
    ASSERT_TRUE(ProjectSpectrum(v.data(), n, s.data(), s.data(), area, settings, results));
    EXPECT_EQ(ref["r"][0], results[0]);
    EXPECT_EQ(ref["r"][1], results[1]);
    EXPECT_EQ(ref["r"][2], results[2]);
    EXPECT_EQ(ref["r"][3], results[3]);
    // The two colour results have no numpy counterpart here and are only held to a plausible
    // range.
    EXPECT_NEAR(600, results[4], 3); // an orange line
    EXPECT_GT(results[5], 80);
    // Below the threshold: six zeros.
    settings.threshold = 6000;
    // The peak is at most 5010, below the threshold of 6000. Filling with -1 first proves that the
    // zeros are written and not left over; the call still returns true.
    std::fill(results, results + 6, -1.0f);
    ASSERT_TRUE(ProjectSpectrum(v.data(), n, s.data(), s.data(), area, settings, results));
    EXPECT_EQ(std::vector<float>(6, 0.0f), std::vector<float>(results, results + 6));
    // Too few points: nothing.
    EXPECT_FALSE(ProjectSpectrum(v.data(), 2, s.data(), s.data(), area, settings, results));
}

TEST(Projection, PeakAtTheFirstPointAndWidthEdges) {
    const std::vector<float> s = {1, 2, 3, 4, 5, 6}, v = {100, 80, 40, 10, 5, 1};
    // Half of the peak is 50, and 40 at index 2 is the first value below it. On the left there is
    // no point at all, so the edge stays at index 0 and the width is 3 - 1 = 2. Filter and
    // threshold are off so that the 100 is used as it stands.
    ProjectionSettings settings;
    settings.preFilter = 0;
    settings.useThreshold = 0;
    float r[6] = {};
    ASSERT_TRUE(
        ProjectSpectrum(v.data(), 6, s.data(), s.data(), ComputeAreaWindow(s.data(), 6, 0, 10), settings, r));
    EXPECT_EQ(100.0f, r[0]);
    EXPECT_EQ(1.0f, r[1]);
    EXPECT_EQ(2.0f, r[2]); // left edge index 0, right edge index 2
}

// The limits 250 and 450 widen to the points 200 and 500, index 1 to 4 in either direction of the
// axis, with a spacing of 300 / 4 = 75. Limits beyond the axis stop at its ends, and equal limits
// on a point give that single point with spacing 0.
TEST(Projection, AreaWindowsOnRisingAndFallingAxes) {
    const std::vector<float> rising = {100, 200, 300, 400, 500, 600};
    const std::vector<float> falling(rising.rbegin(), rising.rend());
    struct Case {
        const std::vector<float>* s;
        double lo, hi;
        std::int32_t first, last;
    } cases[] = {
        {&rising, 250, 450, 1, 4}, {&falling, 250, 450, 1, 4}, {&rising, 0, 1000, 0, 5},
        {&rising, 200, 200, 1, 1}, {&falling, 0, 1000, 0, 5},
    };
    for (const Case& c : cases) {
        const AreaWindow a = ComputeAreaWindow(c.s->data(), 6, c.hi, c.lo);
        EXPECT_EQ(c.first, a.first) << c.lo << " " << c.hi << " " << (*c.s)[0];
        EXPECT_EQ(c.last, a.last) << c.lo << " " << c.hi << " " << (*c.s)[0];
        EXPECT_DOUBLE_EQ(std::fabs(static_cast<double>((*c.s)[static_cast<std::size_t>(a.last)]) -
                                   (*c.s)[static_cast<std::size_t>(a.first)]) /
                             (a.last - a.first + 1),
                         a.spacing);
    }
}

TEST(Projection, HistogramLimitsAndBins) {
    // Equal values: the range opens to one step.
    HistogramSettings s;
    // The 0 takes no part: the limits come from the fives alone, and bin 1 holds all 100 percent.
    // One step is added on each side, so 5 to 6 becomes 4 to 7, which makes four bins at step 1.
    Histogram h = BuildHistogram({5, 5, 5, 0}, s);
    EXPECT_EQ(5.0f, s.lims[0]);
    EXPECT_EQ(6.0f, s.lims[1]);
    EXPECT_EQ(4.0, h.min);
    EXPECT_EQ(7.0, h.max);
    ASSERT_EQ(4u, h.percent.size());
    EXPECT_EQ(100.0f, h.percent[1]);
    // A range of 1000 at step 1: 256 bins of (range + 2 steps) / 256.
    s = HistogramSettings{};
    h = BuildHistogram({1, 500, 1001}, s);
    EXPECT_EQ(256u, h.percent.size());
    EXPECT_DOUBLE_EQ(1002.0 / 256, h.step);
    // Fixed limits: values more than half a step below "from" are not counted.
    s = HistogramSettings{};
    s.autoRange = 0;
    s.lims[0] = 10;
    s.lims[1] = 20;
    // Three of the four values count, at a third each. The 8 lies below 9.5 and is dropped, while
    // 100 is far above the range and still goes into the last bin.
    h = BuildHistogram({8, 10, 20, 100}, s);
    float total = 0;
    for (float p : h.percent)
        total += p;
    EXPECT_FLOAT_EQ(100, total);
    EXPECT_FLOAT_EQ(100.0f / 3, h.percent.back()); // 100 counts in the last bin
    // An automatic step: a digit times a power of ten.
    EXPECT_DOUBLE_EQ(20, AutoStep(250));
    EXPECT_DOUBLE_EQ(0.3, AutoStep(3.7));
    s = HistogramSettings{};
    // A step of 0 asks for the automatic one. The range 350 - 100 = 250 gives 20, and
    // BuildHistogram writes it back into the settings, as it does with the automatic limits.
    s.step = 0;
    BuildHistogram({100, 350}, s);
    EXPECT_FLOAT_EQ(20, s.step);
}

TEST(Projection, PeakLinesOfTheRun) {
    const std::vector<double> axis = {500, 501, 502, 503, 504, 505, 506};
    const std::vector<float> v = {90, 100, 60, 40, 70, 80, 75};
    struct Case {
        // The end of the range is exclusive, and it bounds only the search for the peak, not for
        // the edges. From 3 to 7 the peak is 80 at index 5; the 40 at index 3 equals half and is
        // not below it, so the left edge runs on to index 0.
        std::int32_t from, to;
        std::int32_t peak, left, right;
    } cases[] = {{0, 7, 1, 0, 3}, {3, 7, 5, 0, 6}, {0, 1, 0, 0, 3}};
    for (const Case& c : cases) {
        const PeakLine p = FindPeak(v.data(), axis.data(), 7, c.from, c.to);
        EXPECT_EQ(c.peak, p.peak) << c.from;
        EXPECT_EQ(c.left, p.left) << c.from;
        EXPECT_EQ(c.right, p.right) << c.from;
    }
    // Never below half on the right: the last point.
    const std::vector<float> flat = {10, 100, 90, 80, 70, 60, 55};
    EXPECT_EQ(6, FindPeak(flat.data(), axis.data(), 7, 0, 7).right);
    const PeakLine p = FindPeak(v.data(), axis.data(), 7, 0, 7);
    // The width in energy is the difference of 1.239 / wavelength at the two edges, here 500 and
    // 503, scaled to meV: about 14.78.
    EXPECT_DOUBLE_EQ(std::fabs(1.239 / 503 - 1.239 / 500) * 1000000, p.fwhmMeV);
    // Commas inside the date and the sample name become points and a line break becomes a blank,
    // so that the text cannot add columns or rows to the table.
    EXPECT_EQ("24.05.17 10.00,500~506,Wafer. A B,501,100,3,14.7793,1,2\n",
              PeakTableLine("24.05.17 10,00", 500, 506, "Wafer, A\nB", p, "1", "2"));
    // An axis value of 0 has no energy.
    const std::vector<double> zero = {0, 1, 2};
    // The left edge falls on the axis value 0, where the energy would be a division by zero; the
    // width is then given as 0.
    const std::vector<float> z = {1, 10, 1};
    EXPECT_EQ(0, FindPeak(z.data(), zero.data(), 3, 0, 3).fwhmMeV);
    EXPECT_EQ("Wafer", BaseName("Wafer_12"));
    EXPECT_EQ("Wafer", BaseName("Wafer"));
    EXPECT_EQ("PL", BaseName("_3"));
}

// Both kinds of line end are accepted, and a last line without one still counts as a row with its
// final character kept.
TEST(Projection, CsvLinesLoseOnlyTheirLineBreaks) {
    const auto rows = ParseCsv("a,b\r\nc,d\nlast,x");
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), rows[0]);
    EXPECT_EQ((std::vector<std::string>{"c", "d"}), rows[1]);
    EXPECT_EQ((std::vector<std::string>{"last", "x"}), rows[2]);
}

} // namespace
} // namespace qor::pl
