// The dialogs of QorPL.
#include "dialogs.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <limits>

#include "qor/os/clock.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::pl {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// Visibility, child and tab-stop bits are added here, so callers pass just the extra style. The id
// -1 marks labels and group boxes that no code looks up.
res::DialogControl Ctl(int id, Kind kind, std::string caption, res::DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | res::WS_VISIBLE | res::WS_CHILD | res::WS_TABSTOP);
}

// The shared frame is a popup with caption and system menu. A template that needs more, such as
// ValuesTemplate, adds the bits to the result.
res::DialogTemplate Make(std::uint32_t id, std::string caption, int w, int h,
                         std::vector<res::DialogControl> c) {
    res::DialogTemplate t;
    t.id = id;
    t.caption = std::move(caption);
    t.width = w;
    t.height = h;
    t.style = res::WS_POPUP | res::WS_CAPTION | res::WS_SYSMENU;
    t.controls = std::move(c);
    return t;
}

// Shown in control 29071 while the recorder's stageInitialized is 0; SetStageInitialized replaces
// it.
constexpr const char* kNotInitialized = "Stage is NOT initialized.\nPress \"Unload\" to calibrate the stage";

// Built on the first call and kept until the program ends, so the address handed to ui::Dialog
// stays valid. The ids are the link to AutomatedPLDialog: 29052, 29053 and 29058 hold from, to and
// step, 29054 the exposure, 29059 the accumulations and 29057 the point list file.
const res::DialogTemplate& AutomatedTemplate() {
    static const res::DialogTemplate t =
        Make(29050, "Automated PL", 250, 200,
             {Ctl(-1, Kind::GroupBox, "Stage Control", {4, 4, 242, 44}),
              Ctl(29050, Kind::Button, "Unload", {8, 14, 50, 14}),
              Ctl(29051, Kind::Button, "Load", {62, 14, 50, 14}),
              Ctl(29071, Kind::Static, "", {116, 12, 126, 30}),
              Ctl(-1, Kind::Static, "Spect. Range", {4, 54, 50, 10}),
              Ctl(29052, Kind::Edit, "", {56, 52, 40, 12}, res::ES_AUTOHSCROLL),
              Ctl(29053, Kind::Edit, "", {100, 52, 40, 12}, res::ES_AUTOHSCROLL),
              Ctl(29058, Kind::Edit, "", {144, 52, 40, 12}, res::ES_AUTOHSCROLL),
              Ctl(29070, Kind::Static, "cm-1", {188, 54, 40, 10}),
              Ctl(-1, Kind::Static, "Exposure", {4, 70, 50, 10}),
              Ctl(29054, Kind::Edit, "", {56, 68, 40, 12}, res::ES_AUTOHSCROLL),
              Ctl(-1, Kind::Static, "Accum.", {100, 70, 30, 10}),
              Ctl(29059, Kind::Edit, "", {132, 68, 30, 12}, res::ES_AUTOHSCROLL),
              Ctl(-1, Kind::Static, "Detector", {4, 86, 50, 10}),
              Ctl(29055, Kind::ComboBox, "", {56, 84, 60, 60}, res::CBS_DROPDOWNLIST),
              Ctl(-1, Kind::Static, "Peak Positions", {120, 86, 60, 10}),
              Ctl(29056, Kind::Button, "Set", {184, 84, 40, 14}),
              Ctl(-1, Kind::Static, "Point List File", {4, 104, 60, 10}),
              Ctl(29057, Kind::Edit, "", {4, 116, 242, 12}, res::ES_AUTOHSCROLL),
              Ctl(6042, Kind::Button, "Browse", {4, 132, 50, 14}),
              Ctl(6043, Kind::Button, "Create", {58, 132, 50, 14}),
              Ctl(6045, Kind::Button, "Edit", {112, 132, 50, 14}),
              Ctl(-1, Kind::GroupBox, "Automation", {4, 150, 242, 44}),
              Ctl(6044, Kind::Button, "Start Acquisition", {8, 160, 80, 14}),
              Ctl(29072, Kind::CheckBox, "Return to center after acquisition", {92, 162, 150, 10}),
              Ctl(29060, Kind::Edit, "", {0, 0, 1, 1}),
              Ctl(29061, Kind::Edit, "", {4, 0, 1, 1})});
    return t;
}
QOR_CODE_TEMPLATE(AutomatedTemplate);

// The three id runs lie end to end: wavelengths from 29059, tolerances from 29064, checks from
// 29069. The third row is therefore 29061, 29066 and 29071, and a sixth row would collide with the
// next run. Some of these numbers also occur in "Automated PL"; an id counts only within its own
// dialog.
const res::DialogTemplate& PeaksTemplate() {
    static const res::DialogTemplate t = [] {
        std::vector<res::DialogControl> c = {Ctl(-1, Kind::GroupBox, "Peak to search", {4, 4, 200, 100}),
                                             Ctl(-1, Kind::Static, "WaveLength", {44, 12, 50, 10}),
                                             Ctl(-1, Kind::Static, "Tolerance", {100, 12, 50, 10}),
                                             Ctl(-1, Kind::Static, "Active", {156, 12, 40, 10})};
        for (int i = 0; i < 5; ++i) {
            c.push_back(Ctl(-1, Kind::Static, os::Format("Peak %i", i + 1), {8, 26 + 15 * i, 34, 10}));
            c.push_back(Ctl(29059 + i, Kind::Edit, "", {44, 24 + 15 * i, 50, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(29064 + i, Kind::Edit, "", {100, 24 + 15 * i, 50, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(29069 + i, Kind::CheckBox, "", {160, 26 + 15 * i, 12, 10}));
        }
        c.push_back(Ctl(1, Kind::Button, "OK", {40, 108, 50, 14}, res::BS_DEFPUSHBUTTON));
        c.push_back(Ctl(2, Kind::Button, "Cancel", {100, 108, 50, 14}));
        return Make(29058, "PL Peak Positions", 208, 126, std::move(c));
    }();
    return t;
}
QOR_CODE_TEMPLATE(PeaksTemplate);

const res::DialogTemplate& PropertyTemplate() {
    static const res::DialogTemplate t = [] {
        std::vector<res::DialogControl> c = {
            Ctl(29036, Kind::CheckBox, " Enable processing", {4, 4, 100, 10}),
            Ctl(-1, Kind::Static, "Step", {70, 16, 40, 10}),
            Ctl(-1, Kind::Static, "From", {114, 16, 40, 10}),
            Ctl(-1, Kind::Static, "To", {158, 16, 40, 10}),
            Ctl(-1, Kind::Static, "Auto", {202, 16, 20, 10}),
            Ctl(-1, Kind::GroupBox, " Values ", {224, 12, 56, 104})};
        const char* rows[6] = {"Intensity", "Wavelength", "Width", "Area", "DominantWL", "Exc. Priority"};
        // From, To and Auto follow the first id of a row at +1, +2 and +3. The value field is
        // listed separately because it is not always at +4: the fifth row starts at 29021 but
        // shows its value in 29030, as 29025 to 29029 belong to controls further down. Both lists
        // must agree with kFirst and kValue.
        const int first[6] = {29001, 29006, 29011, 29016, 29021, 29031};
        const int value[6] = {29005, 29010, 29015, 29020, 29030, 29035};
        for (int i = 0; i < 6; ++i) {
            const int y = 28 + 14 * i;
            c.push_back(Ctl(-1, Kind::Static, rows[i], {4, y + 2, 64, 10}));
            c.push_back(Ctl(first[i], Kind::Edit, "", {70, y, 40, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(first[i] + 1, Kind::Edit, "", {114, y, 40, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(first[i] + 2, Kind::Edit, "", {158, y, 40, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(first[i] + 3, Kind::CheckBox, "", {204, y + 2, 12, 10}));
            c.push_back(Ctl(value[i], Kind::Edit, "", {228, y, 48, 12}, res::ES_READONLY));
        }
        std::vector<res::DialogControl> rest = {
            Ctl(29025, Kind::CheckBox, "Ignore intensities below", {4, 120, 100, 10}),
            Ctl(29026, Kind::Edit, "", {108, 118, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(-1, Kind::Static, "Noise reduction", {4, 136, 60, 10}),
            Ctl(29027, Kind::ComboBox, "", {70, 134, 60, 60}, res::CBS_DROPDOWNLIST),
            Ctl(-1, Kind::Static, "Area wavelength limits", {4, 152, 80, 10}),
            Ctl(29028, Kind::Edit, "", {88, 150, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(29029, Kind::Edit, "", {142, 150, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(29037, Kind::CheckBox, " Auto save to folder", {4, 168, 90, 10}),
            Ctl(29039, Kind::Edit, "", {96, 166, 160, 12}, res::ES_AUTOHSCROLL),
            Ctl(29038, Kind::Button, "...", {260, 166, 20, 12}),
            Ctl(29040, Kind::Button, "Export active spectrum", {4, 184, 88, 14}),
            Ctl(29041, Kind::Edit, "", {96, 184, 160, 12}, res::ES_AUTOHSCROLL),
            Ctl(29042, Kind::Button, "...", {260, 184, 20, 12}),
            Ctl(29043, Kind::Button, "Export fitting data", {4, 202, 88, 14}),
            Ctl(29044, Kind::Edit, "", {96, 202, 160, 12}, res::ES_AUTOHSCROLL),
            Ctl(29045, Kind::Button, "...", {260, 202, 20, 12}),
            Ctl(29046, Kind::CheckBox, "Smooth before peak search", {4, 220, 110, 10}),
            Ctl(29047, Kind::Button, "Show PL Spectra Values", {4, 236, 100, 14}),
            Ctl(-1, Kind::Static, "Data Name :", {110, 238, 44, 10}),
            Ctl(29048, Kind::Edit, "", {156, 236, 80, 12}, res::ES_AUTOHSCROLL),
            Ctl(29049, Kind::Button, "Active", {240, 236, 40, 14}),
            Ctl(1, Kind::Button, "OK", {170, 256, 50, 14}, res::BS_DEFPUSHBUTTON),
            Ctl(2, Kind::Button, "Cancel", {230, 256, 50, 14})};
        c.insert(c.end(), rest.begin(), rest.end());
        auto t = Make(29000, "PL", 284, 274, std::move(c));
        // The position in the list is the preFilter value itself, so "3pix" at index 1 is what
        // Smooth takes as k = 1. Reordering the items would change the meaning of stored settings.
        for (auto& ctl : t.controls)
            if (ctl.id == 29027) ctl.items = {"none", "3pix", "5pix", "7pix"};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(PropertyTemplate);

// The static control fills the window and marks the place where SpectraTableWindow has the table
// drawn. Its id, 29047, is a button in the property dialog.
const res::DialogTemplate& ValuesTemplate() {
    static const res::DialogTemplate t = [] {
        auto t = Make(29048, "PL Spectra Values", 300, 160, {Ctl(29047, Kind::Static, "", {0, 0, 300, 160})});
        t.style |= 0x00040000; // a sizing border
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ValuesTemplate);

const res::DialogTemplate& OutputTemplate() {
    static const res::DialogTemplate t = [] {
        std::vector<res::DialogControl> c = {Ctl(-1, Kind::GroupBox, " Path ", {4, 4, 270, 26}),
                                             Ctl(6043, Kind::Edit, "", {8, 14, 238, 12}, res::ES_AUTOHSCROLL),
                                             Ctl(6042, Kind::Button, "...", {250, 14, 20, 12})};
        const char* checks[6] = {"Intensity", "Wavelength", "Width", "Area", "Dominant WL", "Exc. Priority"};
        for (int i = 0; i < 6; ++i) {
            c.push_back(Ctl(29028 + i, Kind::CheckBox, checks[i], {8, 36 + 14 * i, 60, 10}));
            c.push_back(Ctl(1030 + i, Kind::Edit, "", {70, 34 + 14 * i, 60, 12}, res::ES_AUTOHSCROLL));
        }
        c.push_back(Ctl(-1, Kind::Static, "Digits after point", {140, 36, 60, 10}));
        c.push_back(Ctl(29034, Kind::ComboBox, "", {200, 34, 56, 80}, res::CBS_DROPDOWNLIST));
        c.push_back(Ctl(29035, Kind::ComboBox, "", {140, 52, 116, 60}, res::CBS_DROPDOWNLIST));
        // Two rows of the name's parts (a separator above each choice, wide enough for "MW Column"),
        // the extension last.
        c.push_back(Ctl(-1, Kind::GroupBox, " File name generation ", {4, 122, 270, 74}));
        const int seps[7] = {6050, 1022, 1023, 1024, 1025, 1026, 1027};
        const int args[7] = {6049, 6045, 6046, 6010, 6011, 6051, 6047};
        for (int i = 0; i < 7; ++i) {
            // Four parts stand in a row, so part 5 goes to column 1 of row 1, at x = 8 + 66 = 74
            // and y = 134 + 30 = 164. The eighth place, at the lower right, is left for the
            // extension.
            const int x = 8 + 66 * (i % 4), y = 134 + 30 * (i / 4);
            c.push_back(Ctl(seps[i], Kind::Edit, "", {x, y, 64, 12}, res::ES_AUTOHSCROLL));
            c.push_back(Ctl(args[i], Kind::ComboBox, "", {x, y + 14, 64, 100}, res::CBS_DROPDOWNLIST));
        }
        c.push_back(Ctl(1029, Kind::Edit, "", {206, 178, 64, 12}, res::ES_AUTOHSCROLL));
        c.push_back(Ctl(1, Kind::Button, "OK", {166, 200, 50, 14}, res::BS_DEFPUSHBUTTON));
        c.push_back(Ctl(2, Kind::Button, "Setup", {224, 200, 50, 14}));
        auto t = Make(6011, "PL Output Setup", 278, 220, std::move(c));
        for (auto& ctl : t.controls) {
            // DoDataExchange stores the index less one, so "Auto" becomes -1 and "2", at index 3,
            // becomes 2 digits.
            if (ctl.id == 29034) ctl.items = {"Auto", "0", "1", "2", "3", "4", "5"};
            // The index is ReportSettings::mode, which ClassValue takes as it is.
            if (ctl.id == 29035) ctl.items = {"Original values", "Discrete values", "Histogram indexes"};
            // All seven choices share one list, and the index is the number ReportName switches
            // on: "Plate Id" is 7 and the empty entry 0. A new part belongs at the end, with a
            // case of its own there.
            for (int a : args)
                if (ctl.id == static_cast<std::uint32_t>(a))
                    ctl.items = {"",       "Year",     "Month",     "Day",    "Hour",      "Minute",
                                 "Second", "Plate Id", "Well Name", "MW Row", "MW Column", "Index"};
        }
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(OutputTemplate);

// The path changes only when the prompt ends with OK and a name; an empty name counts as
// cancelled. The old path is the starting value of the prompt.
int OpenPrompt(const std::string& filter, std::string& path) {
    ui::Prompt p;
    p.kind = ui::Prompt::FileOpen;
    p.text = filter;
    p.path = path;
    const int answer = ui::PathPrompt(nullptr, p);
    if (answer != ui::IDOK || p.path.empty()) return ui::IDCANCEL;
    path = p.path;
    return ui::IDOK;
}

// Six significant digits: 1234.5678 is shown as 1234.57. A field that is filled this way and then
// read back yields the shortened number.
std::string G(double v) {
    return os::Format("%g", v);
}

// The message stays up after this returns. In the stage sequence PLCommander::AdvanceLoading
// closes it when the move is over.
void StartWaiting(const char* text) {
    IQorObject* w = FindObj("Process.WaitingMessage");
    if (!w) return;
    static_cast<IQorProcess*>(w)->Start(0, 0, nullptr, 0, 0, 0);
    w->Update(text, nullptr, nullptr);
}

// An item without text gives an empty string, so callers can convert the result without testing a
// pointer.
std::string DialogsItem(IQorObject* commander, const char* name) {
    const char* text = nullptr;
    static_cast<IQorCommander*>(commander)->GetItem(0, name, &text, nullptr, 0, nullptr);
    return text ? text : "";
}

} // namespace

// ---- "Automated PL" ----
AutomatedPLDialog::AutomatedPLDialog(PLCommander& owner)
    : ui::Dialog(&AutomatedTemplate(), nullptr), owner_(owner) {}
AutomatedPLDialog::~AutomatedPLDialog() = default;

// Looked up afresh on each use and null when there is no recorder, so callers test it. The cast to
// the concrete class relies on the object registered under this name being a PLRecorder.
PLRecorder* AutomatedPLDialog::Recorder() {
    IQorObject* r = FindObj("Recorder.PL");
    return r ? static_cast<PLRecorder*>(static_cast<IQorRecorder*>(r)) : nullptr;
}

// Fills the fields with the recorder's values as stored, the range in nm. PLCommander calls
// Refresh straight after Create, which replaces the range and the step by values in the view unit.
bool AutomatedPLDialog::OnInitDialog() {
    PLRecorder* r = Recorder();
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 6, "AutomatedPLProperty");
    if (r) {
        ui::SetDlgItemText(window(), 29052, G(r->wlFrom));
        ui::SetDlgItemText(window(), 29053, G(r->wlTo));
        ui::SetDlgItemText(window(), 29058, G(r->wlStep));
        ui::SetDlgItemText(window(), 29054, G(r->expo));
        ui::SetDlgItemText(window(), 29059, os::Format("%i", static_cast<int>(r->accum)));
        ui::SetDlgItemText(window(), 29057, r->pointListFile);
        ui::CheckDlgButton(window(), 29072, r->returnToCenter ? 1 : 0);
    }
    // The list index is stored as the recorder's detector: 0 for CCD, 1 for PMT. CCD must stay
    // first, and PMT is offered only when its commander exists.
    QWidget* detector = GetDlgItem(29055);
    ui::AddItem(detector, "CCD");
    if (FindObj("Commander.PMTAcquisition")) ui::AddItem(detector, "PMT");
    ui::SetCurSel(detector, r ? static_cast<int>(r->detector) : 0);
    // The step applies to the second detector, so its field is closed while CCD is selected.
    ui::EnableWindow(GetDlgItem(29058), ui::GetCurSel(detector) > 0);
    const char* unit = nullptr;
    // viewUnit_ keeps its earlier value when the kernel names no unit, because TakeSettings later
    // converts from it.
    if (Succeeded(K()->GetViewUnit(&unit, nullptr)) && unit && *unit) viewUnit_ = unit;
    if (r && r->stageInitialized == 0) {
        ui::SetDlgItemText(window(), 29071, kNotInitialized);
        GetDlgItem(29071)->setStyleSheet("color: red");
    }
    return true;
}

// The recorder keeps the range in nm and, in wlStep, a number of points; the dialog shows the
// range in the view unit and the distance between points. From 500 to 600 with 101 points the step
// shown is 100 / 100 = 1.
void AutomatedPLDialog::Refresh() {
    PLRecorder* r = Recorder();
    if (!r) return;
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 6, "AutomatedPLProperty");
    ui::SetDlgItemText(window(), 29070, viewUnit_);
    double range[2] = {r->wlFrom, r->wlTo};
    K()->ConvertUnit(range, "nm", 1, 2, 0, 0, nullptr);
    // A single point has no distance; the test avoids the division by zero and shows 0.
    const double step = r->wlStep != 1 ? (range[1] - range[0]) / (r->wlStep - 1) : 0;
    ui::SetDlgItemText(window(), 29052, G(range[0]));
    ui::SetDlgItemText(window(), 29053, G(range[1]));
    ui::SetDlgItemText(window(), 29058, G(std::isfinite(step) ? step : 0));
}

// The counterpart of Refresh, from the fields to the recorder. False means that a field was
// refused and the recorder is unchanged. StartAcquisition then stops and OK keeps the dialog open,
// while Unload and Cancel go on. Without a recorder there is nothing to refuse, so the result is
// true.
bool AutomatedPLDialog::TakeSettings() {
    PLRecorder* r = Recorder();
    if (!r) return true;
    // Every number is read whole before any is taken.
    double from = 0, to = 0, step = 0, expo = 0;
    int accum = 0;
    ui::DataExchange dx(window(), true);
    dx.Text(29052, from);
    dx.Text(29053, to);
    dx.Text(29058, step);
    dx.Text(29054, expo);
    dx.Text(29059, accum);
    // Keeps the count from 0 upwards, so the later cast to an unsigned number cannot turn a
    // negative entry into a huge one.
    dx.MinMax(29059, static_cast<long>(accum), 0L, static_cast<long>(std::numeric_limits<int>::max()));
    if (dx.failed()) return false;
    r->returnToCenter = ui::IsDlgButtonChecked(window(), 29072) == 1 ? 1 : 0;
    // The step becomes a number of points: 500 to 600 by 1 gives 101. This has to happen before
    // the conversion below, because the step is typed in the view unit and equal steps in cm-1,
    // for instance, are not equal in nm. An empty range or a step of 0 gives 0 and avoids the
    // division.
    r->wlStep = from != to && step != 0 ? (to - from) / step + 1 : 0;
    double range[2] = {from, to};
    K()->ConvertUnit(range, viewUnit_.c_str(), 1, 2, 0, 0, "nm");
    r->wlFrom = range[0];
    r->wlTo = range[1];
    r->expo = expo;
    r->accum = static_cast<std::uint32_t>(accum);
    r->pointListFile = ui::GetDlgItemText(window(), 29057);
    // With nothing selected the index is negative; it is raised to 0, the CCD, before the unsigned
    // cast.
    r->detector = static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(29055))));
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "AutomatedPLProperty");
    return true;
}

// Changes the field only. The recorder learns the name at the next TakeSettings.
void AutomatedPLDialog::SetPointListFile(const std::string& text) {
    ui::SetDlgItemText(window(), 29057, text);
}

// Called by PLCommander once both axes rest at 0. The flag lives in the recorder, so a dialog
// opened later does not show the red warning again.
void AutomatedPLDialog::SetStageInitialized() {
    if (PLRecorder* r = Recorder()) r->stageInitialized = 1;
    ui::SetDlgItemText(window(), 29071, "Stage has been initialized");
    GetDlgItem(29071)->setStyleSheet("");
}

// Starts the unloading and returns; PLCommander::AdvanceLoading carries it on in mode 2 from the
// idle cycle. The tick is taken first, because the 15000 ms there are counted from it.
void AutomatedPLDialog::Unload() {
    StartWaiting("Unloading Stage;Please Wait..");
    owner_.calibTick = os::GetTickCount();
    // The result is not used: a field that is no number does not hold back the stage.
    TakeSettings();
    IQorObject* controller = nullptr;
    // Y is queried just for its controller, which then gets the calibration request. The call may
    // succeed without naming one, hence the second test.
    if (Succeeded(K()->GetMotorPosition("Y", nullptr, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &controller,
                                        nullptr, nullptr, 0, nullptr)) &&
        controller)
        Unheeded(K(), static_cast<IQorController*>(controller)->Calibrate(-1, 2, 0),
                 "the stage's preparation for loading");
    owner_.loadingMode = 2;
    if (IQorObject* mp = FindObj("Commander.MultiPoint")) {
        const std::string file = ui::GetDlgItemText(window(), 29057);
        // The list file is handed over only when the commander reports a Size of 0, so one that
        // already has points is not given the file again. The unloading place is read from this
        // same commander later, in mode 2.
        if (os::AtoI(DialogsItem(mp, "Size")) == 0 && !file.empty()) {
            const char* name = file.c_str();
            static_cast<IQorCommander*>(mp)->OnCommand(2, &name);
        }
    }
}

// Moves the stage to the centre of the plate and leaves the waiting to mode 1 of
// PLCommander::AdvanceLoading. Without the MultiPoint commander there is no centre to go to and
// nothing starts.
void AutomatedPLDialog::Load() {
    IQorObject* mp = FindObj("Commander.MultiPoint");
    if (!mp) return;
    const std::string file = ui::GetDlgItemText(window(), 29057);
    // A centre of 0 is taken as no plate loaded yet, and the point list named in the dialog is
    // passed on first. The centre is read again below, so that it comes from the list just given.
    if (os::AtoI(DialogsItem(mp, "CenterX")) == 0 && !file.empty()) {
        const char* name = file.c_str();
        static_cast<IQorCommander*>(mp)->OnCommand(2, &name);
    }
    const double x = os::AtoF(DialogsItem(mp, "CenterX")), y = os::AtoF(DialogsItem(mp, "CenterY"));
    Unheeded(K(),
             K()->MoveMotors("X", x, nullptr, "Y", y, nullptr, nullptr, 0, nullptr,
                             MOVE_KIND_VALUE | MOVE_HISTORY, 0),
             "the stage to the plate's centre, told by the kernel");
    // The change count right after MoveMotors identifies this move for GetMoveStatus. It is stored
    // before the mode, since the mode is what makes AdvanceLoading look at it.
    Word moves = 0;
    K()->GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
    owner_.loadingId = static_cast<std::uint32_t>(moves);
    owner_.loadingMode = 1;
    StartWaiting("Loading Stage;Please Wait..");
}

// The order matters: the settings are stored first because the process receives the recorder, and
// the PMT commander is told about the detector before the process starts.
void AutomatedPLDialog::StartAcquisition() {
    if (!TakeSettings()) return; // no run on a setting that is no number
    PLRecorder* r = Recorder();
    // Command 1 goes out for a detector other than 0 and command 2 for the CCD or when there is no
    // recorder.
    if (IQorObject* pmt = FindObj("Commander.PMTAcquisition"))
        static_cast<IQorCommander*>(pmt)->OnCommand(r && r->detector != 0 ? 1 : 2, nullptr);
    IQorObject* process = nullptr;
    if (Failed(K()->CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr, nullptr,
                                 nullptr)) ||
        !process || !r)
        return;
    const HResult started = static_cast<IQorProcess*>(process)->Start(0, 0, r, 0, 0, 0);
    // A process that gives up at once (a range the spectrometer cannot reach, no detector)
    // leaves nothing running: the operator is told instead of waiting for a run that never comes.
    std::int32_t busy = 0;
    K()->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    if (Failed(started) || !(busy & 0x8))
        Box(window(),
            "The acquisition could not be started.\nPlease check the spectral range and the detector.",
            "PL error", ui::MB_OK | ui::MB_ICONERROR);
}

bool AutomatedPLDialog::OnCommand(int id, int code) {
    switch (id) {
    case 29050:
        Unload();
        return true;
    case 29051:
        Load();
        return true;
    case 29056:
        // The window is made once and then reused, since its OK and Cancel just hide it. Refresh
        // on showing it again replaces text left over from a cancelled visit; a new window does
        // the same in its OnInitDialog.
        if (!peaks_ || !peaks_->window()) {
            peaks_ = std::make_unique<PeakPositionsDialog>(window());
            peaks_->Create(true);
        } else {
            ui::ShowWindow(peaks_->window(), true);
            peaks_->Refresh();
        }
        return true;
    // The prompt starts from the path in the field, which stays as it is when the prompt is
    // cancelled.
    case 6042: {
        std::string path = ui::GetDlgItemText(window(), 29057);
        if (OpenPrompt("PointLists (*.mpl)|*.mpl||", path) == ui::IDOK)
            ui::SetDlgItemText(window(), 29057, path);
        return true;
    }
    case 6043:
    case 6045: {
        IQorObject* mp = FindObj("Commander.MultiPoint");
        if (!mp) {
            Box(window(), "MultiPoint Module is not loaded.\nPlease activate it from Config",
                "MultiPoint Error", ui::MB_OK | ui::MB_ICONERROR);
            return true;
        }
        // "Create" passes an empty name and "Edit" the file in the field. The string must live
        // until command 2 has returned, because just a pointer to its text is passed.
        const std::string file = id == 6045 ? ui::GetDlgItemText(window(), 29057) : std::string();
        const char* name = file.c_str();
        static_cast<IQorCommander*>(mp)->OnCommand(2, &name);
        static_cast<IQorCommander*>(mp)->OnCommand(1, nullptr);
        return true;
    }
    case 6044:
        StartAcquisition();
        return true;
    // A new detector opens or closes the step field by the same rule as in OnInitDialog.
    case 29055:
        ui::EnableWindow(GetDlgItem(29058), ui::GetCurSel(GetDlgItem(29055)) > 0);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// Cancel comes through here too and also stores the settings when all the number fields can be
// read; the flag decides only whether a refused field keeps the dialog open. Once the window is
// gone, PLCommander makes a new dialog at the next command.
void AutomatedPLDialog::Close(bool stayOnRefusal) {
    if (!TakeSettings() && stayOnRefusal) return;
    // Goes first, because its window has this dialog's window as parent.
    if (peaks_) peaks_.reset();
    ui::ShowWindow(window(), false);
    DestroyWindow();
}

// OK stays open on a field that is no number (its message is shown); Cancel leaves the old value.
void AutomatedPLDialog::OnOK() {
    Close(true);
}
void AutomatedPLDialog::OnCancel() {
    Close(false);
}

// ---- "PL Peak Positions" ----
PeakPositionsDialog::PeakPositionsDialog(QWidget* parent) : ui::Dialog(&PeaksTemplate(), parent) {}

// Used when the window is first made and whenever it is shown again, so the controls start from
// the recorder's values.
void PeakPositionsDialog::Refresh() {
    IQorObject* o = FindObj("Recorder.PL");
    if (!o) return;
    auto* r = static_cast<PLRecorder*>(static_cast<IQorRecorder*>(o));
    for (int i = 0; i < 5; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        ui::SetDlgItemText(window(), 29059 + i, G(r->peakWL[ii]));
        ui::SetDlgItemText(window(), 29064 + i, G(r->peakTolerance[ii]));
        ui::CheckDlgButton(window(), 29069 + i, r->peakActive[ii] == 1 ? 1 : 0);
    }
    // A second pass, because Activate looks at the checks of the neighbouring rows and these must
    // all be set by then. If the recorder has rows 1 and 3 active but not row 2, row 2 switches
    // row 3 off and row 1 alone remains.
    for (int i = 0; i < 5; ++i)
        Activate(i, ui::IsDlgButtonChecked(window(), 29069 + i) == 1);
}

bool PeakPositionsDialog::OnInitDialog() {
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 6, "PeakPositionsProperty");
    Refresh();
    return true;
}

// Keeps the active rows in one unbroken run from the top. Ticking row 3 also ticks rows 2 and 1;
// clearing row 2 also clears the ticked rows that follow it. Each call moves on in one direction
// and stops at the first or last row, or at a neighbour that already fits, so the recursion ends.
void PeakPositionsDialog::Activate(int row, bool on) {
    ui::CheckDlgButton(window(), 29069 + row, on ? 1 : 0);
    ui::EnableWindow(GetDlgItem(29059 + row), on);
    ui::EnableWindow(GetDlgItem(29064 + row), on);
    if (on && row > 0 && ui::IsDlgButtonChecked(window(), 29069 + row - 1) != 1) Activate(row - 1, true);
    if (!on && row < 4 && ui::IsDlgButtonChecked(window(), 29069 + row + 1) == 1) Activate(row + 1, false);
}

bool PeakPositionsDialog::OnCommand(int id, int code) {
    // The five Active checks. The state the box has now is passed on, and its neighbours follow.
    if (id >= 29069 && id <= 29073) {
        Activate(id - 29069, ui::IsDlgButtonChecked(window(), id) == 1);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

// Works on copies of the three arrays and writes them back together, so a refused field leaves the
// recorder as it was. Without a recorder the window simply closes.
void PeakPositionsDialog::OnOK() {
    if (IQorObject* o = FindObj("Recorder.PL")) {
        auto* r = static_cast<PLRecorder*>(static_cast<IQorRecorder*>(o));
        // The rows in use are read whole before any is taken; a row not in use keeps its values
        // when its text is no number.
        auto wl = r->peakWL;
        auto tolerance = r->peakTolerance;
        auto active = r->peakActive;
        ui::DataExchange dx(window(), true);
        for (int i = 0; i < 5 && !dx.failed(); ++i) {
            const auto ii = static_cast<std::size_t>(i);
            active[ii] = ui::IsDlgButtonChecked(window(), 29069 + i) == 1 ? 1 : 0;
            // Starting from the stored numbers gives the inactive rows something to fall back on.
            double w = wl[ii], t = tolerance[ii];
            if (active[ii]) {
                dx.Text(29059 + i, w);
                dx.Text(29064 + i, t);
            } else {
                // The fields of an inactive row are disabled, so their text is read without a
                // message the user could not act on.
                w = os::ReadTypedNumber(ui::GetDlgItemText(window(), 29059 + i)).value_or(w);
                t = os::ReadTypedNumber(ui::GetDlgItemText(window(), 29064 + i)).value_or(t);
            }
            wl[ii] = static_cast<decltype(wl)::value_type>(w);
            tolerance[ii] = static_cast<decltype(tolerance)::value_type>(t);
        }
        if (dx.failed()) return; // its message shown, the dialog stays
        r->peakWL = wl;
        r->peakTolerance = tolerance;
        r->peakActive = active;
    }
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "PeakPositionsProperty");
    // Hidden, not destroyed: AutomatedPLDialog keeps the object and shows it again.
    ui::ShowWindow(window(), false);
}

// The typed text stays in the hidden controls, but the recorder is untouched and the next Refresh
// overwrites it.
void PeakPositionsDialog::OnCancel() {
    ui::ShowWindow(window(), false);
}

// ---- "PL Spectra Values" ----
class SpectraTableWindow : public ui::Dialog {
public:
    // The table is borrowed. PropertyDialog creates it, looks it up by id and destroys it, so this
    // window must be gone before the table is.
    explicit SpectraTableWindow(IQorObject* table) : ui::Dialog(&ValuesTemplate(), nullptr), table_(table) {}
    // Changes the pointer and nothing on the screen; UpdateData(false) has to follow.
    void SetTable(IQorObject* table) { table_ = table; }

protected:
    bool OnInitDialog() override {
        UpdateData(false);
        IQorObject* commander = FindObj("Commander.PL");
        K()->PlaceWindow(commander, ui::toHandle(window()), 2, "ShowTable");
        return true;
    }
    // The Tabler takes over the whole exchange for control 29047. Without it, or without a table,
    // the window stays empty.
    void DoDataExchange(ui::DataExchange& dx) override {
        IQorObject* tabler = FindObj("Tabler");
        if (tabler && table_)
            static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 29047, 0x440, table_, 0,
                                                        0, "Peak", 0, 0, nullptr, nullptr, nullptr);
    }
    // Both ways out just hide the window, so ShowSpectraValues can show it again. Cancel also
    // calls PlaceWindow under the name "ShowTable" that OnInitDialog uses.
    void OnOK() override { ui::ShowWindow(window(), false); }
    void OnCancel() override {
        K()->PlaceWindow(FindObj("Commander.PL"), ui::toHandle(window()), 1, "ShowTable");
        ui::ShowWindow(window(), false);
    }

private:
    IQorObject* table_;
};

// ---- the property dialog ----
namespace {
// Countdown of the property dialog's timer, in ticks of 1000 ms. From 5 it falls below 0 on the
// sixth tick, so the controls are read about every six seconds. It is shared by the whole file,
// which works because the projector holds one dialog at a time.
int g_tick = 5;
// The Step ids of the six histogram rows; From, To and Auto follow at +1, +2 and +3. They repeat
// the numbers in PropertyTemplate and must change together with them.
constexpr int kFirst[6] = {29001, 29006, 29011, 29016, 29021, 29031};
constexpr int kValue[6] = {29005, 29010, 29015, 29020, 29030, 29035};
} // namespace

PropertyDialog::PropertyDialog(PLProjector& projector)
    : ui::Dialog(&PropertyTemplate(), nullptr), projector_(projector) {}

PropertyDialog::~PropertyDialog() {
    values_.reset();
}

// The controls must be filled before ApplyAuto, which decides from the state of the checks.
bool PropertyDialog::OnInitDialog() {
    UpdateData(false);
    ApplyAuto();
    SetTimer(1, 1000);
    K()->PlaceWindow(&projector_, ui::toHandle(window()), 2, "PLProperty");
    return true;
}

// Brings the fields in line with the checks. In an automatic row Step, From and To become
// read-only and not disabled, so the numbers can still be read and selected. The folder and its
// button are open only while auto save is ticked.
void PropertyDialog::ApplyAuto() {
    for (int i = 0; i < 6; ++i) {
        const bool on = ui::IsDlgButtonChecked(window(), kFirst[i] + 3) == 1;
        for (int k = 0; k < 3; ++k)
            if (QWidget* e = GetDlgItem(kFirst[i] + k)) e->setProperty("readOnly", on);
    }
    const bool save = ui::IsDlgButtonChecked(window(), 29037) == 1;
    ui::EnableWindow(GetDlgItem(29039), save);
    ui::EnableWindow(GetDlgItem(29038), save);
}

// Serves both directions: dx.saving() is true when the controls are read and false when they are
// filled.
void PropertyDialog::DoDataExchange(ui::DataExchange& dx) {
    PLProjector& p = projector_;
    // Exchanged through copies: a field that is no number leaves every setting as it was.
    int active = p.active ? 1 : 0;
    auto histStep = p.histStep;
    auto histLims = p.histLims;
    auto histAuto = p.histAuto;
    float threshold = p.settings.threshold;
    float areaLimits[2] = {p.areaLimits[0], p.areaLimits[1]};
    std::string autoSaveFolder = p.autoSaveFolder, exportFolder = p.exportFolder,
                exportFolderFitting = p.exportFolderFitting, dataName = dataName_;
    dx.Check(29036, active);
    for (std::size_t i = 0; i < 6; ++i) {
        const int id = kFirst[i];
        dx.Text(id, histStep[i]);
        dx.Text(id + 1, histLims[i][0]);
        dx.Text(id + 2, histLims[i][1]);
        int a = histAuto[i] ? 1 : 0;
        dx.Check(id + 3, a);
        histAuto[i] = static_cast<std::uint32_t>(a);
        // The value column is for display, so it is written when the dialog is filled and never
        // read back.
        if (!dx.saving()) ui::SetDlgItemText(window(), kValue[i], G(p.pointerValues[i]));
    }
    int use = p.settings.useThreshold ? 1 : 0;
    dx.Check(29025, use);
    dx.Text(29026, threshold);
    int filter = static_cast<int>(p.settings.preFilter);
    dx.CBIndex(29027, filter);
    dx.Text(29028, areaLimits[0]);
    dx.Text(29029, areaLimits[1]);
    int autoSave = p.autoSave ? 1 : 0;
    dx.Check(29037, autoSave);
    dx.Text(29039, autoSaveFolder);
    dx.Text(29041, exportFolder);
    dx.Text(29044, exportFolderFitting);
    int smooth = p.smooth ? 1 : 0;
    dx.Check(29046, smooth);
    dx.Text(29048, dataName);
    // The one place where the projector changes. A new setting needs its copy above, its exchange
    // and its line here.
    if (dx.saving() && !dx.failed()) {
        p.histStep = histStep;
        p.histLims = histLims;
        p.histAuto = histAuto;
        p.settings.threshold = threshold;
        p.areaLimits[0] = areaLimits[0];
        p.areaLimits[1] = areaLimits[1];
        p.autoSaveFolder = autoSaveFolder;
        p.exportFolder = exportFolder;
        p.exportFolderFitting = exportFolderFitting;
        dataName_ = dataName;
        p.active = static_cast<std::uint32_t>(active);
        p.settings.useThreshold = static_cast<std::uint32_t>(use);
        // With nothing selected the index is negative, which counts as "none".
        p.settings.preFilter = static_cast<std::uint32_t>(std::max(filter, 0));
        p.autoSave = static_cast<std::uint32_t>(autoSave);
        p.smooth = static_cast<std::uint32_t>(smooth);
    }
}

// False when a field was refused; the projector then still has its old settings, and callers that
// go on to export stop.
bool PropertyDialog::ReadControls() {
    return UpdateData(true);
}

// Whether every number field reads as a number as it stands (the quiet read of the timer skips
// a field the user is still typing, rather than raising its message every few seconds).
bool PropertyDialog::NumbersReadWhole() const {
    // Covers the 18 histogram fields, the threshold and the two area limits. A number field added
    // to DoDataExchange belongs here too, or the timer would raise its message while the user is
    // typing.
    auto reads = [&](int id) { return os::ReadTypedNumber(ui::GetDlgItemText(window(), id)).has_value(); };
    for (int first : kFirst)
        for (int k = 0; k < 3; ++k)
            if (!reads(first + k)) return false;
    return reads(29026) && reads(29028) && reads(29029);
}

// Writes the projector's values over whatever stands in the fields, then adjusts the read-only and
// enabled states to the new checks.
void PropertyDialog::RefreshControls() {
    UpdateData(false);
    ApplyAuto();
}

// Two directions share this timer. When the projector has changed, its values go to the controls
// and text not yet taken is replaced; otherwise the controls are read at intervals. Restarting the
// countdown after a refresh gives the user the full interval before the next read.
void PropertyDialog::OnTimer(int) {
    if (projector_.changed) {
        RefreshControls();
        projector_.changed = false;
        g_tick = 5;
    } else if (--g_tick < 0) {
        if (NumbersReadWhole()) ReadControls();
        g_tick = 5;
    }
}

// The table is remembered by its id and not by pointer, so one destroyed elsewhere is noticed when
// the lookup fails. A new one is then made and its id kept for the next call. Callers must expect
// null.
IQorObject* PropertyDialog::Table() {
    IQorObject* t = nullptr;
    if (tableId_ && Succeeded(K()->LookupObject(nullptr, nullptr, &tableId_, &t, nullptr, nullptr)) && t)
        return t;
    if (Failed(K()->CreateObject("Table", nullptr, &t, nullptr, &tableId_, nullptr, nullptr, nullptr)))
        return nullptr;
    return t;
}

HResult PropertyDialog::LoadCsvTable(const std::string& path, IQorObject* table, int headerMode,
                                     const char* const* names, int count) {
    std::string text;
    if (!table || os::ReadWholeFile(os::NativePath(path), text)) return kFail;
    auto* t = static_cast<IQorTable*>(table);
    // Cleared only after the file has been read, so a missing file leaves the earlier contents in
    // the table.
    t->Clear(0, 0);
    const auto rows = ParseCsv(text);
    std::vector<std::string> columns;
    // In header mode 1 the first line names the columns, up to 100 of them; otherwise the names
    // come from the caller, where a null entry counts as unnamed.
    if (headerMode == 1 && !rows.empty())
        for (std::size_t i = 0; i < rows[0].size() && i < 100; ++i)
            columns.push_back(rows[0][i]);
    else
        for (int i = 0; names && i < count; ++i)
            columns.push_back(names[i] ? names[i] : "");
    // Rows are named from "1" in both modes: with a header the first data line has index 1,
    // without one it has index 0.
    for (std::size_t r = headerMode == 1 ? 1 : 0; r < rows.size(); ++r) {
        const std::string rowName = os::Format("%zu", headerMode == 1 ? r : r + 1);
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // A cell beyond the named columns, or under an empty name, goes to a column named by
            // its number, so the third would be "3".
            const std::string column =
                c < columns.size() && !columns[c].empty() ? columns[c] : os::Format("%zu", c + 1);
            const char* value = rows[r][c].c_str();
            t->SetCell(rowName.c_str(), nullptr, column.c_str(), nullptr, &value, CELL_TEXT);
        }
    }
    return kOk;
}

// Writes the peak line of the active spectrum to a CSV file, loads that file into the table and
// redraws the table window if there is one. The controls are read first, so a folder typed a
// moment ago already counts.
void PropertyDialog::ExportActiveSpectrum() {
    if (!ReadControls()) return;
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, "Spectrum")) || !data) {
        Box(window(), "Could not export to ASCII file\nPlease select a spectrum or check your parameters.",
            "PL error", ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    const char* title = nullptr;
    K()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    const std::string name = BaseName(title ? title : "");
    // Set before RefreshControls, which puts it into the "Data Name" field. The name keeps its own
    // characters there; only the copy for the file is changed.
    dataName_ = name;
    RefreshControls();
    std::string safe = name;
    // These three characters would be read as part of a path: "A/B" is written as A_B.csv in the
    // export folder.
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    // Folder and name are simply joined, so the folder must end with a backslash. The "..." button
    // adds one.
    const std::string path = projector_.exportFolder + safe + ".csv";
    IQorObject* recorder = FindObj("Recorder.PL");
    if (!recorder) return;
    // One peak over the whole spectrum, whatever peak windows the run uses.
    auto* r = static_cast<PLRecorder*>(static_cast<IQorRecorder*>(recorder));
    // The recorder's own choice of peaks is put back before the result is tested, so a failed
    // export does not leave the run without its peak windows.
    const auto saved = r->peakActive;
    r->peakActive = {};
    const HResult result = r->ExportPeakTable(data, path.c_str());
    r->peakActive = saved;
    if (Failed(result)) return;
    LoadCsvTable(path, Table(), 1, nullptr, 0);
    if (values_ && values_->window()) values_->UpdateData(false);
    Box(window(), "Spectrum Information successfully saved !", "PL", ui::MB_OK);
}

// Shows the table of the name in "Data Name", loaded from the export folder. The result of the
// loading is not tested: without a file the window opens with what the table held before.
void PropertyDialog::ShowSpectraValues() {
    if (!ReadControls()) return;
    std::string name = BaseName(dataName_);
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    IQorObject* table = Table();
    LoadCsvTable(projector_.exportFolder + name + ".csv", table, 1, nullptr, 0);
    // A window that was only hidden is used again; one that no longer exists is made anew, and
    // dropped if that fails.
    if (!values_ || !values_->window()) {
        values_ = std::make_unique<SpectraTableWindow>(table);
        if (!values_->Create(true)) {
            values_.reset();
            return;
        }
    }
    // Needed for a reused window as well, because Table() may have returned a new object since it
    // was last shown.
    values_->SetTable(table);
    values_->UpdateData(false);
    ui::ShowWindow(values_->window(), true);
}

// Has the peak commander work on the active object and write its bands to a file named after the
// full title, with "-Bands.csv" added. Unlike the export of the active spectrum, it accepts an
// active object of any kind.
void PropertyDialog::ExportFitting() {
    if (!ReadControls()) return;
    IQorObject* data = nullptr;
    if (Failed(K()->GetActiveObject(&data, nullptr, nullptr)) || !data) return;
    const char* t = nullptr;
    std::int32_t id = 0;
    K()->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
    std::string title = t ? t : "";
    for (char& c : title)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    IHostKernel* k = K();
    // Runs before the treatment starts, so that the peak search sees the smoothed data.
    if (projector_.smooth == 1) {
        SmoothWithFilter(id);
    }
    const std::string path = projector_.exportFolderFitting + title + "-Bands.csv";
    // The converted form is for the file functions here; the messages and the commander get the
    // path as the user knows it.
    const std::string native = os::NativePath(path);
    if (os::FileExists(native)) {
        // Every answer but Yes leaves the old file in place and ends the export.
        if (Box(window(),
                os::Format("File : %s\n Already exists.\nDo you want to overwrite this file ?", path.c_str()),
                "Overwrite file ?", ui::MB_YESNO) != ui::IDYES)
            return;
        os::RemoveFile(native);
    }
    IQorObject* treater = nullptr;
    IQorObject* peak = FindObj("Commander.Peak");
    if (peak &&
        Succeeded(k->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr, nullptr,
                                  nullptr)) &&
        treater) {
        // The name travels as an address inside a number, so path must stay alive and unchanged
        // during the call. It has to be set before Start, which gets the same commander as its
        // object.
        static_cast<IQorCommander*>(peak)->Exec("ExportFileName", 0, reinterpret_cast<Word>(path.c_str()), 0);
        static_cast<IQorProcess*>(treater)->Start(0x1600005, 0, peak, 0, 0, 0);
    }
    Box(window(), os::Format("Data saved in : \n%s", path.c_str()), "Done", ui::MB_OK);
}

bool PropertyDialog::OnCommand(int id, int code) {
    // The controls of a histogram row: its Step, From and To edits and its Auto check. The ids
    // between and after the rows (the threshold, the area limits) are handled below.
    int row = -1;
    // The id 29012, for example, lies between 29011 and 29014 and belongs to row 2, its From
    // field.
    for (int i = 0; i < 6; ++i)
        if (id >= kFirst[i] && id <= kFirst[i] + 3) row = i;
    if (row >= 0) {
        // Leaving an edit (a Step, From, To) or clicking an Auto check takes the controls at once.
        const bool check = id == kFirst[row] + 3;
        // Edits are read when the focus leaves them, not at each change, so a number typed halfway
        // is not refused.
        if (check || code == 0x200 /* EN_KILLFOCUS */) {
            ReadControls();
            ApplyAuto();
        }
        return true;
    }
    switch (id) {
    // Reading comes first, then ApplyAuto sets the folder field and its button to match the auto
    // save check.
    case 29025:
    case 29037:
        ReadControls();
        ApplyAuto();
        return true;
    case 29026:
    case 29028:
    case 29029:
        if (code == 0x200) ReadControls();
        return true;
    case 29027:
        ReadControls();
        return true;
    case 29038:
    case 29042:
    case 29045: {
        // Finds the folder field that belongs to the button pressed.
        const int edit = id == 29038 ? 29039 : id == 29042 ? 29041 : 29044;
        std::string folder = ui::GetDlgItemText(window(), edit);
        if (ui::FolderPrompt(window(), folder) == ui::IDOK) {
            // The backslash is added because the export paths are made by plain joining of folder
            // and file name.
            ui::SetDlgItemText(window(), edit, folder + "\\");
            ReadControls();
        }
        return true;
    }
    case 29040:
        ExportActiveSpectrum();
        return true;
    case 29043:
        ExportFitting();
        return true;
    case 29047:
        ShowSpectraValues();
        return true;
    case 29049: {
        IQorObject* data = nullptr;
        if (Succeeded(K()->GetActiveObject(&data, nullptr, "Spectrum")) && data) {
            const char* title = nullptr;
            K()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
            std::string t = title ? title : "";
            // The same cut as in BaseName, except that an empty result stays empty and does not
            // become "PL".
            const std::size_t cut = t.find_last_of('_');
            dataName_ = cut == std::string::npos ? t : t.substr(0, cut);
            RefreshControls();
        }
        return true;
    }
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void PropertyDialog::OnOK() {
    if (!ReadControls()) return; // a field that is no number: its message, the dialog stays
    K()->PlaceWindow(&projector_, ui::toHandle(window()), 1, "PLProperty");
    DestroyWindow();
}

// Leaves without reading the controls. Values that the timer or the loss of focus has already
// taken stay in the projector.
void PropertyDialog::OnCancel() {
    DestroyWindow();
}

// The timer stops first, so that no tick reads controls that are going away. The table window goes
// before the table, because it holds a plain pointer to it. The lookup by id covers a table that
// has already been destroyed elsewhere.
void PropertyDialog::OnDestroy() {
    KillTimer(1);
    values_.reset();
    IQorObject* table = nullptr;
    if (tableId_ && Succeeded(K()->LookupObject(nullptr, nullptr, &tableId_, &table, nullptr, nullptr)) &&
        table)
        K()->DestroyObject(table);
    tableId_ = 0;
    ui::Dialog::OnDestroy();
}

// Keeps at most one property dialog. An open one is brought up again; otherwise the old object,
// whose window is gone, is deleted before a new one is made. Without a QApplication there can be
// no window and the call fails.
HResult PLProjector::Properties(WindowHandle, std::int32_t, void**) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
    if (dialog_ && dialog_->window()) {
        ui::ShowWindow(dialog_->window(), true);
        return kOk;
    }
    delete dialog_;
    dialog_ = new PropertyDialog(*this);
    if (!dialog_->Create(true)) {
        // The pointer is cleared as well, so that later calls do not touch the deleted dialog.
        delete dialog_;
        dialog_ = nullptr;
        return kFail;
    }
    return kOk;
}

// dialog_ is a plain owning pointer, so deleting and clearing belong together. With no dialog the
// call does nothing harmful, as deleting null is allowed.
void PLProjector::ForgetDialog() {
    delete dialog_;
    dialog_ = nullptr;
}

// ---- "PL Output Setup" ----
namespace {

// Edits the settings of one report output, which it holds by reference, so the output must outlive
// the dialog. RunOutputSetup runs it as a modal dialog.
class OutputSetupDialog : public ui::Dialog {
public:
    OutputSetupDialog(PLMultiWellOutput& output, QWidget* parent)
        : ui::Dialog(&OutputTemplate(), parent), output_(output) {}

protected:
    bool OnInitDialog() override {
        UpdateData(false);
        K()->PlaceWindow(&output_, ui::toHandle(window()), 2, nullptr);
        return true;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // A reference and not a copy: the text fields are exchanged directly with the report's
        // settings.
        ReportSettings& s = output_.settings;
        dx.Text(6043, s.folder);
        for (std::size_t i = 0; i < 6; ++i) {
            // Check and list controls exchange an int while the settings hold unsigned numbers, so
            // these values pass through a local and are stored only when saving.
            int use = s.use[i] ? 1 : 0;
            dx.Check(29028 + static_cast<int>(i), use);
            if (dx.saving()) s.use[i] = static_cast<std::uint32_t>(use);
            dx.Text(1030 + static_cast<int>(i), s.name[i]);
        }
        // The list starts with "Auto", so digits are shifted by one: -1 selects index 0 and 3
        // selects index 4. The line in the saving branch shifts them back.
        int digits = s.digits + 1, mode = static_cast<int>(s.mode);
        dx.CBIndex(29034, digits);
        dx.CBIndex(29035, mode);
        // The separator and choice at one position belong to the same part of the name, in the
        // order in which ReportName joins them. Both lists repeat the ids of OutputTemplate.
        const int seps[7] = {6050, 1022, 1023, 1024, 1025, 1026, 1027};
        const int args[7] = {6049, 6045, 6046, 6010, 6011, 6051, 6047};
        for (std::size_t i = 0; i < 7; ++i) {
            dx.Text(seps[i], s.separator[i]);
            int a = static_cast<int>(s.argument[i]);
            dx.CBIndex(args[i], a);
            // No selection counts as the empty entry, which adds nothing to the name.
            if (dx.saving()) s.argument[i] = static_cast<std::uint32_t>(std::max(a, 0));
        }
        dx.Text(1029, s.separator[7]);
        if (dx.saving()) {
            // Raising the index to 0 first means that no selection ends up as -1, automatic.
            s.digits = std::max(digits, 0) - 1;
            s.mode = static_cast<std::uint32_t>(std::max(mode, 0));
            K()->PlaceWindow(&output_, ui::toHandle(window()), 1, nullptr);
        }
    }
    bool OnCommand(int id, int code) override {
        if (id == 6042) {
            // The chosen folder goes only into the field, with the backslash that ReportName
            // expects at its end; the settings take it when the dialog is saved.
            std::string folder = ui::GetDlgItemText(window(), 6043);
            if (ui::FolderPrompt(window(), folder) == ui::IDOK)
                ui::SetDlgItemText(window(), 6043, folder + "\\");
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }
    // The base method is not called, and that is what keeps the dialog open.
    void OnCancel() override {
        // "Setup" (id 2) opens the projector's settings; the dialog stays open.
        if (IQorObject* p = FindObj("Projector.PL")) p->Properties(nullptr, 0, nullptr);
    }

private:
    PLMultiWellOutput& output_;
};

} // namespace

// Returns when the dialog is closed: kOk after OK, and 1 when it ended in another way.
HResult RunOutputSetup(PLMultiWellOutput& output, WindowHandle parent) {
    OutputSetupDialog d(output, ui::toWidget(parent));
    return d.DoModal() == ui::IDOK ? kOk : 1;
}

} // namespace qor::pl
