// The visualization module's dialogs: the pane templates, "Format and Scale" and "Colors".
#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commander.h"
#include "qor/display/bitmap.h"
#include "qor/display/data_access.h"
#include "qor/display/display.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/resources.h"
#include "qor/ui/window.h"

namespace qor::display {

namespace res = os::res;

namespace {

// What PlaceWindow is asked to do: 0 when a dialog opens, 1 after its values have been stored.
constexpr std::uint32_t kPlaceRestore = 0, kPlaceSave = 1;
constexpr std::uint32_t kHelp = 3; // the Help button of both dialogs

// All controls of the templates are made through this, with position and size in the template's
// own units.
res::DialogControl Control(std::uint32_t id, res::ControlKind kind, std::string caption, int x, int y, int w,
                           int h, std::uint32_t style = 0) {
    return qor::os::res::MakeControl(id, kind, std::move(caption), {x, y, w, h}, style);
}
res::DialogControl Label(std::uint32_t id, std::string text, int x, int y, int w) {
    return Control(id, res::ControlKind::Static, std::move(text), x, y, w, 9);
}
res::DialogControl Check(std::uint32_t id, std::string text, int x, int y, int w = 40) {
    return Control(id, res::ControlKind::CheckBox, std::move(text), x, y, w, 10,
                   res::BS_AUTOCHECKBOX | res::WS_TABSTOP);
}
// The first button of a set carries WS_GROUP, which opens a new radio group. The data exchange
// names a group by this first button and counts positions from it.
res::DialogControl Radio(std::uint32_t id, std::string text, int x, int y, bool first, int w = 24) {
    return Control(id, res::ControlKind::RadioButton, std::move(text), x, y, w, 12,
                   res::BS_AUTORADIOBUTTON | res::WS_TABSTOP | (first ? res::WS_GROUP : 0));
}
// Places the row from the right and bottom edges, so the template's size must be set before. For
// the 239 by 217 format dialog OK, Cancel and Help start at x = 74, 129 and 184, all at y = 199.
void Buttons(res::DialogTemplate& t) {
    const int y = t.height - 18;
    t.controls.push_back(Control(res::IDOK, res::ControlKind::Button, "OK", t.width - 165, y, 50, 14,
                                 res::BS_DEFPUSHBUTTON | res::WS_TABSTOP | res::WS_GROUP));
    t.controls.push_back(
        Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", t.width - 110, y, 50, 14));
    t.controls.push_back(Control(kHelp, res::ControlKind::Button, "Help", t.width - 55, y, 50, 14));
}
res::DialogTemplate Template(std::uint32_t id, std::string caption, int w, int h) {
    res::DialogTemplate t;
    t.id = id;
    t.caption = std::move(caption);
    t.width = w, t.height = h;
    return t;
}

// Lays out the format dialog. Several control ids run in step with loops in
// CFormatDialog::DoDataExchange, so ids and row order here cannot be changed alone.
res::DialogTemplate FormatTemplate() {
    res::DialogTemplate t = Template(21001, "Format and Scale", 239, 217);
    auto& c = t.controls;
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::GroupBox, "Style", 4, 2, 231, 92));
    c.push_back(Label(res::IDC_STATIC, "Internal", 10, 14, 40));
    // The two brush buttons have no caption; the picker works on them by their ids, 21031 and
    // 21032.
    c.push_back(Control(21031, res::ControlKind::Button, "", 52, 12, 60, 14));
    c.push_back(Label(res::IDC_STATIC, "External", 120, 14, 40));
    c.push_back(Control(21032, res::ControlKind::Button, "", 162, 12, 60, 14));
    c.push_back(Label(res::IDC_STATIC, "Mode", 10, 32, 40));
    res::DialogControl mode = Control(21015, res::ControlKind::ComboBox, "", 52, 30, 60, 80,
                                      res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    // The position of an item is the display mode stored in the flags, so the order is part of the
    // meaning. CFormatDialog removes the items that do not suit the data before it uses the
    // positions.
    mode.items = {"Single", "Overlay", "Tile", "Projection", "Trace", "Stack"};
    c.push_back(mode);
    c.push_back(Label(res::IDC_STATIC, "Dimension", 120, 32, 40));
    res::DialogControl dim = Control(21034, res::ControlKind::ComboBox, "", 162, 30, 60, 60,
                                     res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    // The position is the area's view number: 0 for 1D, 1 for 2D, 2 for 3D.
    dim.items = {"1D", "2D", "3D"};
    c.push_back(dim);
    c.push_back(Check(21038, "Use scroll bars", 10, 48, 100));
    c.push_back(Check(21039, "Always show scroll bars", 120, 48, 110));
    c.push_back(Check(21040, "One data per view", 10, 62, 100));
    c.push_back(Check(21041, "Preserve scale ratio", 120, 62, 110));
    c.push_back(Check(21042, "Use data only with the same X axis", 10, 76, 200));
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::GroupBox, "Scale", 4, 98, 231, 96));
    const char* heads[] = {"From", "To", "Freeze", "Auto", "Rel", "Log"};
    const int xs[] = {38, 88, 140, 164, 188, 212};
    for (int i = 0; i < 6; ++i)
        c.push_back(Label(res::IDC_STATIC, heads[i], xs[i], 110, i < 2 ? 30 : i < 5 ? 24 : 22)); // its column
    const char* rows[] = {"Hor", "Ver", "Intens"};
    // Each column has its own run of ids and the row is added to it, so the intensity row, i = 2,
    // has 21021, 21002, 21005, 21008, 21011, 21014 and 21030. These are the ids that CFormatDialog
    // hides for a one-dimensional view.
    for (int i = 0; i < 3; ++i) {
        const int y = 124 + 20 * i;
        c.push_back(Label(std::uint32_t(21019 + i), rows[i], 10, y + 2, 26));
        c.push_back(
            Control(std::uint32_t(21000 + i), res::ControlKind::Edit, "", 38, y, 46, 12, res::WS_TABSTOP));
        c.push_back(
            Control(std::uint32_t(21003 + i), res::ControlKind::Edit, "", 88, y, 46, 12, res::WS_TABSTOP));
        c.push_back(Check(std::uint32_t(21006 + i), "", 144, y, 12));
        c.push_back(Check(std::uint32_t(21009 + i), "", 168, y, 12));
        c.push_back(Check(std::uint32_t(21012 + i), "", 192, y, 12));
        c.push_back(Check(std::uint32_t(21028 + i), "", 216, y, 12));
    }
    Buttons(t);
    return t;
}

// Lays out the colours dialog. The template id 21034 is also used for one of its sliders; the two
// do not clash, as one names a dialog and the other a control within it.
res::DialogTemplate ColorsTemplate() {
    res::DialogTemplate t = Template(21034, "Colors", 234, 126);
    auto& c = t.controls;
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::GroupBox, "Colors", 4, 2, 50, 82));
    // The four ids are consecutive because CColorsDialog maps 21006 + b to bit b of the first
    // palette word.
    c.push_back(Check(21006, "Red", 10, 14));
    c.push_back(Check(21007, "Green", 10, 30));
    c.push_back(Check(21008, "Blue", 10, 46));
    c.push_back(Check(21009, "Neg", 10, 62));
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::GroupBox, "Palette", 58, 2, 80, 82));
    // The order counts, not the numbers: the place in this list is the palette type that gets
    // stored. It must agree with kPaletteRadios, which supplies the pictures and recognises the
    // clicks.
    const std::uint32_t types[12] = {21036, 21041, 21042, 21043, 21045, 21046,
                                     21047, 21048, 21049, 21050, 21051, 21052};
    // Three radio buttons to a row: i = 4 falls in column 1 of row 1, at x = 87 and y = 30. Only
    // the first opens the group.
    for (int i = 0; i < 12; ++i)
        c.push_back(Radio(types[i], "", 62 + 25 * (i % 3), 12 + 18 * (i / 3), i == 0));
    c.push_back(Control(res::IDC_STATIC, res::ControlKind::GroupBox, "Contrast/Brightness", 142, 2, 88, 100));
    c.push_back(Control(21018, res::ControlKind::Static, "", 146, 14, 16, 16, res::SS_BITMAP));
    c.push_back(Control(21034, res::ControlKind::Custom, "", 164, 14, 62, 14, res::WS_TABSTOP));
    c.back().className = "msctls_trackbar32";
    c.push_back(Control(21016, res::ControlKind::Static, "", 146, 34, 16, 16, res::SS_BITMAP));
    c.push_back(Control(21035, res::ControlKind::Custom, "", 164, 34, 62, 14, res::WS_TABSTOP));
    c.back().className = "msctls_trackbar32";
    // "All" opens a second group, so the choice of channel is independent of the palette.
    // Positions 0 to 3 are the channel numbers used to find the slider values.
    c.push_back(Radio(21044, "All", 146, 56, true, 26));
    c.push_back(Radio(21053, "R", 174, 56, false, 18));
    c.push_back(Radio(21054, "G", 194, 56, false, 18));
    c.push_back(Radio(21055, "B", 212, 56, false, 18));
    // WS_GROUP on this button ends the channel group, so it is not counted among the radio
    // buttons.
    c.push_back(
        Control(21056, res::ControlKind::Button, "", 146, 74, 20, 20, res::WS_TABSTOP | res::WS_GROUP));
    Buttons(t);
    return t;
}

// An unchecked cast: the dialogs must be given an area and no other kind of object.
IQorArea* Area(IQorObject* o) {
    return static_cast<IQorArea*>(o);
}

// ---- Format and Scale --------------------------------------------------------------------------

class CFormatDialog : public ui::Dialog {
public:
    explicit CFormatDialog(IQorObject* area)
        : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 21001), area_(area) {}

    // Handles the dependent check box and Help; anything else, such as OK and Cancel, goes to the
    // base class.
    bool OnCommand(int id, int code) override {
        if (id == 21038 && code == ui::BN_CLICKED) {
            // "Always show scroll bars" has a meaning only while scroll bars are in use, so it
            // follows the box above it. DoDataExchange sets the same state after filling the
            // controls.
            ui::EnableWindow(GetDlgItem(21039), ui::IsDlgButtonChecked(window(), 21038) != 0);
            return true;
        }
        if (id == int(kHelp)) {
            sdk::Kernel()->ShowHelp(0, "Format and Scale", 0, 0);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    // Fits the controls to the area before the base class takes over: the window's place, the
    // modes and dimensions the data allows, and the rows the view has.
    bool OnInitDialog() override {
        sdk::Kernel()->PlaceWindow(area_, ui::toHandle(window()), kPlaceRestore, "DialogFormat");
        std::int32_t view = 0;
        Area(area_)->GetAreaState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &view);
        // Needed before the first exchange, which uses it to translate between list positions and
        // display modes.
        dims_ = DataDims();
        QWidget* mode = GetDlgItem(21015);
        QWidget* dim = GetDlgItem(21034);
        // Items are found by their text, so earlier removals that shift positions do no harm. An
        // item that is not there is skipped.
        auto remove = [](QWidget* box, const char* text) {
            const int i = ui::FindStringExact(box, text);
            if (i >= 0) ui::DeleteItem(box, i);
        };
        if (dims_ <= 1) {
            // No data counts as one-dimensional. Taking out Projection and Trace moves Stack from
            // position 5 to 3, which DoDataExchange allows for. For data of more dimensions only
            // the last item goes, so positions 0 to 4 keep their modes.
            remove(dim, "2D"), remove(dim, "3D"), remove(mode, "Projection"), remove(mode, "Trace");
        } else {
            remove(mode, "Stack");
        }
        // A one-dimensional view has no intensity axis, so that whole row disappears.
        if (view == 0)
            for (int id : {21002, 21005, 21008, 21011, 21014, 21030, 21021})
                ui::ShowWindow(GetDlgItem(id), false);
        return ui::Dialog::OnInitDialog();
    }

    // Runs in both directions: it fills the controls from the area, or reads them back. Everything
    // is read into local copies first, and the area is written only past the check for errors, so
    // a bad entry leaves the area as it was.
    void DoDataExchange(ui::DataExchange& dx) override {
        IHostKernel* k = sdk::Kernel();
        std::uint32_t *fm = nullptr, *sm = nullptr;
        std::int32_t view = 0;
        Area(area_)->GetAreaState(&fm, &sm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &view);
        double *lo = nullptr, *hi = nullptr;
        k->GetParam(area_, "ScaleMinz", &lo, PARAM_DOUBLE, nullptr, nullptr, 0);
        k->GetParam(area_, "ScaleMaxz", &hi, PARAM_DOUBLE, nullptr, nullptr, 0);
        // All four arrays are needed for either direction; without one of them nothing is
        // exchanged.
        if (!fm || !sm || !lo || !hi) return;
        double from[3], to[3];
        std::uint32_t scale[3];
        for (int i = 0; i < 3; ++i) {
            // In a one-dimensional view with y limits 0 and 10 the From field shows 10 and To
            // shows 0. The same test further down turns them back before they are stored.
            const bool flip = view == 0 && i == 1; // the y axis keeps its top value first
            from[i] = flip ? hi[i] : lo[i], to[i] = flip ? lo[i] : hi[i];
            scale[i] = sm[i];
            for (auto [id, v] : {std::pair{21000 + i, &from[i]}, std::pair{21003 + i, &to[i]}}) {
                if (dx.saving()) {
                    dx.Text(id, *v);
                } else {
                    char text[64];
                    std::snprintf(text, sizeof text, "%g", *v);
                    ui::SetDlgItemText(window(), id, text);
                }
                // The first field that cannot be read ends the exchange, before any change to the
                // area.
                if (dx.failed()) return;
            }
            // The bits and the ids stand in the same order: freeze, auto, relative, logarithmic.
            const std::uint32_t bits[4] = {SCALE_FREEZE, SCALE_AUTO, SCALE_REL, SCALE_LOG};
            const int ids[4] = {21006 + i, 21009 + i, 21012 + i, 21028 + i};
            for (int b = 0; b < 4; ++b) {
                bool on = scale[i] & bits[b];
                dx.Check(ids[b], on);
                // Changes just the bit of this box, so scale flags without a control here survive
                // the dialog.
                scale[i] = on ? scale[i] | bits[b] : scale[i] & ~bits[b];
            }
        }
        // display mode: with one-dimensional data position 3 is the stack
        std::uint32_t m = *fm & DISPLAY_MODE_MASK;
        // With one-dimensional data the mode DISPLAY_STACK is shown at position 3 and position 3
        // is read back as DISPLAY_STACK; other modes are their own positions.
        int pos = (dims_ < 2 && m == DISPLAY_STACK) ? 3 : int(m);
        dx.CBIndex(21015, pos);
        if (dims_ < 2 && pos == 3) pos = int(DISPLAY_STACK);
        // brushes through the picker, when there is one
        Record12* brush = nullptr;
        k->GetParam(area_, "Brush", &brush, PARAM_RECORD12, nullptr, nullptr, 0);
        LOGBRUSH brushes[2];
        IQorObject* picker = nullptr;
        // The picker is optional. Without it, or without the area's brushes, the dialog works and
        // the brushes stay as they are.
        if (brush && Succeeded(k->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) && picker) {
            for (int b = 0; b < 2; ++b) {
                brushes[b].lbStyle = os::UINT(brush[b].v[0]), brushes[b].lbColor = COLORREF(brush[b].v[1]),
                brushes[b].lbHatch = os::DWORD(brush[b].v[2]);
            }
            // The order is crossed: "Internal", 21031, edits the second brush and "External",
            // 21032, the first.
            static_cast<IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), 21031, 2, &brushes[1], 1,
                                                       nullptr);
            static_cast<IQorPicker*>(picker)->Exchange(&dx, ui::toHandle(window()), 21032, 2, &brushes[0], 1,
                                                       nullptr);
        } else {
            // From here on a picker that is not null means that both brushes were filled, and the
            // save below relies on that.
            picker = nullptr;
        }
        std::uint32_t flags = *fm;
        const std::uint32_t fbits[5] = {FUNCMODE_SCROLLBARS, FUNCMODE_ALWAYS_SCROLLBARS, FUNCMODE_ONE_DATA,
                                        FUNCMODE_KEEP_RATIO, FUNCMODE_SAME_X};
        // Box 21038 + b belongs to entry b of the flag list. The bits are changed in a copy that
        // is stored only on saving.
        for (int b = 0; b < 5; ++b) {
            bool on = flags & fbits[b];
            dx.Check(21038 + b, on);
            flags = on ? flags | fbits[b] : flags & ~fbits[b];
        }
        // A view that is not set shows as the first item.
        int dimension = std::max(0, view);
        dx.CBIndex(21034, dimension);
        ui::EnableWindow(GetDlgItem(21039), ui::IsDlgButtonChecked(window(), 21038) != 0);
        // Loading ends here, and so does a save in which something could not be read.
        if (!dx.saving() || dx.failed()) return;
        // saved: everything read without an error takes effect at once
        for (int i = 0; i < 3; ++i) {
            const bool flip = view == 0 && i == 1;
            lo[i] = flip ? to[i] : from[i], hi[i] = flip ? from[i] : to[i];
            sm[i] = scale[i];
        }
        // No selection in the mode list gives a negative position, and the mode then stays as it
        // was.
        if (pos >= 0) flags = (flags & ~DISPLAY_MODE_MASK) | std::uint32_t(pos);
        *fm = flags;
        if (picker)
            for (int b = 0; b < 2; ++b)
                brush[b].v[0] = std::int32_t(brushes[b].lbStyle),
                brush[b].v[1] = std::int32_t(brushes[b].lbColor),
                brush[b].v[2] = std::int32_t(brushes[b].lbHatch);
        std::int32_t* dir = nullptr;
        // The five direction entries are cleared, because the limits just stored may run the other
        // way than before.
        if (Succeeded(k->GetParam(area_, "ScaleDir", &dir, PARAM_INT32, nullptr, nullptr, 0)) && dir)
            std::fill(dir, dir + 5, 0);
        // An unchanged dimension needs only an update. A changed one clears the limits of axes 1
        // and 2, including those just typed, before the view is switched; the horizontal limits
        // stay.
        if (dimension < 0 || dimension == view) {
            k->UpdateObject(area_, 1, nullptr);
        } else {
            lo[1] = hi[1] = lo[2] = hi[2] = 0;
            Area(area_)->SetViewDimension(0, dimension);
        }
        // The window's place is stored only after a save that went through, not on Cancel.
        k->PlaceWindow(area_, ui::toHandle(window()), kPlaceSave, "DialogFormat");
    }

private:
    // The number of dimensions of the active data, or 0 when there is none or its sizes cannot be
    // had.
    int DataDims() const {
        IQorObject* data = nullptr;
        std::vector<std::int32_t> sizes;
        if (Succeeded(Area(area_)->GetActiveData(&data)) && data && Dims(data, sizes))
            return int(sizes.size());
        return 0;
    }
    IQorObject* area_;
    int dims_ = 0;
};

// ---- Colors ------------------------------------------------------------------------------------

const std::uint32_t kPaletteRadios[12] = {21036, 21041, 21042, 21043, 21045, 21046,
                                          21047, 21048, 21049, 21050, 21051, 21052};
// Runs parallel to kPaletteRadios: entry i is the picture on radio button i, so the two lists must
// be changed together.
const std::uint32_t kPaletteBitmaps[12] = {21019, 21011, 21012, 21014, 21017, 21007,
                                           21009, 21013, 21018, 21008, 21016, 21010};

// Unlike the format dialog this one writes to the palette with every click and slider move, and
// the area redraws at once. Undoing on Cancel is therefore left to the caller, as
// AreaCommander::OnCommand does with its copy.
class CColorsDialog : public ui::Dialog {
public:
    explicit CColorsDialog(IQorObject* area)
        : ui::Dialog(static_cast<os::HMODULE>(sdk::ThisModule()), 21034), area_(area) {}

    bool OnCommand(int id, int code) override {
        // Filling the controls can send notifications back here; they are swallowed so that
        // half-filled controls are not read as the user's input.
        if (exchanging_) return true;
        if (id == int(kHelp)) {
            sdk::Kernel()->ShowHelp(0, "Palette", 0, 0);
            return true;
        }
        if (id == 21056) {
            // The first exchange sees the flag and stores 50 for both values; the second shows
            // them on the sliders.
            reset_ = true;
            UpdateData(true);
            UpdateData(false);
            return true;
        }
        if (id == 21044 || (id >= 21053 && id <= 21055)) {
            // The first exchange stores the sliders under the old channel and then takes over the
            // new one; the second loads the new channel's values into the sliders. The other way
            // round, the old channel's values would land in the new one.
            UpdateData(true);
            UpdateData(false);
            return true;
        }
        if ((id >= 21006 && id <= 21009) || std::find(std::begin(kPaletteRadios), std::end(kPaletteRadios),
                                                      std::uint32_t(id)) != std::end(kPaletteRadios)) {
            // Colour bits and palette type do not affect the sliders, so saving is enough and
            // nothing is reloaded.
            UpdateData(true);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    // Notifications the dialog causes itself while it fills its controls are ignored.
    void OnHScroll(int, int) override {
        if (!exchanging_) UpdateData(true);
    }

    bool OnInitDialog() override {
        const auto module = static_cast<os::HMODULE>(sdk::ThisModule());
        for (int i = 0; i < 12; ++i)
            if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(int(kPaletteRadios[i])))) {
                const ui::Bitmap pic = ui::LoadBitmap(module, kPaletteBitmaps[i], true);
                // A button whose picture cannot be loaded is left without an icon.
                if (!pic.isNull()) {
                    b->setIcon(QIcon(QPixmap::fromImage(pic.image())));
                    b->setIconSize(QSize(pic.width(), pic.height()));
                }
            }
        ui::SetPicture(GetDlgItem(21018), ui::LoadBitmap(module, 21021u, true));
        ui::SetPicture(GetDlgItem(21016), ui::LoadBitmap(module, 21022u, true));
        sdk::Kernel()->SetButtonImage(ui::toHandle(window()), 21056, sdk::ThisModule(), 0, "Init");
        // If the kernel has put no image on the reset button, the module's own "Init" bitmap is
        // used.
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(21056)); b && b->icon().isNull()) {
            const ui::Bitmap pic = ui::LoadBitmap(module, std::string_view("Init"), true);
            b->setIcon(QIcon(QPixmap::fromImage(pic.image())));
        }
        sdk::Kernel()->PlaceWindow(area_, ui::toHandle(window()), kPlaceRestore, "Palette");
        return ui::Dialog::OnInitDialog();
    }

    // The flag shuts out a second exchange started from within the first. Exchange is a separate
    // method so that its early return still comes back here to clear the flag.
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!area_ || exchanging_) return;
        exchanging_ = true;
        Exchange(dx);
        exchanging_ = false;
    }
    // The palette is eleven words: 0 holds the colour bits, 1 the type, 2 to 9 a brightness and
    // contrast pair for each of four channels, and 10 the chosen channel. The steps depend on
    // their order, since the sliders belong to channel_ as it was before the radio buttons are
    // read.
    void Exchange(ui::DataExchange& dx) {
        std::uint32_t* fc = nullptr;
        if (Failed(Area(area_)->GetPalette(&fc, nullptr, nullptr)) || !fc) return;
        // On first use the channel comes from the palette, limited to 3 so that the pair index
        // stays within the array.
        if (channel_ < 0) channel_ = int(std::min<std::uint32_t>(fc[10], 3));
        // Channel 2 has its brightness in word 6 and its contrast in word 7.
        int bright = int(fc[2 + 2 * channel_]), contrast = int(fc[3 + 2 * channel_]);
        dx.Slider(21034, bright);
        dx.Slider(21035, contrast);
        if (dx.saving()) {
            // The reset comes after the sliders were read, so that it overrides them, and applies
            // once.
            if (reset_) bright = contrast = 50, reset_ = false;
            fc[2 + 2 * channel_] = std::uint32_t(bright), fc[3 + 2 * channel_] = std::uint32_t(contrast);
        }
        int ch = int(std::min<std::uint32_t>(fc[10], 3));
        dx.Radio(21044, ch);
        // Only now does the dialog move to the new channel; the values above have already gone to
        // the old one. With no button chosen the channel stays.
        if (dx.saving() && ch >= 0) fc[10] = std::uint32_t(ch), channel_ = ch;
        for (int b = 0; b < 4; ++b) {
            bool on = fc[0] & (1u << b);
            dx.Check(21006 + b, on);
            // While loading, on still has the bit's own value, so the word does not change.
            fc[0] = on ? fc[0] | (1u << b) : fc[0] & ~(1u << b);
        }
        int type = int(fc[1]);
        dx.Radio(21036, type);
        if (dx.saving() && type >= 0) fc[1] = std::uint32_t(type);
        if (dx.saving()) {
            // Makes the change visible while the dialog is still open, and the window's place is
            // stored with it.
            area_->Update(nullptr, nullptr, nullptr);
            sdk::Kernel()->PlaceWindow(area_, ui::toHandle(window()), kPlaceSave, "Palette");
        }
    }

private:
    IQorObject* area_;
    // The channel the sliders show at present; -1 until the first exchange reads it from the
    // palette.
    int channel_ = -1;
    bool reset_ = false, exchanging_ = false;
};

} // namespace

// ---- module pictures ---------------------------------------------------------------------------

const std::vector<unsigned char>& VisualizationBitmap(int which) {
    // Pictures are made on first request and kept. The outer vector has a fixed 32 places and is
    // not resized, so returned references stay valid; the index must lie within it. An empty entry
    // means not made yet.
    static std::vector<std::vector<unsigned char>> cache(32);
    auto& bytes = cache[std::size_t(which)];
    if (!bytes.empty()) return bytes;
    constexpr COLORREF grey = 0xC0C0C0;
    if (which < 12) { // the ramp of palette type `which`, left to right
        // All three colour bits are set, every brightness and contrast is at the middle value 50
        // and the channel is 0, so the picture shows the palette type without adjustment.
        std::uint32_t fc[11] = {7, std::uint32_t(which), 50, 50, 50, 50, 50, 50, 50, 50, 0};
        PaintBitmap pic;
        BuildPalette(fc, pic);
        bytes = MakeBmp(16, [&](int x, int y) -> COLORREF {
            // The ramp fills rows 2 to 13 and leaves a grey border of two rows on either side.
            if (y < 2 || y > 13) return grey;
            // Sixteen columns spread over 256 entries: column 0 takes entry 0, column 1 entry 17
            // and column 15 entry 255.
            const auto* e = pic.colors[x * 17];
            // The palette entry has red in its third byte, while a COLORREF wants red lowest, so
            // the bytes are turned round.
            return COLORREF(e[2]) | COLORREF(e[1]) << 8 | COLORREF(e[0]) << 16;
        });
    } else if (which == 12) { // brightness: a sun
        bytes = MakeBmp(16, [](int x, int y) -> COLORREF {
            const int dx = x - 7, dy = y - 7;
            // The disc takes points up to a squared distance of 12: (3, 1) with 10 is inside, (3,
            // 2) with 13 is not. Outside it the rays follow the two axes and the two diagonals.
            return dx * dx + dy * dy <= 12                         ? 0x00C0FF
                   : (dx == 0 || dy == 0 || dx == dy || dx == -dy) ? 0x0080C0
                                                                   : grey;
        });
    } else if (which == 13) { // contrast: half black, half white
        bytes = MakeBmp(16, [](int x, int y) -> COLORREF {
            const int dx = x - 7, dy = y - 7;
            return dx * dx + dy * dy <= 42 ? (x < 8 ? 0 : 0xFFFFFF) : grey;
        });
    } else if (which == 14) { // reset: a circular arrow
        bytes = MakeBmp(16, [](int x, int y) -> COLORREF {
            const int dx = x - 7, dy = y - 7, r = dx * dx + dy * dy;
            // A ring between squared distances 16 and 30 with one quadrant left open; the short
            // bar in row 2 makes the arrow's head.
            return (r >= 16 && r <= 30 && !(dx > 0 && dy < 0)) || (y == 2 && x >= 8 && x <= 11) ? 0 : grey;
        });
    } else { // graph modes: 15 single, 16 multiple, 17 settings
        bytes = MakeBmp(16, [which](int x, int y) -> COLORREF {
            // The three graph pictures share the same two axis lines, column 1 and row 14.
            if (x == 1 || y == 14) return 0;
            // Integer division makes the curve a staircase of two columns per step: row 10 at x =
            // 2, row 9 at x = 4 and row 4 at x = 14.
            if (which == 15) return std::abs(y - (10 - (x - 2) / 2)) < 1 ? 0xFF0000 : grey;
            if (which == 16)
                return std::abs(y - (11 - (x - 2) / 2)) < 1  ? 0xFF0000
                       : std::abs(y - (7 - (x - 2) / 3)) < 1 ? 0x00A000
                                                             : grey;
            return (x >= 5 && x <= 12 && (y == 4 || y == 8)) ? 0x0000FF
                   : (x == 4 && (y == 4 || y == 8))          ? 0
                                                             : grey;
        });
    }
    return bytes;
}

// Collects the templates that the dialog classes name by id: 21000 serves both the tool pane and
// the data strip, 21037 the graph-mode bar, and the other two are the modal dialogs. The first two
// are child windows, as they are built into a parent.
std::vector<os::res::DialogTemplate> VisualizationDialogTemplates() {
    std::vector<res::DialogTemplate> all;
    res::DialogTemplate pane = Template(21000, "", 20, 235);
    pane.style = res::WS_CHILD;
    all.push_back(pane);
    res::DialogTemplate bar = Template(21037, "", 11, 30);
    bar.style = res::WS_CHILD;
    // These three are placeholders: CGraphModeBar::OnInitDialog takes over their positions and ids
    // for its own buttons, so settings stands above single and multiple.
    bar.controls.push_back(Control(21041, res::ControlKind::Button, "", 0, 0, 11, 10, res::BS_OWNERDRAW));
    bar.controls.push_back(Control(21039, res::ControlKind::Button, "", 0, 10, 11, 10, res::BS_OWNERDRAW));
    bar.controls.push_back(Control(21040, res::ControlKind::Button, "", 0, 20, 11, 10, res::BS_OWNERDRAW));
    all.push_back(bar);
    all.push_back(FormatTemplate());
    all.push_back(ColorsTemplate());
    return all;
}

// Blocks until the dialog is closed. The area is changed by the dialog's own exchange on saving,
// so the caller has nothing to apply.
int RunFormatDialog(IQorObject* area) {
    CFormatDialog dlg(area);
    return dlg.DoModal();
}

// Blocks likewise, but the palette may have changed even when the result is not IDOK; a caller
// that wants Cancel to undo must keep a copy beforehand.
int RunColorsDialog(IQorObject* area) {
    CColorsDialog dlg(area);
    return dlg.DoModal();
}

} // namespace qor::display
