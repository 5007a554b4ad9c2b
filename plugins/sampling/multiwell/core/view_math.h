#pragma once
// The arithmetic of the plate view: the palette, the cell geometry, the clicked cell and the
// labels of the colour scale.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::multiwell {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour of a fraction (0 first stop, 1 last stop).
Rgb PaletteColour(double x);
// The colour of v in [a, b] (an empty range counts as 1 wide).
Rgb ValueColour(double v, double a, double b);

struct CellGeometry {
    int columns = 0, rows = 0;
    int cellWidth = 0, cellHeight = 0;
    int labelWidth = 0, labelHeight = 0; // the row-label column, the column-label row
    int plateWidth = 0;                  // the part of the client width the plate takes
};
CellGeometry ComputeCells(int clientWidth, int clientHeight, int textHeight, int columns, int rows);
// Column and row of a click (-1 for the label column and row); false outside the plate.
bool ClickedCell(const CellGeometry& g, int x, int y, int& column, int& row);

struct ScaleLabel {
    double value;
    int y;
};
// The labels of the colour scale for the range [min, max] on a scale `height` pixels high.
std::vector<ScaleLabel> ScaleLabels(double min, double max, int height);

} // namespace qor::multiwell

namespace qor::multiwell {

// The sizes of the rows (or columns) of a pane splitter sharing `space` pixels (borders and
// bars already taken off). A part of weight 0 keeps its `natural` size (its tallest or widest
// pane); a negative weight counts as 1. When `dragged` holds the parts' current sizes (the
// operator moved a bar), every non-zero weight first becomes that size (at least 1). Each
// weighted part gets its share of what the natural parts leave, at least 10 pixels. Empty when
// the space is smaller than the number of parts.
// A part with a saved size (a named splitter's first layout, `saved` > 0) gets that size, at
// least 10, and keeps it as its weight.
std::vector<int> SplitSizes(int space, std::vector<double>& weights, const std::vector<int>& natural,
                            const std::vector<int>* dragged = nullptr,
                            const std::vector<int>* saved = nullptr);

// The ini key of a named splitter's saved row heights ("<name>_<rows>_<columns>Row") or column
// widths ("...Col").
std::string SplitterSizesKey(const std::string& name, int rows, int columns, bool rowHeights);

} // namespace qor::multiwell
