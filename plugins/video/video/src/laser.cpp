// "Painter.Laser": the laser spot on the video image (the "Spectrometer" calibration's
// "VideoLaser" corrected by "VideoShift" for the current objective and video source) and, in its
// second mode, the scale rectangle on the middle third of the view.
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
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

constexpr int kCenterX = 10008, kCenterY = 10009, kShiftCorrection = 10023;

} // namespace

class LaserPainter;

// The laser position dialog (10002): the spot's position; OK stores it in the calibration.
class LaserDialog : public ui::Dialog {
public:
    explicit LaserDialog(LaserPainter* painter)
        : ui::Dialog(sdk::ThisModule(), kLaserDialog, nullptr), painter_(painter) {}
    void Show(double x, double y);
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    LaserPainter* painter_;
    bool showing_ = false, edited_ = false;
};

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
    HResult Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing, IQorObject* area,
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
        openMark_ = true; // the dialog opens again at the next draw
        return OnMouseMove(keys, m, data, drawing, area, result);
    }

    // k = 0 from Draw: the spot from the calibration; k < 0 the correction mark switched; k > 0 the
    // spot accepted by the operator.
    void Sync(std::int32_t k);
    ~LaserPainter() override = default;

    double spot_[2] = {0, 0};
    bool correction_ = false;
    bool reload_ = true;

private:
    std::uint32_t mode_ = 0, reset_ = 1, objective_ = 0xFFFFFFFF;
    double scaleRect_[4] = {0, 0, 0, 0};
    double shift_[64] = {};
    double shown_[2] = {0, 0};
    bool openMark_ = true;
    std::unique_ptr<LaserDialog> dialog_;
    bool DialogOpen() const { return dialog_ && dialog_->window() && !dialog_->ended(); }
};

bool LaserDialog::OnInitDialog() {
    if (QWidget* w = GetDlgItem(kShiftCorrection)) {
        std::int32_t mode = 0;
        K()->GetStatus(STATUS_MODE, &mode, nullptr, nullptr);
        w->setVisible((mode & MODE_SERVICE) != 0); // service mode only
    }
    Show(painter_->spot_[0], painter_->spot_[1]);
    return true;
}

void LaserDialog::Show(double x, double y) {
    showing_ = true;
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    ui::SetWindowText(GetDlgItem(kCenterX), text);
    std::snprintf(text, sizeof text, "%g", y);
    ui::SetWindowText(GetDlgItem(kCenterY), text);
    showing_ = false;
}

bool LaserDialog::OnCommand(int id, int code) {
    if ((id == kCenterX || id == kCenterY) && code == ui::EN_CHANGE) {
        if (!showing_) edited_ = true;
        return true;
    }
    if (id == kShiftCorrection && code == ui::BN_CLICKED) {
        painter_->correction_ = ui::GetCheck(GetDlgItem(kShiftCorrection)) != 0;
        painter_->Sync(-1);
        Show(painter_->spot_[0], painter_->spot_[1]);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void LaserDialog::OnOK() {
    if (edited_) {
        double v[2];
        const int ids[2] = {kCenterX, kCenterY};
        for (int i = 0; i < 2; ++i) {
            const std::string text = ui::GetWindowText(GetDlgItem(ids[i]));
            char* end = nullptr;
            v[i] = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != 0 || !std::isfinite(v[i])) {
                ui::PromptService::messageBox(nullptr, "Please enter a number.", "Laser Position",
                                              ui::MB_OK | ui::MB_ICONERROR);
                return;
            }
        }
        painter_->spot_[0] = v[0], painter_->spot_[1] = v[1];
    }
    painter_->Sync(1);
    painter_->correction_ = false;
    EndDialog(os::res::IDOK);
}

void LaserDialog::OnCancel() {
    painter_->reload_ = true;
    painter_->correction_ = false;
    K()->UpdateObject(painter_, 0, nullptr);
    EndDialog(os::res::IDCANCEL);
}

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
                           IQorObject* area, std::int32_t*) {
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
    if (active && mode_ == 0) {
        if (DialogOpen()) {
            if (shown_[0] != spot_[0] || shown_[1] != spot_[1]) dialog_->Show(spot_[0], spot_[1]);
        } else if (openMark_) {
            dialog_ = std::make_unique<LaserDialog>(this);
            if (!dialog_->Create(true)) dialog_.reset();
        } else if (area) {
            // The operator closed the dialog: the painter steps back.
            std::uint32_t* activeIndex = nullptr;
            if (Succeeded(K()->GetParam(area, "Active", &activeIndex, PARAM_UINT32, nullptr, nullptr, 0)) &&
                activeIndex)
                *activeIndex = 1024;
            K()->UpdateObject(area, 1, nullptr);
        }
        openMark_ = false;
        shown_[0] = spot_[0], shown_[1] = spot_[1];
    } else if (!active) {
        dialog_.reset();
        openMark_ = true;
    }
    return kOk;
}

os::res::DialogTemplate LaserTemplate() {
    using namespace os::res;
    auto ctl = [](int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0) {
        DialogControl c;
        c.id = static_cast<std::uint32_t>(id);
        c.kind = kind;
        c.caption = std::move(caption);
        c.rect = r;
        c.style = style | WS_VISIBLE | WS_CHILD;
        return c;
    };
    DialogTemplate t;
    t.id = kLaserDialog;
    t.caption = "Laser Position";
    t.width = 150;
    t.height = 84;
    t.controls = {ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Center X", {6, 8, 40, 10}),
                  ctl(kCenterX, ControlKind::Edit, "", {50, 6, 60, 14}, ES_AUTOHSCROLL),
                  ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Center Y", {6, 26, 40, 10}),
                  ctl(kCenterY, ControlKind::Edit, "", {50, 24, 60, 14}, ES_AUTOHSCROLL),
                  ctl(kShiftCorrection, ControlKind::CheckBox, "Video shift correction", {6, 44, 120, 12}),
                  ctl(IDOK, ControlKind::Button, "OK", {20, 62, 50, 14}, BS_DEFPUSHBUTTON),
                  ctl(IDCANCEL, ControlKind::Button, "Cancel", {80, 62, 50, 14})};
    return t;
}

IQorObject* MakeLaserPainter() {
    return new (std::nothrow) LaserPainter();
}

} // namespace qor::video
