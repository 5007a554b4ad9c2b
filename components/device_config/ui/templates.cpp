// The wizard's dialog templates.
#include "templates.h"
#include "qor/os/dialog_builder.h"
#include "qor/ui/code_templates.h"

#include <map>

namespace zqdcui {

namespace {

namespace res = qor::os::res;
using K = res::ControlKind;

// Collects one dialog template. Each method appends a control and returns the builder, so a page
// reads as one chain in the order its controls are stored; the page function then hands out a copy
// of t.
struct Builder {
    res::DialogTemplate t;
    Builder(int id, const char* caption, int w, int h) {
        t.id = uint32_t(id);
        t.caption = caption;
        t.width = w;
        t.height = h;
    }
    // The common end of the helpers below. Each control gets WS_VISIBLE, so hiding is left to the
    // model's visible flags when the page is shown. A class name is needed only for a Custom
    // control, such as the list view of page 209.
    Builder& Add(int id, K kind, const char* text, res::DialogRect r, uint32_t style = 0,
                 const char* cls = "") {
        t.controls.push_back(
            qor::os::res::MakeControl(uint32_t(id), kind, text, r, style | res::WS_VISIBLE, cls));
        return *this;
    }
    Builder& Label(int id, const char* text, res::DialogRect r) { return Add(id, K::Static, text, r); }
    // Automatic horizontal scrolling is added to each edit, so text such as a long path is not
    // limited to the width of the box. Callers pass only the extra styles, for example
    // WS_DISABLED.
    Builder& Edit(int id, res::DialogRect r, uint32_t style = 0) {
        return Add(id, K::Edit, "", r, style | res::ES_AUTOHSCROLL);
    }
    // In a Win32 dialog template the height of a combo box counts its opened list, which is why
    // heights such as 95 reach over controls placed further down.
    Builder& Combo(int id, res::DialogRect r) { return Add(id, K::ComboBox, "", r, 3); }
    Builder& Radio(int id, const char* text, res::DialogRect r) {
        // The auto styles here and in Check let the control change its own state on a click; the
        // window code then just reads the state back into the model. A plain radio or check style
        // would leave the state unchanged.
        return Add(id, K::RadioButton, text, r, res::BS_AUTORADIOBUTTON);
    }
    Builder& Check(int id, const char* text, res::DialogRect r) {
        return Add(id, K::CheckBox, text, r, res::BS_AUTOCHECKBOX);
    }
    Builder& Group(int id, const char* text, res::DialogRect r) {
        // A group box is a Button by class, but its type is not among those the window code treats
        // as checks, so just its text, visibility and enabled state are updated.
        return Add(id, K::GroupBox, text, r, res::BS_GROUPBOX);
    }
    Builder& Button(int id, const char* text, res::DialogRect r, uint32_t style = 0) {
        return Add(id, K::Button, text, r, style);
    }
    Builder& List(int id, res::DialogRect r) { return Add(id, K::ListBox, "", r); }
};

// Shared by the labels and frames that no code addresses. A control whose text or visibility has
// to change needs an id of its own, because the model skips this one. Builder takes int ids, hence
// the cast.
constexpr int kStatic = int(res::IDC_STATIC);

// Builds both selection dialogs, 203 for the device type and 204 for the sub-type. They differ in
// the two prompts, in the list id (410 or 412) and in the hint 300, which only 203 has; the
// buttons have the same ids in both.
res::DialogTemplate TypeDialog(int id) {
    const bool sub = id == 204;
    Builder b(id, "Device Configuration", 332, 218);
    b.Label(7, "Vantrel", {7, 7, 60, 10})
        .Label(306, sub ? "Device sub-type" : "Device type", {20, 20, 200, 10})
        .Label(308, sub ? "Choose device sub-type." : "Choose device type", {30, 32, 200, 10})
        .Label(307, "", {0, 46, 332, 1})
        .List(sub ? 412 : 410, {60, 60, 212, 100});
    if (!sub) b.Label(300, "Click Cancel To End Device Configuration", {60, 166, 212, 10});
    // Back starts disabled, and that state is copied into the model when the window opens. Cancel
    // has the id 302 rather than the standard cancel id, so a click on it reaches the model, which
    // can ask before it ends.
    b.Button(303, "< &Back", {150, 197, 50, 14}, res::WS_DISABLED)
        .Button(301, "&Next >", {202, 197, 50, 14}, res::BS_DEFPUSHBUTTON)
        .Button(302, "Cancel", {272, 197, 50, 14});
    return b.t;
}

// One page for several kinds of device, so alternatives lie on top of each other: the radio
// buttons 284, 287, 288 and 310 all sit at 20,69, and the edit 407 and the combo box 273 share the
// place beside "Port Number". Which of them the user sees depends on the visible flags of the
// model.
res::DialogTemplate CommPage() {
    Builder b(206, "dw", 332, 175);
    // Edits 244 and 408 start disabled, so the user cannot type there unless the model enables
    // them. Edit 307, the config files path, lies over the area of 409 and 262, so these are
    // alternatives too.
    b.Label(kStatic, "Communications Parameters", {20, 7, 130, 8})
        .Label(281, "", {7, 18, 325, 1})
        .Group(kStatic, "Controller", {7, 22, 153, 113})
        .Label(kStatic, "Special Types", {15, 33, 70, 8})
        .Combo(217, {15, 43, 75, 95})
        .Label(kStatic, "ID", {115, 33, 35, 8})
        .Edit(244, {115, 43, 35, 12}, res::ES_RIGHT | res::WS_DISABLED)
        .Label(260, "Manufacturer", {20, 57, 65, 8})
        .Combo(261, {187, 121, 90, 39})
        .Group(283, "Make a Selection", {15, 58, 135, 50})
        .Radio(284, "Input 1", {20, 69, 39, 10})
        .Radio(285, "Input 2", {65, 68, 40, 10})
        .Radio(287, "Mono 1", {20, 69, 39, 10})
        .Radio(286, "Mono 2", {65, 68, 40, 10})
        .Radio(288, "Voltage", {20, 69, 40, 10})
        .Radio(289, "Current", {65, 68, 39, 10})
        .Radio(297, "Photon", {106, 68, 38, 10})
        .Radio(304, "Voltage", {23, 69, 40, 10})
        .Radio(305, "Current", {65, 68, 39, 10})
        .Radio(310, "Voltage", {20, 69, 39, 10})
        .Radio(309, "Current", {65, 68, 40, 10})
        .Group(301, "Select Input Type", {18, 81, 118, 22})
        .Radio(298, "Voltage", {23, 90, 40, 10})
        .Radio(299, "Current", {78, 90, 39, 10})
        .Label(303, "Static", {15, 83, 141, 51})
        .Label(272, "Channel", {15, 107, 35, 8})
        .Edit(409, {15, 117, 35, 12}, res::ES_RIGHT)
        .Label(263, "Base Units", {86, 107, 54, 8})
        .Combo(262, {83, 118, 67, 33})
        .Label(308, "Select the config files path", {18, 108, 138, 8})
        .Edit(307, {16, 116, 136, 14})
        .Label(kStatic, "Communications Type", {162, 49, 82, 8})
        .Combo(206, {247, 45, 57, 70})
        .Label(275, "Port Number", {186, 69, 58, 8})
        .Edit(407, {247, 66, 57, 12}, res::ES_RIGHT)
        .Combo(273, {247, 65, 57, 70})
        .Label(276, "Hardware identifier", {180, 87, 62, 10})
        .Edit(408, {247, 85, 57, 12}, res::WS_DISABLED)
        .Combo(274, {247, 103, 75, 78})
        .Check(271, "GPIB = 6   (ZUV)", {188, 105, 107, 10})
        .Check(258, "External Filter Wheel", {237, 130, 85, 9})
        .Group(kStatic, "Serial settings", {5, 141, 325, 34})
        .Label(kStatic, "Baud rate", {15, 150, 60, 8})
        .Combo(215, {15, 160, 75, 60})
        .Label(kStatic, "Stop bits", {91, 150, 64, 8})
        .Combo(214, {90, 160, 75, 75})
        .Label(kStatic, "Parity", {165, 150, 65, 8})
        .Combo(216, {165, 160, 75, 65})
        .Label(kStatic, "Data bits", {241, 150, 54, 8})
        .Edit(218, {240, 160, 75, 12}, res::ES_RIGHT);
    return b.t;
}

// Edit 405 is the only control with an id of its own, so it is the only one copied into the model
// from this template.
res::DialogTemplate GenPage() {
    Builder b(205, "General Information", 332, 166);
    b.Label(kStatic, "General Information", {20, 7, 120, 8})
        .Label(kStatic, "", {7, 18, 325, 1})
        .Label(kStatic, "Device Display Name", {40, 50, 100, 8})
        .Edit(405, {40, 62, 200, 14});
    return b.t;
}

// The summary is one multi-line edit, disabled so that the user can read but not change it; its
// text comes from the model.
res::DialogTemplate SummaryPage() {
    Builder b(208, "Summary", 332, 146);
    b.Label(kStatic, "Summary", {20, 7, 95, 8})
        .Label(kStatic, "", {7, 18, 325, 1})
        .Edit(413, {15, 25, 305, 115}, res::ES_MULTILINE | res::WS_DISABLED);
    return b.t;
}

// Control 270 is a list view, added with Add because no helper sets a class name. The window code
// looks up this very id to connect the header clicks, so both have to change together.
res::DialogTemplate MonoTypePage() {
    Builder b(209, "Monochromator Type", 332, 166);
    b.Label(kStatic, "Monochromator Type", {20, 7, 120, 8})
        .Label(kStatic, "", {7, 18, 325, 1})
        .Add(270, K::Custom, "", {15, 25, 305, 130}, 0, "SysListView32");
    return b.t;
}

res::DialogTemplate MonoAccPage() {
    Builder b(210, "Accessory information", 332, 175);
    b.Label(kStatic, "Accessory information", {20, 7, 120, 8})
        .Group(kStatic, "Gratings", {7, 18, 318, 62})
        .Label(kStatic, "grooves/mm", {15, 28, 60, 8})
        .Label(kStatic, "Blaze", {90, 28, 60, 8})
        .Label(kStatic, "Description", {165, 28, 60, 8});
    // Control ids by grating row, in the column order grooves, blaze, description. The first row
    // begins with 238 and not 229, so the ids cannot be computed from the row number.
    const int rows[3][3] = {{238, 230, 231}, {232, 233, 234}, {235, 236, 237}};
    // Rows are 13 units apart with edits 12 high: y is 38, 51 and 64, and the last row ends at 76,
    // inside the frame that ends at 80.
    for (int r = 0; r < 3; ++r) {
        b.Edit(rows[r][0], {15, 38 + 13 * r, 70, 12}, res::WS_DISABLED)
            .Edit(rows[r][1], {90, 38 + 13 * r, 70, 12}, res::WS_DISABLED)
            .Edit(rows[r][2], {165, 38 + 13 * r, 150, 12}, res::WS_DISABLED);
    }
    // Each slit check box is paired with the combo box of the next id, 222 with 223 up to 228 with
    // 229. Rows lie 19 units apart, and the mirror and shutter checks on the right use the same
    // four heights.
    b.Group(kStatic, "Slits", {7, 82, 200, 90})
        .Check(222, "Front Entrance", {15, 94, 80, 10})
        .Combo(223, {100, 93, 100, 80})
        .Check(224, "Side Entrance", {15, 113, 80, 10})
        .Combo(225, {100, 112, 100, 80})
        .Check(226, "Front Exit", {15, 132, 80, 10})
        .Combo(227, {100, 131, 100, 80})
        .Check(228, "Side Exit", {15, 151, 80, 10})
        .Combo(229, {100, 150, 100, 80})
        .Group(kStatic, "Mirrors and shutters", {212, 82, 113, 90})
        .Check(241, "Entrance Mirror", {220, 94, 100, 10})
        .Check(242, "Exit Mirror", {220, 113, 100, 10})
        .Check(239, "Front Entrance Shutter", {220, 132, 100, 10})
        .Check(240, "Side Entrance Shutter", {220, 151, 100, 10});
    return b.t;
}

// The filter list 245 is on the left and the fields of one filter on the right; Position starts
// disabled. Apply (252) and Cancel (259) belong to these fields, not to the sheet. Ids are unique
// only within a template: 289 is a combo box here but a radio button on page 206, and 253 is also
// used on page 402.
res::DialogTemplate FilterPage() {
    Builder b(211, "Device Configuration", 332, 158);
    b.Label(kStatic, "Filters on the filter wheel", {20, 7, 120, 8})
        .Label(kStatic, "Filter Wheel Type", {15, 22, 62, 8})
        .Combo(289, {79, 20, 80, 60})
        .List(245, {15, 38, 140, 110})
        .Group(kStatic, "Edit Filter Info", {162, 22, 163, 126})
        .Label(kStatic, "Position", {170, 34, 60, 8})
        .Edit(251, {240, 32, 40, 12}, res::WS_DISABLED)
        .Label(kStatic, "Description", {170, 50, 60, 8})
        .Edit(247, {240, 48, 80, 12})
        .Label(kStatic, "Min wavelength", {170, 66, 60, 8})
        .Edit(248, {240, 64, 60, 12})
        .Label(kStatic, "nm", {303, 66, 15, 8})
        .Label(kStatic, "Max wavelength", {170, 82, 60, 8})
        .Edit(250, {240, 80, 60, 12})
        .Label(kStatic, "nm", {303, 82, 15, 8})
        .Label(kStatic, "Extended Info", {170, 98, 60, 8})
        .Edit(253, {240, 96, 60, 12})
        .Button(252, "Apply", {190, 118, 50, 14})
        .Button(259, "Cancel", {250, 118, 50, 14})
        .Label(290, "Motor Number", {200, 7, 50, 8})
        .Edit(291, {255, 5, 30, 12});
    return b.t;
}

// Runs from top to bottom: the destination folder 257, the search folder 253 with Search (246),
// the results 294, and the source 265 with Copy (268). Edit 266 is disabled and just displays the
// controller type.
res::DialogTemplate TablePage() {
    Builder b(402, "CCD Table File Path Setup", 332, 175);
    b.Label(kStatic, "Selected Controller Type", {15, 7, 90, 8})
        .Edit(266, {110, 5, 100, 12}, res::WS_DISABLED)
        .Label(kStatic, "Table File Directory \n(Copy Destination)", {15, 22, 90, 16})
        .Edit(257, {110, 22, 210, 12})
        .Label(kStatic,
               "CCD Table Files Search Directory (To Install from CCD Installation CD, please insert the CD, "
               "select the "
               "CD Drive, and search for table files)",
               {15, 40, 305, 16})
        .Edit(253, {15, 58, 250, 12})
        .Button(246, "&Search", {270, 57, 50, 14})
        .Label(kStatic, "Results:", {15, 74, 60, 8})
        .List(294, {15, 84, 305, 60})
        .Label(kStatic, "Copy From:", {15, 152, 45, 8})
        .Edit(265, {60, 150, 205, 12})
        .Button(268, "&Copy", {270, 149, 50, 14});
    return b.t;
}

} // namespace

const res::DialogTemplate* Template(int id) {
    // All templates are built together on the first call and never changed, so a returned pointer
    // stays valid while the program runs. Being local to the function, the map is also ready for a
    // caller that runs during static initialisation.
    static const std::map<int, res::DialogTemplate> all = {
        {203, TypeDialog(203)}, {204, TypeDialog(204)}, {205, GenPage()},
        {206, CommPage()},      {208, SummaryPage()},   {209, MonoTypePage()},
        {210, MonoAccPage()},   {211, FilterPage()},    {402, TablePage()}};
    // The map is const, so an unknown id cannot add an empty entry; it gives null.
    const auto it = all.find(id);
    return it == all.end() ? nullptr : &it->second;
}

namespace {
// Turns a template id into a function without parameters. The result of Template is dereferenced
// unchecked, so Id has to be a key of the map above.
template <int Id> const res::DialogTemplate& Listed() {
    return *Template(Id);
}
} // namespace
// These nine ids repeat the keys of the map in Template. A new template needs an entry there and a
// line here.
QOR_CODE_TEMPLATE(Listed<203>);
QOR_CODE_TEMPLATE(Listed<204>);
QOR_CODE_TEMPLATE(Listed<205>);
QOR_CODE_TEMPLATE(Listed<206>);
QOR_CODE_TEMPLATE(Listed<208>);
QOR_CODE_TEMPLATE(Listed<209>);
QOR_CODE_TEMPLATE(Listed<210>);
QOR_CODE_TEMPLATE(Listed<211>);
QOR_CODE_TEMPLATE(Listed<402>);

} // namespace zqdcui
