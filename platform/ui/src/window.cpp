/*
 * Offers Win32-style window calls on Qt widgets, covering ids, class names, styles, text,
 * geometry, check states and item lists. Control ids, class names and style bits are kept in
 * dynamic properties of the widget, and the class name and style readers can fall back on the Qt
 * type. Calls choose their behaviour with qobject_cast, so an unsupported widget mostly gives an
 * empty result or no effect. Dialog-level calls find a child by id through GetDlgItem and pass it
 * to the call that handles a single widget.
 */
#include "qor/ui/window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace qor::ui {

namespace {
// Keys of the dynamic properties. One that was never set reads as an invalid QVariant, which lets
// the readers tell "not set" from an empty or zero value.
const char* kIdProperty = "qorId";
const char* kClass = "qorClass";
const char* kStyle = "qorStyle";
const char* kBitmap = "qorBitmapButton";
const char* kPictureText = "qorPictureText";

// Text crosses this interface as UTF-8 in std::string; these two helpers convert it at the border
// to Qt.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}
} // namespace

// Compares the address with the widgets now alive and does not dereference it, so a stale pointer
// gives null unless a newer widget has taken the same address. The handle must have been made from
// a QWidget pointer, since that is the address compared. The cost grows with the number of widgets
// in the program.
QWidget* toWidget(void* handle) {
    if (!handle || !qApp) return nullptr;
    const auto all = QApplication::allWidgets();
    for (QWidget* w : all)
        if (static_cast<void*>(w) == handle) return w;
    return nullptr;
}

bool IsWindow(const void* handle) {
    return toWidget(const_cast<void*>(handle)) != nullptr;
}

int GetDlgCtrlID(const QWidget* w) {
    if (!w) return 0;
    const QVariant v = w->property(kIdProperty);
    // 0 therefore means either no id or an id of 0.
    return v.isValid() ? v.toInt() : 0;
}

void SetDlgCtrlID(QWidget* w, int id) {
    if (w) w->setProperty(kIdProperty, id);
}

// A name stored by SetClassName wins over the one derived from the Qt type. A bare QTreeWidget
// reads as a list view, which is why CreateTreeControl stores SysTreeView32 itself. Types that
// match nothing give Qt's own class name.
std::string GetClassName(const QWidget* w) {
    if (!w) return {};
    const QVariant v = w->property(kClass);
    if (v.isValid()) return s(v.toString());
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QGroupBox*>(w)) return "Button";
    if (qobject_cast<const QLabel*>(w)) return "Static";
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)) return "Edit";
    if (qobject_cast<const QComboBox*>(w)) return "ComboBox";
    if (qobject_cast<const QListWidget*>(w)) return "ListBox";
    if (qobject_cast<const QSlider*>(w)) return "msctls_trackbar32";
    if (qobject_cast<const QProgressBar*>(w)) return "msctls_progress32";
    if (qobject_cast<const QTreeWidget*>(w)) return "SysListView32";
    if (qobject_cast<const QTabWidget*>(w) || qobject_cast<const QTabBar*>(w)) return "SysTabControl32";
    if (qobject_cast<const QDialog*>(w)) return "#32770";
    return w->metaObject()->className();
}

void SetClassName(QWidget* w, const std::string& className) {
    if (w) w->setProperty(kClass, q(className));
}

std::uint32_t GetStyle(const QWidget* w) {
    if (!w) return 0;
    const QVariant v = w->property(kStyle);
    if (v.isValid()) return v.toUInt();
    // With no stored style, a combo box still reports whether its text can be typed: 2 if so, 3 if
    // not.
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->isEditable() ? 2u : 3u;
    return 0;
}

void SetStyle(QWidget* w, std::uint32_t style) {
    if (w) w->setProperty(kStyle, style);
}

bool IsBitmapButton(const QWidget* w) {
    if (!w) return false;
    if (w->property(kBitmap).toBool()) return true;
    // Style bits have their own meaning in each window class, so the bit counts on buttons alone.
    return qobject_cast<const QAbstractButton*>(w) && (GetStyle(w) & 0x80) != 0; // BS_BITMAP
}

QWidget* GetParent(const QWidget* w) {
    return w ? w->parentWidget() : nullptr;
}

// Lists direct child widgets in Qt's child order. Layouts and other plain objects, separate
// windows that merely have w as parent, and widgets marked qorInternal are left out. GetDlgItem
// and ChildWindowFromPoint work from this list, so neither can find a widget left out here, and
// GetDlgItem does not search inside one.
std::vector<QWidget*> GetChildren(const QWidget* w) {
    std::vector<QWidget*> out;
    if (!w) return out;
    for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c || c->isWindow()) continue;
        if (c->property("qorInternal").toBool()) continue;
        out.push_back(c);
    }
    return out;
}

QWidget* GetDlgItem(const QWidget* parent, int id) {
    if (!parent) return nullptr;
    // All direct children are tested before a deeper level is entered, so a direct child wins over
    // a nested one with the same id. The second loop then goes depth first. A search for id 0
    // stops at the first child without an id, because GetDlgCtrlID gives 0 for it.
    for (QWidget* c : GetChildren(parent))
        if (GetDlgCtrlID(c) == id) return c;
    for (QWidget* c : GetChildren(parent))
        if (QWidget* f = GetDlgItem(c, id)) return f;
    return nullptr;
}

// Takes screen coordinates, unlike ChildWindowFromPoint, whose point is relative to the parent.
QWidget* WindowFromPoint(POINT p) {
    return QApplication::widgetAt(QPoint(p.x, p.y));
}

QWidget* ChildWindowFromPoint(QWidget* parent, POINT p) {
    if (!parent) return nullptr;
    // Where siblings overlap, the earlier one in child order is returned.
    for (QWidget* c : GetChildren(parent))
        if (c->isVisible() && c->geometry().contains(QPoint(p.x, p.y))) return c;
    return nullptr;
}

std::string GetWindowText(const QWidget* w) {
    if (!w) return {};
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        // A picture button (BS_BITMAP with its picture) keeps its text without showing it.
        const QVariant kept = b->property(kPictureText);
        return kept.isValid() ? kept.toString().toStdString() : s(b->text());
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return s(g->title());
    if (auto* l = qobject_cast<const QLabel*>(w)) return s(l->text());
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return s(e->text());
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return s(e->toPlainText());
    if (auto* c = qobject_cast<const QComboBox*>(w)) return s(c->currentText());
    // Other types use the window title, which is also where SetWindowText stores their text, so
    // the two calls agree.
    return s(w->windowTitle());
}

void ShowPictureOnly(QWidget* w) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    // A second call must stop here, or it would save the already emptied caption over the kept
    // one.
    if (!b || b->property(kPictureText).isValid()) return;
    b->setProperty(kPictureText, b->text());
    // Lets assistive tools still announce the button once its caption is gone.
    b->setAccessibleName(b->text());
    b->setText(QString());
}

namespace {
// The program's own change of a combo box's, list box's or tab control's items or selection, or of
// a trackbar's position or range, is no operator's choice: as with the system's own controls
// (CB_SETCURSEL, LB_SETCURSEL, TCM_SETCURSEL, TBM_SETPOS), it sends no notification; only the
// operator's choice does. A check the program sets sends none either (the buttons notify on a
// click only). An edit's text the program sets does send EN_CHANGE, as WM_SETTEXT does.
bool NotifiesOnChange(const QWidget* w) {
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QListWidget*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QTabWidget*>(w) ||
           qobject_cast<const QSlider*>(w);
}
// Blocks the widget's signals for as long as the object lives; for other types the blocker gets
// null and does nothing. The change itself still takes place, but no listener on the blocked
// widget hears of it. Progress bars and trees are not on the list, so theirs still go out.
struct Quiet {
    explicit Quiet(QWidget* w) : blocker(NotifiesOnChange(w) ? w : nullptr) {}
    QSignalBlocker blocker;
};
} // namespace

void SetWindowText(QWidget* w, const std::string& text) {
    if (!w) return;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // A picture button stays without a visible caption: the new text replaces the kept copy
        // that GetWindowText reads.
        if (b->property(kPictureText).isValid()) {
            b->setProperty(kPictureText, q(text));
            return b->setAccessibleName(q(text));
        }
        return b->setText(q(text));
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->setTitle(q(text));
    if (auto* l = qobject_cast<QLabel*>(w)) return l->setText(q(text));
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->setText(q(text));
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->setPlainText(q(text));
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        const Quiet quiet(w);
        // An editable box takes whatever text is given. A fixed list can show just its own items,
        // so there the text selects the first match, ignoring case, and text that matches nothing
        // leaves the selection as it was.
        if (c->isEditable()) return c->setEditText(q(text));
        const int i = c->findText(q(text), Qt::MatchFixedString);
        if (i >= 0) c->setCurrentIndex(i);
        return;
    }
    w->setWindowTitle(q(text));
}

std::string GetDlgItemText(const QWidget* parent, int id) {
    return GetWindowText(GetDlgItem(parent, id));
}

bool SetDlgItemText(QWidget* parent, int id, const std::string& text) {
    QWidget* w = GetDlgItem(parent, id);
    if (!w) return false;
    SetWindowText(w, text);
    return true;
}

int GetDlgItemInt(const QWidget* parent, int id, bool* ok) {
    bool good = false;
    // Missing child, empty text, stray characters and a number too large for an int all fail the
    // conversion and give 0. A caller that must tell this from a real 0 has to pass ok.
    const int v = QString::fromStdString(GetDlgItemText(parent, id)).trimmed().toInt(&good);
    if (ok) *ok = good;
    return good ? v : 0;
}

bool SetDlgItemInt(QWidget* parent, int id, int value) {
    return SetDlgItemText(parent, id, std::to_string(value));
}

// Gives screen coordinates, with right and bottom one past the last pixel: left 100 and width 50
// give right 150. QRect::right() would give 149, so the width is added instead.
RECT GetWindowRect(const QWidget* w) {
    RECT r{};
    if (!w) return r;
    const QRect g = w->frameGeometry();
    // Qt gives a top-level window's frame in screen coordinates but a child's in those of its
    // parent, so just the child needs mapping. A widget that is not a window has a parent, so the
    // pointer is not null there.
    const QPoint tl = w->isWindow() ? g.topLeft() : w->parentWidget()->mapToGlobal(g.topLeft());
    r.left = tl.x();
    r.top = tl.y();
    r.right = tl.x() + g.width();
    r.bottom = tl.y() + g.height();
    return r;
}

RECT GetClientRect(const QWidget* w) {
    RECT r{};
    if (!w) return r;
    r.right = w->width();
    r.bottom = w->height();
    return r;
}

POINT ClientToScreen(const QWidget* w, POINT p) {
    if (!w) return p;
    const QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
    return POINT{g.x(), g.y()};
}

POINT ScreenToClient(const QWidget* w, POINT p) {
    if (!w) return p;
    const QPoint c = w->mapFromGlobal(QPoint(p.x, p.y));
    return POINT{c.x(), c.y()};
}

// Uses the parent's coordinates, as MoveWindow does. To pass the result on, turn right and bottom
// back into a size: left 10 and right 60 mean a width of 50.
RECT GetRectInParent(const QWidget* w) {
    RECT r{};
    if (!w) return r;
    const QRect g = w->geometry();
    r.left = g.x();
    r.top = g.y();
    r.right = g.x() + g.width();
    r.bottom = g.y() + g.height();
    return r;
}

void MoveWindow(QWidget* w, int x, int y, int width, int height, bool repaint) {
    if (!w) return;
    // A negative size becomes 0. The widget's own minimum and maximum size still apply, so the
    // final size can differ from the one asked for.
    w->setGeometry(x, y, std::max(0, width), std::max(0, height));
    if (repaint) w->update();
}

int TextWidth(const QWidget* w, const std::string& text) {
    if (!w) return 0;
    return w->fontMetrics().horizontalAdvance(q(text));
}

int FontHeight(const QWidget* w) {
    return w ? w->fontMetrics().height() : 0;
}

int DialogBaseUnitX(const QWidget* w) {
    const QFontMetrics fm = w ? w->fontMetrics() : QFontMetrics(QApplication::font());
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average width of the 52 letters, rounded to the nearest pixel: a total of 390 gives 390
    // / 26 = 15, then 16 / 2 = 8 for an average of 7.5. The result is at least 1, so units do not
    // all shrink to 0 pixels.
    return std::max(1, (fm.horizontalAdvance(alphabet) / 26 + 1) / 2);
}
int DialogBaseUnitY(const QWidget* w) {
    const QFontMetrics fm = w ? w->fontMetrics() : QFontMetrics(QApplication::font());
    return std::max(1, fm.height());
}
// The same arithmetic as the templates' controls, so that a child placed by its units lands
// where a template control of those units would.
int DluToPixelsX(const QWidget* w, int dlu) {
    // Horizontal units are quarters of the base width. Multiplying first keeps the precision: 50
    // units at a base of 7 give 350 / 4 = 87, while dividing first would give 12 * 7 = 84.
    return dlu * DialogBaseUnitX(w) / 4;
}
int DluToPixelsY(const QWidget* w, int dlu) {
    // Vertical units are eighths of the base height: 14 units at a base of 16 give 28.
    return dlu * DialogBaseUnitY(w) / 8;
}

POINT GetCursorPos() {
    const QPoint p = QCursor::pos();
    return POINT{p.x(), p.y()};
}

void ShowWindow(QWidget* w, bool show) {
    if (w) w->setVisible(show);
}
bool IsWindowVisible(const QWidget* w) {
    // Also false while a parent is hidden, so ShowWindow(w, true) does not guarantee true here.
    // IsWindowEnabled depends on the parents in the same way.
    return w && w->isVisible();
}
void EnableWindow(QWidget* w, bool enable) {
    if (w) w->setEnabled(enable);
}
bool IsWindowEnabled(const QWidget* w) {
    return w && w->isEnabled();
}
void Invalidate(QWidget* w) {
    if (w) w->update();
}
void SetFocus(QWidget* w) {
    if (w) w->setFocus();
}

// Returns 0 for unchecked, 1 for checked and 2 for partly checked. QCheckBox is tested first
// because it is a QAbstractButton too, and the general branch cannot report 2.
int GetCheck(const QWidget* w) {
    if (auto* c = qobject_cast<const QCheckBox*>(w))
        return c->checkState() == Qt::PartiallyChecked ? 2 : c->isChecked();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
    return 0;
}

void SetCheck(QWidget* w, int state) {
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        // A later state of 0 or 1 does not turn this off, so the user can still click the box back
        // to the third state.
        if (state == 2) c->setTristate(true);
        c->setCheckState(state == 2 ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
        return;
    }
    if (auto* r = qobject_cast<QRadioButton*>(w)) {
        // Radio buttons of a dialog are not auto-exclusive (the dialog code decides).
        r->setChecked(state != 0);
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Qt ignores setChecked on a button that is not checkable, so a plain push button is made
        // checkable first. State 0 leaves such a button as it is.
        if (state && !b->isCheckable()) b->setCheckable(true);
        b->setChecked(state != 0);
    }
}

int IsDlgButtonChecked(const QWidget* parent, int id) {
    return GetCheck(GetDlgItem(parent, id));
}
void CheckDlgButton(QWidget* parent, int id, int state) {
    SetCheck(GetDlgItem(parent, id), state);
}
// The other buttons are cleared one by one because, as SetCheck notes, Qt does not do it for these
// radio buttons. Ids without a control are skipped, and a check value outside first to last clears
// the whole range.
void CheckRadioButton(QWidget* parent, int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        if (QWidget* w = GetDlgItem(parent, id)) SetCheck(w, id == check ? 1 : 0);
}

int GetItemCount(const QWidget* w) {
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->count();
    if (auto* l = qobject_cast<const QListWidget*>(w)) return l->count();
    if (auto* t = qobject_cast<const QTreeWidget*>(w)) return t->topLevelItemCount();
    if (auto* t = qobject_cast<const QTabWidget*>(w)) return t->count();
    if (auto* t = qobject_cast<const QTabBar*>(w)) return t->count();
    return 0;
}

std::string GetItemText(const QWidget* w, int i) {
    // An index outside the list gives an empty string, which looks the same as an item with no
    // text.
    if (i < 0) return {};
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return i < c->count() ? s(c->itemText(i)) : std::string();
    if (auto* l = qobject_cast<const QListWidget*>(w))
        return i < l->count() ? s(l->item(i)->text()) : std::string();
    if (auto* t = qobject_cast<const QTreeWidget*>(w))
        return i < t->topLevelItemCount() ? s(t->topLevelItem(i)->text(0)) : std::string();
    if (auto* t = qobject_cast<const QTabWidget*>(w))
        return i < t->count() ? s(t->tabText(i)) : std::string();
    if (auto* t = qobject_cast<const QTabBar*>(w)) return i < t->count() ? s(t->tabText(i)) : std::string();
    return {};
}

// Tells AddItem whether to look for a place in order. The sort bit differs between the two
// classes, so the type is tested along with it. It takes a style stored by SetStyle: the derived
// combo box values 2 and 3 do not contain 0x100.
static bool isSorted(const QWidget* w) {
    const std::uint32_t st = GetStyle(w);
    if (qobject_cast<const QComboBox*>(w)) return (st & 0x100) != 0; // CBS_SORT
    if (qobject_cast<const QListWidget*>(w)) return (st & 0x2) != 0; // LBS_SORT
    return false;
}

int AddItem(QWidget* w, const std::string& text) {
    if (isSorted(w)) {
        const int n = GetItemCount(w);
        int at = 0;
        const QString t = q(text);
        // Passes over items that sort before the new text or equal it, so a duplicate lands after
        // its equals. With Ant and Cat in the list, bee goes in at 1. This relies on the items
        // being in order already, which an InsertItem at a chosen index can upset.
        while (at < n && QString::compare(q(GetItemText(w, at)), t, Qt::CaseInsensitive) <= 0)
            ++at;
        return InsertItem(w, at, text);
    }
    return InsertItem(w, -1, text);
}

// An index that is negative or past the end means append, which is how AddItem uses -1. The result
// is the position used, or -1 for a type that cannot take an item here. QTabWidget is one of
// those, since its tabs need a page widget and not just text.
int InsertItem(QWidget* w, int index, const std::string& text) {
    const Quiet quiet(w);
    const int n = GetItemCount(w);
    if (index < 0 || index > n) index = n;
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->insertItem(index, q(text));
        return index;
    }
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        l->insertItem(index, q(text));
        return index;
    }
    if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        t->insertTopLevelItem(index, new QTreeWidgetItem(QStringList(q(text))));
        return index;
    }
    if (auto* t = qobject_cast<QTabBar*>(w)) return t->insertTab(index, q(text));
    return -1;
}

bool DeleteItem(QWidget* w, int index) {
    // Types without items are turned away here too, because their count is 0.
    if (index < 0 || index >= GetItemCount(w)) return false;
    const Quiet quiet(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) c->removeItem(index);
    // takeItem and takeTopLevelItem hand the item over to the caller, so it has to be deleted
    // here.
    if (auto* l = qobject_cast<QListWidget*>(w)) delete l->takeItem(index);
    if (auto* t = qobject_cast<QTreeWidget*>(w)) delete t->takeTopLevelItem(index);
    if (auto* t = qobject_cast<QTabBar*>(w)) t->removeTab(index);
    return true;
}

// Empties combo boxes, list boxes and trees; tab controls keep their tabs.
void ResetContent(QWidget* w) {
    const Quiet quiet(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) c->clear();
    if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
    if (auto* t = qobject_cast<QTreeWidget*>(w)) t->clear();
}

int GetCurSel(const QWidget* w) {
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentIndex();
    if (auto* l = qobject_cast<const QListWidget*>(w)) return l->currentRow();
    // A nested item is not in the top-level list, so while one is current the result is -1, as
    // with no selection.
    if (auto* t = qobject_cast<const QTreeWidget*>(w))
        return t->currentItem() ? t->indexOfTopLevelItem(t->currentItem()) : -1;
    if (auto* t = qobject_cast<const QTabWidget*>(w)) return t->currentIndex();
    if (auto* t = qobject_cast<const QTabBar*>(w)) return t->currentIndex();
    return -1;
}

bool SetCurSel(QWidget* w, int index) {
    // Negative indexes pass this test on purpose of the calls below: -1 clears the selection of a
    // combo box, list box or tree. The function still returns false then, so false does not prove
    // that nothing changed.
    if (index >= GetItemCount(w)) return false;
    const Quiet quiet(w);
    if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(index);
    if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(index);
    if (auto* t = qobject_cast<QTreeWidget*>(w))
        t->setCurrentItem(index >= 0 ? t->topLevelItem(index) : nullptr);
    if (auto* t = qobject_cast<QTabWidget*>(w)) t->setCurrentIndex(index);
    if (auto* t = qobject_cast<QTabBar*>(w)) t->setCurrentIndex(index);
    return index >= 0;
}

// Compares whole texts without regard to case and returns the first match, or -1. With "Red" and
// "red" both present, either spelling finds the earlier one.
int FindStringExact(const QWidget* w, const std::string& text) {
    const int n = GetItemCount(w);
    const QString t = q(text);
    for (int i = 0; i < n; ++i)
        if (QString::compare(q(GetItemText(w, i)), t, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int GetPos(const QWidget* w) {
    if (auto* sl = qobject_cast<const QSlider*>(w)) return sl->value();
    if (auto* p = qobject_cast<const QProgressBar*>(w)) return p->value();
    return 0;
}
// The range has to be set first: a slider clamps a position outside its range, and a progress bar
// ignores it.
void SetPos(QWidget* w, int pos) {
    const Quiet quiet(w);
    if (auto* sl = qobject_cast<QSlider*>(w)) sl->setValue(pos);
    if (auto* p = qobject_cast<QProgressBar*>(w)) p->setValue(pos);
}
void SetRange(QWidget* w, int lo, int hi) {
    // A narrower range can move the slider's value as well, and that change is kept quiet too.
    const Quiet quiet(w);
    if (auto* sl = qobject_cast<QSlider*>(w)) sl->setRange(lo, hi);
    if (auto* p = qobject_cast<QProgressBar*>(w)) p->setRange(lo, hi);
}

} // namespace qor::ui
