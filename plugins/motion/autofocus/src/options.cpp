/*
 * Shows the controller's settings in a dialog and writes them back on OK. The dialog runs either
 * modeless, on the heap and held by the controller, or modal, as a local of the call that opens
 * it. Opening fills the device list, loads the fields and enables the controls that suit the
 * chosen signal and device, while a timer refreshes the live reflection value. Loading also
 * changes the controller: it may convert the Raman range, replace the unit and force the sensor to
 * Raman, and Cancel does not undo that. Saving takes two steps: DoDataExchange stores the general
 * settings, then OnOK stores the zone limits, whose sign carries their on/off state.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "autofocus.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <QApplication>
#include <QWidget>

namespace qor::autofocus {
namespace {

using Kind = os::res::ControlKind;
constexpr int kDevice = 19026, kMode = 16002, kStart = 19024, kEnd = 19025, kStep = 19011, kType = 19028,
              kLive = 19012, kLow = 19027, kHigh = 19029, kUnit = 19039, kExposure = 19013, kProfile = 19043,
              kXyOn = 16005, kXy = 19014, kTimeOn = 16006, kTime = 19015, kHelp = 3;
// The groups Enable switches together, captions included. They repeat several ids as plain numbers
// (19027 is kLow, 19024 is kStart), so a constant changed above must be changed here and stay
// unique in the template.
constexpr int kRamanGroup[] = {19038, 19027, 19029, 19039, 19013, 19040, 19041};
constexpr int kScanGroup[] = {19043, 19024, 19025, 19011, 16003, 16004, 19042, 16002};
constexpr int kTimer = 1;

// Adds the visible and child styles to every control, so callers pass only what is special to one.
// An id of -1 marks a caption or frame that no code looks up; a control that Enable must reach
// needs an id of its own.
os::res::DialogControl Ctl(int id, Kind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

IHostKernel* Kn() {
    return sdk::Kernel();
}

// Infinity and NaN count as no number, so neither can get from a field into the search parameters.
std::optional<double> Number(QWidget* w) {
    const auto v = os::ParseDouble(os::Trim(ui::GetWindowText(w)));
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

} // namespace

os::res::DialogTemplate OptionsTemplate() {
    os::res::DialogTemplate t;
    // The dialog's constructor asks for its template by this same number.
    t.id = 19023;
    t.caption = "Autofocus";
    t.width = 250;
    t.height = 200;
    const auto edit = os::res::ES_AUTOHSCROLL;
    const auto drop = os::res::CBS_DROPDOWNLIST;
    t.controls = {
        Ctl(-1, Kind::GroupBox, " Z parameters ", {4, 4, 120, 96}),
        Ctl(-1, Kind::Static, "Device", {8, 16, 30, 8}),
        Ctl(kDevice, Kind::ComboBox, "", {44, 14, 76, 80}, drop),
        Ctl(kMode, Kind::ComboBox, "", {44, 30, 76, 40}, drop, {"step by step", "continuous"}),
        Ctl(16003, Kind::Static, "Range", {8, 48, 30, 8}),
        Ctl(kStart, Kind::Edit, "", {44, 46, 36, 12}, edit),
        Ctl(kEnd, Kind::Edit, "", {84, 46, 36, 12}, edit),
        Ctl(16004, Kind::Static, "Step", {8, 64, 30, 8}),
        Ctl(kStep, Kind::Edit, "", {44, 62, 36, 12}, edit),
        Ctl(19042, Kind::Static, "µm", {84, 64, 20, 8}),
        Ctl(kProfile, Kind::CheckBox, "Profile", {8, 82, 60, 10}),
        Ctl(-1, Kind::GroupBox, " Signal ", {128, 4, 118, 96}),
        Ctl(-1, Kind::Static, "Type", {132, 16, 24, 8}),
        Ctl(kType, Kind::ComboBox, "", {160, 14, 80, 40}, drop, {"Reflection", "Raman"}),
        Ctl(kLive, Kind::Edit, "", {160, 30, 80, 12}, edit | os::res::ES_READONLY),
        Ctl(19038, Kind::GroupBox, "", {130, 44, 114, 52}),
        Ctl(19040, Kind::Static, "Range", {132, 50, 24, 8}),
        Ctl(kLow, Kind::Edit, "", {160, 48, 30, 12}, edit),
        Ctl(kHigh, Kind::Edit, "", {192, 48, 30, 12}, edit),
        Ctl(kUnit, Kind::Static, "1/cm", {224, 50, 20, 8}),
        Ctl(19041, Kind::Static, "Exposure", {132, 66, 38, 8}),
        Ctl(kExposure, Kind::Edit, "", {172, 64, 30, 12}, edit),
        Ctl(-1, Kind::Static, "sec", {206, 66, 20, 8}),
        Ctl(-1, Kind::GroupBox, " Zone ", {4, 104, 242, 40}),
        Ctl(kXyOn, Kind::CheckBox, " XY", {8, 116, 30, 10}),
        Ctl(kXy, Kind::Edit, "", {40, 114, 40, 12}, edit),
        Ctl(-1, Kind::Static, "µm", {84, 116, 20, 8}),
        Ctl(kTimeOn, Kind::CheckBox, "Time", {120, 116, 30, 10}),
        Ctl(kTime, Kind::Edit, "", {152, 114, 40, 12}, edit),
        Ctl(-1, Kind::Static, "sec", {196, 116, 20, 8}),
        Ctl(1, Kind::Button, "OK", {86, 180, 50, 14}, os::res::BS_DEFPUSHBUTTON),
        Ctl(2, Kind::Button, "Cancel", {140, 180, 50, 14}),
        Ctl(kHelp, Kind::Button, "Help", {194, 180, 50, 14}),
    };
    return t;
}

class AutofocusOptions final : public ui::Dialog {
public:
    explicit AutofocusOptions(AutofocusController* af)
        : ui::Dialog(sdk::ThisModule(), 19023, nullptr), af_(af) {}
    ~AutofocusOptions() override = default;
    // Cuts the link to the controller. Handlers that use af_ test it first, so events arriving
    // during the dialog's destruction find null and leave the controller alone.
    void Detach() { af_ = nullptr; }

protected:
    bool OnInitDialog() override {
        // The order matters: Enable reads the selected device and signal type, so the list must be
        // filled and the fields loaded before it runs.
        FillDevices();
        UpdateData(false);
        Enable();
        Kn()->PlaceWindow(af_, ui::toHandle(window()), 2, nullptr);
        SetTimer(kTimer, 500);
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!af_) return;
        AutofocusController& a = *af_;
        QWidget* w = window();
        if (!dx.saving()) {
            const char* view = nullptr;
            Kn()->GetViewUnit(&view, nullptr);
            const std::string viewUnit = view ? view : "";
            ui::SetWindowText(GetDlgItem(kUnit), viewUnit);
            // A range of 0 to 0 needs no conversion and only takes on the new unit. Otherwise both
            // ends are converted in one call, which relies on param[3] and param[4] being
            // neighbours in the array.
            if ((a.param[3] != 0 || a.param[4] != 0) && !viewUnit.empty() && a.unit != viewUnit) {
                IQorObject* conv = nullptr;
                if (Succeeded(Kn()->FindObject("Converter.Dispather", nullptr, &conv, nullptr, nullptr)) &&
                    conv)
                    static_cast<IQorConverter*>(conv)->Convert("Spectr", 0, a.unit.c_str(), viewUnit.c_str(),
                                                               &a.param[3], 2, nullptr, nullptr, 0,
                                                               ELEM_DOUBLE);
            }
            if (!viewUnit.empty()) a.unit = viewUnit;
            ui::CheckDlgButton(w, kXyOn, a.spacing > 0 ? 1 : 0);
            ui::CheckDlgButton(w, kTimeOn, a.timing > 0 ? 1 : 0);
            IQorObject* r = nullptr;
            const bool reflection =
                Succeeded(Kn()->GetMotorPosition("Reflection", nullptr, nullptr, nullptr, 0, nullptr, &r,
                                                 nullptr, nullptr, 0, nullptr)) &&
                r;
            ui::EnableWindow(GetDlgItem(kType), reflection);
            // Without a reflection signal the type list is disabled, so the sensor is moved to
            // Raman before the list is set from it further down; otherwise the user would be stuck
            // with a choice that cannot be read.
            if (!reflection) a.sensor = 1;
            ZoneEdits();
            ui::SetCurSel(GetDlgItem(kMode), a.mode == 1 ? 1 : 0);
            ui::SetWindowText(GetDlgItem(kStart), os::FormatG(a.param[0], 6));
            ui::SetWindowText(GetDlgItem(kEnd), os::FormatG(a.param[1], 6));
            ui::SetWindowText(GetDlgItem(kStep), os::FormatG(a.param[2], 6));
            ui::SetCurSel(GetDlgItem(kType), a.sensor == 1 ? 1 : 0);
            ui::SetWindowText(GetDlgItem(kLow), os::FormatG(a.param[3], 6));
            ui::SetWindowText(GetDlgItem(kHigh), os::FormatG(a.param[4], 6));
            ui::SetWindowText(GetDlgItem(kExposure), os::FormatG(a.param[5], 6));
            ui::CheckDlgButton(w, kProfile, a.profile ? 1 : 0);
            return;
        }
        // All six fields are parsed into a local array before any is stored, so one bad entry
        // leaves every setting as it was. Disabled fields are read too and must still hold
        // numbers.
        double values[6];
        const int ids[6] = {kStart, kEnd, kStep, kLow, kHigh, kExposure};
        for (int i = 0; i < 6; ++i) {
            const auto v = Number(GetDlgItem(ids[i]));
            if (!v) {
                dx.Fail(ids[i], "Please enter a number.");
                return;
            }
            values[i] = *v;
        }
        for (int i = 0; i < 6; ++i)
            a.param[i] = values[i];
        const int device = ui::GetCurSel(GetDlgItem(kDevice));
        // With nothing selected, as when the list is empty, the stored engine name is kept.
        if (device >= 0) a.engine = ui::GetItemText(GetDlgItem(kDevice), device);
        a.mode = ui::GetCurSel(GetDlgItem(kMode)) == 1 ? 1 : 0;
        a.sensor = ui::GetCurSel(GetDlgItem(kType)) == 1 ? 1 : 0;
        a.profile = ui::IsDlgButtonChecked(w, kProfile) ? 1 : 0;
    }
    void OnOK() override {
        if (!af_ || !UpdateData(true)) return;
        // A criterion not ticked keeps its magnitude as a negative value; an empty field keeps it.
        double spacing = af_->spacing, timing = af_->timing;
        // Both zone numbers go into copies first, so a bad time also leaves the stored spacing
        // unchanged and the window open. The wide limits let negative entries through, since only
        // the magnitude is used below.
        ui::DataExchange dx(window(), true);
        const double any = std::numeric_limits<double>::max();
        if (!os::Trim(ui::GetWindowText(GetDlgItem(kXy))).empty())
            dx.Number(kXy, spacing, -any, any, "XY spacing");
        if (!os::Trim(ui::GetWindowText(GetDlgItem(kTime))).empty())
            dx.Number(kTime, timing, -any, any, "Time");
        if (dx.failed()) return;
        Kn()->PlaceWindow(af_, ui::toHandle(window()), 1, nullptr);
        auto zone = [&](int check, double typed, double& value) {
            // The tick alone decides the sign. A stored spacing of -20 with the box left clear
            // stays -20; ticking the box shows 20, and OK then stores 20, which loading reads as
            // switched on.
            value = ui::IsDlgButtonChecked(window(), check) ? std::fabs(typed) : -std::fabs(typed);
        };
        zone(kXyOn, spacing, af_->spacing);
        zone(kTimeOn, timing, af_->timing);
        Close(ui::IDOK);
    }
    void OnCancel() override { Close(ui::IDCANCEL); }
    void OnTimer(int id) override {
        if (id != kTimer || !af_ || ui::GetCurSel(GetDlgItem(kType)) != 0) return;
        double v = 0;
        if (Failed(Kn()->GetMotorPosition("Reflection", &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                          nullptr, nullptr, nullptr, 0, nullptr))) {
            // When the signal can no longer be read the dialog switches to Raman, and Enable makes
            // the control groups follow. Later ticks return early until the user picks reflection
            // again.
            ui::SetCurSel(GetDlgItem(kType), 1);
            Enable();
            return;
        }
        // Converting a double that does not fit an int is undefined, so the value is first limited
        // to two thousand million either way, which a 32-bit int can hold.
        ui::SetWindowText(GetDlgItem(kLive), os::Format("%d", static_cast<int>(std::clamp(v, -2e9, 2e9))));
    }
    bool OnCommand(int id, int code) override {
        // Device and type share one handler because Enable decides from the two together.
        if ((id == kType || id == kDevice) && code == ui::CBN_SELCHANGE) {
            Enable();
            return true;
        }
        if ((id == kXyOn || id == kTimeOn) && code == ui::BN_CLICKED) {
            ZoneEdits();
            return true;
        }
        if (id == kHelp && code == ui::BN_CLICKED) {
            Kn()->ShowHelp(0, "Autofocus", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

private:
    // The modeless branch hands the pointer over before the window goes. The object must not be
    // deleted here, since one of its own handlers is still running; ForgetWindow parks it for the
    // controller to delete later.
    void Close(int result) {
        KillTimer(kTimer);
        if (IsModal()) {
            EndDialog(result);
        } else {
            if (af_) af_->ForgetWindow();
            DestroyWindow();
        }
    }
    // Asks for a "Z" motor once per flag. The first flag that finds none makes the piezo's height
    // motor the last candidate and ends the loop, so with one Z motor the list holds that motor
    // and then the piezo, if present.
    void FillDevices() {
        QWidget* list = GetDlgItem(kDevice);
        for (const std::uint32_t flag : {0x100u, 0x200u, 0x400u}) {
            IQorObject* o = nullptr;
            bool last = false;
            if (Failed(Kn()->GetMotorPosition("Z", nullptr, nullptr, nullptr, flag, nullptr, &o, nullptr,
                                              nullptr, 0, nullptr)) ||
                !o) {
                o = nullptr;
                last = true;
                if (Failed(Kn()->GetMotorPosition(PiezoMotorName().c_str(), nullptr, nullptr, nullptr, 0,
                                                  nullptr, &o, nullptr, nullptr, 0, nullptr)))
                    o = nullptr;
            }
            if (o) {
                const std::string name = DisplayName(o);
                if (!name.empty()) ui::AddItem(list, name);
            }
            if (last) break;
        }
        int sel = 0;
        // Names are compared without regard to case, and an engine that is not in the list falls
        // back to the first entry.
        for (int i = 0; af_ && i < ui::GetItemCount(list); ++i)
            if (os::IEquals(ui::GetItemText(list, i), af_->engine)) sel = i;
        if (ui::GetItemCount(list) > 0) ui::SetCurSel(list, sel);
    }
    // The Raman group follows the signal type alone. The scan group is disabled only for
    // reflection on the device named "pifoc"; the same device with Raman keeps it. Clearing the
    // profile box there means that OK also stores the profile as off.
    void Enable() {
        const int type = ui::GetCurSel(GetDlgItem(kType));
        for (int id : kRamanGroup)
            ui::EnableWindow(GetDlgItem(id), type == 1);
        bool scan = true;
        if (type == 0) {
            ui::EnableWindow(GetDlgItem(kLive), true);
            QWidget* device = GetDlgItem(kDevice);
            const int d = ui::GetCurSel(device);
            if (d >= 0 && os::IEquals(ui::GetItemText(device, d), "pifoc")) {
                ui::CheckDlgButton(window(), kProfile, 0);
                scan = false; // the objective piezo focuses by itself
            }
        } else {
            ui::EnableWindow(GetDlgItem(kLive), false);
        }
        for (int id : kScanGroup)
            ui::EnableWindow(GetDlgItem(id), scan);
    }
    // Ticking a box refills its field from the stored magnitude, replacing text typed earlier but
    // not saved. Clearing a box disables the field but leaves its text, which OK still reads. A
    // criterion that is off at opening has an empty field.
    void ZoneEdits() {
        if (!af_) return;
        const bool xy = ui::IsDlgButtonChecked(window(), kXyOn) != 0,
                   time = ui::IsDlgButtonChecked(window(), kTimeOn) != 0;
        ui::EnableWindow(GetDlgItem(kXy), xy);
        ui::EnableWindow(GetDlgItem(kTime), time);
        if (xy) ui::SetWindowText(GetDlgItem(kXy), os::Format("%g", std::fabs(af_->spacing)));
        if (time) ui::SetWindowText(GetDlgItem(kTime), os::Format("%g", std::fabs(af_->timing)));
    }

    // Not owned; null once Detach has run.
    AutofocusController* af_;
};

// The caller owns the returned window and frees it with DestroyOptions. Widgets need a
// QApplication, so under a plain QCoreApplication, or with no application object, the result is
// null, as it is when creation fails.
AutofocusOptions* CreateOptions(AutofocusController* af, WindowHandle, bool) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    auto* d = new AutofocusOptions(af);
    if (!d->Create(false)) {
        delete d;
        return nullptr;
    }
    return d;
}

void ShowOptions(AutofocusOptions* window) {
    if (window && window->window()) ui::ShowWindow(window->window(), true);
}

// Accepts null. Detaching comes first so that nothing run by the destructor can reach a controller
// that may itself be going away.
void DestroyOptions(AutofocusOptions* window) {
    if (!window) return;
    window->Detach();
    delete window;
}

// The dialog lives only for this call and is never registered with the controller, so closing it
// takes the IsModal branch and skips ForgetWindow. Without a QApplication the answer is the same
// as Cancel.
int RunOptionsModal(AutofocusController* af) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return ui::IDCANCEL;
    AutofocusOptions d(af);
    return d.DoModal();
}

} // namespace qor::autofocus
