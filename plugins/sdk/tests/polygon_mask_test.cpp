// The polygon mask against a plain raster of the whole bitmap (every pixel tested against the
// polygon and its outline), for convex, concave and degenerate polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qor/sdk/polygon_mask.h"

namespace qor::sdk {
namespace {

// The reference: the full W x H raster, pixel by pixel.
bool RasterInside(const std::vector<double>& xy, double x, double y, std::int64_t W, std::int64_t H) {
    const std::size_t n = xy.size() / 2;
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    for (std::size_t k = 0; k < n; ++k) {
        xmin = std::min(xmin, xy[2 * k]), xmax = std::max(xmax, xy[2 * k]);
        ymin = std::min(ymin, xy[2 * k + 1]), ymax = std::max(ymax, xy[2 * k + 1]);
    }
    auto X = [&](std::size_t k) { return xmax > xmin ? (xy[2 * k] - xmin) * (W - 1) / (xmax - xmin) : 0.0; };
    auto Y = [&](std::size_t k) {
        return ymax > ymin ? (xy[2 * k + 1] - ymin) * (H - 1) / (ymax - ymin) : 0.0;
    };
    bool inside = false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t m = (k + 1) % n;
        const double x0 = X(k), y0 = Y(k), x1 = X(m), y1 = Y(m);
        if ((y0 > y) != (y1 > y) && x0 + (y - y0) * (x1 - x0) / (y1 - y0) < x) inside = !inside;
        // On the outline: the segment passes through the inside of the pixel's square (clipped
        // to the closed square, its middle lies strictly inside).
        double t0 = 0, t1 = 1;
        const double p[4] = {-(x1 - x0), x1 - x0, -(y1 - y0), y1 - y0};
        const double q[4] = {x0 - (x - 0.5), (x + 0.5) - x0, y0 - (y - 0.5), (y + 0.5) - y0};
        bool hit = true;
        for (int e = 0; e < 4 && hit; ++e) {
            if (p[e] == 0) {
                hit = q[e] >= 0;
            } else if (p[e] < 0) {
                t0 = std::max(t0, q[e] / p[e]);
            } else {
                t1 = std::min(t1, q[e] / p[e]);
            }
        }
        if (hit && t0 <= t1) {
            const double t = (t0 + t1) / 2, sx = x0 + t * (x1 - x0), sy = y0 + t * (y1 - y0);
            if (std::abs(sx - x) < 0.5 && std::abs(sy - y) < 0.5) return true;
        }
    }
    return inside;
}

TEST(PolygonMask, MatchesTheFullRasterForPolygonsAsATable) {
    struct Case {
        const char* name;
        std::vector<double> xy;
        std::int32_t L, M;
        bool fillsItsBox; // a polygon that is its own bounding box keeps every point
    };
    const Case cases[] = {
        {"triangle", {0, 0, 10, 0, 5, 8}, 21, 17, false},
        {"square", {-5, -5, 5, -5, 5, 5, -5, 5}, 9, 9, true},
        {"concave", {0, 0, 10, 0, 10, 10, 5, 3, 0, 10}, 30, 25, false},
        {"star", {0, 3, 10, 3, 2, 9, 5, 0, 8, 9}, 40, 40, false},
        {"wide grid", {0, 0, 100, 20, 40, 50}, 200, 7, false},
        {"one column", {0, 0, 4, 0, 2, 4}, 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolygonMask mask;
        ASSERT_TRUE(mask.Build(c.xy.data(), c.xy.size() / 2, c.L, c.M));
        const std::int64_t W = std::max(c.L, 128), H = std::max(c.M, 128);
        int inside = 0, outside = 0;
        for (std::int32_t j = 0; j < c.M; ++j)
            for (std::int32_t i = 0; i < c.L; ++i) {
                const double x = c.L > 1 ? static_cast<double>(i * (W - 1) / (c.L - 1)) : 0.0;
                const double y = c.M > 1 ? static_cast<double>(j * (H - 1) / (c.M - 1)) : 0.0;
                const bool want = RasterInside(c.xy, x, y, W, H);
                ASSERT_EQ(mask.Inside(i, j), want) << "point " << i << ", " << j;
                (want ? inside : outside)++;
            }
        EXPECT_GT(inside, 0);
        if (!c.fillsItsBox) {
            EXPECT_GT(outside, 0); // the check can see a mask that keeps everything
        }
    }
}

TEST(PolygonMask, FewerThanThreePointsFilterNothing) {
    const double two[] = {0, 0, 5, 5};
    PolygonMask mask;
    EXPECT_FALSE(mask.Build(two, 2, 10, 10));
    EXPECT_FALSE(mask.HasMask());
    for (std::int32_t i : {0, 5, 9})
        EXPECT_TRUE(mask.Inside(i, i));
    const double nan[] = {0, 0, NAN, 1, 2, 2};
    EXPECT_FALSE(mask.Build(nan, 3, 10, 10));
    const double tri[] = {0, 0, 1, 0, 0, 1};
    EXPECT_FALSE(mask.Build(tri, 3, 0, 10));
    EXPECT_FALSE(mask.Build(tri, 3, 16537, 10));
    EXPECT_TRUE(mask.Build(tri, 3, 16536, 2));
}

} // namespace
} // namespace qor::sdk
