// "Painter.Peak" and "Painter.PeakView": the peaks of the data shown in an area (labels, arrows,
// band shapes, their sum and the residual), and peaks added, moved, widened and removed with the
// mouse (tool pane: 0 add or move, 1 adjust position and width, 2 remove).
#pragma once

#include <string>
#include <vector>

#include "qor/display/painter_base.h"
#include "qor/kinds.h"
#include "qor/os/records.h"

namespace qor::peak {

// The colour of band row `row` in multicolour mode (COLORREF).
std::uint32_t RowColour(std::int32_t row);
// The label format of the ShowMode format index f and decimals index d.
std::string LabelFormat(std::uint32_t f, std::uint32_t d);

class PeakPainter : public display::PainterBase {
public:
    explicit PeakPainter(bool view);
    HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) override;
    HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t* redraw) override;
    HResult OnMouseMove(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                        IQorObject* area, std::int32_t* result) override;
    HResult OnMouseClick(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                         IQorObject* area, std::int32_t* result) override;
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        dragging_ = false;
        return kOk;
    }
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double dataX, double dataY, CursorHandle* cursor,
                        IQorObject* data, void* drawing, IQorObject* area, std::uint32_t* keyFlags) override;
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*, void* record) override;

    // The row whose peak lies nearest to pixel column px, closer than 4 pixels (earlier rows win
    // ties); the row count when none. With select it becomes the table's current row.
    std::int32_t HitTestPeak(int px, IQorObject* data, void* drawing, bool select);

    std::uint32_t funcMode = 0;
    Record16 pens[4] = {};
    os::LOGFONT font{};
    std::uint32_t showMode[3] = {0x70F, 0, 2};

private:
    HResult MovePeak(double x, double y, bool existing, IQorObject* data);
    void ResizePeak(double x, IQorObject* data, void* drawing);
    int FindGrabSide(int px, IQorObject* data, void* drawing);

    bool view_;
    bool dragging_ = false, firstMove_ = false, lastWasAdd_ = false;
    double clickX_ = 0, clickY_ = 0;
    int side_ = 3;
    float width0_ = 0;
    std::int32_t needed_ = 0, reserved_ = 0, seen_ = 0;
    bool drawn_ = false;
    std::vector<float> sum_;
};

} // namespace qor::peak
