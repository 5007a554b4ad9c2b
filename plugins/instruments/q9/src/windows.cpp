// The commutations window (dialog 4000, "Quillon Commutations").
#include <QApplication>
#include <QSlider>
#include <QWidget>

#include "pages.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q9 {

using namespace os::res;

namespace {

// The dialog's constructor looks the template up by this number and CommutationsTemplate registers
// it under the same one, so both must keep using the constant.
constexpr std::uint32_t kCommutationsTemplate = 4000;
constexpr int kLampSlider = 4022;

// One row ties a motor to its controls. The place of a radio button in ids is the position index
// sent to the motor, so reordering ids changes what a click does. Only the first count entries are
// real; the trailing 0 in two-position rows is filler that the loops never reach.
struct Group {
    int box, motor;
    const char* move;
    int ids[3];
    int count;
};
// In the order in which the refresh reads their motors.
constexpr Group kGroups[5] = {{4018, 9, "Video", {4000, 4001, 0}, 2},
                              {4019, 8, "Microscope", {4002, 4003, 0}, 2},
                              {4033, 18, "FiberEntrance", {4031, 4032, 0}, 2},
                              {4020, 6, "Polarizer1", {4004, 4005, 4006}, 3},
                              {4021, 7, "Polarizer2", {4010, 4011, 4012}, 3}};

// Returns null both when there is no kernel and when the lookup fails, so callers need a single
// test.
IQorObject* Lookup(const char* name) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* o = nullptr;
    if (!k || k->LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr) < 0) return nullptr;
    return o;
}

// State flows one way for the motors and both ways for the lamp. Refresh reads the controller into
// selected_ and lamp_, and UpdateData(false) shows them through DoDataExchange. A click goes
// straight from OnCommand to the kernel without touching selected_, while the slider passes
// through LampReleased, which reads it back into lamp_ first.
class CommutationsDlg : public ui::Dialog {
public:
    // With -1 in each entry no radio button is checked until Refresh has read a position; the
    // zeros of the member's own initialiser would claim position 0.
    CommutationsDlg() : ui::Dialog(sdk::ThisModule(), kCommutationsTemplate, nullptr) { selected_.fill(-1); }

    // A window that already exists is only shown again: this call does not reread the motors.
    bool Open() {
        if (!window() && !Create(false)) return false;
        ui::ShowWindow(window(), true);
        return true;
    }

    bool OnCommand(int id, int code) override {
        // Every button but the window's own closing moves the instrument: the level is asked at
        // the moment of the action (a log-in may have come since the window opened).
        if (id != ui::IDOK && id != ui::IDCANCEL && !sdk::UserMayOperateInstrument()) return true;
        // A radio button's id gives both the motor and its target. For example 4005 is found at k
        // = 1 in the Polarizer1 row, so that motor is sent to index 1.
        for (const Group& g : kGroups)
            for (int k = 0; k < g.count; ++k)
                if (id == g.ids[k]) {
                    // The position index, moved in the kernel's next idle cycle.
                    if (IHostKernel* kernel = sdk::Kernel())
                        Unheeded(kernel, kernel->MoveMotor(g.move, k, nullptr, MOVE_KIND_INDEX, 0),
                                 "the user's move, told by the kernel");
                    return true;
                }
        switch (id) {
        case 4028:
            if (IQorObject* c = Lookup("Controller.Q9")) c->Properties(nullptr, 20, nullptr);
            return true;
        case 4029:
            ShowAdjustmentCamera();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

protected:
    bool OnInitDialog() override {
        // The video switch is kept in the window but not shown.
        for (int id : {4018, 4000, 4001})
            ui::ShowWindow(GetDlgItem(id), false);
        // The slider is also the context object of the connection, so Qt drops the lambda, and the
        // this it holds, together with the slider. If the control is not a QSlider the cast gives
        // null and nothing is connected.
        if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(kLampSlider)))
            QObject::connect(slider, &QSlider::sliderReleased, slider, [this] { LampReleased(); });
        Refresh();
        return true;
    }

    // Radio buttons are written but not read back: when saving, selected_ keeps what Refresh
    // found. An entry of -1 equals no k, so that group ends up with no button checked.
    void DoDataExchange(ui::DataExchange& dx) override {
        for (std::size_t i = 0; i < 5; ++i) {
            const Group& g = kGroups[i];
            if (!dx.saving())
                for (int k = 0; k < g.count; ++k)
                    ui::CheckDlgButton(window(), g.ids[k], k == selected_[i] ? 1 : 0);
        }
        dx.Slider(kLampSlider, lamp_);
    }

    // Moved with the keyboard the slider acts at once; dragged, on release. The window's own
    // setting of it (its loading) moves nothing.
    void OnHScroll(int id, int) override {
        auto* slider = qobject_cast<QSlider*>(GetDlgItem(id));
        if (id == kLampSlider && slider && !slider->isSliderDown()) LampReleased();
    }

    // Hides the window but leaves the object with its owner, so a later Open can show it again.
    // Unlike OnCancel it first hands the window to PlaceWindow, under the same name that Refresh
    // uses.
    void OnOK() override {
        IHostKernel* k = sdk::Kernel();
        if (IQorObject* commander = Lookup("Commander.Q9"); k && commander)
            k->PlaceWindow(commander, ui::toHandle(window()), 1, "Commutations");
        ui::Dialog::OnOK();
        ui::ShowWindow(window(), false);
    }
    void OnCancel() override {
        ui::Dialog::OnCancel();
        ui::ShowWindow(window(), false);
    }

private:
    // Loads everything from the controller and shows it in one go at the end. When the kernel or
    // controller is absent it returns before UpdateData, leaving the members as they were.
    void Refresh() {
        IHostKernel* k = sdk::Kernel();
        IQorObject* o = Lookup("Controller.Q9");
        const CControllerQ9* q9 = FindController();
        if (!k || !o || !q9) {
            // Without the controller nothing here can work: the window says so and stays disabled.
            for (QWidget* w : window()->findChildren<QWidget*>())
                if (w->parentWidget() == window() && ui::GetDlgCtrlID(w) != 2) ui::EnableWindow(w, false);
            ui::PromptService::messageBox(window(), "Controller.Q9 is not available", "Q9 Error",
                                          ui::MB_OK | ui::MB_ICONERROR);
            return;
        }
        auto* c = static_cast<IQorController*>(o);
        // The limit is applied while the value is still unsigned: 140 becomes 100, and a huge
        // value also becomes 100 instead of turning negative in the cast.
        lamp_ = static_cast<int>(std::min<std::uint32_t>(q9->GetU(Q9Field::WhiteLampIntensity), 100));
        for (std::size_t i = 0; i < 5; ++i) {
            const Group& g = kGroups[i];
            for (int p = 0; p < g.count; ++p) {
                ui::SetDlgItemText(window(), g.ids[p], q9->PositionName(p, g.motor));
                // Positions of a motor that is not present are greyed out, which keeps the user
                // from clicking them.
                ui::EnableWindow(GetDlgItem(g.ids[p]), q9->GetU(Q9Field::Present, g.motor) != 0);
            }
            ui::SetDlgItemText(window(), g.box, q9->Commutation(g.motor));
            const std::int32_t ch = g.motor;
            double step = 0;
            std::int32_t index = -1;
            // Cleared first, so that any failure below leaves the group without a selection. The
            // step is read, then converted to an index, and the index must lie inside the row:
            // with two positions, an index of 2 is rejected and the entry stays -1.
            selected_[i] = -1;
            if (Succeeded(c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr)) &&
                Succeeded(c->StepToIndex(ch, step, &index)) && index >= 0 && index < g.count)
                selected_[i] = index;
        }
        if (IQorObject* commander = Lookup("Commander.Q9"))
            k->PlaceWindow(commander, ui::toHandle(window()), 2, "Commutations");
        UpdateData(false);
    }

    void LampReleased() {
        // Not for a level that may not move the instrument: the slider shows the lamp as it is.
        if (!sdk::UserMayOperateInstrument()) {
            // lamp_ has not taken the new slider position yet, so writing it out puts the slider
            // back.
            UpdateData(false);
            return;
        }
        // Must come first: it copies the slider into lamp_, which both the stored setting and the
        // motor command below use. The setting is stored even when no video runs.
        UpdateData(true);
        if (CControllerQ9* q9 = FindController()) (void)q9->Set(Q9Field::WhiteLampIntensity, lamp_);
        // The lamp is driven only while the live video runs.
        if (Lookup("Process.Video"))
            if (IHostKernel* k = sdk::Kernel())
                Unheeded(k, k->MoveMotor("WhiteLamp", lamp_, nullptr, MOVE_KIND_INDEX, 0),
                         "the user's move, told by the kernel");
    }

    // Queues the three moves with the start-now flag, sends the video commander its command, then
    // calls Refresh to reread the radio buttons. Microscope 1 and Video 0 are the positions of
    // buttons 4003 and 4000. Any exception ends in a message box and does not leave the handler.
    void ShowAdjustmentCamera() {
        try {
            IHostKernel* k = sdk::Kernel();
            if (!k) return;
            const std::uint32_t now = MOVE_KIND_INDEX | MOVE_START_NOW;
            Unheeded(k, k->MoveMotor("VSource", 0, nullptr, now, 0), "the user's move, told by the kernel");
            Unheeded(k, k->MoveMotor("Microscope", 1, nullptr, now, 0),
                     "the user's move, told by the kernel");
            Unheeded(k, k->MoveMotor("Video", 0, nullptr, now, 0), "the user's move, told by the kernel");
            IQorObject* video = nullptr;
            if (k->FindObject("Commander.Video", nullptr, &video, nullptr, nullptr) >= 0 && video)
                static_cast<IQorCommander*>(video)->OnCommand(1000, nullptr);
            Refresh();
        } catch (...) {
            ui::PromptService::messageBox(window(), "CommutationsProperty OnShowAdjustmentCamera", "Q9 Error",
                                          ui::MB_OK | ui::MB_ICONERROR);
        }
    }

    // Position index per row of kGroups, in the same order; -1 means unknown or outside the row.
    std::array<int, 5> selected_{};
    int lamp_ = 0;
};

} // namespace

namespace {
// This slot is separate from BarWindow, so rebuilding the command's window leaves the bar's window
// alone.
std::unique_ptr<CommutationsDlg>& CommandWindow() {
    static std::unique_ptr<CommutationsDlg> w;
    return w;
}

} // namespace

bool OpenCommutationsWindow() {
    // Each command builds a fresh window (the previous one goes).
    auto& w = CommandWindow();
    // The new dialog is constructed before the assignment destroys the old one, so for a moment
    // both objects exist.
    w = std::make_unique<CommutationsDlg>();
    if (!w->Open()) {
        // A dialog that could not be created is dropped, leaving the slot empty.
        w.reset();
        return false;
    }
    return true;
}

namespace {
std::unique_ptr<CommutationsDlg>& BarWindow() {
    static std::unique_ptr<CommutationsDlg> w;
    return w;
}
} // namespace

// Keeps one window and reuses it: the first call builds it, later calls show the same object
// again. Exceptions are turned into false, so a caller sees one kind of failure.
bool ShowBarCommutationsWindow() {
    try {
        auto& w = BarWindow();
        if (!w) w = std::make_unique<CommutationsDlg>();
        if (w->Open()) return true;
        w.reset();
        return false;
    } catch (...) {
        return false;
    }
}

// Can be called when nothing is open, since resetting an empty unique_ptr does nothing.
void CloseQ9Windows() {
    CommandWindow().reset();
    BarWindow().reset();
    CloseBarWindows();
}

// Builds the layout in memory. The order of the controls matters: each group box precedes its
// radio buttons, and WS_GROUP on the first button starts a new set in which one choice excludes
// the others.
DialogTemplate CommutationsTemplate() {
    DialogTemplate t;
    t.id = kCommutationsTemplate;
    t.caption = "Quillon Commutations";
    t.width = 260;
    t.height = 210;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    auto box = [&](int id, const char* text, DialogRect r, bool shown = true) {
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(id), ControlKind::GroupBox, text, r));
        // Changes the control just pushed, so it has to follow the push_back directly.
        if (!shown) t.controls.back().style &= ~WS_VISIBLE;
    };
    auto radio = [&](int id, const char* text, DialogRect r, bool first, bool shown = true) {
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(id), ControlKind::RadioButton, text, r,
                                 WS_TABSTOP | (first ? WS_GROUP : 0)));
        if (!shown) t.controls.back().style &= ~WS_VISIBLE;
    };
    // Has the same rectangle as the Microscope box below; the two do not collide on screen because
    // this group is created without WS_VISIBLE.
    box(4018, "Video", {6, 4, 120, 30}, false);
    radio(4000, "On", {12, 16, 50, 12}, true, false);
    radio(4001, "Off", {64, 16, 50, 12}, false, false);
    box(4019, "Microscope", {6, 4, 120, 30});
    radio(4002, "Trino On", {12, 16, 50, 12}, true);
    radio(4003, "Trino Off", {64, 16, 56, 12}, false);
    box(4020, "Polarization 1", {6, 38, 120, 58});
    radio(4004, "Horizontal", {12, 50, 100, 12}, true);
    radio(4005, "Vertical", {12, 64, 100, 12}, false);
    radio(4006, "Circular", {12, 78, 100, 12}, false);
    box(4021, "Polarization 2", {132, 38, 120, 58});
    radio(4010, "Lambda/2", {138, 50, 100, 12}, true);
    radio(4011, "Lambda/4", {138, 64, 100, 12}, false);
    radio(4012, "None", {138, 78, 100, 12}, false);
    box(4033, "Fiber Entrance", {132, 4, 120, 30});
    radio(4031, "Fiber On", {138, 16, 50, 12}, true);
    radio(4032, "Fiber Off", {190, 16, 56, 12}, false);
    box(-1, "White Lamp", {6, 100, 246, 30});
    // WS_GROUP here also closes the set of fiber buttons before it.
    DialogControl slider =
        Ctl(kLampSlider, ControlKind::Custom, "", {12, 112, 234, 14}, WS_TABSTOP | WS_GROUP);
    slider.className = "msctls_trackbar32";
    t.controls.push_back(slider);
    t.controls.push_back(Ctl(4028, ControlKind::Button, "Init", {6, 138, 50, 14}, WS_TABSTOP));
    box(4023, "Adjustment Camera", {132, 134, 120, 30});
    t.controls.push_back(Ctl(4029, ControlKind::Button, "Show", {138, 146, 50, 14}, WS_TABSTOP));
    // Ids 1 and 2 are the standard IDOK and IDCANCEL, which OnCommand exempts from the user level
    // check.
    t.controls.push_back(Ctl(1, ControlKind::Button, "OK", {60, 186, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON));
    t.controls.push_back(Ctl(2, ControlKind::Button, "Cancel", {150, 186, 50, 14}, WS_TABSTOP));
    (void)S;
    return t;
}

} // namespace qor::q9
