// Dialog 13000 "Math": constants, two formulas, their Go buttons, Combine and its options;
// dialog 13013 "Select Y " (modal): the object that gives "y".
#include "math_dialog.h"

#include <QListWidget>
#include <memory>

#include "math_commander.h"
#include "qor/treatment/dialog_kit.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"

namespace qor::math {

namespace {

namespace res = qor::os::res;
using namespace qor::treatment::kit;

// Inside this unnamed namespace these ids hide the MathFunction values of the same names, which is
// why the handlers below pass plain function numbers. OnUpdateCommand in the commander repeats
// 13010 and 13013 as literals.
constexpr int kConstAdd = 13000, kConstMul = 13001, kFunc1 = 13002, kFunc2 = 13012, kGoAdd = 13003,
              kGoMul = 13004, kGoFunc1 = 13005, kGoFunc2 = 13011, kCombine = 13013, kAdjust = 13015,
              kRemove = 13016, kHelp = 13010;
constexpr int kList = 1114;

IHostKernel* K() {
    return sdk::Kernel();
}

// Built once on first use and kept for the life of the module, since dialogs are given its
// address.
const res::DialogTemplate& MathTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(13000, "Math", "Math", 220, 132);
        d.controls = {
            Label("Const+", 4, 6, 40, 13006),
            Edit(kConstAdd, 48, 4, 120),
            Button(kGoAdd, "Go", 174, 3),
            Label("Const*", 4, 24, 40, 13007),
            Edit(kConstMul, 48, 22, 120),
            Button(kGoMul, "Go", 174, 21),
            Label("Func 1", 4, 42, 40, 13008),
            Edit(kFunc1, 48, 40, 120),
            Button(kGoFunc1, "Go", 174, 39),
            Label("Func 2", 4, 60, 40, 13009),
            Edit(kFunc2, 48, 58, 120),
            Button(kGoFunc2, "Go", 174, 57),
            Label("Combine", 4, 80, 40),
            Button(kCombine, "Go", 174, 77),
            Check(kAdjust, "Adjust intensity levels", 48, 80, 120),
            Check(kRemove, "Remove combined datas", 48, 94, 120),
            Button(kHelp, "Help", 130, 114),
            Button(res::IDOK, "Close", 174, 114),
        };
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(MathTemplate);

const res::DialogTemplate& SelectTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d = NewTemplate(13013, "DialogDataList", "Select Y ", 160, 120);
        d.controls = {
            Control(res::ControlKind::ListBox, kList, "", 4, 4, 152, 90, res::LBS_NOTIFY | res::WS_TABSTOP),
            Button(res::IDOK, "OK", 70, 100), Button(res::IDCANCEL, "Cancel", 114, 100)};
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(SelectTemplate);

// Edits the commander's fields directly and starts its runs. The commander can go first, so c_ may
// be null and is tested before the fields are used.
class MathDialog : public ui::Dialog {
public:
    explicit MathDialog(MathCommander& c) : ui::Dialog(&MathTemplate(), nullptr), c_(&c) {}
    void Forget() { c_ = nullptr; }

    bool OnCommand(int id, int code) override {
        if (!c_ || code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kGoAdd:
        case kGoMul:
        case kGoFunc1:
        case kGoFunc2:
            // The fields are stored before the run starts, so the commander works with what is on
            // screen; a rejected entry stops the run.
            if (UpdateData(true))
                c_->RunTreatment(id == kGoAdd ? 0 : id == kGoMul ? 1 : id == kGoFunc1 ? 2 : 3);
            return true;
        case kCombine:
            if (UpdateData(true)) c_->Combine();
            return true;
        case kAdjust:
        case kRemove:
            UpdateData(true);
            return true;
        case kHelp:
            K()->ShowHelp(0, "Math", 0, 0);
            return true;
        case res::IDOK:
            if (UpdateData(true)) Close();
            return true;
        default:
            return CancelOrDefault(*this, id, code, [this] { Close(); });
        }
    }

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(c_, ui::toHandle(window()), 0, nullptr);
        return ui::Dialog::OnInitDialog();
    }
    // Serves both directions: it fills the controls from the commander and, when saving, writes
    // them back. The constants are bound directly, while formulas and options pass through locals
    // and reach the commander only if both formulas were accepted.
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!c_) return;
        dx.Text(kConstAdd, c_->constMath[0]);
        dx.Text(kConstMul, c_->constMath[1]);
        std::string f1 = c_->formule, f2 = c_->secFormule;
        dx.Text(kFunc1, f1);
        if (dx.saving() && !c_->CheckFormula(f1)) return dx.Fail(kFunc1, "Please enter a formule.");
        dx.Text(kFunc2, f2);
        if (dx.saving() && !c_->CheckFormula(f2)) return dx.Fail(kFunc2, "Please enter a formule.");
        int adjust = (c_->option & 1) ? 1 : 0, remove = (c_->option & 2) ? 1 : 0;
        dx.Check(kAdjust, adjust);
        dx.Check(kRemove, remove);
        if (dx.saving() && !dx.failed()) {
            c_->formule = f1;
            c_->secFormule = f2;
            // Only the two lowest bits belong to the check boxes and the others are preserved: an
            // option of 4 with both boxes ticked becomes 7.
            c_->option = (c_->option & ~3u) | (adjust ? 1u : 0u) | (remove ? 2u : 0u);
            K()->PlaceWindow(c_, ui::toHandle(window()), 1, nullptr);
        }
    }

private:
    // The commander's pointer is cleared before the window is destroyed, so that its idle call and
    // destructor no longer find this dialog.
    void Close() {
        if (c_) c_->dialog = nullptr;
        DestroyWindow();
    }
    MathCommander* c_;
};

// Modal choice of the object for y. The member chosen starts as the preselected row and is read by
// SelectY after the box has closed.
class SelectYDialog : public ui::Dialog {
public:
    SelectYDialog(MathCommander& c, const std::vector<std::string>& titles, int preselected)
        : ui::Dialog(&SelectTemplate(), nullptr), chosen(preselected), c_(c), titles_(titles) {}
    int chosen;

protected:
    bool OnInitDialog() override {
        K()->PlaceWindow(&c_, ui::toHandle(window()), 0, "DialogDataList");
        if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(kList))) {
            for (const auto& t : titles_)
                list->addItem(QString::fromStdString(t));
            if (chosen >= 0) list->setCurrentRow(chosen);
        }
        return true;
    }
    void OnOK() override {
        // If no row is selected, chosen keeps the preselected index.
        if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(kList)); list && list->currentRow() >= 0)
            chosen = list->currentRow();
        K()->PlaceWindow(&c_, ui::toHandle(window()), 1, "DialogDataList");
        EndDialog(res::IDOK);
    }

private:
    MathCommander& c_;
    std::vector<std::string> titles_;
};

// One shared set for Open, Idle and Forget, created on first use.
ModelessDialogs<MathDialog>& Dialogs() {
    static ModelessDialogs<MathDialog> all;
    return all;
}

void Open(MathCommander& c) {
    Dialogs().Open(c, c.dialog);
}

void Idle(MathCommander& c) {
    if (MathDialog* d = Dialogs().Shown(c.dialog)) UpdateControls(*d, &c);
}

void Forget(MathCommander& c) {
    Dialogs().Forget(c.dialog);
}

// Returns a row of titles, or -1 if the box was not confirmed, which PrepareFormula turns into a
// failed run.
std::int32_t SelectY(MathCommander& c, const std::vector<std::string>& titles, std::int32_t preselected) {
    if (!ui::UiApp::instance()) return preselected; // no windows: the preselected object
    SelectYDialog dialog(c, titles, preselected);
    if (dialog.DoModal() != static_cast<int>(res::IDOK)) return -1;
    return dialog.chosen;
}

} // namespace

void InstallMathDialog() {
    // The order must follow the fields of MathDialogHooks. The first three have the same
    // signature, so the compiler would not notice if two were swapped.
    SetMathDialogHooks({&Open, &Forget, &Idle, &SelectY});
}

// Gives null while the commander has no open dialog.
QWidget* MathDialogWindow(MathCommander& c) {
    auto* d = static_cast<MathDialog*>(c.dialog);
    return d ? d->window() : nullptr;
}

} // namespace qor::math
