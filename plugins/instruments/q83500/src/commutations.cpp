#include "commutations.h"

#include <QWidget>
#include <cmath>

#include "commander.h"
#include "q83500.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
IHostKernel* K() {
    return sdk::Kernel();
}
IQorObject* Self() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject("Commander.Q83500", nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}
using os::res::ControlKind;
os::res::DialogControl Ctl(int id, ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0) {
    os::res::DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    c.style = style | os::res::WS_VISIBLE | os::res::WS_CHILD;
    return c;
}
struct Row {
    const char* label;
    const char* first;
    const char* second;
};
constexpr Row kRows[] = {
    {"First Stage Entrance", "Lateral", "Axial"},   {"Analysis Mode", "Micro", "Macro"},
    {"Spectrograph", "Triple", "Single"},           {"Premonochromator", "Subtractive", "Additive"},
    {"Second/Third Stage", "Direct", "Adaptation"}, {"Detection System", "Multichannel", "PMT / ZUV"}};
} // namespace

std::vector<os::res::DialogTemplate> CommutationTemplates() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kSelectCommutationsTemplate;
    t.caption = "Commutations";
    t.width = 290;
    t.height = 150;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.controls.push_back(
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Commutations", {4, 4, 222, 96}));
    for (int k = 0; k < 6; ++k) {
        const int y = 16 + 14 * k;
        t.controls.push_back(
            Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, kRows[k].label, {10, y + 1, 80, 8}));
        t.controls.push_back(Ctl(kFirstCommRadio + 2 * k, ControlKind::RadioButton, kRows[k].first,
                                 {94, y, 62, 10}, WS_GROUP | WS_TABSTOP));
        t.controls.push_back(
            Ctl(kFirstCommRadio + 2 * k + 1, ControlKind::RadioButton, kRows[k].second, {158, y, 62, 10}));
    }
    t.controls.push_back(
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Laser Shutter", {4, 104, 222, 40}));
    t.controls.push_back(Ctl(kShutterDuringAcq, ControlKind::RadioButton, "Open During Acquisition",
                             {10, 116, 110, 10}, WS_GROUP | WS_TABSTOP));
    t.controls.push_back(
        Ctl(kShutterAlwaysOpen, ControlKind::RadioButton, "Always Open", {10, 128, 110, 10}));
    t.controls.push_back(
        Ctl(static_cast<int>(IDOK), ControlKind::Button, "OK", {234, 8, 50, 14}, WS_GROUP | WS_TABSTOP));
    t.controls.push_back(Ctl(9, ControlKind::Button, "Help", {234, 26, 50, 14}, WS_TABSTOP));
    t.controls.push_back(
        Ctl(kInitializationButton, ControlKind::Button, "Initialization", {234, 60, 50, 14}, WS_TABSTOP));
    t.controls.push_back(
        Ctl(kOpticalButton, ControlKind::Button, "Optical Configuration", {234, 78, 50, 22}, WS_TABSTOP));
    return {t};
}

SelectCommutationsDlg::SelectCommutationsDlg(QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kSelectCommutationsTemplate, parent) {}

bool SelectCommutationsDlg::Open() {
    if (!window() && !Create(false)) return false;
    window()->show();
    return true;
}

bool SelectCommutationsDlg::OnInitDialog() {
    LoadCommutations();
    if (IQorObject* commander = Self())
        K()->PlaceWindow(commander, ui::toHandle(window()), 34, "Q83500SelectCommutations");
    return true;
}

void SelectCommutationsDlg::LoadCommutations() {
    CQ83500Controller* c = FindQ83500();
    if (!c || !window()) return;
    const std::int32_t ch = kComm;
    double all[kLaserShutter + 1] = {kAllCommutations};
    if (Failed(c->GetStep(&ch, all, nullptr, 1, nullptr, nullptr))) return;
    for (int k = 0; k < 6; ++k)
        positions_[k] = static_cast<int>(std::trunc(all[k]));
    positions_[6] = static_cast<int>(std::trunc(all[6])) - 2;
    for (int k = 0; k < 6; ++k)
        if (positions_[k] == 0 || positions_[k] == 1)
            ui::CheckRadioButton(window(), kFirstCommRadio + 2 * k, kFirstCommRadio + 2 * k + 1,
                                 kFirstCommRadio + 2 * k + positions_[k]);
    if (positions_[6] == 0 || positions_[6] == 1)
        ui::CheckRadioButton(window(), kShutterDuringAcq, kShutterAlwaysOpen,
                             kShutterDuringAcq + positions_[6]);
    UpdateCommutationControls();
}

bool SelectCommutationsDlg::OnCommand(int id, int code) {
    if (id >= kFirstCommRadio && id <= kShutterAlwaysOpen) {
        const bool shutter = id >= kShutterDuringAcq;
        const int k = (id - kFirstCommRadio) / 2, position = (id - kFirstCommRadio) % 2;
        const double value = shutter ? (id == kShutterDuringAcq ? 26.0 : 27.0) : 4.0 * k + position;
        if (shutter)
            positions_[6] = id - kShutterDuringAcq;
        else
            positions_[k] = position;
        if (CQ83500Controller* c = FindQ83500()) {
            const std::int32_t ch = kComm;
            c->Go(&ch, &value, 1);
        }
        if (!shutter) UpdateCommutationControls();
        return true;
    }
    if (id == kInitializationButton) {
        if (CQ83500Controller* c = FindQ83500()) {
            const std::int32_t saved = c->InitCommutations_;
            c->InitCommutations_ = 1;
            c->Calibrate(kInitCommutationsChannel, 1, 1000);
            c->InitCommutations_ = saved;
        }
        return true;
    }
    if (id == kOpticalButton) {
        if (IQorObject* commander = Self()) static_cast<IQorCommander*>(commander)->OnCommand(12, nullptr);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void SelectCommutationsDlg::UpdateCommutationControls() {
    const int* c = positions_;
    const auto enable = [&](int from, int to, bool on) {
        for (int id = from; id <= to; ++id)
            ui::EnableWindow(GetDlgItem(id), on);
    };
    if (c[0] == 0) {
        enable(6010, 6013, false);
        enable(6014, 6017, true);
    }
    if (c[0] == 1) enable(6010, 6013, true);
    if (c[2] == 1 && c[0] == 1 && c[4] == 0) enable(6014, 6017, false);
    if (c[2] == 0) enable(6014, 6017, true);
    if (c[4] == 1) enable(6012, 6013, false);
    int code = 0;
    for (int k = 0; k < 6; ++k)
        code = code * 2 + (c[k] == 1 ? 1 : 0);
    if (IQorObject* commander = Self()) static_cast<IQorCommander*>(commander)->Notify(nullptr, code, 0);
    K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
}

void SelectCommutationsDlg::Close() {
    if (IQorObject* commander = Self())
        K()->PlaceWindow(commander, ui::toHandle(window()), 1, "Q83500SelectCommutations");
    if (window()) window()->hide();
}

} // namespace qor::q83500
