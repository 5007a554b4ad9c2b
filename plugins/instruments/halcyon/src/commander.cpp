/*
 * Connects the host's menu, bottom bar and template editor to the instrument. Menu commands arrive
 * in OnCommand, which creates the dialogs on first use and keeps them; the panel's buttons lead
 * back to the commander. OnUpdateCommand also serves as the heartbeat: it calibrates the
 * controller once, as soon as it can be found, and then refreshes the panel and the polarizers'
 * window at intervals. The controller is not owned here but looked up through the kernel by name
 * when needed. Exec switches the controller's active commutation while it lists the motors, then
 * puts it back.
 */
#include "commander.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

#include "halcyon.h"
#include "qor/k7420/kit.h"
#include "qor/os/clock.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/dialog.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"
#include "windows.h"

namespace qor::halcyon {

namespace {
IHostKernel* CommanderK() {
    return sdk::Kernel();
}
// Next refresh of the panel (module-wide, as the panel is).
std::uint32_t g_nextRefresh = 0;

// The controller and channel that own "Shutter2", and its step; false when it has none.
bool Shutter2(IQorController** controller, std::int32_t* channel, double* step) {
    // The kernel resolves the motor's name to an object and a channel, so the shutter may belong
    // to any controller. The step means something only when this returns true; callers preset it
    // to -1.
    IQorObject* o = nullptr;
    if (!CommanderK() ||
        Failed(CommanderK()->GetMotorPosition("Shutter2", nullptr, nullptr, nullptr, 0, nullptr, &o, channel,
                                              nullptr, 0, nullptr)) ||
        !o)
        return false;
    *controller = static_cast<IQorController*>(o);
    return Succeeded((*controller)->GetStep(channel, step, nullptr, 1, nullptr, nullptr));
}
// Adds the visible and child styles to each control, so callers pass only what is special to its
// kind.
os::res::DialogControl CommanderCtl(int id, os::res::ControlKind kind, std::string caption,
                                    os::res::DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}
} // namespace

// The id must be the one ControlPanel hands to ui::Dialog. The layout leaves little room: the
// shutter button ends at y = 30, Setup runs from 36 to 50, and the frame around both ends at 57.
os::res::DialogTemplate PanelTemplate() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kPanelTemplate;
    t.width = 60;
    t.height = 58;
    t.style = WS_CHILD;
    t.controls = {
        CommanderCtl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Belcourt", {1, 0, 58, 57}),
        CommanderCtl(kShutterButton, ControlKind::Button, "Shutter", {8, 10, 44, 20}, BS_BITMAP),
        CommanderCtl(kSetupButton, ControlKind::Button, "Setup", {8, 36, 44, 14}),
    };
    return t;
}

// The bottom-bar panel: the laser shutter button with its two pictures, and "Setup".
class ControlPanel : public ui::Dialog {
public:
    // The commander is borrowed, not owned; it holds this panel through panel_ and so outlives it.
    explicit ControlPanel(HalcyonCommander* commander)
        : ui::Dialog(sdk::ThisModule(), kPanelTemplate, nullptr), commander_(commander) {}
    // Enter and Escape reach a dialog as OK and Cancel; the empty handlers keep them from closing
    // a panel that is embedded in a bar.
    void OnOK() override {}
    void OnCancel() override {}
    bool OnCommand(int id, int code) override {
        if (id == kShutterButton) {
            const int sent = commander_->ToggleShutter();
            // After a refusal (-1) the old picture stays. Otherwise the target is shown at once,
            // before the shutter has arrived, and Refresh corrects it from the step read later.
            if (sent == 0 || sent == 1) Show(sent);
            return true;
        }
        if (id == kSetupButton) {
            IQorObject* o = nullptr;
            // Setup runs command 1 by way of the registered object, so it passes the same user
            // level check as the menu entry.
            if (Succeeded(CommanderK()->FindObject("Commander.Halcyon", nullptr, &o, nullptr, nullptr)) && o)
                static_cast<IQorCommander*>(o)->OnCommand(1, nullptr);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    // Shows the picture of a Shutter2 position (1 closed, 0 open) and remembers it.
    void Show(int position) {
        // Stored before the early returns, so a missing button or picture does not make Refresh
        // try the same position again and again.
        shown_ = position;
        auto* button = qobject_cast<QPushButton*>(GetDlgItem(kShutterButton));
        if (!button) return;
        const ui::Bitmap& b = position == 1 ? closed_ : open_;
        if (b.isNull()) return;
        button->setIcon(QIcon(QPixmap::fromImage(b.image())));
        button->setIconSize(QSize(b.width(), b.height()));
        button->setProperty("qorShutterBitmap", position == 1 ? kBitmapClosed : kBitmapOpen);
    }
    int Shown() const { return shown_; }
    void Refresh() {
        IQorController* c = nullptr;
        std::int32_t ch = 0;
        double step = -1;
        if (!Shutter2(&c, &ch, &step)) return;
        // The step is compared as a double before the cast: a shutter caught at 0.5 would
        // otherwise be cut to 0 and shown as open.
        if ((step == 0 || step == 1) && static_cast<int>(step) != shown_) Show(static_cast<int>(step));
    }

protected:
    bool OnInitDialog() override {
        // Both pictures have to be loaded before Show is called below, which picks one of them.
        closed_ = ui::LoadBitmap(sdk::ThisModule(), std::uint32_t(kBitmapClosed), true);
        open_ = ui::LoadBitmap(sdk::ThisModule(), std::uint32_t(kBitmapOpen), true);
        IQorController* c = nullptr;
        std::int32_t ch = 0;
        double step = -1;
        if (Shutter2(&c, &ch, &step) && (step == 0 || step == 1)) Show(static_cast<int>(step));
        return ui::Dialog::OnInitDialog();
    }

private:
    HalcyonCommander* commander_;
    ui::Bitmap closed_, open_;
    // -1 matches neither position, so the first valid step that is read always draws its picture.
    int shown_ = -1;
};

HalcyonCommander::HalcyonCommander() = default;
// Defined here and not in the header because unique_ptr needs the complete dialog types to delete
// them, and the header only declares their names.
HalcyonCommander::~HalcyonCommander() = default;

int HalcyonCommander::ToggleShutter() {
    IQorController* c = nullptr;
    std::int32_t ch = 0;
    double step = -1;
    if (!Shutter2(&c, &ch, &step)) return -1;
    // Only an exact 0 leads to 1; any other reading, 1 or something in between, sends 0.
    const double target = step == 0 ? 1.0 : 0.0;
    // Straight to the controller: a refusal is told here, and the shutter's state is unknown.
    if (Failed(c->Go(&ch, &target, 1))) {
        if (CommanderK())
            CommanderK()->ReportError(nullptr, 0, "The move of %s was refused by its controller\n",
                                      "Shutter2", nullptr, 0);
        return -1;
    }
    return static_cast<int>(target);
}

HResult HalcyonCommander::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                       WindowHandle* child) {
    try {
        // Widgets need a QApplication; under a plain QCoreApplication the cast gives null and the
        // host is told that there is no panel.
        if (index != 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        if (!panel_ || !panel_->window()) { // (also when its bar took its window with it)
            panel_ = std::make_unique<ControlPanel>(this);
            if (!panel_->CreateChild(ui::toWidget(parent))) {
                // Dropping the panel lets the next call start afresh instead of finding a
                // half-made one.
                panel_.reset();
                return kFail;
            }
        }
        panel_->window()->show();
        if (child) *child = ui::toHandle(panel_->window());
        return kOk;
    } catch (...) {
        panel_.reset();
        return kFail;
    }
}

namespace {
// The menu commands that move the instrument or store its settings: the instrument window and
// the polarizers' window.
bool MovesTheInstrument(std::int32_t command) {
    // OnCommand uses this to refuse and OnUpdateCommand to grey the entry, so menu and behaviour
    // follow one rule.
    return command == 1 || command == 2;
}
} // namespace

HResult HalcyonCommander::OnCommand(std::int32_t command, const char**) {
    try {
        // A level that may not move the instrument runs none of them, however the command came.
        if (MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) return kFail;
        // Checked per command and not up front, since the shutter toggle needs no window and also
        // works without a GUI.
        const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
        switch (command) {
        case 0:
            ToggleShutter();
            break;
        case 1:
            if (!gui) break;
            if (!instrument_) instrument_ = std::make_unique<InstrumentDlg>(this);
            if (instrument_->Open(MainWindow())) {
                // Refreshed before it is shown, so the window does not appear with old values.
                instrument_->Refresh();
                instrument_->window()->show();
            }
            break;
        case 2:
            // One window, kept by the commander: a second command shows it again.
            if (!gui) break;
            if (!polarization_) polarization_ = std::make_unique<PolarizationDlg>();
            polarization_->Open(MainWindow());
            break;
        case 3:
            // Destroys the window only; the dialog object stays and command 1 can open it again.
            if (instrument_ && instrument_->window()) instrument_->DestroyWindow();
            break;
        default:
            break;
        }
        return kOk;
    } catch (...) {
        return kOk;
    }
}

void HalcyonCommander::Refresh() {
    // The instrument window is not refreshed on this path; that happens when it is opened and on
    // each Exec.
    if (polarization_ && polarization_->IsOpen()) polarization_->Refresh();
    if (panel_ && panel_->window()) panel_->Refresh();
}

HResult HalcyonCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    try {
        // The menu shows the level rule, also when a nested call refreshes nothing.
        if (ui && MovesTheInstrument(command) && !sdk::UserMayOperateInstrument()) {
            ui->Enable(false);
            if (state) *state |= 4;
        }
        // Refreshing reads motors, which may pump messages: a nested call does nothing.
        const k7420::NestGuard guard(refreshing_);
        if (!guard.entered()) return kOk;
        IQorObject* o = nullptr;
        if (!calibrated_ && CommanderK() &&
            Succeeded(
                CommanderK()->LookupObject("Controller.Halcyon", nullptr, nullptr, &o, nullptr, nullptr)) &&
            o) {
            // Set before the call, so a failed calibration is reported once and not repeated at
            // each menu update.
            calibrated_ = true;
            // The commutations set going at start-up: one that fails is told to the user.
            if (Failed(static_cast<IQorController*>(o)->Calibrate(kStartUp, 1, 1000)))
                CommanderK()->ReportError(nullptr, 0, "%s", "The commutations could not be set at start-up\n",
                                          nullptr, 0);
        }
        if (ui && command == 2 && CommanderK() &&
            Succeeded(
                CommanderK()->LookupObject("Controller.Halcyon", nullptr, nullptr, &o, nullptr, nullptr)) &&
            o) {
            void* p = nullptr;
            if (Succeeded(CommanderK()->GetParam(o, "Present", &p, PARAM_INT32, nullptr, nullptr, 0)) && p) {
                // The parameter is an array indexed by channel. The entry is greyed only when both
                // polarizers are absent; one of them is enough to keep it.
                const auto* present = static_cast<const std::int32_t*>(p);
                if (present[kWhiteLamp] == 0 && present[kCameraPol] == 0) {
                    ui->Enable(false);
                    if (state) *state = 4;
                }
            }
        }
        const std::uint32_t now = os::GetTickCount();
        if (os::TickReached(now, g_nextRefresh)) {
            // Set before refreshing, so a refresh that throws still waits its turn: at tick 1000
            // the next is due at 1333. The sum may wrap around, which is why TickReached decides
            // and not a plain comparison.
            g_nextRefresh = now + kRefreshMs;
            Refresh();
        }
        return kOk;
    } catch (...) {
        return kOk;
    }
}

HResult HalcyonCommander::Exec(const char* command, Word, Word mode, Word lists) {
    try {
        if (instrument_ && instrument_->window()) instrument_->Refresh();
        if (!command || !os::IEquals(command, "ExtraTemplate1")) return kOk;
        // The two words carry pointers: mode points to a number that must be 0, lists to the
        // vectors to be filled.
        auto* m = reinterpret_cast<const std::int32_t*>(mode);
        auto* l = reinterpret_cast<TemplateLists*>(lists);
        if (!m || *m != 0 || !l || !l->names || !l->values || !l->kinds) return kOk;
        // Cleared before the controller is looked up, so without one the caller gets empty lists
        // and not those of an earlier call.
        l->names->clear();
        l->values->clear();
        l->kinds->clear();
        IQorObject* o = nullptr;
        if (!CommanderK() ||
            Failed(CommanderK()->FindObject("Controller.Halcyon", nullptr, &o, nullptr, nullptr)) || !o)
            return kOk;
        auto* controller = static_cast<IQorController*>(o);
        const char* name = nullptr;
        // The number of channels is not asked for; the first index that GetInfo refuses ends the
        // loop.
        for (std::int32_t c = 0; Succeeded(controller->GetInfo(c, &name, nullptr, nullptr, nullptr, 0, 0));
             ++c) {
            std::uint32_t flags = 0;
            // A channel whose flags cannot be read is not offered to a template.
            if (Failed(controller->GetStep(&c, nullptr, nullptr, 1, nullptr, &flags))) continue;
            // kComm is left out here because the second loop lists it once for each commutation.
            if (!(flags & 0x200000) && c != kComm) {
                l->names->push_back(name ? name : "");
                l->kinds->push_back(0);
            }
        }
        // The listing walks the commutations; the one the operator had selected stays active.
        void* p = nullptr;
        std::int32_t* active = nullptr;
        // On success this points at the controller's own variable, so writing through it switches
        // the commutation without a motor command.
        if (Succeeded(CommanderK()->GetParam(o, "ActiveComm", &p, PARAM_INT32, nullptr, nullptr, 0)))
            active = static_cast<std::int32_t*>(p);
        const std::int32_t saved = active ? *active : 0;
        for (std::int32_t j = 1; j <= 17; ++j) {
            // A commutation not selected, or whose flags cannot be read, is not offered.
            if (active)
                *active = j;
            else if (Failed(CommanderK()->MoveMotor("SetActiveComm", j, nullptr, MOVE_START_NOW, 0)))
                continue;
            const std::int32_t ch = kComm;
            std::uint32_t flags = 0;
            // Flags and name describe whichever commutation is active, so both are read after the
            // switch. Skipping with continue, not return, keeps the restore after the loop within
            // reach.
            if (Failed(controller->GetStep(&ch, nullptr, nullptr, 1, nullptr, &flags))) continue;
            controller->GetInfo(kComm, &name, nullptr, nullptr, nullptr, 0, 0);
            if (!(flags & 0x200000)) {
                l->names->push_back(name ? name : "");
                // Names and kinds grow together and must stay the same length: kind 0 marks an
                // ordinary channel, 1 to 17 the commutation to select.
                l->kinds->push_back(j);
            }
        }
        if (active) *active = saved;
        return kOk;
    } catch (...) {
        return kOk;
    }
}

} // namespace qor::halcyon
