// The laser shutter panel of the bottom bar (dialog 4022) and the spectrograph monitor (4023).
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include "pages.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::q9 {

using namespace os::res;

namespace {

// Two small windows let the user work the laser shutter and watch the spectrograph, each kept in a
// function-local static until it is closed or replaced. The shutter panel asks the kernel which
// controller owns the motor "LaserShutter", then reads or moves that controller directly, and
// remembers the last step so that its picture changes when the step does. The monitor polls the
// communication object of "Controller.Q9" on a timer started after its window is created.
// RefreshShutterBar has an effect once CreateShutterBar has succeeded, and CloseBarWindows
// destroys both windows. The templates at the end supply the control numbers that the handlers
// test.
constexpr std::uint32_t kBarTemplate = 4022, kMonitorTemplate = 4023;
constexpr int kShutterButton = 6040, kSetupButton = 6041;

// The laser shutter's controller, index and step; false when it cannot be read.
bool ShutterStep(IQorController** controller, std::int32_t* index, double* step) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* owner = nullptr;
    // The position itself is not asked for, just the owner and its channel. A success without an
    // owner still counts as a failure, since the cast below needs an object.
    if (!k ||
        Failed(k->GetMotorPosition("LaserShutter", nullptr, nullptr, nullptr, 0, nullptr, &owner, index,
                                   nullptr, 0, nullptr)) ||
        !owner)
        return false;
    *controller = static_cast<IQorController*>(owner);
    // *controller is already set when this read fails, so callers must go by the return value and
    // not by the pointer.
    std::uint32_t status = 0;
    return Succeeded((*controller)->GetStep(index, step, &status, 1, nullptr, nullptr));
}

// state_ holds the step last shown: 0 closed, 1 open, -1 when the shutter cannot be read, -2 to
// force the next Refresh to draw.
class ShutterBar : public ui::Dialog {
public:
    ShutterBar() : ui::Dialog(sdk::ThisModule(), kBarTemplate, nullptr) {}
    // OK and Cancel are overridden with nothing, so the base handling cannot end a panel that
    // lives inside another window.
    void OnOK() override {}
    void OnCancel() override {}

    bool OnCommand(int id, int code) override {
        if (id == kShutterButton) {
            Toggle();
            return true;
        }
        if (id == kSetupButton) {
            // The commutations window moves the instrument, as the "Instrument" command opens it.
            if (!sdk::UserMayOperateInstrument()) return true;
            if (!ShowBarCommutationsWindow())
                ui::PromptService::messageBox(window(), "OnInstrument", "Q9 Error",
                                              ui::MB_OK | ui::MB_ICONERROR);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

    // The picture follows a move made elsewhere.
    void Refresh() {
        IQorController* c = nullptr;
        std::int32_t index = 0;
        double step = 0;
        if (!ShutterStep(&c, &index, &step)) return Unknown();
        // Undoes the disabling done by Unknown once the shutter answers again.
        ui::EnableWindow(GetDlgItem(kShutterButton), true);
        // The commander calls this on its update passes, so the icon is left alone while the step
        // is unchanged. With state_ 1 and a step read as 0, the closed picture is set and state_
        // becomes 0.
        if (step == 0 && state_ != 0) Picture(4008);
        if (step == 1 && state_ != 1) Picture(5003);
        state_ = static_cast<int>(step);
    }

protected:
    bool OnInitDialog() override {
        closed_ = ui::LoadBitmap(sdk::ThisModule(), 4008u, true);
        open_ = ui::LoadBitmap(sdk::ThisModule(), 5003u, true);
        // -2 matches neither step, so the first Refresh draws whichever picture applies. The
        // bitmaps must be loaded before that call.
        state_ = -2;
        Refresh();
        return true;
    }

private:
    void Toggle() {
        IQorController* c = nullptr;
        std::int32_t index = 0;
        double step = 0;
        if (!ShutterStep(&c, &index, &step)) return Unknown();
        // The target stays 0 unless the shutter reads closed: step 0 goes to 1, step 1 goes to 0,
        // and a step in between also goes to 0 without a new picture here.
        double target = 0;
        if (step == 0) {
            Picture(5003);
            target = 1;
        } else if (step == 1) {
            Picture(4008);
        }
        // Straight to the controller: a refusal is told here, and the picture shows the shutter
        // as it is read again.
        if (Failed(c->Go(&index, &target, 1))) {
            if (IHostKernel* k = sdk::Kernel())
                k->ReportError(nullptr, 0, "The move of %s was refused by its controller\n", "LaserShutter",
                               nullptr, 0);
            // The picture was switched before the move, while state_ still holds the old step.
            // After a refused opening, state_ 0 and a step read as 0 would leave the open picture
            // in place; -2 makes Refresh redraw it.
            state_ = -2;
            Refresh();
            return;
        }
        state_ = static_cast<int>(target);
    }
    // The shutter cannot be read: no picture, and the button cannot be used.
    void Unknown() {
        // -1 equals neither step, so the next successful read puts a picture back.
        state_ = -1;
        Picture(0);
        ui::EnableWindow(GetDlgItem(kShutterButton), false);
    }
    void Picture(int id) {
        auto* button = qobject_cast<QPushButton*>(GetDlgItem(kShutterButton));
        if (!button) return;
        // An id other than 4008 or 5003, such as the 0 passed by Unknown, selects no bitmap and
        // clears the icon. A bitmap that failed to load does the same.
        const ui::Bitmap* b = id == 4008 ? &closed_ : id == 5003 ? &open_ : nullptr;
        if (b && !b->isNull()) {
            button->setIcon(QIcon(QPixmap::fromImage(b->image())));
            // Qt shrinks a pixmap to the button's icon size, so that size is set to the bitmap's
            // own.
            button->setIconSize(QSize(b->width(), b->height()));
        } else {
            button->setIcon(QIcon());
        }
        button->setProperty("qorBitmap", id);
    }

    ui::Bitmap closed_, open_;
    int state_ = -1;
};

// Timer 1 fills controls 4023 to 4026; the two buttons send their orders directly. Closing hides
// the window and stops the timer, while the object stays in Monitor().
class MonitorDlg : public ui::Dialog {
public:
    MonitorDlg() : ui::Dialog(sdk::ThisModule(), kMonitorTemplate, nullptr) {}

    bool OnCommand(int id, int code) override {
        if (id == 4027) {
            // Bounded by the communication object: a silent board ends it with a failure.
            if (Spectro s; Find(&s)) s.comm->InitCommand("ResetCounter", s.kind, s.address, s.type, 0, 0, 0);
            return true;
        }
        if (id == 4028) {
            IQorObject* o = nullptr;
            IHostKernel* k = sdk::Kernel();
            if (k && k->FindObject("Controller.Q9", nullptr, &o, nullptr, nullptr) >= 0 && o) {
                // Go takes the channel and the target by address, hence the two named constants.
                const std::int32_t relay = kLaserRelay;
                const double one = 1;
                if (Failed(static_cast<IQorController*>(o)->Go(&relay, &one, 1)))
                    k->ReportError(nullptr, 0, "%s", "The laser relay was refused by its controller\n",
                                   nullptr, 0);
            }
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        ui::SetDlgItemText(window(), 4024, "Ready");
        ui::SetDlgItemText(window(), 4025, "OFF");
        ui::SetDlgItemText(window(), 4026, "OFF");
        return true;
    }
    void OnTimer(int) override {
        // Without a controller these zeros remain, and the window shows 0, "Ready" and both
        // switches off.
        int position = 0, busy = 0, switches = 0;
        // The controller is looked up at each poll: it may have gone since the window opened.
        if (Spectro s; Find(&s))
            s.comm->GetMotorPosition(s.kind, s.address, s.type, &position, &busy, 0, &switches);
        ui::SetDlgItemText(window(), 4023, std::to_string(position));
        ui::SetDlgItemText(window(), 4024, busy ? "Busy" : "Ready");
        // Bit 1 is the approach switch and bit 2 the fine one, as ReadSpectro builds them: 2 shows
        // "OFF (Black)" and "ON". A value outside 0 to 3 leaves the old texts.
        if (switches >= 0 && switches <= 3) {
            ui::SetDlgItemText(window(), 4025, switches & 1 ? "ON (White)" : "OFF (Black)");
            ui::SetDlgItemText(window(), 4026, switches & 2 ? "ON" : "OFF");
        }
    }
    void OnOK() override {
        // Stopped first, so that no poll reaches the board for a window being closed.
        KillTimer(1);
        ui::Dialog::OnOK();
        ui::ShowWindow(window(), false);
    }
    void OnCancel() override {
        KillTimer(1);
        ui::Dialog::OnCancel();
        ui::ShowWindow(window(), false);
    }

private:
    // comm is borrowed from the controller and fetched anew for each use, so it must not be
    // stored.
    struct Spectro {
        CCommunicationQ9* comm = nullptr;
        int kind = 0, address = 0, type = 0;
    };
    static bool Find(Spectro* s) {
        IHostKernel* k = sdk::Kernel();
        IQorObject* o = nullptr;
        if (!k || k->LookupObject("Controller.Q9", nullptr, nullptr, &o, nullptr, nullptr) < 0 || !o)
            return false;
        // The cast relies on the object registered under this name being a CControllerQ9. The
        // fields are filled before the last test, so a caller must check the result before using
        // comm.
        auto* c = static_cast<CControllerQ9*>(o);
        s->comm = c->Communication();
        s->kind = c->Kind(kSpectro);
        s->address = static_cast<int>(c->GetU(Q9Field::Address, kSpectro));
        s->type = static_cast<int>(c->GetU(Q9Field::MotorType, kSpectro));
        return s->comm != nullptr;
    }
};

std::unique_ptr<ShutterBar>& Bar() {
    // Returned by reference so that callers can replace or empty it. Left filled, it would last
    // until the program's exit, which is why CloseBarWindows exists.
    static std::unique_ptr<ShutterBar> bar;
    return bar;
}
std::unique_ptr<MonitorDlg>& Monitor() {
    static std::unique_ptr<MonitorDlg> monitor;
    return monitor;
}

} // namespace

bool CreateShutterBar(WindowHandle parent, WindowHandle* child) {
    auto& bar = Bar();
    // An existing panel is shown again as it is, and parent then has no effect.
    if (!bar || !bar->window()) { // (also when its bar took its window with it)
        bar = std::make_unique<ShutterBar>();
        QWidget* owner = ui::toWidget(parent);
        if (!(owner ? bar->CreateChild(owner) : bar->Create(false))) {
            bar.reset();
            return false;
        }
    }
    ui::ShowWindow(bar->window(), true);
    if (child) *child = ui::toHandle(bar->window());
    return true;
}

void RefreshShutterBar() {
    if (Bar() && Bar()->window()) Bar()->Refresh();
}

bool OpenSpectroMonitor() {
    // A plain QCoreApplication has no screen to draw on, so the cast to QApplication fails and no
    // window is made.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    auto& m = Monitor();
    // A monitor left from an earlier opening, hidden or not, is destroyed by this assignment.
    m = std::make_unique<MonitorDlg>();
    if (!m->Create(true)) {
        m.reset();
        return false;
    }
    // Polls every 100 ms; the number 1 is the one that KillTimer stops in OnOK and OnCancel.
    m->SetTimer(1, 100);
    return true;
}

void CloseBarWindows() {
    Monitor().reset();
    Bar().reset();
}

DialogTemplate ShutterBarTemplate() {
    DialogTemplate t;
    t.id = kBarTemplate;
    t.width = 60;
    t.height = 58;
    t.style = WS_CHILD;
    t.controls = {
        Ctl(static_cast<std::uint32_t>(IDC_STATIC), ControlKind::GroupBox, "Quillon", {1, 0, 58, 57}),
        Ctl(kShutterButton, ControlKind::Button, "Shutter", {8, 10, 44, 20}, BS_BITMAP | WS_TABSTOP),
        Ctl(kSetupButton, ControlKind::Button, "Setup", {8, 36, 44, 14}, WS_TABSTOP),
    };
    return t;
}

DialogTemplate MonitorTemplate() {
    DialogTemplate t;
    t.id = kMonitorTemplate;
    t.caption = "Quillon Monitor";
    t.width = 170;
    t.height = 120;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // The labels share one number, as no handler looks them up. Control 4023 has the same number
    // as the template itself, but the two are used in separate calls. Ids 1 and 2 are the standard
    // OK and Cancel.
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    t.controls = {
        Ctl(S, ControlKind::GroupBox, "Spectro", {4, 4, 162, 80}),
        Ctl(S, ControlKind::Static, "Position :", {10, 18, 50, 10}),
        Ctl(4023, ControlKind::Edit, "", {64, 16, 60, 12}, WS_DISABLED),
        Ctl(S, ControlKind::Static, "Status :", {10, 34, 50, 10}),
        Ctl(4024, ControlKind::Static, "Ready", {64, 34, 60, 10}),
        Ctl(S, ControlKind::Static, "Approx SW :", {10, 48, 50, 10}),
        Ctl(4025, ControlKind::Static, "OFF", {64, 48, 60, 10}),
        Ctl(S, ControlKind::Static, "Fine SW :", {10, 62, 50, 10}),
        Ctl(4026, ControlKind::Static, "OFF", {64, 62, 60, 10}),
        Ctl(4027, ControlKind::Button, "Reset", {128, 16, 34, 14}, WS_TABSTOP),
        Ctl(4028, ControlKind::Button, "InitShutter", {10, 88, 60, 14}, WS_TABSTOP),
        Ctl(1, ControlKind::Button, "OK", {76, 100, 40, 14}, WS_TABSTOP),
        Ctl(2, ControlKind::Button, "Cancel", {122, 100, 40, 14}, WS_TABSTOP),
    };
    return t;
}

} // namespace qor::q9
