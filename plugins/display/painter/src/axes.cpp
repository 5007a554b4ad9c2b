// Axes painters: the frame, ticks, grid, value labels, titles and colour bar of 1-D and 2-D
// plots ("Painter.Axes") and the box of the 3-D view ("Painter.Axes3D").
#include <QMenu>
#include <QWidget>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/table.h"
#include "qor/ui/command.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// INT_MIN stands apart from ordinary pixel positions, so 0 and negative coordinates remain usable
// as the far line.
constexpr int kNoGrid = INT_MIN;

// Draw leaves behind what other methods work from: tracker_ and tracking_ for the mouse handlers,
// titles for the dialogs, barWidth_ for AdjustBarMargin. Sides index show_, label_ and titles: 0
// top, 1 left, 2 bottom, 3 right, 4 colour bar. Axes3DPainter gives these numbers to box edges
// instead, but shares Axis, so a change there affects both views.
class AxesPainter : public PainterBase {
public:
    AxesPainter() {
        for (auto& f : font_)
            f = TimesFont(-12);
        const COLORREF colours[4] = {0, 0, 0xAFAFAF, 0xDFDFDF};
        for (int i = 0; i < 4; ++i)
            pen_[i].v[3] = std::int32_t(colours[i]);
        // 0x1D includes ticks (0x1), values (0x4) and title (0x8), here for the left and bottom
        // sides, but no grid lines (0x2).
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
    HResult Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*,
                       void* margins) override {
        if (auto* m = static_cast<std::int32_t*>(margins)) m[0] = 0, m[1] = 0, m[2] = 0, m[3] = 0;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot) return kFail;
        cx->ToDevicePixels(200, &barWidth_);
        std::uint32_t* scale = nullptr;
        AreaOf(area)->GetAreaState(nullptr, &scale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        // Bit 0x100 is a one-time request, set in the default style_. The first drawing clears it
        // and, when ViewDimension gives 0, adds grid lines to the left and bottom sides. If it
        // stayed set, a repaint would bring back grid lines the user has switched off.
        if (style_ & 0x100) {
            style_ &= ~0x100u;
            if (ViewDimension(area) == 0) show_[1] |= 0x2, show_[2] |= 0x2;
        }
        const bool look3d = (style_ & 1) && !(flags & (AREA_PAINT_PRINT | AREA_PAINT_INSET));
        double tl[5], br[5];
        const std::int32_t* axisFlags = nullptr;
        cx->GetScaleInfo(nullptr, nullptr, tl, br, &axisFlags, nullptr, nullptr);
        std::vector<std::int32_t> sizes;
        Dims(data, sizes);
        const int n = int(sizes.size());
        const bool oneD = scale && (scale[2] & SCALE_ONE_D);
        RECT R = *plot;
        // Distance of the axis lines and the frame from the plot rectangle. Without the 3-D look
        // it is half the pen plus 1: a pen 3 wide gives 2, which keeps its stroke off the data.
        const int c = look3d ? ui::GetSystemMetrics(ui::SM_CXEDGE) : PenOf(pen_[0]).lopnWidth.x / 2 + 1;
        // With n data dimensions, n - 1 is the x axis, n - 2 the y axis and n the values
        // themselves. A one-dimensional plot shows its values upwards, so its vertical axis is n.
        const int xAxis = n - 1, yAxis = oneD ? n : n - 2;
        // The range follows the line's direction, from the top-left value to the bottom-right one,
        // so min may exceed max. The signs of d in these calls make the ticks point away from the
        // plot.
        Axis(*cx, *dc, 0, data, xAxis, -1, axisFlags[0], tl[0], br[0], R.left, R.top - c, R.right, R.top - c,
             R.bottom + c - 1);
        Axis(*cx, *dc, 1, data, yAxis, +1, axisFlags[1], tl[1], br[1], R.left - c, R.top, R.left - c,
             R.bottom, R.right + c);
        Axis(*cx, *dc, 2, data, xAxis, +1, axisFlags[0], tl[0], br[0], R.left, R.bottom + c - 1, R.right,
             R.bottom + c - 1, R.top - c);
        Axis(*cx, *dc, 3, data, yAxis, -1, axisFlags[1], tl[1], br[1], R.right + c - 1, R.top,
             R.right + c - 1, R.bottom, R.left - c);
        ColourBar(*cx, *dc, 4, data, n, axisFlags[2], tl[2], br[2], R, c, look3d, area);
        Frame(*cx, *dc, RECT{R.left - c, R.top - c, R.right + c, R.bottom + c}, look3d);
        // Both 0x40 and 0x80 have to be set, and the drawing be on screen; otherwise the mouse
        // handlers ignore the frame. tracker_ keeps the plot rectangle for their hit tests.
        tracking_ = (flags & 0xC0) == 0xC0 && (flags & AREA_PAINT_SCREEN);
        if (tracking_) {
            tracker_ = R;
            LOGPEN dotted;
            dotted.lopnStyle = os::PS_DOT;
            LOGBRUSH hollow;
            hollow.lbStyle = os::BS_HOLLOW;
            cx->SelectTools(&dotted, nullptr, nullptr, &hollow);
            dc->Rectangle(R.left - 1, R.top - 1, R.right + 1, R.bottom + 1);
            for (const POINT& p : TrackerHandles())
                dc->FillSolidRect(RECT{p.x - 3, p.y - 3, p.x + 3, p.y + 3}, 0);
        }
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    // Frame dragging: a press on an edge of the frame tracker grabs it; the release moves the
    // area's margins by the edges' moves in thousandths of an inch.
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                         std::int32_t*) override {
        grab_ = tracking_ ? EdgesAt(m.x, m.y) : 0;
        grabX_ = m.x, grabY_ = m.y;
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject* area,
                      std::int32_t*) override {
        const unsigned grab = grab_;
        // Cleared before the early returns, so a release ends the drag even when there is no area
        // to change.
        grab_ = 0;
        if (!grab || !area) return kOk;
        std::int32_t* offset = nullptr;
        AreaOf(area)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offset, nullptr,
                                   nullptr);
        if (!offset) return kFail;
        const int dx = m.x - grabX_, dy = m.y - grabY_;
        const int dpiX = std::max(1, ui::ScreenDpiX()), dpiY = std::max(1, ui::ScreenDpiY());
        // Offset: left, right, top, bottom; a move into the plot enlarges the margin
        if (grab & 1) offset[0] = std::max(0, offset[0] + dx * 1000 / dpiX);
        // The right and bottom edges subtract, because moving them outwards is a positive dx or dy
        // and shrinks the margin. At 96 dpi a move of 48 pixels is 48 * 1000 / 96 = 500
        // thousandths; a margin that would go negative becomes 0.
        if (grab & 2) offset[1] = std::max(0, offset[1] - dx * 1000 / dpiX);
        if (grab & 4) offset[2] = std::max(0, offset[2] + dy * 1000 / dpiY);
        if (grab & 8) offset[3] = std::max(0, offset[3] - dy * 1000 / dpiY);
        sdk::Kernel()->UpdateObject(area, 0, nullptr);
        return kOk;
    }
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double, double, CursorHandle* cursor, IQorObject*,
                        void* drawing, IQorObject*, std::uint32_t*) override {
        const unsigned edges = tracking_ ? EdgesAt(x, y) : 0;
        if (!edges || !cursor) return kOk;
        const bool both = (edges & 3) && (edges & 12);
        QCursor* shape = ui::LoadSystemCursor(both          ? ui::IDC_SIZEALL
                                              : (edges & 3) ? ui::IDC_SIZEWE
                                                            : ui::IDC_SIZENS);
        CAreaDrawContext* cx = Ctx(drawing);
        if (QWidget* w = cx ? ui::toWidget(cx->owner) : nullptr) ui::SetCursor(w, shape);
        *cursor = reinterpret_cast<CursorHandle>(-1);
        return kOk;
    }
    // Unit menu (items 0 and 1) and scale menu (items 2 to 4) of the clickable labels.
    HResult EditObject(std::uint32_t, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                       std::int32_t*, std::int32_t item) override;

    // The titles last drawn, per side (the dialog shows them for empty labels).
    std::string titles[8];
    LOGFONT font_[2];
    // In order: frame and box lines, ticks, grid lines at major positions, grid lines halfway
    // between them.
    Record16 pen_[4];
    // Bits per side: 0x1 ticks, 0x2 grid lines, 0x4 value labels, 0x8 title. 0x20 in entry 0 or 1
    // selects the fixed step in grids_. In the 3-D view, 0x10 in entry 7 hides the back edges of
    // the box.
    std::uint32_t show_[8] = {};
    std::uint32_t style_ = 0x101;
    std::string label_[8];
    std::uint32_t color_[2] = {};
    double grids_[2] = {100, 100};
    int barWidth_ = 0;

protected:
    // Clockwise from the top-left corner. Draw paints a square reaching 3 pixels either way, so a
    // left handle covers r.left - 7 up to r.left - 1 and a right one starts at r.right; neither
    // touches the plot.
    std::array<POINT, 8> TrackerHandles() const {
        const RECT& r = tracker_;
        const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
        // outside the rectangle
        return {POINT{r.left - 4, r.top - 4},     POINT{mx, r.top - 4},
                POINT{r.right + 3, r.top - 4},    POINT{r.right + 3, my},
                POINT{r.right + 3, r.bottom + 3}, POINT{mx, r.bottom + 3},
                POINT{r.left - 4, r.bottom + 3},  POINT{r.left - 4, my}};
    }
    // The tracker's edges near a point: 1 left, 2 right, 4 top, 8 bottom.
    unsigned EdgesAt(int x, int y) const {
        const RECT& r = tracker_;
        // Without this test a point in line with an edge but far beyond its end would count as a
        // hit. Near a corner two bits result, for instance 1 | 8 = 9 at the bottom left, and
        // OnMouseUp then changes both margins.
        if (x < r.left - 8 || x > r.right + 8 || y < r.top - 8 || y > r.bottom + 8) return 0;
        unsigned e = 0;
        if (std::abs(x - r.left) <= 6) e |= 1;
        if (std::abs(x - r.right) <= 6) e |= 2;
        if (std::abs(y - r.top) <= 6) e |= 4;
        if (std::abs(y - r.bottom) <= 6) e |= 8;
        return e;
    }
    bool tracking_ = false;
    RECT tracker_{};
    unsigned grab_ = 0;
    int grabX_ = 0, grabY_ = 0;

    void Frame(CAreaDrawContext& cx, ui::DC& dc, RECT fr, bool look3d) {
        if (look3d) {
            dc.DrawEdge(fr, ui::EDGE_SUNKEN, ui::BF_RECT);
            return;
        }
        LOGBRUSH hollow;
        hollow.lbStyle = os::BS_HOLLOW;
        LOGPEN fp = PenOf(pen_[0]);
        cx.SelectTools(&fp, nullptr, nullptr, &hollow);
        cx.FrameRect(&fr, nullptr);
    }

    // The colour bar right of the plot with its intensity axis (side 4 or 6).
    void ColourBar(CAreaDrawContext& cx, ui::DC& dc, int side, IQorObject* data, int n, int axisFlag,
                   double zlo, double zhi, const RECT& R, int c, bool look3d, IQorObject* area) {
        // Ticks or values bring the bar along; with the title bit alone nothing is drawn.
        if (!(show_[side] & 0x5)) return;
        int inch5 = 0;
        cx.ToDevicePixels(200, &inch5);
        // Rounded so that 3 divides it: 38 becomes 36 + 3 = 39, and the three strips below are
        // equally wide with no column left over.
        const int B = inch5 / 3 * 3 + 3;
        LOGFONT f0 = font_[0];
        cx.SelectTools(nullptr, &f0, nullptr, nullptr);
        const int h = std::max(1, int(dc.GetTextExtent("A").cy));
        const int G = inch5 + ((show_[3] & 0x4) ? 2 * h : 0);
        const int left = R.right + G, H = R.bottom - R.top;
        std::uint32_t* flagColor = nullptr;
        std::uint8_t* table = nullptr;
        AreaOf(area)->GetPalette(&flagColor, &table, nullptr);
        if (table && H > 0) {
            // With the three low bits set, or without flags, the bar shows the mixed palette
            // colours; otherwise red, green and blue get a strip each.
            const bool colour = !flagColor || (flagColor[0] & 7) == 7;
            // Entry 255 is at the top and entry 1 at the bottom. Neighbouring rows share a rounded
            // edge, so there are no gaps, and in a bar lower than 255 pixels the rows without
            // height are skipped. Entries store blue, green, red, while a COLORREF has red in its
            // lowest byte.
            for (int k = 0; k < 255; ++k) {
                const int y0 = R.top + k * H / 255, y1 = R.top + (k + 1) * H / 255;
                if (y1 <= y0) continue;
                const std::uint8_t* e = table + 4 * (255 - k);
                if (colour) {
                    dc.FillSolidRect(RECT{left, y0, left + B, y1},
                                     COLORREF(e[2]) | COLORREF(e[1]) << 8 | COLORREF(e[0]) << 16);
                } else {
                    const int third = B / 3;
                    dc.FillSolidRect(RECT{left, y0, left + third, y1}, COLORREF(e[2]));
                    dc.FillSolidRect(RECT{left + third, y0, left + 2 * third, y1}, COLORREF(e[1]) << 8);
                    dc.FillSolidRect(RECT{left + 2 * third, y0, left + B, y1}, COLORREF(e[0]) << 16);
                }
            }
        }
        const int x = left + B + c - 1;
        // zhi goes first because the line runs from top to bottom and the upper limit belongs at
        // the top.
        Axis(cx, dc, side, data, n, -1, axisFlag, zhi, zlo, x, R.top, x, R.bottom, kNoGrid);
        Frame(cx, dc, RECT{left - c, R.top - c, left + B + c, R.bottom + c}, look3d);
    }

    // One axis from (x1, y1) to (x2, y2) carrying min..max; `opposite` is the x or y of the far
    // line for grid lines (kNoGrid: none). d = +1/-1 tells on which side the ticks point.
    void Axis(CAreaDrawContext& cx, ui::DC& dc, int side, IQorObject* data, int dataAxis, int d, int axisFlag,
              double min, double max, int x1, int y1, int x2, int y2, int opposite) {
        const double dx = x2 - x1, dy = y2 - y1;
        const int L = int(std::hypot(dx, dy));
        // Such an axis gets nothing, not even a title. ComputeAxisTicks applies the same limits,
        // and the divisions by L below depend on them.
        if (min == max || L < 10) return;
        const bool vertical = std::fabs(dx) < std::fabs(dy);
        std::string unit = AxisText(data, dataAxis, 2);
        bool toNm = false;
        // The text compared is micrometres in UTF-8. A linear axis from 0.02 to 0.08 is relabelled
        // as 20 to 80 nm, and toNm tells Title to adapt its text. Both ends have to be under 0.1,
        // as the axis carries a single unit.
        if (!(axisFlag & 1) && unit == "\xC2\xB5m" && std::fabs(min) < 0.1 && std::fabs(max) < 0.1)
            unit = "nm", min *= 1000, max *= 1000, toNm = true;
        LOGFONT f0 = font_[0];
        COLORREF tc = color_[0];
        // The font has to be selected before h is measured, since h sets the tick length, the tick
        // spacing and the label offsets.
        cx.SelectTools(nullptr, &f0, &tc, nullptr);
        const int h = std::max(1, int(dc.GetTextExtent("A").cy));
        const std::uint32_t show = show_[side];
        // Opposite sides share one fixed step; sides 4 and up get -1 and thus no fixed step.
        const int pair = (side == 0 || side == 2) ? 0 : (side == 1 || side == 3) ? 1 : -1;
        const bool fixed = pair >= 0 && (show_[pair] & 0x20);
        // A stored 0 becomes 100, since ComputeAxisTicks reads 0 as a request for an automatic
        // step.
        const double fixedStep = fixed ? (grids_[pair] == 0 ? 100 : grids_[pair]) : 0;
        IQorTable* names = AxisTable(data, dataAxis);
        AxisTicks t = ComputeAxisTicks(min, max, L, h, vertical, axisFlag & 1, names ? 1.0 : fixedStep);
        if (names)
            TableLabels(t, names, dataAxis);
        else if (unit == "AbsHour" && !(axisFlag & 1))
            TimeLabels(t, min, max);
        // The same conversion as in ComputeAxisTicks, whose values are exponents on a logarithmic
        // axis: 100 lies at 2. The floor of 1e-12 keeps zero and negative limits away from log10.
        const double lmin = (axisFlag & 1) ? std::log10(std::max(min, 1e-12)) : min;
        const double lmax = (axisFlag & 1) ? std::log10(std::max(max, 1e-12)) : max;
        // The line's normal, half a text height long. A line running right with d = +1 gives ty =
        // h / 2, down on the screen; one running down with d = +1 gives tx = -h / 2, to the left.
        // On slanted box edges both parts are nonzero.
        const double tx = -h / 2.0 * dy * d / L, ty = h / 2.0 * dx * d / L; // tick vector, away from the plot
        // Maps a value to a pixel: with 0 to 10 drawn from x = 100 to 300, the value 5 gives s =
        // 100 and px = 200. With min above max both differences change sign, so the result still
        // holds.
        auto at = [&](double v, double& px, double& py) {
            const double s = (v - lmin) * L / (lmax - lmin);
            px = x1 + dx * s / L, py = y1 + dy * s / L;
        };
        const bool values = show & 0x4;
        // Matches the scale items of EditObject, where item - 2 picks the scale word: 0
        // horizontal, 1 vertical, 2 intensity.
        const int item = side == 4 || side == 6 ? 4 : vertical ? 3 : 2;
        // Holds where the last drawn label started, in spite of its name.
        int lastEnd = -1000000;
        bool firstLabel = true;
        // The "x10^" label goes first, at the end of the axis that holds the larger value, moved
        // inside the axis extent; value labels that would overlap it are left out.
        RECT exponentBox{0, 0, 0, 0};
        int widest = 0; // the widest value label drawn, which a vertical title must clear
        if (values && !t.exponent.empty()) {
            double px, py;
            at(std::max(lmin, lmax), px, py);
            dc.SetTextAlign(ui::TA_TOP | ui::TA_LEFT);
            const std::string base = "x10", ex = t.exponent.substr(4);
            const int baseWidth = int(dc.GetTextExtent(base).cx);
            LOGFONT small = font_[0];
            // Adding 3 to a negative height and taking it from a positive one both shrink the
            // font: -12 becomes -9. Heights under 5 stay, or little would remain.
            if (std::abs(small.lfHeight) >= 5) small.lfHeight += small.lfHeight < 0 ? 3 : -3;
            cx.SelectTools(nullptr, &small, nullptr, nullptr);
            const int width = baseWidth + 3 + int(dc.GetTextExtent(ex).cx);
            LOGFONT back = font_[0];
            cx.SelectTools(nullptr, &back, nullptr, nullptr);
            int lx = int(px + tx * 5 / 4), ly = int(py + ty * 2);
            if (vertical) ly = int(py) - 2 * h, lx = int(px + tx * 5 / 4) - (tx < 0 ? width : 0);
            // The size tests also protect std::clamp, which needs a lower bound not above the
            // upper one. The vertical case reserves h / 3 at the top for the raised exponent.
            if (dy == 0 && width <= std::abs(x2 - x1))
                lx = std::clamp(lx, std::min(x1, x2), std::max(x1, x2) - width);
            else if (dx == 0 && h + h / 3 <= std::abs(y2 - y1))
                ly = std::clamp(ly, std::min(y1, y2) + h / 3, std::max(y1, y2) - h);
            dc.TextOut(lx, ly, base);
            cx.SelectTools(nullptr, &small, nullptr, nullptr);
            dc.TextOut(lx + baseWidth + 3, ly - h / 3, ex);
            cx.SelectTools(nullptr, &back, nullptr, nullptr);
            exponentBox = RECT{lx, ly - h / 3, lx + width, ly + h};
        }
        for (std::size_t i = 0; i < t.values.size() && values; ++i) {
            double px, py;
            at(t.values[i], px, py);
            if (t.labels[i].empty()) continue;
            const auto ext = dc.GetTextExtent(t.labels[i]);
            int lx = int(px + tx * 5 / 4), ly = int(py + ty);
            unsigned align = ui::TA_TOP | ui::TA_CENTER;
            // The larger part of the tick vector decides the side. Labels beside the line are
            // centred on the tick by half their height; above it they move up by the full height.
            if (tx < 0 && std::fabs(tx) > std::fabs(ty))
                align = ui::TA_RIGHT | ui::TA_TOP, ly -= ext.cy / 2;
            else if (tx > 0 && std::fabs(tx) > std::fabs(ty))
                align = ui::TA_LEFT | ui::TA_TOP, ly -= ext.cy / 2;
            else if (ty < 0)
                ly -= ext.cy;
            // kept inside the axis extent (axes along x or y)
            if (dy == 0 && (align & ui::TA_CENTER) == ui::TA_CENTER && ext.cx <= std::abs(x2 - x1))
                lx = std::clamp<int>(lx, std::min(x1, x2) + int(ext.cx) / 2,
                                     std::max(x1, x2) - int(ext.cx + 1) / 2);
            else if (dx == 0 && ext.cy <= std::abs(y2 - y1))
                ly = std::clamp<int>(ly, std::min(y1, y2), std::max(y1, y2) - int(ext.cy));
            const int start = vertical ? ly : lx - ext.cx / 2, len = vertical ? ext.cy : ext.cx;
            // Compares the distance between the two starts with this label's own length plus 2: a
            // label 30 wide is skipped at a distance of 31 and drawn at 32. A skipped label leaves
            // lastEnd alone, so the next one is measured against the last label drawn.
            if (!firstLabel && std::abs(start - lastEnd) < len + 2) continue; // overlaps the label before it
            if (exponentBox.right > exponentBox.left) {
                const int left = (align & ui::TA_RIGHT) == ui::TA_RIGHT     ? lx - int(ext.cx)
                                 : (align & ui::TA_CENTER) == ui::TA_CENTER ? lx - int(ext.cx) / 2
                                                                            : lx;
                if (left < exponentBox.right && exponentBox.left < left + int(ext.cx) &&
                    ly < exponentBox.bottom && exponentBox.top < ly + int(ext.cy))
                    continue;
            }
            dc.SetTextAlign(align);
            const std::uint32_t labelFlags = textFlags_ | (firstLabel ? 0 : 0x10);
            if (const auto caret = t.labels[i].find('^'); caret == std::string::npos)
                cx.DrawLabel(&dc, lx, ly, t.labels[i], labelFlags, item);
            else
                DrawRaised(cx, dc, lx, ly, align, t.labels[i].substr(0, caret), t.labels[i].substr(caret + 1),
                           labelFlags, item);
            lastEnd = start;
            widest = std::max(widest, int(ext.cx));
            firstLabel = false;
        }
        // ticks and grid lines: every major position and the point halfway to the next one
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            for (int half = 0; half < 2; ++half) {
                // On a logarithmic axis this is halfway in the exponent: between 10 and 100 it
                // lies at 10^1.5, about 31.6. After the last major tick it may fall beyond the
                // axis, which the range test below drops.
                const double vv = t.values[i] + half * t.step / 2;
                const double s = (vv - lmin) * L / (lmax - lmin);
                if (s < 0 || s > L) continue;
                double px, py;
                at(vv, px, py);
                if (show & 0x1) {
                    LOGPEN p1 = PenOf(pen_[1]);
                    const double f = half ? 2.0 / 3 : 1.0;
                    cx.DrawLine(int(px), int(py), int(px + tx * f), int(py + ty * f), &p1);
                }
                if ((show & 0x2) && opposite != kNoGrid) {
                    LOGPEN pg = PenOf(pen_[half ? 3 : 2]);
                    if (vertical)
                        cx.DrawLine(int(px), int(py), opposite, int(py), &pg);
                    else
                        cx.DrawLine(int(px), int(py), int(px), opposite, &pg);
                }
            }
        }
        if (show & 0x8)
            Title(cx, dc, side, data, dataAxis, unit, toNm, values, widest, x1, y1, x2, y2, tx, ty);
    }

    // A label "base^exponent": the exponent just after the base, in the same font with its height
    // reduced by 3 (kept below 5), raised by a third of the text height.
    void DrawRaised(CAreaDrawContext& cx, ui::DC& dc, int x, int y, unsigned align, const std::string& base,
                    const std::string& exponent, std::uint32_t flags, std::int32_t item) {
        LOGFONT small = font_[0];
        if (std::abs(small.lfHeight) >= 5) small.lfHeight += small.lfHeight < 0 ? 3 : -3;
        const int wBase = int(dc.GetTextExtent(base).cx), h = int(dc.GetTextExtent("A").cy);
        cx.SelectTools(nullptr, &small, nullptr, nullptr);
        const int wExp = int(dc.GetTextExtent(exponent).cx);
        LOGFONT normal = font_[0];
        cx.SelectTools(nullptr, &normal, nullptr, nullptr);
        const int total = wBase + wExp;
        // Centre is tested first and as a whole mask, because in GDI the bits of TA_CENTER include
        // that of TA_RIGHT; a plain test for right would match centred text too.
        const int left = (align & ui::TA_CENTER) == ui::TA_CENTER ? x - total / 2
                         : (align & ui::TA_RIGHT)                 ? x - total
                                                                  : x;
        dc.SetTextAlign(ui::TA_LEFT | ui::TA_TOP);
        cx.DrawLabel(&dc, left, y, base, flags, item);
        cx.SelectTools(nullptr, &small, nullptr, nullptr);
        if (!(flags & 0x2)) dc.TextOut(left + wBase, y - h / 3, exponent);
        // Axis measures the next label with the selected font, so the regular one has to be back
        // by then.
        normal = font_[0];
        cx.SelectTools(nullptr, &normal, nullptr, nullptr);
    }

    // The data object's text table of axis labels: its "Table" child "Axis" with a column for
    // the axis (looked up, never created).
    static IQorTable* AxisTable(IQorObject* data, int axis) {
        IQorObject* table = nullptr;
        if (!data || axis < 0 ||
            Failed(sdk::Kernel()->LookupObject("Table", "Axis", nullptr, &table, data, nullptr)) || !table)
            return nullptr;
        std::int32_t rows = 0, columns = 0;
        auto* t = static_cast<IQorTable*>(table);
        if (Failed(t->GetSize(&rows, &columns)) || columns <= axis) return nullptr;
        return t;
    }
    // Labels from the table: row trunc(v - 1) of the axis's column, at most 40 characters;
    // a tick without a row gets no label.
    static void TableLabels(AxisTicks& t, IQorTable* table, int axis) {
        t.exponent.clear();
        std::int32_t rows = 0, columns = 0;
        table->GetSize(&rows, &columns);
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            // Ticks count from 1 and rows from 0: tick 3 reads row 2, while tick 0 gives -1 and an
            // empty label. Axis then draws the tick mark without text.
            const double r = std::trunc(t.values[i] - 1);
            std::string label;
            if (r >= 0 && r < rows) {
                std::int32_t row = std::int32_t(r), column = axis;
                const char* text = nullptr;
                if (Succeeded(table->GetCell(nullptr, &row, nullptr, &column, &text, CELL_TEXT)) && text)
                    label = text;
                // Continuation bytes (10xxxxxx) are not counted, so the loop stops on the first
                // byte of the 41st character and resize does not cut a sequence in half.
                std::size_t chars = 0, cut = 0; // at most 40 characters (UTF-8 sequences)
                for (; cut < label.size(); ++cut)
                    if ((static_cast<unsigned char>(label[cut]) & 0xC0) != 0x80 && ++chars > 40) break;
                label.resize(cut);
            }
            t.labels[i] = label;
        }
    }
    // Times of day for an axis in hours: "H:MM", or "H:MM:SS" when the ticks are closer than
    // 0.03 hours; a label that repeats the second of the one before it stays empty.
    static void TimeLabels(AxisTicks& t, double min, double max) {
        t.exponent.clear();
        const bool seconds = t.values.empty() || std::fabs(max - min) / double(t.values.size()) <= 0.03;
        long long previous = LLONG_MIN;
        for (std::size_t i = 0; i < t.values.size(); ++i) {
            const double v = t.values[i];
            const long long H = static_cast<long long>(std::trunc(v));
            // Seconds within the hour: 13.5 gives H = 13 and S = 1800, printed as 13:30.
            const long long S = static_cast<long long>(std::trunc((v - double(H)) * 3600));
            char buf[48] = "";
            if (S != previous) {
                // Adding 24 and taking the remainder again brings negative hours into 0 to 23: 25
                // becomes 1 and -1 becomes 23.
                const long long hour = ((H % 24) + 24) % 24;
                if (seconds)
                    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", hour, S / 60, S % 60);
                else
                    std::snprintf(buf, sizeof buf, "%lld:%02lld", hour, S / 60);
            }
            previous = S;
            t.labels[i] = buf;
        }
    }

    void Title(CAreaDrawContext& cx, ui::DC& dc, int side, IQorObject* data, int dataAxis,
               const std::string& unit, bool toNm, bool values, int widest, int x1, int y1, int x2, int y2,
               double tx, double ty) {
        // The first source with a text wins: the user's label, the data's text for the axis, then
        // name and unit put together. The composed text is translated; the other two may contain
        // %s, once for the unit or twice for name and unit.
        std::string text = label_[side];
        if (text.empty()) text = AxisText(data, dataAxis, 0);
        if (text.empty()) {
            const std::string name = AxisText(data, dataAxis, 1);
            if (name.empty())
                text = "(a.u.)";
            else
                text = name + " (" + (unit.empty() ? std::string("a.u.") : unit) + ")";
            text = sdk::Translate(text.c_str(), "Painter.Axes");
        } else if (const auto first = text.find("%s"); first != std::string::npos) {
            // With two places the second is filled first, so the position found for the first
            // stays valid: %s [%s] becomes the name and [nm]. A further % after them leaves the
            // text as it is.
            const auto second = text.find("%s", first + 2);
            const std::string u = unit.empty() ? "a.u." : unit;
            if (second == std::string::npos)
                text.replace(first, 2, u);
            else if (text.find('%', second + 2) == std::string::npos)
                text.replace(second, 2, u), text.replace(first, 2, AxisText(data, dataAxis, 1));
        }
        // Texts from the user or the data may still spell out micrometres, 3 bytes in UTF-8,
        // although the numbers are now in nanometres.
        if (toNm)
            for (std::size_t p; (p = text.find("\xC2\xB5m")) != std::string::npos;)
                text.replace(p, 3, "nm");
        titles[side] = text;
        // Tenths of a degree, the unit of lfEscapement: 1800 / pi is about 572.96. A vertical line
        // gives 900, and larger angles are reduced by 1800 so that the text is not upside down.
        int a = std::abs(int(std::atan2(double(y2 - y1), double(x2 - x1)) * 572.9577951308232));
        if (a > 900) a -= 1800;
        const bool vertical = std::abs(a) == 900;
        LOGFONT f1 = font_[1];
        f1.lfEscapement = f1.lfOrientation = a;
        COLORREF c1 = color_[1];
        cx.SelectTools(nullptr, &f1, &c1, nullptr);
        const double mx = (x1 + x2) / 2.0, my = (y1 + y2) / 2.0;
        const int th = dc.GetTextExtent(text).cy;
        dc.SetTextAlign(ui::TA_TOP | ui::TA_CENTER);
        if (vertical) {
            // six tick lengths out, or further when the value labels are wider than that
            double out = std::fabs(tx) * (values ? 6 : 1);
            // Value labels start 5/4 of a tick out. With a tick of 8 and a label 60 wide, six
            // ticks are 48, but 10 + 60 + 2 = 72 is needed, so 72 wins.
            if (values && widest > 0) out = std::max(out, std::fabs(tx) * 5 / 4 + widest + 2);
            // On the left a further th is taken off, because the turned text extends from lx to
            // the right.
            int lx = int(mx + (tx < 0 ? -out : out)) - (tx < 0 ? th : 0);
            if (cx.tile.right > cx.tile.left) // never pushed out of the window
                lx = tx < 0 ? std::max<int>(lx, cx.tile.left) : std::min<int>(lx, cx.tile.right - th);
            cx.DrawLabel(&dc, lx, int(my), text, 0x4, 1);
        } else {
            int ly = int(my + ty * (values ? 3 : 1)) - (ty < 0 ? th : 0);
            if (cx.tile.bottom > cx.tile.top) // never pushed out of the window
                ly = ty < 0 ? std::max<int>(ly, cx.tile.top) : std::min<int>(ly, cx.tile.bottom - th);
            const int lx = int(mx + tx * (values ? 3 : 1));
            DrawTitleText(cx, dc, lx, ly, text);
        }
        LOGFONT f0b = font_[0];
        cx.SelectTools(nullptr, &f0b, nullptr, nullptr);
    }

    // A horizontal title; "1/cm" or "cm-1" is drawn as "cm" with a raised minus one.
    void DrawTitleText(CAreaDrawContext& cx, ui::DC& dc, int x, int y, const std::string& text) {
        // Both spellings have four characters, so len serves either. Wavenumber (1/cm) is split
        // into Wavenumber (cm, the raised -1 and the closing bracket. A second match in the same
        // title stays in plain text.
        std::size_t p = text.find("1/cm");
        std::size_t len = 4;
        if (p == std::string::npos) p = text.find("cm-1");
        if (p == std::string::npos) {
            cx.DrawLabel(&dc, x, y, text, 0, 0);
            return;
        }
        const std::string head = text.substr(0, p) + "cm", tail = text.substr(p + len);
        // Selecting a blank font is how the current one is obtained: SelectFont hands back the
        // font it replaces, which goes in again at once.
        LOGFONT small = dc.SelectFont(LOGFONT{});
        dc.SelectFont(small);
        LOGFONT raised = small;
        raised.lfHeight = small.lfHeight * 3 / 4;
        const int wHead = dc.GetTextExtent(head).cx, wTail = dc.GetTextExtent(tail).cx;
        dc.SelectFont(raised);
        const int wExp = dc.GetTextExtent("-1").cx;
        dc.SelectFont(small);
        const int left = x - (wHead + wExp + wTail) / 2;
        cx.DrawLabel(&dc, x, y, text, 0x2, 0); // clickable over the whole title, written below
        // Has to wait until DrawLabel is done, since that call gets x as the centre under the
        // alignment set by Title.
        dc.SetTextAlign(ui::TA_TOP | ui::TA_LEFT);
        dc.TextOut(left, y, head);
        dc.SelectFont(raised);
        dc.TextOut(left + wHead, y - std::abs(raised.lfHeight) / 4, "-1");
        dc.SelectFont(small);
        dc.TextOut(left + wHead + wExp, y, tail);
    }

    std::uint32_t textFlags_ = 0;
};

// ---- 3-D axes ---------------------------------------------------------------------------------

struct BoxEdge {
    int a, b, side;
    bool behind;
    int front; // 0 none, +1/-1 axis direction, 2 line only
    int axis;  // 0 x (n - 1), 1 y (n - 2), 2 values (n)
};
// Corner numbers are bit patterns: bit 0 steps along x, bit 1 along y, bit 2 along the values, so
// the ends of an edge differ in one bit. Draw alone paints the three edges at corner 0, Reserved11
// alone the three at corner 7 as plain lines, and the other six appear in both, with an axis in
// Reserved11.
constexpr BoxEdge kEdges[12] = {
    {0, 1, 0, true, 0, 0},  {0, 2, 1, true, 0, 1},  {0, 4, 2, true, 0, 2},   {1, 3, 0, true, -1, 1},
    {1, 5, 2, true, +1, 2}, {2, 3, 1, true, +1, 0}, {2, 6, 3, true, -1, 2},  {3, 7, 6, false, 2, -1},
    {4, 5, 4, true, -1, 0}, {4, 6, 5, true, +1, 1}, {5, 7, 6, false, 2, -1}, {6, 7, 6, false, 2, -1},
};

// Paints the box in two passes: Draw the edges marked behind, Reserved11 the axes and front lines.
// The mouse handlers change the box held in the drawing context, working from copies taken at the
// click, and then ask for a redraw.
class Axes3DPainter : public AxesPainter {
public:
    Axes3DPainter() {
        textFlags_ = 8;
        // The base constructor has already switched on sides 1 and 2, which mean other edges here.
        // 0xD gives ticks, values and title to side 2 (values, edge 1-5), side 4 (x, edge 4-5) and
        // side 5 (y, edge 4-6).
        std::fill(std::begin(show_), std::end(show_), 0u);
        show_[2] = show_[4] = show_[5] = 0xD;
        sdk::Kernel()->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x800711;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle h, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t* redraw) override {
        CAreaDrawContext* cx = Ctx(drawing);
        if (!Dc(h) || !cx) return kFail;
        // A one-time request from the dialog or the PointerReset parameter. It is cleared here so
        // that the redraw asked for paints the box instead of resetting it again.
        if (reset_) {
            cx->SetBoxCorners(nullptr, nullptr, 0xFFFFFFFFu);
            reset_ = 0;
            if (redraw) *redraw = 1;
            return kOk;
        }
        // Hides these back edges alone; Reserved11 does not look at the bit.
        if (show_[7] & 0x10) return kOk;
        LOGPEN p0 = PenOf(pen_[0]);
        cx->SelectTools(&p0, nullptr, nullptr, nullptr);
        for (const BoxEdge& e : kEdges) {
            if (!e.behind) continue;
            const POINT a = BoxCorner(*cx, e.a), b = BoxCorner(*cx, e.b);
            const int extend = (flags & 0x200) ? 0 : 1;
            cx->DrawLine(a.x, a.y, b.x, b.y + (b.y >= a.y ? extend : -extend), nullptr);
        }
        return kOk;
    }
    // Third pass: the axes on the front edges, the corner handles and the colour bar.
    HResult Reserved11(std::uint32_t flags, DcHandle h, void*, Rect* plot, IQorObject* data, void* drawing,
                       IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot) return kFail;
        const bool look3d = (style_ & 1) && !(flags & (AREA_PAINT_PRINT | AREA_PAINT_INSET));
        std::vector<std::int32_t> sizes;
        Dims(data, sizes);
        const int n = int(sizes.size());
        const bool mirrored = BoxMirrored(*cx);
        for (const BoxEdge& e : kEdges) {
            if (!e.front) continue;
            if (e.front == 2 && (flags & 0x2)) continue;
            const POINT a = BoxCorner(*cx, e.a), b = BoxCorner(*cx, e.b);
            if (e.front != 2) {
                const int dataAxis = e.axis == 0 ? n - 1 : e.axis == 1 ? n - 2 : n;
                // In a mirrored box the same normal would point inwards, so d is reversed.
                const int d = mirrored ? -e.front : e.front;
                // viewLo belongs to corner a and viewHi to corner b, so the corner order in kEdges
                // matters.
                Axis(*cx, *dc, e.side, data, dataAxis, d, cx->axisFlags[e.axis], cx->viewLo[e.axis],
                     cx->viewHi[e.axis], a.x, a.y, b.x, b.y, kNoGrid);
            }
            LOGPEN p0 = PenOf(pen_[0]);
            cx->DrawLine(a.x, a.y, b.x, b.y, &p0);
        }
        if (flags & 0x80) {
            POINT corners[4];
            cx->GetBoxCorners(corners, nullptr);
            LOGPEN p0 = PenOf(pen_[0]);
            LOGBRUSH hollow;
            hollow.lbStyle = os::BS_HOLLOW;
            cx->SelectTools(&p0, nullptr, nullptr, &hollow);
            for (const POINT& p : corners)
                dc->Rectangle(p.x - 4, p.y - 4, p.x + 5, p.y + 5);
        }
        const int c = look3d ? ui::GetSystemMetrics(ui::SM_CXEDGE) : PenOf(pen_[0]).lopnWidth.x / 2 + 1;
        ColourBar(*cx, *dc, 6, data, n, cx->axisFlags[2], cx->viewLo[2], cx->viewHi[2], *plot, c, look3d,
                  area);
        return kOk;
    }

    // Box editing: a corner handle moves, anywhere else the box turns about the vertical.
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                         std::int32_t*) override {
        CAreaDrawContext* cx = Ctx(drawing);
        if (!cx) return kFail;
        click_ = POINT{m.x, m.y};
        // Four points of three coordinates: the origin and the ends of the x, y and height edges.
        // Moves are computed from these copies, so rounding does not add up over a drag.
        std::copy(cx->box, cx->box + 12, boxAtClick_);
        cx->GetBoxCorners(cornersAtClick_, nullptr);
        // 4 means no corner, which makes OnMouseMove turn the box. Where handles overlap, the
        // lowest number wins.
        grabbed_ = 4;
        for (int k = 0; k < 4; ++k)
            if (std::abs(cornersAtClick_[k].x - m.x) <= 4 && std::abs(cornersAtClick_[k].y - m.y) <= 4) {
                grabbed_ = k;
                break;
            }
        const POINT o = cornersAtClick_[0];
        orientation_ = cornersAtClick_[1].x >= o.x && cornersAtClick_[2].x <= o.x;
        tracking_ = true;
        return kOk;
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject*, void* drawing, IQorObject* area,
                        std::int32_t* redraw) override {
        CAreaDrawContext* cx = Ctx(drawing);
        if (!cx || !tracking_ || !(keys & 1)) return kOk;
        // Back to the state at the click first, since the mouse movement is measured from there
        // and not from the previous move.
        std::copy(boxAtClick_, boxAtClick_ + 12, cx->box);
        POINT c[4];
        std::copy(cornersAtClick_, cornersAtClick_ + 4, c);
        const int mx = m.x - click_.x, my = m.y - click_.y;
        const POINT o = c[0];
        switch (grabbed_) {
        case 0:
            for (auto& p : c)
                p.x += mx, p.y += my;
            // The last argument is a mask of the corners that moved: 0xF for all four, one bit for
            // a single corner, 0x9 for corners 0 and 3.
            cx->SetBoxCorners(c, nullptr, 0xF);
            break;
        case 1:
        case 2: {
            POINT& p = c[grabbed_];
            // Screen y grows downwards, so max keeps the corner at or below the origin. The limit
            // on x holds it on the side given by orientation_, so corners 1 and 2 cannot swap
            // sides during a drag.
            p.x = m.x, p.y = std::max<os::LONG>(m.y, o.y);
            const bool right = (grabbed_ == 1) == orientation_;
            p.x = right ? std::max<os::LONG>(p.x, o.x) : std::min<os::LONG>(p.x, o.x);
            cx->SetBoxCorners(c, nullptr, 1u << grabbed_);
            break;
        }
        case 3:
            // The top corner stays at or above the origin and between corners 1 and 2. The origin
            // takes over its x, so the height edge remains vertical.
            c[3].y = std::min<os::LONG>(m.y, o.y);
            c[3].x = std::clamp<os::LONG>(m.x, std::min(c[1].x, c[2].x), std::max(c[1].x, c[2].x));
            c[0].x = c[3].x;
            cx->SetBoxCorners(c, nullptr, 0x9);
            break;
        default:
            Rotate(*cx, m);
            break;
        }
        Touch();
        if (redraw) *redraw = 1;
        if (area) sdk::Kernel()->UpdateObject(area, 0, nullptr);
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        tracking_ = false;
        grabbed_ = 4;
        return kOk;
    }
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double, double, CursorHandle* cursor, IQorObject*,
                        void* drawing, IQorObject*, std::uint32_t*) override {
        CAreaDrawContext* cx = Ctx(drawing);
        if (!cx || !cursor) return kOk;
        POINT c[4];
        cx->GetBoxCorners(c, nullptr);
        bool over = tracking_ && grabbed_ < 4;
        for (const POINT& p : c)
            over = over || (std::abs(p.x - x) <= 4 && std::abs(p.y - y) <= 4);
        if (over) sdk::Kernel()->GetCursor(7, cursor);
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    std::uint32_t reset_ = 0;

private:
    // Turns the x and y edges about the vertical by the angle between the click and the mouse,
    // both seen from the origin. The horizontal plane is seen at a fixed tilt: an edge's screen
    // drop is half its depth. An edge never turns past the viewing direction.
    void Rotate(CAreaDrawContext& cx, const MouseRecord& m) {
        const POINT o = cornersAtClick_[0];
        const double a0 = std::atan2(double(click_.y - o.y), double(click_.x - o.x));
        const double a1 = std::atan2(double(m.y - o.y), double(m.x - o.x));
        const double turn = a1 - a0;
        const double W = cx.plot.right - cx.plot.left, H = cx.plot.bottom - cx.plot.top;
        if (W <= 0 || H <= 0) return;
        double out[2][3];
        for (int e = 0; e < 2; ++e) {
            const double* v = boxAtClick_ + 3 * (e + 1);
            // Fractions become pixels, and the drop is doubled to give the depth. An edge with h =
            // 100 and a drop of 50 has depth 100; turned by 45 degrees it gets nh = 0 and nd =
            // 141, a drop of 71.
            const double h = (v[0] - boxAtClick_[0]) * W, depth = 2 * (v[1] - boxAtClick_[1]) * H;
            const double nh = h * std::cos(turn) - depth * std::sin(turn);
            const double nd = h * std::sin(turn) + depth * std::cos(turn);
            // Returning before cx.box is written means that both edges turn or neither does; the
            // box then stays as OnMouseMove restored it.
            if (nd < 0.02 * std::hypot(h, depth)) return; // would turn past the viewing direction
            out[e][0] = boxAtClick_[0] + nh / W;
            out[e][1] = boxAtClick_[1] + nd / 2 / H;
            out[e][2] = v[2];
        }
        for (int e = 0; e < 2; ++e)
            for (int j = 0; j < 3; ++j)
                cx.box[3 * (e + 1) + j] = std::clamp(out[e][j], -0.5, 1.5);
        // vertical motion stretches the box height, kept inside the area
        const double dz = double(m.y - click_.y) / H;
        // Index 10 is the y of the height edge's end. A move of 50 pixels up in a plot 500 high
        // gives -0.1 and a taller box; the upper bound is the origin's y, so the end cannot sink
        // below it.
        cx.box[10] = std::clamp(boxAtClick_[10] + dz, 0.0, boxAtClick_[1]);
    }

    int grabbed_ = 4;
    // This tracking_ hides the one in AxesPainter: here it marks a mouse drag in progress, there a
    // visible frame tracker.
    bool tracking_ = false, orientation_ = true;
    POINT click_{};
    POINT cornersAtClick_[4] = {};
    double boxAtClick_[12] = {};
};

// ---- menus of the clickable labels ---------------------------------------------------------------

HResult AxesPainter::EditObject(std::uint32_t, MouseRecord m, IQorObject* data, void* drawing,
                                IQorObject* area, std::int32_t*, std::int32_t item) {
    IHostKernel* k = sdk::Kernel();
    CAreaDrawContext* cx = Ctx(drawing);
    if (item < 0 || item > 4) return kFail;
    QWidget* owner = cx ? ui::toWidget(cx->owner) : nullptr;
    const POINT screen = owner ? ui::ClientToScreen(owner, POINT{m.x, m.y}) : POINT{m.x, m.y};
    // Translates, shows and destroys the menu, so the menu cannot be used after this call.
    auto track = [&](QMenu* menu, const char* name) {
        std::int32_t value = 0;
        const char* text = name;
        k->GetStatus(STATUS_TRANSLATE_MENU, &value, reinterpret_cast<Word*>(menu), &text);
        const int chosen = ui::TrackPopupMenu(menu, screen, owner, false);
        ui::DestroyMenu(menu);
        return chosen;
    };
    if (item <= 1) {
        std::vector<std::int32_t> sizes;
        if (!Dims(data, sizes)) return kFail;
        // Item 0 is the x axis (n - 1), item 1 the values (n).
        const int axis = int(sizes.size()) - 1 + item;
        const std::string name = AxisText(data, axis, 1), unit = AxisText(data, axis, 2);
        if (name.empty() || unit.empty()) return kFail;
        // The registration key is the axis name plus Unit, with Intens shortened: Intens gives
        // IntUnit.
        std::string key = name;
        if (const auto p = key.find("Intens"); p != std::string::npos) key.replace(p, 6, "Int");
        key += "Unit";
        const os::res::Menu* res = os::LoadMenu(static_cast<os::HMODULE>(sdk::ThisModule()), 1061);
        if (!res) return kFail;
        QMenu* menu = ui::LoadPopupMenu(*res);
        std::vector<std::string> units;
        // Indexes are tried until the host returns no further unit, with 256 as a limit. Menu ids
        // are i + 1, which leaves 0 for a cancelled menu; chosen - 1 is then the index in units.
        for (int i = 0; i < 256; ++i) {
            const char* value = nullptr;
            if (Failed(k->GetRegistration(key.c_str(), &value, i, nullptr, nullptr, nullptr, nullptr,
                                          nullptr)) ||
                !value)
                break;
            units.emplace_back(value);
            ui::InsertMenuItem(menu, -1, i + 1, value);
            if (qor::os::IEquals(units.back(), unit)) ui::CheckMenuItem(menu, i + 1, true);
        }
        const int chosen = track(menu, "AxesUnitMenu");
        if (chosen < 1 || chosen > int(units.size())) return kOk;
        IQorObject* commander = nullptr;
        if (Failed(k->FindObject("Commander.Data", nullptr, &commander, nullptr, nullptr)) || !commander)
            return kFail;
        // The unit is passed as an address inside the local vector units, so it is valid during
        // this call but not after the function returns.
        return static_cast<IQorCommander*>(commander)->Exec(
            "ChangeUnit", reinterpret_cast<Word>(data),
            reinterpret_cast<Word>(units[std::size_t(chosen - 1)].c_str()), 0);
    }
    std::uint32_t* scale = nullptr;
    if (!area) return kFail;
    AreaOf(area)->GetAreaState(nullptr, &scale, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
    const os::res::Menu* res = os::LoadMenu(static_cast<os::HMODULE>(sdk::ThisModule()), 1062);
    if (!scale || !res) return kFail;
    QMenu* menu = ui::LoadPopupMenu(*res);
    ui::RemoveMenuItemById(menu, 32789); // no "Log" here
    // A reference into the area's own scale words, so the toggle below changes the area directly.
    std::uint32_t& word = scale[item - 2];
    static constexpr struct {
        int id;
        std::uint32_t bit;
    } kItems[] = {{32786, SCALE_FREEZE}, {32787, SCALE_AUTO}, {32788, SCALE_REL}};
    for (const auto& it : kItems)
        ui::CheckMenuItem(menu, it.id, word & it.bit);
    const int chosen = track(menu, "AxesScaleMenu");
    for (const auto& it : kItems)
        if (chosen == it.id) {
            word ^= it.bit;
            k->UpdateObject(area, 0, nullptr);
        }
    return kOk;
}

// ---- dialogs ------------------------------------------------------------------------------------

// Right margin for the intensity axis: twice the colour-bar width plus the left margin.
void AdjustBarMargin(AxesPainter& p, int side, std::uint32_t before) {
    // Leaves the margin alone unless the bar's ticks or values bit has changed, so a margin set by
    // dragging survives other edits.
    if ((before & 0x5) == (p.show_[side] & 0x5)) return;
    IQorObject* area = nullptr; // the painter's own area, else the active one
    sdk::Kernel()->GetObjectInfo(&p, nullptr, nullptr, nullptr, &area, nullptr, nullptr, nullptr);
    const char* kind = nullptr;
    if (area) sdk::Kernel()->GetObjectInfo(area, nullptr, &kind, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Accepts Area itself or a name such as Area.X, but not a longer word like Areas. Otherwise
    // the active area is used.
    if (!kind || std::strncmp(kind, "Area", 4) != 0 || (kind[4] != 0 && kind[4] != '.')) area = nullptr;
    if (!area) sdk::Kernel()->GetActiveArea(&area, nullptr);
    if (!area) return;
    std::int32_t* offset = nullptr;
    AreaOf(area)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offset, nullptr,
                               nullptr);
    if (!offset) return;
    const int dpi = std::max(1, ui::ScreenDpiX());
    // For a bar of 24 pixels at 96 dpi and a left margin of 500: 2 * 24 * 1000 / 96 + 500 = 1000
    // thousandths. Without a bar the right margin becomes 0.
    offset[1] = (p.show_[side] & 0x5) ? 2 * p.barWidth_ * 1000 / dpi + offset[0] : 0;
    sdk::Kernel()->UpdateObject(area, 0, nullptr);
}

class AxesDialog : public PainterDialog {
public:
    AxesDialog(AxesPainter& p, QWidget* parent) : PainterDialog(&p, kDlgAxes, "Axes", parent), p_(p) {}
    bool OnCommand(int id, int code) override {
        if ((id == 1083 || id == 1087) && code == ui::BN_CLICKED) {
            EnableFixed();
            return true;
        }
        return PainterDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        const bool r = PainterDialog::OnInitDialog();
        EnableFixed();
        return r;
    }
    void Exchange(ui::DataExchange& dx) override {
        // The state for Undo is taken before the first member is written; if that fails, the
        // return leaves the painter's settings as they were.
        if (dx.saving()) {
            std::int32_t id = 0;
            if (Failed(sdk::Kernel()->SaveUndoState(&p_, &id, 0, 0))) {
                dx.Fail(1001, "The axes were not changed: the state for Undo could not be saved.");
                return;
            }
        }
        static const int edits[5] = {1001, 1002, 1003, 1004, 1017}, ticks[5] = {1005, 1006, 1007, 1008, 1018},
                         grids[4] = {1009, 1010, 1011, 1012}, values[5] = {1013, 1014, 1015, 1016, 1024},
                         titles[5] = {1020, 1021, 1022, 1023, 1025};
        for (int s = 0; s < 5; ++s) {
            // An empty label is shown as the title last drawn. Text that still equals that title
            // is not stored, so the label stays empty and the title keeps following the data;
            // clearing the field also returns to that state.
            std::string text = p_.label_[s].empty() ? p_.titles[s] : p_.label_[s];
            dx.Text(edits[s], text);
            if (dx.saving() && text != p_.titles[s]) p_.label_[s] = text;
            CheckBit(dx, ticks[s], p_.show_[s], 0x1);
            if (s < 4) CheckBit(dx, grids[s], p_.show_[s], 0x2);
            CheckBit(dx, values[s], p_.show_[s], 0x4);
            CheckBit(dx, titles[s], p_.show_[s], 0x8);
        }
        PickPen(dx, 1053, p_.pen_[0]);
        PickPen(dx, 1054, p_.pen_[2]);
        PickPen(dx, 1055, p_.pen_[3]);
        PickPen(dx, 1058, p_.pen_[1]);
        Pick(dx, 1056, kPickFont, &p_.font_[0], &p_.color_[0]);
        Pick(dx, 1057, kPickFont, &p_.font_[1], &p_.color_[1]);
        CheckBit(dx, 1039, p_.style_, 0x1);
        CheckBit(dx, 1083, p_.show_[0], 0x20);
        CheckBit(dx, 1087, p_.show_[1], 0x20);
        for (int i = 0; i < 2; ++i) {
            std::string text = Format(p_.grids_[i]);
            dx.Text(i == 0 ? 1082 : 1086, text);
            if (dx.saving()) {
                const std::optional<double> v = qor::os::ReadTypedNumber(text);
                if (!v) {
                    dx.Fail(i == 0 ? 1082 : 1086, "Please enter a number.");
                    return;
                }
                p_.grids_[i] = *v;
            }
        }
    }

private:
    static std::string Format(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    void EnableFixed() {
        ui::EnableWindow(GetDlgItem(1082), ui::IsDlgButtonChecked(window(), 1083));
        ui::EnableWindow(GetDlgItem(1086), ui::IsDlgButtonChecked(window(), 1087));
    }
    AxesPainter& p_;
};

// Edits one box side at a time, given by side_, and may write to the painter before OK is pressed.
// Axes3DPainter::Properties therefore takes a snapshot first and restores it when the dialog ends
// otherwise.
class Axes3DDialog : public PainterDialog {
public:
    Axes3DDialog(Axes3DPainter& p, IQorObject* area, QWidget* parent)
        : PainterDialog(&p, kDlgAxes3D, "Axes3D", parent), p_(p), area_(area) {}
    bool OnCommand(int id, int code) override {
        static const int radios[7] = {1031, 1032, 1043, 1044, 1035, 1036, 1045};
        for (int i = 0; i < 7; ++i)
            if (id == radios[i] && code == ui::BN_CLICKED) {
                // The controls are saved under the old side_ before it changes, then loaded for
                // the new one. In the other order the settings of one side would end up on
                // another. A failed save keeps the old side.
                if (!UpdateData(true)) return true;
                side_ = Flip(i);
                UpdateData(false);
                return true;
            }
        if (id == 1059 && code == ui::BN_CLICKED) { // swap x and y
            if (double* box = Box())
                for (int j = 0; j < 3; ++j)
                    std::swap(box[3 + j], box[6 + j]);
            sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
            return true;
        }
        if (id == 1060 && code == ui::BN_CLICKED) { // re-center
            p_.reset_ = 1;
            sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
            return true;
        }
        return PainterDialog::OnCommand(id, code);
    }

protected:
    void Exchange(ui::DataExchange& dx) override {
        static const int radios[7] = {1031, 1032, 1043, 1044, 1035, 1036, 1045};
        if (!dx.saving())
            for (int i = 0; i < 7; ++i)
                ui::CheckDlgButton(window(), radios[i], Flip(i) == side_ ? 1 : 0);
        std::string text = p_.label_[side_].empty() ? p_.titles[side_] : p_.label_[side_];
        dx.Text(1001, text);
        if (dx.saving() && text != p_.titles[side_]) p_.label_[side_] = text;
        CheckBit(dx, 1005, p_.show_[side_], 0x1);
        CheckBit(dx, 1006, p_.show_[side_], 0x4);
        CheckBit(dx, 1008, p_.show_[side_], 0x8);
        // The stored bit means hidden and the check box means shown, so it is inverted on the way
        // in and out.
        std::uint32_t hidden = p_.show_[7] ^ 0x10;
        CheckBit(dx, 1080, hidden, 0x10);
        if (dx.saving()) p_.show_[7] = hidden ^ 0x10;
        PickPen(dx, 1053, p_.pen_[0]);
        PickPen(dx, 1058, p_.pen_[1]);
        Pick(dx, 1056, kPickFont, &p_.font_[0], &p_.color_[0]);
        Pick(dx, 1057, kPickFont, &p_.font_[1], &p_.color_[1]);
    }

private:
    double* Box() {
        double* box = nullptr;
        if (area_)
            AreaOf(area_)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &box,
                                        nullptr);
        return box;
    }
    // The side a radio button edits: the pairs swap when the box is seen from the other side.
    int Flip(int side) {
        // side ^ 1 swaps 0 with 1, 2 with 3 and 4 with 5; applied twice it gives the side back.
        // Side 6, the colour bar, has no partner. Without an area there is no box and no swap.
        const double* b = Box();
        if (side < 6 && b && (b[0] < b[3] || b[0] < b[6])) return side ^ 1;
        return side;
    }
    Axes3DPainter& p_;
    IQorObject* area_;
    int side_ = 0;
};

HResult AxesPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    // Read before the dialog runs, because the dialog overwrites the bits AdjustBarMargin has to
    // compare.
    const std::uint32_t before = show_[4];
    AxesDialog dlg(*this, ui::toWidget(parent));
    if (RunPainterDialog(dlg) == int(os::res::IDOK)) {
        AdjustBarMargin(*this, 4, before);
        sdk::Kernel()->UpdateObject(this, 0, nullptr);
    }
    return kOk;
}

HResult Axes3DPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    IHostKernel* k = sdk::Kernel();
    std::int32_t snapshot = 0;
    // The dialog writes while it is open, so without a snapshot to return to it is not opened at
    // all.
    if (Failed(k->SaveUndoState(this, &snapshot, 0, 0))) {
        k->ReportError(this, 0, "The axes cannot be edited: the state for Undo could not be saved.", nullptr,
                       nullptr, 1);
        return kFail;
    }
    IQorObject* area = nullptr;
    k->GetActiveArea(&area, nullptr);
    const std::uint32_t before = show_[6];
    Axes3DDialog dlg(*this, area, ui::toWidget(parent));
    if (RunPainterDialog(dlg) == int(os::res::IDOK)) {
        AdjustBarMargin(*this, 6, before);
        k->UpdateObject(this, 0, nullptr);
    } else {
        k->RestoreSnapshot(&snapshot, 0);
    }
    return kOk;
}

} // namespace

IQorObject* MakeAxes() {
    return sdk::Make<AxesPainter>();
}
IQorObject* MakeAxes3D() {
    return sdk::Make<Axes3DPainter>();
}

} // namespace qor::painters
