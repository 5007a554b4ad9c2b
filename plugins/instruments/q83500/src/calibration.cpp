/*
 * Runs a window that moves two motors and shows where they stand. A jog button goes through
 * OnCommand to Jog, which adds a multiple of the typed increment to the present step; Enter in a
 * position edit goes through the Keys event filter to MoveTo, which takes the typed step as the
 * target. RefreshPositions writes the motors' steps back, except into an edit that editing_ marks
 * as being typed in. OnInitDialog loads the increments from the commander object and Close stores
 * them there, then hides the window rather than destroying it, so that Open can show it again.
 */
#include "calibration.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "commander.h"
#include "q83500.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
// Null without a kernel or when the lookup fails; the dialog then keeps its own increments and
// leaves the window's placement alone.
IQorObject* Self() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->LookupObject("Commander.Q83500", nullptr, nullptr, &o, nullptr, nullptr)))
        return nullptr;
    return o;
}
// The largest typed increment and position, in steps.
constexpr double kMaxIncrement = 1e7, kMaxSteps = 1e9;
using os::res::ChildControl;
using os::res::ControlKind;
struct Jogs {
    int id, motor, increments;
};
// The ids follow from the order in CalibrationTemplates: its row starting at 6053 puts << at 6054
// and > at 6057. With an increment of 25, button 6054 asks for -10 * 25 = -250 steps.
constexpr Jogs kJogs[] = {{6054, kSpectro, -10}, {6055, kSpectro, -1}, {6057, kSpectro, 1},
                          {6058, kSpectro, 10},  {6060, kMono, -10},   {6061, kMono, -1},
                          {6063, kMono, 1},      {6064, kMono, 10}};
} // namespace

std::vector<os::res::DialogTemplate> CalibrationTemplates() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kCalibrationTemplate;
    t.caption = "Spectro / Mono Calibration";
    t.width = 250;
    t.height = 110;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // A row takes six consecutive ids from `first`: increment edit, <<, <, position edit, >, >>.
    // With first = 6059 the position edit gets 6062, which is kMonoPosEdit, so this order, the
    // edit constants and kJogs must change together.
    const auto row = [](int y, const char* group, int first) {
        const auto id = [&](int k) { return first + k; };
        return std::vector<DialogControl>{
            ChildControl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, group, {4, y, 242, 44}),
            ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Increment", {10, y + 12, 40, 8}),
            ChildControl(id(0), ControlKind::Edit, "", {10, y + 24, 40, 12}, WS_TABSTOP),
            ChildControl(id(1), ControlKind::Button, "<<", {56, y + 24, 20, 12}),
            ChildControl(id(2), ControlKind::Button, "<", {78, y + 24, 20, 12}),
            ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Steps", {104, y + 12, 40, 8}),
            ChildControl(id(3), ControlKind::Edit, "", {104, y + 24, 60, 12}, WS_TABSTOP),
            ChildControl(id(4), ControlKind::Button, ">", {170, y + 24, 20, 12}),
            ChildControl(id(5), ControlKind::Button, ">>", {192, y + 24, 20, 12}),
        };
    };
    for (auto& c : row(4, "Spectro", kSpectroIncEdit))
        t.controls.push_back(std::move(c));
    for (auto& c : row(52, "Mono", kMonoIncEdit))
        t.controls.push_back(std::move(c));
    return {t};
}

// A key press marks a position edit as being typed in; the release of Enter moves its motor.
class SpectroMonoCalibrationDlg::Keys : public QObject {
public:
    explicit Keys(SpectroMonoCalibrationDlg* owner) : owner_(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // Qt does not support exceptions leaving an event handler, so a failure ends here and the
        // event goes on as if unfiltered.
        try {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w) return false;
            const int edit = ui::GetDlgCtrlID(w);
            if (e->type() == QEvent::KeyPress) {
                // Any key counts, not only digits, and the mark stays until MoveTo clears it;
                // meanwhile RefreshPositions leaves the text alone.
                owner_->editing_[edit == kMonoPosEdit ? 1 : 0] = true;
                const int key = static_cast<QKeyEvent*>(e)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    // Returning true consumes the press, so neither the edit nor the dialog behind
                    // it acts on this Enter.
                    pressed_ = w;
                    return true;
                }
            } else if (e->type() == QEvent::KeyRelease) {
                const auto* k = static_cast<QKeyEvent*>(e);
                // Enter counts only when its press reached this edit: the release of a Return
                // that answered a message box moves nothing.
                if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !k->isAutoRepeat() &&
                    std::exchange(pressed_, nullptr) == w)
                    owner_->MoveTo(edit);
            }
        } catch (...) {
        }
        return false;
    }

private:
    SpectroMonoCalibrationDlg* owner_;
    // Only compared, never dereferenced.
    QWidget* pressed_ = nullptr;
};

SpectroMonoCalibrationDlg::SpectroMonoCalibrationDlg(QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kCalibrationTemplate, parent) {}
// Defined here because unique_ptr<Keys> needs the complete Keys to destroy it, and the header only
// declares that class.
SpectroMonoCalibrationDlg::~SpectroMonoCalibrationDlg() = default;

bool SpectroMonoCalibrationDlg::Open() {
    if (!window() && !Create(false)) return false;
    open_ = true;
    window()->show();
    return true;
}

bool SpectroMonoCalibrationDlg::OnInitDialog() {
    keys_ = std::make_unique<Keys>(this);
    for (int id : {kSpectroPosEdit, kMonoPosEdit})
        if (QWidget* w = GetDlgItem(id)) w->installEventFilter(keys_.get());
    open_ = true;
    // The increments have to be loaded before the edits are filled below; without a commander the
    // defaults of 10 stay.
    if (IQorObject* commander = Self()) {
        // The casts are unchecked: they hold only while the object found as Commander.Q83500 is a
        // CQ83500Commander.
        auto* c = static_cast<CQ83500Commander*>(static_cast<IQorCommander*>(commander));
        inc_[0] = c->SpectroInc;
        inc_[1] = c->MonoInc;
        K()->PlaceWindow(commander, ui::toHandle(window()), 34, "Q83500SpectroMonoCalibration");
    }
    ui::SetWindowText(GetDlgItem(kSpectroIncEdit), std::to_string(inc_[0]));
    ui::SetWindowText(GetDlgItem(kMonoIncEdit), std::to_string(inc_[1]));
    RefreshPositions();
    return true;
}

bool SpectroMonoCalibrationDlg::OnCommand(int id, int code) {
    for (const Jogs& j : kJogs)
        if (id == j.id) {
            Jog(j.motor, j.increments);
            return true;
        }
    return ui::Dialog::OnCommand(id, code);
}

// The increment typed for the motor (0: spectrograph, 1: premonochromator), read whole as an
// integer number of steps. `say` gives a refused text one message and shows the increment in
// force again; without it a refused text simply keeps the increment in force.
std::optional<std::int32_t> SpectroMonoCalibrationDlg::Increment(int i, bool say) {
    const int id = i == 0 ? kSpectroIncEdit : kMonoIncEdit;
    QWidget* edit = GetDlgItem(id);
    if (!edit) return std::nullopt;
    std::string message;
    const auto v = ui::ReadNumberField(ui::GetWindowText(edit), -kMaxIncrement, kMaxIncrement,
                                       i == 0 ? "Spectro Increment" : "Mono Increment", &message, true);
    if (!v) {
        if (say) {
            ui::PromptService::messageBox(window(), message, "Spectro / Mono Calibration",
                                          ui::MB_ICONEXCLAMATION);
            ui::SetWindowText(edit, std::to_string(inc_[i]));
        }
        return std::nullopt;
    }
    // The range of ±1e7 fits 32 bits, so the cast cannot overflow. The range admits negative
    // increments, which turn the buttons round: with -5, >> moves by 10 * -5 = -50 steps.
    inc_[i] = static_cast<std::int32_t>(*v);
    return inc_[i];
}

void SpectroMonoCalibrationDlg::Jog(int motorIndex, int increments) {
    const auto typed = Increment(motorIndex == kSpectro ? 0 : 1, true);
    if (!typed) return;
    CQ83500Controller* c = FindQ83500();
    if (!c) return;
    const std::int32_t ch = motorIndex;
    double step = 0;
    // Without the present step there is no base for the target, so no move is sent.
    if (Failed(c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr))) return;
    const double n = static_cast<double>(*typed);
    (void)c->Edit([](Q83500Params& p) { p.SpectroMonoCalibration = 1; });
    // The kernel gets an absolute target: at step 5000 with an increment of 25, << asks for 5000 -
    // 10 * 25 = 4750.
    Unheeded(
        K(),
        K()->MoveMotor(motorIndex == kSpectro ? "Spectro" : "Premono", step + increments * n, nullptr, 0, 0),
        "the user's jog, told by the kernel");
}

void SpectroMonoCalibrationDlg::MoveTo(int edit) {
    const int motorIndex = edit == kMonoPosEdit ? kMono : kSpectro;
    // Cleared before the text is read, so that after a refusal RefreshPositions may replace the
    // text with the motor's step.
    editing_[motorIndex == kMono ? 1 : 0] = false;
    // The edit shows steps and takes steps, the whole text: one that is no number moves nothing,
    // gives one message and the edit shows the step in force again.
    QWidget* w = GetDlgItem(edit);
    if (!w) return;
    std::string message;
    const auto typed = ui::ReadNumberField(ui::GetWindowText(w), -kMaxSteps, kMaxSteps,
                                           motorIndex == kMono ? "Mono Steps" : "Spectro Steps", &message);
    if (!typed) {
        ui::PromptService::messageBox(window(), message, "Spectro / Mono Calibration",
                                      ui::MB_ICONEXCLAMATION);
        RefreshPositions();
        return;
    }
    double step = *typed;
    if (CQ83500Controller* c = FindQ83500()) {
        const std::int32_t ch = motorIndex;
        c->Go(&ch, &step, 1);
    }
}

void SpectroMonoCalibrationDlg::RefreshPositions() {
    CQ83500Controller* c = FindQ83500();
    if (!c) return;
    for (int i = 0; i < 2; ++i) {
        const std::int32_t ch = i == 0 ? kSpectro : kMono;
        double step = 0;
        // A motor whose step cannot be read keeps its edit as it is; the other one is still
        // refreshed.
        if (Failed(c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr))) continue;
        char text[64];
        // Whole steps only: 1234.6 shows as 1235.
        std::snprintf(text, sizeof text, "%0.0f", step);
        QWidget* edit = GetDlgItem(i == 0 ? kSpectroPosEdit : kMonoPosEdit);
        if (edit && !editing_[i] && ui::GetWindowText(edit) != text) ui::SetWindowText(edit, text);
    }
}

// OK and Cancel both end here, so Cancel keeps the typed increments too.
void SpectroMonoCalibrationDlg::Close() {
    open_ = false;
    // The increments as the window shows them; a text that is no whole number keeps the
    // increment in force (closing asks nothing).
    Increment(0, false);
    Increment(1, false);
    if (IQorObject* commander = Self()) {
        auto* c = static_cast<CQ83500Commander*>(static_cast<IQorCommander*>(commander));
        c->SpectroInc = inc_[0];
        c->MonoInc = inc_[1];
        K()->PlaceWindow(commander, ui::toHandle(window()), 1, "Q83500SpectroMonoCalibration");
    }
    if (window()) window()->hide();
}

} // namespace qor::q83500
