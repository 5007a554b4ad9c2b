// Dialog 16000 "Baseline": the four treatments through "Process.Treater", Clear, Copy and Paste
// of the active data's baseline, and its settings (Type, Degree, Attach, the pen).
#include "baseline_dialog.h"

#include <QWidget>
#include <memory>

#include "baseline.h"
#include "qor/display/display.h"
#include "qor/os/resources.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::baseline {

namespace res = qor::os::res;
namespace kit = qor::treatment::kit;

namespace {

// kClear has the same number as the dialog template, 16000. The two do not clash: one is passed as
// a control id, the other as the template's id.
constexpr int kClear = 16000, kConvert = 16001, kAuto = 16002, kSub = 16003, kDegree = 16008, kType = 16009,
              kAttach = 16010, kFit = 16012, kPen = 16013, kHelp = 16014, kCopy = 16015, kPaste = 16016;
constexpr int kClose = 8; // IDCLOSE
constexpr std::uint32_t kPlaceSave = 1;

// Built once, on the first call, and shared from then on. The dialog is created from this object
// and UpdateControls walks its control list, so a control added here with a non-zero id also falls
// under the enabling rules there.
const res::DialogTemplate& Template() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = kit::NewTemplate(16000, "Baseline", "Baseline", 190, 128);
        auto button = [&](int id, const char* text, int x, int y) {
            d.controls.push_back(kit::Button(id, text, x, y));
        };
        button(kAuto, "Auto", 4, 4);
        button(kFit, "Fit", 48, 4);
        button(kSub, "Sub", 92, 4);
        button(kConvert, "Convert", 136, 4);
        button(kClear, "Clear", 4, 22);
        button(kCopy, "Copy", 48, 22);
        button(kPaste, "Paste", 92, 22);
        d.controls.push_back(
            kit::Control(res::ControlKind::GroupBox, 0, "Options", 4, 40, 182, 66, res::BS_GROUPBOX));
        d.controls.push_back(kit::Label("Type", 10, 54, 40));
        // The order of the items is part of the data: DoDataExchange stores the selected index
        // itself as the setting. Lines is therefore type 0 and Polynom type 1, and in the Degree
        // list the index equals the degree shown.
        d.controls.push_back(kit::Combo(kType, 54, 52, 50, {"Lines", "Polynom"}));
        d.controls.push_back(kit::Label("Degree", 10, 70, 40));
        d.controls.push_back(kit::Combo(kDegree, 54, 68, 50, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
        d.controls.push_back(kit::Label("Attach", 10, 86, 40));
        d.controls.push_back(kit::Combo(kAttach, 54, 84, 50, {"No", "Yes"}));
        d.controls.push_back(kit::Label("Style", 118, 54, 30));
        d.controls.push_back(kit::Button(kPen, "Pen1", 110, 66, 60));
        button(kHelp, "Help", 92, 110);
        button(kClose, "Close", 136, 110);
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(Template);

IQorObject* ActiveData() {
    return kit::ActiveData(K());
}

// Null stands for no data as well as for a failed lookup, so callers need just one test before
// they use the baseline.
IQorBaseline* BaselineOf(IQorObject* data) {
    IQorObject* b = nullptr;
    if (!data || Failed(K()->LookupObject("Baseline", nullptr, nullptr, &b, data, nullptr))) return nullptr;
    return static_cast<IQorBaseline*>(b);
}

class BaselineDialog : public ui::Dialog {
public:
    explicit BaselineDialog(BaselineCommander& c) : ui::Dialog(&Template(), nullptr), c_(&c) {}
    // Cuts the link to the commander. After this OnCommand leaves everything to the base class and
    // DoDataExchange returns at once.
    void Forget() { c_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_) return ui::Dialog::OnCommand(id, code);
        if (code == ui::CBN_SELCHANGE && (id == kType || id == kDegree || id == kAttach)) {
            // The combo boxes also report the selections made while they are filled and loaded:
            // only the operator's choices are taken.
            if (ready_ && !loading_) UpdateData(true);
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kAuto:
            // The number given to Run is the function handed to the treater: 0 Auto, 1 Fit, 2 Sub,
            // 3 Convert.
            return Run(0);
        case kFit:
            return Run(1);
        case kSub:
            return Run(2);
        case kConvert:
            return Run(3);
        case kClear:
            c_->Clear(ActiveData());
            return true;
        case kCopy:
            c_->Copy(ActiveData());
            return true;
        case kPaste:
            c_->Paste(ActiveData());
            return true;
        case kHelp:
            K()->ShowHelp(0, "Baseline", 0, 0);
            return true;
        case kClose:
            // The settings are taken first, and the dialog stays open when that fails. The
            // window's place must be saved before Close(), which destroys the window.
            if (!UpdateData(true)) return true;
            K()->PlaceWindow(c_, ui::toHandle(window()), kPlaceSave, nullptr);
            Close();
            return true;
        case res::IDOK:
            UpdateData(true);
            return true;
        default:
            return kit::CancelOrDefault(*this, id, code, [this] { Close(); });
        }
    }

    // Enabling by the state of the active data (the idle hook).
    void UpdateControls() {
        IQorObject* data = ActiveData();
        IQorObject* area = nullptr;
        // Both data and an active area are needed. Without them every control with an id is
        // disabled, except Close and Help, which the loop passes over.
        const bool active = data && Succeeded(K()->GetActiveArea(&area, nullptr)) && area;
        IQorBaseline* b = BaselineOf(data);
        float* points = nullptr;
        std::int32_t count = 0;
        if (b) b->GetPoints(&points, &count);
        for (const auto& c : Template().controls) {
            const int id = static_cast<int>(c.id);
            if (id == 0 || id == kClose || id == kHelp) continue;
            bool on = active;
            // These three work on existing points. With a count of 0, which is also the value when
            // there is no baseline, they are off while Auto and Fit stay on.
            if (id == kClear || id == kConvert || id == kSub) on = active && count > 0;
            // Copy asks for a baseline object but not for points, so a baseline with a count of 0
            // can still be copied.
            if (id == kCopy) on = active && b;
            if (id == kPaste) on = active && c_ && c_->Copied();
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, on);
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        const bool ok = ui::Dialog::OnInitDialog();
        // Set only after the base class has run its initialisation, so that selection reports
        // arriving during it are ignored by OnCommand.
        ready_ = true;
        return ok;
    }
    // Moves the settings between the baseline of the active data, the commander and the controls.
    // Loading goes from baseline to commander to controls; saving goes the other way. The
    // commander thus holds the current values in both directions, and it alone holds them when the
    // data has no baseline.
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        IQorBaseline* b = BaselineOf(ActiveData());
        // The undo states come before any change, so a failure here leaves commander and baseline
        // as they were. The baseline's state is saved only if there is one, the commander's in
        // either case. Run() switches this step off through recordUndo_.
        if (dx.saving() && recordUndo_ &&
            ((b && Failed(K()->SaveUndoState(b, nullptr, 1, 0))) ||
             Failed(K()->SaveUndoState(c_, nullptr, 0, 0)))) {
            dx.Fail(kDegree, "The settings were not changed: the state for Undo could not be saved.");
            return;
        }
        // The baseline's own parameters replace the commander's, so the dialog follows the active
        // data. Without a baseline the commander's last values are shown.
        if (!dx.saving() && b) {
            std::int32_t type = 0, attach = 0, degree = 0;
            b->GetParams(&type, &attach, &degree);
            c_->type = static_cast<std::uint32_t>(type);
            c_->attach = static_cast<std::uint32_t>(attach);
            c_->degree = static_cast<std::uint32_t>(degree);
        }
        int degree = static_cast<int>(c_->degree), type = static_cast<int>(c_->type),
            attach = static_cast<int>(c_->attach);
        // Raised only while the combo boxes are being loaded. Otherwise a selection set by the
        // program would come back through OnCommand as an operator's choice and start a save.
        loading_ = !dx.saving();
        dx.CBIndex(kDegree, degree);
        dx.CBIndex(kType, type);
        dx.CBIndex(kAttach, attach);
        loading_ = false;
        if (dx.saving()) {
            // A negative index means no selection and keeps the old value: with degree 3 in the
            // commander, an index of -1 leaves it at 3.
            if (degree >= 0) c_->degree = static_cast<std::uint32_t>(degree);
            if (type >= 0) c_->type = static_cast<std::uint32_t>(type);
            if (attach >= 0) c_->attach = static_cast<std::uint32_t>(attach);
            if (b) {
                const std::int32_t t = static_cast<std::int32_t>(c_->type),
                                   a = static_cast<std::int32_t>(c_->attach),
                                   d = static_cast<std::int32_t>(c_->degree);
                b->SetParams(&t, &a, &d);
            }
        }
        // The picker is optional. When it is not found the pen is not exchanged, and the other
        // settings still go through.
        IQorObject* picker = nullptr;
        if (Succeeded(K()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker) {
            // The pen sample: the picker exchanges the pen record with the control.
            static_cast<display::IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), kPen, 0,
                                                                &c_->pen, 1, nullptr);
        }
        // Comes last, when settings and pen have both been written, so the update covers the
        // complete change.
        if (dx.saving()) {
            K()->UpdateObject(c_, 0, nullptr);
            if (b) K()->UpdateObject(b, 0, nullptr);
        }
    }

private:
    // Takes the dialog's current settings into the commander first, because the treater is started
    // with that commander. The flag keeps this transfer from saving undo states of its own and
    // must be raised again afterwards, or later edits of the settings would save none.
    bool Run(std::int32_t function) {
        recordUndo_ = false;
        UpdateData(true);
        recordUndo_ = true;
        kit::StartTreater(K(), function, c_);
        return true;
    }
    // The commander's pointer is cleared before the window is destroyed, so BaselineDialogWindow
    // returns null from then on.
    void Close() {
        if (c_) c_->dialog = nullptr;
        DestroyWindow();
    }

    // Not owned; null once Forget() has been called.
    BaselineCommander* c_;
    bool recordUndo_ = true;
    bool ready_ = false, loading_ = false;
};

// Dialogs of commanders, kept until the commander goes (a closed dialog's window is destroyed).
kit::ModelessDialogs<BaselineDialog>& Dialogs() {
    static kit::ModelessDialogs<BaselineDialog> all;
    return all;
}

void Open(BaselineCommander& c) {
    Dialogs().Open(c, c.dialog);
}

// The fields are reloaded only on a refresh, while the enabling is renewed on each call. The
// reload comes first so that the controls are enabled after the new values are in. Nothing happens
// when no dialog is shown.
void Idle(BaselineCommander& c, bool refresh) {
    BaselineDialog* d = Dialogs().Shown(c.dialog);
    if (!d) return;
    if (refresh) d->UpdateData(false);
    d->UpdateControls();
}

void Forget(BaselineCommander& c) {
    Dialogs().Forget(c.dialog);
}

} // namespace

void InstallBaselineDialog() {
    // The order in the braces matters: open, idle, forget.
    SetBaselineDialogHooks({&Open, &Idle, &Forget});
}

QWidget* BaselineDialogWindow(BaselineCommander& c) {
    auto* d = static_cast<BaselineDialog*>(c.dialog);
    return d ? d->window() : nullptr;
}

} // namespace qor::baseline
