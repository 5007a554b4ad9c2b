// The grid mask of a polygon, row by row from the edges (see qor/sdk/polygon_mask.h).
#include "qor/sdk/polygon_mask.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qor::sdk {

void PolygonMask::Clear() {
    bits_.clear();
    columns_ = rows_ = 0;
}

bool PolygonMask::Inside(std::int32_t i, std::int32_t j) const {
    if (bits_.empty() || i < 0 || j < 0 || i >= columns_ || j >= rows_) return true;
    // Rows are packed without padding: with 21 columns, point (3, 4) is bit 4 * 21 + 3 = 87, which
    // is bit 23 of word 1.
    const std::uint64_t bit =
        static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(columns_) + static_cast<std::uint64_t>(i);
    return (bits_[bit / 64] >> (bit % 64)) & 1;
}

bool PolygonMask::Build(const double* xy, std::size_t count, std::int32_t columns, std::int32_t rows) {
    // Clearing first means that a refused build leaves no mask, not the previous polygon's.
    Clear();
    if (!xy || count < 3 || columns < 1 || rows < 1 || columns > 16536 || rows > 16536) return false;
    double xmin = xy[0], xmax = xy[0], ymin = xy[1], ymax = xy[1];
    for (std::size_t k = 0; k < count; ++k) {
        // One NaN or infinite coordinate would spoil the bounding box and the scaling of every
        // vertex.
        if (!std::isfinite(xy[2 * k]) || !std::isfinite(xy[2 * k + 1])) return false;
        xmin = std::min(xmin, xy[2 * k]), xmax = std::max(xmax, xy[2 * k]);
        ymin = std::min(ymin, xy[2 * k + 1]), ymax = std::max(ymax, xy[2 * k + 1]);
    }
    const std::int64_t W = std::max(columns, 128), H = std::max(rows, 128);
    // The vertices in raster pixels.
    std::vector<double> px(count), py(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Scales the box to 0 .. W - 1: for x from -5 to 5 and W = 128, x = 0 becomes 63.5. A
        // polygon without width would divide by zero, so its vertices all go to 0.
        px[k] = xmax > xmin ? (xy[2 * k] - xmin) * static_cast<double>(W - 1) / (xmax - xmin) : 0.0;
        py[k] = ymax > ymin ? (xy[2 * k + 1] - ymin) * static_cast<double>(H - 1) / (ymax - ymin) : 0.0;
    }
    std::vector<std::uint64_t> bits;
    try {
        // Rounds up to whole words: 21 x 17 points are 357 bits and take 6 words.
        bits.assign((static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows) + 63) / 64, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<double> crossings;
    std::vector<std::pair<double, double>> outline;
    for (std::int32_t j = 0; j < rows; ++j) {
        // The integer division picks a whole pixel row: with 17 rows and H = 128, row 1 samples
        // 127 / 16 = 7 and row 16 samples 127.
        const double y =
            rows > 1 ? static_cast<double>(static_cast<std::int64_t>(j) * (H - 1) / (rows - 1)) : 0.0;
        crossings.clear();
        outline.clear();
        // The last edge runs back to the first vertex. The crossing test counts an end lying
        // exactly on the row as below it, so a vertex shared by two edges is not counted twice
        // when the outline passes through it, and a horizontal edge never reaches the division.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = (k + 1) % count;
            const double x0 = px[k], y0 = py[k], x1 = px[n], y1 = py[n];
            // Fill: the pixel centres right of an odd number of crossings of this row.
            if ((y0 > y) != (y1 > y)) crossings.push_back(x0 + (y - y0) * (x1 - x0) / (y1 - y0));
            // Outline: the pixels of this row whose inside the edge passes through (the edge
            // clipped to the row's band, widened by half a pixel; touching a border is not enough).
            const double lo = y - 0.5, hi = y + 0.5;
            if (std::max(y0, y1) < lo || std::min(y0, y1) > hi) continue;
            double ta = 0, tb = 1;
            // A horizontal edge inside the band keeps its full length, 0 to 1. Otherwise an edge
            // from (0, 0) to (20, 10) at row 4 is clipped to 0.35 .. 0.45, so x runs from 7 to 9
            // and the stored interval is 6.5 to 9.5.
            if (y1 != y0) {
                const double t0 = (lo - y0) / (y1 - y0), t1 = (hi - y0) / (y1 - y0);
                ta = std::max(0.0, std::min(t0, t1));
                tb = std::min(1.0, std::max(t0, t1));
                if (ta > tb) continue;
            }
            const double xa = x0 + ta * (x1 - x0), xb = x0 + tb * (x1 - x0);
            outline.emplace_back(std::min(xa, xb) - 0.5, std::max(xa, xb) + 0.5);
        }
        std::sort(crossings.begin(), crossings.end());
        std::sort(outline.begin(), outline.end());
        // x never decreases along the row, so both sorted lists are walked once, with cursors that
        // only move forward.
        std::size_t c = 0, o = 0;
        double reach = -1e300; // the furthest end of the outline intervals begun so far
        for (std::int32_t i = 0; i < columns; ++i) {
            const double x = columns > 1
                                 ? static_cast<double>(static_cast<std::int64_t>(i) * (W - 1) / (columns - 1))
                                 : 0.0;
            // c counts the crossings at or left of x; an odd count means the pixel is in the fill.
            while (c < crossings.size() && crossings[c] <= x)
                ++c;
            // The furthest end is kept because a long interval begun early can outlast later ones.
            // Both comparisons are strict, so a pixel exactly at an interval's end is not outline.
            while (o < outline.size() && outline[o].first < x)
                reach = std::max(reach, outline[o++].second);
            if ((c & 1) || reach > x) {
                const std::uint64_t bit =
                    static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(columns) +
                    static_cast<std::uint64_t>(i);
                bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
    }
    // The members change only once the whole grid is done.
    bits_.swap(bits);
    columns_ = columns;
    rows_ = rows;
    return true;
}

} // namespace qor::sdk
