// "Painter.Baseline": draws the baseline of the data shown in an area and lets the operator
// add, drag and remove baseline points with the mouse (tool pane: 0 add, 1 remove).
#pragma once

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::baseline {

class BaselinePainter : public sdk::ObjectBase<IQorPainter> {
public:
    BaselinePainter();
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override {
        return kOk;
    }
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;
    HResult Reserved11(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                       std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                        IQorObject* area, std::int32_t* result) override;
    HResult OnMouseClick(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                         IQorObject* area, std::int32_t* result) override;
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double dataX, double dataY, CursorHandle* cursor,
                        IQorObject* data, void* drawing, IQorObject* area, std::uint32_t* keyFlags) override;
    HResult Reserved16(std::int32_t) override { return kOk; }
    HResult SetRange(const double*, std::int32_t) override { return kOk; }
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*, void*) override {
        return kOk;
    }
    HResult OnKeyDown(std::int32_t, std::int32_t, Word, IQorObject*, void*, IQorObject*,
                      std::int32_t*) override {
        return kOk;
    }
    HResult EditObject(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*,
                       std::int32_t) override {
        return kOk;
    }

    std::uint32_t funcMode = 0; // 0 add and drag points, 1 remove points
    std::int32_t dragged = 0;   // a value not below the point count: none

private:
    // The first point within 4 pixels of (px, py) in x and in y; the point count when none.
    std::int32_t HitTest(IQorObject* baseline, IQorObject* data, void* drawing, int px, int py);
    // Sorts the points by x; the dragged point becomes the one nearest (x, y).
    void SortAndPick(float* points, std::int32_t count, double x, double y);
};

} // namespace qor::baseline
