/*
 * Shows and edits the scanner's scale, speed and mode settings, working directly on the
 * controller's public parameters without a copy to confirm. DoDataExchange carries values both
 * ways, and OnCommand decides when: after a click, when an edit field loses focus and when another
 * objective is chosen. The scale fields show one element of the controller's tables, and position_
 * remembers which one.
 */
#include "scanlab_page.h"

#include <algorithm>

#include "dialog_util.h"
#include "qor/sdk/object_base.h"

namespace qor::scanxy {
namespace {

using K = os::res::ControlKind;
// OnCommand tests for the range kSpeed to kFleetmap, so the numbers must stay consecutive with
// these two at the ends.
constexpr int kSpeed = 8010, kStepX = 8011, kStepY = 8012, kRange = 8013, kObjective = 8014, kSpeedOn = 8015,
              kSwap = 8016, kFleetmap = 8017;

// Sets element `at` of a table, growing it with copies of the value.
void Put(std::vector<double>& table, int at, double v) {
    if (at < 0 || at > 1000) return;
    // Filling the gap with v keeps skipped positions usable: {0.5} with 0.3 put at 2 becomes {0.5,
    // 0.3, 0.3}.
    if (table.size() <= static_cast<std::size_t>(at)) table.resize(static_cast<std::size_t>(at) + 1, v);
    table[static_cast<std::size_t>(at)] = v;
}

} // namespace

// The id must match the one the ScanlabPage constructor passes. Labels share -1 because no code
// looks them up.
os::res::DialogTemplate ScanlabPageTemplate() {
    os::res::DialogTemplate t;
    t.id = 8002;
    t.width = 200;
    t.height = 120;
    t.style = os::res::WS_CHILD;
    t.controls = {
        Ctl(-1, K::GroupBox, " Scale ", {2, 2, 120, 80}),
        Ctl(-1, K::Static, "Objective", {6, 14, 40, 8}),
        Ctl(kObjective, K::ComboBox, "", {50, 12, 66, 80}, os::res::CBS_DROPDOWNLIST),
        Ctl(-1, K::Static, "Step X", {6, 30, 40, 8}),
        Ctl(kStepX, K::Edit, "", {50, 28, 50, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "µ", {104, 30, 10, 8}),
        Ctl(-1, K::Static, "Step Y", {6, 46, 40, 8}),
        Ctl(kStepY, K::Edit, "", {50, 44, 50, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "µ", {104, 46, 10, 8}),
        Ctl(-1, K::Static, "Range", {6, 62, 40, 8}),
        Ctl(kRange, K::Edit, "", {50, 60, 50, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "µ", {104, 62, 10, 8}),
        Ctl(kSpeedOn, K::CheckBox, " Speed", {2, 88, 44, 10}),
        Ctl(kSpeed, K::Edit, "", {50, 87, 50, 12}, os::res::ES_AUTOHSCROLL),
        Ctl(-1, K::Static, "steps/ms", {104, 89, 40, 8}),
        Ctl(kSwap, K::CheckBox, "Swap axes", {128, 10, 70, 10}),
        Ctl(kFleetmap, K::CheckBox, "Fleetmap mode", {128, 26, 70, 10}),
    };
    return t;
}

// The controller is not owned here; it owns the page and destroys it first in its own destructor.
ScanlabPage::ScanlabPage(ScanlabController* scanner)
    : ui::Dialog(sdk::ThisModule(), 8002, nullptr), scanner_(scanner) {}

bool ScanlabPage::OnInitDialog() {
    QWidget* combo = GetDlgItem(kObjective);
    IQorObject* ctl = nullptr;
    std::int32_t motor = 0;
    if (Succeeded(sdk::Kernel()->GetMotorPosition("Objective", nullptr, nullptr, nullptr, 0, nullptr, &ctl,
                                                  &motor, nullptr, 0, nullptr)) &&
        ctl) {
        auto* c = static_cast<IQorController*>(ctl);
        // The preset upper limit of -1 gives an empty list if GetInfo fills nothing in.
        double lower = 0, upper = -1;
        c->GetInfo(motor, nullptr, nullptr, &lower, &upper, 0, 0);
        // Positions count from 0, so an upper limit of 3 gives four entries; at most 64 are
        // listed.
        const int n =
            std::isfinite(upper) ? static_cast<int>(std::clamp(std::trunc(upper) + 1, 0.0, 64.0)) : 0;
        for (int i = 0; i < n; ++i) {
            const char* text = nullptr;
            c->IndexToString(motor, i, &text);
            ui::AddItem(combo, text ? text : "");
        }
        if (n == 0) ui::AddItem(combo, "-");
        ui::SetCurSel(combo, 0);
    }
    // The fields are filled while loading_ is still set, so notifications raised by the filling
    // don't write half-loaded values into the controller.
    UpdateData(false);
    loading_ = false;
    return true;
}

bool ScanlabPage::OnCommand(int id, int code) {
    if (loading_) return ui::Dialog::OnCommand(id, code);
    if (id == kObjective && code == ui::CBN_SELCHANGE) {
        // The values of the position shown so far are taken before the new one is shown.
        UpdateData(true);
        // position_ changes only in this loading pass, which is why the saving pass before it
        // still wrote to the old objective's elements.
        UpdateData(false);
        return true;
    }
    if (id == kSpeedOn && code == ui::BN_CLICKED) {
        ui::EnableWindow(GetDlgItem(kSpeed), ui::IsDlgButtonChecked(window(), kSpeedOn) != 0);
        UpdateData(true);
        return true;
    }
    if ((code == ui::BN_CLICKED || code == ui::EN_KILLFOCUS) && id >= kSpeed && id <= kFleetmap) {
        UpdateData(true);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void ScanlabPage::DoDataExchange(ui::DataExchange& dx) {
    QWidget* w = window();
    ScanlabController& s = *scanner_;
    if (!dx.saving()) {
        ui::CheckDlgButton(w, kSpeedOn, s.speed != 0 ? 1 : 0);
        ui::EnableWindow(GetDlgItem(kSpeed), s.speed != 0);
        ui::SetWindowText(GetDlgItem(kSpeed), os::FormatG(s.speed, 15));
        ui::CheckDlgButton(w, kSwap, s.swap ? 1 : 0);
        ui::CheckDlgButton(w, kFleetmap, s.blast ? 1 : 0);
        position_ = std::max(ui::GetCurSel(GetDlgItem(kObjective)), 0);
        const auto at = static_cast<std::size_t>(position_);
        // A position beyond the end of a table keeps the values shown before; the next save then
        // stores them for that position.
        if (at < s.stepX.size()) stepX_ = s.stepX[at];
        if (at < s.stepY.size()) stepY_ = s.stepY[at];
        if (at < s.range.size()) range_ = s.range[at];
        ui::SetWindowText(GetDlgItem(kStepX), os::FormatG(stepX_, 15));
        ui::SetWindowText(GetDlgItem(kStepY), os::FormatG(stepY_, 15));
        ui::SetWindowText(GetDlgItem(kRange), os::FormatG(range_, 15));
        return;
    }
    // Text that is no number leaves the last good value in force.
    stepX_ = ReadNumber(GetDlgItem(kStepX), stepX_);
    stepY_ = ReadNumber(GetDlgItem(kStepY), stepY_);
    range_ = ReadNumber(GetDlgItem(kRange), range_);
    // An unchecked box is stored as speed 0, and loading reads 0 back as unchecked.
    s.speed = ui::IsDlgButtonChecked(w, kSpeedOn) ? ReadNumber(GetDlgItem(kSpeed), s.speed) : 0;
    s.swap = ui::IsDlgButtonChecked(w, kSwap) ? 1 : 0;
    s.blast = ui::IsDlgButtonChecked(w, kFleetmap) ? 1 : 0;
    // Stored under position_, not the combo's present selection, which may already have moved on.
    Put(s.stepX, position_, stepX_);
    Put(s.stepY, position_, stepY_);
    Put(s.range, position_, range_);
}

} // namespace qor::scanxy
