// "Painter.PL": the colours of PL maps by histogram classes and of the histogram's bars. It
// draws nothing itself: it fills the area's 256-entry colour table (GetPalette, four bytes per
// entry: blue, green, red, 0).
#include <cmath>

#include "objects.h"

namespace qor::pl {

namespace {

std::uint8_t* Table(IQorObject* area) {
    std::uint8_t* table = nullptr;
    if (!area || Failed(static_cast<IQorArea*>(area)->GetPalette(nullptr, &table, nullptr))) return nullptr;
    return table;
}

void Put(std::uint8_t* table, int i, std::uint32_t colour) {
    std::uint8_t* e = table + 4 * i;
    e[0] = static_cast<std::uint8_t>(colour >> 16); // blue
    e[1] = static_cast<std::uint8_t>(colour >> 8);  // green
    e[2] = static_cast<std::uint8_t>(colour);       // red
    e[3] = 0;
}

} // namespace

HResult PLPainter::GetPaintInfo(std::uint32_t* value, std::int32_t what, IQorObject*, IQorObject*) {
    if (value) *value = what == 1 ? 1804 : 1806;
    return kOk;
}

HResult PLPainter::SetRange(const double* values, std::int32_t count) {
    if (values && count > 1) {
        shown_[0] = values[0];
        shown_[1] = values[1];
        haveShown_ = true;
    }
    return kOk;
}

HResult PLPainter::Render(std::uint32_t, DcHandle, void*, Rect*, IQorObject*, void*, IQorObject* area,
                          std::int32_t*) {
    std::uint8_t* table = Table(area);
    if (!table) return kOk;
    double lo = 0, hi = 1, levels = 255;
    if (PLProjector* p = CurrentProjector()) {
        const HistogramSettings h = p->Hist(p->currentProjection);
        lo = h.lims[0] - h.step;
        hi = h.lims[1] + h.step;
        levels = h.step != 0 ? std::trunc((hi - lo) / h.step + 1) : 255;
    }
    // The displayed limits of the scale (the range the area last gave), else the class range.
    const double b = haveShown_ ? shown_[0] : lo, c = haveShown_ ? shown_[1] : hi;
    if (hi <= lo) hi = lo + 1;
    const auto colours = MapColours(lo, hi, levels, b, c);
    for (int i = 0; i < 256; ++i)
        Put(table, i, colours[static_cast<std::size_t>(i)]);
    return kOk;
}

HResult PLPainter::Draw(std::uint32_t, DcHandle, Rect*, IQorObject* data, void*, IQorObject* area,
                        std::int32_t*) {
    std::uint8_t* table = Table(area);
    if (!data || !table) return kOk;
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(Matrix(data)->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) || dims != 1 || !sizes)
        return kOk;
    const std::int32_t c = std::max(sizes[0], 2);
    for (std::int32_t i = 0; i < c && i < 256; ++i)
        Put(table, i, ScaleColour(static_cast<double>(i) / (c - 1)));
    return kOk;
}

} // namespace qor::pl
