// View tools: the zoom tool ("Painter.Zoom") sets the view to the rectangle dragged with the mouse.
#include "painters.h"
#include "qor/ui/resources.h"

namespace qor::painters {

namespace {

// ---- zoom --------------------------------------------------------------------------------------
class ZoomTool : public PainterBase {
public:
    ZoomTool() { info_.words[5] = 500; } // text of the tool: "Zoom Ctrl+M"
    // The tool's cursor, loaded from the module once.
    HResult OnSetCursor(std::int32_t, std::int32_t, double, double, CursorHandle* cursor, IQorObject*, void*,
                        IQorObject*, std::uint32_t*) override {
        if (!cursor_) cursor_ = ui::LoadCursor(static_cast<os::HMODULE>(sdk::ThisModule()), "ZOOM");
        if (cursor && cursor_) *cursor = cursor_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x1000CC;
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        start_ = m;
        tracking_ = true;
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                      std::int32_t*) override {
        if (!tracking_) return kOk;
        tracking_ = false;
        if (m.x == start_.x || m.y == start_.y) return kOk;
        double *lo = nullptr, *hi = nullptr;
        if (Failed(sdk::Kernel()->GetParam(area, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            Failed(sdk::Kernel()->GetParam(area, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            !lo || !hi)
            return kFail;
        std::int32_t id = 0;
        sdk::Kernel()->SaveUndoState(area, &id, 0, 0);
        const double a[2] = {start_.dataX, start_.dataY}, b[2] = {m.dataX, m.dataY};
        for (int i = 0; i < 2; ++i) {
            const double small = std::min(a[i], b[i]), large = std::max(a[i], b[i]);
            if (lo[i] > hi[i])
                lo[i] = large, hi[i] = small;
            else
                lo[i] = small, hi[i] = large;
        }
        return kOk;
    }

private:
    QCursor* cursor_ = nullptr;
    MouseRecord start_;
    bool tracking_ = false;
};

} // namespace

IQorObject* MakeZoom() {
    return sdk::Make<ZoomTool>();
}

} // namespace qor::painters
