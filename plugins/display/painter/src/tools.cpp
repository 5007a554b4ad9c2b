// Mouse tools. View tools: zoom ("Painter.Zoom") to the rectangle dragged with the mouse, pan
// ("Painter.ScaleShift") and stretch the intensity scale ("Painter.ScaleIntens"). Data tools
// on one-dimensional data, each drag one undoable history step: redraw the curve along the
// mouse path ("Painter.Corrector"), flatten spikes ("Painter.Spiker"), add or multiply by a
// constant set by dragging ("Painter.Plus", "Painter.Mul").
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
        // A failed load leaves cursor_ null: the caller's cursor stays as it was and the next call
        // tries again.
        if (cursor && cursor_) *cursor = cursor_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x1000CC;
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        // The whole record is kept, because the release compares its pixels and takes the
        // rectangle's corner from its data coordinates.
        start_ = m;
        tracking_ = true;
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                      std::int32_t*) override {
        // A release counts only after a click on this tool, otherwise start_ would hold an old or
        // empty corner.
        if (!tracking_) return kOk;
        tracking_ = false;
        // A rectangle without width or height would make a lower and an upper limit equal, so a
        // plain click changes nothing. The test is on pixels, not on data values.
        if (m.x == start_.x || m.y == start_.y) return kOk;
        double *lo = nullptr, *hi = nullptr;
        if (Failed(sdk::Kernel()->GetParam(area, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            Failed(sdk::Kernel()->GetParam(area, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            !lo || !hi)
            return kFail;
        std::int32_t id = 0;
        // The undo state is saved after both limit arrays are found and before either is written,
        // so it holds the old view and a failed lookup leaves no undo entry.
        if (HResult r = sdk::Kernel()->SaveUndoState(area, &id, 0, 0); Failed(r))
            return r; // no zoom without it
        const double a[2] = {start_.dataX, start_.dataY}, b[2] = {m.dataX, m.dataY};
        for (int i = 0; i < 2; ++i) {
            const double small = std::min(a[i], b[i]), large = std::max(a[i], b[i]);
            // The direction of each axis survives the zoom, whichever way the mouse was dragged.
            // With limits 10 to 0 and a drag from 3 to 7, lo becomes 7 and hi becomes 3; with
            // limits 0 to 10 they become 3 and 7. Only the first two entries change.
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

// ---- common parts -------------------------------------------------------------------------------

// The area's view limits, read in place (three lower and three upper values used).
bool ViewLimits(IQorObject* area, double*& lo, double*& hi, HResult* error = nullptr) {
    lo = hi = nullptr;
    HResult hr = sdk::Kernel()->GetParam(area, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, nullptr, 0);
    if (Succeeded(hr))
        hr = sdk::Kernel()->GetParam(area, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, nullptr, 0);
    // A successful call that yields no pointer is turned into kFail, so callers may use lo and hi
    // without a null check whenever this returns true.
    if (Succeeded(hr) && (!lo || !hi)) hr = kFail;
    if (error) *error = hr;
    return Succeeded(hr);
}

// The base of the tools: a text id, a cursor (module cursor by name, or a system cursor).
class ToolPainter : public PainterBase {
public:
    // A non-zero systemCursor wins over the name. Only the pointer to the name is kept, so the
    // string must outlive the tool, as the literals passed here do.
    ToolPainter(int textId, const char* cursor, int systemCursor, std::uint32_t info, bool dataTool)
        : cursorName_(cursor), systemCursor_(systemCursor), paintInfo_(info), dataTool_(dataTool) {
        info_.words[5] = textId;
    }
    HResult OnSetCursor(std::int32_t, std::int32_t, double, double, CursorHandle* cursor, IQorObject*, void*,
                        IQorObject*, std::uint32_t*) override {
        if (!cursor_)
            cursor_ = systemCursor_
                          ? ui::LoadSystemCursor(systemCursor_)
                          : ui::LoadCursor(static_cast<os::HMODULE>(sdk::ThisModule()), cursorName_);
        if (cursor && cursor_) *cursor = cursor_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        // Data tools report 0 for data that is not one-dimensional; view tools report the same
        // flags for any dimension.
        if (f) *f = dataTool_ ? (dims == 1 ? paintInfo_ : 0) : paintInfo_;
        return kOk;
    }

protected:
    // Start of a drag on the data: the area's tool-active flag, the click kept.
    void StartDrag(IQorObject* area, const MouseRecord& m) {
        std::uint32_t* fm = nullptr;
        if (area &&
            Succeeded(sdk::Kernel()->GetParam(area, "FuncMode", &fm, PARAM_UINT32, nullptr, nullptr, 0)) &&
            fm)
            *fm |= FUNCMODE_TOOL_ACTIVE;
        // last_ starts at the click. Corrector and spike tool move it along with the mouse, while
        // the constant and scale tools leave it there as their fixed reference.
        last_ = m;
        // Makes the next History call the one that records undo, so each drag must begin here.
        firstMove_ = true;
    }
    // One history step per drag: the first change records the undo state, later ones merge.
    void History(IQorObject* data, const char* operation, const char* parameter) {
        // Callers run this before Store, while the data object still has its old values; the other
        // way round the undo state would already contain the change.
        const std::uint32_t flags =
            firstMove_ ? HIST_MERGE_SAME : HIST_MERGE_SAME | HIST_NO_UNDO | HIST_NO_DATABASE;
        firstMove_ = false;
        sdk::Kernel()->AddHistory(data, data, operation, parameter, flags, nullptr, nullptr, nullptr, 0);
    }
    // The values and x positions of a one-dimensional data object.
    static bool Values(IQorObject* data, std::vector<float>& values, std::vector<double>& xs) {
        std::vector<std::int32_t> sizes;
        const float* v = nullptr;
        std::int32_t n = 0;
        // Every check comes before the first write, so on failure both vectors keep their former
        // content. Success guarantees at least one value and as many positions as values.
        if (!data || !Dims(data, sizes) || sizes.empty() || !BlockFloats(data, 0, v, n) || !v || n <= 0)
            return false;
        // This is a copy: callers may change it freely, and the data object sees nothing until
        // Store.
        values.assign(v, v + n);
        xs.resize(std::size_t(n));
        // The positions are taken from the last axis of the object.
        const int axis = int(sizes.size()) - 1;
        for (std::int32_t i = 0; i < n; ++i)
            xs[std::size_t(i)] = AxisValue(data, axis, i);
        return true;
    }
    static void Store(IQorObject* data, std::vector<float>& values) {
        // An object that is not a matrix is silently left unchanged.
        if (auto* m = AsMatrix(data)) m->SetBlock(0, values.data(), std::int32_t(values.size()), 0, 8);
    }
    // A linear scan that needs no sorted positions, so ascending and descending axes both work. On
    // a tie the lower index wins: for positions 0, 1, 2 and x = 1.5 the result is 1. An empty
    // vector gives 0, so callers index only after Values has succeeded.
    static std::size_t Nearest(const std::vector<double>& xs, double x) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < xs.size(); ++i)
            if (std::abs(xs[i] - x) < std::abs(xs[best] - x)) best = i;
        return best;
    }

    const char* cursorName_;
    int systemCursor_;
    std::uint32_t paintInfo_;
    bool dataTool_;
    QCursor* cursor_ = nullptr;
    bool firstMove_ = false;
    MouseRecord last_;
};

// ---- corrector ---------------------------------------------------------------------------------
class CorrectorTool : public ToolPainter {
public:
    CorrectorTool() : ToolPainter(504, "PEN", 0, 0x2000C4, true) {}
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                         std::int32_t*) override {
        StartDrag(area, m);
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject* data, void*, IQorObject*,
                        std::int32_t* result) override {
        // Movement without bit 0 of keys set draws nothing.
        if (!(keys & 1)) return kOk;
        std::vector<float> v;
        std::vector<double> xs;
        if (!Values(data, v, xs)) return kOk;
        const double x0 = last_.dataX, y0 = last_.dataY, x1 = m.dataX, y1 = m.dataY;
        // The replacement by 1 avoids a division by zero when the mouse moved straight up or down.
        const double d = x1 - x0 == 0 ? 1 : x1 - x0;
        std::size_t a = Nearest(xs, x0), b = Nearest(xs, x1);
        // A drag to the left, or a descending axis, gives the indices in reverse, and the loop
        // below would then write nothing.
        if (a > b) std::swap(a, b);
        History(data, "Manual:Correct", nullptr);
        // Every point between the two mouse positions lies on the straight line joining them, so a
        // fast movement leaves no gaps. From (1, 10) to (3, 20), a point at x = 2 becomes 10 + 1 *
        // 10 / 2 = 15.
        for (std::size_t i = a; i <= b; ++i)
            v[i] = float(y0 + (xs[i] - x0) * (y1 - y0) / d);
        Store(data, v);
        // The next segment starts where this one ended, which keeps the drawn path connected.
        last_ = m;
        if (result) *result = 1;
        return kOk;
    }
};

// ---- spike remover -----------------------------------------------------------------------------
class SpikeTool : public ToolPainter {
public:
    SpikeTool() : ToolPainter(503, "RECT", 0, 0x2000C4, true) {}
    HResult OnMouseClick(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                         std::int32_t* result) override {
        StartDrag(area, m);
        // The click itself already flattens: bit 0 is forced on so the move handler does not
        // return early. last_ equals m here, so the band is just the 16 pixels around the click.
        return OnMouseMove(keys | 1, m, data, drawing, area, result);
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject*,
                        std::int32_t* result) override {
        if (!(keys & 1) || !drawing) return kOk;
        std::vector<float> v;
        std::vector<double> xs;
        if (!Values(data, v, xs)) return kOk;
        // the band: 8 pixels either side of the last and the current position
        const CAreaDrawContext* cx = Ctx(drawing);
        // Start values chosen so that the first index found replaces both.
        std::size_t lo = xs.size(), hi = 0;
        // All four edges are converted and the extremes taken, so the direction of the mouse and
        // of the axis does not matter. The y result is not used.
        for (int px : {last_.x - kHalfBand, last_.x + kHalfBand, m.x - kHalfBand, m.x + kHalfBand}) {
            double x = 0, y = 0;
            cx->DeviceToData(&x, &y, px, m.y);
            const std::size_t i = Nearest(xs, x);
            lo = std::min(lo, i), hi = std::max(hi, i);
        }
        // Updated before the early returns below, so the band follows the mouse even when a move
        // changes nothing.
        last_ = m;
        // The height of the mouse separates spike from background. For band values 1, 2, 9, 3 and
        // a threshold of 5, the mean of 1, 2 and 3 is 2 and the 9 becomes 2. A value equal to the
        // threshold is neither averaged nor replaced.
        const double threshold = m.dataY;
        double sum = 0;
        int below = 0;
        for (std::size_t i = lo; i <= hi && i < v.size(); ++i)
            if (v[i] < threshold) sum += v[i], ++below;
        // Without a value below the threshold there is no mean to divide out, and the data stays
        // as it is.
        if (!below) return kOk;
        const float mean = float(sum / below);
        bool recorded = false;
        for (std::size_t i = lo; i <= hi && i < v.size(); ++i)
            if (v[i] > threshold) {
                // History is written only once a value really exceeds the threshold, so a drag
                // over flat data leaves no step. Only the local copy is changed at this point.
                if (!recorded) History(data, "Manual:Spike", nullptr), recorded = true;
                v[i] = mean;
            }
        if (!recorded) return kOk;
        Store(data, v);
        if (result) *result = 1;
        return kOk;
    }

private:
    static constexpr int kHalfBand = 8;
};

// ---- constant tools ----------------------------------------------------------------------------
class ConstantTool : public ToolPainter {
public:
    explicit ConstantTool(bool multiply)
        : ToolPainter(multiply ? 502 : 501, multiply ? "MUL" : "ADD", 0, 0x2000C4, true),
          multiply_(multiply) {}
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject* data, void*, IQorObject* area,
                         std::int32_t*) override {
        StartDrag(area, m);
        std::vector<double> xs;
        // Values leaves its output alone on failure, so without the clear a copy from an earlier
        // drag could be written into this object. An empty copy makes the moves do nothing.
        copy_.clear();
        Values(data, copy_, xs);
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject*,
                        std::int32_t* result) override {
        if (!(keys & 1) || !drawing || copy_.empty()) return kOk;
        double bx = 0, b = 0;
        Ctx(drawing)->DeviceToData(&bx, &b, last_.x, last_.y); // the value at the click's height now
        // With the click's height at 2 and the mouse at 3, the factor is 1.5 or the summand 1. A
        // height of 0 cannot be divided by, so the factor 1 keeps the data unchanged.
        float c = multiply_ ? (b == 0 ? 1.f : float(m.dataY / b)) : float(m.dataY - b);
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(c));
        sdk::Kernel()->SetStatusText(1, text, 0, multiply_ ? 1 : 0);
        History(data, multiply_ ? "Manual:Mul" : "Manual:Add", text);
        // Each move starts again from the values at the click, so constants do not pile up during
        // a drag and c is the total so far.
        std::vector<float> v(copy_);
        for (float& x : v)
            x = multiply_ ? x * c : x + c;
        Store(data, v);
        if (result) *result = 1;
        return kOk;
    }

private:
    bool multiply_;
    std::vector<float> copy_;
};

// ---- pan and intensity stretch -----------------------------------------------------------------
class ScaleTool : public ToolPainter {
public:
    ScaleTool(int textId, int systemCursor, bool intensity)
        : ToolPainter(textId, "", systemCursor, 0x10001C, false), intensity_(intensity) {}
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                         std::int32_t*) override {
        double *lo = nullptr, *hi = nullptr;
        HResult error = kOk;
        if (!ViewLimits(area, lo, hi, &error)) return error;
        std::int32_t id = 0;
        if (HResult r = sdk::Kernel()->SaveUndoState(area, &id, 0, 0); Failed(r))
            return r; // no move without it
        // Moves compute from these copies, not from the limits they have just overwritten.
        std::copy(lo, lo + 3, lo_), std::copy(hi, hi + 3, hi_);
        last_ = m;
        armed_ = true;
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject*, void*, IQorObject* area,
                        std::int32_t* result) override {
        double *lo = nullptr, *hi = nullptr;
        // armed_ is set only after a click has saved its undo state, so a refused click cannot be
        // followed by a move of the view.
        if (!(keys & 1) || !armed_ || !ViewLimits(area, lo, hi)) return kOk;
        const double mx = m.dataX, my = m.dataY, cx = last_.dataX, cy = last_.dataY;
        if (!intensity_) {
            // Both limits shift by the same amount, so the range keeps its width: limits 0 and 10,
            // click at 3 and mouse at 5 give -2 and 8.
            lo[0] = lo_[0] - mx + cx, hi[0] = hi_[0] - mx + cx;
            lo[1] = lo_[1] - my + cy, hi[1] = hi_[1] - my + cy;
        } else {
            // All limits go back to their click values first, since only one of them is changed
            // below.
            std::copy(lo_, lo_ + 3, lo), std::copy(hi_, hi_ + 3, hi);
            // The y range is the divisor below; when it is zero, nothing is stretched.
            if (hi_[1] != lo_[1]) {
                const bool oneD = ViewDimension(area) == 0;
                const int k = oneD ? 1 : 2;
                // The movement as a share of the y range is applied to the range of entry k. With
                // y from 0 to 50, intensity from 0 to 100 and a move of 10 up, l is 20; the sign
                // flip for k = 2 raises the upper limit to 120. For k = 1 the same move lowers it
                // from 50 to 40.
                double l = std::abs(hi_[k] - lo_[k]) * (my - cy) / std::abs(hi_[1] - lo_[1]);
                if (!oneD) l = -l;
                // The numerically larger limit is the one that moves, also on a reversed scale;
                // the other stays fixed.
                if (hi_[k] > lo_[k])
                    hi[k] = hi_[k] - l;
                else
                    lo[k] = lo_[k] - l;
            }
        }
        if (result) *result = 1;
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        armed_ = false;
        return kOk;
    }

private:
    bool intensity_;
    bool armed_ = false;
    double lo_[3] = {}, hi_[3] = {};
};

} // namespace

IQorObject* MakeZoom() {
    return sdk::Make<ZoomTool>();
}
IQorObject* MakeCorrector() {
    return sdk::Make<CorrectorTool>();
}
IQorObject* MakeSpiker() {
    return sdk::Make<SpikeTool>();
}
IQorObject* MakePlus() {
    // The constructor takes an argument, so the object is made directly; a failed allocation
    // yields null instead of an exception.
    return new (std::nothrow) ConstantTool(false);
}
IQorObject* MakeMul() {
    return new (std::nothrow) ConstantTool(true);
}
IQorObject* MakeScaleShift() {
    return new (std::nothrow) ScaleTool(505, ui::IDC_SIZEALL, false);
}
IQorObject* MakeScaleIntens() {
    return new (std::nothrow) ScaleTool(506, ui::IDC_UPARROW, true);
}

} // namespace qor::painters
