// The windows of "Commander.Halcyon": the instrument configuration window (4000) with its names
// window (4216), and the white lamp and camera polarization window (4072).
#include "windows.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>
#include <cmath>
#include <utility>

#include "pages.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "ui_common.h"

namespace qor::halcyon {

namespace {

using namespace os::res;
using CK = ControlKind;

IHostKernel* WindowsKern() {
    return sdk::Kernel();
}
// `first` opens a tab group: the radios that follow without WS_GROUP belong to it until the next
// control that has the flag.
DialogControl WindowsRadio(int id, std::string text, DialogRect r, bool first = false) {
    return Ctl(id, CK::RadioButton, std::move(text), r, first ? WS_GROUP | WS_TABSTOP : 0);
}
// Each push button opens its own group, which also closes a radio group listed before it.
DialogControl Push(int id, std::string text, DialogRect r, std::uint32_t style = 0) {
    return Ctl(id, CK::Button, std::move(text), r, style | WS_GROUP | WS_TABSTOP);
}
DialogControl Group(std::string text, DialogRect r, int id = static_cast<int>(IDC_STATIC)) {
    return Ctl(id, CK::GroupBox, std::move(text), r, WS_GROUP);
}

// Only looks the object up and does not create it. A non-null result also proves that there is a
// kernel, so callers use WindowsKern() untested after it.
IQorObject* Commander() {
    IQorObject* o = nullptr;
    if (!WindowsKern() ||
        Failed(WindowsKern()->LookupObject("Commander.Halcyon", nullptr, nullptr, &o, nullptr, nullptr)))
        return nullptr;
    return o;
}

// Runs configuration n through the kernel's move queue.
void RunConfiguration(int n) {
    if (WindowsKern())
        Unheeded(WindowsKern(), WindowsKern()->MoveMotor("HalcyonConfig", n, nullptr, 0, 0),
                 "the user's configuration, told by the kernel");
}

// A radio group of the instrument window: its buttons in order and the configuration each runs.
struct RadioGroup {
    // A button's position in `ids` is the value its group has in values_; -1 there means no button
    // is checked. Entries past `count` are 0 and must not be looked up.
    int ids[4];
    int count;
};
// These index both kGroups and values_, so their order must match the rows of the table below.
enum GroupIndex { kLocation, kRaman, kLaserPol, kVideo, kMeasure, kVisual, kDetection, kUv, kGroupCount };
const RadioGroup kGroups[kGroupCount] = {
    {{4004, 4005, 4006, 4007}, 4},
    {{4011, 4012, 4013}, 3},
    {{4014, 4015, 4017}, 3},
    {{4019, 4020}, 2},
    {{4021, 4022}, 2},
    {{4195, 4196, 4199}, 3},
    {{4219, 4220}, 2},
    {{4221, 4222}, 2},
};
// Configuration n: its control, the group it sets when in force and the value it sets.
struct ConfigControl {
    int n, control, group, value;
};
// `value` follows the button order in kGroups, not the configuration number: configuration 14 is
// on 4013, the third Raman button, so its value is 2, while 15 and 16 have 0 and 1. Group -1 marks
// the scrambler, a check box outside the radio groups. Refresh reads this table, but the clicks
// have their numbers in InstrumentDlg::Handle, so a change must be made in both.
const ConfigControl kConfigControls[] = {
    {1, 4004, kLocation, 0}, {2, 4005, kLocation, 1},  {3, 4006, kLocation, 2},   {4, 4007, kLocation, 3},
    {9, 4014, kLaserPol, 0}, {10, 4015, kLaserPol, 1}, {11, 4017, kLaserPol, 2},  {12, 4022, kMeasure, 1},
    {13, 4021, kMeasure, 0}, {14, 4013, kRaman, 2},    {15, 4011, kRaman, 0},     {16, 4012, kRaman, 1},
    {17, 4016, -1, 1},       {19, 4019, kVideo, 0},    {20, 4020, kVideo, 1},     {21, 4195, kVisual, 0},
    {22, 4196, kVisual, 1},  {23, 4199, kVisual, 2},   {24, 4219, kDetection, 0}, {25, 4220, kDetection, 1},
};

// Gives -1 when the acquisition commander is not found, 0 when it is found but has no PMTActive
// parameter, and else the parameter's value. Any result other than -1 means `*commander` is set.
std::int32_t PmtActive(IQorObject** commander) {
    *commander = nullptr;
    if (!WindowsKern() ||
        Failed(WindowsKern()->LookupObject("Commander.PMTAcquisition", nullptr, nullptr, commander, nullptr,
                                           nullptr)) ||
        !*commander)
        return -1;
    auto* active = ParamOf<std::int32_t>(*commander, "PMTActive", PARAM_INT32);
    return active ? *active : 0;
}

} // namespace

// ---- templates ----------------------------------------------------------------------------------

std::vector<DialogTemplate> WindowTemplates() {
    // The control ids below are repeated as plain numbers in kGroups, kConfigControls and the
    // handlers of each window, so an id changed here must be changed there as well.
    std::vector<DialogTemplate> out;
    {
        DialogTemplate t;
        t.id = kInstrumentTemplate;
        t.caption = "Belcourt";
        t.width = 330;
        t.height = 200;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // The texts 4225 and 4228 lie on the same spots as the buttons 4226 and 4227; Refresh
        // hides the buttons and shows the texts in mode 0. Ctl gives each control WS_VISIBLE, so
        // 4225 can only be hidden after the list is built.
        t.controls = {
            Group("Measure Location", {4, 4, 100, 70}),
            WindowsRadio(4004, "Macro 90", {10, 16, 80, 10}, true),
            WindowsRadio(4005, "Retro", {10, 30, 80, 10}),
            WindowsRadio(4006, "Micro", {10, 44, 80, 10}),
            WindowsRadio(4007, "External", {10, 58, 80, 10}),
            Ctl(4016, CK::CheckBox, "Scrambler", {10, 80, 80, 10}, WS_GROUP | WS_TABSTOP),
            Group("Polarisation", {110, 4, 110, 100}, 4008),
            Ctl(4225, CK::Static, "Laser", {116, 16, 44, 8}, 0),
            Push(4226, "Laser", {116, 14, 44, 12}),
            WindowsRadio(4014, "", {116, 30, 50, 10}, true),
            WindowsRadio(4015, "", {116, 44, 50, 10}),
            WindowsRadio(4017, "", {116, 58, 50, 10}),
            Ctl(4228, CK::Static, "Raman", {168, 16, 44, 8}, WS_GROUP),
            Push(4227, "Raman", {168, 14, 44, 12}),
            WindowsRadio(4011, "", {168, 30, 50, 10}, true),
            WindowsRadio(4012, "", {168, 44, 50, 10}),
            WindowsRadio(4013, "", {168, 58, 50, 10}),
            Group("Video", {226, 4, 100, 40}),
            WindowsRadio(4019, "Video On", {232, 16, 80, 10}, true),
            WindowsRadio(4020, "Video Off", {232, 28, 80, 10}),
            Group("Measure", {226, 48, 100, 40}),
            WindowsRadio(4021, "Point Mode", {232, 60, 80, 10}, true),
            WindowsRadio(4022, "Line Mode", {232, 72, 80, 10}),
            Group("Visualisation", {4, 108, 100, 60}),
            Push(4229, "Visualisation", {10, 118, 80, 12}),
            WindowsRadio(4195, "", {10, 132, 80, 10}, true),
            WindowsRadio(4196, "", {10, 144, 80, 10}),
            WindowsRadio(4199, "", {10, 156, 80, 10}),
            Group("Detection", {110, 108, 110, 40}),
            WindowsRadio(4219, "CCD", {116, 120, 80, 10}, true),
            WindowsRadio(4220, "PMT/ZUV", {116, 132, 80, 10}),
            Group("UV / Visible", {226, 108, 100, 40}),
            WindowsRadio(4221, "UV", {232, 120, 80, 10}, true),
            WindowsRadio(4222, "Visible", {232, 132, 80, 10}),
            Push(4214, "Help", {110, 178, 50, 14}),
            Push(static_cast<int>(IDOK), "OK", {220, 178, 50, 14}, BS_DEFPUSHBUTTON),
            Push(static_cast<int>(IDCANCEL), "Cancel", {274, 178, 50, 14}),
        };
        // The laser title text shows only where the names cannot be edited.
        for (auto& c : t.controls)
            if (c.id == 4225) c.style &= ~WS_VISIBLE;
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t;
        t.id = kNamesTemplate;
        t.caption = "Comm. Names";
        t.width = 170;
        t.height = 120;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // The edits 4040 to 4042 must keep consecutive ids, because NamesDlg reaches them as 4040
        // + i. The disabled radios are only marks beside them and are neither read nor set.
        t.controls = {
            Group("Polarizer Name", {4, 4, 162, 94}),
            Ctl(4044, CK::Edit, "", {10, 16, 150, 12}),
            Ctl(4043, CK::Edit, "", {10, 32, 150, 12}),
            Ctl(4004, CK::RadioButton, "", {10, 50, 12, 10}, WS_DISABLED | WS_GROUP),
            Ctl(4040, CK::Edit, "", {26, 48, 134, 12}, WS_GROUP),
            Ctl(4005, CK::RadioButton, "", {10, 66, 12, 10}, WS_DISABLED | WS_GROUP),
            Ctl(4041, CK::Edit, "", {26, 64, 134, 12}, WS_GROUP),
            Ctl(4006, CK::RadioButton, "", {10, 82, 12, 10}, WS_DISABLED | WS_GROUP),
            Ctl(4042, CK::Edit, "", {26, 80, 134, 12}, WS_GROUP),
            Push(static_cast<int>(IDOK), "OK", {116, 102, 50, 14}, BS_DEFPUSHBUTTON),
        };
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t;
        t.id = kPolarizationTemplate;
        t.caption = "Polarization";
        t.width = 200;
        t.height = 110;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // Ids are local to a window: 4214 is the camera's 0 degree button here but Help in the
        // instrument window. The edit ids 4040 and 4041 also tell SendAngle which polarizer to
        // turn.
        t.controls = {
            Group("White Lamp", {4, 4, 94, 80}),
            Push(4211, "0 deg", {10, 16, 40, 14}),
            Push(4212, "90 deg", {52, 16, 40, 14}),
            Ctl(static_cast<int>(IDC_STATIC), CK::Static, "0 -> 180 deg", {10, 38, 80, 8}),
            Ctl(4040, CK::Edit, "", {10, 50, 60, 12}, WS_GROUP),
            Group("Camera", {102, 4, 94, 80}),
            Push(4214, "0 deg", {108, 16, 40, 14}),
            Push(4215, "90 deg", {150, 16, 40, 14}),
            Ctl(static_cast<int>(IDC_STATIC), CK::Static, "0 -> 180 deg", {108, 38, 80, 8}),
            Ctl(4041, CK::Edit, "", {108, 50, 60, 12}, WS_GROUP),
            Push(static_cast<int>(IDOK), "OK", {90, 90, 50, 14}, BS_DEFPUSHBUTTON),
            Push(static_cast<int>(IDCANCEL), "Cancel", {144, 90, 50, 14}),
        };
        out.push_back(std::move(t));
    }
    return out;
}

// Takes the first QMainWindow in Qt's list of top level widgets; null when there is none.
QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) return w;
    return nullptr;
}

// ---- names window -----------------------------------------------------------------------------------

class NamesDlg : public ui::Dialog {
public:
    NamesDlg(std::string mode, QWidget* parent)
        : ui::Dialog(sdk::ThisModule(), kNamesTemplate, parent), mode_(std::move(mode)) {}

protected:
    // A fault in Show is dropped and the window opens with the texts filled in so far.
    bool OnInitDialog() override {
        try {
            Show();
        } catch (...) {
        }
        return true;
    }
    void Show() {
        CHalcyonController* c = FindController();
        if (!c) return;
        const auto& texts = c->Texts(Set());
        for (int i = 0; i < 3; ++i)
            ui::SetWindowText(GetDlgItem(4040 + i), texts[static_cast<std::size_t>(i)]);
        // The Visualisation set has no title of its own to edit: 4043 gets a fixed word, 4044
        // stays empty and both are disabled. Store makes the same distinction.
        if (Set() != TextSet::kVisualisation) {
            ui::SetWindowText(GetDlgItem(4043), c->Title(Set()));
            ui::SetWindowText(GetDlgItem(4044), c->PolarizationTitle());
        } else {
            ui::SetWindowText(GetDlgItem(4043), "Visualisation");
            ui::EnableWindow(GetDlgItem(4043), false);
            ui::EnableWindow(GetDlgItem(4044), false);
        }
    }
    // Ends with IDOK even if Store threw partway, so InstrumentDlg::Names still rereads the texts
    // and shows what the controller really holds.
    void OnOK() override {
        try {
            Store();
        } catch (...) {
        }
        EndDialog(ui::IDOK);
    }
    void Store() {
        if (CHalcyonController* c = FindController()) {
            // The three names are collected first and handed over as one set, in the order in
            // which Show filled the edits.
            std::array<std::string, 3> texts;
            for (int i = 0; i < 3; ++i)
                texts[static_cast<std::size_t>(i)] = ui::GetWindowText(GetDlgItem(4040 + i));
            c->SetTexts(Set(), texts);
            // In Visualisation mode the title edits hold only a placeholder and an empty text;
            // storing them would overwrite the polarization title, which the other two modes
            // share.
            if (Set() != TextSet::kVisualisation) {
                c->SetTitle(Set(), ui::GetWindowText(GetDlgItem(4043)));
                c->SetPolarizationTitle(ui::GetWindowText(GetDlgItem(4044)));
            }
        }
    }

private:
    // Any mode other than "Laser" or "Raman" counts as Visualisation, so a misspelt mode would
    // edit that set without notice.
    TextSet Set() const {
        if (mode_ == "Laser") return TextSet::kLaser;
        if (mode_ == "Raman") return TextSet::kRaman;
        return TextSet::kVisualisation;
    }
    std::string mode_;
};

// ---- instrument window ---------------------------------------------------------------------------

InstrumentDlg::InstrumentDlg(IQorObject* commander)
    : ui::Dialog(sdk::ThisModule(), kInstrumentTemplate, nullptr), commander_(commander) {
    // -1 equals no button index, so a group shows no choice until Refresh finds one in force.
    values_.fill(-1);
}

InstrumentDlg::~InstrumentDlg() = default;

// The dialog can be opened again after OK or Cancel destroyed its window, so the state of the
// previous window is reset first. Refresh fetches the real values; with a window already there the
// call changes nothing.
bool InstrumentDlg::Open(QWidget* parent) {
    if (window()) return true;
    // A new window starts from the template: controls disabled before come back.
    values_.fill(-1);
    scrambler_ = 0;
    (void)parent;
    return Create(false);
}

// Moves the group values between values_ and the buttons. Showing value 2 of kLocation checks 4006
// and unchecks the other three; saving turns a checked 4006 back into 2, and a group with no
// checked button into -1.
void InstrumentDlg::DoDataExchange(ui::DataExchange& dx) {
    for (int g = 0; g < kGroupCount; ++g) {
        if (!dx.saving()) {
            for (int k = 0; k < kGroups[g].count; ++k)
                ui::SetCheck(GetDlgItem(kGroups[g].ids[k]),
                             k == values_[static_cast<std::size_t>(g)] ? 1 : 0);
        } else {
            int v = -1;
            for (int k = 0; k < kGroups[g].count; ++k)
                if (ui::GetCheck(GetDlgItem(kGroups[g].ids[k])) == 1) v = k;
            values_[static_cast<std::size_t>(g)] = v;
        }
    }
    dx.Check(4016, scrambler_);
}

// Brings the window in line with the instrument: it gathers states into values_ and scrambler_,
// disables what cannot be used, and sets names and placement. UpdateData(false) has to come last,
// since it is what copies the gathered values to the buttons.
void InstrumentDlg::Refresh() {
    if (!window()) return;
    CHalcyonController* c = FindController();
    if (c) {
        for (const ConfigControl& cc : kConfigControls) {
            const std::int32_t ch = kConfigStatus;
            // The configuration number goes in as the step and the answer is taken from `status`:
            // 0 disables the control, 2 means in force, and other states change nothing. For
            // configuration 14 a status of 2 sets values_[kRaman] to 2, which checks 4013. A
            // failed query skips the row and leaves its control as it is.
            double step = cc.n;
            std::uint32_t status = 0;
            if (Failed(c->GetStep(&ch, &step, &status, 1, nullptr, nullptr))) continue;
            if (status == 0) ui::EnableWindow(GetDlgItem(cc.control), false);
            if (status == 2) {
                if (cc.group < 0)
                    scrambler_ = 1;
                else
                    values_[static_cast<std::size_t>(cc.group)] = cc.value;
            }
        }
    }
    // Position and button index run opposite ways: position 1 is UV, the first button, and
    // position 0 is Visible, the second. The start value -1 matches neither, as does a position in
    // between, so the group then stays unchanged.
    double lp = -1;
    if (WindowsKern() &&
        Succeeded(WindowsKern()->GetMotorPosition("Line/Point", &lp, nullptr, nullptr, 0, nullptr, nullptr,
                                                  nullptr, nullptr, 0, nullptr))) {
        if (lp == 0) values_[kUv] = 1;
        if (lp == 1) values_[kUv] = 0;
    }
    if (c && c->GetOptions().uvBelcourt == 0) {
        ui::EnableWindow(GetDlgItem(4221), false);
        ui::EnableWindow(GetDlgItem(4222), false);
    }
    SetTexts(0);
    // Starts at 0 so that the names stay locked when there is no kernel to ask. Any other mode
    // leaves the buttons that open the names window as the template shows them.
    std::int32_t mode = 0;
    if (WindowsKern()) WindowsKern()->GetStatus(STATUS_MODE, &mode, nullptr, nullptr);
    if (mode == 0) {
        for (int id : {4226, 4227, 4229})
            ui::ShowWindow(GetDlgItem(id), false);
        for (int id : {4225, 4228})
            ui::ShowWindow(GetDlgItem(id), true);
    }
    if (IQorObject* commander = Commander())
        WindowsKern()->PlaceWindow(commander, ui::toHandle(window()), 2, "Commutations");
    // No video source is remembered after a refresh, so RestoreSource does nothing until
    // SwitchToTwinsweep has noted one.
    savedSource_ = -1;
    UpdateData(false);
}

// Texts of the buttons from the controller's names: 0 all, else only those of one names mode.
void InstrumentDlg::SetTexts(int which) {
    // `which` is 1 for Laser, 2 for Raman and 3 for Visualisation, as Names passes it. The frame
    // title 4008 is shared by the first two sets and is written in both branches, so an edit made
    // through either one shows up.
    CHalcyonController* c = FindController();
    if (!c) return;
    auto set = [&](int id, const std::string& t) { ui::SetWindowText(GetDlgItem(id), t); };
    if (which == 0 || which == 1) {
        const auto& texts = c->Texts(TextSet::kLaser);
        set(4008, c->PolarizationTitle());
        set(4225, c->Title(TextSet::kLaser));
        set(4226, c->Title(TextSet::kLaser));
        set(4014, texts[0]);
        set(4015, texts[1]);
        set(4017, texts[2]);
    }
    if (which == 0 || which == 2) {
        const auto& texts = c->Texts(TextSet::kRaman);
        set(4008, c->PolarizationTitle());
        set(4228, c->Title(TextSet::kRaman));
        set(4227, c->Title(TextSet::kRaman));
        set(4011, texts[0]);
        set(4012, texts[1]);
        set(4013, texts[2]);
    }
    if (which == 0 || which == 3) {
        const auto& texts = c->Texts(TextSet::kVisualisation);
        // The controller's order is not that of the screen: text 0 belongs to 4199, the lowest
        // button, and texts 1 and 2 to 4195 and 4196. Twinsweep() relies on the same order when it
        // tests text 0.
        const int ids[3] = {4199, 4195, 4196};
        for (int i = 0; i < 3; ++i) {
            set(ids[i], texts[static_cast<std::size_t>(i)]);
            // This only disables: a button that once had the name "N/A" is not enabled again here
            // when it gets another name, but by opening a new window.
            if (texts[static_cast<std::size_t>(i)] == "N/A") ui::EnableWindow(GetDlgItem(ids[i]), false);
        }
    }
}

// Tests the name shown on button 4199. Unless it is Twinsweep, neither of the two functions below
// moves the video source.
bool InstrumentDlg::Twinsweep() const {
    CHalcyonController* c = FindController();
    return c && os::IEquals(c->Texts(TextSet::kVisualisation)[0], "Twinsweep");
}

// Moves the video source back to the position SwitchToTwinsweep noted. The note is then cleared,
// so a second click on 4195 or 4196 moves nothing.
void InstrumentDlg::RestoreSource() {
    if (!Twinsweep() || savedSource_ < 0 || !WindowsKern()) return;
    Unheeded(WindowsKern(),
             WindowsKern()->MoveMotor("VSource", savedSource_, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0),
             "the video source restored, told by the kernel");
    savedSource_ = -1;
}

// Notes where the video source is, asks the controller that owns it for the index of "Twinsweep"
// and moves there. With the source at 2 and Twinsweep at 5, savedSource_ becomes 2 and the source
// goes to 5; a click on 4195 or 4196 later brings it back to 2. 9999 stands for "no such
// position".
void InstrumentDlg::SwitchToTwinsweep() {
    savedSource_ = -1;
    if (!Twinsweep() || !WindowsKern()) return;
    double current = 0;
    IQorObject* owner = nullptr;
    std::int32_t channel = 0;
    std::int32_t number = 9999;
    if (Succeeded(WindowsKern()->GetMotorPosition("VSource", &current, nullptr, nullptr, 0, nullptr, &owner,
                                                  &channel, nullptr, 0, nullptr)) &&
        owner) {
        savedSource_ = current;
        // The failed call may have written to `number`, so the mark is set again.
        if (Failed(static_cast<IQorController*>(owner)->StringToIndex(channel, &number, "Twinsweep")))
            number = 9999;
    }
    // Without a target nothing moves, so there must be nothing to restore either.
    if (number == 9999) {
        savedSource_ = -1;
        return;
    }
    Unheeded(WindowsKern(),
             WindowsKern()->MoveMotor("VSource", number, nullptr, MOVE_KIND_INDEX | MOVE_START_NOW, 0),
             "the user's video source, told by the kernel");
    // The source was on Twinsweep already, so going back to the noted position would not leave it;
    // position 0 is used instead. With both at 5, savedSource_ becomes 0.
    if (number == savedSource_) savedSource_ = 0;
}

// Runs the names window modally over this one and rereads only the set that was edited. Any result
// but OK leaves the texts alone.
void InstrumentDlg::Names(const std::string& mode) {
    NamesDlg names(mode, window());
    if (names.DoModal() != ui::IDOK) return;
    SetTexts(mode == "Laser" ? 1 : mode == "Raman" ? 2 : 3);
}

// A handler that throws counts as handled, so the exception does not reach the event loop.
bool InstrumentDlg::OnCommand(int id, int code) {
    try {
        return Handle(id, code);
    } catch (...) {
        return true;
    }
}

// Acts on clicks at once: each one starts its move or command here, and OK has nothing left to
// apply. Other notifications go to the base class.
bool InstrumentDlg::Handle(int id, int code) {
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    // UpdateData(true) must come first, since it copies the check box into scrambler_. 17 switches
    // the scrambler on and 18 off; 18 has no row in kConfigControls because the off state is the
    // cleared box.
    auto scrambler = [&] {
        UpdateData(true);
        RunConfiguration(scrambler_ ? 17 : 18);
    };
    switch (id) {
    case 4004:
    case 4005:
    case 4006:
        // The scrambler can be used at these three locations but not at External, so the box is
        // enabled here and disabled for 4007. Its state is sent again after each of these location
        // moves.
        ui::EnableWindow(GetDlgItem(4016), true);
        if (id == 4004) UpdateData(true);
        // 4004 gives configuration 1, 4005 gives 2 and 4006 gives 3, which holds only while the
        // three ids stay consecutive.
        RunConfiguration(id - 4003);
        scrambler();
        return true;
    case 4007:
        ui::EnableWindow(GetDlgItem(4016), false);
        RunConfiguration(4);
        return true;
    case 4016:
        scrambler();
        return true;
    // The laser polarization buttons run the configuration the refresh shows on the same button.
    case 4014:
        RunConfiguration(9);
        return true;
    case 4015:
        RunConfiguration(10);
        return true;
    case 4017:
        RunConfiguration(11);
        return true;
    case 4011:
        RunConfiguration(15);
        return true;
    case 4012:
        RunConfiguration(16);
        return true;
    case 4013:
        RunConfiguration(14);
        return true;
    case 4021:
        RunConfiguration(13);
        return true;
    case 4022:
        RunConfiguration(12);
        return true;
    case 4019:
    case 4020:
        UpdateData(true);
        // The configuration is sent three times, with the waiting messages handled between the
        // sends but not after the last. Other handlers of this window may therefore run before the
        // loop ends.
        for (int i = 0; i < 3; ++i) {
            RunConfiguration(id == 4019 ? 19 : 20);
            if (i < 2) os::PumpMessages();
        }
        return true;
    case 4195:
        // The configuration is requested before the source is restored; 4199 keeps the same order
        // with its switch to Twinsweep.
        RunConfiguration(21);
        RestoreSource();
        return true;
    case 4196:
        RunConfiguration(22);
        RestoreSource();
        return true;
    case 4199:
        RunConfiguration(23);
        SwitchToTwinsweep();
        return true;
    case 4219: {
        RunConfiguration(24);
        IQorObject* pmt = nullptr;
        // `pmt` needs no test of its own, because a result of 1 means the commander was found.
        // Nothing is sent when PMTActive is not 1.
        if (PmtActive(&pmt) == 1) static_cast<IQorCommander*>(pmt)->OnCommand(2, nullptr);
        return true;
    }
    case 4220: {
        RunConfiguration(25);
        IQorObject* pmt = nullptr;
        const std::int32_t active = PmtActive(&pmt);
        // Sent only while PMTActive reads 0, so an acquisition that is already active gets no
        // second command. A commander without that parameter also reads as 0 and gets it.
        if (pmt && active == 0) static_cast<IQorCommander*>(pmt)->OnCommand(1, nullptr);
        return true;
    }
    case 4221:
    case 4222: {
        // Only the owner and its channel are wanted, so the position pointer is null. The target
        // is 1 for UV and 0 for Visible, the same pairing Refresh uses to choose the button.
        IQorObject* owner = nullptr;
        std::int32_t channel = 0;
        if (WindowsKern() &&
            Succeeded(WindowsKern()->GetMotorPosition("Line/Point", nullptr, nullptr, nullptr, 0, nullptr,
                                                      &owner, &channel, nullptr, 0, nullptr)) &&
            owner) {
            const double target = id == 4221 ? 1.0 : 0.0;
            // Straight to the controller: a refusal is told here.
            if (Failed(static_cast<IQorController*>(owner)->Go(&channel, &target, 1)))
                WindowsKern()->ReportError(nullptr, 0, "The move of %s was refused by its controller\n",
                                           "Line/Point", nullptr, 0);
        }
        return true;
    }
    case 4214:
        if (WindowsKern()) WindowsKern()->ShowHelp(0, "Belcourt", 0, 0);
        return true;
    case 4226:
        Names("Laser");
        return true;
    case 4227:
        Names("Raman");
        return true;
    case 4229:
        Names("Visualisation");
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// The placement call needs the window's handle and so comes before DestroyWindow. A fault in it
// must not keep the window open.
void InstrumentDlg::OnOK() {
    try {
        if (IQorObject* commander = Commander())
            WindowsKern()->PlaceWindow(commander, ui::toHandle(window()), 1, "Commutations");
    } catch (...) {
    }
    EndDialog(ui::IDOK);
    DestroyWindow();
}

// Takes back no move, since the clicks have already acted; unlike OnOK it leaves the placement
// alone.
void InstrumentDlg::OnCancel() {
    EndDialog(ui::IDCANCEL);
    DestroyWindow();
}

// ---- polarization window ---------------------------------------------------------------------------

namespace {
// The angle typed in an edit, reduced to 0 .. 180 degrees (values below 0 stay); false with a
// message for a text that is no number or is out of range.
bool ReadAngle(QWidget* dialog, int id, double* value) {
    // The whole text (a long one is not cut to its first characters), in the user's or the C form.
    std::string message;
    // The limits only stop absurd input; the reduction to the half turn follows below. The id
    // chooses the field's name for the message.
    const auto typed = ui::ReadNumberField(ui::GetWindowText(ui::GetDlgItem(dialog, id)), -1e6, 1e6,
                                           id == 4040 ? "White Lamp angle" : "Camera angle", &message);
    if (!typed) {
        ui::PromptService::messageBox(dialog, message, {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    }
    double v = *typed;
    // A polarizer turned by 180 degrees is in the same position again: 270 becomes 90, 180 becomes
    // 0, and 179.5 stays as typed.
    if (v >= 180) v = std::fmod(v, 180.0);
    *value = v;
    return true;
}
} // namespace

// Key handling of the two angle edits: a key press marks the edit as being typed in; Enter sends
// the angle and clears the mark.
class PolarizationDlg::AngleKeys : public QObject {
public:
    explicit AngleKeys(PolarizationDlg* owner) : owner_(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        // After a fault the event goes on to the edit as if it had not been filtered.
        try {
            return Filter(o, e);
        } catch (...) {
            return false;
        }
    }

private:
    bool Filter(QObject* o, QEvent* e) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        const int edit = ui::GetDlgCtrlID(w);
        if (e->type() == QEvent::KeyPress) {
            // Index 0 is the white lamp and 1 the camera. Any key sets the mark, even one that
            // changes no text, and Refresh then leaves the edit alone until SendAngle or Prepare
            // clears it.
            owner_->typing_[edit == 4041 ? 1 : 0] = true;
            // Enter sends the angle (on its release); it does not press the window's OK.
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Remembers which edit took the press, so that a release arriving in the other
                // edit sends nothing.
                pressed_ = w;
                return true;
            }
        } else if (e->type() == QEvent::KeyRelease) {
            // Releases that come from auto-repeat are passed over, or a held Enter would send the
            // angle again and again. The exchange is tested last, so only a real release of Enter
            // uses up the remembered press.
            auto* k = static_cast<QKeyEvent*>(e);
            // Only the release of an Enter pressed in this edit: the release of a Return that
            // answered a message box (the box took its press) sends nothing.
            if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !k->isAutoRepeat() &&
                std::exchange(pressed_, nullptr) == w)
                owner_->SendAngle(edit);
        }
        return false;
    }
    // The dialog owns this filter through keys_, so the plain pointer stays good for the filter's
    // lifetime.
    PolarizationDlg* owner_;
    QWidget* pressed_ = nullptr;
};

PolarizationDlg::PolarizationDlg() : ui::Dialog(sdk::ThisModule(), kPolarizationTemplate, nullptr) {}
PolarizationDlg::~PolarizationDlg() = default;

// Creates the window the first time, prepares it again when it was hidden, and merely shows it
// when it is already open. In that last case Prepare is left out, as it would clear the typing
// marks and let Refresh overwrite a half-typed angle.
bool PolarizationDlg::Open(QWidget* parent) {
    (void)parent;
    if (!window()) {
        if (!Create(false)) return false;
    } else if (!open_) {
        // Shown again: the placement and the polarizers present as they are now.
        try {
            Prepare();
        } catch (...) {
        }
    }
    open_ = true;
    window()->show();
    return true;
}

// Reports success even if Init threw, so the window still opens.
bool PolarizationDlg::OnInitDialog() {
    try {
        Init();
    } catch (...) {
    }
    return true;
}

// Holds what is needed once per window. Close only hides the window, so the filters stay
// installed, while Prepare runs again at each reopening.
void PolarizationDlg::Init() {
    keys_ = std::make_unique<AngleKeys>(this);
    for (int id : {4040, 4041})
        if (QWidget* w = GetDlgItem(id)) w->installEventFilter(keys_.get());
    Prepare();
}

// Clearing the marks drops an angle that was typed but not sent before the window was hidden: the
// next Refresh may overwrite it.
void PolarizationDlg::Prepare() {
    typing_[0] = typing_[1] = false;
    if (IQorObject* commander = Commander())
        WindowsKern()->PlaceWindow(commander, ui::toHandle(window()), 2, "WLPolarization");
    if (CHalcyonController* c = FindController()) {
        // Each polarizer has two buttons and an edit, enabled together by whether its channel is
        // present. Without a controller they stay as they were.
        for (int id : {4211, 4212, 4040})
            ui::EnableWindow(GetDlgItem(id), c->ChannelPresent(kWhiteLamp) != 0);
        for (int id : {4214, 4215, 4041})
            ui::EnableWindow(GetDlgItem(id), c->ChannelPresent(kCameraPol) != 0);
    }
}

// The controller moves in steps, so the angle in degrees is converted first; if the conversion
// fails, nothing moves.
void PolarizationDlg::Turn(std::int32_t channel, double angle) {
    CHalcyonController* c = FindController();
    if (!c) return;
    double step = 0;
    if (Failed(c->ValueToStep(channel, &step, angle))) return;
    c->Go(&channel, &step, 1);
}

void PolarizationDlg::SendAngle(int edit) {
    double angle = 0;
    // A refused text leaves the typing mark set, so Refresh does not replace what the user still
    // has to correct.
    if (!ReadAngle(window(), edit, &angle)) return;
    Turn(edit == 4041 ? kCameraPol : kWhiteLamp, angle);
    // Cleared only after the turn was requested; from then on Refresh shows the controller's own
    // angle in this edit.
    typing_[edit == 4041 ? 1 : 0] = false;
}

// The fixed angles go straight to Turn without passing through the edits, so a half-typed angle
// stays as it is.
bool PolarizationDlg::OnCommand(int id, int code) {
    try {
        switch (id) {
        case 4211:
            Turn(kWhiteLamp, 0);
            return true;
        case 4212:
            Turn(kWhiteLamp, 90);
            return true;
        case 4214:
            Turn(kCameraPol, 0);
            return true;
        case 4215:
            Turn(kCameraPol, 90);
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    } catch (...) {
        return true;
    }
}

// Shows the current angles in the edits nobody is typing in. It only looks the controller up, so a
// refresh does not create one, and it does nothing while the window is hidden.
void PolarizationDlg::Refresh() {
    if (!open_ || !window()) return;
    CHalcyonController* c = FindController(true);
    if (!c) return;
    const std::pair<int, std::int32_t> rows[2] = {{4040, kWhiteLamp}, {4041, kCameraPol}};
    for (int i = 0; i < 2; ++i) {
        if (typing_[i]) continue;
        std::int32_t ch = rows[i].second;
        double step = 0, value = 0;
        // A polarizer whose position cannot be read or converted keeps its last text, and the
        // other one is still updated. The finite test must come before the conversion to int,
        // which is undefined for NaN.
        if (Failed(c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr)) ||
            Failed(c->StepToValue(ch, step, &value)) || !std::isfinite(value))
            continue;
        // Cuts to whole degrees and limits the result to 0 .. 179: 45.9 shows 45, -3.2 shows 0 and
        // 200 shows 179.
        const int angle = static_cast<int>(std::clamp(std::trunc(value), 0.0, 179.0));
        const std::string text = std::to_string(angle);
        // Writes only on a difference, which spares an unchanged edit a rewrite at each refresh.
        if (ui::GetWindowText(GetDlgItem(rows[i].first)) != text)
            ui::SetWindowText(GetDlgItem(rows[i].first), text);
    }
}

// Hides the window instead of destroying it, so the next Open finds it with its key filters in
// place. open_ is cleared first, which stops Refresh and makes that Open run Prepare.
void PolarizationDlg::Close(int result) {
    open_ = false;
    try {
        if (IQorObject* commander = Commander())
            WindowsKern()->PlaceWindow(commander, ui::toHandle(window()), 1, "WLPolarization");
    } catch (...) {
    }
    EndDialog(result);
    if (window()) window()->hide();
}

void PolarizationDlg::OnOK() {
    Close(ui::IDOK);
}
void PolarizationDlg::OnCancel() {
    Close(ui::IDCANCEL);
}

} // namespace qor::halcyon
