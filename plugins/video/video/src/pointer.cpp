// "Painter.VideoPointer": the mapping geometry on the video image (points, lines, rectangle,
// circle, polygon) with its grid of measurement points, published as "VideoMode", "VideoRect",
// "VideoSizes" and "VideoPoints".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/sdk/polygon_mask.h"
#include "qor/ui/dc.h"
#include "video.h"

namespace qor::video {

namespace {

constexpr int kTolerance = 4; // pick tolerance and cross arms, pixels
// Caps the crosses drawn along one axis, so a fine grid stays quick to draw; the published sizes
// are not reduced by it.
constexpr std::int32_t kMaxDrawn = 32;

// The LOGPEN record: style, width (x, y), colour.
os::LOGPEN Pen(const Record16& r) {
    os::LOGPEN p;
    p.lopnStyle = static_cast<std::uint32_t>(r.v[0]);
    p.lopnWidth.x = r.v[1];
    p.lopnWidth.y = r.v[2];
    p.lopnColor = static_cast<std::uint32_t>(r.v[3]);
    return p;
}
// The LOGBRUSH record: style, colour, hatch.
os::LOGBRUSH Brush(const Record12& r) {
    os::LOGBRUSH b;
    b.lbStyle = static_cast<std::uint32_t>(r.v[0]);
    b.lbColor = static_cast<std::uint32_t>(r.v[1]);
    b.lbHatch = static_cast<std::uint32_t>(r.v[2]);
    return b;
}
Record16 MakePen(std::uint32_t colour) {
    Record16 r;
    r.v[0] = 0, r.v[1] = 0, r.v[2] = 0, r.v[3] = static_cast<std::int32_t>(colour);
    return r;
}
Record12 MakeBrush(std::uint32_t colour) {
    Record12 r;
    r.v[0] = 0, r.v[1] = static_cast<std::int32_t>(colour), r.v[2] = 0;
    return r;
}

} // namespace

// The records that Pen and Brush convert hold four and three 32-bit values, and these structures
// have to match them without padding.
static_assert(sizeof(os::LOGPEN) == 16 && sizeof(os::LOGBRUSH) == 12);

// Draw does more than paint: it loads the rectangle of the current mode, fills in defaults,
// derives the grid size and stores the result. The mouse handlers just change points_ or rect_ and
// send a notification, so sizes_ and save_ catch up at the next Draw. Modes 0 and 6 work from
// points_, the other modes from rect_.
class VideoPointer : public display::PainterBase {
public:
    // The kernel receives the addresses of the members, so the counts given here must match the
    // array lengths. "FuncMode" and "VideoMode" are two names for one variable, the second one
    // shared.
    VideoPointer() {
        IHostKernel* k = K();
        pens_[0] = MakePen(0x3F3FFF), pens_[1] = MakePen(0xFF3F3F), pens_[2] = MakePen(0x3F3FFF),
        pens_[3] = MakePen(0x3F3FFF);
        brushes_[0] = MakeBrush(0x3FFFFF), brushes_[1] = MakeBrush(0x3F3FFF);
        k->RegisterParam(this, "FuncMode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "VideoMode", &mode_, PARAM_UINT32 | PARAM_SHARED, 1);
        k->RegisterParam(this, "Style", &style_, PARAM_UINT32, 1);
        k->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Pen", pens_, PARAM_RECORD16, 4);
        k->RegisterParam(this, "Color", colours_, PARAM_UINT32, 2);
        k->RegisterParam(this, "Brush", brushes_, PARAM_RECORD12, 2);
        k->RegisterParam(this, "VideoSizes", sizes_, PARAM_UINT32 | PARAM_SHARED, 3);
        k->RegisterParam(this, "VideoPoints", &points_, PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED, 1);
        k->RegisterParam(this, "VideoRect", rect_, PARAM_DOUBLE | PARAM_SHARED, 6);
        k->RegisterParam(this, "SaveXYLimits", save_, PARAM_DOUBLE, 28);
        k->RegisterParam(this, "SaveReset", saveReset_, PARAM_UINT32, 7);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 2312;
        return kOk;
    }
    HResult Properties(WindowHandle, std::int32_t, void**) override {
        // The dialog edits the members in place; the object is redrawn just for result 1, the
        // value of IDOK.
        if (RunPointersDialog(&style_, pens_, colours_) == 1) K()->UpdateObject(this, 0, nullptr);
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override;
    HResult OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                         std::int32_t*) override;
    HResult OnMouseMove(std::uint32_t, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                        std::int32_t*) override;
    // Ends a rectangle drag with one last notification. picked_ is kept, so Status goes on showing
    // the coordinates of that point.
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        if (tracking_) K()->NotifyParamsChanged(this, 0, 0);
        tracking_ = 0;
        return kOk;
    }

private:
    // mode_ can be set from outside through its registered address. Draw indexes save_ and
    // saveReset_ with the mode, so anything above 6 has to be held at 6.
    std::uint32_t Mode() const { return std::min<std::uint32_t>(mode_, 6); }
    void Status();
    std::int32_t Handle(display::CAreaDrawContext* ctx, int x, int y) const;

    // Style 96 is 0x40 | 0x20: crosses of acquired and of pending points are both drawn inverted.
    // reset_ starts at 1 so that the first Draw places the default geometry.
    std::uint32_t mode_ = 2, style_ = 96, reset_ = 1;
    Record16 pens_[4];
    std::uint32_t colours_[2] = {0x3F3FFF, 0xC86FFF};
    Record12 brushes_[2];
    // Points along the first direction, rows, and the number of points already acquired. The third
    // value is just read here, to tell acquired points from pending ones.
    std::uint32_t sizes_[3] = {10, 5, 0};
    std::vector<double> points_;
    // x1, y1, x2, y2, then the wanted grid step in x and y. The corners need not be in ascending
    // order, since a drag can pull one past the other. A step of zero or less leaves the grid size
    // as it was set.
    double rect_[6] = {0, 0, 0, 0, 0, 0};
    // Seven modes with four coordinates each: the rectangle of mode m starts at index 4 * m.
    double save_[28] = {};
    // Nonzero once a mode has received its default geometry; until then its part of save_ is not
    // used.
    std::uint32_t saveReset_[7] = {};

    // No mode has the number -1, so the first Draw loads the rectangle from save_.
    std::int32_t lastMode_ = -1;
    std::int32_t picked_ = -1;
    bool pickedOut_ = false;
    std::int32_t tracking_ = 0; // 0 none, 1-4 corners (x1y1, x2y1, x2y2, x1y2), 5 the whole rectangle
    // Mouse position in data units at the last handled event of a drag.
    double grabX_ = 0, grabY_ = 0;
    sdk::PolygonMask mask_;
};

// Compares in device pixels, so the tolerance is the same at any zoom. Corners are tested before
// the inside, otherwise a corner grabbed from within would move the whole rectangle. With a corner
// at pixel (100, 50), a click at (104, 46) returns that corner, while one at x = 105 misses it.
std::int32_t VideoPointer::Handle(display::CAreaDrawContext* ctx, int x, int y) const {
    const double cx[4] = {rect_[0], rect_[2], rect_[2], rect_[0]},
                 cy[4] = {rect_[1], rect_[1], rect_[3], rect_[3]};
    for (int k = 0; k < 4; ++k) {
        int px = 0, py = 0;
        ctx->DataToDevice(cx[k], cy[k], &px, &py);
        if (std::abs(px - x) <= kTolerance && std::abs(py - y) <= kTolerance) return k + 1;
    }
    int ax = 0, ay = 0, bx = 0, by = 0;
    ctx->DataToDevice(rect_[0], rect_[1], &ax, &ay);
    ctx->DataToDevice(rect_[2], rect_[3], &bx, &by);
    // An axis may run either way on the screen, so the device corners are put in order first.
    if (x >= std::min(ax, bx) && x <= std::max(ax, bx) && y >= std::min(ay, by) && y <= std::max(ay, by))
        return 5;
    return 0;
}

// Fills three status fields. The buffers start empty, so a field that the mode doesn't use is
// cleared instead of keeping the text of an earlier mode.
void VideoPointer::Status() {
    char a[32] = "", b[32] = "", c[32] = "";
    const double dx = std::abs(rect_[0] - rect_[2]), dy = std::abs(rect_[1] - rect_[3]);
    switch (Mode()) {
    case 0:
    case 6:
        // The list is shared and may have become shorter since the pick. Point 3 needs indices 6
        // and 7, so at least 8 values.
        if (picked_ >= 0 && static_cast<std::size_t>(2 * picked_ + 1) < points_.size()) {
            std::snprintf(a, sizeof a, "%.2f", points_[2 * picked_]);
            std::snprintf(b, sizeof b, "%.2f", points_[2 * picked_ + 1]);
        }
        std::snprintf(c, sizeof c, "%i", static_cast<int>(points_.size() / 2));
        break;
    case 5:
        std::snprintf(a, sizeof a, "%.2f", rect_[0]);
        std::snprintf(b, sizeof b, "%.2f", dy);
        break;
    case 1:
        std::snprintf(a, sizeof a, "%.2f", dx);
        std::snprintf(b, sizeof b, "%.2f", rect_[1]);
        break;
    case 3:
        std::snprintf(a, sizeof a, "%.2f", dx);
        std::snprintf(b, sizeof b, "%.2f", dy);
        // Length of the line: sides of 3 and 4 show 5.00.
        std::snprintf(c, sizeof c, "%.2f", std::sqrt(dx * dx + dy * dy));
        break;
    default:
        std::snprintf(a, sizeof a, "%.2f", dx);
        std::snprintf(b, sizeof b, "%.2f", dy);
    }
    K()->SetStatusText(1, a, 0, 0);
    K()->SetStatusText(1, b, 0, 1);
    K()->SetStatusText(1, c, 0, 2);
}

// The order matters: the rectangle must be final before the grid size is derived from it, the size
// before the crosses are placed, and the comparison with save_ comes before save_ is overwritten.
HResult VideoPointer::Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing,
                           IQorObject*, std::int32_t*) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    if (!ctx || !dc) return kOk;
    // Without this flag the outline and the grid are left out and the drag points shrink; the
    // circles of modes 0 and 6 are drawn either way.
    const bool active = flags & 0x80;
    const std::uint32_t mode = Mode();
    // Each mode keeps its own rectangle, so switching away and back restores it. For a mode not
    // used before this copies unset values, which the defaults below replace.
    if (static_cast<std::int32_t>(mode) != lastMode_) {
        std::copy_n(save_ + 4 * mode, 4, rect_);
        lastMode_ = static_cast<std::int32_t>(mode);
    }
    double tl[5] = {}, br[5] = {};
    ctx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
    // The scale corners are sorted because an axis may be shown in descending order.
    const double xmin = std::min(tl[0], br[0]), xmax = std::max(tl[0], br[0]);
    const double ymin = std::min(tl[1], br[1]), ymax = std::max(tl[1], br[1]);
    const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
    // A reset request is used up here. The default is the middle third of the visible range: an
    // axis from 0 to 90 gives 30 and 60. Modes 0 and 6 share one point list, so the first use of
    // either replaces it with a single point in the centre.
    if (reset_ || !saveReset_[mode]) {
        reset_ = 0;
        saveReset_[mode] = 1;
        rect_[0] = xmin + (xmax - xmin) / 3, rect_[2] = xmin + 2 * (xmax - xmin) / 3;
        rect_[1] = ymin + (ymax - ymin) / 3, rect_[3] = ymin + 2 * (ymax - ymin) / 3;
        if (mode == 0 || mode == 6) points_ = {cx, cy};
        // The horizontal line of mode 1 keeps both y values equal, the vertical line of mode 5
        // both x values; OnMouseMove holds to the same rule.
        if (mode == 1) rect_[1] = rect_[3] = cy;
        if (mode == 5) rect_[0] = rect_[2] = cx;
    }
    const std::size_t n = points_.size() / 2;
    if ((mode == 0 || mode == 6) && n > 0) {
        // In the point modes rect_ is the bounding box of the points, recomputed at each Draw. An
        // empty list leaves the previous rectangle.
        rect_[0] = rect_[2] = points_[0];
        rect_[1] = rect_[3] = points_[1];
        for (std::size_t k = 1; k < n; ++k) {
            rect_[0] = std::min(rect_[0], points_[2 * k]), rect_[2] = std::max(rect_[2], points_[2 * k]);
            rect_[1] = std::min(rect_[1], points_[2 * k + 1]),
            rect_[3] = std::max(rect_[3], points_[2 * k + 1]);
        }
        // Chains the points into an outline whatever order they were clicked in. Point 0 stays
        // first and the shared list itself is reordered. On a line, x values 0, 10, 4 become 0, 4,
        // 10, because 4 is nearer to 0 than 10 is.
        if (mode == 6 && n >= 3) {
            // Each next point is the nearest remaining one to the previous.
            for (std::size_t k = 1; k + 1 < n; ++k) {
                std::size_t best = k;
                double bestD = 1e300;
                for (std::size_t m = k; m < n; ++m) {
                    const double dx = points_[2 * m] - points_[2 * (k - 1)],
                                 dy = points_[2 * m + 1] - points_[2 * (k - 1) + 1];
                    // The strict comparison keeps the earlier point on a tie, so equal distances
                    // cause no swap.
                    if (dx * dx + dy * dy < bestD) bestD = dx * dx + dy * dy, best = m;
                }
                if (best != k) {
                    std::swap(points_[2 * k], points_[2 * best]);
                    std::swap(points_[2 * k + 1], points_[2 * best + 1]);
                    // The picked index follows its point through the swap; otherwise a drag would
                    // jump to another point after a redraw.
                    if (picked_ == static_cast<std::int32_t>(best))
                        picked_ = static_cast<std::int32_t>(k);
                    else if (picked_ == static_cast<std::int32_t>(k))
                        picked_ = static_cast<std::int32_t>(best);
                }
            }
        }
    }
    auto toDevice = [&](double x, double y) {
        os::POINT p{};
        // DataToDevice writes through int pointers, so the fields of POINT must be 32-bit
        // integers.
        ctx->DataToDevice(x, y, reinterpret_cast<int*>(&p.x), reinterpret_cast<int*>(&p.y));
        return p;
    };
    // Paired with RestoreDC below, so that pens, brushes, raster mode and text settings chosen
    // here don't leak into later drawing.
    const int saved = dc->SaveDC();
    dc->SetROP2((style_ & 0x10) ? ui::R2_XORPEN : ui::R2_COPYPEN);
    if (mode == 0 || mode == 6) {
        dc->SelectPen(Pen(pens_[2]));
        std::vector<os::POINT> poly;
        for (std::size_t k = 0; k < n; ++k) {
            const os::POINT p = toDevice(points_[2 * k], points_[2 * k + 1]);
            poly.push_back(p);
            // In mode 0 the first sizes_[2] points count as acquired and take brush 0. With a
            // count of 2, points 1 and 2 get brush 0 and point 3 gets brush 1.
            dc->SelectBrush(Brush(brushes_[mode == 0 && k >= sizes_[2] ? 1 : 0]));
            // The right and bottom edges are exclusive, so -4 and +5 give a circle of 9 pixels
            // centred on the point.
            dc->Ellipse(p.x - 4, p.y - 4, p.x + 5, p.y + 5);
            if (mode == 0 && !(style_ & 0x08)) {
                dc->SetTextColor(colours_[0]);
                dc->SetBkMode(1);
                dc->TextOut(p.x + 10, p.y - 10, std::to_string(k + 1));
            }
        }
        if (mode == 6 && poly.size() >= 2) {
            // Repeating the first point closes the outline; the local copy grows, not points_.
            poly.push_back(poly.front());
            dc->MoveTo(poly[0].x, poly[0].y);
            for (std::size_t k = 1; k < poly.size(); ++k)
                dc->LineTo(poly[k].x, poly[k].y);
        }
    } else if (active && !(style_ & 0x01)) {
        dc->SelectPen(Pen(pens_[0]));
        const os::POINT a = toDevice(rect_[0], rect_[1]), b = toDevice(rect_[2], rect_[3]);
        if (mode == 1 || mode == 3 || mode == 5) {
            dc->MoveTo(a.x, a.y);
            dc->LineTo(b.x, b.y);
        } else if (mode == 4) {
            // An empty brush leaves the video image visible inside the shape.
            dc->SelectStockObject(ui::NULL_BRUSH);
            dc->Ellipse(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1,
                        std::max(a.y, b.y) + 1);
        } else {
            dc->SelectStockObject(ui::NULL_BRUSH);
            dc->Rectangle(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1,
                          std::max(a.y, b.y) + 1);
        }
    }
    // Grid size.
    const double dx = std::abs(rect_[2] - rect_[0]), dy = std::abs(rect_[3] - rect_[1]);
    // Modes without a step rule, 0, 1 and 5, keep the sizes as set, apart from the limits below.
    double L = sizes_[0], M = sizes_[1];
    if (mode == 2 || mode == 4 || mode == 6) {
        // The step sets just the number of points, which are then spread over the full side. A
        // side of 10 with step 4 gives trunc(2.5) + 1 = 3 points, which end up 5 apart.
        if (rect_[4] > 0) L = std::trunc(dx / rect_[4]) + 1;
        if (rect_[5] > 0) M = std::trunc(dy / rect_[5]) + 1;
    } else if (mode == 3 && rect_[4] > 0 && rect_[5] > 0) {
        // A slanted line takes the axis that asks for more points. With sides 10 and 20 and steps
        // 2 and 5 the ratios are 5 and 4, so the line gets 6 points.
        L = std::trunc(std::max(dx / rect_[4], dy / rect_[5])) + 1;
    }
    // The limits apply while the value is still a double: a tiny step gives a huge ratio, and
    // converting a double that doesn't fit an integer is undefined.
    const auto clampSize = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 1.0, 16536.0)); };
    const std::uint32_t newL = clampSize(L), newM = clampSize(M);
    bool changed = newL != sizes_[0] || newM != sizes_[1];
    sizes_[0] = newL, sizes_[1] = newM;
    // Grid drawing: at most 32 x 32 crosses spread evenly over the grid.
    if (mode != 0 && active) {
        const bool area = mode == 2 || mode == 4 || mode == 6;
        // Line modes have a single row, whatever sizes_[1] holds.
        const std::int32_t gl = static_cast<std::int32_t>(newL),
                           gm = area ? static_cast<std::int32_t>(newM) : 1;
        // Must follow the sorting of the points and the grid size, because the mask is asked by
        // grid index below.
        if (mode == 6) mask_.Build(points_.data(), n, gl, gm);
        const std::int32_t dl = std::min(gl, kMaxDrawn), dm = std::min(gm, kMaxDrawn);
        const double ecx = (rect_[0] + rect_[2]) / 2, ecy = (rect_[1] + rect_[3]) / 2;
        const double erx = dx / 2, ery = dy / 2;
        for (std::int32_t b = 0; b < dm; ++b) {
            // Picks dm rows that include the first and the last. With 100 rows and 32 drawn, b = 1
            // gives 99 / 31 = row 3 and b = 31 gives row 99.
            const std::int32_t j =
                dm > 1 ? static_cast<std::int32_t>(static_cast<std::int64_t>(b) * (gm - 1) / (dm - 1)) : 0;
            for (std::int32_t a = 0; a < dl; ++a) {
                const std::int32_t i =
                    dl > 1 ? static_cast<std::int32_t>(static_cast<std::int64_t>(a) * (gl - 1) / (dl - 1))
                           : 0;
                // A direction with one point puts it in the middle, which also avoids dividing by
                // zero.
                const double fx = gl > 1 ? static_cast<double>(i) / (gl - 1) : 0.5;
                const double fy = gm > 1 ? static_cast<double>(j) / (gm - 1) : 0.5;
                const double x = rect_[0] + (rect_[2] - rect_[0]) * fx;
                // On a line, y advances with the same fraction as x, so the points follow it from
                // end to end.
                const double y =
                    area ? rect_[1] + (rect_[3] - rect_[1]) * fy : rect_[1] + (rect_[3] - rect_[1]) * fx;
                // Drops points outside the ellipse. The limit of 1.1 instead of 1 keeps those on
                // or just beyond the edge; a corner of the rectangle gives 1 + 1 = 2 and is
                // skipped. A flat ellipse isn't cut, since a zero radius can't divide.
                if (mode == 4 && erx > 0 && ery > 0 &&
                    ((x - ecx) / erx) * ((x - ecx) / erx) + ((y - ecy) / ery) * ((y - ecy) / ery) > 1.1)
                    continue;
                if (mode == 6) {
                    // The mask's rows and columns run from the smallest coordinate up.
                    const std::int32_t mi = rect_[0] <= rect_[2] ? i : gl - 1 - i;
                    const std::int32_t mj = rect_[1] <= rect_[3] ? j : gm - 1 - j;
                    if (!mask_.Inside(mi, mj)) continue;
                }
                // Points count row by row, starting at 0. With 10 per row, row 2 and column 3 give
                // number 23, which is acquired once the count reaches 24.
                const std::uint64_t number = static_cast<std::uint64_t>(j) * gl + i;
                const bool acquired = number < sizes_[2];
                if (acquired ? (style_ & 0x04) : (style_ & 0x02)) continue;
                // Set for each cross, because acquired and pending points have their own invert
                // bits and pens.
                dc->SetROP2((acquired ? (style_ & 0x40) : (style_ & 0x20)) ? ui::R2_XORPEN : ui::R2_COPYPEN);
                dc->SelectPen(Pen(pens_[acquired ? 3 : 1]));
                const os::POINT p = toDevice(x, y);
                dc->MoveTo(p.x - kTolerance, p.y);
                // LineTo leaves out its end pixel; the extra 1 makes both arms equally long.
                dc->LineTo(p.x + kTolerance + 1, p.y);
                dc->MoveTo(p.x, p.y - kTolerance);
                dc->LineTo(p.x, p.y + kTolerance + 1);
            }
        }
    }
    // Drag points: the rectangle's corners.
    if (active || !(style_ & 0x80)) {
        const int half = active ? 3 : 1;
        os::LOGBRUSH fill;
        fill.lbColor = colours_[1];
        const double hx[4] = {rect_[0], rect_[2], rect_[2], rect_[0]},
                     hy[4] = {rect_[1], rect_[1], rect_[3], rect_[3]};
        for (int k = 0; k < 4; ++k) {
            // A slanted line runs from corner 0 to corner 2; the other two corners don't lie on
            // it.
            if (mode == 3 && (k == 1 || k == 3)) continue;
            const os::POINT p = toDevice(hx[k], hy[k]);
            dc->FillRect(os::RECT{p.x - half, p.y - half, p.x + half + 1, p.y + half + 1}, fill);
        }
    }
    dc->RestoreDC(saved);
    // A mere change of mode loads rect_ from save_ and so is not a change here; a drag, a reset or
    // an outside edit is.
    if (!std::equal(rect_, rect_ + 4, save_ + 4 * mode)) changed = true;
    std::copy_n(rect_, 4, save_ + 4 * mode);
    if (changed) K()->NotifyParamsChanged(this, 0, 0);
    Status();
    return kOk;
}

// In the point modes a click picks a point or adds one; in the others it starts a drag, if it hits
// the rectangle. State left from an earlier pick or drag is cleared first.
HResult VideoPointer::OnMouseClick(std::uint32_t, MouseRecord m, IQorObject*, void* drawing, IQorObject*,
                                   std::int32_t*) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    if (!ctx) return kOk;
    const std::uint32_t mode = Mode();
    picked_ = -1;
    pickedOut_ = false;
    tracking_ = 0;
    if (mode == 0 || mode == 6) {
        const std::size_t n = points_.size() / 2;
        for (std::size_t k = 0; k < n; ++k) {
            int px = 0, py = 0;
            ctx->DataToDevice(points_[2 * k], points_[2 * k + 1], &px, &py);
            // Where points overlap, the one with the lowest index is picked.
            if (std::abs(px - m.x) <= kTolerance && std::abs(py - m.y) <= kTolerance) {
                picked_ = static_cast<std::int32_t>(k);
                break;
            }
        }
        if (picked_ < 0) {
            points_.push_back(m.dataX);
            points_.push_back(m.dataY);
            // n is the count before the insertion, hence the index of the new point. It is picked
            // at once, so moving on with the mouse places it.
            picked_ = static_cast<std::int32_t>(n);
        }
    } else {
        tracking_ = Handle(ctx, m.x, m.y);
        grabX_ = m.dataX, grabY_ = m.dataY;
    }
    Status();
    K()->NotifyParamsChanged(this, 0, 0);
    return kOk;
}

// Works purely in data coordinates and needs no drawing context. The tracking values are those
// returned by Handle.
HResult VideoPointer::OnMouseMove(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                                  std::int32_t*) {
    const std::uint32_t mode = Mode();
    if ((mode == 0 || mode == 6) && picked_ >= 0 &&
        static_cast<std::size_t>(2 * picked_ + 1) < points_.size()) {
        points_[2 * picked_] = m.dataX;
        points_[2 * picked_ + 1] = m.dataY;
    } else if (tracking_ == 5) {
        const double ddx = m.dataX - grabX_, ddy = m.dataY - grabY_;
        rect_[0] += ddx, rect_[2] += ddx, rect_[1] += ddy, rect_[3] += ddy;
        // The anchor moves along, so each event adds just the new distance. Grabbed at 10, moves
        // to 12 and then 15 shift the rectangle by 2 and 3.
        grabX_ = m.dataX, grabY_ = m.dataY;
    } else if (tracking_ >= 1 && tracking_ <= 4) {
        const int k = tracking_ - 1;
        // Picks the two coordinates that meet at the grabbed corner: corner 2, for instance, is x2
        // with y1.
        double& x = (k == 0 || k == 3) ? rect_[0] : rect_[2];
        double& y = (k == 0 || k == 1) ? rect_[1] : rect_[3];
        x = m.dataX;
        // Dragging an end of the horizontal line changes its length but not its height; to change
        // the height the whole line is moved.
        if (mode != 1) y = m.dataY;
        if (mode == 5) rect_[0] = rect_[2] = m.dataX;
        if (mode == 1) rect_[3] = rect_[1];
    } else {
        // Nothing is being dragged, so neither the status nor the listeners are disturbed.
        return kOk;
    }
    Status();
    K()->NotifyParamsChanged(this, 0, 0);
    return kOk;
}

// Returns null if the memory for the object can't be allocated, so the caller has to check the
// result.
IQorObject* MakeVideoPointer() {
    return new (std::nothrow) VideoPointer();
}

} // namespace qor::video
