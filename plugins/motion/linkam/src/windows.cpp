/*
 * Runs the two windows of the stage: one edits the controller's limits, rates and times and reads,
 * sets or frees the stage, the other edits named presets of ten temperature rows. The first finds
 * the controller by name for each action and writes to it in place. The second works through its
 * owner, which stores the presets by slot together with the number of the active slot. Its fields
 * belong to that active slot, so its handlers save them before they change slots or names and
 * refill the window afterwards. Before a script starts, the active rows are copied to the owner's
 * text fields.
 */
#include "windows.h"

#include <algorithm>
#include <filesystem>

#include "commander.h"
#include "controller.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/message.h"
#include "ui_util.h"

#include <QSignalBlocker>
#include <QWidget>

namespace qor::linkam {
namespace {

using Kind = os::res::ControlKind;
constexpr auto kEdit = os::res::ES_AUTOHSCROLL;

IHostKernel* Kn() {
    return sdk::Kernel();
}
void WindowsBox(const char* text) {
    ui::PromptService::messageBox(nullptr, text, "Linkam Error", ui::MB_OK | ui::MB_ICONERROR);
}
// Null stands for a failed lookup, a missing object and an object of another class alike, so
// callers make one test. The pointer is fetched again for each use and not kept.
LinkamController* WindowsController() {
    IQorObject* o = nullptr;
    if (Failed(Kn()->FindObject("Controller.Linkam", nullptr, &o, nullptr, nullptr)) || !o) return nullptr;
    return dynamic_cast<LinkamController*>(o);
}
IQorObject* CommanderObject() {
    IQorObject* o = nullptr;
    Kn()->LookupObject("Commander.Linkam", nullptr, nullptr, &o, nullptr, nullptr);
    return o;
}

// ---- temperature window ids -----------------------------------------------------------------
constexpr int kMinTemp = 10000, kMaxTemp = 10001, kSpeed = 10002, kTime = 10003, kRate = 10004,
              kSeconds = 10005, kCurrent = 10006, kRead = 10007, kSetPoint = 10008, kSet = 10009,
              kFree = 10010, kSpeedCooling = 10011, kTimeCooling = 10012, kAlwaysHold = 10013,
              kHolding = 10015, kHelp = 10088;

// ---- presets window ids ---------------------------------------------------------------------
constexpr int kList = 10016, kName = 10017, kAdd = 10018, kRemove = 10019, kRename = 10086, kBySpeed = 10020,
              kByTime = 10021, kHeader = 10004, kShowConfig = 10072, kStart = 10073, kPath = 10074,
              kBrowse = 10075, kSpectra = 10087, kVideo = 10088, kPresetsHelp = 3;
// Each row takes five ids in a stride: From, To, Value, Step and Active. Row 0 has 10022 to 10026
// and row 9 has 10067 to 10071, which ends just below kShowConfig at 10072. An eleventh row would
// run into the ids that follow.
constexpr int From(int r) {
    return 10022 + 5 * r;
}
constexpr int To(int r) {
    return 10023 + 5 * r;
}
constexpr int Value(int r) {
    return 10024 + 5 * r;
}
constexpr int Step(int r) {
    return 10025 + 5 * r;
}
// OnCommand recognises a row's check box by this stride of five, so a change of the stride has to
// be made there as well.
constexpr int Active(int r) {
    return 10026 + 5 * r;
}
// The hold fields lie outside the stride, one id per row: 10076 to 10085, just below kRename at
// 10086.
constexpr int Hold(int r) {
    return 10076 + r;
}

} // namespace

os::res::DialogTemplate PropertyTemplate() {
    os::res::DialogTemplate t;
    t.id = 10000;
    t.caption = "Linkam";
    t.width = 230;
    t.height = 170;
    // By the Win32 convention a radio group runs from one WS_GROUP control to the next. Only kRate
    // carries the style, so kSeconds shares its group and the two exclude each other.
    t.controls = {
        Ctl(-1, Kind::Static, "Min Temp :", {4, 6, 50, 8}),
        Ctl(kMinTemp, Kind::Edit, "", {58, 4, 40, 12}, kEdit),
        Ctl(-1, Kind::Static, "Max Temp :", {110, 6, 50, 8}),
        Ctl(kMaxTemp, Kind::Edit, "", {164, 4, 40, 12}, kEdit),
        Ctl(-1, Kind::Static, "Heating", {58, 22, 40, 8}),
        Ctl(-1, Kind::Static, "Cooling", {110, 22, 40, 8}),
        Ctl(kRate, Kind::RadioButton, "°C/min", {160, 36, 50, 10}, os::res::WS_GROUP),
        Ctl(-1, Kind::Static, "Speed :", {4, 36, 50, 8}),
        Ctl(kSpeed, Kind::Edit, "", {58, 34, 40, 12}, kEdit),
        Ctl(kSpeedCooling, Kind::Edit, "", {110, 34, 40, 12}, kEdit),
        Ctl(kSeconds, Kind::RadioButton, "s", {160, 52, 50, 10}),
        Ctl(-1, Kind::Static, "Time :", {4, 52, 50, 8}),
        Ctl(kTime, Kind::Edit, "", {58, 50, 40, 12}, kEdit),
        Ctl(kTimeCooling, Kind::Edit, "", {110, 50, 40, 12}, kEdit),
        Ctl(kAlwaysHold, Kind::CheckBox, "Always Hold Temp.", {4, 68, 90, 10}),
        Ctl(-1, Kind::Static, "Holding Time :", {100, 68, 56, 8}),
        Ctl(kHolding, Kind::Edit, "", {158, 66, 40, 12}, kEdit),
        Ctl(-1, Kind::Static, "s", {202, 68, 10, 8}),
        Ctl(-1, Kind::Static, "Current Temp", {4, 88, 60, 8}),
        Ctl(kCurrent, Kind::Static, "20", {68, 88, 40, 8}),
        Ctl(-1, Kind::Static, "deg", {110, 88, 20, 8}),
        Ctl(kRead, Kind::Button, "Read", {140, 86, 40, 14}),
        Ctl(kSetPoint, Kind::Edit, "", {68, 104, 40, 12}, kEdit),
        Ctl(-1, Kind::Static, "deg", {110, 106, 20, 8}),
        Ctl(kSet, Kind::Button, "Set", {140, 104, 40, 14}),
        Ctl(kFree, Kind::Button, "Free", {184, 104, 40, 14}),
        Ctl(1, Kind::Button, "OK", {60, 150, 50, 14}, os::res::BS_DEFPUSHBUTTON),
        Ctl(2, Kind::Button, "Cancel", {114, 150, 50, 14}),
        Ctl(kHelp, Kind::Button, "Help", {168, 150, 50, 14}),
    };
    return t;
}

LinkamPropertyDialog::LinkamPropertyDialog() : ui::Dialog(sdk::ThisModule(), 10000, nullptr) {}

bool LinkamPropertyDialog::OnInitDialog() {
    Kn()->PlaceWindow(CommanderObject(), ui::toHandle(window()), 6, "LinkamProperty");
    // The order counts: the fields are loaded, Read puts the temperature into kCurrent, and the
    // set point then copies that text. Pressing Set without typing therefore asks for the
    // temperature shown. Without a controller both show the "20" of the template.
    UpdateData(false);
    Read();
    ui::SetWindowText(GetDlgItem(kSetPoint), ui::GetWindowText(GetDlgItem(kCurrent)));
    return true;
}

// Only the editing is switched. A save still reads and checks both pairs, so a greyed field has to
// hold a number in range too.
void LinkamPropertyDialog::EnableRows(bool rates) {
    ui::EnableWindow(GetDlgItem(kSpeed), rates);
    ui::EnableWindow(GetDlgItem(kSpeedCooling), rates);
    ui::EnableWindow(GetDlgItem(kTime), !rates);
    ui::EnableWindow(GetDlgItem(kTimeCooling), !rates);
}

void LinkamPropertyDialog::DoDataExchange(ui::DataExchange& dx) {
    LinkamController* c = WindowsController();
    if (!c) return;
    QWidget* w = window();
    if (!dx.saving()) {
        ui::SetWindowText(GetDlgItem(kMinTemp), os::Format("%0.1f", c->minTemp));
        ui::SetWindowText(GetDlgItem(kMaxTemp), os::Format("%0.1f", c->maxTemp));
        ui::SetWindowText(GetDlgItem(kSpeed), os::Format("%0.2f", c->speed));
        ui::SetWindowText(GetDlgItem(kSpeedCooling), os::Format("%0.2f", c->speedCooling));
        ui::SetWindowText(GetDlgItem(kTime), os::Format("%0.1f", c->time));
        ui::SetWindowText(GetDlgItem(kTimeCooling), os::Format("%0.1f", c->timeCooling));
        ui::CheckDlgButton(w, kRate, c->speedTime == 0 ? 1 : 0);
        ui::CheckDlgButton(w, kSeconds, c->speedTime == 1 ? 1 : 0);
        ui::CheckDlgButton(w, kAlwaysHold, c->alwaysHold ? 1 : 0);
        // The controller keeps the holding time in milliseconds and the window shows seconds: 1500
        // appears as "1.5", and the save multiplies by 1000 again.
        ui::SetWindowText(GetDlgItem(kHolding), os::Format("%0.1f", c->holdingTime * 0.001));
        // The same choice that sets the radio buttons decides which pair can be edited; later
        // clicks go through OnCommand.
        EnableRows(c->speedTime == 0);
        return;
    }
    // Every number reads whole and in its range before anything is kept.
    double minTemp = c->minTemp, maxTemp = c->maxTemp, speed = c->speed, speedCooling = c->speedCooling,
           time = c->time, timeCooling = c->timeCooling, holding = c->holdingTime * 0.001;
    dx.Number(kMinTemp, minTemp, kMinTemperature, kMaxTemperature, "Minimum temperature");
    dx.Number(kMaxTemp, maxTemp, kMinTemperature, kMaxTemperature, "Maximum temperature");
    dx.Number(kSpeed, speed, 0, kMaxRate, "Heating rate");
    dx.Number(kSpeedCooling, speedCooling, 0, kMaxRate, "Cooling rate");
    dx.Number(kTime, time, 0, kMaxSeconds, "Heating time (s)");
    dx.Number(kTimeCooling, timeCooling, 0, kMaxSeconds, "Cooling time (s)");
    dx.Number(kHolding, holding, 0, kMaxSeconds, "Holding time (s)");
    // Leaving here keeps the controller's old set complete. Limits, rates and times are used
    // together by a move, so a half-stored mix of old and new values must not arise.
    if (dx.failed()) return;
    c->minTemp = minTemp;
    c->maxTemp = maxTemp;
    c->speed = speed;
    c->speedCooling = speedCooling;
    c->time = time;
    c->timeCooling = timeCooling;
    // The state of one button is enough: "s" checked gives 1, and otherwise the rate mode 0 is
    // stored.
    c->speedTime = ui::IsDlgButtonChecked(w, kSeconds) ? 1 : 0;
    c->alwaysHold = ui::IsDlgButtonChecked(w, kAlwaysHold) ? 1 : 0;
    c->holdingTime = holding * 1000;
}

void LinkamPropertyDialog::Read() {
    LinkamController* c = WindowsController();
    if (!c) return;
    // One channel is asked, number 0, so ch and v serve as arrays of length one, and the outputs
    // not needed here are passed as null.
    const std::int32_t ch = 0;
    double v = 0;
    c->GetStep(&ch, &v, nullptr, 1, nullptr, nullptr);
    ui::SetWindowText(GetDlgItem(kCurrent), os::Format("%0.1f", v));
}

bool LinkamPropertyDialog::OnCommand(int id, int code) {
    // Notifications other than a click, such as those of the edit fields, go to the base class;
    // the switch below handles clicks only.
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    switch (id) {
    case kRead:
        Read();
        return true;
    case kRate:
        // The click changes just the fields that can be edited. The controller's mode follows at
        // the next save, by Set or OK.
        EnableRows(true);
        return true;
    case kSeconds:
        EnableRows(false);
        return true;
    case kSet: {
        // The fields are stored first, so the move starts with the limits and rates the window
        // shows. A refused field stops the move.
        if (!UpdateData(true)) return true;
        double target = 0;
        // The set point is no stored setting and DoDataExchange does not read it, so it gets an
        // exchange of its own. OK can therefore close the window whatever stands in that field.
        ui::DataExchange dx(window(), true);
        dx.Number(kSetPoint, target, kMinTemperature, kMaxTemperature, "Set point");
        if (!dx.failed() && WindowsController())
            Unheeded(Kn(), Kn()->MoveMotor("Temperature", target, nullptr, MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                     "the user's set point, told by the kernel");
        return true;
    }
    case kFree:
        // This goes straight to the controller, while Set moves the motor through the kernel. It
        // does not save the fields first, so the stage can be freed while one of them holds an
        // unreadable number.
        if (LinkamController* c = WindowsController()) c->Calibrate(0, 1, 1234);
        return true;
    case kHelp:
        Kn()->ShowHelp(0, "Linkam", 0, 0);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void LinkamPropertyDialog::OnOK() {
    // A refused field keeps the window open with the text as typed.
    if (!UpdateData(true)) return;
    Kn()->PlaceWindow(CommanderObject(), ui::toHandle(window()), 1, "LinkamProperty");
    DestroyWindow();
}

void LinkamPropertyDialog::OnCancel() {
    // Cancel drops what was typed since the last save. Settings already stored by Set stay in the
    // controller, as no earlier copy is held to go back to.
    DestroyWindow();
}

// ---- the presets window ---------------------------------------------------------------------

os::res::DialogTemplate ScriptTemplate() {
    os::res::DialogTemplate t;
    t.id = 10016;
    t.caption = "Linkam Script Config";
    t.width = 330;
    t.height = 248;
    t.controls = {
        Ctl(kList, Kind::ListBox, "", {4, 4, 90, 80}),
        Ctl(kName, Kind::Edit, "", {4, 88, 90, 12}, kEdit),
        Ctl(kAdd, Kind::Button, "Add", {4, 104, 24, 14}),
        Ctl(kRemove, Kind::Button, "Remove", {30, 104, 32, 14}),
        Ctl(kRename, Kind::Button, "Rename", {64, 104, 32, 14}),
        Ctl(-1, Kind::Static, "Constant :", {100, 4, 40, 8}),
        Ctl(kBySpeed, Kind::RadioButton, "Speed (°C/min)", {144, 4, 70, 10}, os::res::WS_GROUP),
        Ctl(kByTime, Kind::RadioButton, "Time (Sec)", {220, 4, 60, 10}),
        Ctl(-1, Kind::Static, "From (°C)", {100, 18, 36, 8}),
        Ctl(-1, Kind::Static, "To (°C)", {140, 18, 36, 8}),
        Ctl(kHeader, Kind::Static, "Speed (C/min)", {180, 14, 40, 16}), // two lines
        Ctl(-1, Kind::Static, "Step (°C)", {224, 18, 36, 8}),
        Ctl(-1, Kind::Static, "Hold.Time", {264, 18, 36, 8}),
        Ctl(-1, Kind::Static, "Active", {302, 18, 26, 8}),
    };
    // Rows lie 14 units apart from y = 30. Row 9 starts at 156 and its fields end at 168, which
    // leaves room above the check boxes at 176. These ten passes match the ten rows that Show,
    // Take and EnableRows walk through.
    for (int r = 0; r < 10; ++r) {
        const int y = 30 + 14 * r;
        t.controls.push_back(Ctl(From(r), Kind::Edit, "", {100, y, 36, 12}, kEdit));
        t.controls.push_back(Ctl(To(r), Kind::Edit, "", {140, y, 36, 12}, kEdit));
        t.controls.push_back(Ctl(Value(r), Kind::Edit, "", {180, y, 40, 12}, kEdit));
        t.controls.push_back(Ctl(Step(r), Kind::Edit, "", {224, y, 36, 12}, kEdit));
        t.controls.push_back(Ctl(Hold(r), Kind::Edit, "", {264, y, 36, 12}, kEdit));
        t.controls.push_back(Ctl(Active(r), Kind::CheckBox, "", {306, y + 1, 12, 10}));
    }
    const auto more = std::vector<os::res::DialogControl>{
        Ctl(kSpectra, Kind::CheckBox, "Spectrum Acquisition", {4, 176, 100, 10}),
        Ctl(kVideo, Kind::CheckBox, "Video Acquisition", {110, 176, 100, 10}),
        Ctl(-1, Kind::Static, "Script Path :", {4, 192, 50, 8}),
        Ctl(kPath, Kind::Static, "none.", {58, 192, 220, 8}),
        Ctl(kBrowse, Kind::Button, "Browse", {282, 190, 44, 14}),
        Ctl(kShowConfig, Kind::CheckBox, "Show Config Page on Script Startup", {4, 210, 160, 10}),
        Ctl(kStart, Kind::Button, "Start Script", {4, 228, 60, 14}),
        // (on the row of "Start Script": the window fits a small screen at a large font)
        Ctl(1, Kind::Button, "OK", {170, 228, 48, 14}, os::res::BS_DEFPUSHBUTTON),
        Ctl(2, Kind::Button, "Cancel", {222, 228, 48, 14}),
        Ctl(kPresetsHelp, Kind::Button, "Help", {274, 228, 48, 14}),
    };
    // Appending after the loop puts these controls behind the rows in the list, so the order of
    // the template follows the window from top to bottom.
    t.controls.insert(t.controls.end(), more.begin(), more.end());
    return t;
}

// The owner is used without a null test throughout the class, so it has to be a valid commander
// that outlives the window.
LinkamScriptConfig::LinkamScriptConfig(LinkamCommander* owner)
    : ui::Dialog(sdk::ThisModule(), 10016, nullptr), owner_(owner) {}

bool LinkamScriptConfig::OnInitDialog() {
    try {
        Kn()->PlaceWindow(owner_, ui::toHandle(window()), 2, "LinkamScripts");
        // Cleared before the refresh, which enables "Start Script" only while this is false. Code
        // that opens the window on behalf of a script has to set it after this point.
        byScript_ = false;
        OnRefresh();
    } catch (...) {
        // An exception ends in a message and the window still opens, perhaps with part of its
        // fields filled.
        WindowsBox("LinkamScriptConfig OnInitDialog");
    }
    return true;
}

// Fills the fields and buttons but leaves the enabling of the rows alone; OnRefresh calls
// EnableRows afterwards, which reads the check boxes set here.
void LinkamScriptConfig::Show(const Preset& p) {
    for (int r = 0; r < 10; ++r) {
        const auto i = static_cast<std::size_t>(r);
        ui::SetWindowText(GetDlgItem(From(r)), os::Format("%g", p.from[i]));
        ui::SetWindowText(GetDlgItem(To(r)), os::Format("%g", p.to[i]));
        ui::SetWindowText(GetDlgItem(Value(r)), os::Format("%g", p.speed[i]));
        ui::SetWindowText(GetDlgItem(Step(r)), os::Format("%g", p.step[i]));
        ui::SetWindowText(GetDlgItem(Hold(r)), os::Format("%g", p.hold[i]));
        ui::CheckDlgButton(window(), Active(r), p.active[i] ? 1 : 0);
    }
    ui::CheckDlgButton(window(), kBySpeed, p.speedTime == 0 ? 1 : 0);
    ui::CheckDlgButton(window(), kByTime, p.speedTime == 1 ? 1 : 0);
}

bool LinkamScriptConfig::Take(Preset& p) {
    // The rows read whole and in range (one message for the first that does not).
    ui::DataExchange dx(window(), true);
    // Inactive rows are read and checked as well, so their values survive a save and a bad number
    // in one of them blocks it. The row number in a message counts from 1: r = 2 gives "(row 3)".
    for (int r = 0; r < 10; ++r) {
        const auto i = static_cast<std::size_t>(r);
        const std::string row = " (row " + std::to_string(r + 1) + ")";
        double v[5] = {0, 0, 0, 0, 0};
        dx.Number(From(r), v[0], kMinTemperature, kMaxTemperature, "From" + row);
        dx.Number(To(r), v[1], kMinTemperature, kMaxTemperature, "To" + row);
        // The field holds a rate or a time, depending on the preset's mode, so one label and the
        // bound of the times serve both.
        dx.Number(Value(r), v[2], 0, kMaxSeconds, "Rate or time" + row);
        dx.Number(Step(r), v[3], 0, kMaxStep, "Step" + row);
        dx.Number(Hold(r), v[4], 0, kMaxSeconds, "Hold" + row);
        p.from[i] = static_cast<float>(v[0]);
        p.to[i] = static_cast<float>(v[1]);
        p.speed[i] = static_cast<float>(v[2]);
        p.step[i] = static_cast<float>(v[3]);
        p.hold[i] = static_cast<float>(v[4]);
        p.active[i] = ui::IsDlgButtonChecked(window(), Active(r)) ? 1 : 0;
    }
    p.speedTime = ui::IsDlgButtonChecked(window(), kByTime) ? 1 : 0;
    // The preset has been written to even when this is false, so the caller must then throw it
    // away, as Save does.
    return !dx.failed();
}

void LinkamScriptConfig::EnableRows() {
    for (int r = 0; r < 10; ++r) {
        // The check boxes on the screen decide, not the stored preset, so they have to be set
        // before this runs.
        const bool on = ui::IsDlgButtonChecked(window(), Active(r)) != 0;
        for (int id : {From(r), To(r), Value(r), Step(r), Hold(r)})
            ui::EnableWindow(GetDlgItem(id), on);
    }
}

int LinkamScriptConfig::SlotOf(const std::string& name, const std::array<std::string, 20>& names) const {
    // An empty name gives -1, since empty text marks a free slot. The loop runs to the end, so of
    // equal names the last wins: the same name in slots 2 and 5 gives 5.
    int slot = -1;
    for (int i = 0; i < 20; ++i)
        if (!name.empty() && names[static_cast<std::size_t>(i)] == name) slot = i;
    return slot;
}

std::string LinkamScriptConfig::SelectedName() const {
    QWidget* list = GetDlgItem(kList);
    const int sel = ui::GetCurSel(list);
    // No selection gives an empty string, which SlotOf turns into -1 and the handlers take as
    // nothing to do.
    return sel >= 0 ? ui::GetItemText(list, sel) : std::string();
}

void LinkamScriptConfig::OnRefresh() {
    // Refilling the list makes it notify selection changes of its own.
    if (refreshing_) return;
    refreshing_ = true;
    try {
        QWidget* w = window();
        ui::CheckDlgButton(w, kShowConfig, owner_->startConfigOnScript ? 1 : 0);
        // The owner keeps this switch as text. " 1 " ticks the box, while empty or unreadable text
        // counts as 0 and clears it.
        ui::CheckDlgButton(w, kSpectra, os::ParseInt(os::Trim(owner_->holvane)).value_or(0) != 0 ? 1 : 0);
        ui::CheckDlgButton(w, kVideo, os::ParseInt(os::Trim(owner_->videoAcq)).value_or(0) != 0 ? 1 : 0);
        const std::string path = owner_->ReadScriptPath();
        // "none." is only shown. The start of a script reads the path from the owner, not from
        // this label.
        ui::SetWindowText(GetDlgItem(kPath), path.empty() ? "none." : path);
        const auto names = owner_->ReadNames();
        const std::uint32_t a = owner_->ReadActive();
        QWidget* list = GetDlgItem(kList);
        const QSignalBlocker quiet(list); // the window's own selection is no operator's choice
        while (ui::GetItemCount(list) > 0)
            ui::DeleteItem(list, 0);
        for (const std::string& n : names)
            if (!n.empty()) ui::AddItem(list, n);
        ui::SetWindowText(GetDlgItem(kName), names[a]);
        // The selection goes by name because free slots are left out of the list: with slots 0, 1
        // and 3 in use, the list has three entries and a slot number is no list position.
        ui::SetCurSel(list, ui::FindStringExact(list, names[a]));
        // Show has to come before the header and the rows: the header text follows the kByTime
        // button and EnableRows follows the check boxes, and Show sets both.
        Show(owner_->ReadPreset(a));
        ui::SetWindowText(GetDlgItem(kHeader),
                          ui::IsDlgButtonChecked(w, kByTime) ? "Time (Sec)" : "Speed (°C/min)");
        ui::EnableWindow(GetDlgItem(kStart), !byScript_);
        EnableRows();
    } catch (...) {
        WindowsBox("LinkamScriptConfig OnRefresh");
    }
    // Reached after an exception too, since the catch above does not leave the function. Otherwise
    // one failure would block each later refresh.
    refreshing_ = false;
}

bool LinkamScriptConfig::Save() {
    try {
        Preset p;
        if (!Take(p)) return false; // nothing is written until every field reads
        // The target is the owner's active slot, not the list's selection. During a selection
        // change the list already shows the new preset while the fields still hold the old one.
        const std::uint32_t a = owner_->ReadActive();
        owner_->WritePreset(a, p);
        owner_->startConfigOnScript = ui::IsDlgButtonChecked(window(), kShowConfig) ? 1 : 0;
        // Stored as "0" or "1", the text form that OnRefresh parses again.
        owner_->holvane = os::Format("%i", ui::IsDlgButtonChecked(window(), kSpectra) ? 1 : 0);
        owner_->videoAcq = os::Format("%i", ui::IsDlgButtonChecked(window(), kVideo) ? 1 : 0);
    } catch (...) {
        WindowsBox("LinkamScriptConfig Save");
        // False also stops the handler that called, so no slot or name changes after a failed
        // write.
        return false;
    }
    return true;
}

void LinkamScriptConfig::PublishPreset() {
    const std::uint32_t a = owner_->ReadActive();
    // The preset is read back from the owner, not from the fields, so callers save first.
    const Preset p = owner_->ReadPreset(a);
    int c = 0;
    for (std::size_t r = 0; r < 10; ++r) {
        // Active rows are packed to the front in their order: rows 1, 4 and 7 land in entries 0, 1
        // and 2, and size becomes "3". Entries from size onwards keep their earlier text, so a
        // reader has to stop at size.
        if (p.active[r] != 1) continue;
        const auto i = static_cast<std::size_t>(c);
        owner_->from[i] = os::Format("%g", p.from[r]);
        owner_->to[i] = os::Format("%g", p.to[r]);
        owner_->speed[i] = os::Format("%g", p.speed[r]);
        owner_->step[i] = os::Format("%g", p.step[r]);
        owner_->hold[i] = os::Format("%g", p.hold[r]);
        ++c;
    }
    owner_->speedTime = os::Format("%i", static_cast<int>(p.speedTime));
    owner_->size = os::Format("%i", c);
    owner_->presetName = owner_->ReadNames()[a];
    owner_->launchConfig = 0;
}

void LinkamScriptConfig::OnSelChange() {
    // The list also reports the selections the window makes itself: only a new one counts.
    const std::string text = SelectedName();
    const auto names = owner_->ReadNames();
    // A name that is not found (-1) is raised to 0 before the cast, since -1 would turn into a
    // huge unsigned slot number.
    const auto slot = static_cast<std::uint32_t>(std::max(SlotOf(text, names), 0));
    if (text.empty() || slot == owner_->ReadActive()) return;
    if (!Save()) { // the preset shown stays until its fields read
        const std::uint32_t active = owner_->ReadActive();
        QWidget* list = GetDlgItem(kList);
        // The list has already moved on, so the selection is put back on the preset whose fields
        // are still shown. If this notifies again, that call finds the active slot selected and
        // returns at the test above.
        if (active < names.size()) ui::SetCurSel(list, ui::FindStringExact(list, names[active]));
        return;
    }
    ui::SetWindowText(GetDlgItem(kName), text);
    // The active slot changes only after Save has written the old one; the other way round, the
    // old fields would overwrite the newly chosen preset.
    owner_->WriteActive(slot);
    OnRefresh();
}

void LinkamScriptConfig::OnAdd() {
    // The edits go to the preset that was active so far. The new one takes over at WriteActive
    // below.
    if (!Save()) return;
    auto names = owner_->ReadNames();
    const auto free = std::find(names.begin(), names.end(), std::string());
    if (free == names.end()) return; // all 20 slots are taken: nothing changes
    *free = ui::GetWindowText(GetDlgItem(kName));
    ui::SetWindowText(GetDlgItem(kName), "");
    owner_->WriteNames(names);
    // The distance from the start is the slot number: with slots 0 to 2 in use the new preset gets
    // slot 3. A gap left by a removal is filled first.
    owner_->WriteActive(static_cast<std::uint32_t>(free - names.begin()));
    OnRefresh();
}

void LinkamScriptConfig::OnRemove() {
    if (!Save()) return;
    auto names = owner_->ReadNames();
    const int slot = SlotOf(SelectedName(), names);
    if (slot < 0) return;
    // The slot is emptied in place and the others do not move up, because presets are stored by
    // slot number and would no longer match their names.
    names[static_cast<std::size_t>(slot)].clear();
    Preset zero;
    // The slot gets a default preset, so a name added there later does not show the values of the
    // removed one.
    owner_->WritePreset(static_cast<std::uint32_t>(slot), zero);
    owner_->WriteNames(names);
    owner_->WriteActive(0);
    OnRefresh();
}

void LinkamScriptConfig::OnRename() {
    if (!Save()) return;
    PublishPreset();
    auto names = owner_->ReadNames();
    const int slot = SlotOf(SelectedName(), names);
    if (slot < 0) return;
    // Only the name changes. The preset stays in its slot, so its rows need no move.
    names[static_cast<std::size_t>(slot)] = ui::GetWindowText(GetDlgItem(kName));
    owner_->WriteNames(names);
    OnRefresh();
}

void LinkamScriptConfig::OnBrowse() {
    ui::Prompt p;
    p.kind = ui::Prompt::FileOpen;
    p.text = "Script (*.vbs)|*.vbs||";
    p.caption = "vbs";
    const int answer = ui::PathPrompt(window(), p);
    std::error_code ec;
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // regular file and the old path stays.
    if (answer != ui::IDOK || p.path.empty() || !std::filesystem::is_regular_file(p.path, ec)) return;
    ui::SetWindowText(GetDlgItem(kPath), p.path);
    // Stored at once, without waiting for OK, so Cancel does not bring the former path back.
    owner_->WriteScriptPath(p.path);
}

void LinkamScriptConfig::OnStart() {
    if (!Save()) return;
    // The rows have to be in the owner's text fields before the launcher is called below, so that
    // the script finds the preset just saved.
    PublishPreset();
    owner_->launchConfig = 0;
    IQorObject* launcher = nullptr;
    if (Failed(Kn()->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr)) ||
        !launcher) {
        ui::PromptService::messageBox(nullptr,
                                      "Could Not Find the VBS Commander\nPlease Enable VBS scripting",
                                      "VBS Error", ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    const std::string path = owner_->ReadScriptPath();
    // The pointer refers to the local string's buffer, so path has to live until OnCommand
    // returns.
    const char* text = path.c_str();
    // The cast is unchecked: it relies on the object under that name being a commander. The
    // argument list has one entry, the script's path.
    static_cast<IQorCommander*>(launcher)->OnCommand(101, &text);
}

void LinkamScriptConfig::OnOK() {
    try {
        // A refused field or an exception leaves the window open, since DestroyWindow comes last.
        if (!Save()) return;
        PublishPreset();
        Kn()->PlaceWindow(owner_, ui::toHandle(window()), 1, "LinkamScripts");
        DestroyWindow();
    } catch (...) {
        WindowsBox("LinkamScriptConfig OnOK");
    }
}

void LinkamScriptConfig::OnCancel() {
    // Fields typed since the last save are dropped, but slots chosen, added, renamed or removed
    // earlier were written at once and stay.
    owner_->launchConfig = 0;
    // Only a window opened for a script ends that script. If the process is not found, the window
    // still closes.
    if (byScript_) {
        IQorObject* process = nullptr;
        if (Succeeded(
                Kn()->LookupObject("Process.VBSLauncher", nullptr, nullptr, &process, nullptr, nullptr)) &&
            process)
            Unheeded(Kn(), Kn()->ControlProcess(process, 0),
                     "the script's end on the user's cancel, told by the kernel");
    }
    DestroyWindow();
}

bool LinkamScriptConfig::OnCommand(int id, int code) {
    // Runs a handler and turns an exception into a message with the handler's label. The result is
    // true either way, so the command counts as handled and does not reach the base class.
    const auto guard = [](const char* label, auto&& fn) {
        try {
            fn();
        } catch (...) {
            WindowsBox(label);
        }
        return true;
    };
    // Tested before the click filter below, which would otherwise hand the list's notification to
    // the base class.
    if (id == kList && code == ui::LBN_SELCHANGE)
        return guard("LinkamScriptConfig OnSelChangePresetList", [&] { OnSelChange(); });
    if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
    if (id == kAdd) return guard("LinkamScriptConfig OnAdd", [&] { OnAdd(); });
    if (id == kRemove) return guard("LinkamScriptConfig OnRemove", [&] { OnRemove(); });
    if (id == kRename) return guard("LinkamScriptConfig OnRename", [&] { OnRename(); });
    if (id == kBrowse) return guard("LinkamScriptConfig OnBrowse", [&] { OnBrowse(); });
    if (id == kStart) return guard("LinkamScriptConfig OnStart", [&] { OnStart(); });
    if (id == kPresetsHelp) {
        Kn()->ShowHelp(0, "Linkam", 0, 0);
        return true;
    }
    // The remainder picks the check boxes out of the rows' ids: 10031 is 5 above Active(0) and
    // matches as row 1, while 10027 leaves 1 and is the From field of that row.
    if (id == kBySpeed || id == kByTime ||
        (id >= Active(0) && id <= Active(9) && (id - Active(0)) % 5 == 0)) {
        // A change of mode or of a row is stored at once, and the refresh then sets the header and
        // the enabled fields from it. No guard is needed, as both calls catch their own
        // exceptions.
        if (Save()) OnRefresh();
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

} // namespace qor::linkam
