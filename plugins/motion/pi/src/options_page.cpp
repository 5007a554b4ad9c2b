/*
 * Builds the options dialog in code and keeps its controls and the controller's parameters in
 * step. OnInitDialog fills the controls from the parameters; after that OnCommand takes a
 * notification, and UpdateData runs DoDataExchange in the saving direction, which writes through
 * the pointers in PiController::Options. Nothing is held back for an OK button, so the parameters
 * change while the page is open. loading_ keeps the filling itself from being read back as input.
 */
#include "options_page.h"

#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/window.h"

namespace qor::pi {
namespace {

using K = os::res::ControlKind;
// The ids run without a gap from 13001 to 13012, and OnCommand tests just that span. Range and
// invert alternate: axis i has 13004 + 2i and 13005 + 2i.
constexpr int kType = 13001, kPort = 13002, kAxes = 13003, kRange[3] = {13004, 13006, 13008},
              kInvert[3] = {13005, 13007, 13009}, kSpeedOn = 13010, kSpeed = 13011, kFleetmap = 13012;

os::res::DialogControl Ctl(int id, K kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

// The travel a typed range may give an axis (µm), and the speed (mm/s).
constexpr double kMinRange = 0.001, kMaxRange = 10000, kMaxSpeed = 1000;

} // namespace

os::res::DialogTemplate OptionsTemplate() {
    os::res::DialogTemplate t;
    t.id = 13000;
    t.width = 200;
    t.height = 130;
    t.style = os::res::WS_CHILD;
    const auto drop = os::res::CBS_DROPDOWNLIST;
    std::vector<std::string> ports;
    // List index p stands for port p + 1; DoDataExchange converts both ways, and Connect accepts
    // the same 1 to 8.
    for (int i = 1; i <= 8; ++i)
        ports.push_back("COM" + std::to_string(i));
    // The order of the list items is the stored value. For the axes, bit 0 means two axes and bit
    // 1 swaps the first two, which Enable and Connect rely on: item 2, Y-X-Z, is three axes with a
    // swap.
    t.controls = {
        Ctl(-1, K::Static, "Type", {4, 6, 30, 8}),
        Ctl(kType, K::ComboBox, "", {36, 4, 60, 60}, drop, {"E5,6,8**", "E7**", "E515"}),
        Ctl(-1, K::Static, "Port", {104, 6, 30, 8}),
        Ctl(kPort, K::ComboBox, "", {136, 4, 60, 100}, drop, ports),
        Ctl(-1, K::Static, "Axes", {4, 22, 30, 8}),
        Ctl(kAxes, K::ComboBox, "", {36, 20, 60, 60}, drop, {"X-Y-Z", "X-Y", "Y-X-Z", "Y-X"}),
        Ctl(-1, K::Static, "Range,µ", {36, 38, 40, 8}),
        Ctl(-1, K::Static, "Invert", {80, 38, 30, 8}),
        Ctl(kSpeedOn, K::CheckBox, "Speed", {4, 100, 40, 10}),
        Ctl(kSpeed, K::Edit, "", {46, 99, 40, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "mm/s", {90, 101, 20, 8}),
        Ctl(kFleetmap, K::CheckBox, "Fleetmap", {120, 100, 60, 10}),
    };
    for (int i = 0; i < 3; ++i) {
        const int y = 50 + 15 * i;
        t.controls.push_back(
            Ctl(-1, K::Static, std::string(1, static_cast<char>('X' + i)), {4, y + 2, 10, 8}));
        t.controls.push_back(Ctl(kRange[i], K::Edit, "", {36, y, 40, 12}, os::res::ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(kInvert[i], K::CheckBox, "", {84, y + 1, 12, 10}));
    }
    return t;
}

PiOptionsPage::PiOptionsPage(PiController* pi) : ui::Dialog(sdk::ThisModule(), 13000, nullptr), pi_(pi) {}

bool PiOptionsPage::OnInitDialog() {
    UpdateData(false);
    // Cleared after the fill, so notifications raised by setting the controls do not write
    // half-filled controls back.
    loading_ = false;
    return true;
}

// The speed edit only while "Speed" is ticked; the z row only with three axes.
void PiOptionsPage::Enable() {
    ui::EnableWindow(GetDlgItem(kSpeed), ui::IsDlgButtonChecked(window(), kSpeedOn) != 0);
    // Even items have three axes. With no selection the index is negative, and -1 % 2 is -1 in
    // C++, so the z row is disabled.
    const bool threeAxes = ui::GetCurSel(GetDlgItem(kAxes)) % 2 == 0;
    ui::EnableWindow(GetDlgItem(kRange[2]), threeAxes);
    ui::EnableWindow(GetDlgItem(kInvert[2]), threeAxes);
}

bool PiOptionsPage::OnCommand(int id, int code) {
    try {
        // Edits are read when they lose the focus, not on each keystroke, so a half-typed number
        // is not refused.
        if (!loading_ && (code == ui::BN_CLICKED || code == ui::CBN_SELCHANGE || code == ui::EN_KILLFOCUS) &&
            id >= 13001 && id <= 13012) {
            // Taken at once; the controls keep what the operator set (a ticked "Speed" with
            // 0 in its edit stays ticked until a speed is typed).
            UpdateData(true);
            Enable();
            return true;
        }
    } catch (...) {
    }
    return ui::Dialog::OnCommand(id, code);
}

void PiOptionsPage::DoDataExchange(ui::DataExchange& dx) {
    const PiController::Options o = pi_->options();
    QWidget* w = window();
    if (!dx.saving()) {
        ui::SetCurSel(GetDlgItem(kType), static_cast<int>(std::min<std::uint32_t>(*o.type, 2)));
        // A stored port outside 1 to 8 leaves the list without a selection, and saving then skips
        // the port, so the stored number survives.
        ui::SetCurSel(GetDlgItem(kPort),
                      *o.comPort >= 1 && *o.comPort <= 8 ? static_cast<int>(*o.comPort) - 1 : -1);
        ui::SetCurSel(GetDlgItem(kAxes), static_cast<int>(std::min<std::uint32_t>(*o.axes, 3)));
        for (int i = 0; i < 3; ++i) {
            ui::SetWindowText(GetDlgItem(kRange[i]), os::FormatG(o.range[i], 15));
            ui::CheckDlgButton(w, kInvert[i], o.invert[i] ? 1 : 0);
        }
        ui::CheckDlgButton(w, kSpeedOn, *o.speed != 0 ? 1 : 0);
        ui::SetWindowText(GetDlgItem(kSpeed), os::FormatG(*o.speed, 15));
        ui::CheckDlgButton(w, kFleetmap, *o.fleetmap ? 1 : 0);
        Enable();
        return;
    }
    if (const int t = ui::GetCurSel(GetDlgItem(kType)); t >= 0) *o.type = static_cast<std::uint32_t>(t);
    if (const int p = ui::GetCurSel(GetDlgItem(kPort)); p >= 0)
        *o.comPort = static_cast<std::uint32_t>(p) + 1;
    if (const int a = ui::GetCurSel(GetDlgItem(kAxes)); a >= 0) *o.axes = static_cast<std::uint32_t>(a);
    for (int i = 0; i < 3; ++i)
        o.invert[i] = ui::IsDlgButtonChecked(w, kInvert[i]) ? 1 : 0;
    *o.fleetmap = ui::IsDlgButtonChecked(w, kFleetmap) ? 1 : 0;
    // The typed values, each read whole: a refused one gives one message, is not taken and its
    // edit shows the value in force again. An edit that still shows the value in force is not
    // read (a stored value outside what may be typed stays as it is).
    static constexpr const char* kNames[3] = {"Range X", "Range Y", "Range Z"};
    const auto shown = [&](int id, double value) {
        return ui::GetWindowText(GetDlgItem(id)) == os::FormatG(value, 15);
    };
    // A refusal ends the exchange: later ranges and the speed are not read this time, while the
    // lists and ticks above are already stored.
    for (int i = 0; i < 3; ++i) {
        if (shown(kRange[i], o.range[i])) continue;
        double r = o.range[i];
        dx.Number(kRange[i], r, kMinRange, kMaxRange, kNames[i]);
        if (dx.failed()) {
            ui::SetWindowText(GetDlgItem(kRange[i]), os::FormatG(o.range[i], 15));
            return;
        }
        o.range[i] = r;
    }
    // Zero is the stored form of no speed. The edit keeps its text, so after 5, untick and tick
    // again, its 5 differs from the stored 0 and is read back.
    if (!ui::IsDlgButtonChecked(w, kSpeedOn)) {
        *o.speed = 0;
        return;
    }
    if (shown(kSpeed, *o.speed)) return;
    double speed = *o.speed;
    dx.Number(kSpeed, speed, 0, kMaxSpeed, "Speed");
    if (dx.failed()) {
        ui::SetWindowText(GetDlgItem(kSpeed), os::FormatG(*o.speed, 15));
        return;
    }
    *o.speed = speed;
}

} // namespace qor::pi
