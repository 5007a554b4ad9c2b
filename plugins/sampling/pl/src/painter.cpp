// "Painter.PL": the colours of PL maps by histogram classes and of the histogram's bars.
#include <cmath>

#include "objects.h"

namespace qor::pl {

HResult PLPainter::GetPaintInfo(std::uint32_t* value, std::int32_t what, IQorObject*, IQorObject*) {
    if (value) *value = what == 1 ? 1804 : 1806;
    return kOk;
}

// `picture` carries the area's 256-entry colour table and `drawing` its value scale (lower and
// upper limit as doubles, which the painter sets and reads back).
HResult PLPainter::Render(std::uint32_t, DcHandle, void* picture, Rect*, IQorObject*, void* drawing,
                          IQorObject*, std::int32_t*) {
    if (!picture) return kOk;
    double lo = 0, hi = 1, levels = 255;
    if (PLProjector* p = CurrentProjector()) {
        const HistogramSettings h = p->Hist(p->currentProjection);
        lo = h.lims[0] - h.step;
        hi = h.lims[1] + h.step;
        levels = h.step != 0 ? std::trunc((hi - lo) / h.step + 1) : 255;
    }
    double b = lo, c = hi;
    if (auto* scale = static_cast<double*>(drawing)) {
        scale[0] = lo;
        scale[1] = hi;
        b = scale[0];
        c = scale[1];
    }
    if (hi <= lo) hi = lo + 1;
    const auto table = MapColours(lo, hi, levels, b, c);
    std::copy(table.begin(), table.end(), static_cast<std::uint32_t*>(picture));
    return kOk;
}

HResult PLPainter::Draw(std::uint32_t, DcHandle, Rect*, IQorObject* data, void* drawing, IQorObject*,
                        std::int32_t*) {
    if (!data || !drawing) return kOk;
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(Matrix(data)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims != 1 || !sizes)
        return kOk;
    const std::int32_t c = std::max(sizes[0], 2);
    auto* table = static_cast<std::uint32_t*>(drawing);
    for (std::int32_t i = 0; i < c && i < 256; ++i)
        table[i] = ScaleColour(static_cast<double>(i) / (c - 1));
    return kOk;
}

} // namespace qor::pl
