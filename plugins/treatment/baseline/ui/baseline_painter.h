// "Painter.Baseline": draws the baseline of the data shown in an area and lets the operator
// add, drag and remove baseline points with the mouse (tool pane: 0 add, 1 remove).
#pragma once

#include "qor/display/painter_base.h"
#include "qor/kinds.h"

namespace qor::baseline {

class BaselinePainter : public display::PainterBase {
public:
    BaselinePainter();
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;
    HResult OnMouseMove(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                        IQorObject* area, std::int32_t* result) override;
    HResult OnMouseClick(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                         IQorObject* area, std::int32_t* result) override;
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double dataX, double dataY, CursorHandle* cursor,
                        IQorObject* data, void* drawing, IQorObject* area, std::uint32_t* keyFlags) override;

    std::uint32_t funcMode = 0; // 0 add and drag points, 1 remove points
    std::int32_t dragged = 0;   // a value not below the point count: none

private:
    // The first point within 4 pixels of (px, py) in x and in y; the point count when none.
    std::int32_t HitTest(IQorObject* baseline, IQorObject* data, void* drawing, int px, int py);
    // Sorts the points by x; the dragged point becomes the one nearest (x, y).
    void SortAndPick(float* points, std::int32_t count, double x, double y);
};

} // namespace qor::baseline
