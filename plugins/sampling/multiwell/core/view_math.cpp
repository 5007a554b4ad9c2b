/*
 * Turns measured values into colours, a client area into cell sizes, a pixel into a cell, a range
 * into scale labels and splitter space into part sizes. The functions keep no state between calls.
 * ClickedCell works on the geometry that ComputeCells returned, so both must describe the same
 * client size. SplitSizes rewrites its caller's weights, which carry the proportions from one
 * layout to the next.
 */
#include "view_math.h"

#include <algorithm>
#include <cmath>

namespace qor::multiwell {

namespace {
// Red, green and blue in percent; six stops bound five equal segments, hence the factor 5 in
// PaletteColour.
constexpr int kStops[6][3] = {{100, 0, 100}, {0, 0, 100},   {0, 100, 100},
                              {0, 100, 0},   {100, 100, 0}, {100, 0, 0}};

std::uint8_t Channel(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}
} // namespace

Rgb PaletteColour(double x) {
    auto stop = [](int k) {
        return Rgb{static_cast<std::uint8_t>(kStops[k][0] * 255 / 100),
                   static_cast<std::uint8_t>(kStops[k][1] * 255 / 100),
                   static_cast<std::uint8_t>(kStops[k][2] * 255 / 100)};
    };
    // The negated test also sends NaN to the first stop, before the cast to int.
    if (!(x > 0)) return stop(0);
    if (x >= 1) return stop(5);
    // x is below 1 here, so k is at most 4 and k + 1 stays in the table. For x = 0.5, k = 2 and f
    // = 0.5, which gives (0, 255, 127).
    const int k = static_cast<int>(x * 5);
    const double f = x * 5 - k;
    Rgb c;
    std::uint8_t* out[3] = {&c.r, &c.g, &c.b};
    for (int i = 0; i < 3; ++i)
        *out[i] = Channel(std::trunc((f * kStops[k + 1][i] + (1 - f) * kStops[k][i]) * 2.55 + 0.49));
    return c;
}

Rgb ValueColour(double v, double a, double b) {
    const double d = b - a == 0 ? 1 : b - a;
    return PaletteColour((v - a) / d);
}

CellGeometry ComputeCells(int clientWidth, int clientHeight, int textHeight, int columns, int rows) {
    CellGeometry g;
    g.columns = columns;
    g.rows = rows;
    if (columns <= 0 || rows <= 0) return g;
    g.plateWidth = static_cast<int>(0.85 * clientWidth);
    const int h = clientHeight;
    // Rounds up, and the label column takes the remainder: 850 pixels and 12 columns give cells of
    // 66 and a label of 58.
    g.cellWidth = (g.plateWidth + columns) / (columns + 1);
    g.cellHeight = (h + rows) / (rows + 1);
    if (textHeight + 10 < g.cellHeight) g.cellHeight = (h - textHeight - 10) / rows;
    g.labelWidth = g.plateWidth - columns * g.cellWidth;
    g.labelHeight = h - rows * g.cellHeight;
    return g;
}

bool ClickedCell(const CellGeometry& g, int x, int y, int& column, int& row) {
    if (g.cellWidth <= 0 || g.cellHeight <= 0) return false;
    // Plain division rounds towards zero and would count a click just outside the plate as a
    // label. With cells of 66 and a label of 58, x = 30 gives -1 and x = 58 gives 0.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    column = floorDiv(x + g.cellWidth - g.labelWidth, g.cellWidth) - 1;
    row = floorDiv(y + g.cellHeight - g.labelHeight, g.cellHeight) - 1;
    return column >= -1 && column < g.columns && row >= -1 && row < g.rows;
}

std::vector<ScaleLabel> ScaleLabels(double min, double max, int height) {
    std::vector<ScaleLabel> labels;
    if (!(max > min) || height <= 2) return labels;
    // Aims at a label about every 50 pixels. A range of 0 to 100 on 202 pixels gives 25, rounded
    // to a step of 20 with labels 0 to 80.
    double raw = (max - min) * 50 / (height - 2);
    int e = 0;
    while (raw >= 10) {
        raw /= 10;
        ++e;
    }
    while (raw < 1) {
        raw *= 10;
        --e;
    }
    const double mantissa = raw < 1.5 ? 1 : raw < 3 ? 2 : raw < 7 ? 5 : 10;
    const double s = mantissa * std::pow(10.0, e);
    // For a tiny range pow can underflow to 0, which must not become a divisor.
    if (s == 0) return labels;
    const auto from = static_cast<long long>(std::trunc(min / s + 0.5));
    const auto to = static_cast<long long>(std::trunc(max / s - 0.3));
    if (to - from > 10000) return labels;
    for (long long k = from; k <= to; ++k) {
        const double v = static_cast<double>(k) * s;
        const int y = height - static_cast<int>(std::trunc((v - min) / (max - min) * (height - 2))) - 3;
        labels.push_back({v, y});
    }
    return labels;
}

} // namespace qor::multiwell

namespace qor::multiwell {

std::vector<int> SplitSizes(int space, std::vector<double>& weights, const std::vector<int>& natural,
                            const std::vector<int>* dragged, const std::vector<int>* saved) {
    const std::size_t n = weights.size();
    auto naturalOf = [&](std::size_t i) { return i < natural.size() ? std::max(natural[i], 0) : 0; };
    long long available = space;
    for (std::size_t i = 0; i < n; ++i)
        if (weights[i] == 0) available -= naturalOf(i);
    if (n == 0 || available < static_cast<long long>(n)) return {};
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (weights[i] < 0) weights[i] = 1.0;
        if (dragged && i < dragged->size() && weights[i] != 0)
            weights[i] = static_cast<double>(std::max((*dragged)[i], 1));
        sum += weights[i];
    }
    std::vector<int> sizes(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        int size = weights[i] == 0 || sum <= 0
                       ? naturalOf(i)
                       : static_cast<int>(static_cast<double>(available) * weights[i] / sum);
        // The sum is already complete, so a saved size leaves the other shares of this call alone.
        if (saved && i < saved->size() && (*saved)[i] > 0) {
            size = (*saved)[i];
            weights[i] = static_cast<double>(size);
        }
        sizes[i] = std::max(size, 10);
    }
    return sizes;
}

std::string SplitterSizesKey(const std::string& name, int rows, int columns, bool rowHeights) {
    return name + "_" + std::to_string(rows) + "_" + std::to_string(columns) + (rowHeights ? "Row" : "Col");
}

} // namespace qor::multiwell
