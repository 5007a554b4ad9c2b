// The area context's 3-D box, its outline and the marks of clickable labels.
#include <algorithm>
#include <climits>
#include <vector>

#include "qor/display/display.h"

namespace qor::display {

// The box is four triples of x, y and depth: the origin, then the ends of the x, y and z axes,
// with x and y as fractions of the plot. A plot 200 wide at left 10 puts an origin x of 0.5 at
// pixel 110. The coefficients pointer leads into this context's own array, so a write through it
// changes the box.
HResult CAreaDrawContext::GetBoxCorners(POINT* corners, double** coefficients) const {
    if (corners) {
        const double w = plot.right - plot.left, h = plot.bottom - plot.top;
        for (int k = 0; k < 4; ++k) {
            corners[k].x = static_cast<os::LONG>(plot.left + w * box[3 * k]);
            corners[k].y = static_cast<os::LONG>(plot.top + h * box[3 * k + 1]);
        }
    }
    if (coefficients) *coefficients = const_cast<double*>(box);
    return kOk;
}

// Bit k of the mask selects corner k. Pixel points win over triples and leave the corner's depth
// as it was, while triples replace all three numbers. Without either, only the full mask has an
// effect: it restores the default box.
HResult CAreaDrawContext::SetBoxCorners(const POINT* points, const double (*triples)[3], std::uint32_t mask) {
    if (!points && !triples && mask == 0xFFFFFFFFu) {
        ResetBox();
        return kOk;
    }
    const double w = plot.right - plot.left, h = plot.bottom - plot.top;
    // The pixel positions are divided by these sizes below.
    if (w == 0 || h == 0) return kFail;
    for (int k = 0; k < 4; ++k) {
        if (!(mask & (1u << k))) continue;
        if (points) {
            box[3 * k] = (points[k].x - plot.left) / w;
            box[3 * k + 1] = (points[k].y - plot.top) / h;
        } else if (triples) {
            std::copy(triples[k], triples[k] + 3, box + 3 * k);
        }
    }
    return kOk;
}

// A negative index draws the marks of all labels. Labels with flag 0x4 hold upright text and get a
// line at their right edge, the others are underlined.
void CAreaDrawContext::DrawLabelMarks(ui::DC* dc, int index, bool highlight) {
    if (!dc) return;
    LOGPEN pen{};
    pen.lopnStyle = 0;
    pen.lopnWidth.x = pen.lopnWidth.y = 1;
    pen.lopnColor = highlight ? 0x0F0FFF : 0xFF7F7F;
    const LOGPEN old = dc->SelectPen(pen);
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        if (index >= 0 && i != index) continue;
        const LabelItem& l = labels[static_cast<std::size_t>(i)];
        if (l.flags & 0x4) {
            dc->MoveTo(l.right, l.top);
            dc->LineTo(l.right, l.bottom);
        } else {
            dc->MoveTo(l.left, l.bottom);
            dc->LineTo(l.right, l.bottom);
        }
    }
    dc->SelectPen(old);
    // All marks now have one colour, so TrackLabel must not take one of them for highlighted.
    if (index < 0) currentLabel = -1;
}

bool CAreaDrawContext::TrackLabel(ui::DC* windowDc, int x, int y) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
        const LabelItem& l = labels[static_cast<std::size_t>(i)];
        // The first hit in drawing order wins, with two pixels of tolerance to the right and
        // below.
        if (x >= l.left && x <= l.right + 2 && y >= l.top && y <= l.bottom + 2) {
            found = i;
            break;
        }
    }
    if (found != currentLabel) {
        // The label list may have become shorter since the highlight was set.
        if (currentLabel >= 0 && currentLabel < static_cast<int>(labels.size()))
            DrawLabelMarks(windowDc, currentLabel, false);
        if (found >= 0) DrawLabelMarks(windowDc, found, true);
        currentLabel = found;
    }
    return found >= 0;
}

// The outline is the convex hull of the eight projected corners: a hexagon in every general
// view, fewer points when faces are seen edge-on (the last point then repeats).
void BoxSilhouette(CAreaDrawContext& context, POINT out[6]) {
    // GetScaleInfo copies five values per corner, though only three axes are used here.
    double lo[5], hi[5];
    context.GetScaleInfo(nullptr, nullptr, lo, hi, nullptr, nullptr, nullptr);
    std::vector<POINT> p(8);
    for (int k = 0; k < 8; ++k) {
        int px = 0, py = 0;
        // The low three bits of k choose the low or high end of x, y and z.
        context.ProjectPoint((k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2], &px,
                             &py, nullptr);
        p[std::size_t(k)] = POINT{px, py};
    }
    std::sort(p.begin(), p.end(),
              [](const POINT& a, const POINT& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](const POINT& o, const POINT& a, const POINT& b) {
        return double(a.x - o.x) * double(b.y - o.y) - double(a.y - o.y) * double(b.x - o.x);
    };
    std::vector<POINT> hull(16);
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Points that make no strict turn are dropped, which removes duplicates and points along
        // an edge.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0)
            --k;
        hull[k++] = p[i];
    }
    // The way back starts at the second-last point, and t keeps it from removing points of the
    // first chain.
    for (std::size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], p[i]) <= 0)
            --k;
        hull[k++] = p[i];
    }
    if (k > 1) --k; // the first point closes the hull
    const std::size_t n = std::min<std::size_t>(k, 6);
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = hull[std::min(i, n ? n - 1 : 0)];
}

} // namespace qor::display
