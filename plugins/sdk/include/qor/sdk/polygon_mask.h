#pragma once
// Which points of a grid lie inside a polygon: the mapping grids of the video pointer and the
// XY mapping. The polygon's bounding box is scaled onto a raster of max(L, 128) x max(M, 128)
// pixels; grid point (i, j) samples the pixel (i (W - 1) / (L - 1), j (H - 1) / (M - 1)) and is
// inside when that pixel is covered by the filled polygon (even-odd rule) or by its one-pixel
// outline. The raster is never allocated: each sampled row is worked out from the edges, so a
// 16536 x 16536 grid costs one bit per grid point.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::sdk {

class PolygonMask {
public:
    // Builds the mask of an L x M grid (each 1 .. 16536) for the polygon of `count` points
    // (x, y pairs). With fewer than three points, or sizes out of range, there is no mask and
    // every point counts as inside (nothing is filtered); returns false then.
    bool Build(const double* xy, std::size_t count, std::int32_t columns, std::int32_t rows);
    // Grid point (i, j); row j runs from the smallest y to the largest. True without a mask and
    // for points outside the grid the mask was built for.
    bool Inside(std::int32_t i, std::int32_t j) const;
    bool HasMask() const { return !bits_.empty(); }
    std::int32_t Columns() const { return columns_; }
    std::int32_t Rows() const { return rows_; }
    void Clear();

private:
    std::vector<std::uint64_t> bits_; // bit j * columns + i
    std::int32_t columns_ = 0, rows_ = 0;
};

} // namespace qor::sdk
