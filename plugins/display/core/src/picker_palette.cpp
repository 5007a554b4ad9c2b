// The picker's palette window and its colour window.
#include "qor/display/picker_palette.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <string>

#include "qor/os/resources.h"
#include "qor/ui/dc.h"
#include "qor/ui/window.h"

namespace qor::display {

using namespace qor::os::res;

namespace {

DialogControl Control(int id, ControlKind kind, std::string caption, DialogRect rect, std::uint32_t style = 0,
                      std::vector<std::string> items = {}) {
    DialogControl c;
    c.id = std::uint32_t(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = rect;
    c.style = style | WS_TABSTOP;
    c.items = std::move(items);
    return c;
}

const DialogTemplate& PaletteTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = IDD_PICKER_PALETTE;
        d.width = 128;
        d.height = 136;
        d.style = WS_POPUP | WS_BORDER;
        d.controls.push_back(Control(int(IDCANCEL), ControlKind::Button, "x", {116, 0, 12, 11}));
        d.controls.push_back(Control(IDC_PALETTE_NONE, ControlKind::Button, "None", {5, 12, 118, 13}));
        for (int k = 0; k < 27; ++k)
            d.controls.push_back(Control(IDC_PALETTE_SWATCH_FIRST + k, ControlKind::Button, "",
                                         {9 + 13 * (k % 9), 30 + 13 * (k / 9), 9, 8}));
        d.controls.push_back(Control(IDC_PALETTE_MORE, ControlKind::Button, "More colours...", {5, 69, 118, 13}));
        d.controls.push_back(Control(IDC_PALETTE_WIDTH_LABEL, ControlKind::Static, "Width", {5, 88, 30, 8}));
        d.controls.push_back(Control(IDC_PALETTE_WIDTH, ControlKind::ComboBox, "", {40, 86, 83, 60}, CBS_DROPDOWN,
                                     {"1", "2", "3", "4", "5", "6"}));
        d.controls.push_back(Control(IDC_PALETTE_LINE_LABEL, ControlKind::Static, "Line", {5, 104, 30, 8}));
        d.controls.push_back(Control(IDC_PALETTE_STYLE, ControlKind::ComboBox, "", {40, 102, 83, 60},
                                     CBS_DROPDOWNLIST, {"SOLID", "DASH", "DOT", "DASHDOT"}));
        d.controls.push_back(Control(IDC_PALETTE_FILL_LABEL, ControlKind::Static, "Fill", {5, 121, 30, 8}));
        d.controls.push_back(Control(IDC_PALETTE_FILL, ControlKind::ComboBox, "", {40, 119, 83, 80},
                                     CBS_DROPDOWNLIST,
                                     {"SOLID", "HORIZONTAL", "VERTICAL", "FDIAGONAL", "BDIAGONAL", "CROSS",
                                      "DIAGCROSS"}));
        return d;
    }();
    return t;
}

const DialogTemplate& ColorTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = IDD_PALETTE_COLOR;
        d.caption = "Colour";
        d.width = 120;
        d.height = 80;
        const char* names[] = {"Red", "Green", "Blue"};
        for (int i = 0; i < 3; ++i) {
            d.controls.push_back(Control(-1, ControlKind::Static, names[i], {5, 7 + 16 * i, 30, 8}));
            d.controls.back().id = IDC_STATIC;
            d.controls.push_back(Control(IDC_COLOR_RED + i, ControlKind::Edit, "", {40, 5 + 16 * i, 40, 12}));
        }
        d.controls.push_back(Control(int(IDOK), ControlKind::Button, "OK", {10, 58, 45, 14}));
        d.controls.push_back(Control(int(IDCANCEL), ControlKind::Button, "Cancel", {65, 58, 45, 14}));
        return d;
    }();
    return t;
}

} // namespace

os::COLORREF SwatchColor(int controlId) {
    const int k = controlId - IDC_PALETTE_SWATCH_FIRST;
    if (k < 0 || k > 26) return os::RGB(175, 175, 175);
    if (k == 13) return ui::GetSysColor(ui::COLOR_BTNFACE);
    static constexpr os::BYTE c[3] = {0, 127, 255};
    return os::RGB(c[k % 3], c[(k / 3) % 3], c[(k / 9) % 3]);
}

// ---- colour window -------------------------------------------------------------------------

CQorColorDialog::CQorColorDialog(os::COLORREF initial, QWidget* parent)
    : ui::Dialog(&ColorTemplate(), parent), color_(initial & 0x00FFFFFF) {}

void CQorColorDialog::DoDataExchange(ui::DataExchange& dx) {
    int v[3] = {os::GetRValue(color_), os::GetGValue(color_), os::GetBValue(color_)};
    for (int i = 0; i < 3 && !dx.failed(); ++i) {
        dx.Text(IDC_COLOR_RED + i, v[i]);
        dx.MinMax(IDC_COLOR_RED + i, long(v[i]), 0L, 255L);
    }
    if (dx.saving() && !dx.failed()) color_ = os::RGB(os::BYTE(v[0]), os::BYTE(v[1]), os::BYTE(v[2]));
}

// ---- palette window ------------------------------------------------------------------------

CGdiPickerDialog::CGdiPickerDialog(os::COLORREF color, int kind, int penStyle, int fill, int width, int x,
                                   int y, QWidget* owner)
    : ui::Dialog(&PaletteTemplate(), owner), color_(color), kind_(kind), style_(penStyle), fill_(fill),
      width_(std::max(width, 1)), x_(x), y_(y) {}

bool CGdiPickerDialog::OnInitDialog() {
    busy_ = true;
    const bool ok = ui::Dialog::OnInitDialog();
    QWidget* w = window();
    for (int id = IDC_PALETTE_SWATCH_FIRST; id <= IDC_PALETTE_SWATCH_LAST; ++id) {
        if (QWidget* s = GetDlgItem(id)) {
            const os::COLORREF c = SwatchColor(id);
            char css[96];
            std::snprintf(css, sizeof css, "background-color: #%02x%02x%02x; border: %dpx %s gray;",
                          os::GetRValue(c), os::GetGValue(c), os::GetBValue(c), 2,
                          c == (color_ & 0x00FFFFFF) ? "inset" : "outset");
            s->setStyleSheet(css);
        }
    }
    // Open at the requested place, pulled left and up so the whole window stays on the desktop.
    if (w) {
        const os::RECT r = ui::GetWindowRect(w);
        const int cx = r.right - r.left, cy = r.bottom - r.top;
        int x = x_, y = y_;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desk = screen->geometry();
            x = std::max(desk.left(), std::min(x, desk.left() + desk.width() - cx));
            y = std::max(desk.top(), std::min(y, desk.top() + desk.height() - cy));
        }
        ui::MoveWindow(w, x, y, cx, cy, false);
    }
    auto disable = [this](std::initializer_list<int> ids) {
        for (int id : ids)
            if (QWidget* c = GetDlgItem(id)) ui::EnableWindow(c, false);
    };
    if (kind_ == 0) disable({IDC_PALETTE_FILL, IDC_PALETTE_FILL_LABEL});
    else if (kind_ == 2)
        disable({IDC_PALETTE_STYLE, IDC_PALETTE_WIDTH, IDC_PALETTE_LINE_LABEL, IDC_PALETTE_WIDTH_LABEL});
    else if (kind_ == 3)
        disable({IDC_PALETTE_NONE, IDC_PALETTE_FILL, IDC_PALETTE_FILL_LABEL, IDC_PALETTE_STYLE, IDC_PALETTE_WIDTH,
                 IDC_PALETTE_LINE_LABEL, IDC_PALETTE_WIDTH_LABEL});
    busy_ = false;
    return ok;
}

void CGdiPickerDialog::DoDataExchange(ui::DataExchange& dx) {
    const bool wasBusy = busy_;
    busy_ = true;
    Exchange(dx);
    busy_ = wasBusy;
}

void CGdiPickerDialog::Exchange(ui::DataExchange& dx) {
    dx.Text(IDC_PALETTE_WIDTH, width_);
    if (dx.failed()) return;
    if (dx.saving() && width_ < 1) {
        dx.Fail(IDC_PALETTE_WIDTH, ui::FrameworkText(61712)); // a pen is at least one pixel wide
        return;
    }
    // A wide pen is drawn solid: its style is kept but cannot be chosen.
    const bool thin = width_ == 1;
    if (kind_ != 2 && kind_ != 3) {
        if (QWidget* c = GetDlgItem(IDC_PALETTE_STYLE)) ui::EnableWindow(c, thin);
        if (QWidget* c = GetDlgItem(IDC_PALETTE_LINE_LABEL)) ui::EnableWindow(c, thin);
    }
    if (!dx.saving() || thin) {
        int style = style_;
        dx.CBIndex(IDC_PALETTE_STYLE, style);
        if (style >= 0 && style <= 3) style_ = style;
    }
    if (fill_ < 15) {
        int fill = fill_;
        dx.CBIndex(IDC_PALETTE_FILL, fill);
        if (fill >= 0) fill_ = fill;
    }
    fill_ &= 0x0F;
}

void CGdiPickerDialog::Choose() {
    if (UpdateData(true)) EndDialog(int(IDOK));
}

bool CGdiPickerDialog::OnCommand(int id, int notifyCode) {
    // Lists and fields notify while the window fills them itself: those are no choices.
    if (busy_) return true;
    if (id == int(IDCANCEL)) {
        EndDialog(int(IDCANCEL));
        return true;
    }
    if (id == IDC_PALETTE_NONE && notifyCode == ui::BN_CLICKED) {
        if (!UpdateData(true)) return true;
        style_ = 5; // null pen
        fill_ = 15; // hollow
        EndDialog(int(IDOK));
        return true;
    }
    if (id >= IDC_PALETTE_SWATCH_FIRST && id <= IDC_PALETTE_SWATCH_LAST && notifyCode == ui::BN_CLICKED) {
        if (!UpdateData(true)) return true;
        color_ = SwatchColor(id);
        if (fill_ == 15) fill_ = 16; // a chosen colour makes a hollow fill solid
        EndDialog(int(IDOK));
        return true;
    }
    if (id == IDC_PALETTE_MORE && notifyCode == ui::BN_CLICKED) {
        if (!UpdateData(true)) return true;
        CQorColorDialog colors(color_, window() ? window()->parentWidget() : nullptr);
        if (colors.DoModal() == int(IDOK)) color_ = colors.GetColor();
        EndDialog(int(IDOK));
        return true;
    }
    if (id == IDC_PALETTE_WIDTH && notifyCode == ui::CBN_SELCHANGE) {
        QWidget* c = GetDlgItem(IDC_PALETTE_WIDTH);
        const int sel = c ? ui::GetCurSel(c) : -1;
        if (sel >= 0) {
            busy_ = true;
            ui::SetWindowText(c, std::to_string(sel + 1));
            busy_ = false;
        }
        Choose();
        return true;
    }
    if ((id == IDC_PALETTE_WIDTH && notifyCode == ui::EN_KILLFOCUS) ||
        (id == IDC_PALETTE_STYLE && notifyCode == ui::CBN_SELCHANGE)) {
        Choose();
        return true;
    }
    if (id == IDC_PALETTE_FILL && notifyCode == ui::CBN_SELCHANGE) {
        fill_ = 0; // so that the list is read
        Choose();
        return true;
    }
    return ui::Dialog::OnCommand(id, notifyCode);
}

} // namespace qor::display
