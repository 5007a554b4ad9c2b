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
#include "qor/os/dialog_builder.h"
#include "qor/os/typed_number.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/field_label.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "video.h"

namespace qor::video {

namespace {

// Paints the laser spot or the scale rectangle over the video and writes the operator's changes
// into the spectrometer's calibration. Draw is the hub: it reloads the spot through Sync, paints,
// then opens, refreshes or drops the dialog of the current mode. The dialogs work directly on the
// painter's spot_, scaling_ and reset_, and call Sync, ImageScale or ScannerRatios to store a
// result. The painter owns both dialogs, and they keep a plain pointer back to it. Motor positions
// are clamped to a table index, with 0 standing in for a motor that cannot be read.
std::int32_t PositionOf(const char* motor, std::int32_t limit) {
    double v = 0;
    std::int32_t index = 0;
    if (Failed(K()->GetMotorPosition(motor, &v, nullptr, &index, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr)))
        return 0;
    return std::clamp(index, 0, limit);
}

// The two dialogs reuse the same numbers, for example 10008 for kCenterX and kCorner2. That works
// because each dialog looks up and handles only its own controls.
constexpr int kCenterX = 10008, kCenterY = 10009, kShiftCorrection = 10023;
constexpr int kScaleSizeX = 10009, kScaleSizeY = 10010, kScaleCheckX = 10011, kScaleCheckY = 10012;
constexpr int kCorner1 = 10007, kCorner2 = 10008, kScaleClear = 3, kScaleReset = 6, kScaleScanner = 4;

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
    // showing_ marks text written by the program, edited_ text typed by the operator. Once set,
    // edited_ stays set for the life of the dialog.
    bool showing_ = false, edited_ = false;
};

// The image scale dialog (10010): the real size of the scale rectangle; "Scale XY" rescales the
// video calibration.
class ScaleDialog : public ui::Dialog {
public:
    explicit ScaleDialog(LaserPainter* painter)
        : ui::Dialog(sdk::ThisModule(), kScaleDialog, nullptr), painter_(painter) {}
    void Show();
    bool OnCommand(int id, int code) override;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    bool Sizes(double* sx, double* sy);
    LaserPainter* painter_;
    // Tells which stage corners have been captured; the coordinates below mean something only
    // where the flag is true.
    bool corner_[2] = {false, false};
    double cornerX_[2] = {0, 0}, cornerY_[2] = {0, 0};
};

// The painter behind both functions: mode_ 0 works on the spot, mode_ 1 on the scale rectangle.
// Its constructor hands the kernel the addresses of its fields, so their types and array lengths
// must agree with the registered ones.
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
        // A drag only moves spot_ in memory; the calibration changes when the dialog is accepted.
        // In the scale mode the mouse leaves the spot alone.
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
    // While true, spot_ holds the bare calibration position without the shift, and accepting
    // changes the shift as well as the calibration.
    bool correction_ = false;
    bool reload_ = true;
    std::uint32_t scaling_ = 3; // bit 0 scale X, bit 1 scale Y
    std::uint32_t reset_ = 1;
    double scaleRect_[4] = {0, 0, 0, 0};
    // The calibration rescaled so that the scale rectangle spans sx x sy (0: that axis stays).
    void ImageScale(double sx, double sy);
    // The scanner ratios from the scale rectangle; E_FAIL when they cannot be formed.
    HResult ScannerRatios();

private:
    // The initial objective_ lies outside the clamped range 0 to 7, so comparing it with a real
    // position asks for a new rectangle.
    std::uint32_t mode_ = 0, objective_ = 0xFFFFFFFF;
    std::unique_ptr<ScaleDialog> scaleDialog_;
    // Permission to open the scale dialog once. It returns only after a draw in which the painter
    // is inactive, so a dialog the operator closed does not spring up again.
    bool scaleMark_ = true;
    // Sizes are absolute values, so -1 can match none of them.
    double shownSize_[2] = {-1, -1};
    // 32 x, y pairs, one for each of 8 objectives with each of 4 video sources.
    double shift_[64] = {};
    double shown_[2] = {0, 0};
    // The same kind of permission for the position dialog, but a mouse click renews this one too.
    bool openMark_ = true;
    std::unique_ptr<LaserDialog> dialog_;
    // The dialog object can outlive its window or its session, so all three conditions are needed.
    bool DialogOpen() const { return dialog_ && dialog_->window() && !dialog_->ended(); }
};

bool LaserDialog::OnInitDialog() {
    if (QWidget* w = GetDlgItem(kShiftCorrection)) {
        std::int32_t mode = 0;
        K()->GetStatus(STATUS_MODE, &mode, nullptr, nullptr);
        w->setVisible((mode & MODE_SERVICE) != 0); // service mode only
    }
    PlaceDialog(painter_, *this, false, "LaserPos");
    Show(painter_->spot_[0], painter_->spot_[1]);
    return true;
}

bool ScaleDialog::OnInitDialog() {
    PlaceDialog(painter_, *this, false, "LaserScale");
    Show();
    return true;
}

void LaserDialog::Show(double x, double y) {
    // Setting the text can raise EN_CHANGE, which OnCommand would otherwise take for typing.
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
        // The flag has to be updated before Sync(-1), which takes the direction of the shift from
        // it.
        painter_->correction_ = ui::GetCheck(GetDlgItem(kShiftCorrection)) != 0;
        painter_->Sync(-1);
        Show(painter_->spot_[0], painter_->spot_[1]);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void LaserDialog::OnOK() {
    // The edits show "%g" text with six significant digits, so 1234.567 appears as 1234.57.
    // Reading them only after typing keeps the full precision of a spot that was dragged or
    // loaded.
    if (edited_) {
        double v[2];
        const int ids[2] = {kCenterX, kCenterY};
        // Both edits are parsed before either is stored, so a bad second value leaves spot_
        // unchanged and the dialog open.
        for (int i = 0; i < 2; ++i) {
            const std::string text = ui::GetWindowText(GetDlgItem(ids[i]));
            const std::optional<double> typed = os::ReadTypedNumber(text);
            if (!typed) {
                ui::PromptService::messageBox(nullptr,
                                              ui::NamingField(GetDlgItem(ids[i]), "Please enter a number."),
                                              "Laser Position", ui::MB_OK | ui::MB_ICONERROR);
                return;
            }
            v[i] = *typed;
        }
        painter_->spot_[0] = v[0], painter_->spot_[1] = v[1];
    }
    // The position is saved before EndDialog because PlaceDialog does nothing for a dialog without
    // a window.
    PlaceDialog(painter_, *this, true, "LaserPos");
    painter_->Sync(1);
    painter_->correction_ = false;
    EndDialog(os::res::IDOK);
}

void LaserDialog::OnCancel() {
    // Makes the next draw fetch the spot from the calibration again, which drops the drags made
    // since.
    painter_->reload_ = true;
    painter_->correction_ = false;
    PlaceDialog(painter_, *this, true, "LaserPos");
    K()->UpdateObject(painter_, 0, nullptr);
    EndDialog(os::res::IDCANCEL);
}

void LaserPainter::Sync(std::int32_t k) {
    IQorSpectrometer* s = Spectrometer();
    // Objective 2 with source 1 gives e = 10, the pair shift_[20] and shift_[21]. The clamped
    // maximum, 7 + 8 * 3 = 31, ends at shift_[63].
    const std::int32_t e = PositionOf("Objective", 7) + 8 * PositionOf("VSource", 3);
    double* shift = shift_ + 2 * e;
    double laser[2] = {0, 0};
    // Without a spectrometer laser stays at 0, 0, and the spot is then the shift alone.
    if (s) s->GetVideoCalibration(nullptr, laser, nullptr, nullptr, nullptr, nullptr);
    if (k == 0) {
        correction_ = false;
        spot_[0] = laser[0] + shift[0], spot_[1] = laser[1] + shift[1];
    } else if (k < 0) {
        // Switching the correction on takes the shift out of the spot, switching it off puts it
        // back. With laser 10 and shift 2 the spot goes from 12 to 10 and back to 12.
        const double sign = correction_ ? -1 : 1;
        spot_[0] += sign * shift[0], spot_[1] += sign * shift[1];
    } else if (correction_) {
        // Moves the split between calibration and shift while their sum stays. With laser 10 and
        // shift 2, a spot entered as 9 makes the shift 3, stores 9 and shows 12 again. The shift
        // must be changed first, since the last step adds the new one.
        shift[0] += laser[0] - spot_[0], shift[1] += laser[1] - spot_[1];
        if (s) s->SetVideoCalibration(nullptr, spot_, nullptr, nullptr, nullptr);
        spot_[0] += shift[0], spot_[1] += shift[1];
        correction_ = false;
    } else {
        // The spot on screen includes the shift, so it is taken off before storing: a spot of 15
        // with shift 2 stores 13. The next Sync(0) adds it again.
        const double accepted[2] = {spot_[0] - shift[0], spot_[1] - shift[1]};
        if (s) s->SetVideoCalibration(nullptr, accepted, nullptr, nullptr, nullptr);
    }
    K()->UpdateObject(this, 0, nullptr);
}

// Multiplies the calibrated limits by entered size over rectangle size. With limits -200 and 200,
// a rectangle 50 wide and 100 entered, they become -400 and 400. Limits 0 and 2 belong to X, 1 and
// 3 to Y.
void LaserPainter::ImageScale(double sx, double sy) {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return;
    double limits[4] = {0, 0, 0, 0};
    s->GetVideoCalibration(limits, nullptr, nullptr, nullptr, nullptr, nullptr);
    // An axis whose limits are both 0 would stay 0 under any factor, so it gets a default range
    // first.
    if (limits[0] == 0 && limits[2] == 0) limits[0] = -200, limits[2] = 200;
    if (limits[1] == 0 && limits[3] == 0) limits[1] = -150, limits[3] = 150;
    const double size[2] = {std::abs(scaleRect_[0] - scaleRect_[2]), std::abs(scaleRect_[1] - scaleRect_[3])};
    const double entered[2] = {sx, sy};
    for (int i = 0; i < 4; ++i) {
        const int a = i % 2;
        // An axis is left as it is when its box is clear, when nothing was entered, or when the
        // rectangle has no extent, which would divide by zero.
        if ((scaling_ & (1u << a)) && size[a] != 0 && entered[a] != 0)
            limits[i] = limits[i] * entered[a] / size[a];
    }
    s->SetVideoCalibration(limits, nullptr, nullptr, nullptr, nullptr);
    K()->UpdateObject(this, 0, nullptr);
}

// Expresses the rectangle's two edges on the scanner's axis as fractions of the video limits. With
// limits -200 and 200 and edges at -60 and 80, the ratios are -0.3 and 0.4.
HResult LaserPainter::ScannerRatios() {
    IQorSpectrometer* s = Spectrometer();
    if (!s) return kFail;
    std::int32_t flag = 0;
    s->GetScannerAxis(nullptr, 0, 0, 0, 0, 0, 0, nullptr, &flag);
    // Selects the axis: 0 uses the X entries, 1 the Y entries. The flag starts at 0, so X is used
    // unless the spectrometer reports otherwise.
    const int a = flag ? 1 : 0;
    double limits[4] = {0, 0, 0, 0};
    s->GetVideoCalibration(limits, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The limits are divisors below. The X pair must be nonzero even when the scanner runs along
    // Y.
    if (limits[0] == 0 || limits[2] == 0 || limits[a] == 0 || limits[a + 2] == 0) return kFail;
    const double first = -(std::min(scaleRect_[a], scaleRect_[a + 2]) / limits[a]);
    const double second = std::max(scaleRect_[a], scaleRect_[a + 2]) / limits[a + 2];
    // An edge lying exactly on 0 gives no usable ratio, and nothing is stored.
    if (first == 0 || second == 0) return kFail;
    const double ratios[2] = {first, second};
    return s->SetVideoCalibration(nullptr, nullptr, nullptr, ratios, nullptr);
}

// Reads the sizes of the ticked axes. A clear axis yields 0, which ImageScale takes as leave
// alone, and its text is not parsed, so it cannot block OK. The first bad entry is reported and
// ends the reading.
bool ScaleDialog::Sizes(double* sx, double* sy) {
    const int ids[2] = {kScaleSizeX, kScaleSizeY};
    double* out[2] = {sx, sy};
    for (int i = 0; i < 2; ++i) {
        *out[i] = 0;
        if (!(painter_->scaling_ & (1u << i))) continue;
        const std::string text = ui::GetWindowText(GetDlgItem(ids[i]));
        const std::optional<double> typed = os::ReadTypedNumber(text);
        if (!typed) {
            ui::PromptService::messageBox(nullptr,
                                          ui::NamingField(GetDlgItem(ids[i]), "Please enter a number."),
                                          "Image scale", ui::MB_OK | ui::MB_ICONERROR);
            return false;
        }
        *out[i] = *typed;
    }
    return true;
}

// Rebuilds the whole dialog from the painter and the captured corners, so a size typed earlier is
// replaced each time this runs.
void ScaleDialog::Show() {
    ui::SetCheck(GetDlgItem(kScaleCheckX), (painter_->scaling_ & 1) ? 1 : 0);
    ui::SetCheck(GetDlgItem(kScaleCheckY), (painter_->scaling_ & 2) ? 1 : 0);
    GetDlgItem(kScaleSizeX)->setEnabled(painter_->scaling_ & 1);
    GetDlgItem(kScaleSizeY)->setEnabled(painter_->scaling_ & 2);
    char text[32];
    const int corners = (corner_[0] ? 1 : 0) + (corner_[1] ? 1 : 0);
    double size[2] = {std::abs(painter_->scaleRect_[0] - painter_->scaleRect_[2]),
                      std::abs(painter_->scaleRect_[1] - painter_->scaleRect_[3])};
    // Two captured corners take precedence over the rectangle: stage X positions 10 and 35 give a
    // size of 25.
    if (corners == 2)
        size[0] = std::abs(cornerX_[0] - cornerX_[1]), size[1] = std::abs(cornerY_[0] - cornerY_[1]);
    const int ids[2] = {kScaleSizeX, kScaleSizeY};
    for (int i = 0; i < 2; ++i) {
        std::snprintf(text, sizeof text, "%g", size[i]);
        // One corner alone defines no distance, so both edits are left blank until the second is
        // taken or the corners are cleared.
        ui::SetWindowText(GetDlgItem(ids[i]), corners == 1 ? std::string() : std::string(text));
    }
    ui::SetWindowText(GetDlgItem(kCorner1), corner_[0] ? "1*" : "1");
    ui::SetWindowText(GetDlgItem(kCorner2), corner_[1] ? "2*" : "2");
}

bool ScaleDialog::OnCommand(int id, int code) {
    // Everything except a button click, including edits being typed in, goes to the base class.
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    switch (id) {
    case kScaleCheckX:
    case kScaleCheckY: {
        const std::uint32_t bit = id == kScaleCheckX ? 1u : 2u;
        // The choice is kept in the painter, so it outlives this dialog and is still there when a
        // new one opens.
        painter_->scaling_ =
            ui::GetCheck(GetDlgItem(id)) ? painter_->scaling_ | bit : painter_->scaling_ & ~bit;
        Show();
        return true;
    }
    case kCorner1:
    case kCorner2: {
        const int k = id == kCorner1 ? 0 : 1;
        K()->GetMotorPosition("x", &cornerX_[k], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
        K()->GetMotorPosition("y", &cornerY_[k], nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                              nullptr, 0, nullptr);
        // Clicking the same button again replaces that corner; the other one stays.
        corner_[k] = true;
        Show();
        return true;
    }
    case kScaleClear:
        corner_[0] = corner_[1] = false;
        Show();
        return true;
    case kScaleReset:
        // Only a request: the rectangle is computed in Draw, where the drawing context supplies
        // the extent of the view.
        painter_->reset_ = 1;
        K()->UpdateObject(painter_, 0, nullptr);
        return true;
    case kScaleScanner:
        PlaceDialog(painter_, *this, true, "LaserScale");
        // Works from the rectangle and the stored limits, not from the sizes in the edits. The
        // dialog closes whether or not the ratios could be formed.
        if (Failed(painter_->ScannerRatios()))
            ui::PromptService::messageBox(nullptr,
                                          "The scanner ratios cannot be formed from the calibration.",
                                          "Image scale", ui::MB_OK | ui::MB_ICONERROR);
        EndDialog(os::res::IDOK);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void ScaleDialog::OnOK() {
    double sx = 0, sy = 0;
    // A bad number keeps the dialog open with the calibration untouched.
    if (!Sizes(&sx, &sy)) return;
    PlaceDialog(painter_, *this, true, "LaserScale");
    painter_->ImageScale(sx, sy);
    EndDialog(os::res::IDOK);
}

void ScaleDialog::OnCancel() {
    PlaceDialog(painter_, *this, true, "LaserScale");
    K()->UpdateObject(painter_, 0, nullptr);
    EndDialog(os::res::IDCANCEL);
}

// Works in a fixed order: reload the spot, paint, then see to the dialogs. The dialogs come last
// because they show the spot and the rectangle as this draw left them.
HResult LaserPainter::Draw(std::uint32_t flags, DcHandle dcHandle, Rect*, IQorObject*, void* drawing,
                           IQorObject* area, std::int32_t*) {
    auto* ctx = static_cast<display::CAreaDrawContext*>(drawing);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    if (!ctx || !dc) return kOk;
    const bool active = flags & 0x80;
    // An inactive painter reloads at every draw and so follows changes of objective, source and
    // calibration. An active one keeps the spot the operator is moving unless a cancel asked for a
    // reload.
    if (!active || reload_) {
        // Cleared before Sync, which itself requests another update, so that an active painter
        // does not reload again in that draw.
        reload_ = false;
        Sync(0);
    }
    int px = 0, py = 0;
    ctx->DataToDevice(spot_[0], spot_[1], &px, &py);
    // Pens, brushes, colours and the background mode set below last until the matching RestoreDC,
    // so no path between the two may return.
    const int saved = dc->SaveDC();
    os::LOGPEN pen;
    pen.lopnColor = 0xFF3F3F;
    os::LOGBRUSH brush;
    brush.lbColor = 0x3FFF3F;
    dc->SelectPen(pen);
    dc->SelectBrush(brush);
    if (active && mode_ == 0) {
        // The leader line is drawn first, so the spot covers its lower end.
        dc->MoveTo(px, py);
        dc->LineTo(px + 30, py - 30);
    }
    // The right and bottom edges are exclusive, as in GDI, so +5 centres a 9 pixel spot on px, py.
    dc->Ellipse(px - 4, py - 4, px + 5, py + 5);
    if (active && mode_ == 1) {
        const std::uint32_t objective = static_cast<std::uint32_t>(PositionOf("Objective", 7));
        // Another objective changes the field of view, so the rectangle is laid out afresh.
        if (objective != objective_) objective_ = objective, reset_ = 1;
        if (reset_) {
            reset_ = 0;
            double tl[5] = {}, br[5] = {};
            ctx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
            // The corners are sorted because an axis may run in either direction across the
            // screen.
            const double x0 = std::min(tl[0], br[0]), x1 = std::max(tl[0], br[0]);
            const double y0 = std::min(tl[1], br[1]), y1 = std::max(tl[1], br[1]);
            // The middle third: a view from -150 to 150 gives edges at -50 and 50.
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
        // Device coordinates can be reversed against data coordinates, so the corners are sorted
        // again; the +1 takes in the exclusive edge.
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
            // Refreshed only when the spot has moved since the last draw; otherwise a plain
            // repaint would wipe out a number being typed.
            if (shown_[0] != spot_[0] || shown_[1] != spot_[1]) dialog_->Show(spot_[0], spot_[1]);
        } else if (openMark_) {
            dialog_ = std::make_unique<LaserDialog>(this);
            // A dialog that could not be created is dropped, so DialogOpen does not meet a
            // half-made one.
            if (!dialog_->Create(true)) dialog_.reset();
        } else if (area) {
            // The operator closed the dialog: the painter steps back.
            std::uint32_t* activeIndex = nullptr;
            if (Succeeded(K()->GetParam(area, "Active", &activeIndex, PARAM_UINT32, nullptr, nullptr, 0)) &&
                activeIndex)
                *activeIndex = 1024;
            K()->UpdateObject(area, 1, nullptr);
        }
        // Cleared also when the dialog was already open, so a click made meanwhile does not reopen
        // it after it is closed.
        openMark_ = false;
        shown_[0] = spot_[0], shown_[1] = spot_[1];
    } else if (active && mode_ == 1) {
        const bool open = scaleDialog_ && scaleDialog_->window() && !scaleDialog_->ended();
        const double size[2] = {std::abs(scaleRect_[0] - scaleRect_[2]),
                                std::abs(scaleRect_[1] - scaleRect_[3])};
        if (open) {
            // The same guard as for the spot: typed sizes survive repaints as long as the
            // rectangle keeps its size.
            if (size[0] != shownSize_[0] || size[1] != shownSize_[1]) scaleDialog_->Show();
        } else if (scaleMark_) {
            scaleDialog_ = std::make_unique<ScaleDialog>(this);
            if (!scaleDialog_->Create(true)) scaleDialog_.reset();
        }
        scaleMark_ = false;
        shownSize_[0] = size[0], shownSize_[1] = size[1];
    }
    if (!active) {
        // Once the painter is inactive both dialogs go, and the marks are set so that the next
        // activation opens the one for its mode.
        dialog_.reset();
        scaleDialog_.reset();
        openMark_ = scaleMark_ = true;
    }
    return kOk;
}

namespace {
// A visible child control of a dialog template.
os::res::DialogControl VisibleChild(int id, os::res::ControlKind kind, std::string caption,
                                    os::res::DialogRect r, std::uint32_t style = 0) {
    return os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}
} // namespace

// The ids must be the ones LaserDialog looks up. The shift check box is created visible and then
// hidden by OnInitDialog outside service mode.
os::res::DialogTemplate LaserTemplate() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kLaserDialog;
    t.caption = "Laser Position";
    t.width = 150;
    t.height = 84;
    t.controls = {
        VisibleChild(static_cast<int>(IDC_STATIC), ControlKind::Static, "Center X", {6, 8, 40, 10}),
        VisibleChild(kCenterX, ControlKind::Edit, "", {50, 6, 60, 14}, ES_AUTOHSCROLL),
        VisibleChild(static_cast<int>(IDC_STATIC), ControlKind::Static, "Center Y", {6, 26, 40, 10}),
        VisibleChild(kCenterY, ControlKind::Edit, "", {50, 24, 60, 14}, ES_AUTOHSCROLL),
        VisibleChild(kShiftCorrection, ControlKind::CheckBox, "Video shift correction", {6, 44, 120, 12}),
        VisibleChild(IDOK, ControlKind::Button, "OK", {20, 62, 50, 14}, BS_DEFPUSHBUTTON),
        VisibleChild(IDCANCEL, ControlKind::Button, "Cancel", {80, 62, 50, 14})};
    return t;
}

// "Scale XY" carries IDOK, so its click goes through the default case of ScaleDialog::OnCommand to
// the base class. Both size edits must stay in the template, because Show uses them without a null
// check.
os::res::DialogTemplate ScaleTemplate() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kScaleDialog;
    t.caption = "Image scale";
    t.width = 200;
    t.height = 110;
    t.controls = {VisibleChild(kScaleCheckX, ControlKind::CheckBox, "Size X", {6, 8, 50, 12}),
                  VisibleChild(kScaleSizeX, ControlKind::Edit, "", {60, 6, 60, 14}, ES_AUTOHSCROLL),
                  VisibleChild(kScaleCheckY, ControlKind::CheckBox, "Size Y", {6, 26, 50, 12}),
                  VisibleChild(kScaleSizeY, ControlKind::Edit, "", {60, 24, 60, 14}, ES_AUTOHSCROLL),
                  VisibleChild(static_cast<int>(IDC_STATIC), ControlKind::Static,
                               "Move stage to corner and click button", {6, 44, 150, 10}),
                  VisibleChild(kCorner1, ControlKind::Button, "1", {6, 56, 24, 14}),
                  VisibleChild(kCorner2, ControlKind::Button, "2", {34, 56, 24, 14}),
                  VisibleChild(kScaleClear, ControlKind::Button, "Clear", {62, 56, 40, 14}),
                  VisibleChild(kScaleReset, ControlKind::Button, "Reset", {106, 56, 40, 14}),
                  VisibleChild(IDOK, ControlKind::Button, "Scale XY", {6, 88, 50, 14}, BS_DEFPUSHBUTTON),
                  VisibleChild(kScaleScanner, ControlKind::Button, "Scanner", {62, 88, 50, 14}),
                  VisibleChild(IDCANCEL, ControlKind::Button, "Cancel", {118, 88, 50, 14})};
    return t;
}

// Returns null when memory runs out instead of throwing. Nothing here keeps the pointer, so the
// object belongs to the caller.
IQorObject* MakeLaserPainter() {
    return new (std::nothrow) LaserPainter();
}

} // namespace qor::video
