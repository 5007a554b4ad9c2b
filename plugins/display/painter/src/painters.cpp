// Painters: axes, spectrum, spectral image, image, pointer and the zoom tool.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qor/display/data_access.h"
#include "qor/display/display.h"
#include "qor/sdk/object_base.h"

using namespace qor;
using namespace qor::display;

namespace {

// These casts are unchecked and the caller must pass the right kind of object. A null pointer
// stays null, which is why the draw methods test the results.
CAreaDrawContext* Ctx(void* d) {
    return static_cast<CAreaDrawContext*>(d);
}
ui::DC* Dc(DcHandle h) {
    return static_cast<ui::DC*>(h);
}
IQorArea* AreaOf(IQorObject* a) {
    return static_cast<IQorArea*>(a);
}

// Field order in the record: style, width x, width y, colour.
LOGPEN PenOf(const Record16& r) {
    LOGPEN p;
    p.lopnStyle = os::UINT(r.v[0]);
    p.lopnWidth.x = r.v[1];
    p.lopnWidth.y = r.v[2];
    p.lopnColor = COLORREF(r.v[3]);
    return p;
}

// The area's pen and option word of a data object.
bool DataStyle(IQorObject* area, IQorObject* data, LOGPEN* pen, std::uint32_t** option) {
    // Finds the data by pointer identity in the area's list. On failure pen and option stay
    // untouched, so callers can preset defaults.
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (!area || Failed(AreaOf(area)->GetDataList(&list, &count))) return false;
    for (std::int32_t i = 0; i < count; ++i)
        if (list[i] == data) {
            std::uint32_t* opt = nullptr;
            Record16* rec = nullptr;
            if (Failed(AreaOf(area)->GetDataStyles(&opt, &rec, i, 0, 0, 0))) return false;
            if (pen && rec) *pen = PenOf(*rec);
            // Hands out the area's own pointer, not a copy of the word. It can be null even when
            // the function returns true.
            if (option) *option = opt;
            return true;
        }
    return false;
}

// Neutral defaults for the painter interface: each callback succeeds without doing anything, so a
// painter overrides only what it handles.
class PainterBase : public sdk::ObjectBase<IQorPainter> {
public:
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0;
        return kOk;
    }
    HResult Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                   std::int32_t*) override {
        return kOk;
    }
    HResult Draw(std::uint32_t, DcHandle, Rect*, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult Reserved11(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject*,
                       std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        return kOk;
    }
    HResult OnSetCursor(std::int32_t, std::int32_t, double, double, CursorHandle*, IQorObject*, void*,
                        IQorObject*, std::uint32_t*) override {
        return kOk;
    }
    HResult Reserved16(std::int32_t) override { return kOk; }
    HResult SetRange(const double*, std::int32_t) override { return kOk; }
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*, void*) override {
        return kOk;
    }
    HResult OnKeyDown(std::int32_t, std::int32_t, Word, IQorObject*, void*, IQorObject*,
                      std::int32_t*) override {
        return kOk;
    }
    // Unlike the other defaults this one fails, which tells the caller that nothing was edited.
    HResult EditObject(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*,
                       std::int32_t) override {
        return kFail;
    }
};

// ---- axes ------------------------------------------------------------------------------------
class AxesPainter : public PainterBase {
public:
    AxesPainter() {
        // Font 0 is for the value labels, font 1 for the titles.
        for (auto& f : font_)
            f.lfHeight = -12, std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "Times");
        // Pen 0 draws the frame, 1 the ticks, 2 the grid lines at labelled values and 3 the
        // fainter ones halfway between them.
        const COLORREF colours[4] = {0, 0, 0xAFAFAF, 0xDFDFDF};
        for (int i = 0; i < 4; ++i)
            pen_[i].v[3] = std::int32_t(colours[i]);
        // Sides are numbered 0 top, 1 left, 2 bottom, 3 right. Left and bottom start with ticks
        // (0x1), values (0x4) and title (0x8); top and right start with none of them.
        show_[1] = show_[2] = 0x1D;
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Font", font_, PARAM_LOGFONT, 2);
        k->RegisterParam(this, "Pen", pen_, PARAM_RECORD16, 4);
        k->RegisterParam(this, "Show", show_, PARAM_UINT32, 8);
        k->RegisterParam(this, "Style", &style_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Label", label_, PARAM_STRING, 8);
        k->RegisterParam(this, "Color", color_, PARAM_UINT32, 2);
        k->RegisterParam(this, "Grids", grids_, PARAM_DOUBLE, 2);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x80070D;
        return kOk;
    }
    // Room for the value labels and titles: left 0.45", bottom 0.4", top and right 0.1".
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*,
                       void* margins) override {
        if (auto* m = static_cast<std::int32_t*>(margins)) m[0] = 0, m[1] = 0, m[2] = 0, m[3] = 0;
        return kOk;
    }
    // Draws the four sides through Axis and then the frame around the plot.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot) return kFail;
        std::uint32_t* scale = nullptr;
        std::int32_t viewD = 0;
        AreaOf(area)->GetAreaState(nullptr, &scale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &viewD);
        // Bit 0x100 works once: the first draw clears it and, if viewD is 0, turns on the grid
        // lines of the left and bottom axes. Later changes to the grid bits are then left alone.
        if (style_ & 0x100) {
            style_ &= ~0x100u;
            if (viewD == 0) show_[1] |= 0x2, show_[2] |= 0x2;
        }
        double tl[5], br[5];
        const std::int32_t* axisFlags = nullptr;
        cx->GetScaleInfo(nullptr, nullptr, tl, br, &axisFlags, nullptr, nullptr);
        std::vector<std::int32_t> sizes;
        Dims(data, sizes);
        const int n = int(sizes.size());
        const bool oneD = scale && (scale[2] & SCALE_ONE_D);
        const RECT R = *plot;
        LOGPEN framePen = PenOf(pen_[0]);
        // Moves the axes out by half the frame's width plus one, so the frame doesn't cover the
        // plot: a width of 3 gives 2 pixels.
        const int c = framePen.lopnWidth.x / 2 + 1;
        // A one-dimensional plot shows the data values vertically, and index n, one past the last
        // dimension, names those values.
        const int xAxis = n - 1, yAxis = oneD ? n : n - 2;
        // Each axis runs left to right or top to bottom. The direction sign is therefore -1 for
        // top and right and +1 for left and bottom, which makes the ticks point outwards on all
        // four sides.
        Axis(*cx, *dc, 0, data, xAxis, -1, axisFlags[0], tl[0], br[0], R.left, R.top - c, R.right, R.top - c,
             R.bottom + c - 1, flags);
        Axis(*cx, *dc, 1, data, yAxis, +1, axisFlags[1], tl[1], br[1], R.left - c, R.top, R.left - c,
             R.bottom, R.right + c, flags);
        Axis(*cx, *dc, 2, data, xAxis, +1, axisFlags[0], tl[0], br[0], R.left, R.bottom + c - 1, R.right,
             R.bottom + c - 1, R.top - c, flags);
        Axis(*cx, *dc, 3, data, yAxis, -1, axisFlags[1], tl[1], br[1], R.right + c - 1, R.top,
             R.right + c - 1, R.bottom, R.left - c, flags);
        LOGBRUSH hollow;
        hollow.lbStyle = 1;
        LOGPEN fp = PenOf(pen_[0]);
        cx->SelectTools(&fp, nullptr, nullptr, &hollow);
        RECT fr{R.left - c, R.top - c, R.right + c, R.bottom + c};
        cx->FrameRect(&fr, nullptr);
        return kOk;
    }

    // Title last drawn on each side, filled by Axis. A side whose title is switched off keeps its
    // earlier text.
    std::string titles[8];

private:
    // One axis from (x1, y1) to (x2, y2) carrying min..max; `opposite` is the x or y of the
    // far line for grid lines. d = +1/-1 tells on which side the ticks point.
    void Axis(CAreaDrawContext& cx, ui::DC& dc, int side, IQorObject* data, int dataAxis, int d, int axisFlag,
              double min, double max, int x1, int y1, int x2, int y2, int opposite, std::uint32_t) {
        // Works along the line from (x1, y1) to (x2, y2): value labels first, then the power of
        // ten, then ticks and grid lines, and the title last. The geometry is expressed by
        // vectors, so one routine serves all four sides.
        const double dx = x2 - x1, dy = y2 - y1;
        const int L = int(std::hypot(dx, dy));
        // Equal limits would divide by zero when values are mapped to pixels, and the minimum
        // length keeps the divisions by L valid.
        if (min == max || L < 10) return;
        const bool vertical = std::fabs(dx) < std::fabs(dy);
        std::string unit = AxisText(data, dataAxis, 2);
        // A linear axis from 0.02 to 0.08 micrometres is labelled 20 to 80 nm. The changed unit
        // also reaches the title built below.
        if (!(axisFlag & 1) && unit == "\xC2\xB5m" && std::fabs(min) < 0.1 && std::fabs(max) < 0.1)
            unit = "nm", min *= 1000, max *= 1000;
        LOGFONT f0 = font_[0];
        COLORREF tc = color_[0];
        cx.SelectTools(nullptr, &f0, &tc, nullptr);
        // The text height, measured with the value font just selected, is the unit for tick length
        // and label distance.
        const int h = std::max(1, int(dc.GetTextExtent("A").cy));
        const std::uint32_t show = show_[side];
        // The fixed-step bit is read from side 0 for both horizontal axes and from side 1 for both
        // vertical ones, so opposite sides agree on their ticks.
        const bool fixed = (side == 0 || side == 2) ? (show_[0] & 0x20) : (show_[1] & 0x20);
        // A spacing of 0 stands for 100, and a step of 0 goes to ComputeAxisTicks when no fixed
        // step is wanted.
        const double fixedStep =
            fixed ? (grids_[(side == 0 || side == 2) ? 0 : 1] == 0 ? 100
                                                                   : grids_[(side == 0 || side == 2) ? 0 : 1])
                  : 0;
        const AxisTicks t = ComputeAxisTicks(min, max, L, h, vertical, axisFlag & 1, fixedStep);
        // On a logarithmic axis positions are linear in log10. The floor of 1e-12 keeps zero and
        // negative limits out of the logarithm.
        const double lmin = (axisFlag & 1) ? std::log10(std::max(min, 1e-12)) : min;
        const double lmax = (axisFlag & 1) ? std::log10(std::max(max, 1e-12)) : max;
        // tick vector, away from the plot
        const double tx = -h / 2.0 * dy * d / L, ty = h / 2.0 * dx * d / L;
        // Maps an axis value, already in log10 form on a logarithmic axis, to a pixel. With lmin =
        // 0, lmax = 10 and L = 200, the value 5 lies 100 pixels along the line.
        auto at = [&](double v, double& px, double& py) {
            const double s = (v - lmin) * L / (lmax - lmin);
            px = x1 + dx * s / L, py = y1 + dy * s / L;
        };
        const bool values = show & 0x4;
        // Despite its name this holds the start coordinate of the last label drawn, not its end.
        int lastEnd = -1000000;
        bool firstLabel = true;
        for (std::size_t i = 0; i < t.values.size() && values; ++i) {
            double px, py;
            at(t.values[i], px, py);
            const auto ext = dc.GetTextExtent(t.labels[i]);
            int lx = int(px + tx * 5 / 4), ly = int(py + ty);
            unsigned align = ui::TA_TOP | ui::TA_CENTER;
            // Left and right axes align the text on the side facing the plot and centre it
            // vertically by hand, because TA_TOP anchors the upper edge. Labels above the plot are
            // raised by their full height instead.
            if (tx < 0 && std::fabs(tx) > std::fabs(ty))
                align = ui::TA_RIGHT | ui::TA_TOP, ly -= ext.cy / 2;
            else if (tx > 0 && std::fabs(tx) > std::fabs(ty))
                align = ui::TA_LEFT | ui::TA_TOP, ly -= ext.cy / 2;
            else if (ty < 0)
                ly -= ext.cy;
            // Labels are compared along the axis direction: by y and height on a vertical axis, by
            // x and width on a horizontal one.
            const int start = vertical ? ly : lx - ext.cx / 2, len = vertical ? ext.cy : ext.cx;
            const int lo = std::min(start, lastEnd), hi = std::max(start, lastEnd);
            (void)lo;
            if (!firstLabel && std::abs(hi - std::min(start, lastEnd)) < len + 2 &&
                !(vertical ? start < lastEnd - len : false)) {
                // overlaps the label drawn before it
                if (std::abs(start - lastEnd) < len + 2) continue;
            }
            dc.SetTextAlign(align);
            cx.DrawLabel(&dc, lx, ly, t.labels[i], firstLabel ? 0 : 0x10, vertical ? 3 : 2);
            // Updated only for labels really drawn, so a skipped label doesn't block the next one.
            lastEnd = start;
            firstLabel = false;
        }
        if (values && !t.exponent.empty()) {
            double px, py;
            // The power of ten goes to the end with the larger value, also when the axis is
            // reversed.
            at(std::max(lmin, lmax), px, py);
            dc.SetTextAlign(ui::TA_TOP | ui::TA_LEFT);
            // The first four characters of the exponent text are replaced by the plain base and
            // the rest becomes the superscript. The text must have at least four characters, or
            // substr throws.
            const std::string base = "x10", ex = t.exponent.substr(4);
            int lx = int(px + tx * 5 / 4), ly = int(py + ty * 2);
            if (vertical)
                ly = int(py) - 2 * h,
                lx = int(px + tx * 5 / 4) - (tx < 0 ? int(dc.GetTextExtent(t.exponent).cx) : 0);
            dc.TextOut(lx, ly, base);
            LOGFONT small = font_[0];
            // The height may be negative, so the step of 3 goes towards zero from either side: -12
            // becomes -9 and 12 becomes 9. Fonts under 5 keep their size.
            if (std::abs(small.lfHeight) >= 5) small.lfHeight += small.lfHeight < 0 ? 3 : -3;
            cx.SelectTools(nullptr, &small, nullptr, nullptr);
            dc.TextOut(lx + dc.GetTextExtent(base).cx + 3, ly - h / 3, ex);
            // Puts the value font back after the smaller superscript font.
            LOGFONT back = font_[0];
            cx.SelectTools(nullptr, &back, nullptr, nullptr);
        }
        // ticks and grid lines
        for (std::size_t i = 0; i + 1 < t.values.size() + 1; ++i) {
            const double v = t.values.empty() ? 0 : t.values[i];
            for (int half = 0; half < 2; ++half) {
                const double vv = v + half * t.step / 2;
                const double s = (vv - lmin) * L / (lmax - lmin);
                // Drops marks beyond either end, such as the half tick after the last value.
                if (s < 0 || s > L) continue;
                double px, py;
                at(vv, px, py);
                if (show & 0x1) {
                    LOGPEN p1 = PenOf(pen_[1]);
                    // Half ticks have two thirds of the full length: with h = 12 they are 4 pixels
                    // instead of 6.
                    const double f = half ? 2.0 / 3 : 1.0;
                    cx.DrawLine(int(px), int(py), int(px + tx * f), int(py + ty * f), &p1);
                }
                if (show & 0x2) {
                    LOGPEN pg = PenOf(pen_[half ? 3 : 2]);
                    // A grid line runs from the axis to the far edge of the plot, which is an x
                    // for vertical axes and a y for horizontal ones.
                    if (vertical)
                        cx.DrawLine(int(px), int(py), opposite, int(py), &pg);
                    else
                        cx.DrawLine(int(px), int(py), int(px), opposite, &pg);
                }
            }
        }
        // title
        if (show & 0x8) {
            // The title is the user's label if set, then the data's complete axis title, then
            // "name (unit)", and "(a.u.)" when there is no name either.
            std::string text = label_[side];
            if (text.empty()) text = AxisText(data, dataAxis, 0);
            if (text.empty()) {
                const std::string name = AxisText(data, dataAxis, 1);
                if (name.empty())
                    text = "(a.u.)";
                else
                    text = name + " (" + (unit.empty() ? std::string("a.u.") : unit) + ")";
            }
            titles[side] = text;
            LOGFONT f1 = font_[1];
            // Escapement counts tenths of a degree, so 900 turns the text a quarter upwards.
            if (vertical) f1.lfEscapement = f1.lfOrientation = 900;
            COLORREF c1 = color_[1];
            cx.SelectTools(nullptr, &f1, &c1, nullptr);
            const double mx = (x1 + x2) / 2.0, my = (y1 + y2) / 2.0;
            const int th = dc.GetTextExtent(text).cy;
            if (vertical) {
                // The title has to clear the value labels when they are shown: with h = 12 the
                // left axis has tx = -6, and the title moves 36 pixels out plus its own height.
                // Without labels one tick length is enough.
                const int lx = int(mx + tx * (values ? 6 : 1)) - th;
                dc.SetTextAlign(ui::TA_TOP | ui::TA_CENTER);
                cx.DrawLabel(&dc, lx, int(my), text, 0x4, 1);
            } else {
                // The top title is also raised by its height because the text is anchored at its
                // upper edge.
                const int ly = int(my + ty * (values ? 3 : 1)) - (ty < 0 ? th : 0);
                dc.SetTextAlign(ui::TA_TOP | ui::TA_CENTER);
                cx.DrawLabel(&dc, int(mx), ly, text, 0, 0);
            }
            LOGFONT f0b = font_[0];
            cx.SelectTools(nullptr, &f0b, nullptr, nullptr);
        }
    }

    LOGFONT font_[2];
    Record16 pen_[4];
    // One word per side: 0x1 ticks, 0x2 grid lines, 0x4 values, 0x8 title. Bit 0x20 selects the
    // fixed step and is read only from entries 0 and 1.
    std::uint32_t show_[8] = {};
    std::uint32_t style_ = 0x101;
    // An empty label means that the title is taken from the data.
    std::string label_[8];
    // Entry 0 colours the value labels, entry 1 the titles.
    std::uint32_t color_[2] = {};
    // Fixed tick spacing, entry 0 for the horizontal axes and entry 1 for the vertical ones; used
    // only with bit 0x20.
    double grids_[2] = {100, 100};
};

// ---- spectrum --------------------------------------------------------------------------------
class SpectrumPainter : public PainterBase {
public:
    SpectrumPainter() {
        sdk::Kernel()->RegisterParam(this, "Option", &option_, PARAM_UINT32, 1);
        sdk::Kernel()->RegisterParam(this, "Size", &size_, PARAM_UINT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        // Zero flags for data of any other dimension; SpectralImagePainter and ImagePainter answer
        // for two dimensions and more.
        if (f) *f = dims == 1 ? 0x2744 : 0;
        return kOk;
    }
    HResult SetRange(const double* values, std::int32_t count) override {
        // Scales the curve in the next Draw, which puts the factor back to 1 when it completes.
        if (count && values) factor_ = values[0];
        return kOk;
    }
    // Turns each row into device points and draws them as a line (style 0), as points (style 1) or
    // as bars (other styles).
    HResult Draw(std::uint32_t flags, DcHandle h, Rect*, IQorObject* data, void* drawing, IQorObject* area,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        LOGPEN pen;
        std::uint32_t* opt = nullptr;
        if (!DataStyle(area, data, &pen, &opt)) return kFail;
        // Bit 0x1000 makes the painter's own option win over the style the area keeps for this
        // data. With neither of them the style of the previous draw remains.
        if (option_ & 0x1000)
            style_ = option_ & 0xFFF;
        else if (opt)
            style_ = *opt & 0xFFF;
        const COLORREF colour = pen.lopnColor;
        LOGBRUSH brush;
        brush.lbColor = colour;
        cx->SelectTools(&pen, nullptr, nullptr, style_ == 1 ? &brush : nullptr);
        // Shared by all spectrum painters and refreshed by draws with flag 0x100. It is the
        // reference resolution for the point size.
        static int screenPpi = 1;
        if (flags & 0x100) {
            int v = 0;
            cx->ToDevicePixels(1000, &v);
            screenPpi = std::max(v, 1);
        }
        int target = 0;
        cx->ToDevicePixels(1000, &target);
        // Keeps points in proportion at other resolutions: size 2 with a reference of 96 and a
        // target of 600 gives 2 * 600 / 96 = 12 pixels. The cap of 100 also limits the result
        // while the reference is still 1.
        const int radius = std::min<int>(int(size_) * target / std::max(screenPpi, 1), 100);
        int baseX = 0, baseline = 0;
        // Only the y result for value 0 is used later, as the foot of the bars.
        cx->DataToDevice(0, 0, &baseX, &baseline);
        std::vector<std::int32_t> sizes;
        if (!Dims(data, sizes)) return kFail;
        const int last = int(sizes.size()) - 1;
        std::uint8_t* palette = nullptr;
        const bool havePalette = Succeeded(AreaOf(area)->GetPalette(nullptr, &palette, nullptr)) && palette;
        std::vector<POINT> pts;
        // The number of rows isn't asked for; the loop ends at the first row that can't be read.
        for (std::int64_t row = 0;; ++row) {
            const float* v = nullptr;
            std::int32_t count = 0;
            if (!BlockFloats(data, row, v, count)) break;
            pts.resize(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                int px, py;
                cx->DataToDevice(AxisValue(data, last, i), double(v[i]) * factor_, &px, &py);
                pts[std::size_t(i)] = POINT{px, py};
            }
            if (style_ == 0) {
                if (count > 0) dc->Polyline(pts.data(), count);
            } else if (style_ == 1) {
                for (auto& p : pts) {
                    // Size 0 draws a one-pixel stroke. A size whose scaled radius rounds down to 0
                    // sets a single pixel instead of an empty ellipse.
                    if (size_ == 0)
                        dc->MoveTo(p.x, p.y), dc->LineTo(p.x, p.y + 1);
                    else if (radius > 0)
                        dc->Ellipse(p.x - radius, p.y - radius, p.x + radius + 1, p.y + radius + 1);
                    else
                        dc->SetPixel(p.x, p.y, pen.lopnColor);
                }
            } else {
                for (int i = 0; i < count; ++i) {
                    // Bars meet halfway between neighbouring points, and the end bars mirror their
                    // only neighbour's distance. Points at 10, 20 and 40 give bars 5 to 15, 15 to
                    // 30 and 30 to 50. A lone point pretends to have neighbours one pixel away.
                    const int prev = i > 0 ? pts[std::size_t(i - 1)].x
                                           : (count > 1 ? 2 * pts[0].x - pts[1].x : pts[0].x - 1);
                    const int next = i + 1 < count
                                         ? pts[std::size_t(i + 1)].x
                                         : (count > 1 ? 2 * pts[std::size_t(i)].x - pts[std::size_t(i - 1)].x
                                                      : pts[0].x + 1);
                    const int l = (prev + pts[std::size_t(i)].x) / 2, r = (pts[std::size_t(i)].x + next) / 2;
                    const int y = pts[std::size_t(i)].y;
                    if (havePalette) {
                        // Entries start at 1 and wrap at 256, and the last bar repeats the entry
                        // before it: four points use 1, 2, 3, 3.
                        const int entry = (i + 1 == count && i > 0) ? (i % 256) : ((i + 1) % 256);
                        const std::uint8_t* e = palette + 4 * entry;
                        // Palette entries are four bytes starting with blue, while a COLORREF has
                        // red in its lowest byte, so the order is swapped.
                        const COLORREF fill = COLORREF(e[2]) | COLORREF(e[1]) << 8 | COLORREF(e[0]) << 16;
                        // Values below zero or a reversed axis can swap the edges, so they are put
                        // in order first.
                        dc->FillSolidRect(RECT{std::min(l, r), std::min(y, baseline), std::max(l, r),
                                               std::max(y, baseline)},
                                          fill);
                    }
                    dc->MoveTo(l, baseline);
                    dc->LineTo(l, y);
                    dc->LineTo(r, y);
                    dc->LineTo(r, baseline);
                    dc->LineTo(l, baseline);
                }
            }
        }
        // Ends the effect of SetRange, so a later draw without a new call is unscaled.
        factor_ = 1.0;
        return kOk;
    }

private:
    std::uint32_t option_ = 0, size_ = 1;
    std::uint32_t style_ = 0;
    double factor_ = 1.0;
};

// ---- spectral image ----------------------------------------------------------------------------
class SpectralImagePainter : public PainterBase {
public:
    SpectralImagePainter() {
        // As a COLORREF this is blue 0xB0 with full green and red, a light yellow.
        brush_.v[0] = 0, brush_.v[1] = 0xB0FFFF;
        sdk::Kernel()->RegisterParam(this, "Brush", &brush_, PARAM_RECORD12, 1);
        sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_INT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        if (f) *f = dims >= 2 ? 0x2744 : 0;
        return kOk;
    }
    // Shows a single spectrum when currentFrame names one. Otherwise it fills the band between the
    // lowest and highest value of each channel over all rows, and modes 1 and 2 add every row as a
    // line on top.
    HResult Draw(std::uint32_t, DcHandle h, Rect*, IQorObject* data, void* drawing, IQorObject* area,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        LOGPEN pen;
        if (!DataStyle(area, data, &pen, nullptr)) return kFail;
        LOGBRUSH brush;
        brush.lbStyle = os::UINT(brush_.v[0]), brush.lbColor = COLORREF(brush_.v[1]),
        brush.lbHatch = os::DWORD(brush_.v[2]);
        cx->SelectTools(&pen, nullptr, nullptr, &brush);
        std::vector<std::int32_t> sizes;
        if (!Dims(data, sizes)) return kFail;
        const int last = int(sizes.size()) - 1;
        // Returns false when the row can't be read; an empty row counts as drawn.
        auto line = [&](std::int64_t row) {
            const float* v = nullptr;
            std::int32_t count = 0;
            if (!BlockFloats(data, row, v, count)) return false;
            std::vector<POINT> pts(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                cx->DataToDevice(AxisValue(data, last, i), v[i], &pts[std::size_t(i)].x,
                                 &pts[std::size_t(i)].y);
            if (count) dc->Polyline(pts.data(), count);
            return true;
        };
        if (cx->currentFrame >= 0) {
            line(cx->currentFrame);
            return kOk;
        }
        std::int32_t id = 0;
        sdk::Kernel()->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        InfoBlock* info = nullptr;
        data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        // Together with the object's id this word decides whether the cached band still holds. It
        // is taken as 0 when there is no info block.
        const std::int32_t counter = info ? info->words[0] : 0;
        // Finding the band reads every row, so it is repeated only for another object, a changed
        // counter or an empty cache.
        if (lo_.empty() || id != id_ || counter != counter_) {
            lo_.clear(), hi_.clear();
            rows_ = 0;
            for (std::int64_t row = 0;; ++row) {
                const float* v = nullptr;
                std::int32_t count = 0;
                if (!BlockFloats(data, row, v, count)) break;
                if (row == 0) {
                    // The first row sets the number of channels; extra values in longer rows are
                    // ignored.
                    lo_.assign(v, v + count), hi_.assign(v, v + count);
                } else {
                    for (int i = 0; i < count && i < int(lo_.size()); ++i) {
                        // The else is enough because lo_ never exceeds hi_, so one value can't
                        // pass both limits.
                        if (v[i] < lo_[std::size_t(i)])
                            lo_[std::size_t(i)] = v[i];
                        else if (v[i] > hi_[std::size_t(i)])
                            hi_[std::size_t(i)] = v[i];
                    }
                }
                ++rows_;
            }
            id_ = id, counter_ = counter;
        }
        const RECT& R = cx->plot;
        const bool flipped = cx->viewLo[1] < cx->viewHi[1]; // y grows downwards on the screen
        std::vector<POINT> poly;
        // Adds a corner of the band and merges samples that fall on the same pixel column, keeping
        // the outermost one. Two upper samples at y = 120 and y = 90 leave 90 when the axis isn't
        // flipped.
        auto add = [&](double x, double y, bool upper) {
            int px, py;
            cx->DataToDevice(x, y, &px, &py);
            // Far-off values are held within 100 pixels of the plot, which bounds the polygon's
            // coordinates while its edges still run out of view.
            px = std::clamp<int>(px, R.left - 100, R.right + 100);
            py = std::clamp<int>(py, R.top - 100, R.bottom + 100);
            if (!poly.empty() && poly.back().x == px) {
                const bool up = upper != flipped;
                poly.back().y = up ? std::min<int>(poly.back().y, py) : std::max<int>(poly.back().y, py);
                return;
            }
            if (poly.empty() || poly.back().x != px || poly.back().y != py) poly.push_back(POINT{px, py});
        };
        // The upper edge goes forwards and the lower edge backwards, so the points form one closed
        // outline; Polygon joins the last to the first.
        const int n = int(hi_.size());
        for (int i = 0; i < n; ++i)
            add(AxisValue(data, last, i), hi_[std::size_t(i)], true);
        for (int i = n - 1; i >= 0; --i)
            add(AxisValue(data, last, i), lo_[std::size_t(i)], false);
        if (poly.size() >= 2) dc->Polygon(poly.data(), int(poly.size()));
        if (mode_ == 1 || mode_ == 2)
            for (std::int64_t row = 0; row < rows_; ++row)
                line(row);
        return kOk;
    }

private:
    Record12 brush_;
    std::int32_t mode_ = 0;
    // Lowest and highest value per channel, valid for the object and counter in id_ and counter_.
    std::vector<float> lo_, hi_;
    std::int32_t id_ = -1, counter_ = -1;
    std::int64_t rows_ = 0;
};

// ---- image -------------------------------------------------------------------------------------
class ImagePainter : public PainterBase {
public:
    ImagePainter() { sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_INT32, 1); }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        if (f) *f = dims >= 2 ? 0x274A : 0;
        return kOk;
    }
    HResult SetRange(const double* values, std::int32_t count) override {
        // Fixes the value range for the next Render only. The pair 0, 0 counts as not set.
        if (count > 1 && values) limits_[0] = values[0], limits_[1] = values[1];
        return kOk;
    }
    // Settles the value range, maps pixel columns and rows to data cells, then colours each pixel
    // through the bitmap's colour table and blends it in.
    HResult Render(std::uint32_t flags, DcHandle, void* picture, Rect*, IQorObject* data, void* drawing,
                   IQorObject* area, std::int32_t*) override {
        auto* pic = static_cast<PaintBitmap*>(picture);
        CAreaDrawContext* cx = Ctx(drawing);
        std::vector<std::int32_t> s;
        std::int32_t type = 8;
        if (!pic || pic->pixels.empty() || !Dims(data, s, &type) || s.size() < 2) return kOk;
        // Types 0 and 1 are read as raw bytes; all others go through BlockFloats.
        const bool bytes = type == 0 || type == 1;
        (void)flags;
        LOGPEN pen;
        // White is the fallback when the area has no style for the data, and as a tint it leaves
        // the colours unchanged.
        pen.lopnColor = 0xFFFFFF;
        DataStyle(area, data, &pen, nullptr);
        // Ordered blue, green, red to match the bytes of a bitmap pixel.
        const int tint[3] = {int(pen.lopnColor >> 16 & 0xFF), int(pen.lopnColor >> 8 & 0xFF),
                             int(pen.lopnColor & 0xFF)};
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        // Index 2 of the scale arrays is the value range that the colours span.
        double lo = tl[2], hi = br[2];
        std::uint32_t* fc = nullptr;
        AreaOf(area)->GetPalette(&fc, nullptr, nullptr);
        if (fc) {
            // channel with the largest tint byte: blue, green, red preferred in that order on ties
            int ch = 0;
            // The strict comparison keeps the earlier channel on a tie, so white counts as blue.
            for (int c = 1; c < 3; ++c)
                if (tint[c] > tint[ch]) ch = c;
            const int pairIndex = ch == 0 ? 3 : ch == 1 ? 2 : 1; // pairs: all, R, G, B
            const double b = fc[2 + 2 * pairIndex], c = fc[3 + 2 * pairIndex];
            // 50 is neutral for both numbers. With a range of 0 to 100, b = 60 shifts it to -10 to
            // 90, and c = 72 alone narrows it to 20 to 80. The divisor 110 keeps the range open
            // even at c = 100, where it is about 45.5 to 54.5.
            if (b != 50 || c != 50) {
                const double d = hi - lo;
                lo -= d * (b - 50) / 100, hi -= d * (b - 50) / 100;
                lo += d * (c - 50) / 110, hi -= d * (c - 50) / 110;
            }
        }
        // Limits from SetRange replace the adjusted range and are cleared at once, so they last
        // for one call.
        if (limits_[0] != 0 || limits_[1] != 0) lo = limits_[0], hi = limits_[1], limits_[0] = limits_[1] = 0;
        // Value width of one colour step; 1 avoids a division by zero for an empty range.
        double U = (hi - lo) / 255;
        if (U == 0) U = 1;
        const int n = int(s.size());
        // The last two dimensions form the picture, and the sizes of those before them multiply
        // into the number of planes.
        const int cols = s[std::size_t(n - 1)], rows = s[std::size_t(n - 2)];
        std::int64_t planes = 1;
        for (int i = 0; i < n - 2; ++i)
            planes *= s[std::size_t(i)];
        // Device coordinates become bitmap coordinates by subtracting the plot's corner.
        const int left = cx->plot.left, top = cx->plot.top;
        // column map
        std::vector<int> colOf(static_cast<std::size_t>(pic->width), -1);
        std::vector<double> centre(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            int px = 0;
            cx->DataToDevice(AxisValue(data, n - 1, c), 0, &px, nullptr);
            centre[std::size_t(c)] = px - left;
        }
        // Each column reaches halfway to its neighbours. Centres at 10, 20 and 30 give the middle
        // column pixels 15 to 24. Rounding both bounds up makes the ranges half-open, so
        // neighbours neither overlap nor leave gaps, and min and max handle a reversed axis.
        for (int c = 0; c < cols; ++c) {
            const double sp = cols > 1 ? (c + 1 < cols ? centre[std::size_t(c + 1)] - centre[std::size_t(c)]
                                                       : centre[std::size_t(c)] - centre[std::size_t(c - 1)])
                                       : pic->width;
            const double a =
                c > 0 ? (centre[std::size_t(c - 1)] + centre[std::size_t(c)]) / 2 : centre[0] - sp / 2;
            const double b = c + 1 < cols ? (centre[std::size_t(c)] + centre[std::size_t(c + 1)]) / 2
                                          : centre[std::size_t(c)] + sp / 2;
            for (int x = int(std::ceil(std::min(a, b))); x < int(std::ceil(std::max(a, b))); ++x)
                if (x >= 0 && x < pic->width) colOf[std::size_t(x)] = c;
        }
        std::vector<double> rowY(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            int py = 0;
            cx->DataToDevice(0, AxisValue(data, n - 2, r), nullptr, &py);
            rowY[std::size_t(r)] = py - top;
        }
        // A current frame limits the loop to that plane; otherwise all planes are painted into the
        // same bitmap.
        const bool named = cx->currentFrame >= 0;
        const std::int64_t p0 = named ? cx->currentFrame : 0, p1 = named ? cx->currentFrame + 1 : planes;
        const bool tinted = n == 2 || named;
        for (std::int64_t plane = p0; plane < p1; ++plane) {
            for (int r = 0; r < rows; ++r) {
                const float* fv = nullptr;
                const void* bv = nullptr;
                std::int32_t count = 0;
                if (bytes) {
                    // An unreadable row is skipped, and the pixels beneath it keep what they had.
                    if (Failed(AsMatrix(data)->GetBlock(plane * rows + r, &bv, &count, 1)) || !bv) continue;
                } else if (!BlockFloats(data, plane * rows + r, fv, count)) {
                    continue;
                }
                // Same halfway rule as for the columns, here clipped to the bitmap's height.
                const double sp = rows > 1 ? (r + 1 < rows ? rowY[std::size_t(r + 1)] - rowY[std::size_t(r)]
                                                           : rowY[std::size_t(r)] - rowY[std::size_t(r - 1)])
                                           : pic->height;
                const double a =
                    r > 0 ? (rowY[std::size_t(r - 1)] + rowY[std::size_t(r)]) / 2 : rowY[0] - sp / 2;
                const double b = r + 1 < rows ? (rowY[std::size_t(r)] + rowY[std::size_t(r + 1)]) / 2
                                              : rowY[std::size_t(r)] + sp / 2;
                const int y0 = std::max(0, int(std::ceil(std::min(a, b)))),
                          y1 = std::min(pic->height, int(std::ceil(std::max(a, b))));
                for (int y = y0; y < y1; ++y) {
                    // The row index is mirrored, so y = 0, the top of the plot, is the bitmap's
                    // last row.
                    std::uint8_t* line = pic->Row(pic->height - 1 - y);
                    for (int x = 0; x < pic->width; ++x) {
                        const int c = colOf[std::size_t(x)];
                        // Covers pixels that belong to no column as well as rows shorter than the
                        // declared width.
                        if (c < 0 || c >= count) continue;
                        int k;
                        if (bytes) {
                            k = static_cast<const std::uint8_t*>(bv)[c];
                            const int tlo = int(lo), tr = int(hi - lo);
                            // The full range 0 to 255 needs no scaling. With a range of 50 to 150
                            // the byte 100 becomes 50 * 255 / 100 = 127, and an empty range gives
                            // 0.
                            if (tlo != 0 || tr != 255) k = std::clamp(tr ? (k - tlo) * 255 / tr : 0, 0, 255);
                        } else {
                            // With lo = 0 and hi = 510 each step is 2 wide, so the value 300 takes
                            // colour 150. Clamping keeps the index inside the table for values out
                            // of range.
                            k = int(std::clamp((double(fv[c]) - lo) / U, 0.0, 255.0));
                        }
                        const std::uint8_t* e = pic->colors[k];
                        std::uint8_t* px = line + 3 * x;
                        // The larger byte wins in all of these blends, so several images combine
                        // whatever their order, except for the overwriting case noted below.
                        if (pic->overlay) {
                            for (int j = 0; j < 3; ++j)
                                px[j] = std::max(px[j], e[j]);
                        } else if (tinted) {
                            // Scales the table colour by the data's tint: a tint byte of 0 removes
                            // that channel and 255 keeps it.
                            for (int j = 0; j < 3; ++j)
                                px[j] = std::max<std::uint8_t>(px[j], std::uint8_t(e[j] * tint[j] / 255));
                        } else {
                            // Without a named frame the planes of a stack take turns on the
                            // channels: plane 0 goes to blue, 1 to green, 2 to red, 3 to blue
                            // again. Byte data overwrites its channel as long as nothing has been
                            // drawn into the bitmap.
                            const int j = int(plane % 3);
                            px[j] = (bytes && !pic->drawn) ? e[j] : std::max(px[j], e[j]);
                        }
                    }
                }
            }
        }
        // Set after all planes are done, so later byte images blend with this one.
        pic->drawn = 1;
        return kOk;
    }

private:
    std::int32_t mode_ = 0;
    double limits_[2] = {0, 0};
};

// ---- pointer -----------------------------------------------------------------------------------
class PointerPainter : public PainterBase {
public:
    PointerPainter() {
        pen_[0].v[3] = 255;
        // Pen style 2 is a dotted line.
        pen_[1].v[0] = 2, pen_[1].v[3] = 0xFFFF00;
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
        k->RegisterParam(this, "ParamName", &paramName_, PARAM_STRING | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Style", &style_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Pen", pen_, PARAM_RECORD16, 2);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
    }
    // Uses paramName_, so that parameter must have its value before this call. The six doubles of
    // pos_ are registered under it as a shared parameter.
    HResult Init() override {
        if (!paramName_.empty()) {
            sdk::Kernel()->RegisterParam(this, paramName_.c_str(), pos_, PARAM_DOUBLE | PARAM_SHARED, 6);
            typeName_ = paramName_ + "Type";
            sdk::Kernel()->RegisterParam(this, typeName_.c_str(), types_, PARAM_STRING | PARAM_SHARED, 2);
        }
        // Init gives both pens the colour from color_, replacing the colours they had before.
        pen_[0].v[3] = std::int32_t(color_);
        pen_[1].v[3] = pen_[0].v[3];
        // From here on the mode travels in pos_[4] with the positions, and drawing and dragging
        // read it from there instead of from mode_.
        pos_[4] = mode_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x208090C;
        return kOk;
    }
    // Draws the cursor lines or the rectangle, then looks up the data values under them and copies
    // the positions to the area.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        std::int32_t viewD = 0;
        AreaOf(area)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &viewD);
        int mode = int(pos_[4]);
        // The rectangle of mode 4 needs two data axes; with viewD = 0 it falls back to two
        // vertical lines.
        if (mode == 4 && viewD == 0) mode = 3;
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        // Waits for a draw because the starting places depend on the visible scale. On an x axis
        // from 0 to 300, modes 3 and 4 start at 100 and 200, and the others start in the middle.
        if (reset_) {
            reset_ = 0;
            if (mode == 3 || mode == 4) {
                pos_[0] = tl[0] + (br[0] - tl[0]) / 3, pos_[2] = tl[0] + (br[0] - tl[0]) * 2 / 3;
                pos_[1] = mode == 4 ? tl[1] + (br[1] - tl[1]) / 3 : (tl[1] + br[1]) / 2;
                pos_[3] = mode == 4 ? tl[1] + (br[1] - tl[1]) * 2 / 3 : pos_[1];
            } else {
                pos_[0] = pos_[2] = (tl[0] + br[0]) / 2;
                pos_[1] = pos_[3] = (tl[1] + br[1]) / 2;
            }
            Notify();
        }
        LOGPEN pen = PenOf(pen_[(flags & 0x80) ? 0 : 1]);
        if (style_ & 1) {
            dc->SetROP2(ui::R2_XORPEN);
            // XOR with a white background inverts the colour back: red, 0x0000FF, becomes
            // 0xFFFF00, and on white that shows as 0x0000FF again.
            pen.lopnColor ^= 0xFFFFFF;
        }
        cx->SelectTools(&pen, nullptr, nullptr, nullptr);
        int x1, y1, x2, y2;
        cx->DataToDevice(pos_[0], pos_[1], &x1, &y1);
        cx->DataToDevice(pos_[2], pos_[3], &x2, &y2);
        // Mode 3 has two vertical lines, modes 1 and 2 a crosshair, mode 4 a rectangle, and any
        // other mode one vertical line.
        if (mode != 4) cx->DrawLine(x1, plot->top, x1, plot->bottom, nullptr);
        if (mode == 1 || mode == 2) cx->DrawLine(plot->left, y1, plot->right, y1, nullptr);
        if (mode == 3) cx->DrawLine(x2, plot->top, x2, plot->bottom, nullptr);
        if (mode == 4)
            dc->DrawFocusRect(RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
        // Puts normal drawing back, or whatever is drawn next on this DC would be XORed too.
        dc->SetROP2(ui::R2_COPYPEN);
        // values at the cursor
        std::vector<std::int32_t> s;
        if (Dims(data, s)) {
            const int n = int(s.size());
            std::int32_t index = 0;
            double ax = 0, v = 0;
            double want = pos_[0];
            // Finds the data point nearest to hand for the cursor position. If the lookup fails,
            // the values from the last draw remain.
            if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, &ax, &v, 0, 9)))
                snappedX_ = ax, value_ = v;
            if (mode == 3) {
                want = pos_[2];
                double ax2 = 0, v2 = 0;
                if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, &ax2, &v2, 0, 9)))
                    value2_ = v2;
            }
            // Distance between the first two axis points, which StatusValues uses to choose the
            // number format.
            spacing_ = n > 0 && s[std::size_t(n - 1)] > 1
                           ? std::fabs(AxisValue(data, n - 1, 1) - AxisValue(data, n - 1, 0))
                           : 1;
            xName_ = AxisText(data, n - 1, 1), vName_ = AxisText(data, n, 1);
        }
        std::uint8_t* format = nullptr;
        AreaOf(area)->GetFormat(&format);
        // 48 bytes are the six doubles of pos_, so the area's buffer must hold at least that many.
        if (format) std::memcpy(format, pos_, 48);
        // All three bits must be set for the status texts to be refreshed.
        if ((flags & 0xE0) == 0xE0) StatusValues(mode);
        return kOk;
    }
    // Starts a drag: it records the grip offset and the band width, forgets which line was held,
    // and then acts as a first move, so the cursor follows at once.
    HResult OnMouseClick(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                         std::int32_t* result) override {
        if (keys & 0xC) return kOk;
        dragOffset_ = pos_[0] - m.dataX;
        width_ = pos_[2] - pos_[0];
        dragged_ = -1;
        // OnMouseMove ignores calls without bit 1, so it is added here.
        return OnMouseMove(keys | 1, m, data, drawing, area, result);
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                        std::int32_t*) override {
        if (!(keys & 1) || (keys & 0xC)) return kOk;
        CAreaDrawContext* cx = Ctx(drawing);
        std::copy(pos_, pos_ + 6, backup_);
        const int mode = int(pos_[4]);
        if (mode == 3) {
            // The pair moves as one band. With lines at 10 and 16 and a click at 12, the offset is
            // -2 and the width 6; dragging to 20 puts them at 18 and 24.
            if (style_ & 2) {
                pos_[0] = m.dataX + dragOffset_;
                pos_[2] = pos_[0] + width_;
            } else {
                // The nearer line, measured in pixels, is chosen on the first move and held until
                // the next click, so the lines can cross without the grip changing. A tie picks
                // the first one.
                if (dragged_ < 0) {
                    int x1 = 0, x2 = 0;
                    cx->DataToDevice(pos_[0], 0, &x1, nullptr);
                    cx->DataToDevice(pos_[2], 0, &x2, nullptr);
                    dragged_ = std::abs(m.x - x2) < std::abs(m.x - x1) ? 1 : 0;
                }
                // dragged_ is 0 or 1, which selects the pair pos_[0], pos_[1] or the pair pos_[2],
                // pos_[3].
                pos_[dragged_ * 2] = m.dataX;
                pos_[dragged_ * 2 + 1] = m.dataY;
            }
        } else {
            pos_[0] = m.dataX, pos_[1] = m.dataY;
        }
        Notify();
        return kOk;
    }
    // Status texts of the last draw (panes 0 to 2).
    std::string pane[3];

private:
    void Notify() { sdk::Kernel()->NotifyParamsChanged(this, 0, pos_[4] == 1 ? 1 : 0); }
    // Fills three panes: axis position, data value and, in mode 3, the distance between the lines.
    // The letters are the first characters of the axis and value names, with X, Y and W as
    // defaults.
    void StatusValues(int mode) {
        char letters[3] = {'X', 'Y', 'W'};
        if (!xName_.empty()) letters[0] = xName_[0];
        if (!vName_.empty()) letters[1] = letters[2] = vName_[0];
        char buf[64];
        // Two decimals are enough when points lie at least 0.01 apart: 12.3456 shows as 12.35. On
        // a finer axis it is written in full as 12.3456.
        std::snprintf(buf, sizeof buf, spacing_ >= 0.01 ? "%c: %.2f" : "%c: %g", letters[0], snappedX_);
        pane[0] = buf;
        // With two lines the pane shows the value at the second one.
        std::snprintf(buf, sizeof buf, "%c: %g", letters[1], mode == 3 ? value2_ : value_);
        pane[1] = buf;
        pane[2].clear();
        if (mode == 3) {
            std::snprintf(buf, sizeof buf, spacing_ >= 0.01 ? "%c: %.2f" : "%c: %g", letters[2],
                          std::fabs(pos_[2] - pos_[0]));
            pane[2] = buf;
        }
        // Pane 2 is sent even when it is empty, which replaces a distance left over from mode 3.
        for (int i = 0; i < 3; ++i)
            sdk::Kernel()->SetStatusText(1, pane[i].c_str(), 0, i);
    }

    std::uint32_t reset_ = 1;
    std::string paramName_ = "Values";
    std::uint32_t mode_ = 0, style_ = 0;
    Record16 pen_[2];
    std::uint32_t color_ = 255;
    // The first point in 0 and 1, the second in 2 and 3, the mode in 4.
    double pos_[6] = {};
    double backup_[6] = {};
    std::string types_[2];
    std::string typeName_;
    // Set at the click and used while a band is dragged.
    double dragOffset_ = 0, width_ = 0;
    // The line being dragged, or -1 until the first move after a click has chosen one.
    int dragged_ = -1;
    double snappedX_ = 0, value_ = 0, value2_ = 0, spacing_ = 1;
    std::string xName_, vName_;
};

// ---- zoom --------------------------------------------------------------------------------------
class ZoomTool : public PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x1000CC;
        return kOk;
    }
    // Only notes where the drag began; the zoom happens in OnMouseUp.
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        start_ = m;
        tracking_ = true;
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                      std::int32_t*) override {
        // Ignores a release that had no press before it.
        if (!tracking_) return kOk;
        tracking_ = false;
        // A plain click, or a drag with no width or no height, would give an empty range, so it
        // leaves the scale alone.
        if (m.x == start_.x || m.y == start_.y) return kOk;
        double *lo = nullptr, *hi = nullptr;
        // Both pointers lead to the area's own scale values, so the assignments below change the
        // area directly.
        if (Failed(sdk::Kernel()->GetParam(area, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            Failed(sdk::Kernel()->GetParam(area, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, nullptr, 0)) ||
            !lo || !hi)
            return kFail;
        std::int32_t id = 0;
        // Has to come before the limits change, or the saved state would already hold the new
        // ones.
        sdk::Kernel()->SaveUndoState(area, &id, 0, 0);
        const double a[2] = {start_.dataX, start_.dataY}, b[2] = {m.dataX, m.dataY};
        for (int i = 0; i < 2; ++i) {
            const double small = std::min(a[i], b[i]), large = std::max(a[i], b[i]);
            // A reversed axis stays reversed: with limits 10 and 0, a drag from 3 to 7 gives 7 and
            // 3.
            if (lo[i] > hi[i])
                lo[i] = large, hi[i] = small;
            else
                lo[i] = small, hi[i] = large;
        }
        return kOk;
    }

private:
    MouseRecord start_;
    bool tracking_ = false;
};

// The three SpIm names create the same class as the plain pointer; their colour, mode and
// parameter name come from the registrations below.
const sdk::CreatorEntry kObjects[] = {
    {"Painter.Axes", &sdk::Make<AxesPainter>},
    {"Painter.Spectrum", &sdk::Make<SpectrumPainter>},
    {"Painter.SpectralImage", &sdk::Make<SpectralImagePainter>},
    {"Painter.Image", &sdk::Make<ImagePainter>},
    {"Painter.Pointer", &sdk::Make<PointerPainter>},
    {"Painter.SpImRed", &sdk::Make<PointerPainter>},
    {"Painter.SpImGreen", &sdk::Make<PointerPainter>},
    {"Painter.SpImBlue", &sdk::Make<PointerPainter>},
    {"Painter.Zoom", &sdk::Make<ZoomTool>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
QOR_DEFINE_INIT {
    // The settings in brackets are names that PointerPainter registers. The colours are COLORREF
    // values, so 255 is red, 65280 green and 16711680 blue. Each of these three has its own
    // ParamName and so its own limits, whereas Image and Map use the same name.
    static const struct {
        const char* key;
        const char* value;
        int number, priority;
    } kRegs[] = {
        {"AreaType.Spectrum", "1D", 0, 0},
        {"AreaType.SpIm", "1D", 0, 0},
        {"AreaType.Image", "2D", 0, 0},
        {"AreaType.Map", "2D", 0, 0},
        {"AreaType.Video", "2D", 0, 0},
        {"Area.Image", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100},
        {"Area.CCDImage", "Painter.Pointer(Mode=1)", 0, 100},
        {"Area.All", "Painter.Axes", 0, -100},
        {"Area.All", "Painter.Zoom", 1, 86},
        {"Area.All", "Painter.Pointer", 0, 100},
        {"Area.All", "Painter.Image", 0, 0},
        {"Area.All", "Painter.Spectrum", 0, 0},
        {"Area.All", "Painter.SpectralImage", 0, 0},
        {"Area.Map", "Painter.Pointer(Mode=1,ParamName=SpLimits)", 0, 100},
        {"Area.SpIm", "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)", 0, 103},
        {"Area.SpIm", "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)", 0, 102},
        {"Area.SpIm", "Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)", 0, 101},
    };
    for (const auto& r : kRegs)
        kernel->AddRegistration(r.key, r.value, r.number, r.priority, nullptr);
    return kOk;
}
