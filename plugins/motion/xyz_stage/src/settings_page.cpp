/*
 * Builds the stage's settings dialog and carries values between its controls and the controller's
 * parameters. The template is built in code, and the page finds its controls again by the ids they
 * share. One exchange function works in both directions: it fills the controls when the page
 * opens, and on a change it reads them all, checks the numbers and only then stores them. After a
 * successful store the page is filled again from the parameters, with a flag that keeps this
 * refill from being taken as another change.
 */
#include "settings_page.h"

#include <cmath>

#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/window.h"

namespace qor::motion {
namespace {

using K = os::res::ControlKind;

os::res::DialogControl Ctl(int id, K kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

// Control ids.
constexpr int kModel = 15000, kInterface = 15001, kCalibration = 15002, kZ = 15011, kFleetmap = 15016;
// The arrays are indexed by axis (X, Y, Z), and their ids do not run in order: the speed of Y is
// 15012, that of Z 15010. An id outside 15000 to 15023 would not be stored by OnCommand.
constexpr int kBacklash[3] = {15005, 15006, 15007}, kSpeed[3] = {15008, 15012, 15010}, kJoystick = 15013,
              kAccel[3] = {15009, 15023, 15019}, kInvert[3] = {15020, 15021, 15022}, kPitchXy = 15015,
              kPitchZ = 15014;

std::string Number(double v) {
    return os::FormatG(v, 15);
}

// What the fields take: a backlash in mm either way, speeds in mm/s, accelerations in mm/s/s,
// a spindle pitch in mm (a divisor of every move: never 0).
constexpr double kMaxBacklash = 10, kMaxSpeed = 1000, kMaxAccel = 10000, kMinPitch = 1e-4, kMaxPitch = 100;

} // namespace

os::res::DialogTemplate SettingsTemplate() {
    os::res::DialogTemplate t;
    t.id = 15000;
    t.width = 250;
    t.height = 150;
    t.style = os::res::WS_CHILD;
    const auto drop = os::res::CBS_DROPDOWNLIST;
    std::vector<std::string> ports;
    for (int i = 1; i <= 16; ++i)
        ports.push_back("COM" + std::to_string(i));
    // The order of the list items is part of the stored format, because the exchange works with
    // the selected index: model item 2 is stored as type 2, port item 0 as port 1, and calibration
    // item 5 as the low three bits of its value. Inserting or reordering items would change what
    // existing settings mean.
    t.controls = {
        Ctl(-1, K::Static, "Model", {4, 6, 40, 8}),
        Ctl(kModel, K::ComboBox, "", {46, 4, 90, 80}, drop,
            {"MCL2 (XY)", "MCL3, ISA board", "Tango, LStep, PCI", "Venus, Corvus"}),
        Ctl(-1, K::Static, "Interface", {142, 6, 40, 8}),
        Ctl(kInterface, K::ComboBox, "", {184, 4, 60, 120}, drop, ports),
        Ctl(kZ, K::CheckBox, "Z", {4, 22, 30, 10}),
        Ctl(kFleetmap, K::CheckBox, "Fleetmap", {40, 22, 60, 10}),
        Ctl(-1, K::Static, "Calibration", {110, 22, 40, 8}),
        Ctl(kCalibration, K::ComboBox, "", {152, 20, 92, 100}, drop,
            {"Off", "Origin 1", "Origin 2", "Origin 3", "Origin 4", "Limits", "Manual"}),
        Ctl(-1, K::Static, "Backlash", {4, 52, 46, 8}),
        Ctl(-1, K::Static, "Speed mm/s", {4, 68, 46, 8}),
        Ctl(-1, K::Static, "Acceleration", {4, 84, 46, 8}),
        Ctl(-1, K::Static, "Invert", {4, 100, 46, 8}),
        Ctl(-1, K::Static, "Pitch mm", {4, 116, 40, 8}),
        Ctl(kPitchXy, K::Edit, "", {46, 114, 40, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(kPitchZ, K::Edit, "", {130, 114, 40, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "Joystick", {4, 132, 40, 8}),
        Ctl(kJoystick, K::Edit, "", {46, 130, 40, 12}, os::res::ES_AUTOHSCROLL),
    };
    // One column per axis, 42 units apart: x is 52, 94 and 136.
    for (int i = 0; i < 3; ++i) {
        const int x = 52 + 42 * i; // right of the rows' names
        t.controls.push_back(Ctl(-1, K::Static, std::string(1, static_cast<char>('X' + i)), {x, 40, 40, 8}));
        t.controls.push_back(Ctl(kBacklash[i], K::Edit, "", {x, 50, 40, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kSpeed[i], K::Edit, "", {x, 66, 40, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kAccel[i], K::Edit, "", {x, 82, 40, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kInvert[i], K::CheckBox, "", {x, 100, 12, 10}));
    }
    return t;
}

// The page keeps the bare pointer without owning it and uses it in every exchange, so the
// controller must outlive the page.
XyzStageSettingsPage::XyzStageSettingsPage(XyzStageController* stage)
    : ui::Dialog(sdk::ThisModule(), 15000, nullptr), stage_(stage) {}

bool XyzStageSettingsPage::OnInitDialog() {
    // The notifications of the controls being built and filled are no operator's changes
    // (loading_ is set from construction on).
    UpdateData(false);
    loading_ = false;
    return true;
}

// Clicks and list selections are stored at once, edit fields only when they lose the focus, so a
// half-typed number is not checked. Everything else, and a change whose handling threw, goes on to
// the base class.
bool XyzStageSettingsPage::OnCommand(int id, int code) {
    try {
        if (!loading_ && (code == ui::BN_CLICKED || code == ui::CBN_SELCHANGE || code == ui::EN_KILLFOCUS) &&
            id >= 15000 && id <= 15023) {
            // A field that is no number keeps its text (and the focus) for the operator to mend.
            if (!UpdateData(true)) return true;
            // Refilling shows the values as stored, for example "5.0" as "5". It sets off
            // notifications of its own, which the flag holds back.
            loading_ = true;
            UpdateData(false);
            loading_ = false;
            return true;
        }
    } catch (...) {
    }
    return ui::Dialog::OnCommand(id, code);
}

// The settings object holds pointers into the controller's parameters, so assigning through it
// changes the controller itself although the object is const.
void XyzStageSettingsPage::DoDataExchange(ui::DataExchange& dx) {
    const XyzStageController::Settings s = stage_->settings();
    QWidget* w = window();
    if (!dx.saving()) {
        ui::SetCurSel(GetDlgItem(kModel), static_cast<int>(std::min<std::uint32_t>(*s.type, 3)));
        // A port outside 1 to 16 shows as no selection. Saving skips an empty selection, so such a
        // port survives changes to other controls.
        ui::SetCurSel(GetDlgItem(kInterface),
                      *s.comPort >= 1 && *s.comPort <= 16 ? static_cast<int>(*s.comPort) - 1 : -1);
        ui::CheckDlgButton(w, kZ, *s.axes >= 3 ? 1 : 0);
        ui::CheckDlgButton(w, kFleetmap, *s.blast ? 1 : 0);
        // Bit 8 says that calibration is on and the low three bits hold the choice: 13 (8 + 5)
        // selects "Limits", while 5 alone shows "Off".
        ui::SetCurSel(GetDlgItem(kCalibration), (*s.calibr & 8) ? (*s.calibr & 7) : 0);
        for (int i = 0; i < 3; ++i) {
            ui::SetWindowText(GetDlgItem(kBacklash[i]), Number(s.shift[i]));
            ui::SetWindowText(GetDlgItem(kSpeed[i]), Number(s.speed[i]));
            ui::SetWindowText(GetDlgItem(kAccel[i]), s.accel[i] > 0 ? Number(s.accel[i]) : "");
            // The direction of an axis is the sign of its scale; a negative one ticks the box.
            ui::CheckDlgButton(w, kInvert[i], s.scale[i] < 0 ? 1 : 0);
        }
        ui::SetWindowText(GetDlgItem(kPitchXy), Number(s.pitch[0]));
        ui::SetWindowText(GetDlgItem(kPitchZ), Number(s.pitch[1]));
        ui::SetWindowText(GetDlgItem(kJoystick), Number(s.speed[3]));
        return;
    }
    // Every number is read whole and in its range before anything is written back: "1e999" is no
    // acceleration of inf and "12,5" no 12.
    double shift[3], speed[4], accel[3], pitch[2];
    // The numbers go into local copies that start from the stored values, so the parameters stay
    // untouched while fields are still being checked.
    for (int i = 0; i < 3; ++i) {
        const std::string axis(1, static_cast<char>('X' + i));
        shift[i] = s.shift[i];
        speed[i] = s.speed[i];
        accel[i] = 0; // an empty field: no acceleration
        dx.Number(kBacklash[i], shift[i], -kMaxBacklash, kMaxBacklash, "Backlash " + axis);
        dx.Number(kSpeed[i], speed[i], 0, kMaxSpeed, "Speed " + axis);
        if (!os::Trim(ui::GetWindowText(GetDlgItem(kAccel[i]))).empty())
            dx.Number(kAccel[i], accel[i], 0, kMaxAccel, "Acceleration " + axis);
    }
    pitch[0] = s.pitch[0];
    pitch[1] = s.pitch[1];
    speed[3] = s.speed[3];
    dx.Number(kPitchXy, pitch[0], kMinPitch, kMaxPitch, "Pitch XY");
    dx.Number(kPitchZ, pitch[1], kMinPitch, kMaxPitch, "Pitch Z");
    dx.Number(kJoystick, speed[3], 0, kMaxSpeed, "Joystick");
    // One bad field holds back the lists and check boxes too, not just the numbers.
    if (dx.failed()) return;

    const int model = ui::GetCurSel(GetDlgItem(kModel));
    if (model >= 0) *s.type = static_cast<std::uint32_t>(model);
    const int port = ui::GetCurSel(GetDlgItem(kInterface));
    if (port >= 0) *s.comPort = static_cast<std::uint32_t>(port) + 1;
    *s.axes = 2 + (ui::IsDlgButtonChecked(w, kZ) ? 1u : 0u);
    *s.blast = ui::IsDlgButtonChecked(w, kFleetmap) ? 1 : 0;
    const int calibration = ui::GetCurSel(GetDlgItem(kCalibration));
    // "Off" clears only bit 8 and keeps the last choice: 13 becomes 5.
    if (calibration == 0) {
        *s.calibr &= ~8;
    } else if (calibration > 0) {
        // Limits found under one choice do not carry over to another, so a different choice zeroes
        // all four. The comparison ignores bit 8: going from "Limits" to "Off" and back (13, 5,
        // 13) keeps them.
        if (calibration != (*s.calibr & 7))
            for (int i = 0; i < 4; ++i)
                s.limits[i] = 0;
        *s.calibr = calibration | 8;
    }
    // All checks have passed by here, so the values of the three axes are stored together.
    for (int i = 0; i < 3; ++i) {
        s.shift[i] = shift[i];
        s.speed[i] = speed[i];
        s.accel[i] = accel[i];
        s.scale[i] = ui::IsDlgButtonChecked(w, kInvert[i]) ? -1 : 1;
    }
    s.pitch[0] = pitch[0];
    s.pitch[1] = pitch[1];
    // The fourth speed is the joystick's; the first three belong to the axes.
    s.speed[3] = speed[3];
}

} // namespace qor::motion
