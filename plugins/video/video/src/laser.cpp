// "Painter.Laser": the laser spot on the video image (the "Spectrometer" calibration's
// "VideoLaser" corrected by "VideoShift" for the current objective and video source) and, in its
// second mode, the scale rectangle on the middle third of the view.
#include <algorithm>
#include <cmath>
#include <new>

#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/ui/dc.h"
#include "video.h"

namespace qor::video {

namespace {

std::int32_t PositionOf(const char* motor, std::int32_t limit) {
    double v = 0;
    std::int32_t index = 0;
    if (Failed(K()->GetMotorPosition(motor, &v, nullptr, &index, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr)))
        return 0;
    return std::clamp(index, 0, limit);
}

} // namespace

class LaserPainter : public display::PainterBase {
public:
    LaserPainter() {
        IHostKernel* k = K();
        k->RegisterParam(this, "FuncMode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "PointerReset", &reset_, PARAM_UINT32, 1);
        k->RegisterParam(this, "ScaleRect", scaleRect_, PARAM_DOUBLE, 4);
        k->RegisterParam(this, "Objective", &objective_, PARAM_UINT32, 1);
        k->RegisterParam(this, "VideoShift", shift_, PARAM_DOUBLE, 64);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 18696;
        return kOk;
    }
    HResult Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override;
    HResult OnMouseMove(std::uint32_t, MouseRecord m, IQorObject*, void*, IQorObject*,
                        std::int32_t*) override {
        if (mode_ == 0) {
            spot_[0] = m.dataX, spot_[1] = m.dataY;
            K()->UpdateObject(this, 0, nullptr);
        }
        return kOk;
    }
    HResult OnMouseClick(std::uint32_t keys, MouseRecord m, IQorObject* data, void* drawing, IQorObject* area,
                         std::int32_t* result) override {
        return OnMouseMove(keys, m, data, drawing, area, result);
    }

    // k = 0 from Draw: the spot from the calibration; k < 0 the correction mark switched; k > 0 the
    // spot accepted by the operator.
    void Sync(std::int32_t k);

private:
    std::uint32_t mode_ = 0, reset_ = 1, objective_ = 0xFFFFFFFF;
    double scaleRect_[4] = {0, 0, 0, 0};
    double shift_[64] = {};
    double spot_[2] = {0, 0};
    bool correction_ = false;
    bool reload_ = true;
};

void LaserPainter::Sync(std::int32_t k) {
    IQorSpectrometer* s = Spectrometer();
    const std::int32_t e = PositionOf("Objective", 7) + 8 * PositionOf("VSource", 3);
    double* shift = shift_ + 2 * e;
    double laser[2] = {0, 0};
    if (s) s->GetVideoCalibration(nullptr, laser, nullptr, nullptr, nullptr, nullptr);
    if (k == 0) {
        correction_ = false;
        spot_[0] = laser[0] + shift[0], spot_[1] = laser[1] + shift[1];
    } else if (k < 0) {
        const double sign = correction_ ? -1 : 1;
        spot_[0] += sign * shift[0], spot_[1] += sign * shift[1];
    } else if (correction_) {
        shift[0] += laser[0] - spot_[0], shift[1] += laser[1] - spot_[1];
        if (s) s->SetVideoCalibration(nullptr, spot_, nullptr, nullptr, nullptr);
        spot_[0] += shift[0], spot_[1] += shift[1];
        correction_ = false;
    } else {
        const double accepted[2] = {spot_[0] - shift[0], spot_[1] - shift[1]};
        if (s) s->SetVideoCalibration(nullptr, accepted, nullptr, nullptr, nullptr);
    }
    K()->UpdateObject(this, 0, nullptr);
}

HResult LaserPainter::Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing,
                           IQorObject*, std::int32_t*) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    if (!ctx || !dc) return kOk;
    const bool active = flags & 0x80;
    if (!active || reload_) {
        reload_ = false;
        Sync(0);
    }
    int px = 0, py = 0;
    ctx->DataToDevice(spot_[0], spot_[1], &px, &py);
    const int saved = dc->SaveDC();
    os::LOGPEN pen;
    pen.lopnColor = 0xFF3F3F;
    os::LOGBRUSH brush;
    brush.lbColor = 0x3FFF3F;
    dc->SelectPen(pen);
    dc->SelectBrush(brush);
    if (active && mode_ == 0) {
        dc->MoveTo(px, py);
        dc->LineTo(px + 30, py - 30);
    }
    dc->Ellipse(px - 4, py - 4, px + 5, py + 5);
    if (active && mode_ == 1) {
        const std::uint32_t objective = static_cast<std::uint32_t>(PositionOf("Objective", 7));
        if (objective != objective_) objective_ = objective, reset_ = 1;
        if (reset_) {
            reset_ = 0;
            double tl[5] = {}, br[5] = {};
            ctx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
            const double x0 = std::min(tl[0], br[0]), x1 = std::max(tl[0], br[0]);
            const double y0 = std::min(tl[1], br[1]), y1 = std::max(tl[1], br[1]);
            scaleRect_[0] = x0 + (x1 - x0) / 3, scaleRect_[2] = x0 + 2 * (x1 - x0) / 3;
            scaleRect_[1] = y0 + (y1 - y0) / 3, scaleRect_[3] = y0 + 2 * (y1 - y0) / 3;
        }
        int ax = 0, ay = 0, bx = 0, by = 0;
        ctx->DataToDevice(scaleRect_[0], scaleRect_[1], &ax, &ay);
        ctx->DataToDevice(scaleRect_[2], scaleRect_[3], &bx, &by);
        os::LOGPEN dotted;
        dotted.lopnStyle = 2; // PS_DOT
        dc->SelectPen(dotted);
        dc->SelectStockObject(ui::NULL_BRUSH);
        dc->Rectangle(std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + 1, std::max(ay, by) + 1);
    }
    if (active && mode_ == 0) {
        dc->SetBkColor(0xE0FFFF);
        dc->SetBkMode(2); // OPAQUE
        dc->SetTextColor(0x0F0F0F);
        dc->TextOut(px + 32, py - 38, "Click and Drag");
    }
    dc->RestoreDC(saved);
    return kOk;
}

IQorObject* MakeLaserPainter() {
    return new (std::nothrow) LaserPainter();
}

} // namespace qor::video
