/*
 * Describes and runs two dialogs: the configuration page, where the commutations' addresses and
 * options are edited, and the window where the user switches them. The page fills its controls
 * from the controller's parameters and hands back one edited copy, which the controller takes or
 * refuses as a whole. The selection window keeps its own array of positions, six commutations and
 * the laser shutter, filled from the controller's reading or from a click. From that array it
 * enables the radio buttons that make sense together and reports the six positions to the
 * commander, which picks the matching picture.
 */
#include "commutations.h"

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <string>

#include "commander.h"
#include "q83500.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
// Null without a kernel or without a registered commander; callers then skip window placement and
// notification and carry on.
IQorObject* CommutationsSelf() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject("Commander.Q83500", nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}
using os::res::ChildControl;
using os::res::ControlKind;
// One commutation of the selection window: `first` is the button for position 0, `second` the one
// for position 1.
struct Row {
    const char* label;
    const char* first;
    const char* second;
};
// The index in this table is the commutation number. It fixes the radio ids, the value sent to the
// controller and the digit in the picture's name, so rows cannot be reordered for looks alone.
constexpr Row kRows[] = {
    {"First Stage Entrance", "Lateral", "Axial"},   {"Analysis Mode", "Micro", "Macro"},
    {"Spectrograph", "Triple", "Single"},           {"Premonochromator", "Subtractive", "Additive"},
    {"Second/Third Stage", "Direct", "Adaptation"}, {"Detection System", "Multichannel", "PMT / ZUV"}};
} // namespace

// Controls of the configuration page, per commutation 0-5.
constexpr int kAddr[6] = {6059, 6060, 6061, 6062, 6063, 6064}, kInv[6] = {6083, 6086, 6087, 6088, 6089, 6090},
              kAddr2[6] = {6077, 6078, 6079, 6080, 6081, 6082},
              kInv2[6] = {6091, 6092, 6093, 6094, 6095, 6096},
              kPres[6] = {6065, 6067, 6069, 6071, 6073, 6075},
              kAuto[6] = {6066, 6068, 6070, 6072, 6074, 6076};
// The shutter has no second address and no presence or automatic box, so it stands outside the
// arrays of six.
constexpr int kShutterAddr = 6097, kShutterInv = 6098;
constexpr const char* kPageRows[6] = {"1st Stage Lateral Entrance", "Analysis mode", "Spectrograph",
                                      "Premonochromator",           "2nd/3rd Stage", "Detection System"};

bool QtPages() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::vector<os::res::DialogTemplate> CommutationTemplates() {
    using namespace os::res;
    std::vector<DialogTemplate> out;
    {
        DialogTemplate t;
        t.id = kCommutationsPageTemplate;
        t.width = 300;
        t.height = 150;
        t.style = WS_CHILD;
        // Adds a column heading to the page under construction; it holds `t` by reference, so it
        // is of use only inside this block.
        const auto head = [&](const char* text, int x) {
            t.controls.push_back(
                ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, text, {x, 4, 50, 8}));
        };
        head("Addr Inv", 110);
        head("Ad2 Inv", 170);
        head("Pres Auto", 230);
        // Seven rows, 14 units apart: commutation 0 at y = 16, commutation 5 at 86 and the shutter
        // at 100.
        for (int k = 0; k < 7; ++k) {
            const int y = 16 + 14 * k;
            t.controls.push_back(ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static,
                                              k < 6 ? kPageRows[k] : "Laser Shutter", {4, y + 2, 100, 8}));
            t.controls.push_back(ChildControl(k < 6 ? kAddr[k] : kShutterAddr, ControlKind::Edit, "",
                                              {110, y, 30, 12}, WS_TABSTOP));
            t.controls.push_back(
                ChildControl(k < 6 ? kInv[k] : kShutterInv, ControlKind::CheckBox, "", {144, y + 2, 10, 10}));
            // The shutter row ends after its address and inversion box, and kAddr2 and the arrays
            // below have no seventh entry to read.
            if (k == 6) break;
            t.controls.push_back(
                ChildControl(kAddr2[k], ControlKind::Edit, "", {170, y, 30, 12}, WS_TABSTOP));
            t.controls.push_back(ChildControl(kInv2[k], ControlKind::CheckBox, "", {204, y + 2, 10, 10}));
            t.controls.push_back(ChildControl(kPres[k], ControlKind::CheckBox, "", {230, y + 2, 10, 10}));
            t.controls.push_back(ChildControl(kAuto[k], ControlKind::CheckBox, "", {250, y + 2, 10, 10}));
        }
        t.controls.push_back(ChildControl(kInitOnStartupCheck, ControlKind::CheckBox,
                                          "Init Commutation on Startup", {4, 120, 140, 10}));
        t.controls.push_back(ChildControl(kInitManualCheck, ControlKind::CheckBox,
                                          "Including Manual Commutations", {150, 120, 140, 10}));
        out.push_back(std::move(t));
    }
    DialogTemplate t;
    t.id = kSelectCommutationsTemplate;
    t.caption = "Commutations";
    t.width = 318;
    t.height = 150;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.controls.push_back(
        ChildControl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Commutations", {4, 4, 222, 96}));
    for (int k = 0; k < 6; ++k) {
        const int y = 16 + 14 * k;
        t.controls.push_back(ChildControl(static_cast<int>(IDC_STATIC), ControlKind::Static, kRows[k].label,
                                          {10, y + 1, 80, 8}));
        // Each pair opens its own group, so choosing in one row leaves the others alone. The ids
        // are laid out as kFirstCommRadio + 2 * k + position, which OnCommand takes apart again.
        t.controls.push_back(ChildControl(kFirstCommRadio + 2 * k, ControlKind::RadioButton, kRows[k].first,
                                          {94, y, 62, 10}, WS_GROUP | WS_TABSTOP));
        t.controls.push_back(ChildControl(kFirstCommRadio + 2 * k + 1, ControlKind::RadioButton,
                                          kRows[k].second, {158, y, 62, 10}));
    }
    t.controls.push_back(ChildControl(static_cast<int>(IDC_STATIC), ControlKind::GroupBox, "Laser Shutter",
                                      {4, 104, 222, 40}));
    t.controls.push_back(ChildControl(kShutterDuringAcq, ControlKind::RadioButton, "Open During Acquisition",
                                      {10, 116, 110, 10}, WS_GROUP | WS_TABSTOP));
    t.controls.push_back(
        ChildControl(kShutterAlwaysOpen, ControlKind::RadioButton, "Always Open", {10, 128, 110, 10}));
    // WS_GROUP here ends the shutter's radio group, which would otherwise run on into the buttons.
    t.controls.push_back(ChildControl(static_cast<int>(IDOK), ControlKind::Button, "OK", {232, 8, 82, 14},
                                      WS_GROUP | WS_TABSTOP));
    t.controls.push_back(ChildControl(9, ControlKind::Button, "Help", {232, 26, 82, 14}, WS_TABSTOP));
    t.controls.push_back(ChildControl(kInitializationButton, ControlKind::Button, "Initialization",
                                      {232, 60, 82, 14}, WS_TABSTOP));
    t.controls.push_back(ChildControl(kOpticalButton, ControlKind::Button, "Optical Configuration",
                                      {232, 78, 82, 22}, WS_TABSTOP));
    out.push_back(std::move(t));
    return out;
}

// ---- configuration page ---------------------------------------------------------------------------

namespace {
// An address text: empty is -1 (none); false for a text that is not a whole number.
bool ReadAddress(const std::string& raw, std::int32_t* value) {
    const std::string text = os::Trim(raw);
    if (text.empty()) {
        *value = -1;
        return true;
    }
    // The range is checked on the wide type before narrowing: 3000000000 is a whole number but
    // exceeds 2147483647, so it is refused instead of turning into another address. On refusal
    // `*value` is left as it was.
    const std::optional<long long> v = os::ReadTypedInteger(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
    *value = static_cast<std::int32_t>(*v);
    return true;
}
// The reverse of ReadAddress: -1 shows as an empty field. A typed -1 therefore means "none" as
// well and comes back empty.
std::string AddressText(std::int32_t v) {
    return v == -1 ? std::string() : std::to_string(v);
}
} // namespace

CommutationsPage::CommutationsPage(CQ83500Controller* controller)
    : ui::Dialog(sdk::ThisModule(), kCommutationsPageTemplate, nullptr), controller_(controller) {}

bool CommutationsPage::OnInitDialog() {
    CQ83500Controller* c = controller_;
    // The page can be built without a controller; its fields then stay as the template made them.
    if (!c) return true;
    for (int k = 0; k < 6; ++k) {
        ui::SetWindowText(GetDlgItem(kAddr[k]), AddressText(c->Params().CommAddress[k]));
        ui::SetWindowText(GetDlgItem(kAddr2[k]), AddressText(c->Params().CommAddress2[k]));
        ui::SetCheck(GetDlgItem(kInv[k]), c->Params().CommReverse[k] ? 1 : 0);
        ui::SetCheck(GetDlgItem(kInv2[k]), c->Params().CommReverse2[k] ? 1 : 0);
        // Two boxes show one number: 0 is absent, 1 is present and automatic, 2 is present but
        // moved by hand. A 2 thus ticks "Pres" and leaves "Auto" empty.
        ui::SetCheck(GetDlgItem(kPres[k]), c->Params().CommPresent[k] != 0 ? 1 : 0);
        ui::SetCheck(GetDlgItem(kAuto[k]), c->Params().CommPresent[k] == 1 ? 1 : 0);
    }
    ui::SetWindowText(GetDlgItem(kShutterAddr), AddressText(c->Params().LaserShutterAddress));
    // Entry 6 of CommReverse, after the six commutations, belongs to the laser shutter.
    ui::SetCheck(GetDlgItem(kShutterInv), c->Params().CommReverse[6] ? 1 : 0);
    ui::SetCheck(GetDlgItem(kInitOnStartupCheck), c->Params().InitCommutations_ ? 1 : 0);
    ui::SetCheck(GetDlgItem(kInitManualCheck), c->Params().InitManualCommutations ? 1 : 0);
    ui::EnableWindow(GetDlgItem(kInitManualCheck), c->Params().InitCommutations_ != 0);
    return true;
}

bool CommutationsPage::OnCommand(int id, int code) {
    // Manual commutations can be included only in an initialisation that takes place, so this box
    // follows the other. Nothing is stored until OK.
    if (id == kInitOnStartupCheck) {
        ui::EnableWindow(GetDlgItem(kInitManualCheck), ui::GetCheck(GetDlgItem(kInitOnStartupCheck)) == 1);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void CommutationsPage::OnOK() {
    CQ83500Controller* c = FindQ83500();
    // The stored pointer is compared with the controller registered now before it is used, so a
    // page that outlives its controller, or sees another in its place, changes nothing.
    if (!c || c != controller_) return;
    // Every address is read before anything is stored: a text that is not a number keeps them all.
    std::int32_t addr[6] = {}, addr2[6] = {}, shutter = -1;
    bool ok = ReadAddress(ui::GetWindowText(GetDlgItem(kShutterAddr)), &shutter);
    // The loop stops at the first text that fails, and the second address of a row is not read
    // when the first one is wrong.
    for (int k = 0; k < 6 && ok; ++k)
        ok = ReadAddress(ui::GetWindowText(GetDlgItem(kAddr[k])), &addr[k]) &&
             ReadAddress(ui::GetWindowText(GetDlgItem(kAddr2[k])), &addr2[k]);
    if (!ok) {
        ui::PromptService::messageBox(window(), ui::FrameworkText(61712), {},
                                      ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return;
    }
    // The work is done on a copy, so parameters that have no control on this page keep their
    // values and the controller sees no half-finished state.
    Q83500Params edit = c->Params();
    for (int k = 0; k < 6; ++k) {
        edit.CommAddress[k] = addr[k];
        edit.CommAddress2[k] = addr2[k];
        const bool present = ui::GetCheck(GetDlgItem(kPres[k])) == 1;
        // "Auto" counts only together with "Pres": both ticked give 1, "Pres" alone gives 2, and
        // "Auto" alone gives 0, so its tick is gone when the page is next opened.
        edit.CommPresent[k] = !present ? 0 : ui::GetCheck(GetDlgItem(kAuto[k])) == 1 ? 1 : 2;
        edit.CommReverse[k] = ui::GetCheck(GetDlgItem(kInv[k])) == 1 ? 1 : 0;
        edit.CommReverse2[k] = ui::GetCheck(GetDlgItem(kInv2[k])) == 1 ? 1 : 0;
    }
    edit.LaserShutterAddress = shutter;
    edit.CommReverse[6] = ui::GetCheck(GetDlgItem(kShutterInv)) == 1 ? 1 : 0;
    edit.InitCommutations_ = ui::GetCheck(GetDlgItem(kInitOnStartupCheck)) == 1 ? 1 : 0;
    edit.InitManualCommutations = ui::GetCheck(GetDlgItem(kInitManualCheck)) == 1 ? 1 : 0;
    // On a refusal the page stays open with the user's entries and shows the controller's reason.
    if (!c->Apply(edit)) {
        ui::PromptService::messageBox(window(), c->Refusal(), {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return;
    }
    DestroyWindow();
}

SelectCommutationsDlg::SelectCommutationsDlg(QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kSelectCommutationsTemplate, parent) {}

bool SelectCommutationsDlg::Open() {
    // Close only hides the window, so later calls usually find it and show it again without going
    // through OnInitDialog.
    if (!window() && !Create(false)) return false;
    window()->show();
    return true;
}

bool SelectCommutationsDlg::OnInitDialog() {
    LoadCommutations();
    if (IQorObject* commander = CommutationsSelf())
        K()->PlaceWindow(commander, ui::toHandle(window()), 34, "Q83500SelectCommutations");
    return true;
}

void SelectCommutationsDlg::LoadCommutations() {
    CQ83500Controller* c = FindQ83500();
    if (!c || !window()) return;
    const std::int32_t ch = kComm;
    // The first element carries the request and the reading overwrites the array, so it needs room
    // for the shutter too, although the count passed is 1.
    double all[kLaserShutter + 1] = {kAllCommutations};
    // A failed reading keeps the positions and buttons of the last good one.
    if (Failed(c->GetStep(&ch, all, nullptr, 1, nullptr, nullptr))) return;
    for (int k = 0; k < 6; ++k)
        positions_[k] = static_cast<int>(std::trunc(all[k]));
    // The shutter reads 2 or 3 where the commutations read 0 or 1; taking off 2 gives the offset
    // of its radio button.
    positions_[6] = static_cast<int>(std::trunc(all[6])) - 2;
    // A position other than 0 or 1 has no button, so the row keeps the one it had.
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
    // One range test covers both kinds of button, so the commutation radios and the two shutter
    // ids must follow one another without foreign ids between them.
    if (id >= kFirstCommRadio && id <= kShutterAlwaysOpen) {
        const bool shutter = id >= kShutterDuringAcq;
        const int k = (id - kFirstCommRadio) / 2, position = (id - kFirstCommRadio) % 2;
        // The controller takes commutation and position as one number: commutation 3 in position 1
        // is 4 * 3 + 1 = 13. The shutter has its own 26 and 27, and for it `k` and `position` go
        // unused.
        const double value = shutter ? (id == kShutterDuringAcq ? 26.0 : 27.0) : 4.0 * k + position;
        // The wanted position is noted before the move, so the controls follow the click at once.
        // The next successful LoadCommutations replaces it with what the controller reads.
        if (shutter)
            positions_[6] = id - kShutterDuringAcq;
        else
            positions_[k] = position;
        if (CQ83500Controller* c = FindQ83500()) {
            const std::int32_t ch = kComm;
            c->Go(&ch, &value, 1);
        }
        // The shutter has no part in the enabling rules or in the picture's name, so its click
        // needs no update.
        if (!shutter) UpdateCommutationControls();
        return true;
    }
    if (id == kInitializationButton) {
        if (CQ83500Controller* c = FindQ83500()) {
            // The initialisation runs even where it is off at start-up; the setting stays.
            const std::int32_t saved = c->Params().InitCommutations_;
            (void)c->Edit([](Q83500Params& p) { p.InitCommutations_ = 1; });
            c->Calibrate(kInitCommutationsChannel, 1, 1000);
            (void)c->Edit([saved](Q83500Params& p) { p.InitCommutations_ = saved; });
        }
        return true;
    }
    if (id == kOpticalButton) {
        // The request goes through the commander, which owns the picture window and creates it if
        // need be.
        if (IQorObject* commander = CommutationsSelf())
            static_cast<IQorCommander*>(commander)->OnCommand(12, nullptr);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

// Applies the rules in order, and a later one overrides an earlier one. With c[0] = 1, c[2] = 0
// and c[4] = 1, ids 6010 to 6017 are enabled first and then 6012 and 6013 are disabled again.
// Where no rule touches a button it keeps its state. The ids are written out as numbers, so a
// change to the radio numbering must be made here as well.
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
    // Commutation 0 becomes the highest of six bits. Positions 1, 0, 1, 0, 0, 1 give 32 + 8 + 1 =
    // 41, from which Notify makes "101001". A position that is not 1 counts as 0, including one
    // that has no button.
    int code = 0;
    for (int k = 0; k < 6; ++k)
        code = code * 2 + (c[k] == 1 ? 1 : 0);
    if (IQorObject* commander = CommutationsSelf())
        static_cast<IQorCommander*>(commander)->Notify(nullptr, code, 0);
    K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
}

// The window is hidden and keeps its positions, so the commander's refresh goes on updating it and
// Open can show it again.
void SelectCommutationsDlg::Close() {
    if (IQorObject* commander = CommutationsSelf())
        K()->PlaceWindow(commander, ui::toHandle(window()), 1, "Q83500SelectCommutations");
    if (window()) window()->hide();
}

} // namespace qor::q83500
