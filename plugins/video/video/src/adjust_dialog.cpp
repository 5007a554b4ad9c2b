// The adjust-scale dialog (10031): the stage size the video image spans and the scanner range,
// old and new. Apply resizes "VideoLimits" about their centre and sets the scanner ratios; Cancel
// after an Apply puts back what was current when the dialog last refreshed.
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/typed_number.h"
#include "qor/ui/dialog.h"
#include "qor/ui/field_label.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "video.h"

namespace qor::video {

namespace {
using namespace os::res;

// Each value has an Old field that only shows it and a New field that takes input; Show, Apply and
// AdjustTemplate must agree on these ids.
constexpr int kOldX = 10003, kNewX = 10004, kOldY = 10006, kNewY = 10007;
constexpr int kOldFrom = 10009, kNewFrom = 10010, kOldTo = 10012, kNewTo = 10013, kApply = 10022;

DialogControl Ctl(std::uint32_t id, ControlKind kind, std::string caption, DialogRect r,
                  std::uint32_t style = 0) {
    return qor::os::res::MakeControl(id, kind, std::move(caption), r, style | WS_VISIBLE | WS_CHILD);
}

// %g keeps six significant digits, so 1234.5678 shows as 1234.57; Show writes this text into the
// New fields and Apply reads it back from there.
std::string Number(double v) {
    if (v == 0) v = 0; // no "-0"
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// limits_ and scanner_ hold the values last read from the Spectrometer, not those last applied.
// Apply computes from them without changing them, so they serve both as the base of the next Apply
// and as what Cancel restores. limits_ is laid out as X, Y, X, Y: entries 0 and 2 span the stage
// in X, 1 and 3 in Y.
class AdjustScaleDialog : public ui::Dialog {
public:
    explicit AdjustScaleDialog(IQorObject* owner)
        : ui::Dialog(sdk::ThisModule(), kAdjustDialog, nullptr), owner_(owner) {}

    // The Spectrometer's values changed behind the dialog: remember and show them.
    void Refresh() {
        double limits[4], scanner[2];
        std::int32_t axis = 0;
        if (!Read(limits, scanner, &axis)) return;
        // Filling the fields again would wipe out what the user is typing, so unchanged values
        // leave the dialog alone.
        if (std::equal(limits, limits + 4, limits_) && std::equal(scanner, scanner + 2, scanner_) &&
            axis == axis_)
            return;
        std::copy_n(limits, 4, limits_);
        std::copy_n(scanner, 2, scanner_);
        axis_ = axis;
        Show();
    }
    bool OnCommand(int id, int code) override {
        // Only an edit made by the user counts as a change. Show writes the same fields, and
        // showing_ keeps its writes from marking them.
        if ((id == kNewFrom || id == kNewTo) && code == ui::EN_CHANGE) {
            (id == kNewFrom ? fromChanged_ : toChanged_) = !showing_;
            return true;
        }
        if (id == kApply && code == ui::BN_CLICKED) {
            Apply();
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        PlaceDialog(owner_, *this, false, "AdjustScale");
        Read(limits_, scanner_, &axis_);
        Show();
        return true;
    }
    void OnOK() override {
        // A field that is no number makes Apply return false, and the dialog stays open for
        // correction.
        if (Apply()) EndDialog(IDOK);
    }
    void OnCancel() override {
        // Without an Apply there is nothing to undo, and the Spectrometer is not touched.
        if (applied_)
            if (IQorSpectrometer* s = Spectrometer())
                s->SetVideoCalibration(limits_, nullptr, nullptr, scanner_, nullptr);
        PlaceDialog(owner_, *this, true, "AdjustScale");
        EndDialog(IDCANCEL);
    }

private:
    // Returns false when there is no Spectrometer or its calibration cannot be read; Refresh then
    // keeps the values it had.
    static bool Read(double* limits, double* scanner, std::int32_t* axis) {
        IQorSpectrometer* s = Spectrometer();
        if (!s || Failed(s->GetVideoCalibration(limits, nullptr, nullptr, scanner, nullptr, nullptr)))
            return false;
        // The flag becomes exactly 0 or 1 because axis_ is used as an index: 0 picks limits 0 and
        // 2, 1 picks limits 1 and 3.
        std::int32_t flag = 0;
        s->GetScannerAxis(nullptr, 0, 0, 0, 0, 0, 0, nullptr, &flag);
        *axis = flag ? 1 : 0;
        return true;
    }
    void Show() {
        showing_ = true;
        // The stage sizes are distances between opposite limits, while each scanner value is one
        // limit's distance from zero times its ratio: a limit of -200 with ratio 0.5 shows 100.
        const double values[4] = {std::abs(limits_[0] - limits_[2]), std::abs(limits_[1] - limits_[3]),
                                  std::abs(limits_[axis_]) * scanner_[0],
                                  std::abs(limits_[axis_ + 2]) * scanner_[1]};
        const int old[4] = {kOldX, kOldY, kOldFrom, kOldTo}, fresh[4] = {kNewX, kNewY, kNewFrom, kNewTo};
        for (int i = 0; i < 4; ++i) {
            ui::SetWindowText(GetDlgItem(old[i]), Number(values[i]));
            ui::SetWindowText(GetDlgItem(fresh[i]), Number(values[i]));
        }
        // The New fields now equal the Old ones, so neither scanner ratio has to be recomputed
        // until the user edits its field.
        fromChanged_ = toChanged_ = false;
        showing_ = false;
    }
    // Stores the New values and tells whether it could. OK and the Apply button both come through
    // here.
    bool Apply() {
        double fresh[4];
        const int ids[4] = {kNewX, kNewY, kNewFrom, kNewTo};
        // All four fields are read before anything is written, so one bad entry leaves the painter
        // and the Spectrometer as they were.
        for (int i = 0; i < 4; ++i) {
            const std::string text = ui::GetWindowText(GetDlgItem(ids[i]));
            const std::optional<double> v = os::ReadTypedNumber(text);
            if (!v) {
                ui::PromptService::messageBox(nullptr,
                                              ui::NamingField(GetDlgItem(ids[i]), "Please enter a number."),
                                              "Adjust scale", ui::MB_OK | ui::MB_ICONERROR);
                return false;
            }
            fresh[i] = *v;
        }
        double limits[4];
        std::copy_n(limits_, 4, limits);
        for (int k = 0; k < 2; ++k) {
            const double e = limits[k + 2] - limits[k];
            // Limits that coincide have no extent to scale, and the division below would be by
            // zero.
            if (e == 0) continue;
            // Half the difference in size comes off each end, which keeps the centre. Limits 0 and
            // 384 with 192 typed give d = 96, so 96 and 288. The sign of e carries over, so
            // reversed limits 384 and 0 become 288 and 96 and stay reversed.
            const double d = e * (1 - std::abs(fresh[k] / e)) / 2;
            limits[k] += d, limits[k + 2] -= d;
        }
        if (IQorObject* laser = LookupObj("Painter.Laser")) {
            double* rect = nullptr;
            if (Succeeded(K()->GetParam(laser, "ScaleRect", &rect, PARAM_DOUBLE, nullptr, nullptr, 0)) &&
                rect) {
                // The typed scanner values go in as they stand, edited or not, at the same two
                // indexes the scanner axis uses in the limits.
                rect[axis_] = fresh[2], rect[axis_ + 2] = fresh[3];
                K()->UpdateObject(laser, 0, nullptr);
            }
        }
        double scanner[2] = {scanner_[0], scanner_[1]};
        // The ratio is taken against the resized limit, reversing the product in Show: a limit now
        // at -50 with 25 typed gives 0.5. An unedited field keeps its exact old ratio rather than
        // one derived from rounded text, and a limit of zero is skipped because it cannot be
        // divided by.
        if (fromChanged_ && limits[axis_] != 0) scanner[0] = fresh[2] / std::abs(limits[axis_]);
        if (toChanged_ && limits[axis_ + 2] != 0) scanner[1] = fresh[3] / std::abs(limits[axis_ + 2]);
        if (IQorSpectrometer* s = Spectrometer())
            s->SetVideoCalibration(limits, nullptr, nullptr, scanner, nullptr);
        PlaceDialog(owner_, *this, true, "AdjustScale");
        applied_ = true;
        return true;
    }

    IQorObject* owner_;
    double limits_[4] = {}, scanner_[2] = {};
    std::int32_t axis_ = 0;
    bool fromChanged_ = false, toChanged_ = false, showing_ = false, applied_ = false;
};

} // namespace

// The id has to match the one AdjustScaleDialog hands to its base class.
os::res::DialogTemplate AdjustTemplate() {
    DialogTemplate t;
    t.id = kAdjustDialog;
    t.caption = "Adjust scale";
    t.width = 170;
    t.height = 110;
    t.controls = {
        Ctl(IDC_STATIC, ControlKind::Static, "Old", {62, 4, 40, 10}),
        Ctl(IDC_STATIC, ControlKind::Static, "New", {112, 4, 40, 10}),
        Ctl(IDC_STATIC, ControlKind::Static, "Stage X", {6, 18, 50, 10}),
        Ctl(kOldX, ControlKind::Edit, "", {60, 16, 46, 14}, ES_READONLY),
        Ctl(kNewX, ControlKind::Edit, "", {110, 16, 46, 14}, ES_AUTOHSCROLL),
        Ctl(IDC_STATIC, ControlKind::Static, "Stage Y", {6, 36, 50, 10}),
        Ctl(kOldY, ControlKind::Edit, "", {60, 34, 46, 14}, ES_READONLY),
        Ctl(kNewY, ControlKind::Edit, "", {110, 34, 46, 14}, ES_AUTOHSCROLL),
        Ctl(IDC_STATIC, ControlKind::Static, "Scanner from", {6, 54, 50, 10}),
        Ctl(kOldFrom, ControlKind::Edit, "", {60, 52, 46, 14}, ES_READONLY),
        Ctl(kNewFrom, ControlKind::Edit, "", {110, 52, 46, 14}, ES_AUTOHSCROLL),
        Ctl(IDC_STATIC, ControlKind::Static, "Scanner to", {6, 72, 50, 10}),
        Ctl(kOldTo, ControlKind::Edit, "", {60, 70, 46, 14}, ES_READONLY),
        Ctl(kNewTo, ControlKind::Edit, "", {110, 70, 46, 14}, ES_AUTOHSCROLL),
        Ctl(IDOK, ControlKind::Button, "OK", {6, 90, 46, 14}, BS_DEFPUSHBUTTON),
        Ctl(IDCANCEL, ControlKind::Button, "Cancel", {60, 90, 46, 14}),
        Ctl(kApply, ControlKind::Button, "Apply", {112, 90, 46, 14}),
    };
    return t;
}

// An open dialog is brought to the front with its entries intact; one that has ended is replaced
// by a new one.
void ShowAdjustDialog(std::unique_ptr<ui::Dialog>& dialog, IQorObject* owner) {
    if (dialog && dialog->window() && !dialog->ended()) {
        dialog->window()->show();
        dialog->window()->raise();
        return;
    }
    dialog = std::make_unique<AdjustScaleDialog>(owner);
    // A dialog that could not be created is dropped, so the next call starts afresh.
    if (!dialog->Create(true)) dialog.reset();
}

void RefreshAdjustDialog(ui::Dialog* dialog) {
    // The cast holds only for a dialog made by ShowAdjustDialog; a null or ended one is ignored.
    if (dialog && dialog->window() && !dialog->ended()) static_cast<AdjustScaleDialog*>(dialog)->Refresh();
}

} // namespace qor::video
