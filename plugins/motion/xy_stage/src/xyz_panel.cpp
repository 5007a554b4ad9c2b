/*
 * Shows the stage positions in a small bar panel and turns what the user types or clicks into
 * motor commands. XyzCommander creates the panel, polls the motors into pos_ and asks for a reload
 * when something changed. XyzPanel keeps no positions of its own: DoDataExchange copies between
 * the controls and the commander's pos_ and show_, and starts a move when saving. A typed position
 * travels from EnterFilter through Enter to UpdateData, while buttons and check boxes arrive in
 * OnCommand. The panel's link to the commander is cut in OnDestroy.
 */
#include "xyz_panel.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include <cmath>
#include <limits>

#include "qor/os/clock.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/ui/enter_key.h"
#include "qor/ui/window.h"

namespace qor::xystage {
namespace {

using namespace panel;
// The order is shared by the bits of motors_, the entries of pos_ and the control ids, so index i
// means the same axis in all of them.
const char* const kMotors[3] = {"x", "y", "z"};

IHostKernel* K() {
    return sdk::Kernel();
}

// Enter in a position edit (on key release of an Enter pressed there; the dialog itself takes
// no Enter).
class EnterFilter : public QObject {
public:
    std::function<void(int id)> enter;
    // Both the press and the release of Enter are swallowed by returning true, so the edit and the
    // dialog do not act on them. Exceptions are caught because they must not pass through Qt's
    // event delivery.
    bool eventFilter(QObject* o, QEvent* e) override {
        try {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)) return false;
            if (!ui::EnterKey::IsEnter(e)) return false;
            if (key_.Released(w, e) && enter) enter(ui::GetDlgCtrlID(w));
            key_.Pressed(w, e);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    ui::EnterKey key_;
};

os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}

// A motor some controller carries, whether or not its position can be read now.
bool Known(const char* motor) {
    return Succeeded(K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                           nullptr, nullptr, nullptr, 0, nullptr));
}

} // namespace

// Lays out three rows 15 units apart, at y = 9, 24 and 39. A control's id is its base constant
// plus the row number, and the panel code finds the controls by the same sum.
os::res::DialogTemplate PanelTemplate() {
    using K = os::res::ControlKind;
    os::res::DialogTemplate t;
    t.id = kTemplate;
    t.width = 96;
    t.height = 58;
    t.style = os::res::WS_CHILD;
    t.controls = {Ctl(kGroup, K::GroupBox, "XYZ Coords", {1, 0, 94, 57})};
    for (int i = 0; i < 3; ++i) {
        const int y = 9 + 15 * i;
        t.controls.push_back(
            Ctl(kLabelX + i, K::Static, std::string(1, static_cast<char>('X' + i)), {4, y + 2, 8, 8}));
        t.controls.push_back(Ctl(kEditX + i, K::Edit, "", {13, y, 44, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kShowX + i, K::CheckBox, "", {59, y + 1, 10, 10}));
        t.controls.push_back(Ctl(kOriginX + i, K::Button, "0", {70, y, 11, 12}));
    }
    t.controls.push_back(Ctl(kSwitch, K::Button, "S", {83, 9, 11, 12}));
    t.controls.push_back(Ctl(kMouse, K::Button, "S", {83, 24, 11, 12}));
    return t;
}

// ---- commander ------------------------------------------------------------------------------

XyzCommander::XyzCommander() {
    K()->RegisterParam(this, "Show", &show_, PARAM_UINT32, 1);
}

// OnDestroy makes the panel forget this commander, so a later data exchange finds no owner and
// does nothing.
XyzCommander::~XyzCommander() {
    if (panel_) panel_->OnDestroy();
    panel_.reset();
}

// Gives up the pointer without deleting, because the call comes from inside the panel's own
// OnDestroy, which still writes to its members afterwards. A panel that is no longer the current
// one changes nothing.
void XyzCommander::PanelGone(XyzPanel* p) {
    if (panel_.get() == p) panel_.release();
}

HResult XyzCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                   WindowHandle* child) {
    try {
        // Widgets need a full QApplication; a plain QCoreApplication makes the cast null and the
        // panel is refused.
        if (index != 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        // Rebuilt on each call, starting with all three bits: without a z motor 7 becomes 3. It
        // has to be ready before CreateChild, since OnInitDialog enables the rows by it.
        motors_ = 7;
        for (int i = 0; i < 3; ++i)
            if (!Known(kMotors[i])) motors_ &= ~(1u << i);
        if (!motors_) return kFail;
        if (!panel_ || !panel_->window()) { // (also when its bar took its window with it)
            panel_ = std::make_unique<XyzPanel>(this);
            if (!panel_->CreateChild(ui::toWidget(parent))) {
                panel_.reset();
                return kFail;
            }
            ui::ShowWindow(panel_->window(), true);
        }
        // Makes the next update read the motors at once, whatever is left of the refresh interval.
        force_ = true;
        if (child) *child = ui::toHandle(panel_->window());
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Polls the motors at most about every 500 ms, unless force_ asks for it sooner. Calls in between
// repeat the last answer about the pointer without touching the motors.
HResult XyzCommander::OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t* state) {
    try {
        if (!panel_ || !panel_->window()) return kOk;
        const std::uint64_t now = os::CurrentClock().Milliseconds();
        if (now < nextRefresh_ && !force_) {
            if (pointerInside_ && state) *state |= 2;
            return kOk;
        }
        // A forced pass reloads the panel even if no position differs, which is needed after a
        // change of stage.
        bool changed = force_, read = false;
        for (int i = 0; i < 3; ++i) {
            if (!(motors_ & (1u << i))) continue;
            double v = 0;
            // An axis that cannot be read keeps its last position, and the other axes are still
            // polled.
            if (Failed(K()->GetMotorPosition(kMotors[i], &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr)))
                continue;
            read = true;
            if (v != pos_[i]) changed = true;
            pos_[i] = v;
        }
        force_ = false;
        if (changed) panel_->Reload();
        // The interval starts only after a successful read. If no motor answered, the next call
        // tries again at once.
        if (read) {
            nextRefresh_ = now + 500;
            pointerInside_ = panel_->window()->underMouse();
            if (pointerInside_ && state) *state |= 2;
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// ---- panel ----------------------------------------------------------------------------------

XyzPanel::XyzPanel(XyzCommander* owner) : ui::Dialog(sdk::ThisModule(), kTemplate, nullptr), owner_(owner) {}

XyzPanel::~XyzPanel() {
    if (window()) DestroyWindow();
}

// A second call does nothing, as the owner is already cleared.
void XyzPanel::OnDestroy() {
    if (owner_) owner_->PanelGone(this);
    owner_ = nullptr;
}

bool XyzPanel::OnInitDialog() {
    auto filter = std::make_unique<EnterFilter>();
    filter->enter = [this](int id) { Enter(id); };
    for (int i = 0; i < 3; ++i)
        if (QWidget* e = GetDlgItem(kEditX + i)) e->installEventFilter(filter.get());
    // Qt does not take ownership of an event filter, so the panel has to hold it for as long as
    // the edits use it.
    filter_ = std::move(filter);
    // Each flag asks for the controller of one stage: first, second, third. A stage that is not
    // found stays null, and a missing second one hides the switch button.
    static constexpr std::uint32_t kWhich[3] = {MOVE_NO_CACHE, MOVE_SECOND, MOVE_THIRD};
    for (int i = 0; i < 3; ++i) {
        IQorObject* c = nullptr;
        if (Succeeded(K()->GetMotorPosition("X", nullptr, nullptr, nullptr, kWhich[i], nullptr, &c, nullptr,
                                            nullptr, 0, nullptr)))
            stages_[i] = c;
    }
    current_ = stages_[0];
    if (!stages_[1]) ui::ShowWindow(GetDlgItem(kSwitch), false);
    const std::uint32_t selected = (owner_->show_ >> 8) & 3;
    // The saved stage is limited to those present: a saved 2 with only two stages selects 1, and a
    // saved 3 with three stages selects 2. Selecting comes before SetTitle, which names the
    // current stage.
    if (selected && stages_[1])
        Select(static_cast<int>(std::min<std::uint32_t>(selected, stages_[2] ? 2 : 1)));
    SetTitle();
    IQorObject* mouse = nullptr;
    if (Failed(K()->LookupObject("Commander.MouseTable", nullptr, nullptr, &mouse, nullptr, nullptr)) ||
        !mouse)
        ui::ShowWindow(GetDlgItem(kMouse), false);
    for (int i = 0; i < 3; ++i) {
        const bool on = owner_->motors_ & (1u << i);
        for (int id : {kLabelX + i, kEditX + i, kShowX + i, kOriginX + i})
            ui::EnableWindow(GetDlgItem(id), on);
    }
    UpdateData(false);
    return true;
}

// Runs both ways. Filling the controls only reads the commander's state. Saving stores the check
// boxes first and then, unless a check box started it, validates the typed positions and moves the
// motors.
void XyzPanel::DoDataExchange(ui::DataExchange& dx) {
    if (!owner_) return;
    if (!dx.saving()) {
        for (int i = 0; i < 3; ++i) {
            QWidget* edit = GetDlgItem(kEditX + i);
            // The edit with the focus is left alone, or the regular refresh would overwrite a
            // number while it is being typed.
            if (edit && !edit->hasFocus()) {
                std::string text = os::Format("%.2f", owner_->pos_[i]);
                // A small negative value such as -0.001 is formatted as "-0.00"; the sign is
                // dropped.
                if (text == "-0.00") text = "0.00";
                ui::SetWindowText(edit, text);
            }
            ui::CheckDlgButton(window(), kShowX + i, (owner_->show_ >> i) & 1);
        }
        return;
    }
    double typed[3];
    for (int i = 0; i < 3; ++i) {
        typed[i] = owner_->pos_[i];
        const std::uint32_t bit = 1u << i;
        // Changes one bit at a time, so the stage number in bits 8 and 9 of show_ survives.
        owner_->show_ =
            ui::IsDlgButtonChecked(window(), kShowX + i) ? owner_->show_ | bit : owner_->show_ & ~bit;
    }
    // Without this exit, a click on a check box would start a move to whatever text stands in the
    // edits.
    if (fromCheck_) return;
    // The positions typed, read whole and within the reach of any stage (as the instrument bar's):
    // a text that is no number, or 1e300, moves nothing and says why.
    constexpr double kReach = 1e9;
    for (int i = 0; i < 3; ++i)
        dx.Number(kEditX + i, typed[i], -kReach, kReach, std::string(1, static_cast<char>('X' + i)));
    // Left before pos_ is touched, so one bad text keeps all three axes where they are.
    if (dx.failed()) return;
    const bool xy = typed[0] != owner_->pos_[0] || typed[1] != owner_->pos_[1];
    const bool z = (owner_->motors_ & 4) && typed[2] != owner_->pos_[2];
    // Stored before the move, so that the fill after Enter shows the target; the next poll
    // replaces it with the position read.
    for (int i = 0; i < 3; ++i)
        owner_->pos_[i] = typed[i];
    // A change in x or y sends both in one command, and z joins it if it changed too. If only z
    // differs, it moves alone.
    if (xy)
        Unheeded(K(),
                 K()->MoveMotors("x", typed[0], nullptr, "y", typed[1], nullptr, z ? "z" : nullptr, typed[2],
                                 nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                 "the user's move, told by the kernel");
    else if (z)
        Unheeded(K(), K()->MoveMotor("z", typed[2], nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                 "the user's move, told by the kernel");
}

void XyzPanel::Enter(int id) {
    if (id < kEditX || id > kEditX + 2) return;
    fromCheck_ = false;
    if (!UpdateData(true)) return;            // the text stays for the operator to mend
    // The focus has to leave before UpdateData(false), which skips a focused edit and would leave
    // the typed text unformatted.
    if (QWidget* w = window()) w->setFocus(); // the edit gives up the focus
    UpdateData(false);
}

void XyzPanel::Reload() {
    UpdateData(false);
}

bool XyzPanel::OnCommand(int id, int code) {
    try {
        if (id >= kShowX && id <= kShowX + 2) {
            // The flag tells DoDataExchange that only the check boxes are to be stored.
            fromCheck_ = true;
            UpdateData(true);
            fromCheck_ = false;
            return true;
        }
        if (id >= kOriginX && id <= kOriginX + 2) {
            Origin(id - kOriginX);
            return true;
        }
        if (id == kSwitch) {
            SwitchStage();
            return true;
        }
        if (id == kMouse) {
            IQorObject* mouse = nullptr;
            if (Succeeded(K()->FindObject("Commander.Mousetable", nullptr, &mouse, nullptr, nullptr)) &&
                mouse)
                static_cast<IQorCommander*>(mouse)->OnCommand(1, nullptr);
            return true;
        }
    } catch (...) {
    }
    // Reached by ids not handled above and also after an exception, so the base class then gets
    // the command.
    return ui::Dialog::OnCommand(id, code);
}

// Asks the controller behind the axis to take its current position as origin. The position is then
// read back and not assumed to be zero, so a refused command shows the true value.
void XyzPanel::Origin(int axis) {
    IQorObject* c = nullptr;
    std::int32_t motor = 0;
    double v = 0;
    if (Failed(K()->GetMotorPosition(kMotors[axis], nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &c,
                                     &motor, nullptr, 0, nullptr)) ||
        !c)
        return;
    // Straight to the controller: a refusal is told here.
    if (Failed(static_cast<IQorController*>(c)->Calibrate(motor, 1, 9)))
        K()->ReportError(nullptr, 0, "The command to %s was refused by its controller\n", kMotors[axis],
                         nullptr, 0);
    if (Succeeded(K()->GetMotorPosition(kMotors[axis], &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                        nullptr, nullptr, nullptr, 0, nullptr)))
        owner_->pos_[axis] = v;
    Reload();
}

void XyzPanel::Select(int stage) {
    IQorObject* next = stages_[stage];
    if (!next || next == current_) return;
    // The kernel needs both the new and the old stage for the swap, so current_ is changed only
    // afterwards. The stages_ array keeps its order, and a stage number goes on meaning the same
    // object.
    K()->SetStatus(STATUS_SWAP_OBJECTS, 0, reinterpret_cast<Word>(next), reinterpret_cast<Word>(current_));
    current_ = next;
    // The number goes into bits 8 and 9, beside the check box bits: stage 2 is stored as 0x200.
    owner_->show_ = (owner_->show_ & ~0x300u) | (static_cast<std::uint32_t>(stage) << 8);
    owner_->force_ = true;
}

void XyzPanel::SwitchStage() {
    if (!stages_[1]) return;
    const int now = current_ == stages_[2] ? 2 : current_ == stages_[1] ? 1 : 0;
    // Three stages go round as 0, 1, 2, 0; two alternate between 0 and 1.
    const int next = stages_[2] ? (now + 1) % 3 : 1 - std::min(now, 1);
    Select(next);
    SetTitle();
}

// Puts the name of the current stage into the group title; with a single stage the template's
// title stays. The controller's own text is preferred, and otherwise the part of the object name
// after the first dot is used.
void XyzPanel::SetTitle() {
    if (!stages_[1] || !current_) return;
    std::string name;
    const char* value = nullptr;
    if (Succeeded(
            static_cast<IQorController*>(current_)->GetValue(0, 2, reinterpret_cast<Word>(&value), 0)) &&
        value) {
        name = value;
    } else {
        const char* objectName = nullptr;
        K()->GetObjectInfo(current_, nullptr, &objectName, nullptr, nullptr, nullptr, nullptr, nullptr);
        const std::string n = objectName ? objectName : "";
        const auto dot = n.find('.');
        name = dot == std::string::npos ? n : n.substr(dot + 1);
    }
    if (name.size() > 1) {
        // The search starts at the second character, so "MainStageXY" is cut to "Main" while a
        // name that begins with "Stage" is not cut to nothing.
        const auto at = name.find("Stage", 1);
        if (at != std::string::npos) name.resize(at);
    }
    if (os::IEquals(name, "Old")) name = "Lang";
    // The translated pattern is used as text: only its "%s" is replaced.
    std::string title = sdk::Translate("XYZ %s", "Commander.XYZ(0)");
    const auto at = title.find("%s");
    // A pattern without "%s" gets the name appended after a space.
    title = at == std::string::npos ? title + " " + name : title.replace(at, 2, name);
    ui::SetWindowText(GetDlgItem(kGroup), title);
}

} // namespace qor::xystage
