// Dialog 16000 "Baseline": the four treatments through "Process.Treater", Clear, Copy and Paste
// of the active data's baseline, and its settings (Type, Degree, Attach, the pen).
#include "baseline_dialog.h"

#include <QWidget>
#include <memory>

#include "baseline.h"
#include "qor/display/display.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::baseline {

namespace res = qor::os::res;

namespace {

constexpr int kClear = 16000, kConvert = 16001, kAuto = 16002, kSub = 16003, kDegree = 16008, kType = 16009,
              kAttach = 16010, kFit = 16012, kPen = 16013, kHelp = 16014, kCopy = 16015, kPaste = 16016;
constexpr int kClose = 8; // IDCLOSE
constexpr std::uint32_t kPlaceSave = 1;

IHostKernel* K() {
    return sdk::Kernel();
}

res::DialogControl Control(res::ControlKind kind, int id, const char* caption, int x, int y, int cx, int cy,
                           std::uint32_t style = 0) {
    res::DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = caption;
    c.rect = {x, y, cx, cy};
    c.style = style;
    return c;
}

res::DialogControl Combo(int id, int x, int y, std::vector<std::string> items) {
    res::DialogControl c =
        Control(res::ControlKind::ComboBox, id, "", x, y, 50, 80, res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    c.items = std::move(items);
    return c;
}

const res::DialogTemplate& Template() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = 16000;
        d.name = "Baseline";
        d.caption = "Baseline";
        d.width = 190;
        d.height = 128;
        auto button = [&](int id, const char* text, int x, int y) {
            d.controls.push_back(Control(res::ControlKind::Button, id, text, x, y, 40, 14, res::WS_TABSTOP));
        };
        button(kAuto, "Auto", 4, 4);
        button(kFit, "Fit", 48, 4);
        button(kSub, "Sub", 92, 4);
        button(kConvert, "Convert", 136, 4);
        button(kClear, "Clear", 4, 22);
        button(kCopy, "Copy", 48, 22);
        button(kPaste, "Paste", 92, 22);
        d.controls.push_back(
            Control(res::ControlKind::GroupBox, 0, "Options", 4, 40, 182, 66, res::BS_GROUPBOX));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Type", 10, 54, 40, 10));
        d.controls.push_back(Combo(kType, 54, 52, {"Lines", "Polynom"}));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Degree", 10, 70, 40, 10));
        d.controls.push_back(Combo(kDegree, 54, 68, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Attach", 10, 86, 40, 10));
        d.controls.push_back(Combo(kAttach, 54, 84, {"No", "Yes"}));
        d.controls.push_back(Control(res::ControlKind::Static, 0, "Style", 118, 54, 30, 10));
        d.controls.push_back(
            Control(res::ControlKind::Button, kPen, "Pen1", 110, 66, 60, 14, res::WS_TABSTOP));
        button(kHelp, "Help", 92, 110);
        button(kClose, "Close", 136, 110);
        return d;
    }();
    return t;
}

IQorObject* ActiveData() {
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, "DataMatrix"))) return nullptr;
    return data;
}

IQorBaseline* BaselineOf(IQorObject* data) {
    IQorObject* b = nullptr;
    if (!data || Failed(K()->LookupObject("Baseline", nullptr, nullptr, &b, data, nullptr))) return nullptr;
    return static_cast<IQorBaseline*>(b);
}

class BaselineDialog : public ui::Dialog {
public:
    explicit BaselineDialog(BaselineCommander& c) : ui::Dialog(&Template(), nullptr), c_(&c) {}
    void Forget() { c_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_) return ui::Dialog::OnCommand(id, code);
        if (code == ui::CBN_SELCHANGE && (id == kType || id == kDegree || id == kAttach)) {
            UpdateData(true);
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kAuto:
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
            if (!UpdateData(true)) return true;
            K()->PlaceWindow(c_, ui::toHandle(window()), kPlaceSave, nullptr);
            Close();
            return true;
        case res::IDOK:
            UpdateData(true);
            return true;
        case res::IDCANCEL:
            Close();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

    // Enabling by the state of the active data (the idle hook).
    void UpdateControls() {
        IQorObject* data = ActiveData();
        IQorObject* area = nullptr;
        const bool active = data && Succeeded(K()->GetActiveArea(&area, nullptr)) && area;
        IQorBaseline* b = BaselineOf(data);
        float* points = nullptr;
        std::int32_t count = 0;
        if (b) b->GetPoints(&points, &count);
        for (const auto& c : Template().controls) {
            const int id = static_cast<int>(c.id);
            if (id == 0 || id == kClose || id == kHelp) continue;
            bool on = active;
            if (id == kClear || id == kConvert || id == kSub) on = active && count > 0;
            if (id == kCopy) on = active && b;
            if (id == kPaste) on = active && c_ && c_->Copied();
            if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, on);
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        return ui::Dialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        IQorBaseline* b = BaselineOf(ActiveData());
        if (dx.saving() && recordUndo_) {
            if (b) K()->SaveUndoState(b, nullptr, 1, 0);
            K()->SaveUndoState(c_, nullptr, 0, 0);
        }
        if (!dx.saving() && b) {
            std::int32_t type = 0, attach = 0, degree = 0;
            b->GetParams(&type, &attach, &degree);
            c_->type = static_cast<std::uint32_t>(type);
            c_->attach = static_cast<std::uint32_t>(attach);
            c_->degree = static_cast<std::uint32_t>(degree);
        }
        int degree = static_cast<int>(c_->degree), type = static_cast<int>(c_->type),
            attach = static_cast<int>(c_->attach);
        dx.CBIndex(kDegree, degree);
        dx.CBIndex(kType, type);
        dx.CBIndex(kAttach, attach);
        if (dx.saving()) {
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
        IQorObject* picker = nullptr;
        if (Succeeded(K()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker) {
            // The pen sample: the picker exchanges the pen record with the control.
            static_cast<display::IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), kPen, 0,
                                                                &c_->pen, 1, nullptr);
        }
        if (dx.saving()) {
            K()->UpdateObject(c_, 0, nullptr);
            if (b) K()->UpdateObject(b, 0, nullptr);
        }
    }

private:
    bool Run(std::int32_t function) {
        recordUndo_ = false;
        UpdateData(true);
        recordUndo_ = true;
        IQorObject* treater = nullptr;
        if (Failed(K()->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr, nullptr,
                                     nullptr)) ||
            !treater)
            return true;
        if (Failed(static_cast<IQorProcess*>(treater)->Start(function, 0, c_, 0, 0, 0)))
            K()->DestroyObject(treater);
        return true;
    }
    void Close() {
        if (c_) c_->dialog = nullptr;
        DestroyWindow();
    }

    BaselineCommander* c_;
    bool recordUndo_ = true;
};

// Dialogs of commanders, kept until the commander goes (a closed dialog's window is destroyed).
std::vector<std::unique_ptr<BaselineDialog>>& Dialogs() {
    static std::vector<std::unique_ptr<BaselineDialog>> all;
    return all;
}

void Open(BaselineCommander& c) {
    if (!ui::UiApp::instance()) return; // a kernel without windows (headless runs, tests)
    auto* d = static_cast<BaselineDialog*>(c.dialog);
    if (d && d->window()) {
        ui::ShowWindow(d->window(), true);
        return;
    }
    auto dialog = std::make_unique<BaselineDialog>(c);
    if (!dialog->Create(true)) return;
    c.dialog = dialog.get();
    Dialogs().push_back(std::move(dialog));
}

void Idle(BaselineCommander& c, bool refresh) {
    auto* d = static_cast<BaselineDialog*>(c.dialog);
    if (!d || !d->window()) return;
    if (refresh) d->UpdateData(false);
    d->UpdateControls();
}

void Forget(BaselineCommander& c) {
    auto& all = Dialogs();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->get() == c.dialog) {
            (*it)->Forget();
            (*it)->DestroyWindow();
            all.erase(it);
            break;
        }
    c.dialog = nullptr;
}

} // namespace

void InstallBaselineDialog() {
    SetBaselineDialogHooks({&Open, &Idle, &Forget});
}

QWidget* BaselineDialogWindow(BaselineCommander& c) {
    auto* d = static_cast<BaselineDialog*>(c.dialog);
    return d ? d->window() : nullptr;
}

} // namespace qor::baseline
