/*
 * Paints the baseline curve with the commander's pen and turns mouse events into edits of its
 * points. A click saves the undo states, then removes the point it hit, or picks it for dragging,
 * or adds a new one where none was hit. The index kept in dragged links that click to the moves
 * that follow. Adding and moving both re-sort the points by x, so the index is found again each
 * time. With no baseline, drawing and cursor handling return quietly, while a click reports
 * failure.
 */
#include "baseline_painter.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/treatment/baseline_fit.h"
#include "qor/treatment/kinds.h"
#include "qor/ui/dc.h"

namespace qor::baseline {

namespace {

IHostKernel* PainterK() {
    return sdk::Kernel();
}
IQorBaseline* LookupBaseline(IQorObject* data) {
    IQorObject* b = nullptr;
    if (!data || Failed(PainterK()->LookupObject("Baseline", nullptr, nullptr, &b, data, nullptr)))
        return nullptr;
    return static_cast<IQorBaseline*>(b);
}

// Records the edit in the data's history: one "Baseline:Edit" row however many edits follow.
// False when the history's undo state could not be saved (the edit is then not made).
bool RecordEdit(IQorObject* data) {
    IQorObject* object = nullptr;
    // Data without a history table can still be edited: there is nothing to record, and that
    // counts as success.
    if (Failed(PainterK()->FindObject("Table", "Hist", &object, data, nullptr)) || !object) return true;
    auto* table = static_cast<IQorTable*>(object);
    if (Failed(PainterK()->SaveUndoState(table, nullptr, 1, 0))) return false;
    std::int32_t rows = 0;
    table->GetSize(&rows, nullptr);
    // Starts just past the last row and steps back if that row is already an edit. With 5 rows,
    // row 4 is reused and gets a new date when its operation is "Baseline:Edit"; otherwise row 5
    // is written.
    std::int32_t row = rows;
    if (rows > 0) {
        std::int32_t last = rows - 1;
        const char* op = nullptr;
        if (Succeeded(table->GetCell(nullptr, &last, "Operation", nullptr, &op, CELL_TEXT)) && op &&
            os::IEquals(op, "Baseline:Edit"))
            row = rows - 1;
    }
    std::tm now = os::LocalTimeNow();
    auto when = static_cast<std::int32_t>(std::mktime(&now));
    std::int32_t r = row;
    table->SetCell(nullptr, &r, "Date", nullptr, &when, CELL_TIME);
    const char* text = "Baseline:Edit";
    // Set again because SetCell takes the row by address; the second call must not depend on what
    // the first left there.
    r = row;
    table->SetCell(nullptr, &r, "Operation", nullptr, &text, CELL_TEXT);
    return true;
}

} // namespace

BaselinePainter::BaselinePainter() {
    Info().words[5] = 100; // the tool-pane tips: strings 100 and 101
    PainterK()->RegisterParam(this, "FuncMode", &funcMode, PARAM_UINT32, 1);
}

HResult BaselinePainter::GetPaintInfo(std::uint32_t* paintFlags, std::int32_t, IQorObject*, IQorObject*) {
    if (paintFlags) *paintFlags = 0x744;
    return kOk;
}

HResult BaselinePainter::Draw(std::uint32_t flags, DcHandle dcHandle, Rect* rect, IQorObject* data,
                              void* drawing, IQorObject*, std::int32_t*) {
    // Nothing to draw on, or no baseline, is a normal case and returns kOk. A missing commander or
    // pen further down is an error, and a call that succeeds but yields null is turned into kFail.
    if (!(flags & 0x40) || !dcHandle || !drawing || !rect) return kOk;
    IQorBaseline* b = LookupBaseline(data);
    if (!b) return kOk;
    IQorObject* commander = nullptr;
    HResult r = PainterK()->FindObject("Commander.Baseline", nullptr, &commander, nullptr, nullptr);
    if (Failed(r) || !commander) return Failed(r) ? r : kFail;
    Record16* pen = nullptr;
    r = PainterK()->GetParam(commander, "Pen", &pen, PARAM_RECORD16, nullptr, nullptr, 0);
    if (Failed(r) || !pen) return Failed(r) ? r : kFail;
    float* points = nullptr;
    std::int32_t count = 0;
    b->GetPoints(&points, &count);
    if (!points || count <= 0) return kOk;
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    os::LOGPEN logpen{};
    logpen.lopnStyle = static_cast<std::uint32_t>(pen->v[0]);
    logpen.lopnWidth.x = pen->v[1];
    logpen.lopnWidth.y = pen->v[2];
    logpen.lopnColor = static_cast<os::COLORREF>(pen->v[3]);
    context->SelectTools(&logpen, nullptr, nullptr, nullptr);
    // Without a brush the squares below are outlines only, and the curve and spectrum under them
    // stay visible.
    dc->SelectStockObject(ui::NULL_BRUSH);
    // Both bits must be set; one of them alone draws the curve without its point markers.
    if ((flags & 0x180) == 0x180) {
        for (std::int32_t i = 0; i < count; ++i) {
            double x = 0, y = 0;
            b->GetPoint(i, &x, &y, data);
            int px = 0, py = 0;
            context->DataToDevice(x, y, &px, &py);
            dc->Rectangle(px - 4, py - 4, px + 4, py + 4);
        }
    }
    // The rectangle may be given with its sides exchanged: left 300 and right 100 still draw
    // columns 100 to 299. The curve is evaluated once per pixel column, so its smoothness does not
    // depend on the number of points.
    const int from = std::min(rect->left, rect->right), to = std::max(rect->left, rect->right);
    for (int c = from; c < to; ++c) {
        double x = 0, y = 0;
        context->DeviceToData(&x, &y, c, 0);
        b->Evaluate(0, c == from ? 3 : 2, x, &y, nullptr, 0, data);
        int px = 0, py = 0;
        context->DataToDevice(x, y, &px, &py);
        if (c == from)
            dc->MoveTo(c, py);
        else
            dc->LineTo(c, py);
    }
    // Pairs with SelectTools above. The early returns all come before that call; a new return
    // between the two would have to restore the tools as well.
    context->RestoreTools();
    return kOk;
}

// Positions come from the same GetPoint and DataToDevice calls that Draw uses for the squares, so
// the target follows what is on the screen. For a point at pixel (100, 50), a click at (103, 47)
// hits and one at (104, 50) misses. Where points overlap, the lowest index wins, not the nearest.
// Without a drawing context the count is returned, which means no hit.
std::int32_t BaselinePainter::HitTest(IQorObject* baseline, IQorObject* data, void* drawing, int px, int py) {
    auto* b = static_cast<IQorBaseline*>(baseline);
    std::int32_t count = 0;
    b->GetPoints(nullptr, &count);
    if (!drawing) return count;
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    for (std::int32_t i = 0; i < count; ++i) {
        double x = 0, y = 0;
        b->GetPoint(i, &x, &y, data);
        int qx = 0, qy = 0;
        context->DataToDevice(x, y, &qx, &qy);
        if (std::abs(qx - px) < 4 && std::abs(qy - py) < 4) return i;
    }
    return count;
}

// Sorting can move the dragged point to another index, so it is looked up again by squared
// distance in data units. With x values 10, 20, 30, dragging the first to 25 gives 20, 25, 30 and
// dragged goes from 0 to 1. Nearness is used rather than equality because the points are stored as
// floats and (x, y) are doubles. Equal distances keep the lower index.
void BaselinePainter::SortAndPick(float* points, std::int32_t count, double x, double y) {
    treatment::SortPoints(points, count);
    double best = 0;
    dragged = count;
    for (std::int32_t i = 0; i < count; ++i) {
        const double dx = points[2 * i] - x, dy = points[2 * i + 1] - y;
        const double d = dx * dx + dy * dy;
        if (i == 0 || d < best) {
            best = d;
            dragged = i;
        }
    }
}

HResult BaselinePainter::OnMouseClick(std::uint32_t, MouseRecord mouse, IQorObject* data, void* drawing,
                                      IQorObject*, std::int32_t*) {
    IQorObject* object = nullptr;
    const HResult r = PainterK()->FindObject("Baseline", nullptr, &object, data, nullptr);
    if (Failed(r) || !object) return Failed(r) ? r : kFail;
    auto* b = static_cast<IQorBaseline*>(object);
    // Both the history and the baseline must have their undo state saved before a point is
    // touched; otherwise the click ends here with the points unchanged.
    if (!RecordEdit(data) || Failed(PainterK()->SaveUndoState(object, nullptr, 0, 0))) {
        PainterK()->ReportError(nullptr, 0,
                                "The baseline was not edited: the state for Undo could not be saved.",
                                nullptr, nullptr, 0);
        return kFail;
    }
    dragged = HitTest(object, data, drawing, mouse.x, mouse.y);
    float* points = nullptr;
    std::int32_t count = 0;
    b->GetPoints(&points, &count);
    if (funcMode != 0) {
        if (dragged < count) {
            std::vector<float> kept(points, points + 2 * count);
            // A point takes two floats, so point 2 occupies elements 4 and 5. The removal is done
            // in a copy, and the baseline receives the result through SetPoints.
            kept.erase(kept.begin() + 2 * dragged, kept.begin() + 2 * dragged + 2);
            b->SetPoints(kept.data(), count - 1);
        }
        // This is the count before the removal, so it lies above the new one and a later move
        // finds no point to drag.
        dragged = count; // none
        return kOk;
    }
    // A click on an existing point only picks it up. Elsewhere a point is added, and pointer and
    // count are fetched again because the earlier ones describe the baseline without it.
    // SortAndPick then makes the new point the dragged one, so it can be moved in the same
    // gesture.
    if (dragged >= count) {
        b->AddPoint(mouse.dataX, mouse.dataY);
        b->GetPoints(&points, &count);
        SortAndPick(points, count, mouse.dataX, mouse.dataY);
        b->SetPoints(points, count);
    }
    return kOk;
}

// Saves no undo state of its own: a drag is covered by the one saved at the click that began it.
HResult BaselinePainter::OnMouseMove(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void*,
                                     IQorObject*, std::int32_t*) {
    if (funcMode != 0) return kOk;
    IQorObject* object = nullptr;
    const HResult r = PainterK()->FindObject("Baseline", nullptr, &object, data, nullptr);
    if (Failed(r) || !object) return Failed(r) ? r : kFail;
    auto* b = static_cast<IQorBaseline*>(object);
    float* points = nullptr;
    std::int32_t count = 0;
    b->GetPoints(&points, &count);
    // The range check is needed because dragged outlives the click, and the baseline found now may
    // have fewer points than the one it was set for.
    if (!points || dragged < 0 || dragged >= count || !(keyFlags & 1)) return kOk;
    points[2 * dragged] = static_cast<float>(mouse.dataX);
    points[2 * dragged + 1] = static_cast<float>(mouse.dataY);
    SortAndPick(points, count, mouse.dataX, mouse.dataY);
    b->SetPoints(points, count);
    return kOk;
}

// Over a point the cursor depends on the mode. Away from the points only the add mode sets one; in
// remove mode the caller's cursor is left as it is.
HResult BaselinePainter::OnSetCursor(std::int32_t x, std::int32_t y, double, double, CursorHandle* cursor,
                                     IQorObject* data, void* drawing, IQorObject*, std::uint32_t*) {
    IQorBaseline* b = LookupBaseline(data);
    std::int32_t count = 0;
    if (b) b->GetPoints(nullptr, &count);
    const bool over = b && HitTest(b, data, drawing, x, y) < count;
    if (over)
        PainterK()->GetCursor(funcMode != 0 ? 8 : 7, cursor);
    else if (funcMode == 0)
        PainterK()->GetCursor(2, cursor);
    return kOk;
}

} // namespace qor::baseline
