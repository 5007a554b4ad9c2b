// The picker's palette window and its colour window.
#include "qor/display/picker_palette.h"
#include "qor/os/dialog_builder.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "qor/display/display.h"

#include "qor/os/resources.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dc.h"
#include "qor/ui/window.h"

namespace qor::display {

using namespace qor::os::res;

namespace {

// Every control made here gets the tab stop style, static texts included.
DialogControl Control(int id, ControlKind kind, std::string caption, DialogRect rect, std::uint32_t style = 0,
                      std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(std::uint32_t(id), kind, std::move(caption), rect, style | WS_TABSTOP,
                                     {}, std::move(items));
}

// The template is built on first use and lives until the program ends, since the dialogs are given
// its address. The swatches form three rows of nine: swatch 13 sits at x = 9 + 13 * 4 = 61 and y =
// 30 + 13 = 43, the centre of the grid.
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
        d.controls.push_back(
            Control(IDC_PALETTE_MORE, ControlKind::Button, "More colours...", {5, 69, 118, 13}));
        d.controls.push_back(Control(IDC_PALETTE_WIDTH_LABEL, ControlKind::Static, "Width", {5, 88, 30, 8}));
        // Entry n of this list stands for width n + 1, which OnCommand relies on. As an editable
        // list it also takes widths that are not listed.
        d.controls.push_back(Control(IDC_PALETTE_WIDTH, ControlKind::ComboBox, "", {40, 86, 83, 60},
                                     CBS_DROPDOWN, {"1", "2", "3", "4", "5", "6"}));
        d.controls.push_back(Control(IDC_PALETTE_LINE_LABEL, ControlKind::Static, "Line", {5, 104, 30, 8}));
        // The position in the list is the pen style itself, 0 to 3, so the entries must keep this
        // order.
        d.controls.push_back(Control(IDC_PALETTE_STYLE, ControlKind::ComboBox, "", {40, 102, 83, 60},
                                     CBS_DROPDOWNLIST, {"SOLID", "DASH", "DOT", "DASHDOT"}));
        d.controls.push_back(Control(IDC_PALETTE_FILL_LABEL, ControlKind::Static, "Fill", {5, 121, 30, 8}));
        // The position in the list is the fill index, 0 to 6, used both for the samples and for
        // the stored value.
        d.controls.push_back(
            Control(IDC_PALETTE_FILL, ControlKind::ComboBox, "", {40, 119, 83, 80}, CBS_DROPDOWNLIST,
                    {"SOLID", "HORIZONTAL", "VERTICAL", "FDIAGONAL", "BDIAGONAL", "CROSS", "DIAGCROSS"}));
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(PaletteTemplate);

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
            // The three fields have consecutive numbers starting at the red one, and the data
            // exchange steps through them by offset.
            d.controls.push_back(Control(IDC_COLOR_RED + i, ControlKind::Edit, "", {40, 5 + 16 * i, 40, 12}));
        }
        d.controls.push_back(Control(int(IDOK), ControlKind::Button, "OK", {10, 58, 45, 14}));
        d.controls.push_back(Control(int(IDCANCEL), ControlKind::Button, "Cancel", {65, 58, 45, 14}));
        return d;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ColorTemplate);

os::RECT ClientRect(const QWidget* w) {
    return os::RECT{0, 0, w->width(), w->height()};
}

// Paints a widget through a drawing context instead of its own paint event.
class OwnerDraw : public QObject {
public:
    using Draw = std::function<void(ui::DC&, QWidget*)>;
    // The object is a child of the widget it paints, so it is deleted together with it and needs
    // no other owner.
    OwnerDraw(QWidget* w, Draw draw) : QObject(w), draw_(std::move(draw)) { w->installEventFilter(this); }
    // Returning true for a paint event keeps the widget's own painting from running over the
    // sample. The callback therefore has to cover the whole area itself.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        auto* w = static_cast<QWidget*>(o);
        QPainter p(w);
        auto dc = ui::DC::fromPainter(&p);
        draw_(*dc, w);
        return true;
    }

private:
    Draw draw_;
};

// Line-style item n: a line of style n through the middle; fill item n: a black rectangle in
// fill n (0 solid, 1-6 hatched, 15 or more nothing).
void DrawStyleSample(ui::DC& dc, os::RECT r, int style, bool enabled) {
    dc.FillSolidRect(r, enabled ? os::RGB(255, 255, 255) : ui::GetSysColor(ui::COLOR_BTNFACE));
    // A list without a selection gives -1, and the null pen is 5; both show just the background.
    if (style < 0 || style > 4) return;
    LOGPEN pen;
    pen.lopnStyle = os::UINT(style);
    pen.lopnWidth.x = pen.lopnWidth.y = 1;
    pen.lopnColor = os::RGB(15, 15, 15);
    const LOGPEN old = dc.SelectPen(pen);
    const int y = (r.top + r.bottom) / 2;
    dc.MoveTo(r.left + 2, y);
    dc.LineTo(r.right - 2, y);
    dc.SelectPen(old);
}

void DrawFillSample(ui::DC& dc, os::RECT r, int fill, bool enabled) {
    dc.FillSolidRect(r, enabled ? os::RGB(255, 255, 255) : ui::GetSysColor(ui::COLOR_BTNFACE));
    // The hollow fill, 15, and a missing selection leave the background bare.
    if (fill < 0 || fill >= 15) return;
    const LOGBRUSH brush = BrushFromFillIndex(fill, os::RGB(0, 0, 0));
    const os::RECT in{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    dc.FillRect(in, brush);
}

// The owner-drawn lists: samples in the drop-down items and in the closed list.
class SampleDelegate : public QStyledItemDelegate {
public:
    SampleDelegate(QObject* parent, bool fills) : QStyledItemDelegate(parent), fills_(fills) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        {
            // The drawing context lives in its own block so that it is gone before the painter's
            // saved state is restored.
            auto dc = ui::DC::fromPainter(painter);
            const QRect q = option.rect;
            // The right and bottom of a QRect lie on its last pixel, while the drawing context
            // takes exclusive edges. A width of 50 at left 0 has right() = 49 and becomes 50 here.
            os::RECT r{q.left(), q.top(), q.right() + 1, q.bottom() + 1};
            if (fills_)
                DrawFillSample(*dc, r, index.row(), true);
            else
                DrawStyleSample(*dc, r, index.row(), true);
            // The sample covers the usual selection background, so the selected row is shown by a
            // frame in the highlight colour. Other rows get a frame in the window colour.
            const bool selected = option.state & QStyle::State_Selected;
            LOGBRUSH frame{0, ui::GetSysColor(selected ? ui::COLOR_HIGHLIGHT : ui::COLOR_WINDOW), 0};
            dc->FrameRect(r, frame);
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        return QSize(s.width(), std::max(s.height(), 14));
    }

private:
    bool fills_;
};

// Gives a combo box the sample delegate for its open list and a painter of its own for the closed
// state. A null widget or one of another class is left alone. Both helper objects belong to the
// combo box.
void MakeSampleList(QWidget* w, bool fills) {
    auto* combo = qobject_cast<QComboBox*>(w);
    if (!combo) return;
    combo->setItemDelegate(new SampleDelegate(combo, fills));
    new OwnerDraw(combo, [fills](ui::DC& dc, QWidget* c) {
        auto* cb = static_cast<QComboBox*>(c);
        os::RECT r = ClientRect(c);
        const int h = r.bottom - r.top;
        dc.DrawEdge(r, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        // The height was taken before the edge was drawn, and the sunken edge takes two pixels on
        // each side. The arrow is therefore as wide as the remaining height: 16 in a control 20
        // pixels high.
        os::RECT sample{r.left, r.top, r.right - (h - 4), r.bottom};
        if (fills)
            DrawFillSample(dc, sample, cb->currentIndex(), cb->isEnabled());
        else
            DrawStyleSample(dc, sample, cb->currentIndex(), cb->isEnabled());
        const os::RECT arrow{sample.right, r.top, r.right, r.bottom};
        dc.DrawFrameControl(arrow, ui::DFC_SCROLL,
                            ui::DFCS_SCROLLCOMBOBOX | (cb->isEnabled() ? 0u : ui::DFCS_INACTIVE));
    });
}

} // namespace

// The swatch number is read as three base-3 digits for red, green and blue, each choosing 0, 127
// or 255. Swatch 5 has the digits 2, 1, 0 and gives (255, 127, 0). The middle swatch, 13, takes
// the system's button colour instead of a fixed grey, and numbers outside the grid give a light
// grey.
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

// Serves both directions: the fields are filled from the colour when loading and read into v when
// saving. The loop ends at the first field that fails, and the colour changes only when all three
// values were read and lie between 0 and 255.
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
    // Filling the lists sends the same notifications as a user's choice, and OnCommand would close
    // the window on them.
    busy_ = true;
    const bool ok = ui::Dialog::OnInitDialog();
    QWidget* w = window();
    // Swatches: the current colour sunken, the others raised, filled with their colour.
    for (int id = IDC_PALETTE_SWATCH_FIRST; id <= IDC_PALETTE_SWATCH_LAST; ++id) {
        if (QWidget* s = GetDlgItem(id)) {
            // The painter reads the current colour at each paint, not once at creation, because it
            // keeps a pointer to the dialog.
            new OwnerDraw(s, [this, id](ui::DC& dc, QWidget* w) {
                const os::COLORREF c = SwatchColor(id);
                os::RECT r = ClientRect(w);
                // Only the low 24 bits are compared, so flags in the high byte do not hide the
                // current swatch.
                if (c == (color_ & 0x00FFFFFF)) {
                    dc.DrawEdge(r, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
                } else {
                    dc.DrawEdge(r, ui::EDGE_RAISED, ui::BF_RECT | ui::BF_ADJUST);
                    // The fill is widened again over most of the raised edge, leaving one pixel of
                    // it at the right and bottom. A 20 by 16 button is filled from (0, 0) to (19,
                    // 15).
                    r.left -= 2, r.top -= 2, r.right += 1, r.bottom += 1;
                }
                dc.FillSolidRect(r, c);
            });
        }
    }
    MakeSampleList(GetDlgItem(IDC_PALETTE_STYLE), false);
    MakeSampleList(GetDlgItem(IDC_PALETTE_FILL), true);
    // Open at the requested place, pulled left and up so the whole window stays on the desktop.
    if (w) {
        const os::RECT r = ui::GetWindowRect(w);
        const int cx = r.right - r.left, cy = r.bottom - r.top;
        int x = x_, y = y_;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desk = screen->geometry();
            // The right limit is applied before the left one, so a window larger than the screen
            // keeps its left edge visible. On a screen 1920 wide, a window of 200 asked for at
            // 1800 opens at 1720.
            x = std::max(desk.left(), std::min(x, desk.left() + desk.width() - cx));
            y = std::max(desk.top(), std::min(y, desk.top() + desk.height() - cy));
        }
        ui::MoveWindow(w, x, y, cx, cy, false);
    }
    auto disable = [this](std::initializer_list<int> ids) {
        for (int id : ids)
            if (QWidget* c = GetDlgItem(id)) ui::EnableWindow(c, false);
    };
    // Kind 0 edits a pen and has no use for a fill, kind 2 a brush without line settings, and kind
    // 3 a plain colour, which also cannot be set to none.
    if (kind_ == 0)
        disable({IDC_PALETTE_FILL, IDC_PALETTE_FILL_LABEL});
    else if (kind_ == 2)
        disable({IDC_PALETTE_STYLE, IDC_PALETTE_WIDTH, IDC_PALETTE_LINE_LABEL, IDC_PALETTE_WIDTH_LABEL});
    else if (kind_ == 3)
        disable({IDC_PALETTE_NONE, IDC_PALETTE_FILL, IDC_PALETTE_FILL_LABEL, IDC_PALETTE_STYLE,
                 IDC_PALETTE_WIDTH, IDC_PALETTE_LINE_LABEL, IDC_PALETTE_WIDTH_LABEL});
    busy_ = false;
    return ok;
}

// The earlier state of the flag is put back rather than cleared, because an exchange during
// OnInitDialog must leave it set for the rest of that method.
void CGdiPickerDialog::DoDataExchange(ui::DataExchange& dx) {
    const bool wasBusy = busy_;
    busy_ = true;
    Exchange(dx);
    busy_ = wasBusy;
}

// The width goes first because it decides whether the style list is enabled and read. On a failure
// nothing after it is touched, so the style and fill keep their values.
void CGdiPickerDialog::Exchange(ui::DataExchange& dx) {
    dx.Text(IDC_PALETTE_WIDTH, width_);
    if (dx.failed()) return;
    if (dx.saving() && width_ < 1) {
        dx.Fail(IDC_PALETTE_WIDTH, ui::FrameworkText(61712)); // a pen is at least one pixel wide
        return;
    }
    // A wide pen is drawn solid: its style is kept but cannot be chosen.
    const bool thin = width_ == 1;
    // For brushes and colours the line controls were disabled at the start, and enabling them here
    // by width would undo that.
    if (kind_ != 2 && kind_ != 3) {
        if (QWidget* c = GetDlgItem(IDC_PALETTE_STYLE)) ui::EnableWindow(c, thin);
        if (QWidget* c = GetDlgItem(IDC_PALETTE_LINE_LABEL)) ui::EnableWindow(c, thin);
    }
    if (!dx.saving() || thin) {
        // A copy goes through the list so that an index the list does not have cannot replace the
        // stored style. A null pen, 5, thus stays a null pen until the user picks a line style.
        int style = style_;
        dx.CBIndex(IDC_PALETTE_STYLE, style);
        if (style >= 0 && style <= 3) style_ = style;
    }
    // A hollow fill has no entry in the list, so the list is skipped for it and the value is kept.
    if (fill_ < 15) {
        int fill = fill_;
        dx.CBIndex(IDC_PALETTE_FILL, fill);
        if (fill >= 0) fill_ = fill;
    }
    // This turns 16 into 0 and leaves 0 to 15 unchanged.
    fill_ &= 0x0F;
}

// When the data is refused, for example a width of 0, the window stays open.
void CGdiPickerDialog::Choose() {
    if (UpdateData(true)) EndDialog(int(IDOK));
}

// There is no OK button: each accepted choice saves the fields and closes the window. Saving comes
// first in every branch, so a width typed just before is taken along with the choice, or stops it
// when invalid.
bool CGdiPickerDialog::OnCommand(int id, int notifyCode) {
    // Lists and fields notify while the window fills them itself: those are no choices.
    if (busy_) return true;
    if (id == int(IDCANCEL)) {
        EndDialog(int(IDCANCEL));
        return true;
    }
    if (id == IDC_PALETTE_NONE && notifyCode == ui::BN_CLICKED) {
        if (!UpdateData(true)) return true;
        // Set after the save, which would otherwise read the style and fill from the lists again.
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
        // Cancelling the colour window keeps the old colour, but the palette still closes with
        // IDOK and so passes on the other settings it has saved.
        if (colors.DoModal() == int(IDOK)) color_ = colors.GetColor();
        EndDialog(int(IDOK));
        return true;
    }
    if (id == IDC_PALETTE_WIDTH && notifyCode == ui::CBN_SELCHANGE) {
        QWidget* c = GetDlgItem(IDC_PALETTE_WIDTH);
        const int sel = c ? ui::GetCurSel(c) : -1;
        // The selection notice can arrive before the edit field shows the new entry, so its text
        // is written here before it is read. Entry 2 writes "3". The busy flag hides the
        // notifications this causes.
        if (sel >= 0) {
            busy_ = true;
            ui::SetWindowText(c, std::to_string(sel + 1));
            busy_ = false;
        }
        Choose();
        return true;
    }
    // Leaving the width field counts as a choice, which is how a typed width is taken.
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

// ---- picker buttons -------------------------------------------------------------------------

namespace {

// The property holds the picker's address as a number, and From turns it back into a pointer.
constexpr const char* kPickerProperty = "qorPickerButton";

// Owns the picker of a button (deleted with it), paints the button through the picker and
// hands clicks to it.
class PickerHost : public QObject {
public:
    // The host is a child of the button, so the address stored in the property is of use only
    // while the button exists.
    PickerHost(QAbstractButton* button, std::unique_ptr<CPickerButton> picker)
        : QObject(button), picker_(std::move(picker)) {
        button->setProperty(kPickerProperty, QVariant::fromValue(quintptr(picker_.get())));
        // Its window text carries the value; what it shows is its own drawing.
        button->setProperty("qorOwnerDrawn", true);
        button->installEventFilter(this);
        QObject::connect(button, &QAbstractButton::clicked, this, [this] { picker_->OnClicked(); });
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        auto* b = static_cast<QAbstractButton*>(o);
        // The window text may have been changed from outside since the last paint, and the value
        // has to follow it before it is drawn.
        picker_->Sync();
        QPainter p(b);
        auto dc = ui::DC::fromPainter(&p);
        picker_->DrawItem(*dc, ClientRect(b), b->isEnabled(), b->isDown());
        return true;
    }

private:
    std::unique_ptr<CPickerButton> picker_;
};

// After a choice with the quiet flag clear the parent dialog gets IDOK, as from its OK button.
void SendOk(QWidget* button) {
    QWidget* parent = button ? button->parentWidget() : nullptr;
    if (!parent) return;
    // A dialog is accepted directly. Any other parent needs a child button with the number IDOK,
    // and without one nothing happens.
    if (auto* dialog = qobject_cast<QDialog*>(parent)) {
        dialog->accept();
    } else if (auto* ok = qobject_cast<QAbstractButton*>(ui::GetDlgItem(parent, int(IDOK)))) {
        ok->click();
    }
}

// After a font choice with the quiet flag clear the dialog that holds the button saves its
// controls (the nearest dialog among the button's parents, a page inside a sheet included).
void SaveDialog(QWidget* button) {
    for (QWidget* w = button ? button->parentWidget() : nullptr; w; w = w->parentWidget()) {
        // The dialog test comes before the window test, so a top-level dialog is still found. The
        // search ends at the first top-level window and does not go on to its owner.
        if (ui::Dialog* dialog = ui::Dialog::FromWindow(w)) {
            dialog->UpdateData(true);
            return;
        }
        if (w->isWindow()) return;
    }
}

} // namespace

// The kind decides what value points to: a LOGPEN for 0, a LOGFONT for 1, a LOGBRUSH for 2 and a
// COLORREF for 3. A null value keeps the picker's initial settings, and extra gives the text
// colour of a font. The result is null for a widget that is no button, for an unknown kind and for
// a button that already has a picker. The button owns the picker, so the caller must not delete
// it.
CPickerButton* CPickerButton::Attach(QWidget* widget, int kind, const void* value, bool quiet,
                                     const std::uint32_t* extra) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || kind < 0 || kind > 3 || From(button)) return nullptr;
    std::unique_ptr<CPickerButton> picker;
    if (kind == 1) {
        auto font = std::make_unique<CFontPickerButton>(button, quiet);
        if (value) std::memcpy(&font->font, value, sizeof(LOGFONT));
        if (extra) font->color = *extra;
        picker = std::move(font);
    } else {
        auto gdi = std::make_unique<CGdiPickerButton>(button, kind, quiet);
        if (value && kind == 0) {
            const auto* pen = static_cast<const LOGPEN*>(value);
            gdi->penStyle = int(pen->lopnStyle);
            gdi->width = int(pen->lopnWidth.x);
            gdi->color = pen->lopnColor;
        } else if (value && kind == 2) {
            const auto* brush = static_cast<const LOGBRUSH*>(value);
            // The picker stores a fill as an index rather than a brush; BrushFromFillIndex makes
            // the brush again for drawing and for the text.
            gdi->fill = FillIndexFromBrush(*brush);
            gdi->color = brush->lbColor;
        } else if (value) {
            std::memcpy(&gdi->color, value, sizeof(COLORREF));
        }
        picker = std::move(gdi);
    }
    // The plain pointer is taken before ownership moves to the host. Shown runs after the host is
    // in place, so the repaint it triggers already goes through the picker.
    CPickerButton* out = picker.get();
    new PickerHost(button, std::move(picker));
    out->Shown();
    return out;
}

// Answers null for a button without a picker, which Attach uses to refuse a second one.
CPickerButton* CPickerButton::From(const QWidget* button) {
    if (!button) return nullptr;
    const QVariant v = button->property(kPickerProperty);
    return v.isValid() ? reinterpret_cast<CPickerButton*>(v.value<quintptr>()) : nullptr;
}

// Compares the button's text with the text the picker last wrote. A difference means someone else
// set it, so it is parsed into the value.
void CPickerButton::Sync() {
    if (button_ && ui::GetWindowText(button_) != text_) SetText(ui::GetWindowText(button_));
}

void CPickerButton::Shown() {
    // The text is stored before the button receives it, so a later Sync finds both equal and does
    // not parse the picker's own text.
    text_ = GetText();
    if (!button_) return;
    ui::SetWindowText(button_, text_);
    // at once, unless the button is painting now (a text taken while it paints)
    if (button_->testAttribute(Qt::WA_WState_InPaintEvent))
        button_->update();
    else
        button_->repaint();
}

// Draws the edge and the arrow over an item whose content is already painted. The rectangle is a
// copy that the edge shrinks, and the arrow is a square as high as what remains.
void CPickerButton::DrawFrame(ui::DC& dc, os::RECT r, bool selected) const {
    dc.DrawEdge(r, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
    const int side = r.bottom - r.top;
    const os::RECT arrow{r.right - side, r.top, r.right, r.bottom};
    const bool enabled = !button_ || button_->isEnabled();
    dc.DrawFrameControl(arrow, ui::DFC_SCROLL,
                        ui::DFCS_SCROLLCOMBOBOX | (selected ? ui::DFCS_PUSHED : 0u) |
                            (enabled ? 0u : ui::DFCS_INACTIVE));
}

// ---- pen, brush and colour button --------------------------------------------------------------

std::string CGdiPickerButton::GetText() const {
    // The text is built from the same structure that Attach accepts for this kind, so text and
    // value can be turned into each other.
    if (kind_ == 0) {
        LOGPEN pen;
        pen.lopnStyle = os::UINT(penStyle);
        pen.lopnWidth.x = pen.lopnWidth.y = width;
        pen.lopnColor = color;
        return FormatValueText(&pen, sizeof pen, nullptr);
    }
    if (kind_ == 2) {
        const LOGBRUSH brush = BrushFromFillIndex(fill, color);
        return FormatValueText(&brush, sizeof brush, nullptr);
    }
    return FormatValueText(&color, sizeof color, nullptr);
}

// Takes the value from the text and ends in Shown, which writes the text back in the picker's own
// form. Widths below 1 are raised to 1, as the palette requires.
void CGdiPickerButton::SetText(const std::string& text) {
    if (kind_ == 0) {
        LOGPEN pen;
        ParseValueText(text.c_str(), &pen, sizeof pen, nullptr);
        penStyle = int(pen.lopnStyle);
        width = std::max<int>(int(pen.lopnWidth.x), 1);
        color = pen.lopnColor;
    } else if (kind_ == 2) {
        LOGBRUSH brush;
        ParseValueText(text.c_str(), &brush, sizeof brush, nullptr);
        fill = FillIndexFromBrush(brush);
        color = brush.lbColor;
    } else {
        ParseValueText(text.c_str(), &color, sizeof color, nullptr);
    }
    Shown();
}

void CGdiPickerButton::DrawItem(ui::DC& dc, const os::RECT& item, bool enabled, bool selected) const {
    const int edge = ui::GetSystemMetrics(ui::SM_CXEDGE);
    const int height = item.bottom - item.top;
    // The sample area ends where the square arrow begins, moved by one edge width because the
    // frame is drawn over it afterwards.
    const os::RECT s{item.left + edge, item.top, item.right - height + edge, item.bottom};
    dc.FillSolidRect(s, enabled ? os::RGB(255, 255, 255) : ui::GetSysColor(ui::COLOR_BTNFACE));
    // A disabled button shows only the grey background and the frame, not its value.
    if (enabled) {
        if (kind_ == 0) {
            LOGPEN pen;
            pen.lopnStyle = os::UINT(penStyle);
            pen.lopnWidth.x = pen.lopnWidth.y = width;
            pen.lopnColor = color;
            const LOGPEN old = dc.SelectPen(pen);
            const int y = (s.top + s.bottom) / 2;
            // The ends are drawn in by half the pen width so that a thick line stays inside the
            // area. A width of 6 leaves 5 pixels on each side.
            dc.MoveTo(s.left + width / 2 + 2, y);
            dc.LineTo(s.right - width / 2 - 2, y);
            dc.SelectPen(old);
        } else if (kind_ == 2) {
            // A hollow fill stays an empty white area, with no outline either.
            if (fill != 15) {
                const LOGBRUSH old = dc.SelectBrush(BrushFromFillIndex(fill, color));
                dc.Rectangle(s.left + 2, s.top + 4, s.right - 2, s.bottom - 4);
                dc.SelectBrush(old);
            }
        } else if (kind_ == 3) {
            dc.FillSolidRect(s, os::RGB(255, 255, 255));
            // The colour is set inside a black border of one pixel, so that white can be told from
            // the background.
            const os::RECT black{s.left + 2, s.top + 4, s.right - 1, s.bottom - 4};
            dc.FillSolidRect(black, os::RGB(0, 0, 0));
            const os::RECT swatch{black.left + 1, black.top + 1, black.right - 1, black.bottom - 1};
            dc.FillSolidRect(swatch, color & 0x00FFFFFF);
        }
    }
    DrawFrame(dc, item, selected);
}

// Reads the button's text first, so the palette starts from the value set last, and opens it at
// the button's lower left corner. Cancelling returns false and changes nothing.
bool CGdiPickerButton::OnClicked() {
    Sync();
    const os::RECT r = button_ ? ui::GetWindowRect(button_) : os::RECT{};
    QWidget* owner = button_ ? button_->window() : nullptr;
    CGdiPickerDialog palette(color, kind_, penStyle, fill, std::max(width, 1), r.left, r.bottom, owner);
    if (palette.DoModal() != int(IDOK)) return false;
    width = palette.width();
    color = palette.color();
    penStyle = palette.penStyle();
    fill = palette.fill();
    // The new text has to be on the button before the parent is accepted, since the dialog may
    // read it while closing.
    Shown();
    if (!quiet_) SendOk(button_);
    return true;
}

// ---- font button ----------------------------------------------------------------------------

std::string CFontPickerButton::GetText() const {
    std::uint32_t c = color;
    return FormatValueText(&font, sizeof font, &c);
}

void CFontPickerButton::SetText(const std::string& text) {
    std::uint32_t c = 0;
    ParseValueText(text.c_str(), &font, sizeof font, &c);
    color = c;
    Shown();
}

// The height counts without its sign. Heights in pixels are converted to points with rounding: 16
// pixels at 96 dpi give (16 * 72 + 48) / 96 = 12.
std::string CFontPickerButton::SampleText(int dpiY) const {
    long size = std::labs(long(font.lfHeight));
    if (pixels && dpiY > 0) size = (size * 72 + dpiY / 2) / dpiY;
    // One byte more than the name field, so the text is terminated even when the name fills the
    // field completely.
    char face[sizeof font.lfFaceName + 1] = {};
    std::memcpy(face, font.lfFaceName, sizeof font.lfFaceName);
    return std::to_string(size) + " " + face;
}

void CFontPickerButton::DrawItem(ui::DC& dc, const os::RECT& item, bool enabled, bool selected) const {
    const int edge = ui::GetSystemMetrics(ui::SM_CXEDGE);
    const int height = item.bottom - item.top;
    os::RECT s{item.left + 2 * edge, item.top, item.right - height + edge, item.bottom};
    // The background starts at the item's left edge, while the text begins two edge widths further
    // in.
    dc.FillSolidRect(os::RECT{item.left, item.top, s.right, item.bottom},
                     enabled ? os::RGB(255, 255, 255) : ui::GetSysColor(ui::COLOR_BTNFACE));
    // the text in the dialog's own font
    LOGFONT shown = dc.font();
    if (const QWidget* dialog = button_ ? button_->parentWidget() : nullptr) {
        const QFont f = dialog->font();
        const std::string family = f.family().toStdString();
        std::memset(shown.lfFaceName, 0, sizeof shown.lfFaceName);
        // The field was cleared and one byte is left out, so a family name that is too long is cut
        // and still terminated.
        std::strncpy(shown.lfFaceName, family.c_str(), sizeof shown.lfFaceName - 1);
        // Qt answers -1 for the point size of a font that was set in pixels; 9 points are used
        // then.
        const double points = f.pointSizeF() > 0 ? f.pointSizeF() : 9.0;
        // A negative height asks for the character height without the internal leading. At 96 dpi,
        // 9 points give 9 * 96 / 72 = 12, hence -12.
        shown.lfHeight = -os::LONG(points * dc.GetDeviceCaps(ui::LOGPIXELSY) / 72.0 + 0.5);
        shown.lfWeight = 400;
    }
    const LOGFONT old = dc.SelectFont(shown);
    const int mode = dc.SetBkMode(ui::TRANSPARENT);
    const os::COLORREF text =
        dc.SetTextColor(ui::GetSysColor(enabled ? ui::COLOR_WINDOWTEXT : ui::COLOR_GRAYTEXT));
    dc.DrawText(SampleText(dc.GetDeviceCaps(ui::LOGPIXELSY)), s,
                ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
    // The tools are put back before the frame is drawn, so the caller's context keeps its own
    // font, colour and background mode.
    dc.SetTextColor(text);
    dc.SetBkMode(mode);
    dc.SelectFont(old);
    DrawFrame(dc, item, selected);
}

// The button keeps its font height in points, while the font dialog works with pixels, so the
// height is converted on the way in and again on the way out.
bool CFontPickerButton::OnClicked() {
    Sync();
    const int dpi = std::max(ui::ScreenDpiY(), 1);
    LOGFONT start = font;
    // At 96 dpi, 12 points become 12 * 96 / 72 = 16 pixels, passed as -16. The change is made on a
    // copy, so cancelling leaves the font alone.
    start.lfHeight = -os::LONG(std::labs(long(font.lfHeight)) * dpi / 72);
    pixels = true;
    CQorFontDialog dialog(&start, ui::CF_SCREENFONTS | ui::CF_EFFECTS | ui::CF_INITTOLOGFONTSTRUCT,
                          button_ ? button_->window() : nullptr);
    dialog.SetColor(color);
    const bool ok = dialog.DoModal() == int(IDOK);
    pixels = false;
    if (!ok) return false; // the font and its height in points stay as they were
    font = dialog.GetLogFont();
    // The dialog gives the size in tenths of a point: 120 becomes -12.
    font.lfHeight = -os::LONG(std::abs(dialog.GetSize()) / 10);
    color = dialog.GetColor();
    Shown();
    // Unlike the pen, brush and colour buttons, this only saves the dialog's controls and leaves
    // it open. The new text must be on the button by then.
    if (!quiet_) SaveDialog(button_);
    return true;
}

} // namespace qor::display
