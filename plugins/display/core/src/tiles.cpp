/*
 * Divides a rectangle into a grid of roughly square cells with room for n of them.
 */
#include <cmath>
#include <cstdlib>

#include "qor/display/display.h"

namespace qor::display {

TileGrid ComputeTileGrid(int n, int width, int height) {
    TileGrid g;
    if (n < 1 || height == 0) return g;
    g.columns = std::max(1, int(std::floor(std::sqrt(std::fabs(double(n) * width / height)))));
    g.rows = (n + g.columns - 1) / g.columns;
    // Five tiles in 4 columns need 2 rows, but 3 columns suffice.
    while (g.columns > 1 && (g.columns - 1) * g.rows >= n)
        --g.columns;
    return g;
}

RECT TileRect(const RECT& r, const TileGrid& g, int t) {
    const int row = t / g.columns, col = t % g.columns;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Neighbours compute their shared edge alike, so no gap arises.
    return RECT{r.left + w * col / g.columns, r.top + h * row / g.rows, r.left + w * (col + 1) / g.columns,
                r.top + h * (row + 1) / g.rows};
}

} // namespace qor::display
