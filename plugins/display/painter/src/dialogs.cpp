// Templates of the painters' property dialogs and the dialog base they share.
#include "dialogs.h"

#include "qor/os/dialog_builder.h"
#include "qor/ui/picture.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace res = os::res;

namespace {

// Last-step selector of PlaceWindow: OnInitDialog passes the restore value, DoDataExchange the
// save value after a successful exchange.
constexpr std::uint32_t kPlaceSave = 1, kPlaceRestore = 2;

// WS_TABSTOP is added to whatever style is asked for, so a control that must not take the focus
// has to overwrite its style afterwards, as Label and Picture do.
res::DialogControl Control(std::uint32_t id, res::ControlKind kind, std::string caption, int x, int y, int w,
                           int h, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(id, kind, std::move(caption), {x, y, w, h}, style | res::WS_TABSTOP);
}
// Setting the style to 0 removes the tab stop that Control added. Labels share the id IDC_STATIC,
// so one of them cannot be addressed by its id.
res::DialogControl Label(std::string text, int x, int y, int w) {
    res::DialogControl c = Control(res::IDC_STATIC, res::ControlKind::Static, std::move(text), x, y, w, 9);
    c.style = 0;
    return c;
}
res::DialogControl Check(std::uint32_t id, std::string text, int x, int y, int w = 60) {
    return Control(id, res::ControlKind::CheckBox, std::move(text), x, y, w, 10, res::BS_AUTOCHECKBOX);
}
// WS_GROUP opens a radio group, and the buttons that follow without it belong to the same group.
// Just the first button of a set may pass true, otherwise the set falls apart into groups that no
// longer exclude each other.
res::DialogControl Radio(std::uint32_t id, std::string text, int x, int y, bool first, int w = 60) {
    return Control(id, res::ControlKind::RadioButton, std::move(text), x, y, w, 10,
                   res::BS_AUTORADIOBUTTON | (first ? res::WS_GROUP : 0));
}
// A picture control: the module bitmap of that name, shown beside the button it illustrates.
res::DialogControl Picture(std::uint32_t id, std::string bitmap, int x, int y, int w = 32, int h = 16) {
    res::DialogControl c =
        Control(id, res::ControlKind::Static, std::move(bitmap), x, y, w, h, res::SS_BITMAP);
    // Replaces the style rather than adding to it, which drops the tab stop so that the keyboard
    // skips the picture.
    c.style = res::SS_BITMAP;
    return c;
}
res::DialogControl Edit(std::uint32_t id, int x, int y, int w = 60) {
    return Control(id, res::ControlKind::Edit, "", x, y, w, 12);
}
// The placeholder of a picker control: a push button whose text carries the value.
res::DialogControl Picker(std::uint32_t id, std::string label, int x, int y,
                          std::vector<res::DialogControl>& out) {
    // The label is appended here while the button is returned for the caller to append. In
    // c.push_back(Picker(..., c)) the argument is evaluated before the outer push_back runs, so
    // the label lands directly in front of its button.
    out.push_back(Label(std::move(label), x, y + 2, 40));
    return Control(id, res::ControlKind::Button, "", x + 42, y, 50, 14);
}
// CBS_DROPDOWNLIST limits the user to the listed items, so no free text can come back from the
// control.
res::DialogControl Combo(std::uint32_t id, int x, int y, std::vector<std::string> items, int w = 70) {
    res::DialogControl c = Control(id, res::ControlKind::ComboBox, "", x, y, w, 60, res::CBS_DROPDOWNLIST);
    c.items = std::move(items);
    return c;
}

// Leaves the control list empty. The size must be right from here on, because Buttons places its
// row from it.
res::DialogTemplate Template(std::uint32_t id, std::string name, std::string caption, int w, int h) {
    res::DialogTemplate t;
    t.id = id;
    t.name = std::move(name);
    t.caption = std::move(caption);
    t.width = w;
    t.height = h;
    return t;
}
// Places the row from the right and bottom edges, so the width and height must already be set. A
// width of 220 puts OK at 50, Cancel at 105 and Help at 160, each 50 wide, with 10 units left at
// the right.
void Buttons(res::DialogTemplate& t) {
    const int y = t.height - 20;
    t.controls.push_back(
        Control(res::IDOK, res::ControlKind::Button, "OK", t.width - 170, y, 50, 14, res::BS_DEFPUSHBUTTON));
    t.controls.push_back(
        Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", t.width - 115, y, 50, 14));
    t.controls.push_back(Control(res::IDHELP, res::ControlKind::Button, "Help", t.width - 60, y, 50, 14));
}

// Builds a table with one line per side and one column per property, then the pickers and
// fixed-grid fields below it. The last table line starts at 16 + 16 * 4 = 80, so the pickers at
// 100 stay clear of it.
res::DialogTemplate AxesTemplate() {
    res::DialogTemplate t = Template(kDlgAxes, "PAINTER.AXES", "Axes", 330, 210);
    auto& c = t.controls;
    const char* sides[5] = {"Top", "Left", "Bottom", "Right", "Intensity"};
    // Parallel arrays indexed by side. The ids of the fifth line do not continue the runs of the
    // first four, so they cannot be computed from the side number.
    const std::uint32_t edits[5] = {1001, 1002, 1003, 1004, 1017}, ticks[5] = {1005, 1006, 1007, 1008, 1018},
                        grids[4] = {1009, 1010, 1011, 1012}, values[5] = {1013, 1014, 1015, 1016, 1024},
                        titles[5] = {1020, 1021, 1022, 1023, 1025};
    c.push_back(Label("Label", 50, 4, 80));
    c.push_back(Label("Ticks", 140, 4, 30));
    c.push_back(Label("Grid", 172, 4, 30));
    c.push_back(Label("Values", 204, 4, 30));
    c.push_back(Label("Title", 236, 4, 30));
    for (int s = 0; s < 5; ++s) {
        const int y = 16 + 16 * s;
        c.push_back(Label(sides[s], 4, y + 2, 44));
        c.push_back(Edit(edits[s], 50, y, 84));
        c.push_back(Check(ticks[s], "", 144, y, 12));
        // The grids array has four entries because the intensity line has no grid box; without
        // this test the fifth pass would read beyond its end.
        if (s < 4) c.push_back(Check(grids[s], "", 176, y, 12));
        c.push_back(Check(values[s], "", 208, y, 12));
        c.push_back(Check(titles[s], "", 240, y, 12));
    }
    c.push_back(Picker(1053, "Frame", 4, 100, c));
    c.push_back(Picker(1054, "Grid", 4, 118, c));
    c.push_back(Picker(1055, "Sub grid", 4, 136, c));
    c.push_back(Picker(1058, "Ticks", 4, 154, c));
    c.push_back(Picker(1056, "Values", 110, 100, c));
    c.push_back(Picker(1057, "Titles", 110, 118, c));
    c.push_back(Check(1039, "3D Look", 110, 138));
    c.push_back(Check(1083, "Fix X grid to", 216, 100, 60));
    c.push_back(Edit(1082, 278, 99, 44));
    c.push_back(Check(1087, "Fix Y grid to", 216, 118, 60));
    c.push_back(Edit(1086, 278, 117, 44));
    Buttons(t);
    return t;
}

// The seven radio buttons stand around the box picture but form a single group, since only index 0
// carries WS_GROUP. Their captions are simply their indexes, 0 to 6.
res::DialogTemplate Axes3DTemplate() {
    res::DialogTemplate t = Template(kDlgAxes3D, "PAINTER.AXES3D", "Axes", 300, 190);
    auto& c = t.controls;
    c.push_back(Picture(1029, "PAINTER.AXES3D.BOX", 40, 20, 90, 70));
    // The order in this array, not the numeric order of the ids, decides the caption, the position
    // and the place of each button within the group. The three arrays must stay in step.
    const std::uint32_t radios[7] = {1031, 1032, 1043, 1044, 1035, 1036, 1045};
    const int rx[7] = {4, 4, 134, 134, 60, 20, 110}, ry[7] = {30, 70, 30, 70, 95, 8, 8};
    for (int i = 0; i < 7; ++i)
        c.push_back(Radio(radios[i], std::to_string(i), rx[i], ry[i], i == 0, 30));
    c.push_back(Label("Label", 170, 8, 40));
    c.push_back(Edit(1001, 170, 18, 120));
    c.push_back(Check(1005, "Ticks", 170, 36));
    c.push_back(Check(1006, "Values", 170, 48));
    c.push_back(Check(1008, "Label", 170, 60));
    c.push_back(Check(1080, "Box lines behind", 170, 72, 100));
    c.push_back(Picker(1053, "Frame", 4, 112, c));
    c.push_back(Picker(1058, "Ticks", 4, 130, c));
    c.push_back(Picker(1056, "Values", 110, 112, c));
    c.push_back(Picker(1057, "Labels", 110, 130, c));
    c.push_back(Control(1059, res::ControlKind::Button, "Swap X and Y", 210, 110, 80, 14));
    c.push_back(Control(1060, res::ControlKind::Button, "Re-center image", 210, 128, 80, 14));
    Buttons(t);
    return t;
}

// Control ids are unique only within one template: 1053 is the pen picker here, the frame picker
// in the axes dialogs and a picture in the 3-D image dialog. Code that handles an id has to know
// which dialog it serves.
res::DialogTemplate SpectrumTemplate() {
    res::DialogTemplate t = Template(kDlgSpectrum, "PAINTER.SPECTRUM", "Spectrum", 240, 110);
    auto& c = t.controls;
    // The three radio buttons are pushed one after another before any other control, so they stay
    // together in one group although their ids are not consecutive.
    c.push_back(Radio(1043, "Line", 4, 6, true, 40));
    c.push_back(Radio(1044, "Points", 4, 20, false, 40));
    c.push_back(Radio(1035, "Bars", 4, 34, false, 40));
    c.push_back(Picture(1007, "PAINTER.SPECTRUM.LINE", 46, 4, 32, 12));
    c.push_back(Picture(1006, "PAINTER.SPECTRUM.POINTS", 46, 18, 32, 12));
    c.push_back(Picture(1048, "PAINTER.SPECTRUM.BARS", 46, 32, 32, 12));
    c.push_back(Check(1077, "Use same style for all spectra", 4, 52, 140));
    c.push_back(Picker(1053, "Pen", 120, 6, c));
    c.push_back(Label("Point size", 120, 26, 40));
    c.push_back(Edit(1064, 162, 24, 40));
    Buttons(t);
    return t;
}

res::DialogTemplate SpectraTemplate() {
    res::DialogTemplate t = Template(kDlgSpectra, "PAINTER.SPECTRALIMAGE", "Spectra", 220, 90);
    auto& c = t.controls;
    c.push_back(Picker(1053, "Pen", 4, 6, c));
    c.push_back(Picker(1062, "Brush", 4, 24, c));
    c.push_back(Label("Show", 110, 8, 30));
    c.push_back(Combo(1076, 140, 6, {"Limits", "Auto", "All spectra"}));
    Buttons(t);
    return t;
}

// The position of a radio button within the group is the painter's mode itself, because
// ImageDialog exchanges the group as a number from 0 to 3. Reordering the modes would therefore
// change what a stored mode means.
res::DialogTemplate ImageTemplate() {
    res::DialogTemplate t = Template(kDlgImage, "PAINTER.IMAGE", "Image", 220, 100);
    auto& c = t.controls;
    c.push_back(Picker(1060, "Colour", 4, 6, c));
    const char* modes[4] = {"Blocks", "Rows", "Columns", "Smooth"};
    const char* pictures[4] = {"PAINTER.IMAGE.BLOCKS", "PAINTER.IMAGE.ROWS", "PAINTER.IMAGE.COLUMNS",
                               "PAINTER.IMAGE.SMOOTH"};
    // The picture ids do not run in the order of the modes: Blocks has 1044 and Rows 1043. Each
    // picture is tied to its button by the shared index alone.
    const std::uint32_t radios[4] = {1062, 1063, 1064, 1065}, pictureIds[4] = {1044, 1043, 1046, 1045};
    for (int i = 0; i < 4; ++i) {
        c.push_back(Radio(radios[i], modes[i], 110, 6 + 14 * i, i == 0, 50));
        c.push_back(Picture(pictureIds[i], pictures[i], 162, 4 + 14 * i, 32, 12));
    }
    Buttons(t);
    return t;
}

// Lines and Surface exclude each other, while the three gradation boxes are independent and can be
// combined; Image3DDialog stores them as separate bits of the mode.
res::DialogTemplate Image3DTemplate() {
    res::DialogTemplate t = Template(kDlgImage3D, "PAINTER.IMAGE3D", "Image 3D", 230, 100);
    auto& c = t.controls;
    c.push_back(Picker(1060, "Pen", 4, 6, c));
    c.push_back(Picker(1061, "Fill", 4, 24, c));
    c.push_back(Radio(1074, "Lines", 110, 6, true, 50));
    c.push_back(Radio(1075, "Surface", 110, 20, false, 50));
    c.push_back(Picture(1055, "PAINTER.IMAGE3D.LINES", 162, 4, 32, 12));
    c.push_back(Picture(1053, "PAINTER.IMAGE3D.SURFACE", 162, 18, 32, 12));
    c.push_back(Label("Gradation", 110, 38, 40));
    c.push_back(Check(1071, "X", 150, 38, 20));
    c.push_back(Check(1072, "Y", 172, 38, 20));
    c.push_back(Check(1073, "Z", 194, 38, 20));
    Buttons(t);
    return t;
}

// The check boxes 1063 to 1066 stand for the mode bits 0x1, 0x2, 0x4 and 0x8 in ImpositionDialog,
// and 1068 stands for 0x10. The id 1067 in between is the font picker.
res::DialogTemplate ImpositionTemplate() {
    res::DialogTemplate t = Template(kDlgImposition, "PAINTER.IMPOSITION", "Imposition", 220, 110);
    auto& c = t.controls;
    c.push_back(Check(1063, "Show data limits", 4, 6, 100));
    c.push_back(Check(1064, "Show data points", 4, 20, 100));
    c.push_back(Check(1065, "Show data name", 4, 34, 100));
    c.push_back(Check(1066, "Show index", 4, 48, 100));
    c.push_back(Check(1068, "Overlay images", 4, 62, 100));
    c.push_back(Picker(1067, "Font", 110, 6, c));
    Buttons(t);
    return t;
}

res::DialogTemplate PointerTemplate() {
    res::DialogTemplate t = Template(kDlgPointer, "PAINTER.POINTER", "Pointer", 240, 120);
    auto& c = t.controls;
    c.push_back(Label("Style", 4, 8, 30));
    // The combo box starts without items in the template, unlike the one in the spectra dialog.
    c.push_back(Combo(1032, 36, 6, {}));
    c.push_back(Picker(1053, "Selected", 4, 26, c));
    c.push_back(Picker(1054, "Deselected", 4, 44, c));
    c.push_back(Check(1005, "Transparent", 120, 6, 110));
    c.push_back(Check(1081, "Fixed width", 120, 20, 110));
    c.push_back(Check(1064, "Allow selected points", 120, 34, 110));
    c.push_back(Check(1065, "Add position to custom info", 120, 48, 110));
    Buttons(t);
    return t;
}

res::DialogTemplate ScaleBarTemplate() {
    res::DialogTemplate t = Template(kDlgScaleBar, "PAINTER.SCALEBAR", "Scale Bar", 220, 80);
    auto& c = t.controls;
    c.push_back(Picker(1068, "Pen", 4, 6, c));
    c.push_back(Picker(1061, "Fill", 4, 24, c));
    c.push_back(Picker(1067, "Font", 110, 6, c));
    c.push_back(Picker(1060, "Colour", 110, 24, c));
    Buttons(t);
    return t;
}

res::DialogTemplate LegendTemplate() {
    res::DialogTemplate t = Template(kDlgLegend, "PAINTER.LEGENDA", "Legend", 220, 80);
    auto& c = t.controls;
    c.push_back(Picker(1068, "Frame", 4, 6, c));
    c.push_back(Picker(1069, "Text", 4, 24, c));
    // Single and Multi are check boxes rather than radio buttons, so both or neither can be set.
    c.push_back(Check(1079, "Single", 110, 6));
    c.push_back(Check(1078, "Multi", 110, 20));
    Buttons(t);
    return t;
}

} // namespace

// Builds every template anew on each call and hands the list over by value. A new template
// function must be added here as well, or its dialog will be absent from the result.
std::vector<res::DialogTemplate> PainterDialogTemplates() {
    return {AxesTemplate(),     Axes3DTemplate(),  SpectrumTemplate(),   SpectraTemplate(),
            ImageTemplate(),    Image3DTemplate(), ImpositionTemplate(), PointerTemplate(),
            ScaleBarTemplate(), LegendTemplate()};
}

// The painter is kept as a plain pointer and must outlive the dialog. The help topic is copied
// into a string, so it must not be null but need not stay alive.
PainterDialog::PainterDialog(IQorObject* painter, std::uint32_t templateId, const char* helpTopic,
                             QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), templateId, parent), painter_(painter), help_(helpTopic) {}

// The placement is restored with the same painter and topic name that DoDataExchange later saves
// it with, so both calls must keep using the same pair. The pictures are loaded before the base
// class initialises the dialog.
bool PainterDialog::OnInitDialog() {
    sdk::Kernel()->PlaceWindow(painter_, ui::toHandle(window()), kPlaceRestore, help_.c_str());
    ui::LoadDialogPictures(*this, static_cast<os::HMODULE>(sdk::ThisModule()));
    return ui::Dialog::OnInitDialog();
}

// Runs for loading and for saving. The derived Exchange comes first so that a failed field is
// known before anything is recorded: only a saving pass without failure counts the settings as
// changed and stores the placement.
void PainterDialog::DoDataExchange(ui::DataExchange& dx) {
    Exchange(dx);
    if (dx.saving() && !dx.failed()) {
        InfoBlock* info = nullptr; // changed: the kernel stores the painter's settings at exit
        if (painter_ && Succeeded(painter_->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            ++info->words[0];
        sdk::Kernel()->PlaceWindow(painter_, ui::toHandle(window()), kPlaceSave, help_.c_str());
    }
}

// A click on Help is consumed here and leaves the dialog open; all other commands, OK and Cancel
// among them, go on to the base class.
bool PainterDialog::OnCommand(int id, int notifyCode) {
    if (id == int(res::IDHELP) && notifyCode == ui::BN_CLICKED) {
        sdk::Kernel()->ShowHelp(0, help_.c_str(), 0, 0);
        return true;
    }
    return ui::Dialog::OnCommand(id, notifyCode);
}

// Without a registered "Picker" object the call returns quietly and the value keeps what it had,
// so PickPen and PickBrush then write back an unchanged setting. The cast relies on that object
// being an IQorPicker.
void PainterDialog::Pick(ui::DataExchange& dx, int id, std::uint32_t kind, void* value,
                         std::uint32_t* extra) {
    IQorObject* picker = nullptr;
    if (Failed(sdk::Kernel()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) || !picker) return;
    static_cast<IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), id, kind, value, 1, extra);
}

// The picker works on a LOGPEN copy. The record is replaced only in the saving pass, so loading
// the dialog cannot alter the painter's pen.
void PainterDialog::PickPen(ui::DataExchange& dx, int id, Record16& pen) {
    LOGPEN p = PenOf(pen);
    Pick(dx, id, kPickPen, &p);
    if (dx.saving()) pen = RecordOf(p);
}

// Same copy scheme as PickPen, with the fields written one by one: v[0] is the style, v[1] the
// colour and v[2] the hatch.
void PainterDialog::PickBrush(ui::DataExchange& dx, int id, Record12& brush) {
    LOGBRUSH b = BrushOf(brush);
    Pick(dx, id, kPickBrush, &b);
    if (dx.saving())
        brush.v[0] = std::int32_t(b.lbStyle), brush.v[1] = std::int32_t(b.lbColor),
        brush.v[2] = std::int32_t(b.lbHatch);
}

// A mask of several bits shows as checked as soon as one of them is set, and saving sets or clears
// them together. Other bits survive: 0xA with bit 0x2 unchecked becomes 0x8.
void PainterDialog::CheckBit(ui::DataExchange& dx, int id, std::uint32_t& word, std::uint32_t bit) {
    int v = (word & bit) ? 1 : 0;
    dx.Check(id, v);
    if (dx.saving()) word = v ? (word | bit) : (word & ~bit);
}

int RunPainterDialog(PainterDialog& dialog) {
    return dialog.DoModal();
}

} // namespace qor::painters
