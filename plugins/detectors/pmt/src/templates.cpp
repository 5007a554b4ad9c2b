// The dialog templates of the PMT windows (dialog units).
#include "pmt_ids.h"
#include "qor/os/dialog_builder.h"

namespace qor::pmt {

namespace {
using namespace os::res;

// Adds the visible and child bits to whatever style is given, so callers pass only the bits
// particular to the control, such as BS_BITMAP.
DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | WS_VISIBLE | WS_CHILD);
}
// A negative id stands for IDC_STATIC, the shared id of fixed text. A label that must be told
// apart from the others, such as a unit label, needs an id of its own.
DialogControl Label(std::string caption, DialogRect r, int id = -1) {
    return Ctl(id < 0 ? static_cast<int>(IDC_STATIC) : id, ControlKind::Static, std::move(caption), r);
}

// A captioned popup holding one group box, which starts at y 2 and ends at y 152 of the 238 units
// of height.
DialogTemplate RealTimeWindow() {
    DialogTemplate t;
    t.id = kRtdDialog;
    t.caption = "PMT Acquisition";
    t.width = 338;
    t.height = 238;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.controls = {Ctl(kRtdGroup, ControlKind::GroupBox, "PMT Real Time Display", {4, 2, 330, 150})};
    return t;
}

// A strip beside the chart: the chart's group box takes the rest of the window.
DialogTemplate CommandPanel() {
    DialogTemplate t;
    t.id = kPanelDialog;
    t.width = 96;
    t.height = 156;
    // A child window, so it has no caption and needs a parent to be placed in.
    t.style = WS_CHILD | WS_VISIBLE;
    // The four 20-unit buttons stand 24 units apart and end at 94 of the 96 units of width. The
    // last button ends at 136 + 14 = 150 of the 156 units of height. The unit label and the
    // over-range label start empty and have their own ids, unlike the fixed labels.
    t.controls = {
        Ctl(kStepDown, ControlKind::Button, "<", {2, 4, 20, 16}, BS_BITMAP),
        Ctl(kStepUp, ControlKind::Button, ">", {26, 4, 20, 16}, BS_BITMAP),
        Ctl(kSingleStep, ControlKind::Button, "1", {50, 4, 20, 16}, BS_BITMAP),
        Ctl(kContinuous, ControlKind::Button, ">>", {74, 4, 20, 16}, BS_BITMAP),
        Ctl(kPosition, ControlKind::Edit, "", {4, 26, 58, 14}, ES_AUTOHSCROLL),
        Label("", {64, 28, 30, 10}, kUnitLabel),
        Label("Time :", {4, 48, 30, 10}),
        Ctl(kTime, ControlKind::Edit, "", {36, 46, 36, 14}, ES_AUTOHSCROLL),
        Label("s", {74, 48, 10, 10}),
        Label("Increment :", {4, 66, 40, 10}),
        Ctl(kIncrement, ControlKind::Edit, "", {46, 64, 40, 14}, ES_AUTOHSCROLL),
        Label("", {4, 84, 88, 10}, kOverRange),
        Ctl(kStart, ControlKind::Button, "Start", {4, 100, 88, 14}),
        Ctl(kStop, ControlKind::Button, "Stop", {4, 118, 88, 14}),
        Ctl(kDetectorSetup, ControlKind::Button, "Detector Setup", {4, 136, 88, 14}),
    };
    return t;
}

// Builds the dialog from absolute positions: the configurations on the left, a table of ten region
// rows on the right, and the voltage, return position and pause settings below. Controls are
// appended in an order that matters for the radio buttons, whose group is delimited by the
// WS_GROUP style.
DialogTemplate ParametersDialog() {
    DialogTemplate t;
    t.id = kParamsDialog;
    t.caption = "Monochannel Parameters";
    t.width = 368; // within a 1024 x 768 screen at a font half as large again
    t.height = 273;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // A reference, so each push_back goes into the template that is returned.
    auto& c = t.controls;
    c.push_back(Ctl(IDC_STATIC, ControlKind::GroupBox, "Configs", {4, 2, 100, 150}));
    // LBS_SORT orders the entries by their text, so a row's index in the list does not tell which
    // configuration it stands for.
    c.push_back(Ctl(kConfigList, ControlKind::ListBox, "", {10, 14, 88, 80}, LBS_SORT | LBS_NOTIFY));
    c.push_back(Ctl(kNameEdit, ControlKind::Edit, "", {10, 98, 88, 14}, ES_AUTOHSCROLL));
    c.push_back(Ctl(kNewButton, ControlKind::Button, "New", {10, 116, 24, 14}));
    c.push_back(Ctl(kRenameButton, ControlKind::Button, "Rename", {37, 116, 32, 14}));
    c.push_back(Ctl(kDeleteButton, ControlKind::Button, "Delete", {72, 116, 26, 14}));
    c.push_back(Ctl(IDC_STATIC, ControlKind::GroupBox, "Parameters", {108, 2, 256, 190}));
    // The three arrays run in parallel, one entry per column. From "From" onwards each title has
    // the same x as the edit fields under it (142, 195, 248, 301, 336), so a column has to be
    // moved in both places.
    const char* titles[] = {"Activate", "From", "To", "Increment", "Time", "Acc #"};
    const int titleX[] = {110, 142, 195, 248, 301, 336}, titleW[] = {30, 32, 32, 40, 26, 24};
    for (int i = 0; i < 6; ++i)
        c.push_back(Label(titles[i], {titleX[i], 12, titleW[i], 8}));
    // One pass per region, with the control ids taken from kRows, which must therefore have at
    // least ten entries.
    for (int r = 0; r < 10; ++r) {
        const RowIds& row = kRows[r];
        // Rows are 16 units apart: row 0 is at y 22 and row 9 at y 166. The last edit fields end
        // at 178, two units above the "Step Unit" box, so another row would not fit without moving
        // that box.
        const int y = 22 + 16 * r;
        c.push_back(Ctl(row.activate, ControlKind::CheckBox, "", {116, y + 2, 10, 10}, BS_AUTOCHECKBOX));
        c.push_back(Ctl(row.from, ControlKind::Edit, "", {142, y, 32, 12}, ES_AUTOHSCROLL));
        // The unit labels for from, to and increment have an id per row, so their text can be
        // changed one by one. The "s" after the time is fixed text and has none.
        c.push_back(Label("1/cm", {175, y + 2, 18, 8}, row.unitFrom));
        c.push_back(Ctl(row.to, ControlKind::Edit, "", {195, y, 32, 12}, ES_AUTOHSCROLL));
        c.push_back(Label("1/cm", {228, y + 2, 18, 8}, row.unitTo));
        c.push_back(Ctl(row.increment, ControlKind::Edit, "", {248, y, 32, 12}, ES_AUTOHSCROLL));
        c.push_back(Label("1/cm", {281, y + 2, 18, 8}, row.unitIncrement));
        c.push_back(Ctl(row.time, ControlKind::Edit, "", {301, y, 26, 12}, ES_AUTOHSCROLL));
        c.push_back(Label("s", {328, y + 2, 6, 8}));
        c.push_back(Ctl(row.acc, ControlKind::Edit, "", {336, y, 24, 12}, ES_AUTOHSCROLL));
    }
    c.push_back(Ctl(kStepUnit, ControlKind::CheckBox, "Step Unit", {112, 180, 60, 10}, BS_AUTOCHECKBOX));
    c.push_back(Ctl(IDC_STATIC, ControlKind::GroupBox, "High Voltage", {4, 156, 100, 36}));
    c.push_back(Label("High Voltage :", {8, 170, 50, 8}));
    c.push_back(Ctl(kHighVoltage, ControlKind::Edit, "", {59, 168, 20, 12}, ES_AUTOHSCROLL));
    c.push_back(Label("V", {80, 170, 6, 8}));
    c.push_back(Ctl(kSetButton, ControlKind::Button, "Set", {87, 168, 16, 12}));
    c.push_back(Label("After Acquisition, move spectro to :", {8, 198, 150, 8}));
    // WS_GROUP starts a radio group here, and the WS_GROUP on the pause field below ends it.
    // Checking one automatic radio button clears the others of its group, so the three buttons
    // must stay together and in front of the next WS_GROUP control.
    c.push_back(Ctl(kLastPosition, ControlKind::RadioButton, "Last position", {8, 210, 70, 10},
                    BS_AUTORADIOBUTTON | WS_GROUP));
    c.push_back(Ctl(kStartingPosition, ControlKind::RadioButton, "Starting Position", {80, 210, 80, 10},
                    BS_AUTORADIOBUTTON));
    c.push_back(Ctl(kCentralPosition, ControlKind::RadioButton, "Central position", {162, 210, 80, 10},
                    BS_AUTORADIOBUTTON));
    c.push_back(Label("Pause before Acq :", {8, 228, 64, 8}));
    c.push_back(Ctl(kPause, ControlKind::Edit, "", {74, 226, 30, 12}, ES_AUTOHSCROLL | WS_GROUP));
    c.push_back(Label("s", {106, 228, 8, 8}));
    // As the default push button, OK is what the Enter key presses. Both buttons end at y 266 of
    // the 273 units of height.
    c.push_back(Ctl(IDOK, ControlKind::Button, "OK", {254, 252, 50, 14}, BS_DEFPUSHBUTTON));
    c.push_back(Ctl(IDCANCEL, ControlKind::Button, "Cancel", {310, 252, 50, 14}));
    return t;
}

} // namespace

std::vector<os::res::DialogTemplate> DialogTemplates() {
    return {RealTimeWindow(), CommandPanel(), ParametersDialog()};
}

} // namespace qor::pmt
