// The font dialog over a template: face, style, size, effects and colour.
#include "qor/ui/font_dialog.h"
#include "qor/os/dialog_builder.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "qor/os/resources.h"
#include "qor/os/typed_number.h"
#include "qor/ui/dc.h"
#include "qor/ui/window.h"

namespace qor::ui {

namespace res = qor::os::res;
using qor::os::COLORREF;
using qor::os::LOGFONT;

namespace {

// Values are COLORREFs with red in the low byte and blue in the high one, so Red is 0x0000FF and
// Blue is 0xFF0000.
struct NamedColor {
    const char* name;
    COLORREF color;
};
// The order is shared: FontTemplate fills the colour list from this table and the constructor
// copies it into colors_, so a row number in the list is also an index into colors_.
constexpr NamedColor kColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

// Adds WS_TABSTOP to whatever style is passed, so a control that must not take the focus has to
// have its style reset afterwards, as the labels do.
res::DialogControl Control(int id, res::ControlKind kind, const char* caption, res::DialogRect rect,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, caption, rect,
                                     style | res::WS_TABSTOP, {}, std::move(items));
}

// Built on the first call and kept until the program ends, because the constructor hands the
// template's address to the Dialog base.
const res::DialogTemplate& FontTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate d;
        d.id = IDD_FONT_DIALOG;
        d.name = "Font";
        d.caption = "Font";
        d.width = 250;
        d.height = 150;
        // Sets the style back to 0 after Control, which drops the tab stop, and gives every label
        // the same static id.
        auto label = [&](const char* text, res::DialogRect r) {
            d.controls.push_back(Control(0, res::ControlKind::Static, text, r));
            d.controls.back().id = res::IDC_STATIC;
            d.controls.back().style = 0;
        };
        label("Font:", {6, 6, 100, 8});
        d.controls.push_back(
            Control(IDC_FONT_FACE, res::ControlKind::ComboBox, "", {6, 16, 100, 120}, res::CBS_DROPDOWN));
        label("Font style:", {112, 6, 70, 8});
        // The order of these items is a code: bit 0 of the row means italic and bit 1 bold, so
        // Bold Italic is row 3. DoDataExchange and showSample both depend on it.
        d.controls.push_back(Control(IDC_FONT_STYLE, res::ControlKind::ComboBox, "", {112, 16, 70, 80},
                                     res::CBS_DROPDOWNLIST, {"Regular", "Italic", "Bold", "Bold Italic"}));
        label("Size:", {188, 6, 40, 8});
        d.controls.push_back(Control(
            IDC_FONT_SIZE, res::ControlKind::ComboBox, "", {188, 16, 40, 120}, res::CBS_DROPDOWN,
            {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"}));
        d.controls.push_back(Control(IDC_FONT_STRIKEOUT, res::ControlKind::CheckBox, "Strikeout",
                                     {6, 40, 70, 10}, res::BS_AUTOCHECKBOX));
        d.controls.push_back(Control(IDC_FONT_UNDERLINE, res::ControlKind::CheckBox, "Underline",
                                     {6, 54, 70, 10}, res::BS_AUTOCHECKBOX));
        label("Color:", {6, 70, 70, 8});
        std::vector<std::string> names;
        for (const auto& c : kColors)
            names.emplace_back(c.name);
        d.controls.push_back(Control(IDC_FONT_COLOR, res::ControlKind::ComboBox, "", {6, 80, 70, 120},
                                     res::CBS_DROPDOWNLIST, names));
        d.controls.push_back(Control(IDC_FONT_SAMPLE, res::ControlKind::Static, "AaBbYyZz", {88, 40, 140, 60},
                                     res::SS_SUNKEN));
        d.controls.push_back(
            Control(res::IDOK, res::ControlKind::Button, "OK", {136, 130, 50, 14}, res::BS_DEFPUSHBUTTON));
        d.controls.push_back(Control(res::IDCANCEL, res::ControlKind::Button, "Cancel", {192, 130, 50, 14}));
        return d;
    }();
    return t;
}

// Turns a typed size into tenths of a point, rounded: "10.5" gives 105. Text that is no number, or
// a value outside 1 to 1638, sets *ok to false and returns 0.
int Tenths(const std::string& text, bool* ok) {
    const std::optional<double> v = qor::os::ReadTypedNumber(text);
    *ok = v && *v >= 1 && *v <= 1638;
    return *ok ? static_cast<int>(std::lround(*v * 10)) : 0;
}

// Leaves out the fraction for whole sizes, so 120 gives "12", the same text as the list's entry,
// while 105 gives "10.5".
std::string SizeText(int tenths) {
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace

// The caller's font counts only when it is given and CF_INITTOLOGFONTSTRUCT is set. Otherwise the
// dialog starts from the application's font family at 10 points and normal weight.
FontDialog::FontDialog(const LOGFONT* initial, std::uint32_t flags, QWidget* parent)
    : Dialog(&FontTemplate(), parent), flags_(flags) {
    if (initial && (flags & CF_INITTOLOGFONTSTRUCT)) {
        font_ = *initial;
        // The caller's face name may fill the whole array, and DoDataExchange reads it as a
        // zero-terminated string.
        font_.lfFaceName[sizeof font_.lfFaceName - 1] = 0;
        const int dpi = std::max(ScreenDpiY(), 1);
        // Only the size of the height matters here, not its sign. At 96 dpi a height of -13 gives
        // (13 * 72 + 48) / 96 = 10 points, so tenths_ becomes 100; a height of 0 also gives 100.
        const long height = std::labs(static_cast<long>(font_.lfHeight));
        // whole points, as the size list shows them
        tenths_ = height ? static_cast<int>((height * 72 + dpi / 2) / dpi) * 10 : 100;
    } else {
        const std::string face = qApp ? QApplication::font().family().toStdString() : std::string("Sans");
        std::strncpy(font_.lfFaceName, face.c_str(), sizeof font_.lfFaceName - 1);
        font_.lfWeight = 400;
        tenths_ = 100;
    }
    for (const auto& c : kColors)
        colors_.push_back(c.color);
}

// The lists get their rows before the base class's OnInitDialog, since DoDataExchange picks the
// colour by row. The sample comes last because it is read back from the controls.
bool FontDialog::OnInitDialog() {
    if (QWidget* face = GetDlgItem(IDC_FONT_FACE)) {
        for (const QString& family : QFontDatabase::families())
            AddItem(face, family.toStdString());
    }
    // A colour outside the table gets a row of its own. It is appended to colors_ and to the list
    // together, which keeps rows and indexes equal: the first such colour is row 16 in both.
    if (QWidget* list = GetDlgItem(IDC_FONT_COLOR);
        list && std::find(colors_.begin(), colors_.end(), color_) == colors_.end()) {
        colors_.push_back(color_);
        AddItem(list, "Custom");
    }
    // DoDataExchange and showSample test the same flag, so without CF_EFFECTS the font keeps the
    // strikeout and underline it came with.
    if (!(flags_ & CF_EFFECTS)) {
        for (int id : {IDC_FONT_STRIKEOUT, IDC_FONT_UNDERLINE, IDC_FONT_COLOR})
            if (QWidget* c = GetDlgItem(id)) ShowWindow(c, false);
    }
    const bool ok = Dialog::OnInitDialog();
    showSample();
    return ok;
}

// Serves both directions: locals are filled from the members, exchanged with the controls, and
// written back only when saving. Size and face are checked before the first member changes, so a
// failed check leaves the font as it was.
void FontDialog::DoDataExchange(DataExchange& dx) {
    std::string face = font_.lfFaceName;
    dx.CBString(IDC_FONT_FACE, face);
    // Weights from 600 up count as bold: an italic font of weight 700 gives 1 + 2 = row 3.
    int style = (font_.lfItalic ? 1 : 0) + (font_.lfWeight >= 600 ? 2 : 0);
    dx.CBIndex(IDC_FONT_STYLE, style);
    std::string size = SizeText(tenths_);
    dx.Text(IDC_FONT_SIZE, size);
    int strike = font_.lfStrikeOut ? 1 : 0, under = font_.lfUnderline ? 1 : 0;
    int color = static_cast<int>(std::find(colors_.begin(), colors_.end(), color_) - colors_.begin());
    if (flags_ & CF_EFFECTS) {
        dx.Check(IDC_FONT_STRIKEOUT, strike);
        dx.Check(IDC_FONT_UNDERLINE, under);
        dx.CBIndex(IDC_FONT_COLOR, color);
    }
    if (!dx.saving()) return;
    bool good = false;
    const int tenths = Tenths(size, &good);
    if (!good) {
        dx.Fail(IDC_FONT_SIZE, "Size must be a number.");
        return;
    }
    // Strips leading spaces. For a name of spaces only, find_first_not_of gives npos, erase
    // empties the string and the test below rejects it.
    face.erase(0, face.find_first_not_of(' '));
    if (face.empty()) {
        dx.Fail(IDC_FONT_FACE, "There is no font with that name.");
        return;
    }
    tenths_ = tenths;
    // strncpy stops one byte short of the array's end; the cleared last byte ends a name that was
    // cut.
    std::memset(font_.lfFaceName, 0, sizeof font_.lfFaceName);
    std::strncpy(font_.lfFaceName, face.c_str(), sizeof font_.lfFaceName - 1);
    // With no row chosen, slant and weight stay. Otherwise the weight becomes exactly 400 or 700,
    // so a font of weight 300 comes back as 400.
    if (style >= 0) {
        font_.lfItalic = (style & 1) ? 1 : 0;
        font_.lfWeight = (style & 2) ? 700 : 400;
    }
    const int dpi = std::max(ScreenDpiY(), 1);
    // The reverse of the constructor's sum, rounded to the nearest pixel: 100 tenths at 96 dpi
    // give (9600 + 360) / 720 = 13, stored as -13. The minus sign marks a character height rather
    // than a cell height.
    font_.lfHeight = -static_cast<qor::os::LONG>((static_cast<long>(tenths_) * dpi + 360) / 720);
    font_.lfWidth = 0;
    if (flags_ & CF_EFFECTS) {
        font_.lfStrikeOut = strike ? 1 : 0;
        font_.lfUnderline = under ? 1 : 0;
        // Guards the index against a list with no row chosen, which leaves color_ unchanged.
        if (color >= 0 && color < static_cast<int>(colors_.size()))
            color_ = colors_[static_cast<std::size_t>(color)];
    }
}

// Any notification from these five controls redraws the sample, whatever its code. The colour list
// is not among them because the sample does not show the colour.
bool FontDialog::OnCommand(int id, int notifyCode) {
    if (id == IDC_FONT_FACE || id == IDC_FONT_STYLE || id == IDC_FONT_SIZE || id == IDC_FONT_STRIKEOUT ||
        id == IDC_FONT_UNDERLINE) {
        showSample();
        return true;
    }
    return Dialog::OnCommand(id, notifyCode);
}

// The sample shows the face, style and size as the controls hold them now.
void FontDialog::showSample() {
    QWidget* sample = GetDlgItem(IDC_FONT_SAMPLE);
    if (!sample) return;
    QFont f(QString::fromStdString(GetWindowText(GetDlgItem(IDC_FONT_FACE))));
    bool good = false;
    const int tenths = Tenths(GetWindowText(GetDlgItem(IDC_FONT_SIZE)), &good);
    // While the size box holds no usable number, as during typing, the sample falls back to 10
    // points.
    f.setPointSizeF(good ? tenths / 10.0 : 10.0);
    const int style = GetCurSel(GetDlgItem(IDC_FONT_STYLE));
    // Decodes the same rows as DoDataExchange; a negative row gives a plain font.
    f.setItalic(style == 1 || style == 3);
    f.setBold(style >= 2);
    if (flags_ & CF_EFFECTS) {
        f.setStrikeOut(GetCheck(GetDlgItem(IDC_FONT_STRIKEOUT)) != 0);
        f.setUnderline(GetCheck(GetDlgItem(IDC_FONT_UNDERLINE)) != 0);
    }
    sample->setFont(f);
}

} // namespace qor::ui
