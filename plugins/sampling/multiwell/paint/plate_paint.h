#pragma once
// Drawing a plate: the labels, the wells coloured by a value and the colour scale (Qt, no
// kernel; the plate view and the benchmark use it).

#include <functional>

#include "plate.h"
#include "view_math.h"

class QPainter;

namespace qor::multiwell {

// Draws `plate` into a w x h area; value(c, r) colours well (c, r) within [min, max].
void PaintPlateCells(QPainter& p, int w, int h, Plate& plate, const std::function<double(int, int)>& value,
                     double min, double max, CellGeometry* geometry = nullptr);

} // namespace qor::multiwell
