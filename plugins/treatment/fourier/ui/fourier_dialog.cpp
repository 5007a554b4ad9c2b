// Dialog 22000 "Fourier": the area "Forier" with the transform, the limit, the apodisation and
// the filter; Go filters again, OK keeps the result, Cancel returns the data to its state
// before the transform.
#include "fourier_dialog.h"

#include <QWidget>
#include <memory>

#include "fourier_commander.h"
#include "qor/display/display.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/treatment/fourier.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dc.h"

#include <cmath>
#include <numbers>

namespace qor::fourier {

namespace {

namespace res = qor::os::res;
using namespace qor::treatment::kit;

// Runs a modeless dialog that edits the transform settings of a FourierCommander and draws the
// matching curves. DoDataExchange moves limit, apodisation and filter between the controls and the
// commander, and OnCommand calls FilterAgain once that exchange has succeeded. The commander
// reaches the dialog through the hooks Open, Reload and Forget, which InstallFourierDialog hands
// over. Dialog and commander hold plain pointers to each other, so each side has to be cleared
// when the other goes. FourierPainter does not touch the dialog and reads the same settings as
// kernel parameters.
constexpr int kGo = 22000, kHelp = 22001, kData = 22003, kOptions = 22004, kLimit = 22005, kApod = 22007,
              kFilter = 22010;

IHostKernel* K() {
    return sdk::Kernel();
}

// Built once, on the first call, and kept for the life of the program, because every dialog is
// constructed with a pointer to it. The order of the combo entries matters: DoDataExchange stores
// the entry's index in fourMode, and the painter compares that number with the treatment
// constants.
const res::DialogTemplate& Template() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(22000, "Fourier", "Fourier", 300, 200);
        d.controls = {
            Control(res::ControlKind::GroupBox, kData, "Fourier Data", 4, 4, 292, 140, res::BS_GROUPBOX),
            Control(res::ControlKind::GroupBox, kOptions, "Options", 4, 148, 220, 48, res::BS_GROUPBOX),
            Label("Limit", 10, 162, 24, 22006),
            Edit(kLimit, 36, 160, 40),
            Label("Apod.", 82, 162, 24, 22008),
            Combo(kApod, 108, 160, 50, {"No", "Line", "Sqrt", "Cos"}),
            Label("Filter", 10, 180, 24, 22009),
            Combo(kFilter, 36, 178, 50, {"No", "Traffic"}),
            Button(kGo, "Go", 170, 160, 48),
            Button(kHelp, "Help", 170, 178, 48),
            Button(res::IDOK, "OK", 232, 152, 60),
            Button(res::IDCANCEL, "Cancel", 232, 172, 60)};
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(Template);

// The commander is not owned and may be null after Forget, so the handlers test c_ before they use
// it. The area is owned and is released exactly once, whichever way the dialog ends.
class FourierDialog : public ui::Dialog {
public:
    explicit FourierDialog(FourierCommander& c) : ui::Dialog(&Template(), nullptr), c_(&c) {}
    ~FourierDialog() override { ReleaseArea(); }
    void Forget() { c_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_) return ui::Dialog::OnCommand(id, code);
        // A new choice in a combo filters at once, while a typed limit waits for Go or OK. If the
        // exchange fails, nothing is filtered and the message still counts as handled.
        if (code == ui::CBN_SELCHANGE && (id == kApod || id == kFilter)) {
            if (UpdateData(true)) c_->FilterAgain(false);
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kGo:
            if (UpdateData(true)) c_->FilterAgain(true);
            return true;
        case kHelp:
            K()->ShowHelp(0, "Fourier", 0, 0);
            return true;
        case kData:
            if (area_) K()->SetActiveArea(area_);
            return true;
        case res::IDOK:
            // A limit that fails the exchange keeps the dialog open, with the commander's settings
            // unchanged.
            if (!UpdateData(true)) return true;
            // This needs the window handle, so it has to come before Close destroys the window.
            K()->PlaceWindow(c_, ui::toHandle(window()), 1, nullptr);
            Close();
            return true;
        case res::IDCANCEL:
            c_->Cancel();
            Close();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }
    void Reload() { UpdateData(false); }
    IQorObject* area() const { return area_; }
    QWidget* areaWindow() const { return areaWindow_; }

protected:
    // A failure to create the area does not stop the dialog: it opens without the picture, and
    // areaWindow_ stays null.
    bool OnInitDialog() override {
        // the area "Forier" inside the group "Fourier Data"
        if (Succeeded(
                K()->CreateObject("Area", "Forier", &area_, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
            area_) {
            void* child = nullptr;
            if (Succeeded(area_->Properties(ui::toHandle(window()), 256, &child)) && child)
                if (QWidget* w = ui::toWidget(child); w && GetDlgItem(kData)) {
                    const QRect g = GetDlgItem(kData)->geometry();
                    // The larger inset at the top leaves room for the title of the group. A group
                    // of 300 by 150 pixels gives the area 288 by 128.
                    w->setGeometry(g.adjusted(6, 16, -6, -6));
                    w->show();
                    areaWindow_ = w;
                }
        }
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        // The exchange works on local copies, so a failed or out of range entry leaves the
        // commander as it was.
        int apod = c_->fourMode[0], filter = c_->fourMode[1];
        double limit = c_->fourLimit;
        dx.CBIndex(kApod, apod);
        dx.CBIndex(kFilter, filter);
        dx.Text(kLimit, limit);
        dx.MinMax(kLimit, limit, 0.0, 100.0);
        if (dx.saving() && !dx.failed()) {
            // A negative index means that no entry is selected, and the previous mode is then
            // kept.
            if (apod >= 0) c_->fourMode[0] = apod;
            if (filter >= 0) c_->fourMode[1] = filter;
            c_->fourLimit = limit;
        }
    }
    // Covers a window destroyed by another route than the OK and Cancel buttons, so that the
    // commander does not keep a pointer to a closed dialog.
    void OnDestroy() override {
        if (c_) {
            c_->Closed();
            c_->dialog = nullptr;
        }
        ReleaseArea();
        ui::Dialog::OnDestroy();
    }

private:
    void Close() {
        if (c_) {
            c_->Closed();
            c_->dialog = nullptr;
        }
        ReleaseArea();
        DestroyWindow();
    }
    // Clearing the pointer makes repeated calls harmless: Close, OnDestroy and the destructor all
    // come through here.
    void ReleaseArea() {
        if (area_) K()->DestroyObject(area_);
        area_ = nullptr;
    }
    FourierCommander* c_;
    IQorObject* area_ = nullptr;
    QWidget* areaWindow_ = nullptr;
};

// Owns the open dialogs. The commander holds only a plain pointer, so without this holder a dialog
// would die at the end of Open.
ModelessDialogs<FourierDialog>& Dialogs() {
    static ModelessDialogs<FourierDialog> all;
    return all;
}

// Shows the dialog that is already open, or creates one. Without a running user interface it does
// nothing, so the commander can work without windows.
void Open(FourierCommander& c) {
    if (!ui::UiApp::instance()) return;
    auto* d = static_cast<FourierDialog*>(c.dialog);
    if (d && d->window()) {
        ui::ShowWindow(d->window(), true);
        return;
    }
    auto dialog = std::make_unique<FourierDialog>(c);
    // Set before Create, so the commander already knows its dialog while the window is being
    // initialised. It is taken back if Create fails, since the dialog is then deleted on return.
    c.dialog = dialog.get();
    if (!dialog->Create(true)) {
        c.dialog = nullptr;
        return;
    }
    // The area exists only after Create, because OnInitDialog makes it.
    c.area = dialog->area();
    Dialogs().Keep(std::move(dialog));
}

void Reload(FourierCommander& c) {
    if (FourierDialog* d = Dialogs().Shown(c.dialog)) d->Reload();
}

void Forget(FourierCommander& c) {
    Dialogs().Forget(c.dialog);
}

} // namespace

void InstallFourierDialog() {
    SetFourierDialogHooks({&Open, &Reload, &Forget});
}

// Fails only if the mode cannot be read. Without a device context, rectangle or drawing context it
// returns success and draws nothing.
HResult FourierPainter::Draw(std::uint32_t, DcHandle dcHandle, Rect* rect, IQorObject*, void* drawing,
                             IQorObject*, std::int32_t*) {
    std::int32_t* mode = nullptr;
    HResult r = K()->GetParam(nullptr, "FourMode", &mode, PARAM_INT32, nullptr, nullptr, 0);
    if (Failed(r) || !mode) return Failed(r) ? r : kFail;
    if (!dcHandle || !drawing || !rect) return kOk;
    double l = 50;
    double* limits = nullptr;
    if (Succeeded(K()->GetParam(nullptr, "FourLimits", &limits, PARAM_DOUBLE, nullptr, nullptr, 0)) && limits)
        l = limits[0];
    // The curves below divide by the limit, so zero has to leave here.
    if (l == 0) return kOk;
    auto* context = static_cast<display::CAreaDrawContext*>(drawing);
    double tl[5] = {}, br[5] = {};
    context->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
    // Taking the larger end makes the height independent of the direction of the axis. A scale
    // from 200 down to 0 gives 190.
    const double top = 0.95 * std::max(tl[1], br[1]);
    os::LOGPEN pens[2] = {};
    pens[0].lopnColor = 0x00FF00;
    pens[1].lopnColor = 0xFF0000;
    context->SelectTools(&pens[0], nullptr, nullptr, nullptr);
    auto* dc = static_cast<ui::DC*>(dcHandle);
    const std::int32_t apodisation = mode[0], filter = mode[1];
    // A straight line needs only its two ends, from full height at zero to nothing at the limit.
    // The curved windows are plotted point by point below.
    if (apodisation == treatment::kApodLine) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        context->DataToDevice(l, 0, &x0, &y0);
        context->DataToDevice(0, top, &x1, &y1);
        dc->MoveTo(x0, y0);
        dc->LineTo(x1, y1);
    }
    const int from = std::min(rect->left, rect->right), width = std::abs(rect->right - rect->left);
    // The first pass draws a curved apodisation with the green pen selected above, the second the
    // filter in blue.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0 && apodisation != treatment::kApodSqrt && apodisation != treatment::kApodCos) continue;
        if (pass == 1) {
            if (filter != treatment::kFilterTraffic) break;
            context->SelectTools(&pens[1], nullptr, nullptr, nullptr);
        }
        bool first = true;
        for (int px = from; px < from + width; ++px) {
            double x = 0, y = 0;
            context->DeviceToData(&x, &y, px, 0);
            // Only the part between zero and the limit is drawn. With a limit of 50, the middle at
            // 25 lies at 0.25 of the height for Sqrt and at about 0.71 for Cos.
            if (x < 0 || x > l) continue;
            if (pass == 0)
                y = apodisation == treatment::kApodSqrt ? top * std::pow((l - x) / l, 2)
                                                        : top * std::cos(std::numbers::pi * x / (2 * l));
            else
                y = top * treatment::TrafficWeight(-0.01 * x);
            int qx = 0, qy = 0;
            context->DataToDevice(x, y, &qx, &qy);
            if (first)
                dc->MoveTo(qx, qy);
            else
                dc->LineTo(qx, qy);
            first = false;
        }
    }
    // Reached on every path that has selected a pen, since the early returns all come before the
    // first SelectTools.
    context->RestoreTools();
    return kOk;
}

QWidget* FourierDialogWindow(FourierCommander& c) {
    auto* d = static_cast<FourierDialog*>(c.dialog);
    return d ? d->window() : nullptr;
}

QWidget* FourierAreaWindow(FourierCommander& c) {
    auto* d = static_cast<FourierDialog*>(c.dialog);
    // The window is tested first because areaWindow_ keeps its value after the area has been
    // released.
    return d && d->window() ? d->areaWindow() : nullptr;
}

} // namespace qor::fourier
