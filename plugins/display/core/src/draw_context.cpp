/*
 * Scales and filters drawing tools for an output context, and converts between data values and
 * device positions. In the helper, each drawing method that is given a pen passes it through
 * SelectTools, which keeps the first tool it replaces until RestoreTools puts it back. In the area
 * context, Map places a value along one axis; DataToDevice adds margins to that for flat plots,
 * and ProjectPoint combines three axes for the 3-D box. DrawLabel also records text rectangles,
 * which mouse tracking searches later.
 */
#include <algorithm>
#include <cmath>

#include "qor/display/display.h"

namespace qor::display {

// A zero screenX means not read yet, so the resolution is asked for once. Both values end up
// non-zero because SelectTools divides by them.
void CGdiDrawHelper::InitScreenResolution() {
    if (screenX != 0) return;
    screenX = ui::ScreenDpiX();
    screenY = ui::ScreenDpiY();
    if (screenX == 0) screenX = 1;
    if (screenY == 0) screenY = 1;
}

// In mono output any colour that is not a pure grey becomes black. In print output near-white,
// with all three channels at 250 or more, becomes black too, since it would not show on white
// paper.
COLORREF CGdiDrawHelper::FilterColor(COLORREF c) const {
    const unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    if ((outputFlags & AREA_PAINT_MONO) && !(r == g && g == b)) return 0;
    if ((outputFlags & AREA_PAINT_PRINT) && r >= 250 && g >= 250 && b >= 250) return 0;
    return c;
}

// The scaled pen and font are written back into the caller's structures, so a structure passed
// twice is scaled twice. A pen of width 1 on a 96 dpi screen becomes 1 * 600 / 96 = 6 on a 600 dpi
// device. The text colour is filtered without changing the caller's value.
HResult CGdiDrawHelper::SelectTools(LOGPEN* pen, LOGFONT* font, COLORREF* textColor, LOGBRUSH* brush) {
    if (!output) return kFail;
    InitScreenResolution();
    output->SetBkMode(ui::TRANSPARENT);
    output->SetTextAlign(ui::TA_LEFT | ui::TA_TOP | ui::TA_NOUPDATECP);
    if (pen) {
        pen->lopnWidth.x = std::max<int>(pen->lopnWidth.x, 1) * deviceX / screenX;
        pen->lopnWidth.y = std::max<int>(pen->lopnWidth.y, 1) * deviceY / screenY;
        pen->lopnColor = FilterColor(pen->lopnColor);
        const LOGPEN old = output->SelectPen(*pen);
        // Only the first replaced pen is kept; a later call would otherwise store one of the
        // helper's own pens as the original. Font and brush follow the same rule.
        if (!havePen_) oldPen_ = old, havePen_ = true;
    }
    if (font) {
        font->lfHeight = font->lfHeight * deviceY / screenY;
        const LOGFONT old = output->SelectFont(*font);
        if (!haveFont_) oldFont_ = old, haveFont_ = true;
        // Text measured on the attribute context has to use the same font as the output.
        if (attribute && attribute != output) attribute->SelectFont(*font);
    }
    if (brush) {
        const LOGBRUSH old = output->SelectBrush(*brush);
        if (!haveBrush_) oldBrush_ = old, haveBrush_ = true;
    }
    if (textColor) output->SetTextColor(FilterColor(*textColor));
    return kOk;
}

void CGdiDrawHelper::RestoreTools() {
    if (!output) return;
    if (havePen_) output->SelectPen(oldPen_);
    if (haveBrush_) output->SelectBrush(oldBrush_);
    if (haveFont_) {
        output->SelectFont(oldFont_);
        if (attribute && attribute != output) attribute->SelectFont(oldFont_);
    }
    // With the flags cleared a second call does nothing, and the next SelectTools stores the
    // originals afresh.
    havePen_ = haveBrush_ = haveFont_ = false;
}

// The right and bottom edges are exclusive, so the frame runs at right - 1 and bottom - 1. The pen
// given here stays selected until RestoreTools, and the current position ends at the top left
// corner.
HResult CGdiDrawHelper::FrameRect(const RECT* r, LOGPEN* pen) {
    if (!output || !r) return kFail;
    if (pen) SelectTools(pen, nullptr, nullptr, nullptr);
    output->MoveTo(r->left, r->top);
    output->LineTo(r->right - 1, r->top);
    output->LineTo(r->right - 1, r->bottom - 1);
    output->LineTo(r->left, r->bottom - 1);
    output->LineTo(r->left, r->top);
    // Lines drawn leftwards leave out their first pixel on this output, so the bottom-right
    // corner is set by one more step to the right.
    output->MoveTo(r->right - 1, r->bottom - 1);
    output->LineTo(r->right, r->bottom - 1);
    output->MoveTo(r->left, r->top);
    return kOk;
}

HResult CGdiDrawHelper::DrawLine(int x1, int y1, int x2, int y2, LOGPEN* pen) {
    if (!output) return kFail;
    if (pen) SelectTools(pen, nullptr, nullptr, nullptr);
    output->MoveTo(x1, y1);
    output->LineTo(x2, y2);
    return kOk;
}

HResult CGdiDrawHelper::MoveTo(int x, int y, LOGPEN* pen) {
    if (!output) return kFail;
    if (pen) SelectTools(pen, nullptr, nullptr, nullptr);
    output->MoveTo(x, y);
    return kOk;
}

HResult CGdiDrawHelper::LineTo(int x, int y, LOGPEN* pen) {
    if (!output) return kFail;
    if (pen) SelectTools(pen, nullptr, nullptr, nullptr);
    output->LineTo(x, y);
    return kOk;
}

// This base conversion ignores the resolution and cuts towards zero: 1500 gives 1 and 999 gives 0.
HResult CGdiDrawHelper::ToDevicePixels(int thousandths, int* pixels) const {
    if (pixels) *pixels = thousandths / 1000;
    return kOk;
}

// ---- area context --------------------------------------------------------------------------

void CAreaDrawContext::ResetBox() {
    // The order is origin, x end, y end, z end, each as x fraction, y fraction and depth;
    // ProjectPoint and SetBoxCorners index the array this way.
    static constexpr double kBox[12] = {0.5, 0.5, 0, 0.95, 0.72, 0.8, 0.1, 0.72, 0.8, 0.5, 0.05, 0};
    std::copy(std::begin(kBox), std::end(kBox), box);
}

static double LogFloor(double v) {
    // Zero and negative values have no logarithm, so they land at -12 on a logarithmic axis.
    return std::log10(std::max(v, 1e-12));
}

// Returns the offset of v along an axis of the given length; values outside the view give offsets
// below 0 or beyond the length. On a logarithmic axis from 1 to 100 with length 200, the value 10
// gives 1 * 200 / 2 = 100.
int CAreaDrawContext::Map(int axis, double v, double length) const {
    double lo = viewLo[axis], hi = viewHi[axis];
    if (axisFlags[axis] & 1) lo = LogFloor(lo), hi = LogFloor(hi), v = LogFloor(v);
    // An empty view would divide by zero below.
    if (lo == hi) return static_cast<int>(length);
    // A deep zoom maps far values to offsets no int holds; they are kept at a distance that is
    // still far off the plot on their own side and leaves room for the offsets added to them.
    constexpr double kFar = 1 << 28;
    const double d = (v - lo) * length / (hi - lo);
    // NaN passes through clamp unchanged, and converting it to int is undefined.
    if (std::isnan(d)) return 0;
    return static_cast<int>(std::clamp(d, -kFar, kFar));
}

// The margins grow with the print scale, and stackOffset shifts only y. With a plot from 0 to 400,
// margins of 20, scale 1 and a view from 0 to 10, x = 5 gives 5 * 360 / 10 + 20 = 200. The low end
// of the y view lies at the top.
HResult CAreaDrawContext::DataToDevice(double x, double y, int* px, int* py) const {
    const double s = printScale;
    const double w = plot.right - plot.left, h = plot.bottom - plot.top;
    if (px) *px = Map(0, x, w - (margins[0] + margins[2]) * s) + int(margins[0] * s) + plot.left;
    if (py) *py = Map(1, y, h - (margins[1] + margins[3]) * s) + int(margins[1] * s) + plot.top + stackOffset;
    return kOk;
}

// Inverts DataToDevice with unscaled margins, so the two agree only at a print scale of 1.
HResult CAreaDrawContext::DeviceToData(double* x, double* y, int px, int py) const {
    auto inverse = [&](int a, double num, double den) {
        double lo = viewLo[a], hi = viewHi[a];
        const bool lg = axisFlags[a] & 1;
        if (lg) lo = LogFloor(lo), hi = LogFloor(hi);
        const double v = lo + (hi - lo) * num / den;
        return lg ? std::pow(10.0, v) : v;
    };
    if (x) {
        // A plot with no width, or one filled by its margins, answers the low end of the view
        // instead of dividing by zero.
        const double den = plot.right - margins[2] - margins[0] - plot.left;
        *x = (plot.right == plot.left || den == 0) ? viewLo[0] : inverse(0, px - margins[0] - plot.left, den);
    }
    if (y) {
        const int q = py - stackOffset;
        const double den = plot.bottom - plot.top - margins[3] - margins[1];
        *y = (plot.bottom == plot.top || den == 0) ? viewLo[1] : inverse(1, q - plot.top - margins[1], den);
    }
    return kOk;
}

HResult CAreaDrawContext::GetScaleInfo(std::int32_t* frame, std::int32_t* constant, double* topLeft,
                                       double* bottomRight, const std::int32_t** flags, WindowHandle* window,
                                       PaintBitmap** pic) {
    if (frame) *frame = currentFrame;
    if (constant) *constant = 2;
    if (topLeft || bottomRight) {
        // The first two entries are replaced below by the data values at the plot's corners, which
        // reach past the view by the margins. The remaining three stay the plain view limits.
        std::copy(viewLo, viewLo + 5, cornerTL);
        std::copy(viewHi, viewHi + 5, cornerBR);
        // DeviceToData reads the plot member, so the unscaled rectangle is put in its place for
        // the two calls and then taken out again.
        const RECT saved = plot;
        plot = plotUnscaled;
        DeviceToData(&cornerTL[0], &cornerTL[1], plot.left, plot.top);
        DeviceToData(&cornerBR[0], &cornerBR[1], plot.right, plot.bottom);
        plot = saved;
        if (topLeft) std::copy(cornerTL, cornerTL + 5, topLeft);
        if (bottomRight) std::copy(cornerBR, cornerBR + 5, bottomRight);
    }
    if (flags) *flags = axisFlags;
    if (window) *window = owner;
    if (pic) *pic = picture;
    return kOk;
}

// Starts at the box origin and adds, for each axis, the mapped offset times the direction of that
// axis. In the default box the z axis ends at the same x as the origin, so z does not move px. The
// int cuts after each step are part of the result.
HResult CAreaDrawContext::ProjectPoint(double x, double y, double z, int* px, int* py, int* depth) const {
    const double W = plot.right - plot.left, H = plot.bottom - plot.top;
    const double* o = box;
    const double *xe = box + 3, *ye = box + 6, *ze = box + 9;
    if (px) {
        int v = int(plot.left + W * o[0]);
        v = int(v + Map(0, x, W) * (xe[0] - o[0]));
        v = int(v + Map(1, y, W) * (ye[0] - o[0]));
        v = int(v + Map(2, z, W) * (ze[0] - o[0]));
        *px = v;
    }
    if (py) {
        int v = int(plot.top + H * o[1]);
        v = int(v + Map(0, x, H) * (xe[1] - o[1]));
        v = int(v + Map(1, y, H) * (ye[1] - o[1]));
        v = int(v + Map(2, z, H) * (ze[1] - o[1]));
        *py = v;
    }
    if (depth) {
        const double D = 1073741824.0;
        double v = std::trunc(o[2] * D);
        v = std::trunc(v + Map(0, x, D) * (xe[2] - o[2]));
        v = std::trunc(v + Map(1, y, D) * (ye[2] - o[2]));
        v = std::trunc(v + Map(2, z, D) * (ze[2] - o[2]));
        *depth = static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
    return kOk;
}

HResult CAreaDrawContext::ToDevicePixels(int thousandths, int* pixels) const {
    // The product is formed in 64 bits because it can exceed an int. At 96 dpi, 1500 gives 144.
    if (pixels) *pixels = static_cast<int>(static_cast<long long>(thousandths) * deviceX / 1000);
    return kOk;
}

HResult CAreaDrawContext::SetIntensityRange(double lower, double upper) {
    // Index 2 is the third axis, the one ProjectPoint uses for z.
    viewLo[2] = lower;
    viewHi[2] = upper;
    return kOk;
}

// Flag 0x2 suppresses the drawing, 0x8 the recording, 0x4 marks upright text and 0x10 replaces the
// label recorded last. A null dc is allowed, and the label is then measured on the attribute
// context if there is one.
HResult CAreaDrawContext::DrawLabel(ui::DC* dc, int x, int y, const std::string& text, std::uint32_t flags,
                                    std::int32_t item) {
    if (!(flags & 0x2) && dc) dc->TextOut(x, y, text);
    if (!labelsEnabled || (flags & 0x8)) return kOk;
    ui::DC* measure = attribute ? attribute : dc;
    if (!measure) return kOk;
    const auto ext = measure->GetTextExtent(text);
    const unsigned align = measure->GetTextAlign();
    const bool centred = (align & 6) == ui::TA_CENTER, right = (align & 6) == ui::TA_RIGHT;
    LabelItem l{};
    if (!(flags & 0x4)) {
        l.top = y;
        l.left = centred ? x - ext.cx / 2 : right ? x - ext.cx : x;
        l.right = l.left + ext.cx;
        l.bottom = l.top + ext.cy;
    } else {
        l.left = x;
        // Upright text runs upwards from y, so its width becomes the height. With y = 100 and a
        // width of 40 it covers 60 to 100, or 80 to 120 when centred or right-aligned.
        l.top = y - ext.cx + ((centred || right) ? ext.cx / 2 : 0);
        l.right = l.left + ext.cy;
        l.bottom = l.top + ext.cx;
    }
    l.item = item;
    l.painter = currentPainter;
    l.flags = static_cast<std::int32_t>(flags);
    // With no label to replace, the new one is appended.
    if ((flags & 0x10) && !labels.empty())
        labels.back() = l;
    else
        labels.push_back(l);
    return kOk;
}

} // namespace qor::display
