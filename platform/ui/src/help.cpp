#include "qor/ui/help.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <map>

namespace qor::ui {

namespace {
using Handler = std::function<bool(const HelpInfo&)>;

// Handlers by window; an entry goes with its window.
std::map<const QWidget*, Handler>& handlers() {
    static std::map<const QWidget*, Handler> m;
    return m;
}

class HelpMode : public QObject {
public:
    explicit HelpMode(HelpPick pick) : pick_(std::move(pick)) {
        QApplication::setOverrideCursor(QCursor(Qt::WhatsThisCursor));
        qApp->installEventFilter(this);
    }
    ~HelpMode() override { finish(); }
    // Leaves the mode: the events and the cursor are the program's again.
    void finish() {
        if (done_) return;
        done_ = true;
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }
    // Ends the mode and returns the pick (empty when the mode was left already).
    HelpPick take() { return std::exchange(pick_, HelpPick{}); }

    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || done_) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                CancelHelpMode();
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Menus open and toolbar buttons send their command as usual: the command routing
            // turns the command into the pick.
            if (qobject_cast<QMenuBar*>(w) || qobject_cast<QMenu*>(w)) return false;
            const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
            if (auto* b = qobject_cast<QToolButton*>(w); b && b->defaultAction()) {
                if (b->isEnabled() && b->defaultAction()->isEnabled()) return false;
                // A disabled button sends nothing: it is explained all the same.
                Pick(w, b->defaultAction()->property("qorId").toInt(), g);
                return true;
            }
            Pick(w, 0, g);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // A disabled menu item does not trigger: it is explained all the same.
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu) return false;
            QAction* a = menu->actionAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            const int id = a ? a->property("qorId").toInt() : 0;
            if (!a || a->isEnabled() || a->menu() || id == 0) return false;
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            Pick(menu, id, static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
            return true;
        }
        default:
            return false;
        }
    }
    static void Pick(QWidget* w, int id, QPoint g);

private:
    HelpPick pick_;
    bool done_ = false;
};

HelpMode*& current() {
    static HelpMode* m = nullptr;
    return m;
}

void HelpMode::Pick(QWidget* w, int id, QPoint g) {
    HelpMode* m = current();
    if (!m) return;
    HelpPick pick = m->take();
    current() = nullptr;
    m->finish();
    m->deleteLater();
    QPointer<QWidget> guard(w);
    if (pick) pick(guard.data(), id, qor::os::POINT{g.x(), g.y()});
}
} // namespace

void SetHelpHandler(QWidget* window, std::function<bool(const HelpInfo&)> handler) {
    if (!window) return;
    auto& m = handlers();
    if (!handler) {
        m.erase(window);
        return;
    }
    const bool fresh = m.find(window) == m.end();
    m[window] = std::move(handler);
    if (fresh) QObject::connect(window, &QObject::destroyed, [window] { handlers().erase(window); });
}

bool SendHelp(QWidget* window, const HelpInfo& info) {
    for (QWidget* w = window; w; w = w->parentWidget()) {
        const auto it = handlers().find(w);
        if (it != handlers().end()) {
            Handler h = it->second; // the handler may remove itself
            if (h(info)) return true;
        }
        if (w->isWindow()) break; // a top-level window does not pass it on
    }
    return false;
}

void EnterHelpMode(HelpPick pick) {
    if (current()) CancelHelpMode();
    current() = new HelpMode(std::move(pick));
}

bool InHelpMode() {
    return current() != nullptr;
}

void CancelHelpMode() {
    HelpMode* m = current();
    if (!m) return;
    current() = nullptr;
    m->take();
    delete m;
}

bool TakeCommandForHelp(int id) {
    if (!current() || id == 0) return false;
    // Menus that stay open are closed: the pick explains, it does not act.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    HelpMode::Pick(nullptr, id, QCursor::pos());
    return true;
}

} // namespace qor::ui
