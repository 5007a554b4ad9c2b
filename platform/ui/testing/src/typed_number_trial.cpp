// The typed-number trial of the layout audit: every window the audit opens in its owner is given
// hostile texts in each of its number fields, typed key by key as an operator types them, and
// committed the ways an operator commits a text.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "qor/os/typed_number.h"
#include "qor/ui/dialog.h"
#include "qor/ui/field_label.h"
#include "qor/ui/message.h"
#include "qor/ui/number_fields.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::ui::audit {
namespace {

// No number in the accepted form: a prefix that once read as 12, a value past the double range,
// the decimal comma where the mark is '.', nothing, C's words and hexadecimal, a value below the
// smallest double. Then numbers a field may refuse by its range: a negative one, one far past any
// field's range and one past a 32-bit integer. A field that takes one of those as a value in its
// range is not at fault; one that refuses it must refuse it as it refuses the others.
const char* const kHostile[] = {"12abc", "1e999", "540,7",  "0,75", "",      "nan",
                                "inf",   "0x10",  "1e-400", "-5",   "1e300", "2147483648"};

enum class Commit { kEnter, kLeave, kOk };
const char* Name(Commit c) {
    return c == Commit::kEnter ? "Enter" : c == Commit::kLeave ? "leaving the field" : "OK";
}

std::vector<Prompt> BoxesSince(size_t from) {
    std::vector<Prompt> out;
    const auto log = PromptService::log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].kind == Prompt::MessageBox) out.push_back(log[i]);
    return out;
}

// ---------------------------------------------------------------- the name of a field

// A label as it reads: without its mnemonic '&', its closing ':' or "...", blanks collapsed.
QString Plain(QString s) {
    s.replace("&&", QChar(1));
    s.remove('&');
    s.replace(QChar(1), '&');
    s = s.simplified();
    while (s.endsWith(':') || s.endsWith('.') || s.endsWith(' '))
        s.chop(1);
    return s;
}

// Adds a label's text and, where it closes with a unit ("Power (mW)", "Time [s]"), its words
// before the unit: a message names the field by its words, the unit is not part of the name. A
// text without a letter (a unit sign, "-", a number) names nothing.
void AddName(std::vector<QString>& names, const QString& label) {
    const QString text = Plain(label);
    if (!text.contains(QRegularExpression("\\p{L}"))) return;
    names.push_back(text);
    static const QRegularExpression unit("^(.*\\p{L}.*?)\\s*[(\\[][^()\\[\\]]*[)\\]]$");
    if (const auto m = unit.match(text); m.hasMatch()) names.push_back(Plain(m.captured(1)));
    // A row's caption before a unit or a column's name ("Speed mm/s", "Pitch mm"): its first word
    // of three letters or more names the row's fields.
    static const QRegularExpression first("^(\\p{L}{3,})\\s");
    if (const auto m = first.match(text); m.hasMatch()) names.push_back(m.captured(1));
}

bool Shown(const QWidget* w, const QWidget* top) {
    return w->isVisibleTo(top) && !w->isHidden();
}

// The text a control shows as a label: a static text's, a check box's or a radio button's.
QString LabelText(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
        return static_cast<const QAbstractButton*>(w)->text();
    return {};
}

// The names a window shows for a field: its label as the data exchange names it (ui::FieldLabel:
// the buddy label, the label before it in child order, the nearest one on its row, else its group
// box's title); every label on its row to its left (a check box that switches it, a caption before
// a pair of fields); the title of the smallest group box around it; its accessible name. Empty:
// the window gives the field no name.
std::vector<QString> FieldNames(QLineEdit* edit, QWidget* top) {
    std::vector<QString> names;
    AddName(names, QString::fromStdString(FieldLabel(edit)));
    const QRect at(edit->mapTo(top, QPoint(0, 0)), edit->size());
    int groupArea = INT_MAX;
    QString group;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!Shown(w, top) || LabelText(w).isEmpty()) continue;
        const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
        const int middle = r.center().y();
        if (middle >= at.top() && middle <= at.bottom() && r.right() <= at.left() + 2)
            AddName(names, LabelText(w));
    }
    // A group box holds its fields as children (a layout's) or over them as a sibling (a template's).
    for (QGroupBox* g : top->findChildren<QGroupBox*>()) {
        if (!Shown(g, top) || Plain(g->title()).isEmpty()) continue;
        const QRect r(g->mapTo(top, QPoint(0, 0)), g->size());
        if ((g->isAncestorOf(edit) || r.contains(at)) && r.width() * r.height() < groupArea) {
            group = g->title();
            groupArea = r.width() * r.height();
        }
    }
    if (!group.isEmpty()) AddName(names, group);
    if (!edit->accessibleName().isEmpty()) AddName(names, edit->accessibleName());
    std::vector<QString> unique;
    for (const QString& n : names)
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    return unique;
}

std::string Listed(const std::vector<QString>& names) {
    std::string out;
    for (const QString& n : names)
        out += (out.empty() ? "\"" : ", \"") + n.toStdString() + "\"";
    return out;
}

// A message names the field when its text or caption holds one of the field's names as whole
// words, whatever their case.
bool Names(const Prompt& box, const std::vector<QString>& names) {
    const QString said = Plain(QString::fromStdString(box.caption) + "\n" + QString::fromStdString(box.text));
    for (const QString& n : names) {
        const QRegularExpression word("(^|[^\\p{L}\\p{N}])" + QRegularExpression::escape(n) +
                                          "($|[^\\p{L}\\p{N}])",
                                      QRegularExpression::CaseInsensitiveOption);
        if (word.match(said).hasMatch()) return true;
    }
    return false;
}

// The window's own timers run once, as if their time had come while the operator typed.
void RunTimers(const QPointer<QWidget>& top) {
    if (!top) return;
    std::vector<QPointer<QTimer>> timers;
    for (QTimer* t : top->findChildren<QTimer*>())
        timers.emplace_back(t);
    for (const auto& t : timers)
        if (t && t->isActive()) {
            QTimerEvent e(t->timerId());
            QCoreApplication::sendEvent(t, &e);
        }
}

// The keyboard the key events come from is kept for the whole process: a test program whose
// application is destroyed at exit, after Qt's own statics, would otherwise take it along and
// crash there.
void Key(QWidget* w, int key, const QString& text = {}) {
    static const bool kept = [] {
        if (auto* keyboard = const_cast<QInputDevice*>(QInputDevice::primaryKeyboard()))
            keyboard->setParent(nullptr);
        return true;
    }();
    (void)kept;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    if (w) QCoreApplication::sendEvent(w, &release);
}

// Enter in a field is the field's: while it is pressed, the key does not go on to the window's
// default button (OK is a commit of its own).
class EnterStaysInField : public QObject {
public:
    explicit EnterStaysInField(QWidget* field) : field_(field) {
        for (QWidget* w = field->parentWidget(); w; w = w->parentWidget()) {
            w->installEventFilter(this);
            if (w->isWindow()) break;
        }
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == field_ || (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }

private:
    QWidget* field_;
};

// Types `text` over the whole of the field's text, key by key, the window's timers running after
// each key. False when the field holds another text then (a validator took no such key).
bool Type(const QPointer<QLineEdit>& edit, const QPointer<QWidget>& top, const std::string& text) {
    if (!edit) return false;
    edit->selectAll();
    Key(edit, Qt::Key_Delete);
    RunTimers(top);
    for (char c : text) {
        if (!edit) return false;
        Key(edit, std::toupper(static_cast<unsigned char>(c)), QString(QChar(c)));
        RunTimers(top);
    }
    return edit && edit->text().toStdString() == text;
}

// The button that takes a dialog's fields: OK, or where the dialog hides its OK the one it shows as
// "Close" or "OK"; 0 when the window has none (a bar, a panel, a page).
int OkButton(QWidget* top) {
    if (!Dialog::FromWindow(top)) return 0;
    QWidget* ok = GetDlgItem(top, IDOK);
    if (ok && ok->isVisibleTo(top) && ok->isEnabled()) return IDOK;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(top) || !b->isEnabled() || GetDlgCtrlID(b) <= 0 || GetDlgCtrlID(b) == IDCANCEL)
            continue;
        const QString t = b->text().remove('&').trimmed();
        if (t.compare("Close", Qt::CaseInsensitive) == 0 || t.compare("OK", Qt::CaseInsensitive) == 0)
            return GetDlgCtrlID(b);
    }
    return 0;
}

struct Trial {
    std::string id;
    QPointer<QWidget> top;
    Dialog* dialog = nullptr; // the window's dialog, while it lives
    int ok = 0;
    std::vector<Finding> found;

    bool Gone() const { return !top || (dialog && (dialog->ended() || !dialog->window())); }

    void Fail(QLineEdit* edit, int control, const std::string& text, const std::string& detail,
              const char* kind = "typed-number") {
        Finding f;
        f.window = id;
        f.kind = kind;
        f.control = control;
        if (!control && edit) f.control_class = edit->metaObject()->className();
        f.text = text;
        f.detail = detail;
        found.push_back(f);
    }

    void Press(const QPointer<QLineEdit>& edit, Commit how) {
        switch (how) {
        case Commit::kEnter:
            if (edit) {
                EnterStaysInField stay(edit);
                Key(edit, Qt::Key_Return);
            }
            break;
        case Commit::kLeave:
            if (edit) {
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QCoreApplication::sendEvent(edit, &out);
            }
            break;
        case Commit::kOk:
            if (dialog && !Gone()) dialog->OnCommand(ok, BN_CLICKED);
            break;
        }
        RunTimers(top);
    }

    // One text committed each way in turn, typed afresh before each. False once the window is gone.
    bool Try(const QPointer<QLineEdit>& edit, const std::string& before, const std::string& text) {
        const int control = edit ? GetDlgCtrlID(edit) : 0;
        const bool number = os::ReadTypedNumber(text, UserDecimalMark()).has_value();
        const std::string quoted = "\"" + text + "\"";
        int boxes = 0;
        const auto names = edit ? FieldNames(edit, top) : std::vector<QString>{};
        std::vector<Commit> commits = {Commit::kEnter, Commit::kLeave};
        // A number the field may take is not given to OK: taken, it would stay taken.
        if (ok && !number) commits.push_back(Commit::kOk);
        for (Commit how : commits) {
            if (Gone() || !edit) return false;
            // A field that Enter or leaving it reads (a position edit) is no field of OK's: OK would
            // end the window on a text it does not read.
            if (how == Commit::kOk && boxes > 0) break;
            // What the window does of itself on its timers (a panel catching up with a range set
            // before) is done before the state is taken.
            RunTimers(top);
            const std::string state = testing::StateNow();
            const size_t from = PromptService::log().size();
            if (!Type(edit, top, text)) return true; // the field takes no such keys
            testing::TakeNumberFieldsRead();
            Press(edit, how);
            const auto shown = BoxesSince(from);
            boxes += int(shown.size());
            const std::string where = quoted + " and " + Name(how);
            // A number in the form the field takes, not refused: a value it may hold. The value in
            // force is put back the same way, so that the program goes on as it was.
            if (number && shown.empty()) {
                if (!Gone() && Type(edit, top, before)) Press(edit, how);
                return !Gone();
            }
            if (testing::StateNow() != state)
                Fail(edit, control, text, where + ": moved, stored or sent (" + testing::StateNow() + ")");
            if (Gone()) {
                // A field OK reads as a number cannot take this text; one it does not read (a text
                // that happens to hold digits) ends the trial with its window.
                const auto read = testing::TakeNumberFieldsRead();
                if (std::find(read.begin(), read.end(), edit.data()) != read.end())
                    Fail(edit, control, text, where + ": taken, the window closed");
                return false;
            }
            if (shown.size() > 1)
                Fail(edit, control, text,
                     where + ": refused with " + std::to_string(shown.size()) + " messages (\"" +
                         shown.front().text + "\", then \"" + shown.back().text + "\")");
            // The one message of a refusal names the field as its window shows it. A field that its
            // window gives no name is not judged so, nor a question (a box with more than OK).
            else if (shown.size() == 1 && (shown.front().type & 0xF) == MB_OK && !names.empty() &&
                     !Names(shown.front(), names))
                Fail(edit, control, text,
                     where + ": the message \"" + shown.front().text + "\" does not name the field (" +
                         Listed(names) + ")",
                     "typed-number-name");
        }
        // OK takes every field of its window: a text it keeps without a message is taken. A window
        // without OK (a bar, a panel) may leave a text for a button of its own; moving nothing on it
        // is what counts there.
        if (boxes == 0 && !number && ok) Fail(edit, control, text, quoted + ": kept without a message");
        return true;
    }

    // Every hostile text into `edit`, its text put back afterwards. False once the window is gone.
    bool TryField(const QPointer<QLineEdit>& edit, bool numbersToo) {
        const std::string before = edit->text().toStdString();
        for (const char* text : kHostile) {
            if (!numbersToo && os::ReadTypedNumber(text, UserDecimalMark())) continue;
            if (!Try(edit, before, text)) return false;
        }
        // The text it opened with is typed again and the field left, so that the field is no
        // longer being edited when the next one takes the focus.
        if (edit && !Gone() && Type(edit, top, before)) Press(edit, Commit::kLeave);
        return !Gone();
    }
};

bool Tried(QLineEdit* e, QWidget* top) {
    return e->isVisibleTo(top) && e->isEnabled() && !e->isReadOnly() && !e->isHidden();
}

} // namespace

std::vector<Finding> TryTypedNumbers(QWidget* window, const std::string& id) {
    Trial t;
    t.id = id;
    t.top = window;
    // A dialog of Qt's own (the file prompts' dialog, a colour or font choice) holds no number field
    // of the program's, and its name edit completes as it is typed into.
    if (!window) return {};
    const char* kind = window->metaObject()->className();
    if (!Dialog::FromWindow(window) && window->inherits("QDialog") && kind[0] == 'Q' &&
        !std::strchr(kind, ':'))
        return {};
    t.dialog = Dialog::FromWindow(window);
    t.ok = OkButton(window);
    // Boxes are answered with OK, other prompts with Cancel, while the trial runs.
    Responder previous = PromptService::setResponder(
        [](Prompt& p) -> int { return p.kind == Prompt::MessageBox ? IDOK : IDCANCEL; });
    std::vector<QPointer<QLineEdit>> numbers, empty;
    for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
        if (!Tried(e, window)) continue;
        const std::string text = e->text().toStdString();
        if (text.find_first_not_of(" \t") == std::string::npos)
            empty.emplace_back(e);
        else if (os::ReadTypedNumber(text, UserDecimalMark()))
            numbers.emplace_back(e);
    }
    // The fields that show a number: the texts that are no number first, in every field, then the
    // numbers a field may take (taking one may end the dialog).
    bool open = true;
    for (const auto& e : numbers)
        if (open && e) open = t.TryField(e, false);
    // A field that opened empty is a number field when the window reads it as one on Enter or on
    // leaving it ("12abc" gives a box, or the data exchange read it as a number). OK is not pressed
    // to find out: a text field's dialog would take the text and end.
    for (const auto& e : empty) {
        if (!open || !e) continue;
        testing::TakeNumberFieldsRead();
        const size_t from = PromptService::log().size();
        const std::string state = testing::StateNow();
        bool numeric = false;
        for (Commit how : {Commit::kEnter, Commit::kLeave}) {
            if (t.Gone() || !Type(e, t.top, "12abc")) break;
            t.Press(e, how);
        }
        const auto read = testing::TakeNumberFieldsRead();
        numeric = !BoxesSince(from).empty() || std::find(read.begin(), read.end(), e.data()) != read.end();
        if (t.Gone()) {
            // a text field: the window took it
            open = false;
            break;
        }
        if (numeric && testing::StateNow() != state)
            t.Fail(e, e ? GetDlgCtrlID(e) : 0, "12abc",
                   "\"12abc\": moved, stored or sent (" + testing::StateNow() + ")");
        if (e) e->setText(QString());
        if (numeric) open = t.TryField(e, false);
    }
    for (const auto& e : numbers)
        if (open && e) open = t.TryField(e, true);
    PromptService::setResponder(previous);
    return t.found;
}

} // namespace qor::ui::audit
