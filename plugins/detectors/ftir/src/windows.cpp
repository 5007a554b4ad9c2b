// The windows of the FTIR module: the control window (dialog 13000) with the control's place, its
// buttons and the aperture edit, and the options panel (dialog 13002).
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "ftir.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/enter_key.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::ftir {

namespace {

// Builds and runs two child dialogs from templates laid out by control id. Each dialog is created
// under the caller's parent and then handed to one shared list, which owns it until its widget is
// gone or all windows are closed. The control window finds the detector through Module() at each
// click, while a typed aperture goes to the kernel as a motor move and readings come back through
// ShowAperture. The options panel instead copies settings between its edits, the detector and the
// aperture controller.
IHostKernel* WindowsK() {
    return sdk::Kernel();
}

// kKfdA, kKfdB and kKfdC must stay consecutive, because the options panel reaches them as kKfdA +
// i. The value 13007 serves both kApertureLabel and kKfdB; they sit in different dialogs, and each
// lookup goes through its own dialog.
enum : int {
    kControlWindow = 13000,
    kField = 13004,
    kApertureLabel = 13007,
    kAperture = 9000,
    kSetup = 3,
    kInit = 4,
    kBackgroundSetup = 5,
    kHome = 6,
    kOptionsPanel = 13002,
    kControl = 13005,
    kKfdA = 13006,
    kKfdB = 13007,
    kKfdC = 13008,
};

// False without an application object and also with a plain QCoreApplication, since widgets can be
// made only under a QApplication.
bool HaveWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Adds the visible and child styles to whatever is passed, so the template rows name only their
// extra styles.
os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD);
}

// Enter released in the aperture edit (pressed there too) moves the aperture to the value typed.
class ApertureKeys : public QObject {
public:
    static constexpr double kMaxAperture = 100000; // µm
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The key tracker must see every event, not just releases, to know whether Enter went down
        // in this edit. The Return that answers a message box therefore moves nothing when its
        // release arrives here.
        key_.Pressed(watched, event);
        if (event->type() == QEvent::KeyRelease) {
            if (key_.Released(watched, event) && WindowsK()) {
                // Read whole: "12,5" or "12abc" moves nothing and says why.
                auto* edit = static_cast<QWidget*>(watched);
                std::string message;
                const auto value = ui::ReadNumberField(ui::GetWindowText(edit), 0, kMaxAperture,
                                                       "Aperture (\xC2\xB5"
                                                       "m)",
                                                       &message);
                // No value means the text was not a number or was out of range; the message has
                // been filled in by then, and the motor is left alone.
                if (!value) {
                    ui::PromptService::messageBox(edit->window(), message, {},
                                                  ui::MB_OK | ui::MB_ICONEXCLAMATION);
                    return false;
                }
                // The motor is addressed by name, so the kernel picks the controller. The Home
                // button looks up the same name.
                Unheeded(WindowsK(),
                         WindowsK()->MoveMotor("Aperture", *value, "µm", MOVE_KIND_VALUE | MOVE_START_NOW, 0),
                         "the user's move, told by the kernel");
            }
        }
        // False on every path lets the edit go on handling its own keys.
        return false;
    }

private:
    ui::EnterKey key_;
};

} // namespace

// Remembers the last value and status itself, so a reading that arrives before the edit exists is
// shown once the dialog is initialised. The constructor does not keep its detector argument; the
// current one is read from Module() when needed.
class FtirControlWindow : public ui::Dialog {
public:
    explicit FtirControlWindow(FtirDetector* /*detector*/)
        : ui::Dialog(sdk::ThisModule(), kControlWindow, nullptr) {}
    ~FtirControlWindow() override {
        // Cleared only while it still names this window, so the entry of a newer window survives
        // the end of an older one.
        if (Module().window == this) Module().window = nullptr;
    }

    // Handles clicks alone and passes other notifications to the base class. The four buttons
    // count as handled even when there is no detector or motor to act on.
    bool OnCommand(int id, int code) override {
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        FtirDetector* d = Module().detector;
        switch (id) {
        case kSetup:
            if (d) d->CallMethod("Setup");
            return true;
        case kBackgroundSetup:
            if (d) d->CallMethod("BSetup");
            return true;
        case kInit:
            if (d) {
                d->ShutdownControl();
                d->ShowControl(false);
            }
            return true;
        case kHome: {
            IQorObject* controller = nullptr;
            std::int32_t index = 0;
            // The position query is made only for its controller and index; the position itself is
            // not asked for. Without a kernel or a motor of that name the click does nothing, and
            // only a refused calibration is reported.
            if (WindowsK() &&
                Succeeded(WindowsK()->GetMotorPosition("Aperture", nullptr, nullptr, nullptr, 0, nullptr,
                                                       &controller, &index, nullptr, 0, nullptr)) &&
                controller)
                if (Failed(static_cast<IQorController*>(controller)->Calibrate(index, 0, 0)))
                    WindowsK()->ReportError(nullptr, 0,
                                            "The reference run of %s was refused by its controller\n",
                                            "Aperture", nullptr, 0);
            return true;
        }
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

    // Used when there is no aperture to show: hides its three controls and stretches the field
    // down over their place. In template units the field starts at 12 and the edit ends at 76 + 12
    // = 88, so the height grows from 60 to 76.
    void HideAperture() {
        for (int id : {kHome, kAperture, kApertureLabel})
            if (QWidget* w = GetDlgItem(id)) ui::ShowWindow(w, false);
        QWidget* field = GetDlgItem(kField);
        QWidget* edit = GetDlgItem(kAperture);
        if (field && edit) {
            // Both rectangles are relative to the parent, which lets the bottom of one be combined
            // with the top of the other. The edit keeps its geometry while hidden.
            const os::RECT f = ui::GetRectInParent(field), e = ui::GetRectInParent(edit);
            ui::MoveWindow(field, f.left, f.top, f.right - f.left, e.bottom - f.top);
        }
    }
    // Stores first and writes second, so the reading is kept even when there is no edit yet.
    // Status bit 0x2 replaces the number by question marks; otherwise six significant digits are
    // shown, 12345.67 as 12345.7.
    void ShowValue(double value, std::uint32_t status) {
        value_ = value;
        status_ = status;
        if (QWidget* w = GetDlgItem(kAperture))
            ui::SetWindowText(w, status_ & 0x2 ? "???" : os::Format("%g", value_));
    }

protected:
    bool OnInitDialog() override {
        if (WindowsK()) WindowsK()->AddToolTips(ui::toHandle(window()), 3000, nullptr, 0);
        // The edit is the parent of the filter, so Qt deletes the two together.
        if (QWidget* edit = GetDlgItem(kAperture)) edit->installEventFilter(new ApertureKeys(edit));
        ShowValue(value_, status_);
        return true;
    }
    void OnDestroy() override {
        // The shared pointer goes before WindowGone is called, so nothing reached from there can
        // find this window through Module().
        if (Module().window == this) Module().window = nullptr;
        if (FtirDetector* d = Module().detector) d->WindowGone();
        ui::Dialog::OnDestroy();
    }

private:
    double value_ = 0.0;
    std::uint32_t status_ = 0;
};

namespace {

class FtirOptionsPanel : public ui::Dialog {
public:
    explicit FtirOptionsPanel(FtirDetector* detector)
        : ui::Dialog(sdk::ThisModule(), kOptionsPanel, nullptr), detector_(detector) {}

    // Works in both directions: loading fills the edits from the objects, saving reads them back.
    // Without a controller the three factors are left out both ways.
    void DoDataExchange(ui::DataExchange& dx) override {
        FtirApertureController* c = Module().controller;
        if (!dx.saving()) {
            if (detector_) dx.Text(kControl, detector_->control);
            if (c)
                for (int i = 0; i < 3; ++i)
                    ui::SetDlgItemText(window(), kKfdA + i, os::Format("%g", c->kfd[i]));
            return;
        }
        // The factors read whole before anything is kept.
        double kfd[3] = {0, 0, 0};
        if (c)
            for (int i = 0; i < 3; ++i) {
                kfd[i] = c->kfd[i];
                dx.Number(kKfdA + i, kfd[i], -kMaxFactor, kMaxFactor,
                          std::string("Aperture ") + char('A' + i));
            }
        // One bad field drops the whole exchange. With "0.05" in A and "150,5" in B, neither
        // factor nor the control name is changed.
        if (dx.failed()) return;
        if (detector_) dx.Text(kControl, detector_->control);
        if (c)
            for (int i = 0; i < 3; ++i)
                c->kfd[i] = kfd[i];
    }
    static constexpr double kMaxFactor = 1e9;

private:
    FtirDetector* detector_;
};

// The sole owner of the dialogs; other code holds plain pointers into it. The list is made on
// first use.
std::vector<std::unique_ptr<ui::Dialog>>& Windows() {
    static std::vector<std::unique_ptr<ui::Dialog>> windows;
    return windows;
}

// A dialog object outlives its widget, which may go with its parent; such leftovers are removed
// when the next window is created.
void Prune() {
    auto& w = Windows();
    w.erase(std::remove_if(w.begin(), w.end(), [](const auto& d) { return !d->window(); }), w.end());
}

} // namespace

// Returns a borrowed pointer, or null without a QApplication or when creation fails. It stays
// valid until the widget is gone and a later creation prunes the list, or until CloseWindows.
FtirControlWindow* CreateControlWindow(FtirDetector* detector, WindowHandle parent) {
    if (!HaveWindows()) return nullptr;
    Prune();
    auto w = std::make_unique<FtirControlWindow>(detector);
    if (!w->CreateChild(ui::toWidget(parent))) return nullptr;
    // Taken before the move, which leaves w empty.
    FtirControlWindow* raw = w.get();
    Windows().push_back(std::move(w));
    return raw;
}

WindowHandle ControlWindowHandle(FtirControlWindow* window) {
    return window ? ui::toHandle(window->window()) : nullptr;
}

void ShowControlWindow(FtirControlWindow* window) {
    // The dialog may still be listed after its widget has gone, so both are tested.
    if (window && window->window()) window->window()->show();
}

void HideApertureControls(FtirControlWindow* window) {
    if (window) window->HideAperture();
}

void ShowAperture(FtirControlWindow* window, double value, std::uint32_t status) {
    if (window) window->ShowValue(value, status);
}

// Reports kOk even when no panel could be made, and writes the handle only when one was. A caller
// that needs to know must clear its handle beforehand.
HResult ShowOptionsPanel(FtirDetector* detector, WindowHandle parent, void** window) {
    if (!HaveWindows()) return kOk;
    Prune();
    auto panel = std::make_unique<FtirOptionsPanel>(detector);
    if (!panel->CreateChild(ui::toWidget(parent))) return kOk;
    panel->window()->show();
    if (window) *window = ui::toHandle(panel->window());
    Windows().push_back(std::move(panel));
    return kOk;
}

void CloseWindows() {
    // Reset before the dialogs are destroyed, so no code run by their destruction finds a dying
    // window here.
    Module().window = nullptr;
    Windows().clear();
}

// The ids must match the cases of OnCommand, and HideAperture relies on the field standing above
// the aperture row. Controls that no code looks up share IDC_STATIC.
os::res::DialogTemplate ControlWindowTemplate() {
    using namespace os::res;
    const int s = static_cast<int>(IDC_STATIC);
    DialogTemplate t;
    t.id = kControlWindow;
    t.width = 120;
    t.height = 100;
    t.style = WS_CHILD | WS_VISIBLE;
    t.controls = {
        Ctl(s, ControlKind::GroupBox, "IR", {2, 2, 116, 96}),
        Ctl(kField, ControlKind::Static, "Field", {6, 12, 80, 60}),
        Ctl(kInit, ControlKind::Button, "I", {90, 12, 24, 14}),
        Ctl(kSetup, ControlKind::Button, "S", {90, 28, 24, 14}),
        Ctl(kBackgroundSetup, ControlKind::Button, "B", {90, 44, 24, 14}),
        Ctl(kApertureLabel, ControlKind::Static, "Aperture", {6, 78, 34, 8}),
        Ctl(kAperture, ControlKind::Edit, "", {42, 76, 44, 12}, ES_AUTOHSCROLL),
        Ctl(kHome, ControlKind::Button, "I", {90, 76, 24, 14}),
    };
    return t;
}

// The factor rows are 16 units apart, with each edit 2 above its label. The last edit ends at 56 +
// 12 = 68, inside the height of 80.
os::res::DialogTemplate OptionsPanelTemplate() {
    using namespace os::res;
    const int s = static_cast<int>(IDC_STATIC);
    DialogTemplate t;
    t.id = kOptionsPanel;
    t.width = 200;
    t.height = 80;
    t.style = WS_CHILD | WS_VISIBLE;
    t.controls = {
        Ctl(s, ControlKind::Static, "Control", {6, 8, 50, 8}),
        Ctl(kControl, ControlKind::Edit, "", {60, 6, 134, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "Aperture A", {6, 26, 50, 8}),
        Ctl(kKfdA, ControlKind::Edit, "", {60, 24, 60, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "Aperture B", {6, 42, 50, 8}),
        Ctl(kKfdB, ControlKind::Edit, "", {60, 40, 60, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "Aperture C", {6, 58, 50, 8}),
        Ctl(kKfdC, ControlKind::Edit, "", {60, 56, 60, 12}, ES_AUTOHSCROLL),
    };
    return t;
}

} // namespace qor::ftir
