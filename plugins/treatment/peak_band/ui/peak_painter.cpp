/*
 * Draws the rows of a peak table over plotted data and lets the mouse change that table. Draw
 * walks the rows once, putting labels and arrows at the positions and evaluating each usable
 * formula at every second pixel column; sum_ collects the results for the later sum and residual
 * curves. A click sets the drag state that OnMouseMove then relies on, and both edit through
 * MovePeak or ResizePeak, which work on the table's current row. Draw and Reserved18 settle the
 * room for labels between them over several passes through needed_, reserved_, seen_ and drawn_.
 */
#include "peak_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "peak.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/os/text.h"
#include "qor/ui/dc.h"
#include "table_cells.h"

namespace qor::peak {

namespace {

// Null means that the call failed. Painting, hit tests and removal pass create as false; the paths
// that add or edit a peak pass true.
IQorTable* PeakPainterPeakTable(IQorObject* data, bool create) {
    IQorObject* t = nullptr;
    const HResult r = create ? K()->FindObject("Table", "Peak", &t, data, nullptr)
                             : K()->LookupObject("Table", "Peak", nullptr, &t, data, nullptr);
    return Succeeded(r) ? static_cast<IQorTable*>(t) : nullptr;
}
os::LOGPEN Pen(const Record16& r) {
    os::LOGPEN p{};
    p.lopnStyle = static_cast<std::uint32_t>(r.v[0]);
    p.lopnWidth.x = r.v[1];
    p.lopnWidth.y = r.v[2];
    p.lopnColor = static_cast<os::COLORREF>(r.v[3]);
    return p;
}
// Only the column is wanted, so the data y is passed as 0 and the device y is dropped.
int PixelOf(void* drawing, double x) {
    int px = 0, py = 0;
    static_cast<display::CAreaDrawContext*>(drawing)->DataToDevice(x, 0, &px, &py);
    return px;
}

} // namespace

// The low three bits of k switch red, green and blue: row 0 gives 1, red; row 1 gives 2, green;
// row 2 gives 3, yellow. Row 6 would give 7, white, so it moves on to 8, whose low bits are all
// clear, and becomes black.
std::uint32_t RowColour(std::int32_t row) {
    std::int32_t k = row + 1;
    if ((row + 1) % 8 == 7) k = row + 2;
    return ((k & 1) ? 0xFFu : 0u) | ((k & 2) ? 0xFF00u : 0u) | ((k & 4) ? 0xFF0000u : 0u);
}

// d is one more than the number of decimals, as 0 is taken by "Auto". With f = 0 no field width is
// set. Examples: (0, 2) gives " %.1f", (3, 0) gives " %5g" and (3, 2) gives " %7.1f". The leading
// space is part of the label and counts in its measured length.
std::string LabelFormat(std::uint32_t f, std::uint32_t d) {
    char text[32];
    if (f == 0 && d == 0) return " %g";
    // A format index with the decimals "Auto" keeps the default precision (no precision of -1).
    if (d == 0) {
        std::snprintf(text, sizeof text, " %%%ug", f + 2);
        return text;
    }
    if (f == 0) {
        std::snprintf(text, sizeof text, " %%.%uf", d - 1);
        return text;
    }
    // The width grows with the decimals, so a given f leaves the same room before the point: f = 1
    // gives " %4.0f" for d = 1 and " %6.2f" for d = 3.
    std::snprintf(text, sizeof text, " %%%u.%uf", f + d + 2, d - 1);
    return text;
}

PeakPainter::PeakPainter(bool view) : view_(view) {
    Info().words[5] = 100; // tool-pane texts 100-102
    // A negative height asks for a character height of 16 rather than a cell height.
    font.lfHeight = -16;
    std::strcpy(font.lfFaceName, "Times");
    IHostKernel* k = K();
    k->RegisterParam(this, "FuncMode", &funcMode, PARAM_UINT32, 1);
    // The last argument must match the length of the member array: four pens (labels, bands, sum,
    // residual) and, below, three ShowMode words (mode bits, format index, decimals index).
    k->RegisterParam(this, "Pen", pens, PARAM_RECORD16, 4);
    k->RegisterParam(this, "Font", &font, PARAM_LOGFONT, 1);
    k->RegisterParam(this, "ShowMode", showMode, PARAM_UINT32, 3);
}

// The two painter variants differ only in the bits 0x40000 and 0x20000; the rest, 0x744, is common
// to both.
HResult PeakPainter::GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) {
    if (paintFlags) *paintFlags = view_ ? 0x40744 : 0x20744;
    return kOk;
}

HResult PeakPainter::Draw(std::uint32_t flags, DcHandle dcHandle, Rect* rect, IQorObject* data, void* drawing,
                          IQorObject* area, std::int32_t* result) {
    IQorTable* table = PeakPainterPeakTable(data, false);
    if (!table) return kFail;
    IQorObject* parserObject = nullptr;
    const HResult r = K()->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr);
    // A failed parser lookup is passed on, while a missing parser, device context, drawing or
    // rectangle counts as success with nothing drawn.
    if (Failed(r) || !parserObject || !dcHandle || !drawing || !rect) return Failed(r) ? r : kOk;
    auto* parser = static_cast<IQorParser*>(parserObject);
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    auto* matrix = static_cast<IQorDataMatrix*>(data);
    IQorObject* baselineObject = nullptr;
    K()->LookupObject("Baseline", nullptr, nullptr, &baselineObject, data, nullptr);
    Record16 dataPen{};
    Record16* areaPen = nullptr;
    if (area && Succeeded(K()->GetParam(area, nullptr, &areaPen, PARAM_RECORD16, data, nullptr, 0)) &&
        areaPen)
        dataPen = *areaPen;
    const std::uint32_t mode = showMode[0];
    const std::int32_t rows = RowCount(table);
    std::int32_t dims = 0;
    const std::int32_t* sizes = nullptr;
    matrix->GetDimensions(&dims, &sizes, nullptr, 0, nullptr);
    // The preset to the row count means "no current row": if the call leaves it alone, the rows
    // are drawn in plain order.
    std::int32_t current = rows;
    TableGetCurrentRow(table, &current);
    const int left = std::min(rect->left, rect->right), right = std::max(rect->left, rect->right);
    os::LOGFONT f = font;
    // Escapement is in tenths of a degree, so 900 turns the text to read upwards. From here on the
    // cx of a text extent is a length along the screen's vertical.
    f.lfEscapement = f.lfOrientation = 900;
    os::COLORREF labelColour = static_cast<os::COLORREF>((mode & 0x100) ? dataPen.v[3] : pens[0].v[3]);
    context->SelectTools(nullptr, &f, &labelColour, nullptr);
    // One slot for two pixel columns, plus one for an odd width: left 100 and right 205 give 53
    // slots, and the loops below use k from 0 to 52. Every loop over px must keep this step of 2.
    sum_.assign(static_cast<std::size_t>((right - left) / 2 + 1), 0.0f);
    int bands = 0;
    bool baselineFirst = true;
    int s = 20;
    context->ToDevicePixels(200, &s);
    // s is the arrow length and also a divisor further down, so it must not be zero.
    if (s <= 0) s = 20;
    const int c = s / 6;
    const std::string format = LabelFormat(showMode[1], showMode[2]);
    double first = 0, last = 0;
    {
        double tl[5] = {}, br[5] = {}; // GetScaleInfo writes five values per corner
        context->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        first = tl[0];
        last = br[0];
    }
    for (std::int32_t step = 0; step < rows; ++step) {
        std::int32_t row = step;
        // The current row comes first and the others follow in order: with four rows and current
        // row 2 the order is 2, 0, 1, 3. The first band drawn is also the one that brings the
        // baseline into sum_.
        if (current < rows) row = step == 0 ? current : (step <= current ? step - 1 : step);
        float p = 0;
        if ((mode & 3) && HasCell(table, row, "P") && GetFloat(table, row, "P", &p)) {
            std::int32_t k = 0;
            float value = 0;
            matrix->FindAxisIndex(-1, &k, &p, nullptr, &value, 0, ELEM_FLOAT);
            int px = 0, py = 0;
            context->DataToDevice(p, value, &px, &py);
            // Labels follow the data's height only for one-dimensional data with bit 0x400 set;
            // otherwise they line up at the top.
            if (dims > 1 || !(mode & 0x400)) py = rect->top;
            os::LOGPEN pen = Pen((mode & 0x100) ? dataPen : pens[0]);
            context->SelectTools(&pen, nullptr, nullptr, nullptr);
            char text[64];
            std::snprintf(text, sizeof text, format.c_str(), static_cast<double>(p));
            const ui::SIZE w2 = dc->GetTextExtent(text);
            // d0 is the arrow tip, c pixels above the data point but low enough for the text and
            // shaft to fit under the upper edge. With top 10, c 3, s 20 and a text length of 40
            // the tip is never above 73, unless the bottom edge limits it.
            int d0 = std::max(py - c, rect->top + c + w2.cx + s);
            d0 = std::min(d0, rect->bottom);
            if (mode & 2) {
                const int h = (2 * c) / 3;
                dc->MoveTo(px, d0 - s);
                dc->LineTo(px, d0);
                dc->MoveTo(px, d0);
                dc->LineTo(px - h, d0 - 3 * c);
                dc->MoveTo(px, d0);
                dc->LineTo(px + h, d0 - 3 * c);
            }
            if (mode & 1) {
                dc->TextOut(px - std::abs(w2.cy / 2), d0 - s, text);
                if (flags & 0x100) {
                    // The room is measured with the axis end of larger magnitude, given a minus
                    // sign, not with the peak's own label, so it does not change as peaks move.
                    std::snprintf(text, sizeof text, format.c_str(),
                                  -std::max(std::fabs(first), std::fabs(last)));
                    const ui::SIZE w1 = dc->GetTextExtent(text);
                    // Undoes the scaling of ToDevicePixels(200): with s = 20, c = 3 and a text
                    // length of 40, 63 pixels become 630 units.
                    needed_ = std::max(needed_, (c + w1.cx + s) * 200 / s);
                }
            }
        }
        std::string formula;
        Formula parsed;
        // Bands, sum and residual all need the evaluated formulas, so any one of their bits is
        // enough to enter, even if the band itself is not drawn.
        if ((mode & 0x1C) && GetText(table, row, "Formule", &formula) && !formula.empty() &&
            parsed.Parse(parser, formula)) {
            std::vector<double> values(parsed.names.size());
            for (std::size_t j = 0; j < parsed.names.size(); ++j) {
                // Each formula parameter is read from the column of the same name and counts as 0
                // when no value is delivered.
                float v = 0;
                GetFloat(table, row, parsed.names[j].c_str(), &v);
                values[j] = v;
            }
            os::LOGPEN pen = Pen((mode & 0x100) ? dataPen : pens[1]);
            // Multicolour wins over the data pen when both bits are set, as they are in the
            // default mode 0x70F.
            if (mode & 0x200) pen = Pen(pens[1]), pen.lopnColor = RowColour(row);
            context->SelectTools(&pen, nullptr, nullptr, nullptr);
            float fromX = 0, toX = 0;
            GetFloat(table, row, "FromX", &fromX);
            GetFloat(table, row, "ToX", &toX);
            std::vector<ui::POINT> curve;
            bool firstEval = true;
            for (int px = left, k = 0; px < right; px += 2, ++k) {
                double x = 0, y = 0;
                context->DeviceToData(&x, &y, px, 0);
                double b = 0;
                // FromX and ToX both 0 mean no limit. Outside the limits the band adds 0, yet the
                // baseline is still added below, so the curve runs on along the baseline.
                if ((fromX == 0 && toX == 0) || (fromX <= x && x <= toX))
                    parser->Evaluate(firstEval ? formula.c_str() : nullptr, &b, parsed.pointers.data(),
                                     values.data(), static_cast<std::int32_t>(values.size()), 0, 0, &x,
                                     nullptr, data);
                firstEval = false;
                // Later bands are added before the baseline goes into b, while the first is stored
                // after it, so sum_ holds the baseline once. With baseline 10 and bands 3 and 4 it
                // becomes 13, then 17.
                if (bands > 0) sum_[static_cast<std::size_t>(k)] += static_cast<float>(b);
                if (baselineObject) {
                    double base = 0;
                    static_cast<IQorBaseline*>(baselineObject)
                        ->Evaluate(0, baselineFirst ? 3 : 2, x, &base, nullptr, 0, data);
                    baselineFirst = false;
                    b += base;
                }
                if (bands == 0) sum_[static_cast<std::size_t>(k)] = static_cast<float>(b);
                int qx = 0, qy = 0;
                context->DataToDevice(x, b, &qx, &qy);
                // The scanned column is used instead of qx, so rounding on the way back cannot
                // shift the points.
                curve.push_back({px, qy});
            }
            if ((mode & 4) && !curve.empty()) dc->Polyline(curve.data(), static_cast<int>(curve.size()));
            ++bands;
        }
    }
    // With a single band the sum would only retrace that band's curve.
    if (bands > 1 && (mode & 8)) {
        os::LOGPEN pen = Pen(pens[2]);
        context->SelectTools(&pen, nullptr, nullptr, nullptr);
        std::vector<ui::POINT> curve;
        for (int px = left, k = 0; px < right; px += 2, ++k) {
            double x = 0, y = 0;
            context->DeviceToData(&x, &y, px, 0);
            int qx = 0, qy = 0;
            context->DataToDevice(x, sum_[static_cast<std::size_t>(k)], &qx, &qy);
            curve.push_back({px, qy});
        }
        if (!curve.empty()) dc->Polyline(curve.data(), static_cast<int>(curve.size()));
    }
    if (bands > 0 && dims == 1 && (mode & 0x10)) {
        os::LOGPEN pen = Pen(pens[3]);
        context->SelectTools(&pen, nullptr, nullptr, nullptr);
        std::vector<ui::POINT> curve;
        const void* block = nullptr;
        std::int32_t n = 0;
        if (Succeeded(matrix->GetBlock(0, &block, &n, ELEM_FLOAT)))
            for (std::int32_t i = 0; i < n; ++i) {
                const double x = AxisValue(data, i);
                int column = PixelOf(drawing, x);
                // Points outside the plot have no slot in sum_; this test also keeps the
                // subtraction below from going negative.
                if (column < left || column >= right) continue;
                // Two neighbouring columns share a slot: with left 100, columns 140 and 141 both
                // use slot 20.
                const auto k = static_cast<std::size_t>((column - left) / 2);
                if (k >= sum_.size()) continue;
                int qx = 0, qy = 0;
                context->DataToDevice(x, static_cast<const float*>(block)[i] - sum_[k], &qx, &qy);
                curve.push_back({column, qy});
            }
        if (!curve.empty()) dc->Polyline(curve.data(), static_cast<int>(curve.size()));
    }
    context->RestoreTools();
    if (flags & 0x100) {
        // Raising reserved_ together with the request keeps the same size from asking for another
        // redraw on the next pass.
        if (needed_ > reserved_ && result) {
            *result = 2;
            reserved_ = needed_;
        }
        drawn_ = true;
    }
    return kOk;
}

HResult PeakPainter::Reserved18(std::uint32_t, DcHandle, IQorObject*, void*, double*, double*, void* record) {
    if (record) static_cast<std::int32_t*>(record)[1] = reserved_;
    // A changed need clears the reservation after it was reported, so it can shrink as well as
    // grow. Example: Draw needs 630 and reserves it; this call reports 630, clears it and notes
    // 630 as seen; the next Draw reserves 630 again; the next call finds no change and keeps it.
    // Without drawn_, a call with no measuring Draw before it would take the zeroed needed_ for a
    // change.
    if (needed_ != seen_ && drawn_) {
        reserved_ = 0;
        seen_ = needed_;
    }
    drawn_ = false;
    needed_ = 0;
    return kOk;
}

std::int32_t PeakPainter::HitTestPeak(int px, IQorObject* data, void* drawing, bool select) {
    IQorTable* table = PeakPainterPeakTable(data, false);
    const std::int32_t rows = RowCount(table);
    std::int32_t hit = rows;
    int best = 4;
    // The search ends at distance 0, as no later row can be closer. With select, each better row
    // becomes current in turn, so the nearest one remains; without a hit the current row is
    // untouched.
    for (std::int32_t r = 0; r < rows && best > 0 && drawing; ++r) {
        float p = 0;
        if (!HasCell(table, r, "P") || !GetFloat(table, r, "P", &p)) continue;
        const int d = std::abs(PixelOf(drawing, p) - px);
        if (d < best) {
            hit = r;
            if (select) TableSetCurrentRow(table, r);
            best = d;
        }
    }
    return hit;
}

// Returns 0 right of the current peak, 1 left of it, 2 within 3 pixels of it and 3 when there is
// nothing to grab. Left and right are meant on the screen, whatever the direction of the axis.
int PeakPainter::FindGrabSide(int px, IQorObject* data, void* drawing) {
    IQorTable* table = PeakPainterPeakTable(data, true);
    std::int32_t row = -1;
    if (!table || Failed(TableGetCurrentRow(table, &row)) || row < 0 || row >= RowCount(table)) return 3;
    float p = 0;
    if (!HasCell(table, row, "P") || !GetFloat(table, row, "P", &p)) return 3;
    const int d = px - PixelOf(drawing, p);
    // A side effect that ResizePeak builds on: the width at the start of the drag.
    GetFloat(table, row, "W", &width0_);
    if (std::abs(d) <= 3) return 2;
    return d < -3 ? 1 : 0;
}

// Moves the current row's peak, or first adds one when existing is false. The history entry is
// made before the table changes, so keep that order.
HResult PeakPainter::MovePeak(double x, double y, bool existing, IQorObject* data) {
    IQorTable* table = PeakPainterPeakTable(data, true);
    if (!table) return kFail;
    const std::string text = "Pos=" + os::FormatG(x, 6);
    IQorObject* commander = nullptr;
    const HResult r = K()->FindObject("Commander.Peak", nullptr, &commander, nullptr, nullptr);
    if (Failed(r) || !commander) return Failed(r) ? r : kFail;
    auto* c = static_cast<PeakCommander*>(static_cast<IQorCommander*>(commander));
    if (existing) {
        if (firstMove_)
            K()->AddHistory(table, data, "Peak:Edit", text.c_str(), 1, nullptr, nullptr, nullptr, 0);
        else
            K()->AddHistory(table, data, lastWasAdd_ ? "Peak:Add" : "Peak:Edit", text.c_str(), 0x23, nullptr,
                            nullptr, nullptr, 0);
    } else {
        K()->AddHistory(table, data, "Peak:Add", text.c_str(), 0, nullptr, nullptr, nullptr, 0);
        // The position is handed over in the commander's fields, so they must be set before
        // command 4 runs; they are zeroed again below.
        c->clickX = x;
        c->clickY = y;
        static_cast<IQorCommander*>(commander)->OnCommand(4, nullptr);
        lastWasAdd_ = true;
    }
    firstMove_ = false;
    std::int32_t row = -1;
    TableGetCurrentRow(table, &row);
    if (row >= 0 && row < RowCount(table)) {
        if (HasColumn(table, "P")) SetFloat(table, row, "P", static_cast<float>(x));
        // A is the height above the baseline, because Draw adds the baseline to the formula: a
        // click at y = 15 over a baseline of 5 stores 10.
        double a = y;
        IQorObject* baseline = nullptr;
        if (Succeeded(K()->LookupObject("Baseline", nullptr, nullptr, &baseline, data, nullptr)) &&
            baseline) {
            double b = 0;
            static_cast<IQorBaseline*>(baseline)->Evaluate(0, 3, x, &b, nullptr, 0, data);
            a -= b;
        }
        if (HasColumn(table, "A")) SetFloat(table, row, "A", static_cast<float>(a));
        // Comes after P and A are stored, so that it works from the new values.
        c->ComputeAreas(table, data, row, nullptr, 0, nullptr, 0, true);
    }
    c->clickX = c->clickY = 0;
    InfoBlock* info = nullptr;
    if (Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) ++info->words[0];
    return kOk;
}

void PeakPainter::ResizePeak(double x, IQorObject* data, void* drawing) {
    IQorTable* table = PeakPainterPeakTable(data, true);
    std::int32_t row = -1;
    if (!table || Failed(TableGetCurrentRow(table, &row)) || row < 0 || row >= RowCount(table)) return;
    double tl[5] = {}, br[5] = {}; // GetScaleInfo writes five values per corner
    static_cast<display::CAreaDrawContext*>(drawing)->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr,
                                                                   nullptr);
    // On an axis running from high to low, a move to the right lowers x; c turns the sign so that
    // dragging away from the peak still widens it.
    const double c = tl[0] >= br[0] ? -1.0 : 1.0;
    float p = 0;
    GetFloat(table, row, "P", &p);
    // One history entry per drag: the flag is set by the click and cleared here.
    if (firstMove_) {
        K()->AddHistory(table, data, "Peak:Edit", ("Pos=" + os::FormatG(p, 6)).c_str(), 1, nullptr, nullptr,
                        nullptr, 0);
        firstMove_ = false;
    }
    // Starts from the width at the click, not the stored W, so moves do not add up. With width 10,
    // dragging the right side from 105 to 108 gives 13, as does the left side from 95 to 92. The
    // absolute value keeps the width from turning negative.
    const double w =
        side_ == 0 ? std::fabs(width0_ + c * (x - clickX_)) : std::fabs(width0_ - c * (x - clickX_));
    SetFloat(table, row, "W", static_cast<float>(w));
}

HResult PeakPainter::OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject* data, void* drawing,
                                  IQorObject*, std::int32_t*) {
    dragging_ = true;
    firstMove_ = true;
    lastWasAdd_ = false;
    if (funcMode == 0) {
        clickX_ = mouse.dataX;
        clickY_ = mouse.dataY;
        // Asked for with create before the hit test, which only looks the table up.
        IQorTable* table = PeakPainterPeakTable(data, true);
        const std::int32_t hit = HitTestPeak(mouse.x, data, drawing, true);
        // No hit returns the row count, which makes this an add. A hit moves the peak to the click
        // position at once, before any drag.
        return MovePeak(mouse.dataX, mouse.dataY, hit < RowCount(table), data);
    }
    if (funcMode == 1) {
        clickX_ = mouse.dataX;
        clickY_ = mouse.dataY;
        side_ = FindGrabSide(mouse.x, data, drawing);
        return kOk;
    }
    IQorTable* table = PeakPainterPeakTable(data, false);
    const std::int32_t hit = HitTestPeak(mouse.x, data, drawing, true);
    if (table && hit < RowCount(table)) {
        float p = 0;
        // The position for the history text must be read while the row still exists.
        GetFloat(table, hit, "P", &p);
        K()->AddHistory(table, data, "Peak:Remove", ("Pos=" + os::FormatG(p, 6)).c_str(), 0, nullptr, nullptr,
                        nullptr, 0);
        std::int32_t row = hit;
        TableDeleteRows(table, &row);
    }
    return kOk;
}

HResult PeakPainter::OnMouseMove(std::uint32_t, MouseRecord mouse, IQorObject* data, void* drawing,
                                 IQorObject*, std::int32_t*) {
    if (!dragging_) return kOk;
    if (funcMode == 0) {
        IQorTable* table = PeakPainterPeakTable(data, false);
        std::int32_t row = -1;
        // The click made the peak it hit current, so the drag follows the current row without a
        // new hit test.
        if (table && Succeeded(TableGetCurrentRow(table, &row)) && row >= 0 && row < RowCount(table))
            return MovePeak(mouse.dataX, mouse.dataY, true, data);
    } else if (funcMode == 1) {
        if (side_ == 0 || side_ == 1)
            ResizePeak(mouse.dataX, data, drawing);
        else if (side_ == 2)
            return MovePeak(mouse.dataX, mouse.dataY, true, data);
    }
    return kOk;
}

HResult PeakPainter::OnSetCursor(std::int32_t x, std::int32_t, double, double, CursorHandle* cursor,
                                 IQorObject* data, void* drawing, IQorObject*, std::uint32_t*) {
    IQorTable* table = PeakPainterPeakTable(data, false);
    const std::int32_t rows = RowCount(table);
    if (funcMode == 0) {
        // Passes select as false, so that hovering does not change the current row.
        const bool hit = dragging_ || HitTestPeak(x, data, drawing, false) < rows;
        K()->GetCursor(hit ? 7 : 2, cursor);
    } else if (funcMode == 1) {
        // Must stay ahead of FindGrabSide, which would overwrite width0_ in the middle of a
        // resize.
        if (dragging_) return kOk;
        const int side = FindGrabSide(x, data, drawing);
        if (side == 0) K()->GetCursor(9, cursor);
        if (side == 1) K()->GetCursor(10, cursor);
        if (side == 2) K()->GetCursor(7, cursor);
    } else if (!dragging_ && HitTestPeak(x, data, drawing, false) < rows) {
        K()->GetCursor(8, cursor);
    }
    return kOk;
}

} // namespace qor::peak
