/*
 * Builds Qt windows from dialog templates, moves values between their controls and a program's
 * variables, and runs them as modal dialogs, modeless windows, tabbed sheets or wizards. A
 * control's Qt signal becomes an id and a notification code, which the dialog object receives as a
 * command or a scroll. Opening a dialog builds its window first and then loads the controls;
 * confirming it runs the same exchange in the other direction and closes only if no field failed.
 * The translator, the list of number fields read and the state probes are plain process-wide
 * variables without locks. Windows belong to the GUI thread.
 */
#include "qor/ui/dialog.h"
#include "qor/ui/field_label.h"
#include "qor/ui/number_fields.h"

#include "qor/ui/app.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "qor/os/typed_number.h"
#include "qor/ui/command.h"
#include "qor/ui/frame.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::ui {

namespace res = qor::os::res;

// ---------------------------------------------------------------- framework texts

namespace {
// Empty until SetFrameworkTranslator installs a function; FrameworkText then returns the English
// text unchanged.
std::function<std::string(const std::string&)> g_translate;

// Goes over the text once and never rescans what it inserted, so a value that itself contains "%2"
// stays as it is. "between %1 and %2" with "1" and "10" gives "between 1 and 10"; a lone percent
// sign or "%3" is copied through.
std::string replaceTokens(std::string text, const std::string& a, const std::string& b) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            out += text[i + 1] == '1' ? a : b;
            // Steps onto the digit, and the loop's own increment then passes it, so the digit of
            // the token is not copied.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Gives the shortest text that reads back as the same double, with a point as the decimal mark
// whatever the locale: 0.1 gives "0.1", not a long tail of digits. The longest such text is well
// under the 64 characters of the buffer.
std::string numberText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
} // namespace

// Returns the text with its %1 and %2 still in place. The translator therefore sees the whole
// sentence and can move the tokens, and callers fill them in afterwards. An unknown id gives an
// empty string, which DataExchange::Fail treats as a failure without a box.
std::string FrameworkText(int id) {
    std::string t;
    switch (id) {
    case 61712:
        t = "Please enter an integer.";
        break;
    case 61713:
        t = "Please enter a number.";
        break;
    case 61714:
        t = "Please enter an integer between %1 and %2.";
        break;
    case 61715:
        t = "Please enter a number between %1 and %2.";
        break;
    case 61716:
        t = "Please enter no more than %1 characters.";
        break;
    case 61699:
        t = "Save changes to %1?";
        break;
    default:
        return {};
    }
    return g_translate ? g_translate(t) : t;
}

void SetFrameworkTranslator(std::function<std::string(const std::string&)> translate) {
    g_translate = std::move(translate);
}

// ---------------------------------------------------------------- data exchange

namespace {
// The list is made on first use, so it does not depend on the order in which static objects are
// initialised.
std::vector<QWidget*>& NumberFieldsRead() {
    static std::vector<QWidget*> fields;
    return fields;
}
// Records a widget once, in the order of first reading. The limit of 4096 keeps the list bounded
// in a program that never takes it.
void NoteNumberField(QWidget* w) {
    auto& fields = NumberFieldsRead();
    if (fields.size() < 4096 && std::find(fields.begin(), fields.end(), w) == fields.end())
        fields.push_back(w);
}
} // namespace

namespace testing {
// Hands the list over and leaves an empty one behind, so a call reports the fields read since the
// previous call.
std::vector<QWidget*> TakeNumberFieldsRead() {
    return std::exchange(NumberFieldsRead(), {});
}

namespace {
// The owner pointer is only a key for removal; it is compared and never dereferenced.
std::vector<std::pair<const void*, std::function<std::string()>>>& StateProbes() {
    static std::vector<std::pair<const void*, std::function<std::string()>>> probes;
    return probes;
}
} // namespace

// An empty function is dropped here because StateNow calls the stored probes without a check, and
// calling an empty std::function throws. One owner may add several probes.
void AddStateProbe(const void* owner, std::function<std::string()> probe) {
    if (probe) StateProbes().emplace_back(owner, std::move(probe));
}

// Removes all probes of the owner. It has to run before the objects those probes refer to are
// destroyed, since StateNow calls whatever is still in the list.
void RemoveStateProbes(const void* owner) {
    auto& probes = StateProbes();
    probes.erase(
        std::remove_if(probes.begin(), probes.end(), [owner](const auto& p) { return p.first == owner; }),
        probes.end());
}

// Joins the answers in the order of registration, with a line break after each. The loop walks the
// live list, so a probe must not add or remove probes while it runs.
std::string StateNow() {
    std::string all;
    for (const auto& [owner, probe] : StateProbes())
        all += probe() + "\n";
    return all;
}
} // namespace testing

// With save true, values go from the controls to the variables; with save false, from the
// variables to the controls.
DataExchange::DataExchange(QWidget* dialog, bool save) : dlg_(dialog), save_(save) {}

// Returns null once a field has failed, and the field methods return early on null. The first
// failure thus turns the rest of DoDataExchange into steps that do nothing, and the user sees one
// message rather than one for each bad field.
QWidget* DataExchange::control(int id) {
    return failed_ ? nullptr : GetDlgItem(dlg_, id);
}

// Finds the words a user would call this control by, from the surest source to the weakest: a
// label that names it as buddy, the label made before it, a label to its left on the same row,
// then the title of a group box around it. The result is empty when none of them has a text with a
// letter in it.
std::string FieldLabel(const QWidget* control) {
    if (!control) return {};
    auto plain = [](QString s) {
        // A doubled ampersand stands for a real one, so it is parked as character 1 while the
        // shortcut marks are removed. "R&&D &name:" becomes "R&D name".
        s.replace("&&", QChar(1));
        s.remove('&');
        s.replace(QChar(1), '&');
        s = s.simplified();
        while (s.endsWith(':') || s.endsWith(' '))
            s.chop(1);
        // A text without a letter, such as "-" or "10 %", names nothing; the empty result makes
        // the search go on.
        for (const QChar c : s)
            if (c.isLetter()) return s;
        return QString();
    };
    // Buddy labels are looked for in the whole window because a label and its field may have
    // different parents.
    if (const QWidget* top = control->window())
        for (const QLabel* l : top->findChildren<QLabel*>())
            if (l->buddy() == control && !plain(l->text()).isEmpty()) return plain(l->text()).toStdString();
    const QWidget* parent = control->parentWidget();
    if (!parent) return {};
    auto isInput = [](const QWidget* w) {
        return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
               qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QListWidget*>(w) ||
               qobject_cast<const QSlider*>(w);
    };
    const auto siblings = parent->children();
    // Children are listed in the order they were made, and a template usually puts a label just
    // before its field, so walking backwards meets the nearest label first.
    for (auto i = siblings.indexOf(const_cast<QWidget*>(control)) - 1; i >= 0; --i) {
        auto* w = qobject_cast<QWidget*>(siblings[i]);
        if (!w || w->isHidden()) continue;
        QString text;
        // Meeting another input before any label means that an earlier label belongs to that
        // input. The walk stops there and positions decide instead.
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
            text = static_cast<QAbstractButton*>(w)->text();
        else if (isInput(w))
            break;
        if (plain(text).isEmpty()) continue;
        // A label just after another field, on its row, is that field's unit ("[ 10 ] s [ 5 ]").
        auto* before = i > 0 ? qobject_cast<QWidget*>(siblings[i - 1]) : nullptr;
        // In "[ 10 ] s [ 5 ]" the walk from the second edit meets "s", whose predecessor is the
        // first edit. If that edit ends at x 40 and "s" starts at 42 with its middle on the same
        // row, it is a unit and the walk ends. The 2 pixels allow a slight overlap.
        if (before && isInput(before) && w->geometry().left() >= before->geometry().right() - 2 &&
            w->geometry().center().y() >= before->geometry().top() &&
            w->geometry().center().y() <= before->geometry().bottom())
            break;
        return plain(text).toStdString();
    }
    // A grid's field (labels made before their fields): the nearest label beside it on its row, to
    // its left; else the title of the group box it lies in (its own, or one drawn over it).
    const QRect at = control->geometry();
    // Smallest values found so far: the gap for labels, the area for group boxes.
    QString nearest;
    int gap = INT_MAX, area = INT_MAX;
    for (const QObject* o : siblings) {
        const auto* w = qobject_cast<const QWidget*>(o);
        QString text;
        if (const auto* l = qobject_cast<const QLabel*>(o))
            text = l->text();
        else if (qobject_cast<const QCheckBox*>(o) || qobject_cast<const QRadioButton*>(o))
            text = static_cast<const QAbstractButton*>(o)->text();
        if (!w || w->isHidden() || plain(text).isEmpty()) continue;
        const QRect r = w->geometry();
        const int middle = r.center().y();
        // The label's middle must lie within the height of the field, and its right edge may
        // overlap the field by up to 2 pixels. With the field at x 100 and labels ending at 60 and
        // 95, the gaps are 40 and 5 and the second label wins.
        if (middle >= at.top() && middle <= at.bottom() && r.right() <= at.left() + 2 &&
            at.left() - r.right() < gap) {
            gap = at.left() - r.right();
            nearest = plain(text);
        }
    }
    if (!nearest.isEmpty()) return nearest.toStdString();
    // Group boxes from a template are siblings of the controls they surround, so containment is
    // tested by position. Of nested boxes the one with the smallest area wins, which is the inner
    // one.
    for (const QObject* o : siblings) {
        const auto* g = qobject_cast<const QGroupBox*>(o);
        if (!g || g->isHidden() || plain(g->title()).isEmpty() || !g->geometry().contains(at)) continue;
        if (g->width() * g->height() < area) {
            area = g->width() * g->height();
            nearest = plain(g->title());
        }
    }
    // Boxes that really are ancestors come last. The walk takes the first one with a usable title
    // and stops at the window.
    for (const QWidget* w = parent; nearest.isEmpty() && w && !w->isWindow(); w = w->parentWidget())
        if (const auto* g = qobject_cast<const QGroupBox*>(w)) nearest = plain(g->title());
    return nearest.toStdString();
}

// Puts the label before the message unless the message already mentions it. With the label "Width
// (mm)", "Please enter a number." becomes "Width (mm): Please enter a number.", while "Width must
// be positive" stays as it is.
std::string NamingField(const QWidget* control, const std::string& message) {
    const std::string label = FieldLabel(control);
    if (label.empty() || message.empty()) return message;
    // The label's words name it, without a closing unit ("Width (mm)": "Width").
    QString name = QString::fromStdString(label);
    // A label that consists only of a bracketed text would be emptied by this, so in that case the
    // full label is kept as the name.
    static const QRegularExpression unit("\\s*[(\\[][^()\\[\\]]*[)\\]]$");
    if (const QString words = QString(name).remove(unit); !words.isEmpty()) name = words;
    // The name must stand as a word of its own: "Width" is not found in "Bandwidth". The name is
    // escaped because a label may hold characters that have a meaning in a regular expression.
    const QRegularExpression named("(^|[^\\p{L}\\p{N}])" + QRegularExpression::escape(name) +
                                       "($|[^\\p{L}\\p{N}])",
                                   QRegularExpression::CaseInsensitiveOption);
    if (named.match(QString::fromStdString(message)).hasMatch()) return message;
    return label + ": " + message;
}

// Marks the exchange as failed, shows the message with the field's name and puts the focus on the
// field. Only the first failure counts. An empty message fails without a box.
void DataExchange::Fail(int id, const std::string& given) {
    if (failed_) return;
    const std::string message = NamingField(GetDlgItem(dlg_, id), given);
    // Set before the box opens, because the box can process events and this exchange must already
    // count as failed by then.
    failed_ = true;
    failedId_ = id;
    // One box at a time: an exchange that fails while the box of another is up (a timer, a
    // second dialog refreshing) fails without stacking a box of its own.
    static bool boxUp = false;
    if (!message.empty() && !boxUp) {
        boxUp = true;
        PromptService::messageBox(dlg_, message, {}, MB_OK | MB_ICONEXCLAMATION);
        boxUp = false;
    }
    // The control is looked up again, since the window may have changed while the box was up. The
    // focus comes last so that the user lands in the field after closing the box.
    if (QWidget* w = GetDlgItem(dlg_, id)) w->setFocus();
}

void DataExchange::Text(int id, std::string& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_)
        v = GetWindowText(w);
    else
        SetWindowText(w, v);
}

namespace {
// Typed text is read whole (qor::os::ReadTypedNumber): "540,7" or "12abc" is refused, never read
// as its leading number.
template <class T> bool parseInt(const std::string& s, T& out) {
    // The lower limit is compared as signed and the upper one as unsigned, so the same code serves
    // signed and unsigned types. "-1" is refused for unsigned because its minimum is 0;
    // "3000000000" fits a 32-bit unsigned but is refused for a 32-bit int.
    const auto v = qor::os::ReadTypedInteger(s);
    if (!v || *v < static_cast<long long>(std::numeric_limits<T>::min())) return false;
    // Only positive values are compared as unsigned, because a negative one would turn into a huge
    // number there.
    if (*v > 0 &&
        static_cast<unsigned long long>(*v) > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(*v);
    return true;
}
// Leaves out untouched when the text is not a number.
bool parseDouble(const std::string& s, double& out) {
    const auto v = qor::os::ReadTypedNumber(s, UserDecimalMark());
    if (!v) return false;
    out = *v;
    return true;
}
} // namespace

void DataExchange::Text(int id, int& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_) {
        NoteNumberField(w);
        // Parsed into a local first, so the caller's variable keeps its old value when the text is
        // refused.
        int x = 0;
        if (!parseInt(GetWindowText(w), x)) return Fail(id, FrameworkText(61712));
        v = x;
    } else {
        SetWindowText(w, std::to_string(v));
    }
}

void DataExchange::Text(int id, unsigned& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_) {
        NoteNumberField(w);
        unsigned x = 0;
        if (!parseInt(GetWindowText(w), x)) return Fail(id, FrameworkText(61712));
        v = x;
    } else {
        SetWindowText(w, std::to_string(v));
    }
}

// The width of long differs between platforms, 32 bits on Windows and 64 on 64-bit Linux. parseInt
// takes its limits from the type, so the accepted range follows the platform.
void DataExchange::Text(int id, long& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_) {
        NoteNumberField(w);
        long x = 0;
        if (!parseInt(GetWindowText(w), x)) return Fail(id, FrameworkText(61712));
        v = x;
    } else {
        SetWindowText(w, std::to_string(v));
    }
}

// A digits value of 0 or more is the number of significant digits to show, with at least 1:
// 1234.567 with 6 digits shows as "1234.57" and with 2 as "1.2e+03". A negative value shows the
// shortest text that reads back exactly. Digits have no effect on saving.
void DataExchange::Text(int id, double& v, int digits) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_) {
        NoteNumberField(w);
        double x = 0;
        if (!parseDouble(GetWindowText(w), x)) return Fail(id, FrameworkText(61713));
        v = x;
    } else if (digits >= 0) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::max(1, digits));
        SetWindowText(w, std::string(buf, r.ptr));
    } else {
        SetWindowText(w, numberText(v));
    }
}

// A float field: the text read as a double must fit a float, neither too large (it would become
// infinite) nor too small (a value that is not 0 would become 0).
void DataExchange::Text(int id, float& v) {
    // Seven significant digits hide the noise of widening: 0.1f as a double is about 0.100000001,
    // yet it shows as "0.1". If the control is not found, x still holds v and the final cast
    // writes the same value back.
    double x = v;
    Text(id, x, 7);
    if (!save_ || failed_) return;
    constexpr double most = std::numeric_limits<float>::max(),
                     least = std::numeric_limits<float>::denorm_min();
    // Both cases give the same range message. "1e39" is above the largest float and "1e-46" is
    // below the smallest one that is not 0; a typed 0 passes.
    if (std::fabs(x) > most || (x != 0 && std::fabs(x) < least))
        return Fail(id, replaceTokens(FrameworkText(61715), numberText(-most), numberText(most)));
    v = static_cast<float>(x);
}

void DataExchange::Check(int id, int& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_)
        v = GetCheck(w);
    else
        SetCheck(w, v);
}

void DataExchange::Check(int id, bool& v) {
    // x starts as the present value, so when the control is missing or an earlier field has
    // failed, v comes out unchanged.
    int x = v ? 1 : 0;
    Check(id, x);
    if (save_) v = x != 0;
}

// v is the position of the checked button among the radio buttons of one group, counted from 0,
// and -1 for none. The group runs from firstId up to the next control that carries the group mark.
// With three buttons and the second checked, saving gives 1; loading -1 clears them all.
void DataExchange::Radio(int firstId, int& v) {
    QWidget* first = control(firstId);
    if (!first) return;
    const auto kids = GetChildren(dlg_);
    std::vector<QWidget*> group;
    bool in = false;
    for (QWidget* c : kids) {
        // The first button is tested before the group mark because it normally carries that mark
        // itself and would otherwise end its own group. Other kinds of control inside the group
        // are skipped without ending it.
        if (c == first) {
            in = true;
        } else if (in && (GetStyle(c) & res::WS_GROUP)) {
            break;
        }
        if (in && qobject_cast<QRadioButton*>(c)) group.push_back(c);
    }
    if (save_) {
        v = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (GetCheck(group[i])) {
                v = int(i);
                break;
            }
    } else {
        for (size_t i = 0; i < group.size(); ++i)
            SetCheck(group[i], int(i) == v ? 1 : 0);
    }
}

namespace {
// Loading a list's selection from the data is no choice of the user: as the system's own
// lists do, it sends no selection-change notification (a handler that reads every control
// back would otherwise read controls the exchange has not filled yet).
void LoadSelection(QWidget* w, int index) {
    const QSignalBlocker quiet(w);
    SetCurSel(w, index);
}
} // namespace

void DataExchange::CBIndex(int id, int& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_)
        v = GetCurSel(w);
    else
        LoadSelection(w, v);
}

void DataExchange::CBString(int id, std::string& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_) {
        v = GetWindowText(w);
    } else {
        auto* c = qobject_cast<QComboBox*>(w);
        // A text that is not in the list goes into the edit part if the combo box has one. A fixed
        // list is handed the negative index instead.
        const int i = FindStringExact(w, v);
        if (c && c->isEditable() && i < 0)
            SetWindowText(w, v); // the text of its edit, without a notification
        else
            LoadSelection(w, i);
    }
}

// The selection helpers take either kind of widget, so a list box needs no code of its own here.
void DataExchange::LBIndex(int id, int& v) {
    CBIndex(id, v);
}

void DataExchange::LBString(int id, std::string& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_)
        v = GetItemText(w, GetCurSel(w));
    else
        LoadSelection(w, FindStringExact(w, v));
}

void DataExchange::Slider(int id, int& v) {
    QWidget* w = control(id);
    if (!w) return;
    if (save_)
        v = GetPos(w);
    else
        SetPos(w, v);
}

// Returns one ASCII character because the number reader takes a plain char: a comma for German,
// for example. A locale whose mark is longer or outside ASCII, such as the Arabic one, falls back
// to the point.
char UserDecimalMark() {
    const QString mark = QLocale().decimalPoint();
    return mark.size() == 1 && mark[0].unicode() < 0x80 ? static_cast<char>(mark[0].unicode()) : '.';
}

// Both limits are allowed values. On failure the message gets the limits and the field name: "12"
// for 0.5 to 10 in "Width" gives "Width: Please enter a number between 0.5 and 10." On success the
// message is left untouched, and a null message pointer is accepted.
std::optional<double> ReadNumberField(const std::string& text, double lo, double hi, const std::string& field,
                                      std::string* message, bool integer) {
    std::optional<double> v;
    if (integer) {
        if (const auto i = qor::os::ReadTypedInteger(text)) v = static_cast<double>(*i);
    } else {
        v = qor::os::ReadTypedNumber(text, UserDecimalMark());
    }
    // Written as a test for being inside the range, so a NaN, which compares false with
    // everything, is refused.
    if (v && *v >= lo && *v <= hi) return v;
    if (message) {
        std::string m = replaceTokens(FrameworkText(integer ? 61714 : 61715), numberText(lo), numberText(hi));
        *message = field.empty() ? m : field + ": " + m;
    }
    return std::nullopt;
}

// The range applies to saving only; loading shows a value outside it as it is. The caller's
// variable changes only after the text has passed the range test.
void DataExchange::Number(int id, double& value, double lo, double hi, const std::string& field, int digits) {
    QWidget* w = control(id);
    if (!w) return;
    if (!save_) {
        double shown = value;
        Text(id, shown, digits);
        return;
    }
    NoteNumberField(w);
    std::string message;
    const auto v = ReadNumberField(GetWindowText(w), lo, hi, field, &message);
    if (!v) return Fail(id, message);
    value = *v;
}

void DataExchange::Integer(int id, long long& value, long long lo, long long hi, const std::string& field) {
    QWidget* w = control(id);
    if (!w) return;
    if (!save_) {
        // Written directly as an integer, not through a double, so large values keep all their
        // digits.
        SetWindowText(w, std::to_string(value));
        return;
    }
    NoteNumberField(w);
    std::string message;
    const auto v = ReadNumberField(GetWindowText(w), static_cast<double>(lo), static_cast<double>(hi), field,
                                   &message, true);
    // The integer is read again exactly: a double holds every integer up to 2^53 only.
    const auto exact = v ? qor::os::ReadTypedInteger(GetWindowText(w)) : std::nullopt;
    if (!exact || *exact < lo || *exact > hi) return Fail(id, message);
    value = *exact;
}

// The limits are ints, so a value that passed them fits the cast. On load, or after a failure, the
// caller's variable is left alone.
void DataExchange::Integer(int id, int& value, int lo, int hi, const std::string& field) {
    long long v = value;
    Integer(id, v, lo, hi, field);
    if (save_ && !failed_) value = static_cast<int>(v);
}

// Meant to follow the Text call for the same control, since it checks the value already stored.
// After an earlier failure it stays silent. A value out of range remains in the caller's variable,
// so the result of the whole exchange has to be looked at before it is used.
void DataExchange::MinMax(int id, long value, long lo, long hi) {
    if (!save_ || failed_) return;
    if (value < lo || value > hi)
        Fail(id, replaceTokens(FrameworkText(61714), std::to_string(lo), std::to_string(hi)));
}

void DataExchange::MinMax(int id, double value, double lo, double hi) {
    if (!save_ || failed_) return;
    // The negated form also refuses a NaN, which "below lo or above hi" would let through.
    if (!(value >= lo && value <= hi))
        Fail(id, replaceTokens(FrameworkText(61715), numberText(lo), numberText(hi)));
}

void DataExchange::MaxChars(int id, const std::string& value, size_t n) {
    if (!save_ || failed_) return;
    // Counts UTF-16 units, not bytes: an accented letter that takes two bytes in UTF-8 counts as
    // 1, while a character outside the basic plane, such as many emoji, counts as 2.
    if (QString::fromStdString(value).size() > qsizetype(n))
        Fail(id, replaceTokens(FrameworkText(61716), std::to_string(n), {}));
}

// ---------------------------------------------------------------- building controls

namespace {
// Pixel size of the units a dialog is measured in: 4 horizontal dialog units make x pixels and 8
// vertical ones make y pixels.
struct BaseUnits {
    int x = 6, y = 13;
};
BaseUnits baseUnits(const QWidget* w) {
    BaseUnits b;
    b.x = DialogBaseUnitX(w);
    b.y = DialogBaseUnitY(w);
    return b;
}
// Multiplies before dividing so that little is lost to rounding down. With units of 6 by 13, the
// rectangle 7, 7, 50, 14 becomes 10, 11, 75, 22.
QRect dluRect(const BaseUnits& b, const res::DialogRect& r) {
    return QRect(r.x * b.x / 4, r.y * b.y / 8, r.cx * b.x / 4, r.cy * b.y / 8);
}
QSize dluSize(const BaseUnits& b, int width, int height) {
    return QSize(width * b.x / 4, height * b.y / 8);
}

// Makes the widget for one template entry, connects its signals, then stamps it with the id, class
// name and style by which other code finds and groups it. Captions are passed to the constructors
// before the signals are connected, so the initial text sends no change notice.
QWidget* makeControl(QWidget* parent, const res::DialogControl& c, const QRect& geo,
                     const std::function<void(int, int)>& notify) {
    const int id = int(c.id);
    const QString text = QString::fromStdString(c.caption);
    // The low four bits hold the button type; edits, labels and combo boxes mask the style in
    // their own way below.
    const std::uint32_t kindBits = c.style & 0xF;
    QWidget* w = nullptr;
    // Holds its own copy of notify, because the handlers live as long as the widget while the
    // parameter is only a reference.
    auto send = [notify, id](int code) {
        if (notify) notify(id, code);
    };
    switch (c.kind) {
    case res::ControlKind::Button: {
        auto* b = new QPushButton(text, parent);
        // Qt would otherwise let a focused button take over the Enter key. With this off, Enter
        // goes to the button the template marks as default.
        b->setAutoDefault(false);
        if (kindBits == res::BS_DEFPUSHBUTTON) b->setDefault(true);
        QObject::connect(b, &QPushButton::clicked, b, [send] { send(BN_CLICKED); });
        w = b;
        break;
    }
    case res::ControlKind::CheckBox: {
        auto* b = new QCheckBox(text, parent);
        if (kindBits == res::BS_3STATE || kindBits == res::BS_AUTO3STATE) b->setTristate(true);
        // The clicked signal comes from the user's action and not from setChecked, so loading the
        // state from data sends no notice.
        QObject::connect(b, &QCheckBox::clicked, b, [send] { send(BN_CLICKED); });
        w = b;
        break;
    }
    case res::ControlKind::RadioButton: {
        auto* b = new QRadioButton(text, parent);
        // Qt would treat all radio buttons of one parent as a single group, but a template can
        // hold several groups in the same window, so the handler below keeps the groups itself.
        b->setAutoExclusive(false);
        const bool autoRadio = kindBits == res::BS_AUTORADIOBUTTON || kindBits == 0;
        QObject::connect(b, &QRadioButton::clicked, b, [b, parent, send, autoRadio] {
            if (autoRadio) {
                // Clear the other radio buttons of the group (up to the group marks around it).
                const auto kids = GetChildren(parent);
                int at = -1;
                for (int i = 0; i < int(kids.size()); ++i)
                    if (kids[i] == b) at = i;
                // Goes back to the control that opens the group. With group marks on children 1
                // and 4, a click on button 3 gives lo 1; the loop below clears 1 and 2 and stops
                // at 4.
                int lo = at;
                while (lo > 0 && !(GetStyle(kids[lo]) & res::WS_GROUP))
                    --lo;
                for (int i = lo; i < int(kids.size()); ++i) {
                    // Marks count only after the clicked button, because the one at lo opens this
                    // very group.
                    if (i > at && (GetStyle(kids[i]) & res::WS_GROUP)) break;
                    if (kids[i] != b && qobject_cast<QRadioButton*>(kids[i])) SetCheck(kids[i], 0);
                }
                // With exclusivity off, a click on the button already chosen would uncheck it;
                // this puts the mark back.
                b->setChecked(true);
            }
            // Sent after the group is settled, so a handler that reads it with DataExchange::Radio
            // finds one choice.
            send(BN_CLICKED);
        });
        w = b;
        break;
    }
    case res::ControlKind::GroupBox: {
        auto* g = new QGroupBox(text, parent);
        // The box is a sibling lying over the controls it surrounds, and it would catch their
        // clicks without this.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        w = g;
        break;
    }
    case res::ControlKind::Edit: {
        if (c.style & res::ES_MULTILINE) {
            auto* e = new QPlainTextEdit(text, parent);
            e->setReadOnly(c.style & res::ES_READONLY);
            QObject::connect(e, &QPlainTextEdit::textChanged, e, [send] { send(EN_CHANGE); });
            w = e;
        } else {
            auto* e = new QLineEdit(text, parent);
            e->setReadOnly(c.style & res::ES_READONLY);
            // Restrains typing only; the exchange still checks the text when it is saved. The edit
            // is the validator's parent and deletes it.
            if (c.style & res::ES_NUMBER) e->setValidator(new QIntValidator(0, INT_MAX, e));
            if ((c.style & 3) == res::ES_RIGHT) e->setAlignment(Qt::AlignRight);
            if ((c.style & 3) == res::ES_CENTER) e->setAlignment(Qt::AlignHCenter);
            // Qt also emits textChanged for text set by code, unless the widget's signals are
            // blocked at that moment.
            QObject::connect(e, &QLineEdit::textChanged, e, [send] { send(EN_CHANGE); });
            // Qt emits editingFinished for the Return key as well as for losing the focus, so
            // EN_KILLFOCUS can arrive while the edit still has the focus.
            QObject::connect(e, &QLineEdit::editingFinished, e, [send] { send(EN_KILLFOCUS); });
            w = e;
        }
        break;
    }
    case res::ControlKind::Static: {
        auto* l = new QLabel(text, parent);
        // Keeps a caption that contains angle brackets from being taken for rich text.
        l->setTextFormat(Qt::PlainText);
        const std::uint32_t k = c.style & 0x1F;
        if (k == res::SS_CENTER) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (k == res::SS_RIGHT) l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        if (k == 0) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (k == 0 || k == res::SS_CENTER || k == res::SS_RIGHT) l->setWordWrap(true);
        if (c.style & res::SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        w = l;
        break;
    }
    case res::ControlKind::ListBox: {
        auto* l = new QListWidget(parent);
        // Both multiple-selection styles get the same Qt mode, in which Ctrl and Shift extend the
        // selection.
        if (c.style & (res::LBS_MULTIPLESEL | res::LBS_EXTENDEDSEL))
            l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (c.style & res::LBS_SORT) l->setSortingEnabled(false); // sorted by AddItem
        QObject::connect(l, &QListWidget::currentRowChanged, l, [send] { send(LBN_SELCHANGE); });
        QObject::connect(l, &QListWidget::itemDoubleClicked, l, [send] { send(LBN_DBLCLK); });
        w = l;
        break;
    }
    case res::ControlKind::ComboBox: {
        auto* cb = new QComboBox(parent);
        cb->setEditable((c.style & 3) == res::CBS_DROPDOWN || (c.style & 3) == res::CBS_SIMPLE);
        // Qt would by default add a typed text to the list on Enter; the list should hold only
        // what the template or the program put there.
        cb->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(cb, qOverload<int>(&QComboBox::currentIndexChanged), cb,
                         [send] { send(CBN_SELCHANGE); });
        if (cb->isEditable())
            QObject::connect(cb, &QComboBox::editTextChanged, cb, [send] { send(CBN_EDITCHANGE); });
        w = cb;
        break;
    }
    case res::ControlKind::Custom: {
        const QString cls = QString::fromStdString(c.className);
        // Window class names on Windows ignore case, so the comparisons do too.
        if (cls.compare(QLatin1String("msctls_trackbar32"), Qt::CaseInsensitive) == 0) {
            auto* s = new QSlider(Qt::Horizontal, parent);
            s->setRange(0, 100);
            // Notification codes fit in 16 bits, so 0x10000 cannot collide with one. The callback
            // made in Dialog::build recognises it, reads the position and calls OnHScroll instead
            // of OnCommand.
            QObject::connect(s, &QSlider::valueChanged, s, [notify, id](int) {
                if (notify) notify(id, 0x10000); // scroll notice
            });
            w = s;
        } else if (cls.compare(QLatin1String("msctls_progress32"), Qt::CaseInsensitive) == 0) {
            auto* p = new QProgressBar(parent);
            p->setRange(0, 100);
            p->setTextVisible(false);
            w = p;
        } else if (cls.compare(QLatin1String("SysListView32"), Qt::CaseInsensitive) == 0) {
            auto* t = new QTreeWidget(parent);
            t->setRootIsDecorated(false);
            t->setHeaderHidden(false);
            t->setColumnCount(1);
            w = t;
        } else if (cls.compare(QLatin1String("SysTabControl32"), Qt::CaseInsensitive) == 0) {
            auto* t = new QTabBar(parent);
            QObject::connect(t, &QTabBar::currentChanged, t, [send] { send(1); });
            w = t;
        } else {
            // A class not handled above still gets a plain frame with its id, class name and
            // place, so code can find it; its caption becomes the tooltip.
            auto* f = new QFrame(parent);
            if (!text.isEmpty()) f->setToolTip(text);
            w = f;
        }
        break;
    }
    }
    // The stored style is needed later as well: the radio handler above and DataExchange::Radio
    // read the group marks from it.
    SetDlgCtrlID(w, id);
    SetClassName(w, c.ClassName());
    SetStyle(w, c.style);
    w->setGeometry(geo);
    // In a template the height of a combo box includes its dropped-down list, so the closed widget
    // is limited to its natural height.
    if (c.kind == res::ControlKind::ComboBox)
        w->resize(geo.width(), std::min(geo.height(), w->sizeHint().height()));
    {
        // The template's items are no selection of the user's: no notification.
        const QSignalBlocker quiet(w);
        for (const auto& item : c.items)
            AddItem(w, item);
        // Qt selects the first item added to an empty combo box; a fixed list should start with no
        // selection.
        if (auto* cb = qobject_cast<QComboBox*>(w); cb && !c.items.empty() && !cb->isEditable())
            cb->setCurrentIndex(-1);
    }
    if (c.style & res::WS_DISABLED) w->setEnabled(false);
    // A child added to a parent that is already visible stays hidden until it is shown. FieldLabel
    // also skips hidden widgets.
    w->show();
    return w;
}
} // namespace

// Makes the controls in template order and returns how many there were, or 0 for a null parent.
// The order matters: radio groups, the label search in FieldLabel and Qt's default tab order all
// follow it.
int BuildControls(QWidget* parent, const res::DialogTemplate& tmpl,
                  const std::function<void(int, int)>& notify) {
    if (!parent) return 0;
    const BaseUnits b = baseUnits(parent);
    int n = 0;
    for (const auto& c : tmpl.controls) {
        makeControl(parent, c, dluRect(b, c.rect), notify);
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- Dialog

namespace {
// The window's dialog object (Dialog::FromWindow), set while the dialog owns the window.
constexpr const char* kDialogProperty = "qorDialog";

// Sends Qt's own ways of closing, such as Escape or the close button, through OnCommand as
// IDCANCEL or IDOK, so the dialog's own handlers decide whether it closes. After detach these do
// nothing, which keeps a window that outlives its dialog from calling a destroyed object.
class DialogWidget : public QDialog {
public:
    DialogWidget(Dialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
    void reject() override {
        if (owner_) owner_->OnCommand(IDCANCEL, BN_CLICKED);
    }
    void accept() override {
        if (owner_) owner_->OnCommand(IDOK, BN_CLICKED);
    }
    void detach() { owner_ = nullptr; }
    // The real end of the window's modal loop. It goes straight to QDialog::done, because accept
    // and reject here lead back to OnCommand.
    void finish(int r) { QDialog::done(r); }

protected:
    // F1: a help request about the control with the focus; the dialog's help handler (or its
    // control's) answers it, otherwise the program's Help command does.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() != Qt::Key_F1 || e->modifiers() != Qt::NoModifier) return QDialog::keyPressEvent(e);
        QWidget* focus = focusWidget();
        // Without a focused control inside the dialog, the request is about the dialog itself.
        if (!focus || !isAncestorOf(focus)) focus = this;
        HelpInfo info;
        info.ctrlId = GetDlgCtrlID(focus);
        info.item = focus;
        const QPoint p = QCursor::pos();
        info.mousePos = qor::os::POINT{p.x(), p.y()};
        if (!SendHelp(focus, info)) SendCommand(kHelpCommand);
        e->accept();
    }

    // A dialog that nothing placed (no stored placement, never moved) opens over the middle of
    // the program's client area, not over the middle of the screen where the program's bars may
    // lie; a dialog over another dialog stays centred over it.
    void showEvent(QShowEvent* e) override {
        // Spontaneous show events come from the window system, for instance when a minimised
        // window is restored, and must not move it. The base handler is skipped after a successful
        // placement because it would centre the dialog again.
        if (!e->spontaneous() && isWindow() && !testAttribute(Qt::WA_Moved) && PlaceOverProgram(this)) {
            setAttribute(Qt::WA_Moved, false); // not a placement of the user's
            return;
        }
        QDialog::showEvent(e);
    }

private:
    static constexpr int kHelpCommand = 57670; // the framework's Help command
    Dialog* owner_;
};
} // namespace

// The template is borrowed and must outlive the dialog. The window pointer becomes null by itself
// if Qt deletes the window first, for example along with its parent. dialogWidget is the same
// window seen as a top-level dialog, and stays null for a child page.
struct Dialog::Impl {
    const res::DialogTemplate* tmpl = nullptr;
    res::DialogTemplate empty;
    QWidget* parent = nullptr;
    QPointer<QWidget> window;
    DialogWidget* dialogWidget = nullptr;
    bool modal = false;
    bool ended = false;
    bool child = false;
    int result = 0;
    bool inModalLoop = false;
};

// A null template means an empty one: the window is built without controls, and the derived class
// fills it, as PropertySheet does.
Dialog::Dialog(const res::DialogTemplate* tmpl, QWidget* parent) : d(std::make_unique<Impl>()) {
    d->tmpl = tmpl ? tmpl : &d->empty;
    d->parent = parent;
}

Dialog::Dialog(qor::os::HMODULE module, std::uint32_t templateId, QWidget* parent)
    : d(std::make_unique<Impl>()) {
    // When no template is found the pointer stays null. build then refuses, so DoModal returns -1
    // and Create returns false.
    d->tmpl = qor::os::FindDialogTemplate(module, templateId);
    if (!d->tmpl) d->empty.id = templateId;
    d->parent = parent;
}

Dialog::~Dialog() {
    auto destroy = [this] {
        if (d->dialogWidget) d->dialogWidget->detach();
        if (d->window) {
            QWidget* w = d->window;
            // The mark and the pointer are cleared before the deletion, because a dying control
            // can still send a notice, such as an edit losing the focus. The callback made in
            // build drops it once the mark no longer matches.
            w->setProperty(kDialogProperty, QVariant());
            d->window = nullptr;
            delete w;
        }
    };
    // The window goes on the window thread it lives on; when that thread is gone it is left.
    if (d->window && UiApp::instance() && !UiApp::isGuiThread()) {
        if (!UiApp::runOnGuiThread(destroy)) d->window = nullptr;
        return;
    }
    destroy();
}

// Makes the window once and returns true at once if it exists, so a dialog run a second time keeps
// its controls. A child becomes a plain widget, anything else a DialogWidget.
bool Dialog::build(QWidget* parent, bool child) {
    if (d->window) return true;
    if (!d->tmpl) return false;
    const res::DialogTemplate& t = *d->tmpl;
    QWidget* w = nullptr;
    if (child) {
        w = new QWidget(parent);
        // The class name that Windows gives to dialog windows.
        SetClassName(w, "#32770");
    } else {
        d->dialogWidget = new DialogWidget(this, parent);
        w = d->dialogWidget;
        w->setWindowTitle(QString::fromStdString(t.caption));
        // The window must survive closing, since callers may still read its controls and DoModal
        // may show it again.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    d->window = w;
    d->child = child;
    SetDlgCtrlID(w, int(t.id));
    SetStyle(w, t.style);
    w->setProperty("qorTemplate", QString::fromStdString(t.name));
    w->setProperty(kDialogProperty, QVariant::fromValue(quintptr(this)));
    const BaseUnits b = baseUnits(w);
    // A window whose dialog destroyed it lives on until the event loop deletes it, and the dialog
    // may be gone by then: its controls' notifications (an edit losing the focus) reach the dialog
    // only while the window is still the dialog's.
    BuildControls(w, t, [this, window = QPointer<QWidget>(w)](int id, int code) {
        if (!window || window->property(kDialogProperty).value<quintptr>() != quintptr(this)) return;
        if (code == 0x10000)
            OnHScroll(id, GetPos(GetDlgItem(id)));
        else
            OnCommand(id, code);
    });
    const QSize size = dluSize(b, t.width, t.height);
    // A template without a size, such as the empty one of a property sheet, leaves the size to the
    // derived class.
    if (size.isValid() && !size.isEmpty()) {
        if (!child && !(t.style & 0x00040000u)) // no sizing border
            w->setFixedSize(size);
        else
            w->resize(size);
    }
    return true;
}

// Loads the controls from the variables. An override that wants them filled has to call this or
// UpdateData(false).
bool Dialog::OnInitDialog() {
    return UpdateData(false);
}
void Dialog::DoDataExchange(DataExchange&) {}

// Each pass gets a fresh DataExchange, so an earlier failure does not carry over. When saving
// fails, the fields before the bad one have already been stored; nothing is rolled back. Returns
// false when there is no window.
bool Dialog::UpdateData(bool save) {
    if (!d->window) return false;
    DataExchange dx(d->window, save);
    DoDataExchange(dx);
    return !dx.failed();
}

void Dialog::OnOK() {
    // A failed check leaves the dialog open, with the focus already on the field.
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}
void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}
void Dialog::OnHScroll(int, int) {}
void Dialog::OnDestroy() {}

// Returns true when the notice was handled. An override should pass on what it does not use, or OK
// and Cancel stop working.
bool Dialog::OnCommand(int id, int notifyCode) {
    if (notifyCode != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

// Records the result and then closes according to the situation. A running modal loop is ended
// through finish; a modal dialog outside its loop only gets the flag, which DoModal tests; a
// modeless window is hidden, not destroyed; a child page stays visible.
void Dialog::EndDialog(int result) {
    d->ended = true;
    d->result = result;
    if (d->modal) {
        if (d->inModalLoop && d->dialogWidget) d->dialogWidget->finish(result);
    } else if (d->window && !d->child) {
        d->window->hide();
    }
}

int Dialog::DoModal() {
    if (UiApp::instance() && !UiApp::isGuiThread()) {
        // Widgets live on the window thread: a dialog asked for elsewhere runs there, the kernel
        // lock left meanwhile; one that cannot run there (the program ends) is cancelled.
        int result = IDCANCEL;
        bool ended = false;
        const bool ran = UiApp::runOnGuiThread([&] {
            // On the GUI thread this call takes the path below, so the recursion goes one level
            // deep.
            result = DoModal();
            ended = UiApp::quitting();
        });
        return ran && !ended ? result : IDCANCEL;
    }
    if (!build(d->parent, false)) return -1;
    d->modal = true;
    d->ended = false;
    d->result = IDCANCEL;
    if (!OnInitDialog() && !d->ended) {
        // A failed initial exchange still shows the dialog, as the classic framework does.
    }
    // OnInitDialog may already have called EndDialog. The window is then never shown and OnDestroy
    // is not run.
    if (d->ended) {
        d->modal = false;
        return d->result;
    }
    Prompt p;
    p.kind = Prompt::ModalDialog;
    p.caption = GetWindowText(d->window);
    p.dialogId = int(templateId());
    p.dialog = this;
    // When the prompt service calls the function, exec blocks until EndDialog ends the loop;
    // otherwise the service answers with a button id without showing the window. Since EndDialog
    // is what sets ended during this step, that flag tells whether the dialog is already finished.
    const int answer = PromptService::run(p, [this]() -> int {
        // Tells EndDialog that there is a loop to end; outside these lines it must not call
        // finish.
        d->inModalLoop = true;
        d->dialogWidget->exec();
        d->inModalLoop = false;
        return d->ended ? d->result : IDCANCEL;
    });
    if (!d->ended) {
        // Scripted: press the button the answer names; a dialog that does not close (a failed
        // check) counts as cancelled.
        if (answer != 0) OnCommand(answer, BN_CLICKED);
        if (!d->ended) {
            d->ended = true;
            d->result = IDCANCEL;
        }
    }
    d->modal = false;
    // Runs while the controls still exist. The window is then hidden and kept, so values can be
    // read after the return and the next DoModal reuses it.
    OnDestroy();
    if (d->window) d->window->hide();
    return d->result;
}

// Opens a modeless window and returns at once, so the Dialog object has to live as long as the
// window is in use. A failed first exchange does not stop it; an EndDialog during OnInitDialog
// keeps it hidden.
bool Dialog::Create(bool show) {
    if (!build(d->parent, false)) return false;
    d->modal = false;
    d->ended = false;
    OnInitDialog();
    if (show && !d->ended) d->window->show();
    return true;
}

// Builds the dialog as a plain widget inside another window; PropertySheet uses this for its
// pages. The controls are loaded before the widget is shown.
bool Dialog::CreateChild(QWidget* parent) {
    if (!build(parent, true)) return false;
    d->modal = false;
    OnInitDialog();
    d->window->show();
    return true;
}

void Dialog::DestroyWindow() {
    if (!d->window) return;
    // Comes first, while the controls can still be read. Then the links between window and dialog
    // are cut, so later notices are dropped. The Dialog object itself stays usable and can build a
    // new window.
    OnDestroy();
    if (d->dialogWidget) d->dialogWidget->detach();
    QWidget* w = d->window;
    d->window = nullptr;
    d->dialogWidget = nullptr;
    w->setProperty(kDialogProperty, QVariant());
    // Gone from the screen at once (the event loop deletes it later).
    w->hide();
    // The deletion is delayed because this may be called from a handler of one of the window's own
    // controls.
    w->deleteLater();
}

Dialog* Dialog::FromWindow(const QWidget* w) {
    if (!w) return nullptr;
    const QVariant v = w->property(kDialogProperty);
    auto* dialog = v.isValid() ? reinterpret_cast<Dialog*>(v.value<quintptr>()) : nullptr;
    // The mark alone is not enough: the dialog must also still hold this very widget as its
    // window.
    return dialog && dialog->d->window.data() == w ? dialog : nullptr;
}

bool Dialog::IsModal() const {
    return d->modal;
}
bool Dialog::ended() const {
    return d->ended;
}
int Dialog::result() const {
    return d->result;
}
QWidget* Dialog::GetDlgItem(int id) const {
    // The full name is needed because this member hides the free function of the same name.
    return qor::ui::GetDlgItem(d->window, id);
}
QWidget* Dialog::window() const {
    return d->window;
}
std::uint32_t Dialog::templateId() const {
    return d->tmpl ? d->tmpl->id : 0;
}
const std::string& Dialog::templateName() const {
    return d->tmpl ? d->tmpl->name : d->empty.name;
}
const res::DialogTemplate* Dialog::dialogTemplate() const {
    return d->tmpl;
}

// With units of 6 by 13, a size of 100 by 50 dialog units is 150 by 81 pixels.
QSize DialogUnitsToPixels(int width, int height, const QWidget* w) {
    return dluSize(baseUnits(w), width, height);
}

// ---------------------------------------------------------------- PropertySheet

PropertySheet::PropertySheet(const std::string& caption, QWidget* parent)
    : Dialog(nullptr, parent), caption_(caption) {}
PropertySheet::~PropertySheet() = default;

// The sheet does not own its pages, so they must outlive its use of them. Pages have to be added
// before the sheet opens, because OnInitDialog makes the tabs or wizard places from this list.
void PropertySheet::AddPage(Dialog* page) {
    if (page) pages_.push_back(page);
}
int PropertySheet::GetPageCount() const {
    return int(pages_.size());
}
Dialog* PropertySheet::GetPage(int i) const {
    return i >= 0 && i < int(pages_.size()) ? pages_[i] : nullptr;
}
// In tab mode the result is -1 until the tabs exist.
int PropertySheet::GetActiveIndex() const {
    if (wizard_) return active_;
    auto* t = qobject_cast<QTabWidget*>(tabs_);
    return t ? t->currentIndex() : -1;
}
// In a wizard this also runs the new page's OnSetActive, but it does not ask the page being left;
// MoveWizard does that.
bool PropertySheet::SetActivePage(int i) {
    if (wizard_) {
        if (!stack_ || i < 0 || i >= int(pages_.size())) return false;
        ActivateWizardPage(i);
        return true;
    }
    auto* t = qobject_cast<QTabWidget*>(tabs_);
    if (!t || i < 0 || i >= t->count()) return false;
    t->setCurrentIndex(i);
    return true;
}

// Creates all tab pages at once, and each loads its data as it is made. OnApply can therefore save
// a page the user never opened.
bool PropertySheet::OnInitDialog() {
    if (wizard_) return InitWizard();
    QWidget* w = window();
    w->setWindowTitle(QString::fromStdString(caption_));
    auto* tabs = new QTabWidget(w);
    tabs->setProperty("qorInternal", true);
    tabs_ = tabs;
    int maxW = 200, maxH = 100;
    for (Dialog* page : pages_) {
        auto* holder = new QWidget;
        page->CreateChild(holder);
        const QString title =
            QString::fromStdString(page->dialogTemplate() ? page->dialogTemplate()->caption : "");
        // The tab is added even if the page could not be built, so that a tab's index stays equal
        // to the page's index in pages_.
        tabs->addTab(holder, title);
        if (QWidget* pw = page->window()) {
            holder->setMinimumSize(pw->size());
            maxW = std::max(maxW, pw->width());
            maxH = std::max(maxH, pw->height());
        }
    }
    const int bw = 80, bh = 26, m = 7;
    tabs->setGeometry(m, m, maxW + 10, maxH + 40);
    // For a largest page of 300 by 200 the tabs take 310 by 240 at 7, 7. The buttons start at y
    // 254 and x 63, 150 and 237, the last ending at 317 in line with the tabs, and the sheet
    // becomes 324 by 287.
    const int y = m + maxH + 40 + m;
    int x = m + maxW + 10 - 3 * bw - 2 * m;
    const std::pair<int, const char*> buttons[] = {
        {IDOK, "OK"}, {IDCANCEL, "Cancel"}, {ID_APPLY_NOW, "&Apply"}};
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(QString::fromUtf8(text), w);
        SetDlgCtrlID(b, id);
        b->setGeometry(std::max(m, x), y, bw, bh);
        b->setAutoDefault(false);
        if (id == IDOK) b->setDefault(true);
        // The id is copied under its own name because a structured binding cannot be captured
        // directly before C++20.
        QObject::connect(b, &QPushButton::clicked, b, [this, id = id] { OnCommand(id, BN_CLICKED); });
        x += bw + m;
    }
    w->setFixedSize(m + maxW + 10 + m, y + bh + m);
    return true;
}

// Saves the pages in order and stops at the first that fails, bringing it to the front. The pages
// before it have already stored their values. Pages without a window are skipped, having nothing
// to read.
bool PropertySheet::OnApply() {
    for (Dialog* page : pages_) {
        if (page->window() && !page->UpdateData(true)) {
            for (int i = 0; i < int(pages_.size()); ++i)
                if (pages_[i] == page) SetActivePage(i);
            return false;
        }
    }
    return true;
}

// Saves the pages instead of the sheet itself, which has no fields of its own.
void PropertySheet::OnOK() {
    if (OnApply()) EndDialog(IDOK);
}

bool PropertySheet::OnCommand(int id, int code) {
    if (wizard_ && code == BN_CLICKED && (id == ID_WIZBACK || id == ID_WIZNEXT || id == ID_WIZFINISH)) {
        MoveWizard(id);
        return true;
    }
    if (id == ID_APPLY_NOW && code == BN_CLICKED) {
        // The result is not needed: a failing page has shown its message and come to the front,
        // and Apply leaves the sheet open either way.
        OnApply();
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// ---- wizard mode ----

bool PropertySheet::InitWizard() {
    QWidget* w = window();
    w->setWindowTitle(QString::fromStdString(caption_));
    auto* title = new QLabel(w);
    title->setProperty("qorInternal", true);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    title_ = title;
    auto* stack = new QStackedWidget(w);
    stack->setProperty("qorInternal", true);
    stack_ = stack;
    // A page's window is made when the page is first shown, as the classic wizard does; the
    // first page gives the scale from dialog units to pixels for the sheet's size.
    int maxW = 200, maxH = 100;
    // A scale of 0 means the first page gave none, and the other pages then do not enlarge the
    // sheet. If the first page is 200 units wide and 300 pixels, the scale is 1.5, and a later
    // page of 220 units needs 330 pixels.
    double scaleX = 0, scaleY = 0;
    for (size_t i = 0; i < pages_.size(); ++i) {
        auto* holder = new QWidget;
        // Every page gets an empty holder now, so that the stack index equals the page index;
        // ActivateWizardPage fills the holder later.
        stack->addWidget(holder);
        const auto* t = pages_[i]->dialogTemplate();
        if (i == 0) {
            pages_[i]->CreateChild(holder);
            if (QWidget* pw = pages_[i]->window()) {
                holder->setMinimumSize(pw->size());
                maxW = std::max(maxW, pw->width());
                maxH = std::max(maxH, pw->height());
                if (t && t->width > 0 && t->height > 0) {
                    scaleX = double(pw->width()) / t->width;
                    scaleY = double(pw->height()) / t->height;
                }
            }
        } else if (t && scaleX > 0) {
            maxW = std::max(maxW, int(t->width * scaleX + 0.5));
            maxH = std::max(maxH, int(t->height * scaleY + 0.5));
        }
    }
    const int bw = 80, bh = 26, m = 7, th = 22;
    title->setGeometry(m, m, maxW, th);
    stack->setGeometry(m, m + th, maxW, maxH);
    const int y = m + th + maxH + m;
    // Room for three buttons, as Next and Finish share one place. With a width of 400, Back is at
    // x 153, Next and Finish at 240 and Cancel at 327, ending at 407 in line with the page.
    int x = m + maxW - 3 * bw - 2 * m;
    const std::pair<int, const char*> buttons[] = {
        {ID_WIZBACK, "< &Back"}, {ID_WIZNEXT, "&Next >"}, {ID_WIZFINISH, "Finish"}, {IDCANCEL, "Cancel"}};
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(QString::fromUtf8(text), w);
        SetDlgCtrlID(b, id);
        b->setAutoDefault(false);
        b->setGeometry(std::max(m, x), y, bw, bh); // Finish shares Next's place: one of them is shown
        QObject::connect(b, &QPushButton::clicked, b, [this, id = id] { OnCommand(id, BN_CLICKED); });
        if (id != ID_WIZNEXT) x += bw + m;
    }
    w->setFixedSize(m + maxW + m, y + bh + m);
    // Applies flags and text that may have been set before the buttons existed. The first page is
    // activated afterwards, so its OnSetActive can still change them.
    SetWizardButtons(wizardButtons_);
    SetFinishText(finishText_);
    if (!pages_.empty()) ActivateWizardPage(0);
    return true;
}

void PropertySheet::ActivateWizardPage(int index) {
    auto* stack = qobject_cast<QStackedWidget*>(stack_);
    if (!stack || index < 0 || index >= int(pages_.size())) return;
    // Set before the page is created or told that it is active, so code running in the page
    // already sees the new index.
    active_ = index;
    Dialog* page = pages_[size_t(index)];
    // The page is built on its first visit only; coming back finds the controls as they were left.
    if (!page->window()) page->CreateChild(stack->widget(index));
    stack->setCurrentIndex(index);
    SetPageTitle(page->dialogTemplate() ? page->dialogTemplate()->caption : "");
    // A page may be a plain Dialog, in which case it gets no wizard calls.
    if (auto* wp = dynamic_cast<WizardPage*>(page)) wp->OnSetActive();
}

// The flags are kept even without a window, and InitWizard applies them later. Finish replaces
// Next instead of standing beside it, and Cancel is not affected.
void PropertySheet::SetWizardButtons(unsigned flags) {
    wizardButtons_ = flags;
    QWidget* w = window();
    if (!w) return;
    const bool finish = flags & PSWIZB_FINISH;
    if (QWidget* b = GetDlgItem(ID_WIZBACK)) b->setEnabled(flags & PSWIZB_BACK);
    if (QWidget* b = GetDlgItem(ID_WIZNEXT)) {
        b->setVisible(!finish);
        b->setEnabled(flags & PSWIZB_NEXT);
    }
    if (QWidget* b = GetDlgItem(ID_WIZFINISH)) b->setVisible(finish);
}

void PropertySheet::SetFinishText(const std::string& text) {
    finishText_ = text;
    if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(ID_WIZFINISH)))
        b->setText(QString::fromStdString(text));
}

void PropertySheet::SetPageTitle(const std::string& text) {
    if (auto* l = qobject_cast<QLabel*>(title_)) l->setText(QString::fromStdString(text));
}

// Asks the page in a fixed order: first where to go, then whether it may be left, and only then
// switches. Any refusal leaves the wizard where it is.
void PropertySheet::MoveWizard(int id) {
    if (active_ < 0 || active_ >= int(pages_.size())) return;
    auto* page = dynamic_cast<WizardPage*>(pages_[size_t(active_)]);
    if (id == ID_WIZFINISH) {
        // The page must agree to be left before it is asked to finish. The sheet's result is then
        // ID_WIZFINISH and not IDOK, which callers of DoModal have to test for.
        if (page && (!page->OnKillActive() || !page->OnWizardFinish())) return;
        EndDialog(ID_WIZFINISH);
        return;
    }
    const bool next = id == ID_WIZNEXT;
    // A command can arrive without a click on the button, for example from a scripted answer, so
    // the flags are checked here as well.
    if (next ? !(wizardButtons_ & PSWIZB_NEXT) : !(wizardButtons_ & PSWIZB_BACK)) return;
    int target = active_ + (next ? 1 : -1);
    const long r = page ? (next ? page->OnWizardNext() : page->OnWizardBack()) : 0;
    // An answer of -1 stays on the page, 0 goes to the neighbour, and a positive number is the
    // template id of the page to go to. From page 1, Next with the id of page 3 jumps over page 2;
    // an id that no page has keeps the neighbour.
    if (r == -1) return;
    if (r > 0)
        for (size_t i = 0; i < pages_.size(); ++i)
            if (pages_[i]->templateId() == std::uint32_t(r)) target = int(i);
    // Next on the last page and Back on the first end here, after the page has been asked.
    if (target < 0 || target >= int(pages_.size())) return;
    if (page && !page->OnKillActive()) return;
    ActivateWizardPage(target);
}

} // namespace qor::ui
