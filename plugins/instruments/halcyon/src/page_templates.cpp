// The dialog templates of the configuration pages of "Controller.Halcyon" (pages 2 to 7, the
// three-position calibration window, the external lasers window): controls, ids and places.
#include "pages.h"
#include "ui_common.h"

namespace qor::halcyon {

namespace {

using namespace os::res;
using Kind = ControlKind;

// Builds the dialog templates of the configuration pages in memory, with no resource script. The
// small helpers fix the style bits of each kind of control, and PageTemplates uses them to fill
// one template per block and moves it into the returned list. Places are in dialog units, and
// repeated rows are computed from tables of control ids. An id has to be unique only inside its
// own template: 4200 is an edit field on the laser page, a check box on the filter page and a
// button on the polarizer page, so page code must look it up in its own window.
DialogTemplate Page(std::uint32_t id, int w, int h, std::string caption = {}) {
    DialogTemplate t;
    t.id = id;
    t.width = w;
    t.height = h;
    t.caption = std::move(caption);
    t.style = WS_CHILD;
    return t;
}
// WS_GROUP on the first button opens a group, and the ones after it join until the next control
// with that style. Exactly one button per set must pass first as true, or two sets would clear
// each other's choice.
DialogControl Radio(int id, std::string text, DialogRect r, bool first = false) {
    return Ctl(id, Kind::RadioButton, std::move(text), r, first ? WS_GROUP | WS_TABSTOP : 0);
}
// Carries WS_GROUP itself, so a check box placed after radio buttons ends their group.
DialogControl Check(int id, std::string text, DialogRect r) {
    return Ctl(id, Kind::CheckBox, std::move(text), r, WS_GROUP | WS_TABSTOP);
}
// The extra style is added to the fixed ones; the pages use it for BS_DEFPUSHBUTTON, which makes
// the button answer the Enter key.
DialogControl Button(int id, std::string text, DialogRect r, std::uint32_t style = 0) {
    return Ctl(id, Kind::Button, std::move(text), r, style | WS_GROUP | WS_TABSTOP);
}
DialogControl Edit(int id, DialogRect r, std::uint32_t style = 0) {
    return Ctl(id, Kind::Edit, "", r, style | WS_GROUP);
}
// CBS_DROPDOWNLIST allows a choice from the list but no typed text. The height in the rectangle
// includes the opened list, which is why it is 60 or 100 and not 12. Without items the list starts
// empty and has to be filled once the window exists.
DialogControl Combo(int id, DialogRect r, std::vector<std::string> items = {}) {
    DialogControl c = Ctl(id, Kind::ComboBox, "", r, CBS_DROPDOWNLIST | WS_GROUP | WS_TABSTOP);
    c.items = std::move(items);
    return c;
}
// A computed int may not be narrowed to short inside braces, though a constant that fits may. So
// the literals in the rectangles stand bare and the computed rows go through this cast. The
// largest row here is below 200, far inside the range of a short.
short S(int v) {
    return static_cast<short>(v);
}

} // namespace

// ---- templates ----------------------------------------------------------------------------------

std::vector<DialogTemplate> PageTemplates() {
    // Each block below has its own t, which is moved into this list as the block's last step and
    // not touched afterwards.
    std::vector<DialogTemplate> out;
    {
        DialogTemplate t = Page(kCommutationTemplate, 260, 170);
        // The order of the controls is also the order of the Tab key. The three radio buttons form
        // one group because only 4004 is marked as first. The third is made with Ctl directly,
        // since Radio has no argument for WS_DISABLED.
        t.controls = {
            Label("Commutation :", {8, 10, 52, 8}),
            Combo(4034, {62, 8, 120, 100}),
            Check(4045, "Present", {190, 9, 50, 10}),
            Radio(4004, "2 Positions", {8, 28, 60, 10}, true),
            Radio(4005, "3 Positions", {70, 28, 60, 10}),
            Ctl(4217, Kind::RadioButton, "DC Motor", {132, 28, 60, 10}, WS_DISABLED),
            Label("Address", {8, 46, 40, 8}),
            Edit(4046, {50, 44, 40, 12}),
            Label("Speed", {96, 46, 30, 8}),
            Edit(4047, {128, 44, 40, 12}),
            Label("Acceleration", {172, 46, 44, 8}),
            Edit(4048, {216, 44, 36, 12}),
            Label("Position 1 ", {8, 64, 40, 8}),
            Edit(4049, {50, 62, 60, 12}),
            Button(4050, "Calibrate", {116, 61, 50, 14}),
            Button(4051, "Save", {200, 61, 50, 14}),
            Check(4197, "Init Motors on Startup", {8, 86, 110, 10}),
            Check(4221, "UV/IR Belcourt", {8, 100, 110, 10}),
            Check(4222, "Chopper", {8, 114, 110, 10}),
            Check(4227, "New Macro90/180", {130, 86, 110, 10}),
            Check(4223, "No Extern", {130, 100, 110, 10}),
            Button(static_cast<int>(IDOK), "OK", {200, 148, 50, 14}, BS_DEFPUSHBUTTON),
        };
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kThreePositionTemplate, 200, 110, "3 Positions Motors Calibration");
        // Replaces the WS_CHILD that Page sets, because this is a window of its own and not a page
        // inside another. It has neither OK nor Cancel, so the close box that WS_SYSMENU puts into
        // the title bar is its way out.
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // The frame comes first and the other controls lie inside it. The text "No Name" is made
        // with Ctl and not with Label so that it has an id, 4044, through which it can be changed
        // while the window is open.
        t.controls = {
            Ctl(static_cast<int>(IDC_STATIC), Kind::GroupBox, "3 Positions Calibration", {4, 4, 192, 100}),
            Label("Select a 3 positions motor :", {10, 16, 100, 8}),
            Combo(4034, {10, 28, 120, 100}),
            Button(4025, "Calibrate", {140, 27, 50, 14}),
            Label("Select step value for :", {10, 50, 80, 8}),
            Ctl(4044, Kind::Static, "No Name", {92, 50, 90, 8}),
            Edit(4026, {10, 62, 80, 12}),
            Button(4027, "Go to Position", {96, 61, 60, 14}),
            Button(4028, "Validate Position", {96, 80, 60, 14}),
        };
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kSpectroTemplate, 330, 200);
        // A table of fields: the headings at the top share their x positions with the columns
        // below, so a column has to be moved in all rows at once. Labels sit 2 units lower than
        // the edit fields beside them, 20 against 18, to bring the texts level.
        t.controls = {Label("Offset", {40, 6, 40, 8}),     Label("Koeff", {84, 6, 80, 8}),
                      Label("Addr.", {168, 6, 30, 8}),     Label("Speed", {202, 6, 30, 8}),
                      Label("Acc.", {236, 6, 30, 8}),      Label("Pres.", {270, 6, 24, 8}),
                      Label("Slit", {6, 20, 30, 8}),       Edit(4061, {40, 18, 40, 12}),
                      Edit(4062, {84, 18, 80, 12}),        Edit(4063, {168, 18, 30, 12}),
                      Edit(4081, {202, 18, 30, 12}),       Edit(4082, {236, 18, 30, 12}),
                      Check(4064, "", {274, 19, 12, 10}),  Label("Hole", {6, 36, 30, 8}),
                      Edit(4065, {40, 34, 40, 12}),        Edit(4066, {84, 34, 80, 12}),
                      Edit(4067, {168, 34, 30, 12}),       Edit(4083, {202, 34, 30, 12}),
                      Edit(4088, {236, 34, 30, 12}),       Check(4068, "", {274, 35, 12, 10}),
                      Label("Spectro :", {84, 52, 60, 8}), Edit(4095, {168, 50, 30, 12}),
                      Edit(4093, {202, 50, 30, 12}),       Edit(4094, {236, 50, 30, 12}),
                      Label("Gratings :", {6, 70, 40, 8}), Label("Diode", {168, 70, 30, 8})};
        // One row per grating, in the order of the controls: caption, offset, coefficient, diode,
        // inversion box. The ids follow no common step (the first row has 4073 before 4069), so
        // they are listed and not calculated.
        const int rows[4][5] = {{4073, 4069, 4070, 4071, 4096},
                                {4074, 4075, 4076, 4077, 4097},
                                {4084, 4085, 4086, 4087, 4098},
                                {4089, 4090, 4091, 4092, 4099}};
        for (int i = 0; i < 4; ++i) {
            // Gives 84, 100, 116 and 132. The last row ends at 144, which leaves room for the
            // "Lim" field at 152; a fifth row would run into it.
            const int y = 84 + 16 * i;
            t.controls.push_back(Ctl(rows[i][0], Kind::Static, "1800", {6, S(y + 2), 30, 8}));
            t.controls.push_back(Edit(rows[i][1], {40, S(y), 40, 12}));
            t.controls.push_back(Edit(rows[i][2], {84, S(y), 80, 12}));
            t.controls.push_back(Edit(rows[i][3], {168, S(y), 60, 12}));
            DialogControl inv = Check(rows[i][4], "inv sp.", {232, S(y + 1), 40, 10});
            // The helpers can only add styles, so the visible bit is removed afterwards. The box
            // exists with its id but stays hidden until something shows it.
            inv.style &= ~WS_VISIBLE;
            t.controls.push_back(inv);
        }
        t.controls.push_back(Label("Lim", {6, 154, 20, 8}));
        t.controls.push_back(Edit(4040, {30, 152, 60, 12}));
        // Opens the group of the three electronics choices. The two after it are made with Ctl and
        // no WS_GROUP, so they belong to it although they do not come from Radio; the K7420 one
        // starts disabled.
        t.controls.push_back(Radio(4229, "Tarvic", {110, 154, 50, 10}, true));
        t.controls.push_back(Ctl(4232, Kind::RadioButton, "K7420", {160, 154, 50, 10}, WS_DISABLED));
        t.controls.push_back(Ctl(4233, Kind::RadioButton, "Emulation", {210, 154, 50, 10}));
        t.controls.push_back(Button(4051, "Save", {200, 176, 50, 14}));
        t.controls.push_back(Button(static_cast<int>(IDOK), "OK", {260, 176, 50, 14}, BS_DEFPUSHBUTTON));
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kGratingTemplate, 260, 170);
        // The ids of the four grating buttons are not consecutive: 4004 is followed by 4052 to
        // 4054, so an id cannot be found by adding the index to the first. The detector list has
        // "Main" at 0 and "Second" at 1, the same order in which DetectorFollowUp indexes
        // CenterPixel and InvSpectrum.
        t.controls = {
            Radio(4004, "1", {8, 8, 24, 10}, true),
            Radio(4052, "2", {36, 8, 24, 10}),
            Radio(4053, "3", {64, 8, 24, 10}),
            Radio(4054, "4", {92, 8, 24, 10}),
            Label("Grating :", {8, 26, 40, 8}),
            Edit(4055, {50, 24, 50, 12}),
            Check(4045, "Present", {110, 25, 50, 10}),
            Label("Angle :", {8, 42, 40, 8}),
            Edit(4057, {50, 40, 70, 12}),
            Label("Focal :", {8, 58, 40, 8}),
            Edit(4058, {50, 56, 70, 12}),
            Label("E-Angle :", {8, 74, 40, 8}),
            Edit(4060, {50, 72, 70, 12}),
            Label("Grating Address :", {130, 42, 60, 8}),
            Edit(4046, {192, 40, 40, 12}),
            Label("Detector :", {8, 96, 40, 8}),
            Combo(27019, {50, 94, 60, 60}, {"Main", "Second"}),
            Label("Center :", {120, 96, 30, 8}),
            Edit(4059, {152, 94, 40, 12}),
            Check(6087, "Inv Spectr.", {196, 95, 56, 10}),
            Button(4051, "Save", {8, 120, 50, 14}),
            Button(4172, "Set as factory Settings", {64, 120, 90, 14}),
            Button(4173, "Restore factory Settings", {160, 120, 92, 14}),
            Button(static_cast<int>(IDOK), "OK", {200, 148, 50, 14}, BS_DEFPUSHBUTTON),
        };
        out.push_back(std::move(t));
    }
    // Shared by the laser page and the external lasers window. There is one row per label and the
    // id table has four rows, so at most four labels may be passed. A shorter list uses the first
    // ids again, which is allowed because the two are separate windows.
    auto laserRows = [](DialogTemplate& t, const std::vector<std::string>& labels) {
        // Columns: name, wavelength, presence box, notch.
        const int ids[4][4] = {{4183, 4041, 4182, 4198},
                               {4184, 4042, 4185, 4199},
                               {4186, 4043, 4187, 4200},
                               {4188, 4044, 4189, 4201}};
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Rows start at 8, 26, 44 and 62. Four rows end at 74, above the buttons at 88; three
            // end at 56, above the buttons at 70 in the lower window. The index is cast first so
            // that the sum is an int, as S expects.
            const int y = 8 + 18 * static_cast<int>(i);
            t.controls.push_back(Label(labels[i], {6, S(y + 2), 70, 8}));
            t.controls.push_back(Edit(ids[i][0], {78, S(y), 58, 12}));
            t.controls.push_back(Label("Wave Length :", {138, S(y + 2), 51, 8}));
            t.controls.push_back(Edit(ids[i][1], {190, S(y), 44, 12}));
            t.controls.push_back(Check(ids[i][2], "", {238, S(y + 1), 12, 10}));
            t.controls.push_back(Label("Notch :", {254, S(y + 2), 26, 8}));
            t.controls.push_back(Edit(ids[i][3], {282, S(y), 30, 12}));
        }
    };
    {
        DialogTemplate t = Page(kLaserTemplate, 320, 110);
        // The rows are added before the buttons, so the Tab key goes through the fields first.
        laserRows(t, {"Laser 1 (External) :", "Laser 2 :", "Laser 3 :", "Laser 4 (HeNe):"});
        t.controls.push_back(Button(4224, "more", {6, 88, 50, 14}));
        t.controls.push_back(Button(static_cast<int>(IDOK), "OK", {200, 88, 50, 14}, BS_DEFPUSHBUTTON));
        t.controls.push_back(Button(static_cast<int>(IDCANCEL), "Cancel", {256, 88, 50, 14}));
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kExternalLaserTemplate, 320, 92, "Dialog");
        // A window of its own, like the three-position calibration, so the child style is replaced
        // here too.
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        laserRows(t, {"External Laser 2 :", "External Laser 3 :", "External Laser 4 :"});
        t.controls.push_back(Button(static_cast<int>(IDOK), "OK", {200, 70, 50, 14}, BS_DEFPUSHBUTTON));
        t.controls.push_back(Button(static_cast<int>(IDCANCEL), "Cancel", {256, 70, 50, 14}));
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kFilterTemplate, 260, 200);
        // Both tables are indexed by the filter's number from 0, while the label shows it from 1.
        // The ids skip values (4191 is the first presence box, in the middle of the name ids), so
        // the pairs have to be kept together when a row is changed.
        const int names[9] = {4186, 4187, 4188, 4189, 4190, 4192, 4194, 4196, 4198};
        const int present[9] = {4191, 4200, 4201, 4202, 4203, 4204, 4205, 4206, 4207};
        t.controls.push_back(Label("Filter Name", {50, 4, 60, 8}));
        t.controls.push_back(Label("Present", {114, 4, 30, 8}));
        for (int i = 0; i < 9; ++i) {
            // Runs from 16 to 144 in steps of 16; the ninth row ends at 156, inside the page
            // height of 200.
            const int y = 16 + 16 * i;
            t.controls.push_back(Label("Filter " + std::to_string(i + 1), {6, S(y + 2), 40, 8}));
            t.controls.push_back(Edit(names[i], {50, S(y), 60, 12}));
            t.controls.push_back(Check(present[i], "", {118, S(y + 1), 12, 10}));
        }
        // The settings of the filter wheel, set in a second column to the right of the filter
        // names. Id and caption stand in one pair, so the order can be changed without separating
        // them.
        const std::pair<int, const char*> wheel[5] = {
            {4046, "Address"}, {4037, "Offset"}, {4038, "Koeff"}, {4047, "Speed"}, {4048, "Acceleration"}};
        for (int i = 0; i < 5; ++i) {
            // The step is 18 here against 16 for the filters, so the two columns do not line up
            // row by row. The last field starts at 88 and ends at 100, well above the buttons at
            // 176.
            const int y = 16 + 18 * i;
            t.controls.push_back(Label(wheel[i].second, {150, S(y + 2), 50, 8}));
            t.controls.push_back(Edit(wheel[i].first, {200, S(y), 50, 12}));
        }
        t.controls.push_back(Button(static_cast<int>(IDOK), "OK", {150, 176, 50, 14}, BS_DEFPUSHBUTTON));
        t.controls.push_back(Button(static_cast<int>(IDCANCEL), "Cancel", {204, 176, 50, 14}));
        out.push_back(std::move(t));
    }
    {
        DialogTemplate t = Page(kPolarizerTemplate, 320, 90);
        t.controls = {Label("White Lamp and Camera Polarizers", {6, 4, 200, 8}),
                      Label("Addr", {50, 18, 30, 8}),
                      Label("Speed", {84, 18, 30, 8}),
                      Label("Acc", {118, 18, 30, 8}),
                      Label("Koeff", {152, 18, 50, 8}),
                      Label("Present", {206, 18, 30, 8})};
        // Per row: address, speed, acceleration, coefficient, presence box and calibration button.
        // The button comes last although its id, 4200 or 4201, is the lowest of the row.
        const int rows[2][6] = {{4202, 4203, 4204, 4205, 4210, 4200}, {4206, 4207, 4208, 4209, 4211, 4201}};
        for (int i = 0; i < 2; ++i) {
            const int y = 30 + 18 * i;
            t.controls.push_back(Label(i == 0 ? "Lamp :" : "Camera :", {6, S(y + 2), 40, 8}));
            t.controls.push_back(Edit(rows[i][0], {50, S(y), 30, 12}));
            t.controls.push_back(Edit(rows[i][1], {84, S(y), 30, 12}));
            t.controls.push_back(Edit(rows[i][2], {118, S(y), 30, 12}));
            t.controls.push_back(Edit(rows[i][3], {152, S(y), 50, 12}));
            t.controls.push_back(Check(rows[i][4], "", {210, S(y + 1), 12, 10}));
            // One unit higher than the fields because the button is 14 high and they are 12: in
            // the first row it covers 29 to 43 and the fields 30 to 42, so their centres meet.
            t.controls.push_back(
                Button(rows[i][5], i == 0 ? "Calibrate Lamp" : "Calibrate Camera", {232, S(y - 1), 70, 14}));
        }
        t.controls.push_back(Button(static_cast<int>(IDOK), "OK", {200, 70, 50, 14}, BS_DEFPUSHBUTTON));
        t.controls.push_back(Button(static_cast<int>(IDCANCEL), "Cancel", {256, 70, 50, 14}));
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace qor::halcyon
