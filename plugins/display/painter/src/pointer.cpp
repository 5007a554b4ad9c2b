// The pointer: the cursor of an area ("Painter.Pointer", and the spectral-image cursors
// "Painter.SpImRed", "Painter.SpImGreen", "Painter.SpImBlue"), whose position is published as
// shared parameters under a name of its choice.
#include <array>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "qor/table.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// ---- pointer -----------------------------------------------------------------------------------
enum PointerMode { kLine = 0, kCross = 1, kLevel = 2, kDouble = 3, kRect = 4, kPeak = 5 };
// Windows virtual-key codes of the arrow keys, compared with the key that OnKeyDown receives.
constexpr int kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;

// index counts points of the data, while x, left and right are axis values. An index of -1 means
// that no peak has been found yet, and OnKeyDown tests for it before it steps on from the peak.
struct Peak {
    int index = -1;
    double x = 0, height = 0, left = 0, right = 0;
};

// The peak at index i0 of the values: climbs each way while the values rise (three steps that do
// not rise are allowed, the fourth ends the climb); the edges are the first points below half
// the peak's height on each side.
Peak FindPeak(IQorObject* data, int axis, const float* v, int count, int i0) {
    // Without values the peak keeps index -1. A start outside the data is clamped to its first or
    // last point.
    Peak p;
    if (!v || count <= 0) return p;
    i0 = std::clamp(i0, 0, count - 1);
    int best = i0;
    for (int dir : {-1, +1}) {
        int misses = 0;
        for (int j = i0; j + dir >= 0 && j + dir < count; j += dir) {
            // Each step is compared with its neighbour, not with the best so far, so the climb can
            // cross a small dip. From the 5 in 5, 4, 3, 6 the first two steps miss, the third
            // rises and clears the count, and the 6 becomes the top. Both directions share best,
            // so the higher of the two tops wins.
            if (v[j + dir] > v[j]) {
                misses = 0;
                if (v[j + dir] > v[best]) best = j + dir;
            } else if (++misses >= 4) {
                break;
            }
        }
    }
    p.index = best;
    p.height = v[best];
    p.x = AxisValue(data, axis, best);
    // With values 0, 1, 4, 10, 6, 4, 1 the half height is 5, so the edges land on the two 4s.
    // Where no value falls below half, the edge is the end of the data. A top below zero is
    // already under its own half, so both edges stay on it and the width is 0.
    int r = best, l = best;
    while (r + 1 < count && !(v[r] < p.height / 2))
        ++r;
    while (l > 0 && !(v[l] < p.height / 2))
        --l;
    p.right = AxisValue(data, axis, r);
    p.left = AxisValue(data, axis, l);
    return p;
}

// The position lives in pos_. The mouse and key handlers copy it to backup_, change it and call
// Changed, which applies the axis rule and notifies. Draw reads it, may alter it for display,
// derives the cursor values for the status panes and then puts it back. A handler that skips the
// backup would make Changed restore an outdated position.
class PointerPainter : public PainterBase {
public:
    PointerPainter() {
        // A Record16 holds style, two width values and colour, as PenOf reads them. These colours
        // last only until Init, which gives both pens color_.
        pen_[0].v[3] = 255;
        pen_[1].v[0] = 2, pen_[1].v[3] = 0xFFFF00;
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
        k->RegisterParam(this, "ParamName", &paramName_, PARAM_STRING | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Style", &style_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Pen", pen_, PARAM_RECORD16, 2);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Points", &points_, PARAM_DOUBLE | PARAM_ARRAY, 1);
    }
    HResult Init() override {
        // The shared names derive from paramName_: the default "Values" gives "ValuesType" and
        // "ValuesPoints". With an empty name nothing is shared. The derived names are kept in
        // members, so the pointers passed to RegisterParam stay valid after Init returns.
        if (!paramName_.empty()) {
            sdk::Kernel()->RegisterParam(this, paramName_.c_str(), pos_, PARAM_DOUBLE | PARAM_SHARED, 6);
            typeName_ = paramName_ + "Type";
            sdk::Kernel()->RegisterParam(this, typeName_.c_str(), types_, PARAM_STRING | PARAM_SHARED, 2);
            pointsName_ = paramName_ + "Points";
            // Fills the shared list before it is registered, so it starts out in step with points_
            // and the style.
            PublishPoints();
            sdk::Kernel()->RegisterParam(this, pointsName_.c_str(), &publishedPoints_,
                                         PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED, 1);
        }
        pen_[0].v[3] = std::int32_t(color_);
        pen_[1].v[3] = pen_[0].v[3];
        // The stored mode is copied into the shared position, and the rest of the class reads it
        // from there, not from mode_.
        pos_[4] = mode_;
        return kOk;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x208090C;
        return kOk;
    }
    // The order matters here: the plane and a pending reset change the position for good, then it
    // is saved, altered for display, drawn and evaluated, and finally restored. A change meant to
    // last beyond the draw must also go into saved.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing,
                 IQorObject* area, std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot || !area) return kFail;
        const int viewD = ViewDimension(area);
        const int mode = Mode(viewD);
        // the plane the view shows
        const double plane = cx->currentFrame >= 0 ? cx->currentFrame : 0;
        // The plane is stored for whichever area is drawn, but listeners are told only when that
        // area is the active one. A negative frame counts as plane 0.
        if (plane != pos_[5]) {
            pos_[5] = plane;
            IQorObject* active = nullptr;
            sdk::Kernel()->GetActiveArea(&active, nullptr);
            if (active == area) Notify();
        }
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        // reset_ starts at 1, so the first draw places the pointer inside the scale limits unless
        // the parameter has been set to 0. The flag is cleared at once, and the old position goes
        // to backup_ because Changed may take parts of it back.
        if (reset_) {
            reset_ = 0;
            points_.clear();
            PublishPoints();
            std::copy(pos_, pos_ + 6, backup_);
            // With x limits 0 and 300 the two lines stand at 100 and 200. A rectangle gets the
            // same thirds in y, whereas a double line has both y values at the middle.
            if (mode == kDouble || mode == kRect) {
                pos_[0] = tl[0] + (br[0] - tl[0]) / 3, pos_[2] = tl[0] + (br[0] - tl[0]) * 2 / 3;
                pos_[1] = mode == kRect ? tl[1] + (br[1] - tl[1]) / 3 : (tl[1] + br[1]) / 2;
                pos_[3] = mode == kRect ? tl[1] + (br[1] - tl[1]) * 2 / 3 : pos_[1];
            } else {
                pos_[0] = pos_[2] = (tl[0] + br[0]) / 2;
                pos_[1] = pos_[3] = (tl[1] + br[1]) / 2;
            }
            Changed(data);
        }
        // for display only: a position that refers to other axes is shown as it was for them
        double saved[6];
        // Taken after the reset, so the new position survives the restore at the end.
        std::copy(pos_, pos_ + 6, saved);
        ShowForAxes(data);
        std::vector<std::int32_t> s;
        const bool haveData = Dims(data, s);
        const int n = int(s.size());
        if (mode == kPeak && haveData) {
            const float* v = nullptr;
            std::int32_t count = 0;
            std::int32_t index = 0;
            // pos_[0] goes in as the place to start the climb and comes out as the left edge of
            // the peak, so the next draw searches from that edge. pos_[2] becomes the right edge
            // and pos_[3] the width.
            double want = pos_[0];
            if (BlockFloats(data, 0, v, count) &&
                Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, nullptr, nullptr, 0, 9))) {
                peak_ = FindPeak(data, n - 1, v, count, index);
                pos_[0] = peak_.left, pos_[2] = peak_.right, pos_[3] = std::fabs(peak_.right - peak_.left);
                // Without these copies the restore at the end would drop the peak just found and
                // the shared position would never show it.
                saved[0] = pos_[0], saved[2] = pos_[2], saved[3] = pos_[3];
            }
        }
        // On a single curve the level line takes the height of the data point found for pos_[0],
        // whatever y the mouse gave. It is saved as well, so the shared position carries the
        // value.
        if (mode == kLevel && haveData && n == 1) {
            double want = pos_[0], ax = 0, v = 0;
            std::int32_t index = 0;
            if (Succeeded(AsMatrix(data)->FindAxisIndex(0, &index, &want, &ax, &v, 0, 9)))
                pos_[1] = saved[1] = v;
        }
        LOGPEN pen = PenOf(pen_[(flags & 0x80) ? 0 : 1]);
        // The colour is inverted because XOR over white inverts it again: red 0x0000FF becomes
        // 0xFFFF00, and on a white ground 0xFFFFFF that draws 0x0000FF. Over other grounds the
        // line takes another colour.
        if (style_ & 1) {
            dc->SetROP2(ui::R2_XORPEN);
            pen.lopnColor ^= 0xFFFFFF;
        }
        cx->SelectTools(&pen, nullptr, nullptr, nullptr);
        int x1, y1, x2, y2;
        cx->DataToDevice(pos_[0], pos_[1], &x1, &y1);
        cx->DataToDevice(pos_[2], pos_[3], &x2, &y2);
        // The single-line, cross, level and double modes share the first vertical line. Cross and
        // level add the horizontal one, and double adds the second vertical.
        if (mode != kRect && mode != kPeak) cx->DrawLine(x1, plot->top, x1, plot->bottom, nullptr);
        if (mode == kCross || mode == kLevel) cx->DrawLine(plot->left, y1, plot->right, y1, nullptr);
        if (mode == kDouble) cx->DrawLine(x2, plot->top, x2, plot->bottom, nullptr);
        if (mode == kRect) {
            // Sorted in pixels, because the two stored points may be in either order on the
            // screen, for instance when y grows upwards.
            const RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
            dc->SetBkColor(pen.lopnColor ^ 0xFFFFFF);
            dc->DrawFocusRect(r);
            // Handles appear only when all three of these flag bits are set. Each is a square of 6
            // pixels, and the hit tests accept 4 pixels around its centre.
            if ((flags & 0xE0) == 0xE0)
                for (const POINT& p : Handles(r))
                    dc->FillSolidRect(RECT{p.x - 3, p.y - 3, p.x + 3, p.y + 3}, pen.lopnColor);
        }
        if (mode == kPeak) {
            // Peak edges take the width and colour of the current pen but are dotted whatever its
            // style. XOR drawing is still on if chosen, so the colour is inverted here too.
            LOGPEN dotted = PenOf(pen_[(flags & 0x80) ? 0 : 1]);
            dotted.lopnStyle = os::PS_DOT;
            if (style_ & 1) dotted.lopnColor ^= 0xFFFFFF;
            cx->SelectTools(&dotted, nullptr, nullptr, nullptr);
            cx->DrawLine(x1, plot->top, x1, plot->bottom, nullptr);
            cx->DrawLine(x2, plot->top, x2, plot->bottom, nullptr);
        }
        // Back to plain drawing, otherwise the selected points below would be drawn with XOR as
        // well.
        dc->SetROP2(ui::R2_COPYPEN);
        // Must run before the restore, because it reads the position as shown. StatusValues below
        // depends on what it stores.
        if (haveData) CursorValues(data, s, mode, viewD, cx->currentFrame);
        std::uint8_t* format = nullptr;
        AreaOf(area)->GetFormat(&format);
        // 48 bytes are the six doubles of pos_. The area gets the position as displayed, not the
        // saved one.
        if (format) std::memcpy(format, pos_, 48);
        IQorObject* active = nullptr;
        sdk::Kernel()->GetActiveArea(&active, nullptr);
        if ((flags & 0xE0) == 0xE0) StatusValues(mode, data);
        // selected points
        if (style_ & 0x4) {
            LOGPEN p0 = PenOf(pen_[0]);
            LOGBRUSH hollow;
            hollow.lbStyle = os::BS_HOLLOW;
            cx->SelectTools(&p0, nullptr, nullptr, &hollow);
            // Points are stored as x, y pairs, and the bound leaves out an incomplete last pair.
            // In a 1-D area a point is a vertical line, since its y plays no part; elsewhere it is
            // a ring with an empty inside that keeps the picture visible.
            for (std::size_t i = 0; i + 1 < points_.size(); i += 2) {
                int px = 0, py = 0;
                cx->DataToDevice(points_[i], points_[i + 1], &px, &py);
                if (viewD == 0)
                    cx->DrawLine(px, plot->top, px, plot->bottom, nullptr);
                else
                    dc->Ellipse(px - 4, py - 4, px + 5, py + 5);
            }
        }
        std::copy(saved, saved + 6, pos_);
        return kOk;
    }

    HResult OnMouseClick(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                         std::int32_t* result) override {
        CAreaDrawContext* cx = Ctx(drawing);
        if (!cx) return kFail;
        const int viewD = ViewDimension(area);
        // With either of these key bits the click acts on a curve or on the selected points and
        // never moves the pointer.
        if (keys & 0xC) {
            // hovered_ comes from the last OnSetCursor. It is checked against the current count
            // because the list may have become shorter since, and it is cleared afterwards so that
            // one hover serves one click.
            if (hovered_ >= 0 && area) {
                IQorObject** list = nullptr;
                std::int32_t count = 0;
                if (Succeeded(AreaOf(area)->GetDataList(&list, &count)) && hovered_ < count) {
                    if (keys & 0x8) {
                        std::uint32_t* option = nullptr;
                        if (Succeeded(AreaOf(area)->GetDataStyles(&option, nullptr, hovered_, 0, 0, 0)) &&
                            option)
                            *option |= 0x80000000u;
                        InfoBlock* info = nullptr;
                        area->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
                        if (info) ++info->words[0];
                        sdk::Kernel()->UpdateObject(area, 0, nullptr);
                    } else {
                        AreaOf(area)->SetActiveData(list[hovered_], nullptr);
                    }
                }
                hovered_ = -1;
                return kOk;
            }
            if (!(style_ & 0x4)) return kOk;
            const int hit = PointAt(*cx, m, viewD);
            // A click on a point removes it, and a click elsewhere adds one. Hit 1 erases elements
            // 2 and 3, the second pair.
            if (hit >= 0)
                points_.erase(points_.begin() + 2 * hit, points_.begin() + 2 * hit + 2);
            else
                points_.push_back(m.dataX), points_.push_back(m.dataY);
            PublishPoints();
            Notify();
            return kOk;
        }
        if (Mode(viewD) == kRect) {
            int x1, y1, x2, y2;
            cx->DataToDevice(pos_[0], pos_[1], &x1, &y1);
            cx->DataToDevice(pos_[2], pos_[3], &x2, &y2);
            const RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
            // Handles are tested before the inside, so a press near a corner resizes and does not
            // move the whole. A press that hits neither leaves -1, and OnMouseMove then ignores
            // the drag.
            rectDrag_ = -1;
            const auto handles = Handles(r);
            for (int i = 0; i < 8 && rectDrag_ < 0; ++i)
                if (std::abs(handles[std::size_t(i)].x - m.x) <= 4 &&
                    std::abs(handles[std::size_t(i)].y - m.y) <= 4)
                    rectDrag_ = i;
            if (rectDrag_ < 0 && m.x >= r.left && m.x < r.right && m.y >= r.top && m.y < r.bottom)
                rectDrag_ = 8;
            if (rectDrag_ < 0) return kOk;
            // The rectangle and mouse are kept in pixels as they were at the press. Each move is
            // worked out from them, so rounding errors do not add up.
            rectStart_ = r;
            clickX_ = m.x, clickY_ = m.y;
            return kOk;
        }
        // Used when both lines move together. With lines at 100 and 150 and a press at 110, the
        // offset is -10 and the width 50; moving to 130 gives 120 and 170.
        dragOffset_ = pos_[0] - m.dataX;
        width_ = pos_[2] - pos_[0];
        dragged_ = -1;
        // The press is handled as a first move, so a plain click already sets the position. The
        // added bit marks the drag that OnMouseMove insists on.
        return OnMouseMove(keys | 1, m, data, drawing, area, result);
    }
    HResult OnMouseMove(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                        std::int32_t*) override {
        if (!(keys & 1) || (keys & 0xC)) return kOk;
        CAreaDrawContext* cx = Ctx(drawing);
        if (!cx) return kFail;
        const int mode = Mode(ViewDimension(area));
        if (mode == kRect) {
            if (rectDrag_ < 0) return kOk;
            RECT r = rectStart_;
            const int dx = m.x - clickX_, dy = m.y - clickY_;
            if (rectDrag_ == 8) {
                r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
            } else {
                // handles: corners 0-3 (top-left, top-right, bottom-right, bottom-left), then the edges'
                // middles
                static constexpr int kMoves[8][4] = {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 1}, {1, 0, 0, 1},
                                                     {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}};
                // The columns stand for left, top, right and bottom. Handle 1, the top right
                // corner, is {0, 1, 1, 0} and moves top and right; handle 6 moves the bottom
                // alone.
                const int* mv = kMoves[rectDrag_];
                if (mv[0]) r.left += dx;
                if (mv[1]) r.top += dy;
                if (mv[2]) r.right += dx;
                if (mv[3]) r.bottom += dy;
            }
            std::copy(pos_, pos_ + 6, backup_);
            // An edge may be dragged past its opposite, so the two points can be out of order
            // until OnMouseUp sorts them.
            cx->DeviceToData(&pos_[0], &pos_[1], r.left, r.top);
            cx->DeviceToData(&pos_[2], &pos_[3], r.right, r.bottom);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%c: %.2f", 'X', m.dataX);
            pane[0] = buf;
            std::snprintf(buf, sizeof buf, "%c: %.2f", 'Y', m.dataY);
            pane[1] = buf;
            pane[2].clear();
            for (int i = 0; i < 3; ++i)
                sdk::Kernel()->SetStatusText(1, pane[i].c_str(), 0, i);
            Changed(data);
            return kOk;
        }
        // Changed needs the position from before this move to undo the parts that the axis rule
        // refuses.
        std::copy(pos_, pos_ + 6, backup_);
        if (mode == kDouble) {
            if (style_ & 2) {
                pos_[0] = m.dataX + dragOffset_;
                pos_[2] = pos_[0] + width_;
            } else {
                // The line nearer to the mouse in pixels is chosen once per press, the first one
                // on a tie. Keeping the choice lets one line be dragged across the other without
                // the drag jumping over.
                if (dragged_ < 0) {
                    int x1 = 0, x2 = 0;
                    cx->DataToDevice(pos_[0], 0, &x1, nullptr);
                    cx->DataToDevice(pos_[2], 0, &x2, nullptr);
                    dragged_ = std::abs(m.x - x2) < std::abs(m.x - x1) ? 1 : 0;
                }
                pos_[dragged_ * 2] = m.dataX;
                pos_[dragged_ * 2 + 1] = m.dataY;
            }
        } else {
            // In the level and peak modes this is only a starting point: the next draw sets the
            // height or searches for the peak from here.
            pos_[0] = m.dataX, pos_[1] = m.dataY;
        }
        Changed(data);
        return kOk;
    }
    HResult OnMouseUp(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        // Only a rectangle drag needs an end. Sorting leaves the smaller value first in each pair:
        // a y pair of 90 at the top and 10 at the bottom becomes 10 and 90. The other modes have
        // already notified on each move.
        if (rectDrag_ >= 0) {
            if (pos_[0] > pos_[2]) std::swap(pos_[0], pos_[2]);
            if (pos_[1] > pos_[3]) std::swap(pos_[1], pos_[3]);
            rectDrag_ = -1;
            Notify();
        }
        return kOk;
    }
    HResult OnSetCursor(std::int32_t x, std::int32_t y, double dataX, double, CursorHandle* cursor,
                        IQorObject* data, void* drawing, IQorObject* area, std::uint32_t* keyFlags) override {
        CAreaDrawContext* cx = Ctx(drawing);
        const std::uint32_t keys = keyFlags ? *keyFlags : 0;
        // Cleared on each call, so a click can act only on a curve found at the latest mouse
        // position.
        hovered_ = -1;
        if (!cx || !cursor || !area) return kOk;
        IHostKernel* k = sdk::Kernel();
        if (keys & 0xC) {
            if (style_ & 0x4) {
                MouseRecord m;
                m.x = x, m.y = y;
                k->GetCursor(PointAt(*cx, m, ViewDimension(area)) >= 0 ? 8 : 2, cursor);
                return kOk;
            }
            hovered_ = CurveAt(*cx, x, y, dataX, data, area);
            const auto module = static_cast<os::HMODULE>(sdk::ThisModule());
            if (hovered_ >= 0 && (keys & 0x4))
                k->GetCursor(7, cursor);
            else if (QCursor* c = ui::LoadCursor(module, hovered_ >= 0 ? "HIDE" : "TAKE"))
                *cursor = c;
            return kOk;
        }
        // a rectangle pointer: its handles and inside show how a drag changes it
        if (Mode(ViewDimension(area)) == kRect) {
            int x1, y1, x2, y2;
            cx->DataToDevice(pos_[0], pos_[1], &x1, &y1);
            cx->DataToDevice(pos_[2], pos_[3], &x2, &y2);
            const RECT r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
            const auto handles = Handles(r);
            // Corners and the inside give the all-way shape. Of the edge middles, the odd ones 5
            // and 7 are right and left and size sideways; the even ones 4 and 6 are top and bottom
            // and size up and down.
            int shape = 0;
            for (int i = 0; i < 8 && !shape; ++i)
                if (std::abs(handles[std::size_t(i)].x - x) <= 4 &&
                    std::abs(handles[std::size_t(i)].y - y) <= 4)
                    shape = i < 4 ? ui::IDC_SIZEALL : (i % 2 ? ui::IDC_SIZEWE : ui::IDC_SIZENS);
            if (!shape && x >= r.left && x < r.right && y >= r.top && y < r.bottom) shape = ui::IDC_SIZEALL;
            if (shape) {
                if (QWidget* w = ui::toWidget(cx->owner)) ui::SetCursor(w, ui::LoadSystemCursor(shape));
                *cursor = reinterpret_cast<CursorHandle>(-1);
            }
        }
        return kOk;
    }
    HResult OnKeyDown(std::int32_t kind, std::int32_t key, Word, IQorObject* data, void* drawing,
                      IQorObject* area, std::int32_t* redraw) override {
        CAreaDrawContext* cx = Ctx(drawing);
        const int viewD = ViewDimension(area);
        const int mode = Mode(viewD);
        if (kind != 0 || !cx || !(mode == kLine || mode == kCross || mode == kLevel || mode == kPeak))
            return kOk;
        if (key != kVkLeft && key != kVkRight && key != kVkUp && key != kVkDown) return kOk;
        std::vector<std::int32_t> s;
        if (!Dims(data, s)) return kOk;
        const int n = int(s.size());
        // Only the cross has a free vertical position. In the other modes up acts like right and
        // down like left.
        const bool vertical = mode == kCross && (key == kVkUp || key == kVkDown);
        double next[6];
        std::copy(pos_, pos_ + 6, next);
        if (!vertical) {
            int step = (key == kVkRight || key == kVkUp) ? 1 : -1;
            // Right must move right on the screen. If the axis falls from 4000 to 400 while the
            // view runs from 400 to 4000, the next index lies to the left, so the step is
            // reversed.
            const int count = s[std::size_t(n - 1)];
            if (count > 1 &&
                (AxisValue(data, n - 1, 1) < AxisValue(data, n - 1, 0)) != (cx->viewHi[0] < cx->viewLo[0]))
                step = -step; // the axis runs against the view
            std::int32_t index = 0;
            double want = pos_[0];
            if (Failed(AsMatrix(data)->FindAxisIndex(n - 1, &index, &want, nullptr, nullptr, 0, 9)))
                return kOk;
            int i = index + step;
            if (mode == kPeak) {
                const float* v = nullptr;
                std::int32_t c = 0;
                if (!BlockFloats(data, 0, v, c)) return kOk;
                // on from the current peak's top to the top of the next peak (none: no move)
                if (peak_.index >= 0 && peak_.index < c) i = peak_.index + step;
                // A candidate must be a local top from which FindPeak returns the same index. In
                // 1, 5, 4, 6, 2 the 5 is passed over, because the climb from it reaches the 6. The
                // loop keeps i when it finds a top, and the first and last points never qualify.
                bool found = false;
                for (; i > 0 && i + 1 < c && !found; i += found ? 0 : step)
                    found = v[i] >= v[i - 1] && v[i] >= v[i + 1] &&
                            (v[i] > v[i - 1] || v[i] > v[i + 1]) && // no plateau
                            FindPeak(data, n - 1, v, c, i).index == i;
                if (!found) return kOk;
            }
            if (i < 0 || i >= count) return kOk;
            next[0] = AxisValue(data, n - 1, i);
        } else if (viewD == 1 && n > 1) {
            // Up goes one row back when axis and view run the same way and one row on when they
            // run against each other. A step beyond the rows is ignored.
            const int step = key == kVkUp ? -1 : 1; // rows grow downwards on the screen
            std::int32_t index = 0;
            double want = pos_[1];
            if (Failed(AsMatrix(data)->FindAxisIndex(n - 2, &index, &want, nullptr, nullptr, 0, 9)))
                return kOk;
            int yDir =
                (cx->viewHi[1] > cx->viewLo[1]) == (AxisValue(data, n - 2, 1) > AxisValue(data, n - 2, 0))
                    ? 1
                    : -1;
            const int i = index + step * yDir;
            if (i < 0 || i >= s[std::size_t(n - 2)]) return kOk;
            next[1] = AxisValue(data, n - 2, i);
        } else {
            // Looks for the smallest shift, up to 256 pixels, whose y value maps back to a
            // different pixel. Conversion can round back to the same row, and then the key would
            // seem to do nothing. If none is found, next stays equal to the position.
            int px = 0, py = 0;
            cx->DataToDevice(pos_[0], pos_[1], &px, &py);
            const int dir = key == kVkUp ? -1 : 1;
            for (int t = 1; t <= 256; ++t) {
                int qy = 0;
                double y = pos_[1];
                cx->DeviceToData(nullptr, &y, px, py + dir * t);
                cx->DataToDevice(pos_[0], y, nullptr, &qy);
                if (qy != py) {
                    next[1] = y;
                    break;
                }
            }
        }
        // A key that leads nowhere causes neither a redraw nor a notification.
        if (std::equal(next, next + 6, pos_)) return kOk;
        std::copy(pos_, pos_ + 6, backup_);
        std::copy(next, next + 6, pos_);
        if (redraw) *redraw = 1;
        Changed(data);
        return kOk;
    }

    HResult Properties(WindowHandle parent, std::int32_t, void**) override;
    // Status texts of the last draw (panes 0 to 2).
    std::string pane[3];
    void Notify() {
        Touch(); // the position is stored at exit
        sdk::Kernel()->NotifyParamsChanged(this, 0, int(pos_[4]) == kCross ? 1 : 0);
    }
    // Without style bit 0x4 the shared list is empty, but points_ keeps its content and comes back
    // when the bit is set again. Call this after a change of points_ or of that bit, before
    // Notify.
    void PublishPoints() { publishedPoints_ = (style_ & 0x4) ? points_ : std::vector<double>{}; }

    std::uint32_t mode_ = 0, style_ = 0;
    Record16 pen_[2];
    std::string paramName_ = "Values";
    // 0 and 1 are x and y of the first point, 2 and 3 of the second, 4 is the mode and 5 the
    // plane. In peak mode 0 and 2 are the edges and 3 is the width.
    double pos_[6] = {};

private:
    int Mode(int viewD) const {
        // A 1-D area treats a rectangle as a double line. The stored mode stays as it is, so a 2-D
        // view still gets the rectangle.
        const int mode = int(pos_[4]);
        return mode == kRect && viewD == 0 ? kDouble : mode;
    }
    // Corners (top-left, top-right, bottom-right, bottom-left), then the middles of the top,
    // right, bottom and left edges.
    static std::array<POINT, 8> Handles(const RECT& r) {
        // The order is shared with kMoves in OnMouseMove and with the cursor shapes in
        // OnSetCursor, and all three must change together.
        const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
        return {POINT{r.left, r.top},    POINT{r.right, r.top}, POINT{r.right, r.bottom},
                POINT{r.left, r.bottom}, POINT{mx, r.top},      POINT{r.right, my},
                POINT{mx, r.bottom},     POINT{r.left, my}};
    }
    // The selected point within 4 pixels of the mouse (by x alone in a 1-D area); -1 none.
    int PointAt(const CAreaDrawContext& cx, const MouseRecord& m, int viewD) const {
        for (std::size_t i = 0; i + 1 < points_.size(); i += 2) {
            int px = 0, py = 0;
            cx.DataToDevice(points_[i], points_[i + 1], &px, &py);
            const bool near = viewD == 0 ? std::abs(px - m.x) <= 4 : std::hypot(px - m.x, py - m.y) <= 4;
            if (near) return int(i / 2);
        }
        return -1;
    }
    // Another curve of the area within 3 pixels of the mouse; -1 none.
    int CurveAt(CAreaDrawContext& cx, int x, int y, double dataX, IQorObject* data, IQorObject* area) const {
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        std::vector<std::int32_t> s;
        if (Failed(AreaOf(area)->GetDataList(&list, &count)) || count < 2 || !Dims(data, s) || s.size() != 1)
            return -1;
        int found = -1;
        for (std::int32_t i = 0; i < count && found < 0; ++i) {
            if (list[i] == data) continue;
            const float* v = nullptr;
            std::int32_t c = 0;
            std::int32_t index = 0;
            double want = dataX;
            if (!BlockFloats(list[i], 0, v, c) ||
                Failed(AsMatrix(list[i])->FindAxisIndex(0, &index, &want, nullptr, nullptr, 0, 9)))
                continue;
            // The curve is tested in its own scale, so its points must be converted while that
            // scale is selected. The scale of the active data has to come back afterwards, or
            // later conversions would use the wrong one. The early continues above need no
            // undoing.
            AreaOf(area)->SelectDataScale(list[i], nullptr, 0);
            // At most 511 points around the mouse are tested, and only the points themselves
            // count, not the lines between them.
            for (int j = std::max(0, index - 255); j < std::min<int>(c, index + 256) && found < 0; ++j) {
                int px = 0, py = 0;
                cx.DataToDevice(AxisValue(list[i], 0, j), v[j], &px, &py);
                if (std::abs(px - x) <= 3 && std::abs(py - y) <= 3) found = i;
            }
            AreaOf(area)->SelectDataScale(data, nullptr, 0);
        }
        return found;
    }
    void CursorValues(IQorObject* data, const std::vector<std::int32_t>& s, int mode, int viewD,
                      std::int32_t frame) {
        // The last dimension is x and the one before it y. When a lookup fails, the value from the
        // previous draw remains.
        const int n = int(s.size());
        std::int32_t xi = 0;
        double want = pos_[0], ax = 0, v = 0;
        if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &xi, &want, &ax, &v, 0, 9)))
            snappedX_ = ax, value_ = v;
        std::int32_t yi = 0;
        if (n > 1) {
            want = pos_[1];
            AsMatrix(data)->FindAxisIndex(n - 2, &yi, &want, nullptr, nullptr, 0, 9);
        }
        // On a single curve the cross reports its own height, not that of the curve.
        if (mode == kCross && n == 1) value_ = pos_[1];
        if (mode == kPeak) value_ = peak_.height;
        want = pos_[2];
        double ax2 = 0, v2 = 0;
        std::int32_t index2 = 0;
        if (Succeeded(AsMatrix(data)->FindAxisIndex(n - 1, &index2, &want, &ax2, &v2, 0, 9))) value2_ = v2;
        has2d_ = false;
        if (viewD == 1 && n > 2) {
            const std::int64_t cols = s[std::size_t(n - 1)], rows = s[std::size_t(n - 2)];
            // Position in the whole block: plane 2 of 50 rows by 100 columns, row 3, column 7
            // gives 10000 + 300 + 7 = 10307. It is computed in 64 bits so that large blocks do not
            // overflow.
            const std::int64_t flat = std::int64_t(std::max(frame, 0)) * cols * rows + cols * yi + xi;
            float f = 0;
            if (Succeeded(AsMatrix(data)->GetValue(flat, &f, 8))) imageValue_ = f, has2d_ = true;
        }
        // For a rectangle the two main values become its height and width, replacing those looked
        // up above.
        if (mode == kRect) value_ = std::fabs(pos_[3] - pos_[1]), snappedX_ = std::fabs(pos_[2] - pos_[0]);
        spacing_ = n > 0 && s[std::size_t(n - 1)] > 1
                       ? std::fabs(AxisValue(data, n - 1, 1) - AxisValue(data, n - 1, 0))
                       : 1;
        xName_ = AxisText(data, n - 1, 1), vName_ = AxisText(data, n, 1);
        yName_ = n > 1 ? AxisText(data, n - 2, 1) : std::string();
    }
    void StatusValues(int mode, IQorObject* data) {
        char letters[3] = {'X', 'Y', 'W'};
        if (!xName_.empty()) letters[0] = xName_[0];
        const std::string& second = has2d_ ? yName_ : vName_;
        if (!second.empty()) letters[1] = second[0];
        if (!vName_.empty()) letters[2] = vName_[0];
        // A spacing of 0.5 shows 12.3456 as 12.35. Below 0.01 two decimals would hide the step
        // from one point to the next, so the general format is used.
        const char* xFormat = spacing_ >= 0.01 ? "%c: %.2f" : "%c: %g";
        char buf[64];
        std::snprintf(buf, sizeof buf, xFormat, letters[0], snappedX_);
        pane[0] = buf;
        std::snprintf(buf, sizeof buf, "%c: %g", letters[1], mode == kDouble ? value2_ : value_);
        pane[1] = buf;
        if (mode == kDouble) {
            std::snprintf(buf, sizeof buf, xFormat, letters[2], std::fabs(pos_[2] - pos_[0]));
            pane[2] = buf;
        } else if (mode == kPeak) {
            std::snprintf(buf, sizeof buf, "W: %g", std::fabs(peak_.right - peak_.left));
            pane[2] = buf;
        } else if (mode == kRect) {
            pane[2].clear();
        } else if (has2d_) {
            std::snprintf(buf, sizeof buf, "%c: %g", letters[2], imageValue_);
            // The third pane keeps its text while the same data stays shown and is emptied for
            // another. lastData_ is only compared, never followed.
            pane[2] = buf;
        } else if (data != lastData_) {
            pane[2].clear();
        }
        lastData_ = data;
        for (int i = 0; i < 3; ++i)
            sdk::Kernel()->SetStatusText(1, pane[i].c_str(), 0, i);
        if ((style_ & 0x8) && data) WriteParamTable(mode, data);
    }
    // "Style" 0x8: the position goes into the data object's parameter table.
    void WriteParamTable(int mode, IQorObject* data) {
        // Without such a table nothing is written. For a rectangle, "Peak" and "Intens" receive
        // its width and height, because CursorValues has put them there.
        IQorObject* table = nullptr;
        if (Failed(sdk::Kernel()->FindObject("Table", "Param", &table, data, nullptr)) || !table) return;
        auto set = [&](const char* row, double v) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%g", v);
            const char* text = buf;
            static_cast<IQorTable*>(table)->SetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT);
        };
        set("Peak", snappedX_);
        set("Intens", value_);
        if (mode == kDouble) set("Width", std::fabs(pos_[2] - pos_[0]));
        if (mode == kPeak) set("Width", std::fabs(peak_.right - peak_.left));
    }
    // After every change: the axis-name rule, then the published values go out.
    void Changed(IQorObject* data) {
        if (paramName_ == "SpLimits" && data) {
            // Kept before the rule below changes anything; ShowForAxes falls back on it for axes
            // that the stored position does not cover.
            std::copy(pos_, pos_ + 6, checked_);
            const char* name = nullptr;
            sdk::Kernel()->GetObjectInfo(data, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
            std::vector<std::int32_t> s;
            if (!(name && std::string(name) == "Video")) {
                if (Dims(data, s)) {
                    const int n = int(s.size());
                    types_[0] = AxisText(data, n - 1, 1);
                    types_[1] = n > 1 ? AxisText(data, n - 2, 1) : std::string();
                }
            } else {
                // For "Video" data the new values go to the pairs whose stored axis name fits.
                // With types "Y" and "X", both pairs are first taken back, then the new x range
                // goes to the second pair and the new y range to the first. A pair stored for
                // another axis keeps its old range.
                const double nx1 = pos_[0], nx2 = pos_[2], ny1 = pos_[1], ny2 = pos_[3];
                if (types_[0] != "X") pos_[0] = backup_[0], pos_[2] = backup_[2];
                if (types_[1] != "Y") pos_[1] = backup_[1], pos_[3] = backup_[3];
                if (types_[1] == "X") pos_[1] = nx1, pos_[3] = nx2;
                if (types_[0] == "Y") pos_[0] = ny1, pos_[2] = ny2;
            }
        }
        Notify();
    }
    // At a draw of a "SpLimits" pointer: the position shown for data whose axes are not those
    // the position refers to.
    void ShowForAxes(IQorObject* data) {
        if (paramName_ != "SpLimits" || !data) return;
        // The copy lets two pairs change places without one overwriting the other. With stored
        // types "Y" and "X" and data whose axes are X and Y, each pair is shown from the other's
        // place; an axis that matches neither type takes checked_.
        std::copy(pos_, pos_ + 6, backup_);
        std::vector<std::int32_t> s;
        if (!Dims(data, s)) return;
        const int n = int(s.size());
        const std::string xn = AxisText(data, n - 1, 1),
                          yn = n > 1 ? AxisText(data, n - 2, 1) : std::string();
        if (types_[0].empty() && types_[1].empty()) return; // nothing stored yet
        if (xn != types_[0]) pos_[0] = checked_[0], pos_[2] = checked_[2];
        if (yn != types_[1]) pos_[1] = checked_[1], pos_[3] = checked_[3];
        if (xn == types_[1]) pos_[0] = backup_[1], pos_[2] = backup_[3];
        if (yn == types_[0]) pos_[1] = backup_[0], pos_[3] = backup_[2];
    }

    std::uint32_t reset_ = 1;
    std::uint32_t color_ = 255;
    std::vector<double> points_, publishedPoints_;
    std::string pointsName_;
    double backup_[6] = {}, checked_[6] = {};
    std::string types_[2];
    std::string typeName_;
    double dragOffset_ = 0, width_ = 0;
    // 0 for the first line, 1 for the second, -1 until a move has chosen one.
    int dragged_ = -1;
    // 0 to 7 for a handle, 8 for the whole rectangle, -1 when no drag runs.
    int rectDrag_ = -1;
    RECT rectStart_{};
    int clickX_ = 0, clickY_ = 0;
    int hovered_ = -1;
    Peak peak_;
    double snappedX_ = 0, value_ = 0, value2_ = 0, spacing_ = 1, imageValue_ = 0;
    bool has2d_ = false;
    IQorObject* lastData_ = nullptr;
    std::string xName_, vName_, yName_;
};

class PointerDialog : public PainterDialog {
public:
    PointerDialog(PointerPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgPointer, "Pointer", parent), p_(p) {
        IQorObject *area = nullptr, *data = nullptr;
        std::vector<std::int32_t> sizes;
        if (Succeeded(sdk::Kernel()->GetActiveArea(&area, nullptr)) && area &&
            Succeeded(AreaOf(area)->GetActiveData(&data)))
            Dims(data, sizes);
        // A 2-D view of data with more than two dimensions offers only the cross and the
        // rectangle. With no active area or data the sizes stay empty and the list for a single
        // curve applies.
        cursor2d_ = area && ViewDimension(area) == 1 && sizes.size() > 2;
        if (cursor2d_)
            modes_ = {1, 4};
        else if (sizes.size() <= 1)
            modes_ = {0, 1, 2, 3, 5};
        else
            modes_ = {0, 1, 2, 4};
    }

protected:
    bool OnInitDialog() override {
        static const char* kNames[6] = {"Line", "Cross", "Level", "Double", "Rect", "Peak"};
        // Names are looked up by mode number but added in the order of modes_, so a list position
        // is not a mode number.
        for (int m : modes_)
            ui::AddItem(GetDlgItem(1032), kNames[m]);
        ui::EnableWindow(GetDlgItem(1081), !cursor2d_);
        ui::EnableWindow(GetDlgItem(1064), p_.paramName_ == "SpLimits");
        return PainterDialog::OnInitDialog();
    }
    // Runs both ways. On saving, position 3 in the list {0, 1, 2, 4} means mode 4, the rectangle.
    // A current mode that is not in the list shows the first entry.
    void Exchange(ui::DataExchange& dx) override {
        int index = 0;
        for (std::size_t i = 0; i < modes_.size(); ++i)
            if (modes_[i] == int(p_.pos_[4])) index = int(i);
        dx.CBIndex(1032, index);
        PickPen(dx, 1053, p_.pen_[0]);
        PickPen(dx, 1054, p_.pen_[1]);
        CheckBit(dx, 1005, p_.style_, 0x1);
        CheckBit(dx, 1081, p_.style_, 0x2);
        CheckBit(dx, 1064, p_.style_, 0x4);
        CheckBit(dx, 1065, p_.style_, 0x8);
        if (dx.saving() && index >= 0 && index < int(modes_.size())) {
            // mode_ is the stored setting and pos_[4] the one in use, so both must be set. The
            // style boxes are read before this point because PublishPoints depends on one of their
            // bits.
            p_.mode_ = std::uint32_t(modes_[std::size_t(index)]);
            p_.pos_[4] = p_.mode_;
            p_.PublishPoints();
            sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
            p_.Notify();
        }
    }

private:
    PointerPainter& p_;
    std::vector<int> modes_;
    bool cursor2d_ = false;
};

// Defined here because PointerDialog must be complete before it can be created.
HResult PointerPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<PointerDialog>(*this, parent);
}

} // namespace

IQorObject* MakePointer() {
    return sdk::Make<PointerPainter>();
}

} // namespace qor::painters
