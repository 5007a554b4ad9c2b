/*
 * Builds menus and toolbars out of Qt actions and connects them to one process-wide command
 * router. Each item carries its command id as a dynamic property; triggering the item sends that
 * id through SendCommand to the router's onCommand. Before a menu opens, UpdateCommandUI walks its
 * actions and lets onUpdate enable, check or rename each one through a CmdUI object. The remaining
 * functions address items by position or by id, where a position outside the list means "append"
 * when inserting and "not found" elsewhere. The router has to be set before commands or updates
 * have any effect.
 */
#include "qor/ui/command.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include "qor/ui/dc.h"
#include "qor/ui/help.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::ui {

namespace {
const char* kId = "qorId";
CommandRouter g_router;

// Zero stands for "no command": a null action, a separator or an action made elsewhere without the
// property all give it, and the senders and updaters skip it.
int actionId(const QAction* a) {
    if (!a) return 0;
    const QVariant v = a->property(kId);
    return v.isValid() ? v.toInt() : 0;
}

// The command-state objects hold their action or control by a guarded pointer: an update
// handler may remove its own item (or its whole menu) and insert a new one, and whatever runs
// after it in the same update (the router's default enable, a handler's later calls) must not
// touch what was deleted. An item no longer in its container is left alone as well.
class ActionCmdUI : public CmdUI {
public:
    // The id is copied at construction, so GetId still answers after a handler has deleted the
    // action.
    ActionCmdUI(QAction* a, QWidget* c, int i) : a_(a), c_(c), i_(i), id_(actionId(a)) {}
    void Enable(bool on) override {
        // The flag is set even if the item is gone, so it records that a handler decided, not that
        // something changed on screen.
        enableChanged = true;
        if (QAction* a = live()) a->setEnabled(on);
    }
    void SetCheck(int state) override {
        QAction* a = live();
        if (!a) return;
        // A plain item stays plain when the state is 0 and becomes checkable at its first non-zero
        // state. Any non-zero state shows as checked, so 2 looks the same as 1.
        if (!a->isCheckable()) a->setCheckable(state != 0);
        a->setChecked(state != 0);
    }
    void SetText(const std::string& text) override {
        if (QAction* a = live()) a->setText(QString::fromStdString(text));
    }
    int GetId() const override { return id_; }
    int GetIndex() const override { return i_; }
    // A toolbar is a container too, but it is not a menu, so handlers get null for it.
    QWidget* GetMenu() const override { return qobject_cast<QToolBar*>(c_.data()) ? nullptr : c_.data(); }
    QWidget* GetControl() const override { return nullptr; }

private:
    // Three things must hold before the action is touched: it exists, its container exists, and
    // the container still lists it.
    QAction* live() const {
        if (!a_ || !c_ || !c_->actions().contains(a_.data())) return nullptr;
        return a_.data();
    }
    QPointer<QAction> a_;
    QPointer<QWidget> c_;
    int i_;
    int id_;
};

class ControlCmdUI : public CmdUI {
public:
    explicit ControlCmdUI(QWidget* w) : w_(w), id_(w ? GetDlgCtrlID(w) : 0) {}
    void Enable(bool on) override {
        enableChanged = true;
        if (w_) EnableWindow(w_, on);
    }
    void SetCheck(int state) override {
        // The qualified name reaches the free function; unqualified, the call would find this
        // member again.
        if (w_) qor::ui::SetCheck(w_, state);
    }
    void SetText(const std::string& text) override {
        if (w_) SetWindowText(w_, text);
    }
    int GetId() const override { return id_; }
    int GetIndex() const override { return -1; }
    QWidget* GetMenu() const override { return nullptr; }
    QWidget* GetControl() const override { return w_.data(); }

private:
    QPointer<QWidget> w_;
    int id_;
};

void hookMenu(QMenu* menu) {
    // The property stops a second connection. InsertPopup hooks submenus that CreatePopupMenu has
    // already hooked, and without the mark each opening would run the update twice.
    if (menu->property("qorHooked").toBool()) return;
    menu->setProperty("qorHooked", true);
    // A shallow update is enough here, because a hooked submenu refreshes itself when it opens.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { UpdateCommandUI(menu, false); });
}

QAction* makeAction(QWidget* owner, int id, const QString& text) {
    auto* a = new QAction(text, owner);
    a->setProperty(kId, id);
    // The id is read when the action fires, not captured when it is made, so a later change of the
    // property takes effect. The action is also the context object, which ends the connection with
    // it.
    QObject::connect(a, &QAction::triggered, a, [a] { SendCommand(actionId(a)); });
    return a;
}

// Returns null for a negative position or one past the end. The insert functions rely on this:
// null as the "before" action makes Qt append.
QAction* actionAt(const QWidget* menu, int pos) {
    if (!menu || pos < 0) return nullptr;
    const auto acts = menu->actions();
    return pos < acts.size() ? acts[pos] : nullptr;
}
} // namespace

std::unique_ptr<CmdUI> MakeActionCmdUI(QAction* action, QWidget* container, int index) {
    return std::make_unique<ActionCmdUI>(action, container, index);
}
std::unique_ptr<CmdUI> MakeControlCmdUI(QWidget* control) {
    return std::make_unique<ControlCmdUI>(control);
}

void SetCommandRouter(CommandRouter router) {
    g_router = std::move(router);
}
const CommandRouter& GetCommandRouter() {
    return g_router;
}

bool SendCommand(int id) {
    // Help gets the first look at the id, even at 0 and even without a router. A true result means
    // the command was consumed.
    if (TakeCommandForHelp(id)) return true;
    if (id == 0 || !g_router.onCommand) return false;
    return g_router.onCommand(id);
}

void UpdateCommandUI(QWidget* container, bool deep) {
    if (!container) return;
    // An update may remove or replace items of this container (its own or others): every item
    // is looked at through a guarded pointer and skipped once it is gone or was taken out.
    const QPointer<QWidget> guard(container);
    // The walk goes over a copy of the list, since handlers may change the container's own list
    // while it runs.
    std::vector<QPointer<QAction>> acts;
    for (QAction* a : container->actions())
        acts.emplace_back(a);
    for (const QPointer<QAction>& a : acts) {
        if (!guard) return;
        if (!a) continue;
        // The index is looked up afresh because earlier handlers may have shifted the items.
        // Separators count as positions, so the index agrees with the position-based functions.
        const int i = int(container->actions().indexOf(a.data()));
        if (i < 0 || a->isSeparator()) continue;
        if (QMenu* sub = a->menu()) {
            if (deep) UpdateCommandUI(sub, true);
            continue;
        }
        const int id = actionId(a);
        if (id == 0 || !g_router.onUpdate) continue;
        ActionCmdUI ui(a, container, i);
        g_router.onUpdate(id, ui);
    }
}

QMenu* CreatePopupMenu(const std::string& title) {
    auto* m = new QMenu(QString::fromStdString(title));
    hookMenu(m);
    return m;
}

// Appends the items in order and returns how many entries of this level were handled; the contents
// of submenus are not counted. A null mapId keeps the resource ids as they are.
int AppendMenuItems(QWidget* menu, const std::vector<qor::os::res::MenuItem>& items,
                    const std::function<int(int)>& mapId) {
    if (!menu) return 0;
    int n = 0;
    for (const auto& it : items) {
        if (it.IsSeparator()) {
            InsertSeparator(menu, -1);
        } else if (it.IsPopup()) {
            QMenu* sub = CreatePopupMenu(it.text);
            // The submenu is filled while it has no parent yet; InsertPopup then makes the menu
            // its owner.
            AppendMenuItems(sub, it.items, mapId);
            InsertPopup(menu, -1, it.text, sub);
        } else if (it.id == 0) {
            InsertSeparator(menu, -1);
        } else {
            const int id = mapId ? mapId(int(it.id)) : int(it.id);
            InsertMenuItem(menu, -1, id, it.text);
            // The new item was appended, so it is the last one. Its resource flags set the initial
            // state, which an update handler may change when the menu opens.
            if (QAction* a = actionAt(menu, GetMenuItemCount(menu) - 1)) {
                if (it.flags & (qor::os::res::MF_GRAYED | qor::os::res::MF_DISABLED)) a->setEnabled(false);
                if (it.flags & qor::os::res::MF_CHECKED) {
                    a->setCheckable(true);
                    a->setChecked(true);
                }
            }
        }
        ++n;
    }
    return n;
}

QMenu* LoadPopupMenu(const qor::os::res::Menu& res, const std::function<int(int)>& mapId) {
    // A resource whose root is a single popup is unwrapped: its children become the menu and its
    // text the title. Otherwise the root items are used directly and the resource name is the
    // title.
    if (res.items.size() == 1 && res.items[0].IsPopup()) {
        QMenu* m = CreatePopupMenu(res.items[0].text);
        AppendMenuItems(m, res.items[0].items, mapId);
        return m;
    }
    QMenu* m = CreatePopupMenu(res.name);
    AppendMenuItems(m, res.items, mapId);
    return m;
}

void DestroyMenu(QWidget* menu) {
    delete menu;
}

bool IsMenu(const void* handle) {
    QWidget* w = toWidget(const_cast<void*>(handle));
    return qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w);
}

int GetMenuItemCount(const QWidget* menu) {
    return menu ? int(menu->actions().size()) : -1;
}

// The results differ by case: -1 for a submenu or a bad position, 0 for a separator, and otherwise
// the command id.
int GetMenuItemID(const QWidget* menu, int pos) {
    QAction* a = actionAt(menu, pos);
    if (!a || a->menu()) return -1;
    if (a->isSeparator()) return 0;
    return actionId(a);
}

std::string GetMenuString(const QWidget* menu, int pos) {
    QAction* a = actionAt(menu, pos);
    if (!a || a->isSeparator()) return {};
    return a->text().toStdString();
}

QMenu* GetSubMenu(const QWidget* menu, int pos) {
    QAction* a = actionAt(menu, pos);
    return a ? a->menu() : nullptr;
}

bool IsSeparator(const QWidget* menu, int pos) {
    QAction* a = actionAt(menu, pos);
    return a && a->isSeparator();
}

bool SetMenuString(QWidget* menu, int pos, const std::string& text) {
    QAction* a = actionAt(menu, pos);
    if (!a || a->isSeparator()) return false;
    a->setText(QString::fromStdString(text));
    // A submenu's own title is set along with the action text, since TrackPopupMenu uses the title
    // as its caption.
    if (a->menu()) a->menu()->setTitle(QString::fromStdString(text));
    return true;
}

bool DeleteMenu(QWidget* menu, int pos) {
    QAction* a = actionAt(menu, pos);
    if (!a) return false;
    menu->removeAction(a);
    // The submenu pointer is taken before the action may be deleted. A submenu's action belongs to
    // the submenu itself, so it goes when the submenu is deleted. Objects with some other parent
    // are taken out of the menu but left alive.
    QMenu* sub = a->menu();
    if (a->parent() == menu || a->parent() == nullptr) delete a;
    if (sub && (sub->parent() == menu || sub->parent() == nullptr)) delete sub;
    return true;
}

static void insertAt(QWidget* menu, int pos, QAction* a) {
    QAction* before = actionAt(menu, pos);
    menu->insertAction(before, a);
}

bool InsertMenuItem(QWidget* menu, int pos, int id, const std::string& text) {
    if (!menu) return false;
    insertAt(menu, pos, makeAction(menu, id, QString::fromStdString(text)));
    return true;
}

bool InsertSeparator(QWidget* menu, int pos) {
    if (!menu) return false;
    auto* a = new QAction(menu);
    a->setSeparator(true);
    insertAt(menu, pos, a);
    return true;
}

bool InsertPopup(QWidget* menu, int pos, const std::string& title, QMenu* sub) {
    if (!menu || !sub) return false;
    sub->setTitle(QString::fromStdString(title));
    // The window flags are passed on because setParent with a parent alone clears them, and the
    // popup would become an embedded child widget.
    sub->setParent(menu, sub->windowFlags());
    hookMenu(sub);
    QAction* a = sub->menuAction();
    a->setText(QString::fromStdString(title));
    insertAt(menu, pos, a);
    return true;
}

// Searches depth first and returns the first match. An action that opens a submenu never matches
// itself; with deep set, its contents are searched in its place.
QAction* FindMenuItem(const QWidget* menu, int id, bool deep) {
    if (!menu) return nullptr;
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            if (deep)
                if (QAction* f = FindMenuItem(a->menu(), id, true)) return f;
            continue;
        }
        if (!a->isSeparator() && actionId(a) == id) return a;
    }
    return nullptr;
}

bool CheckMenuItem(QWidget* menu, int id, bool checked) {
    QAction* a = FindMenuItem(menu, id);
    if (!a) return false;
    a->setCheckable(true);
    a->setChecked(checked);
    return true;
}

bool EnableMenuItem(QWidget* menu, int id, bool enabled) {
    QAction* a = FindMenuItem(menu, id);
    if (!a) return false;
    a->setEnabled(enabled);
    return true;
}

// Looks at this level only and removes the first match, leaving submenus and separators alone.
bool RemoveMenuItemById(QWidget* menu, int id) {
    if (!menu) return false;
    const auto acts = menu->actions();
    for (int i = 0; i < acts.size(); ++i)
        if (!acts[i]->menu() && !acts[i]->isSeparator() && actionId(acts[i]) == id)
            return DeleteMenu(menu, i);
    return false;
}

int TrackPopupMenu(QMenu* menu, qor::os::POINT screen, QWidget* owner, bool sendCommand) {
    if (!menu) return 0;
    Prompt p;
    p.kind = Prompt::PopupMenu;
    p.caption = menu->title().toStdString();
    p.menu = menu;
    // The whole tree is updated before the prompt, so the item states are current even if a
    // scripted answer means the menu is never shown.
    UpdateCommandUI(menu, true);
    // The menu's own triggered handlers route the command when it is chosen interactively;
    // a scripted answer is routed here.
    bool routed = false;
    const int id = PromptService::run(p, [&]() -> int {
        QAction* a = menu->exec(QPoint(screen.x, screen.y));
        routed = true;
        // A menu closed without a choice gives 0, which is also why 0 can't serve as a command id.
        return a ? actionId(a) : 0;
    });
    (void)owner;
    if (sendCommand && !routed && id > 0) SendCommand(id);
    if (!sendCommand && routed) {
        // exec() already triggered the action; nothing more to do.
    }
    return id;
}

QAction* AddToolButton(QToolBar* bar, int id, const Bitmap* image, const std::string& tip) {
    if (!bar) return nullptr;
    // The tip doubles as the action's text, which is what a button without an icon has to show.
    QAction* a = makeAction(bar, id, QString::fromStdString(tip));
    if (image && !image->isNull()) a->setIcon(QIcon(QPixmap::fromImage(image->image())));
    if (!tip.empty()) a->setToolTip(QString::fromStdString(tip));
    bar->addAction(a);
    return a;
}

void AddToolSeparator(QToolBar* bar) {
    if (bar) bar->addSeparator();
}

int GetButtonCount(const QToolBar* bar) {
    return bar ? int(bar->actions().size()) : 0;
}

int GetButtonID(const QToolBar* bar, int index) {
    QAction* a = actionAt(bar, index);
    return a && !a->isSeparator() ? actionId(a) : 0;
}

bool DeleteButton(QToolBar* bar, int index) {
    QAction* a = actionAt(bar, index);
    if (!a) return false;
    bar->removeAction(a);
    // Actions that belong to another owner, such as one shared with a menu, are taken off the bar
    // but not deleted.
    if (a->parent() == bar) delete a;
    return true;
}

bool EnableButton(QToolBar* bar, int id, bool enable) {
    if (!bar) return false;
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && actionId(a) == id) {
            a->setEnabled(enable);
            return true;
        }
    return false;
}

bool IsButtonEnabled(const QToolBar* bar, int id) {
    if (!bar) return false;
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && actionId(a) == id) return a->isEnabled();
    return false;
}

// Cuts the strip into full-height tiles from left to right. A width of 0 or less means square
// tiles. A strip of 100 by 16 gives six tiles at x = 0 to 80; the next would end at 112, so the
// last 4 pixels are dropped.
std::vector<Bitmap> SplitImageStrip(const Bitmap& strip, int w) {
    std::vector<Bitmap> out;
    if (strip.isNull()) return out;
    if (w <= 0) w = strip.height();
    if (w <= 0) return out;
    for (int x = 0; x + w <= strip.width(); x += w) {
        Bitmap b;
        b.image() = strip.image().copy(x, 0, w, strip.height());
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace qor::ui
