// Shared parts of the painters module: the painter base with the default slots, small helpers
// over the area and the drawing context, and the makers of every painter family.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qor/display/data_access.h"
#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/sdk/object_base.h"

namespace qor::painters {

using namespace qor::display;

inline CAreaDrawContext* Ctx(void* d) {
    return static_cast<CAreaDrawContext*>(d);
}
inline ui::DC* Dc(DcHandle h) {
    return static_cast<ui::DC*>(h);
}
inline IQorArea* AreaOf(IQorObject* a) {
    return static_cast<IQorArea*>(a);
}

inline LOGPEN PenOf(const Record16& r) {
    LOGPEN p;
    p.lopnStyle = os::UINT(r.v[0]);
    p.lopnWidth.x = r.v[1];
    p.lopnWidth.y = r.v[2];
    p.lopnColor = COLORREF(r.v[3]);
    return p;
}
inline Record16 RecordOf(const LOGPEN& p) {
    Record16 r;
    r.v[0] = std::int32_t(p.lopnStyle), r.v[1] = p.lopnWidth.x, r.v[2] = p.lopnWidth.y,
    r.v[3] = std::int32_t(p.lopnColor);
    return r;
}
inline LOGBRUSH BrushOf(const Record12& r) {
    LOGBRUSH b;
    b.lbStyle = os::UINT(r.v[0]), b.lbColor = COLORREF(r.v[1]), b.lbHatch = os::DWORD(r.v[2]);
    return b;
}
inline LOGFONT TimesFont(int height) {
    LOGFONT f;
    f.lfHeight = height;
    std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "Times");
    return f;
}
// A COLORREF (red in the low byte) as the blue, green, red bytes of the off-screen picture.
inline void PictureBytes(COLORREF c, std::uint8_t out[3]) {
    out[0] = std::uint8_t(c >> 16), out[1] = std::uint8_t(c >> 8), out[2] = std::uint8_t(c);
}

// Index of a data object in the area's list; -1 when the area does not show it.
int DataIndex(IQorObject* area, IQorObject* data);
// The area's pen and option word of a data object; false when the area does not show it.
bool DataStyle(IQorObject* area, IQorObject* data, LOGPEN* pen, std::uint32_t** option);
// The area's view dimension (0 1-D, 1 2-D, 2 3-D).
int ViewDimension(IQorObject* area);
// Whether a mouse-button message waits (long renders give way to the user).
bool MouseButtonWaiting();

// Device point of box corner k (bit 0, 1, 2: the x, y, z end of the view).
POINT BoxCorner(const CAreaDrawContext& cx, int k);
// Whether the projected box is mirrored against its default orientation.
bool BoxMirrored(const CAreaDrawContext& cx);

// The base of every painter: the default slots (0, nothing changed).
using display::PainterBase;

// Makers of the painter objects (one per name of the creator table).
IQorObject* MakeAxes();
IQorObject* MakeAxes3D();
IQorObject* MakeSpectrum();
IQorObject* MakeSpectralImage();
IQorObject* MakeImage();
IQorObject* MakeImage3D();
IQorObject* MakeImposition();
IQorObject* MakePointer();
IQorObject* MakeZoom();
IQorObject* MakeCorrector();
IQorObject* MakeSpiker();
IQorObject* MakePlus();
IQorObject* MakeMul();
IQorObject* MakeScaleShift();
IQorObject* MakeScaleIntens();
IQorObject* MakeScaleBar();
IQorObject* MakeTrace();
IQorObject* MakeLegend();

} // namespace qor::painters
