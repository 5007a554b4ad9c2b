// QorVBSLauncher: resources, the object creator and the module's registrations.
#include "launcher.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"

using namespace qor::os::res;

namespace {

// Builds the dialog templates of the module as plain data and hands them, with its strings, menu,
// pictures and object creators, to the host through the macros at the end. Small helpers make one
// control each; a builder function per dialog puts them into a template, and the resource block
// calls each builder once, or twice where two dialogs share a layout. Nothing here handles input:
// the code that runs a dialog finds its controls by the numeric ids set here, so an id changed
// here must change there too.
DialogControl Control(std::uint32_t id, ControlKind kind, const char* text, DialogRect r,
                      std::uint32_t style) {
    return qor::os::res::MakeControl(id, kind, text, r, style);
}
// A style passed here replaces the default instead of adding to it, so a caller that wants
// BS_DEFPUSHBUTTON must name WS_TABSTOP again or the button drops out of the Tab order.
DialogControl Btn(std::uint32_t id, const char* text, DialogRect r, std::uint32_t style = WS_TABSTOP) {
    return Control(id, ControlKind::Button, text, r, style);
}
DialogControl Txt(std::uint32_t id, const char* text, DialogRect r) {
    return Control(id, ControlKind::Static, text, r, 0);
}
// ES_AUTOHSCROLL lets the text scroll sideways, so an entry can be longer than the visible field.
DialogControl Edit(std::uint32_t id, DialogRect r) {
    return Control(id, ControlKind::Edit, "", r, ES_AUTOHSCROLL | WS_TABSTOP);
}
// Frames get the shared IDC_STATIC id and so cannot be told apart by id; Parameters() overwrites
// it for the one frame that needs its own.
DialogControl Group(const char* text, DialogRect r) {
    return Control(IDC_STATIC, ControlKind::GroupBox, text, r, 0);
}
// CBS_DROPDOWNLIST allows a choice from the list only; the operator cannot type a value that is
// not in it.
DialogControl Combo(std::uint32_t id, DialogRect r) {
    return Control(id, ControlKind::ComboBox, "", r, CBS_DROPDOWNLIST | WS_TABSTOP);
}
// Leaves the control list empty. Builders assign their fixed controls first and append afterwards,
// because an assignment would discard whatever had been pushed before it.
DialogTemplate Tmpl(std::uint32_t id, const char* caption, int width, int height) {
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.width = width;
    t.height = height;
    return t;
}

// Ids are unique within one dialog only: 9018 is the Configure button here but the first edit
// field in Parameters().
DialogTemplate Management() {
    DialogTemplate t = Tmpl(9000, "VBS Script Management", 260, 210);
    t.controls = {
        Group("Scripts", {5, 5, 250, 62}),
        Txt(IDC_STATIC, "Script :", {12, 18, 32, 10}),
        Combo(9004, {45, 16, 120, 80}),
        Btn(9005, "Add", {170, 15, 40, 14}),
        Btn(9008, "Remove", {212, 15, 40, 14}),
        Txt(IDC_STATIC, "Path :", {12, 34, 30, 10}),
        Txt(9007, "", {45, 34, 205, 10}),
        Btn(9001, "Start Script", {12, 48, 60, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON),
        Btn(9003, "Stop Script", {76, 48, 60, 14}),
        Btn(9018, "Configure", {140, 48, 55, 14}),
        Btn(9061, "Editor", {198, 48, 52, 14}),
        Group("Menu", {5, 70, 250, 34}),
        Combo(9017, {12, 84, 96, 80}),
        Btn(9009, "Add To Menu", {111, 83, 62, 14}),
        Btn(9010, "Remove From Menu", {176, 83, 74, 14}),
        Group("Acquisition Trigger", {5, 107, 250, 34}),
        Txt(9013, "None.", {12, 122, 110, 10}),
        Btn(9011, "Set", {126, 120, 40, 14}),
        Btn(9012, "Remove", {170, 120, 40, 14}),
        Txt(9014, "None.", {12, 132, 110, 8}),
        Btn(9015, "Set", {126, 130, 40, 8}),
        Btn(9016, "Remove", {170, 130, 40, 8}),
        Group("Motors", {5, 144, 250, 30}),
        Txt(IDC_STATIC, "Configure script controlled motors", {12, 158, 150, 10}),
        Btn(9058, "Configure", {170, 156, 55, 14}),
        Btn(IDOK, "OK", {150, 185, 50, 14}),
        Btn(9059, "Help", {205, 185, 50, 14}),
    };
    return t;
}

// One builder for both request boxes. The single-value form has edit 9065; the range form has 9088
// for the lower and 9066 for the upper value, side by side.
DialogTemplate InputBox(std::uint32_t id, bool range) {
    // The range box's help-page button shows its question on two lines: its row is taller.
    DialogTemplate t = Tmpl(id, range ? "VBS From To Box" : "VBS Input Box", 200, range ? 96 : 76);
    t.controls = {Txt(9064, "", {7, 7, 186, 24})};
    if (range) {
        t.controls.push_back(Edit(9088, {7, 36, 90, 12}));
        t.controls.push_back(Edit(9066, {103, 36, 90, 12}));
    } else {
        t.controls.push_back(Edit(9065, {7, 36, 186, 12}));
    }
    // The button row starts lower in the range form. With its 20-unit button it ends at 90 of 96,
    // the plain form's at 70 of 76, so both keep 6 units below.
    const int y = range ? 70 : 56;
    t.controls.push_back(Btn(IDOK, "OK", {35, y, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON));
    // This button spans 115 to 165 and overlaps the OK (111 to 151) and Exit (155 to 193) added
    // next. The two sets are alternatives for one row, so the dialog must show just one of them.
    t.controls.push_back(Btn(IDCANCEL, "Cancel", {115, y, 50, 14}));
    // A guided script's question with a help page: the page's button, its own OK and Exit.
    t.controls.push_back(Btn(3, "OK", {111, y, 40, 14}));
    t.controls.push_back(Btn(9089, "Exit", {155, y, 38, 14}));
    t.controls.push_back(Btn(9091, "Button11", {7, y, 100, range ? 20 : 14}));
    return t;
}

DialogTemplate Choice() {
    DialogTemplate t = Tmpl(9066, "VBS MultiButtons", 200, 200);
    t.controls = {Txt(9021, "Question ?", {7, 7, 186, 24})};
    // Answer i has id 9066 + i, giving 9066 to 9075. Rows are 14 units apart and 13 high, so the
    // last starts at 160 and ends at 173, clear of the bottom row at 180.
    for (int i = 0; i < 10; ++i)
        t.controls.push_back(Btn(static_cast<std::uint32_t>(9066 + i), "", {7, 34 + 14 * i, 186, 13}));
    t.controls.push_back(Btn(9089, "Exit", {143, 180, 50, 14}));
    t.controls.push_back(Btn(9091, "Button11", {7, 180, 100, 14}));
    return t;
}

// Both closing buttons read "OK" and differ only by id, IDOK or IDCANCEL. Button11 covers 7 to 123
// and so overlaps the IDOK button at 75, but leaves the IDCANCEL one at 130 free.
DialogTemplate Wait() {
    DialogTemplate t = Tmpl(9060, "VBS - WAIT FOR EVENT", 200, 70);
    t.controls = {Txt(9063, "", {7, 7, 186, 36}),
                  Btn(IDOK, "OK", {75, 50, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON),
                  Btn(IDCANCEL, "OK", {130, 50, 50, 14}), Btn(9091, "Button11", {7, 50, 116, 14})};
    return t;
}

// Shared by the calibration and validation widgets, which differ only in ids and text. The picture
// button takes 14 units, then a gap of 1 and 42 for the text button, filling the width of 57
// exactly.
DialogTemplate StatusWidgetTemplate(std::uint32_t id, std::uint32_t picture, std::uint32_t button,
                                    const char* text) {
    DialogTemplate t = Tmpl(id, "", 57, 11);
    t.controls = {Btn(picture, "", {0, 0, 14, 11}), Btn(button, text, {15, 0, 42, 11})};
    return t;
}

DialogTemplate Parameters() {
    DialogTemplate t = Tmpl(9006, "VBS", 250, 232);
    t.controls = {Group("Scripts parameters", {5, 5, 240, 200}), Txt(9021, "", {12, 16, 226, 26})};
    // Gives the frame an id of its own in place of IDC_STATIC. It relies on the frame being the
    // first control in the list above.
    t.controls.front().id = 9025;
    // The three tables run in parallel, one column per parameter row. The ids follow no formula
    // (row 0 has 9019, 9018, 9020), so they are listed rather than computed.
    const int label[] = {9019, 9022, 9028, 9031, 9034, 9037, 9040, 9043, 9046, 9049};
    const int edit[] = {9018, 9023, 9029, 9032, 9035, 9038, 9041, 9044, 9047, 9050};
    const int unit[] = {9020, 9024, 9030, 9033, 9036, 9039, 9042, 9045, 9048, 9051};
    // Row k starts at 46 + 14 * k; the last starts at 172 and its field ends at 184, just above
    // the check box at 188. The unit text and the "..." button both start at x 190, so a row has
    // room for one of them at a time.
    for (int k = 0; k < 10; ++k) {
        const int y = 46 + 14 * k;
        t.controls.push_back(Txt(std::uint32_t(label[k]), "", {12, y + 2, 80, 10}));
        t.controls.push_back(Edit(std::uint32_t(edit[k]), {95, y, 90, 12}));
        t.controls.push_back(Txt(std::uint32_t(unit[k]), "", {190, y + 2, 50, 10}));
        t.controls.push_back(Btn(std::uint32_t(9066 + k), "...", {190, y, 20, 12}));
    }
    t.controls.push_back(Control(9026, ControlKind::CheckBox, "Show config each time the script is launched",
                                 {12, 188, 226, 10}, BS_AUTOCHECKBOX | WS_TABSTOP));
    t.controls.push_back(Btn(IDOK, "OK", {70, 212, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON));
    t.controls.push_back(Btn(IDCANCEL, "Cancel", {130, 212, 50, 14}));
    return t;
}

DialogTemplate Motors() {
    DialogTemplate t = Tmpl(9027, "Script Motors", 360, 140);
    t.controls = {
        Group("Script Motor Property", {5, 5, 350, 110}), Txt(IDC_STATIC, "Name", {40, 15, 60, 9}),
        Txt(IDC_STATIC, "Unit", {104, 15, 30, 9}),        Txt(IDC_STATIC, "Min", {138, 15, 34, 9}),
        Txt(IDC_STATIC, "Max", {176, 15, 34, 9}),         Txt(IDC_STATIC, "Script", {214, 15, 50, 9})};
    // One line per motor: name, unit, minimum, maximum, script text, Add, Remove. The five lines
    // match VBSMotorController::kMotors, not the six array slots.
    const std::uint32_t ids[5][7] = {{9027, 9057, 9029, 9030, 9042, 9047, 9048},
                                     {9031, 9021, 9032, 9033, 9043, 9049, 9050},
                                     {9028, 9022, 9034, 9035, 9044, 9051, 9052},
                                     {9036, 9023, 9037, 9038, 9045, 9053, 9054},
                                     {9039, 9024, 9040, 9041, 9046, 9055, 9056}};
    static const char* const labels[5] = {"Motor 1 :", "Motor 2 :", "Motor 3 :", "Motor 4 :", "Motor 5 :"};
    for (int i = 0; i < 5; ++i) {
        const int y = 27 + 17 * i;
        t.controls.push_back(Txt(IDC_STATIC, labels[i], {7, y + 2, 32, 9}));
        t.controls.push_back(Edit(ids[i][0], {40, y, 60, 12}));
        t.controls.push_back(Edit(ids[i][1], {104, y, 30, 12}));
        t.controls.push_back(Edit(ids[i][2], {138, y, 34, 12}));
        t.controls.push_back(Edit(ids[i][3], {176, y, 34, 12}));
        // (the script's name as wide as a file name's usual length)
        t.controls.push_back(Txt(ids[i][4], "Not Set", {214, y + 2, 80, 9}));
        t.controls.push_back(Btn(ids[i][5], "Add", {294, y, 26, 12}));
        t.controls.push_back(Btn(ids[i][6], "Remove", {322, y, 31, 12}));
        // Disables the row's four edit fields. A row adds eight controls, so size() - 7 is the one
        // after the label: after the first row the list holds 14, and 7 to 10 are the edits.
        // Adding or reordering controls in the row shifts this offset.
        for (int k = 0; k < 4; ++k)
            t.controls[t.controls.size() - 7 + static_cast<std::size_t>(k)].style |= WS_DISABLED;
    }
    t.controls.push_back(Btn(IDOK, "OK", {190, 120, 50, 14}, WS_TABSTOP | BS_DEFPUSHBUTTON));
    t.controls.push_back(Btn(IDCANCEL, "Cancel", {245, 120, 50, 14}));
    t.controls.push_back(Btn(9059, "Help", {300, 120, 50, 14}));
    return t;
}

// A single control fills the window, leaving a margin of 5 units on every side.
DialogTemplate LogWindowTemplate() {
    DialogTemplate t = Tmpl(9088, "Calibration Log", 360, 200);
    t.controls = {Txt(29047, "Table", {5, 5, 350, 190})};
    return t;
}

} // namespace

// The dialog ids are written as literals and must stay equal to the kDlg constants in launcher.h.
// Strings 2001 to 2003 repeat object names from kObjects after the line feed, so renaming an
// object means changing both places.
QOR_MODULE_RESOURCES({
    .strings = {{1, "VBSLauncher"},
                {2000, "MainMenu\nScripts"},
                {2001, "AcqTrigger\nTrigger.AcqVBSLauncher"},
                {2002, "Pool.init\nCommander.VBSLauncher"},
                {2003, "StatusBar\nCommander.VBSLauncher"},
                {3000, "Start Script"},
                {3002, "Script List"},
                {3003, "Add Script to List"},
                {3005, "Remove Script from List"},
                {3007, "Add Script to Menu"},
                {3008, "Remove Script from Menu"},
                {3015, "Set Before Acquisition Trigger Script"},
                {3016, "Remove Before Acquisition Trigger Script"},
                {3019, "Set After Acquisition Trigger Script"},
                {3020, "Remove After Acquisition Trigger Script"},
                {3021, "Configure Script"},
                {3022, "Configure Script controlled Motors"},
                {3025, "Help"},
                {3026, "Open Script in Editor"},
                {3027, "Script List available in Menu"}},
    .menus = {{.id = 100, .name = "MAINMENU.SCRIPTS.MENU0", .items = {Item(1, "Options")}}},
    .bitmaps = {{0, "CALIBOK", "res/calibok.bmp"},
                {0, "CALIBLATE", "res/caliblate.bmp"},
                {0, "CALIBFAIL", "res/calibfail.bmp"},
                {0, "VALIDOK", "res/validok.bmp"},
                {0, "VALIDLATE", "res/validlate.bmp"},
                {0, "VALIDFAIL", "res/validfail.bmp"},
                {9007, "", "res/sample_assistant.bmp"}},
    .icons = {{9003, "", "res/vbs_icon.bmp"}},
    .dialogs = {Management(), InputBox(9064, false), InputBox(9089, true), Choice(), Wait(),
                StatusWidgetTemplate(9076, 6079, 9094, "Calibration"),
                StatusWidgetTemplate(9090, 9092, 9093, "Validation"), LogWindowTemplate(), Parameters(),
                Motors()},
})

namespace qor::vbs {
namespace {
// Maps each published object name to the function that makes an instance of its class. The name is
// the key, so a new class can be created by name only once it has an entry here.
const sdk::CreatorEntry kObjects[] = {
    {"Commander.VBSLauncher", &sdk::Make<VBSLauncherCommander>},
    {"Process.VBSLauncher", &sdk::Make<VBSLauncherProcess>},
    {"Trigger.AcqVBSLauncher", &sdk::Make<CVBSAcqTrigger>},
    {"Recoder.VBSAutoLinearity", &sdk::Make<AutoLinearityRecorder>},
    {"Controller.VBSLauncher", &sdk::Make<VBSMotorController>},
    {"Painter.ActiveXpainter", &sdk::Make<ActiveXPainter>},
};
} // namespace
} // namespace qor::vbs

QOR_DEFINE_OBJECT_CREATOR(qor::vbs::kObjects)

QOR_DEFINE_INIT {
    // Every area offers the script painter.
    kernel->AddRegistration("Area.All", "Painter.ActiveXPainter", 1, 0, 0);
    return 0;
}
