#include "qor/ui/message.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "qor/os/number_parser.h"
#include "qor/ui/app.h"

namespace qor::ui {

namespace {
struct State {
    std::mutex m;
    Responder responder;
    PromptObserver observer;
    std::deque<std::pair<int, std::string>> answers;
    std::vector<Prompt> log;
    int headless = -1; // -1 not decided
    bool envRead = false;
};
State& state() {
    static State s;
    return s;
}

QOR_NUMBER_PARSER_BEGIN
void readEnvAnswers(State& s) {
    if (s.envRead) return;
    s.envRead = true;
    const char* env = std::getenv("QOR_UI_ANSWERS");
    if (!env) return;
    std::string all(env), item;
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == ',') {
            if (!item.empty()) {
                char* end = nullptr;
                const long v = std::strtol(item.c_str(), &end, 10);
                if (end && *end == 0) s.answers.emplace_back(int(v), std::string());
            }
            item.clear();
        } else {
            item += all[i];
        }
    }
}
QOR_NUMBER_PARSER_END

int defaultAnswer(const Prompt& p) {
    if (p.kind == Prompt::PopupMenu) return 0;
    if (p.kind != Prompt::MessageBox) return IDCANCEL;
    const unsigned buttons = p.type & 0xF;
    const unsigned def = (p.type >> 8) & 0xF; // 0 first, 1 second, 2 third
    static const int table[6][3] = {{IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
                                    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                    {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
    if (buttons > 5) return IDOK;
    return table[buttons][def > 2 ? 0 : def];
}
} // namespace

namespace {
// A press that repeats a key already down: flagged so by the window system, or (the repeats it
// does not flag) at the very time of the key's last release, as a held key repeats with a release
// and a press together. An event without a time (0: one a tool sent with no time of its own) is
// never a repeat by its time.
bool RepeatsHeldKey(const QKeyEvent* k, const std::map<int, quint64>& released) {
    if (k->isAutoRepeat()) return true;
    if (k->timestamp() == 0) return false;
    const auto r = released.find(k->key());
    return r != released.end() && r->second == k->timestamp();
}
} // namespace

// Watches the program's key events on the window thread, for the box window's widgets when it has
// one. A key counts as pressed at the box once a press comes that is no repeat. Until then its
// presses and shortcuts are eaten.
struct HeldKeys::Filter : QObject {
    QPointer<QWidget> box;
    bool scoped = false;
    std::set<int> pressed;
    std::map<int, quint64> released; // a key's last release, by its time

    bool eventFilter(QObject* o, QEvent* e) override {
        const auto t = e->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
        if (scoped) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!box || !w || w->window() != box) return false;
        }
        auto* k = static_cast<QKeyEvent*>(e);
        const int key = k->key();
        if (t == QEvent::KeyRelease) {
            released[key] = k->timestamp();
            return false;
        }
        if (pressed.count(key)) return false;
        if (RepeatsHeldKey(k, released)) {
            if (t == QEvent::ShortcutOverride) k->accept(); // no shortcut either
            return true;
        }
        if (t == QEvent::KeyPress) pressed.insert(key);
        return false;
    }
};

HeldKeys::HeldKeys(QWidget* box) : filter_(std::make_unique<Filter>()) {
    filter_->box = box;
    filter_->scoped = box != nullptr;
    if (qApp) qApp->installEventFilter(filter_.get());
}

HeldKeys::~HeldKeys() {
    if (qApp) qApp->removeEventFilter(filter_.get());
}

// Judges each key event where it reaches a widget (the window system's window hands it on to the
// focus widget or the open menu): the widget's top-level window is where it acts. A fresh press
// (or its shortcut check) makes that window the key's; repeats, and the releases of flagged
// repeat pairs, reach only the key's window.
struct KeyRepeatGuard::Filter : QObject {
    std::map<int, QPointer<QWidget>> owner; // the window of each key's last fresh press
    std::map<int, quint64> released;        // a key's last release, by its time

    bool eventFilter(QObject* o, QEvent* e) override {
        const auto t = e->type();
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;
        QWidget* window = w->window();
        auto* k = static_cast<QKeyEvent*>(e);
        const int key = k->key();
        const auto own = owner.find(key);
        const bool ours = own != owner.end() && own->second && own->second == window;
        if (t == QEvent::KeyRelease) {
            if (k->isAutoRepeat() && !ours) return true;
            released[key] = k->timestamp();
            return false;
        }
        if (!RepeatsHeldKey(k, released)) {
            owner[key] = window;
            return false;
        }
        if (ours) return false;
        if (t == QEvent::ShortcutOverride) k->accept(); // no shortcut either
        return true;
    }
};

KeyRepeatGuard::KeyRepeatGuard() : filter_(std::make_unique<Filter>()) {
    if (qApp) qApp->installEventFilter(filter_.get());
}

KeyRepeatGuard::~KeyRepeatGuard() {
    if (qApp) qApp->removeEventFilter(filter_.get());
}

Responder PromptService::setResponder(Responder r) {
    std::lock_guard<std::mutex> g(state().m);
    auto old = std::move(state().responder);
    state().responder = std::move(r);
    return old;
}

PromptObserver PromptService::setObserver(PromptObserver o) {
    std::lock_guard<std::mutex> g(state().m);
    auto old = std::move(state().observer);
    state().observer = std::move(o);
    return old;
}

void PromptService::pushAnswer(int answer, const std::string& path) {
    std::lock_guard<std::mutex> g(state().m);
    readEnvAnswers(state());
    state().answers.emplace_back(answer, path);
}

bool PromptService::headless() {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (s.headless < 0) {
        const char* env = std::getenv("QOR_UI_HEADLESS");
        if (env && *env && std::string(env) != "0") {
            s.headless = 1;
        } else {
            const QString p = QGuiApplication::platformName();
            s.headless = (!qApp || p == QLatin1String("offscreen") || p == QLatin1String("minimal")) ? 1 : 0;
        }
    }
    return s.headless == 1;
}

void PromptService::setHeadless(bool on) {
    std::lock_guard<std::mutex> g(state().m);
    state().headless = on ? 1 : 0;
}

int PromptService::run(Prompt& p, const std::function<int()>& interactive) {
    if (UiApp::instance() && !UiApp::isGuiThread()) {
        // A prompt belongs to the window thread, whichever thread asks (the script thread, a
        // device's thread): it is shown there, and the asking thread leaves the kernel lock while
        // it waits, so that the window thread goes on serving. A prompt that could not be shown
        // because the program is ending, or that was open when its end was chosen, answers Cancel.
        // Whether the end was chosen is read on the window thread as the prompt closes: once this
        // thread has its locks back, a loop run again may have cleared it.
        int answer = IDCANCEL;
        bool ended = false;
        const bool ran = UiApp::runOnGuiThread([&] {
            answer = run(p, interactive);
            ended = UiApp::quitting();
        });
        if (!ran || ended) answer = IDCANCEL;
        p.answer = answer;
        return answer;
    }
    auto& s = state();
    int answer = -1;
    Responder responder;
    {
        std::lock_guard<std::mutex> g(s.m);
        readEnvAnswers(s);
        if (!s.answers.empty()) {
            answer = s.answers.front().first;
            if (!s.answers.front().second.empty()) p.path = s.answers.front().second;
            s.answers.pop_front();
        } else {
            responder = s.responder;
        }
    }
    if (answer < 0 && responder) answer = responder(p);
    if (answer < 0) {
        if (headless() || !interactive)
            answer = defaultAnswer(p);
        else {
            HeldKeys held;
            answer = interactive();
        }
    }
    p.answer = answer;
    PromptObserver observer;
    {
        std::lock_guard<std::mutex> g(s.m);
        Prompt copy = p;
        copy.dialog = nullptr;
        s.log.push_back(std::move(copy));
        observer = s.observer;
    }
    if (observer) observer(p);
    return answer;
}

int PromptService::messageBox(QWidget* owner, const std::string& text, const std::string& caption,
                              unsigned type) {
    Prompt p;
    p.kind = Prompt::MessageBox;
    p.text = text;
    p.caption = caption;
    p.type = type;
    return run(p, [&]() -> int {
        QMessageBox box(owner);
        box.setText(QString::fromStdString(text));
        box.setWindowTitle(QString::fromStdString(caption.empty() ? std::string("Error") : caption));
        switch (type & 0xF0) {
        case MB_ICONHAND:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONASTERISK:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        struct B {
            QMessageBox::StandardButton q;
            int id;
        };
        std::vector<B> buttons;
        switch (type & 0xF) {
        case MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT},
                       {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        default:
            buttons = {{QMessageBox::Ok, IDOK}};
            break;
        }
        QMessageBox::StandardButtons all;
        for (auto& b : buttons)
            all |= b.q;
        box.setStandardButtons(all);
        const size_t def = (type >> 8) & 0xF;
        if (def < buttons.size()) box.setDefaultButton(buttons[def].q);
        const int r = box.exec();
        for (auto& b : buttons)
            if (b.q == r) return b.id;
        return buttons.size() == 1 ? IDOK : IDCANCEL;
    });
}

std::vector<Prompt> PromptService::log() {
    std::lock_guard<std::mutex> g(state().m);
    return state().log;
}

void PromptService::clearLog() {
    std::lock_guard<std::mutex> g(state().m);
    state().log.clear();
}

} // namespace qor::ui
