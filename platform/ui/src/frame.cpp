/*
 * Builds the program's main window, with its MDI area, docking bars, toolbar bands and status bar,
 * and offers helpers that store, restore, centre and limit window positions. MainFrame keeps its
 * state in Impl and turns user actions such as closing, dropping files or clicking a child's
 * caption into calls of the hooks, which are looked up at the moment of each event. Event filters
 * add what Qt's widgets do not do themselves: fitting to the screen, command tooltips and menu
 * prompts. The band list in Impl sets the toolbar order, and relayoutBands carries it over to Qt.
 */
#include "qor/ui/frame.h"
#include "qor/ui/app.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <map>

#include "qor/os/file.h"
#include "qor/ui/command.h"
#include "qor/ui/window.h"

namespace qor::ui {

using qor::os::LONG;

// Stores the restored rectangle of a top-level window, so a maximised one still remembers its
// normal size. Right and bottom lie one past the last pixel: x 100 and width 800 give right 900. A
// null window yields a default placement.
WINDOWPLACEMENT GetWindowPlacement(const QWidget* w) {
    WINDOWPLACEMENT wp;
    if (!w) return wp;
    QRect r = w->isWindow() ? w->normalGeometry() : w->geometry();
    // Qt may have no normal geometry for a window yet; the current one then stands in.
    if (!r.isValid()) r = w->geometry();
    wp.rcNormalPosition.left = r.x();
    wp.rcNormalPosition.top = r.y();
    wp.rcNormalPosition.right = r.x() + r.width();
    wp.rcNormalPosition.bottom = r.y() + r.height();
    // Hidden is tested first, so a hidden window that is also maximised is stored as hidden.
    if (w->isHidden())
        wp.showCmd = qor::os::SW_HIDE;
    else if (w->isMinimized())
        wp.showCmd = qor::os::SW_SHOWMINIMIZED;
    else if (w->isMaximized())
        wp.showCmd = qor::os::SW_SHOWMAXIMIZED;
    else
        wp.showCmd = qor::os::SW_SHOWNORMAL;
    return wp;
}

// Returns false only for a null window. A rectangle that is empty, or 100000 or more on a side, is
// ignored, but the show state is still applied.
bool SetWindowPlacement(QWidget* w, const WINDOWPLACEMENT& wp) {
    if (!w) return false;
    const auto& r = wp.rcNormalPosition;
    const int width = r.right - r.left, height = r.bottom - r.top;
    auto place = [&] {
        if (width > 0 && height > 0 && width < 100000 && height < 100000) {
            if (w->minimumSize() == w->maximumSize())
                // A window without sizing border keeps its size. Its client area goes where it
                // was (move() would put the frame there and shift it by the frame each time).
                w->setGeometry(r.left, r.top, w->width(), w->height());
            else
                w->setGeometry(r.left, r.top, width, height);
        }
    };
    // The rectangle goes on before the state, so that a window minimised or maximised below has a
    // normal size to return to.
    place();
    switch (wp.showCmd) {
    case qor::os::SW_HIDE:
        w->hide();
        break;
    case qor::os::SW_SHOWMINIMIZED:
        w->setWindowState(Qt::WindowMinimized);
        break;
    case qor::os::SW_SHOWMAXIMIZED:
        w->setWindowState(Qt::WindowMaximized);
        break;
    default:
        // An MDI child that turns "normal" takes back the size it had before: the stored one
        // goes on after the state.
        w->setWindowState(Qt::WindowNoState);
        place();
        break;
    }
    return true;
}

// Centres a top-level window over the main window's central area. It returns false without moving
// anything when there is no visible main window to use, and CenterWindow then falls back to the
// screen.
bool PlaceOverProgram(QWidget* w) {
    if (!w || !w->isWindow()) return false;
    QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    auto* main = qobject_cast<QMainWindow*>(owner);
    // A window owned by something other than a main window, such as another dialog, is left to the
    // caller.
    if (owner && !main) return false;
    // Without an owner, the first visible and not minimised main window of the application is
    // taken.
    if (!main)
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != w && top->isVisible() && !top->isMinimized() &&
                (main = qobject_cast<QMainWindow*>(top)))
                break;
    if (!main || !main->isVisible() || main->isMinimized()) return false;
    const QWidget* client = main->centralWidget() ? main->centralWidget() : main;
    const QRect area(client->mapToGlobal(QPoint(0, 0)), client->size());
    if (area.width() < 50 || area.height() < 50) return false; // not laid out yet
    QRect r(QPoint(0, 0), w->frameGeometry().size());
    r.moveCenter(area.center());
    // QRect's right() is left + width - 1, hence the + 1. For an area from 100 to 899 and a window
    // 300 wide, left may be at most 899 + 1 - 300 = 600. For a window wider than the area the
    // outer max wins and the left edges line up.
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    // A window larger than the client area still keeps its buttons on the screen.
    if (const QScreen* s = main->screen()) {
        const QRect screen = s->availableGeometry();
        if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
        if (r.right() > screen.right()) r.moveRight(screen.right());
        // Top and left are corrected last, so a window larger than the screen keeps its upper left
        // corner visible and runs off the far sides.
        r.moveTop(std::max(r.top(), screen.top()));
        r.moveLeft(std::max(r.left(), screen.left()));
    }
    w->move(r.topLeft());
    return true;
}

namespace {
// Shrinks a shown window, its frame included, to its screen's available area and moves it into it.
void FitToWorkArea(QWidget* w) {
    // Maximised and full-screen windows get their size from the window system and are left alone.
    if (!w || !w->screen() || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    const QRect room = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    // The frame's thickness is the difference between outer and inner size. With a screen 1920
    // wide and a frame that adds 16, the inside may be at most 1904 wide.
    const int extraW = frame.width() - w->width(), extraH = frame.height() - w->height();
    const QSize fit(std::min(w->width(), room.width() - extraW),
                    std::min(w->height(), room.height() - extraH));
    if (fit != w->size()) w->resize(fit);
    // Read again after the resize, since a minimum size may have kept the window larger than
    // asked.
    const QRect now = w->frameGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a window still too wide then sits at the left edge.
    const int x = std::clamp(now.x(), room.left(), std::max(room.left(), room.right() + 1 - now.width()));
    const int y = std::clamp(now.y(), room.top(), std::max(room.top(), room.bottom() + 1 - now.height()));
    if (x != now.x() || y != now.y()) w->move(x, y);
}

// Keeps a shown window, its frame included, on the screen's available area: the frame's size is
// known only once the window shows.
class ScreenKeeper : public QObject {
public:
    using QObject::QObject;
    // Runs at every show, not just the first, and returns false so that the window handles the
    // event too.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) FitToWorkArea(qobject_cast<QWidget*>(o));
        return false;
    }
};

// The main frame keeps to its screen's work area when it shows and whenever it is made larger
// than that (a size asked for or stored on a larger screen): its bars' panes scroll instead.
class FrameKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisible() && (e->type() == QEvent::Show || e->type() == QEvent::Resize)) {
            const QRect room = w->screen() ? w->screen()->availableGeometry() : QRect();
            // Waits for the next turn of the event loop; with w as context the call is dropped if
            // the window is gone by then. The resize made there raises another Resize event, which
            // ends here once the frame fits.
            if (e->type() == QEvent::Show || !room.contains(w->frameGeometry()))
                QTimer::singleShot(0, w, [w] { FitToWorkArea(w); }); // once the frame is known
        }
        return false;
    }
};

// A docking bar's pane: it shows its content at the content's size where there is room and
// scrolls it where there is not, so that the frame's bars never make it larger than its screen.
class BarScroller : public QScrollArea {
public:
    // setWidget makes the scroll area the owner of the content.
    explicit BarScroller(QWidget* content) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
        setWidget(content);
        content->installEventFilter(this);
    }
    // Reports the content's present size instead of its hint, so the dock follows what
    // setBarFixedSize or the content itself sets.
    QSize sizeHint() const override {
        const QWidget* c = widget();
        return c ? c->size() : QScrollArea::sizeHint();
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        // Tells the surrounding layout to ask for sizeHint again. The base call must stay:
        // QScrollArea uses the same event to adjust its scroll bars.
        if (o == widget() && e->type() == QEvent::Resize) updateGeometry();
        return QScrollArea::eventFilter(o, e);
    }
};

// Calls f at each resize of the widget, before the widget handles the event itself. As the
// widget's child, the watcher is deleted with it.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* w, std::function<void()> f) : QObject(w), f_(std::move(f)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) f_();
        return false;
    }

private:
    std::function<void()> f_;
};
} // namespace

// Acts from the next show on, so it is meant to be called before the window appears, as
// MakeFileDialog does.
void KeepOnScreen(QWidget* w) {
    if (w) w->installEventFilter(new ScreenKeeper(w));
}

// Each call adds another watcher and replaces none, so earlier callbacks keep running. A null
// widget or an empty function is ignored.
void OnResize(QWidget* w, std::function<void()> f) {
    if (w && f) w->installEventFilter(new ResizeWatcher(w, std::move(f)));
}

// Prefers the middle of the program's window. On the screen, a window 400 wide in an area of 1920
// lands (1920 - 400) / 2 = 760 from its left edge.
void CenterWindow(QWidget* w) {
    if (!w) return;
    if (PlaceOverProgram(w)) return;
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QSize size = w->frameGeometry().size();
    w->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

// ---------------------------------------------------------------- busy animation

class BusyAnimation : public QWidget {
public:
    // Draws either blinking pause bars or a ring of eight dots. At 125 ms a step the ring takes
    // one second for a turn.
    BusyAnimation(bool pauseKind, QWidget* parent) : QWidget(parent), pause_(pauseKind) {
        timer_.setInterval(125);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Steps through first_ to last_ and wraps: with 2 and 3, frame 2 goes to 3 and 3 back
            // to 2. The max keeps the divisor from reaching zero.
            frame_ = first_ + ((frame_ - first_ + 1) % std::max(1, last_ - first_ + 1));
            update();
        });
        setAttribute(Qt::WA_TranslucentBackground);
    }
    // Setting the same state again returns early, so a running animation does not jump back to its
    // first frame. A 0 as the very first state is ignored too, and state() then stays -1.
    void setState(int s) {
        if (s == state_ || (state_ == -1 && s == 0)) return;
        timer_.stop();
        if (s == 0) {
            show(0, 0);
        } else if (!pause_) {
            // For the ring, bit 0x10 holds frame 0; any other nonzero state lets it turn.
            if (s & 0x10)
                show(0, 0);
            else
                show(0, frames() - 1);
        } else if (s & ~0x20) {
            // For the pause bars, bit 0x10 blinks between frames 2 and 3, and other states show
            // them steadily. State 0x20 alone does not come here: the timer is stopped and the
            // last frame stays.
            if (s & 0x10)
                show(2, 3);
            else
                show(1, 1);
        }
        state_ = s;
    }
    int state() const { return state_; }
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (pause_) {
            // Frame 0 nothing, 1 pause bars, 2-3 blinking bars.
            if (frame_ == 0 || frame_ == 3) return;
            p.setPen(Qt::NoPen);
            p.setBrush(palette().color(QPalette::WindowText));
            // The width is cut into fifths, with the bars in the second and fourth: 9 pixels give
            // bars 1.8 wide, starting at 1.8 and 5.4.
            const double w = r.width() / 5;
            p.drawRect(QRectF(r.left() + w, r.top() + w, w, r.height() - 2 * w));
            p.drawRect(QRectF(r.left() + 3 * w, r.top() + w, w, r.height() - 2 * w));
            return;
        }
        const int n = frames();
        const QPointF c = r.center();
        const double rad = std::min(r.width(), r.height()) / 2 - 2;
        for (int i = 0; i < n; ++i) {
            // Dots run clockwise from the top: i = 0 is above the centre and i = 2 to its right.
            // The cosine is subtracted because y grows downwards.
            const double a = 2 * M_PI * i / n;
            const QPointF pt(c.x() + rad * std::sin(a), c.y() - rad * std::cos(a));
            p.setPen(Qt::NoPen);
            // Without a state above 0 no dot is highlighted, so an idle ring looks uniform.
            p.setBrush(i == frame_ && state_ > 0 ? palette().color(QPalette::Highlight)
                                                 : palette().color(QPalette::Mid));
            p.drawEllipse(pt, 1.5, 1.5);
        }
    }

private:
    int frames() const { return pause_ ? 4 : 8; }
    // Picks a range of frames and has nothing to do with visibility, though it hides
    // QWidget::show() for this class. It starts the timer only for more than one frame and never
    // stops it; setState does that first.
    void show(int first, int last) {
        first_ = first;
        last_ = last;
        frame_ = first;
        if (last > first) timer_.start();
        update();
    }
    bool pause_;
    int state_ = -1;
    int frame_ = 0, first_ = 0, last_ = 0;
    QTimer timer_;
};

// ---------------------------------------------------------------- frame window

namespace {
// Passes the window's own events on to the frame's hooks. The frame owns this window and deletes
// it in its destructor, so the plain pointer back stays valid.
class FrameWindow : public QMainWindow {
public:
    explicit FrameWindow(MainFrame* f) : frame_(f) { setAcceptDrops(true); }
    // Qt asks for this menu on a right click. Returning null suppresses its built-in list of bars,
    // and the hook shows the program's menu at the cursor instead.
    QMenu* createPopupMenu() override {
        if (frame_->hooks().barMenu) {
            const QPoint g = QCursor::pos();
            frame_->hooks().barMenu(POINT{g.x(), g.y()});
        }
        return nullptr;
    }

protected:
    // canClose may veto, and onClose runs only after it has agreed; with no canClose hook the
    // window just closes. Accepting hides the window without deleting it, as the constructor turns
    // WA_DeleteOnClose off.
    void closeEvent(QCloseEvent* e) override {
        // Scripts and the moves they command stop before the program asks about unsaved data.
        UiApp::exitAsked();
        if (frame_->hooks().canClose && !frame_->hooks().canClose()) {
            e->ignore();
            return;
        }
        if (frame_->hooks().onClose) frame_->hooks().onClose();
        e->accept();
    }
    // Files dropped on the frame: local files only.
    static std::vector<std::string> droppedFiles(const QMimeData* data) {
        std::vector<std::string> files;
        if (!data || !data->hasUrls()) return files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
        return files;
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        // One local file among the dragged items is enough to accept; dropEvent then passes on the
        // local ones alone.
        if (frame_->hooks().onDropFiles && !droppedFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (frame_->hooks().onDropFiles && !droppedFiles(e->mimeData()).empty()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        const auto files = droppedFiles(e->mimeData());
        if (files.empty() || !frame_->hooks().onDropFiles) return;
        e->acceptProposedAction();
        activateWindow();
        frame_->hooks().onDropFiles(files);
    }

private:
    MainFrame* frame_;
};

// Tooltips of toolbar buttons and status-bar prompts of menu items come from the
// command texts.
class PromptFilter : public QObject {
public:
    // Has no parent, so ~MainFrame deletes it.
    explicit PromptFilter(MainFrame* f) : frame_(f) {}
    // Installed on the application, it sees the events of every object, so it sorts them by type
    // before anything else.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            if (auto* b = qobject_cast<QToolButton*>(o);
                b && b->defaultAction() && frame_->hooks().commandText) {
                const int id = b->defaultAction()->property("qorId").toInt();
                // An action without the property gives 0, and Qt then shows its usual tooltip.
                if (id) {
                    const std::string tip = frame_->hooks().commandText(id, 1);
                    auto* he = static_cast<QHelpEvent*>(e);
                    if (!tip.empty()) QToolTip::showText(he->globalPos(), QString::fromStdString(tip), b);
                    if (tip.empty()) QToolTip::hideText();
                    // Consumes the event even when the tip is empty; otherwise Qt would show the
                    // action's own text.
                    return true;
                }
            }
        } else if (e->type() == QEvent::Show) {
            if (auto* m = qobject_cast<QMenu*>(o); m && !m->property("qorPrompt").toBool()) {
                // Menus are shown many times. The mark makes sure each is connected once; without
                // it every opening would add another pair of handlers.
                m->setProperty("qorPrompt", true);
                QObject::connect(m, &QMenu::hovered, m, [this](QAction* a) {
                    const int id = a->property("qorId").toInt();
                    if (id && frame_->hooks().commandText)
                        frame_->setMessageText(frame_->hooks().commandText(id, 0));
                });
                QObject::connect(m, &QMenu::aboutToHide, m, [this] { frame_->setMessageText("Ready"); });
            }
        }
        return false;
    }

private:
    MainFrame* frame_;
};
} // namespace

// The widgets here end up under win and are freed with it through Qt's parent tree; the filter is
// deleted separately.
struct MainFrame::Impl {
    FrameWindow* win = nullptr;
    QMdiArea* mdi = nullptr;
    PromptFilter* filter = nullptr;
    FrameHooks hooks;
    struct Bar {
        QDockWidget* dock;
        QWidget* content;
        DockSide side;
    };
    std::map<int, Bar> bars;
    struct Band {
        int id;
        QToolBar* bar;
        std::uint32_t style = RBBS_GRIPPERALWAYS | RBBS_FIXEDBMP;
        // 0 means no stored width, and saveBandLayout then measures the bar.
        int width = 0;
    };
    std::vector<Band> bands; // in display order
    QLabel* message = nullptr;
    std::map<int, QLabel*> panes;
    QProgressBar* progressBar = nullptr;
    QPushButton* pause = nullptr;
    BusyAnimation* pauseAnim = nullptr;
    BusyAnimation* statusAnim = nullptr;
    QLabel* host = nullptr;
    int iconSize = 16;

    // Takes all bands out and adds them again in list order, since addToolBar appends to its area.
    // Removing a toolbar hides it, hence the show().
    void relayoutBands() {
        for (auto& b : bands)
            win->removeToolBar(b.bar);
        bool first = true;
        for (auto& b : bands) {
            // A break starts a new row; the first band begins one anyway.
            if (!first && (b.style & RBBS_BREAK)) win->addToolBarBreak(Qt::TopToolBarArea);
            win->addToolBar(Qt::TopToolBarArea, b.bar);
            b.bar->show();
            first = false;
        }
    }
};

MainFrame::MainFrame() : d(std::make_unique<Impl>()) {
    d->win = new FrameWindow(this);
    // The destructor deletes the window, so closing must not.
    d->win->setAttribute(Qt::WA_DeleteOnClose, false);
    d->mdi = new QMdiArea(d->win);
    d->mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    d->mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    d->win->setCentralWidget(d->mdi);
    d->win->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    // Qt also sends this signal with a null window when no child is active; the hook is not called
    // for that.
    QObject::connect(d->mdi, &QMdiArea::subWindowActivated, d->win, [this](QMdiSubWindow* s) {
        if (s && d->hooks.onChildActivated) d->hooks.onChildActivated(s->widget());
    });
    // Ctrl+F4 closes the active document window, as the close button does (its owner may still
    // ask to save it first).
    auto* closeChild = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), d->win);
    closeChild->setContext(Qt::WindowShortcut);
    QObject::connect(closeChild, &QShortcut::activated, d->win, [this] {
        if (QMdiSubWindow* s = d->mdi->activeSubWindow()) s->close();
    });
    d->filter = new PromptFilter(this);
    // Tooltip and show events go to the buttons and menus themselves, so a filter on the frame
    // alone would miss them.
    qApp->installEventFilter(d->filter);
    d->win->installEventFilter(new FrameKeeper(d->win));

    // Status bar: message pane, indicators (added later), widget host, pause button,
    // status animation, progress bar.
    QStatusBar* sb = d->win->statusBar();
    d->message = new QLabel(QStringLiteral("Ready"));
    sb->addWidget(d->message, 1);
    d->host = new QLabel(QStringLiteral("I"));
    d->host->setText(QString());
    SetDlgCtrlID(d->host, 202);
    SetClassName(d->host, "Static");
    sb->addWidget(d->host);
    d->pause = new QPushButton(QStringLiteral("P"));
    SetDlgCtrlID(d->pause, 32814);
    d->pause->setFlat(true);
    d->pause->setText(QString());
    d->pause->setFixedSize(18, 18);
    QObject::connect(d->pause, &QPushButton::clicked, d->pause, [] { SendCommand(32814); });
    d->pauseAnim = new BusyAnimation(true, d->pause);
    SetDlgCtrlID(d->pauseAnim, 32815);
    d->pauseAnim->setGeometry(3, 3, 11, 11);
    // The animation lies on top of the button; clicks must pass through it to reach the button.
    d->pauseAnim->setAttribute(Qt::WA_TransparentForMouseEvents);
    sb->addWidget(d->pause);
    d->statusAnim = new BusyAnimation(false, nullptr);
    SetDlgCtrlID(d->statusAnim, 32816);
    d->statusAnim->setFixedSize(18, 18);
    sb->addWidget(d->statusAnim);
    d->progressBar = new QProgressBar;
    SetDlgCtrlID(d->progressBar, 101);
    d->progressBar->setRange(0, 100);
    d->progressBar->setValue(50);
    d->progressBar->setFixedWidth(100);
    d->progressBar->setTextVisible(false);
    sb->addWidget(d->progressBar);
}

// onDestroy runs while all widgets still exist. The filter is taken off the application before it
// is deleted, and both happen before the window goes, so events raised by its destruction no
// longer reach the filter.
MainFrame::~MainFrame() {
    if (d->hooks.onDestroy) d->hooks.onDestroy();
    if (qApp) qApp->removeEventFilter(d->filter);
    delete d->filter;
    delete d->win;
}

QMainWindow* MainFrame::window() const {
    return d->win;
}
// Replaces the whole set, so a hook left empty in the new one is switched off.
void MainFrame::setHooks(FrameHooks hooks) {
    d->hooks = std::move(hooks);
}
const FrameHooks& MainFrame::hooks() const {
    return d->hooks;
}
void MainFrame::setTitle(const std::string& title) {
    d->win->setWindowTitle(QString::fromStdString(title));
}

QMenuBar* MainFrame::menuBar() const {
    return d->win->menuBar();
}

// Clearing first lets a second call replace the menu instead of adding to it.
void MainFrame::loadMenu(const qor::os::res::Menu& menu) {
    QMenuBar* bar = d->win->menuBar();
    bar->clear();
    AppendMenuItems(bar, menu.items);
}

// Returns the content widget, in which the caller creates its controls, not the dock around it.
// The dock's and the content's control ids are the same.
QWidget* MainFrame::createDockingBar(int controlId, DockSide side, const std::string& title) {
    auto* dock = new QDockWidget(QString::fromStdString(title), d->win);
    dock->setObjectName(QStringLiteral("bar%1").arg(controlId));
    SetDlgCtrlID(dock, controlId);
    // Without the closable feature the dock has no close button; showBar controls whether it is
    // seen.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* content = new QWidget;
    content->resize(1, 1); // grows to what is created in it
    SetDlgCtrlID(content, controlId);
    dock->setWidget(new BarScroller(content));
    dock->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(dock, &QDockWidget::customContextMenuRequested, dock, [this, dock](const QPoint& p) {
        const QPoint g = dock->mapToGlobal(p);
        if (d->hooks.barMenu) d->hooks.barMenu(POINT{g.x(), g.y()});
    });
    Qt::DockWidgetArea area = Qt::BottomDockWidgetArea;
    switch (side) {
    case DockSide::Left:
        area = Qt::LeftDockWidgetArea;
        break;
    case DockSide::Right:
        area = Qt::RightDockWidgetArea;
        break;
    case DockSide::Top:
        area = Qt::TopDockWidgetArea;
        break;
    default:
        break;
    }
    // The user can float the bar but can dock it again only on the side it was made for.
    dock->setAllowedAreas(area);
    d->win->addDockWidget(area, dock);
    // Ids must be unique: a second bar with the same id takes over the entry, and the first can no
    // longer be found through it.
    d->bars[controlId] = Impl::Bar{dock, content, side};
    return content;
}

QWidget* MainFrame::dockingBarContent(int id) const {
    auto it = d->bars.find(id);
    return it == d->bars.end() ? nullptr : it->second.content;
}
QWidget* MainFrame::dockingBar(int id) const {
    auto it = d->bars.find(id);
    return it == d->bars.end() ? nullptr : it->second.dock;
}
std::vector<int> MainFrame::dockingBarIds() const {
    std::vector<int> ids;
    for (auto& [id, b] : d->bars)
        ids.push_back(id);
    return ids;
}
void MainFrame::showBar(int id, bool show) {
    if (QWidget* b = dockingBar(id)) b->setVisible(show);
}
bool MainFrame::isBarVisible(int id) const {
    QWidget* b = dockingBar(id);
    // isHidden reflects the bar's own setting; isVisible would also be false whenever the frame
    // itself is not shown.
    return b && !b->isHidden();
}
void MainFrame::setBarFixedSize(int id, int w, int h) {
    QWidget* c = dockingBarContent(id);
    if (!c) return;
    // Sizes the content; BarScroller notices the change and the dock follows. Zero or negative
    // sizes become 1.
    c->setFixedSize(std::max(1, w), std::max(1, h));
}
void MainFrame::floatBar(int id, POINT screen) {
    auto* b = static_cast<QDockWidget*>(dockingBar(id));
    if (!b) return;
    // Floating comes first, because the layout decides the position of a docked bar.
    b->setFloating(true);
    b->move(screen.x, screen.y);
}
bool MainFrame::isBarFloating(int id) const {
    auto* b = static_cast<QDockWidget*>(dockingBar(id));
    return b && b->isFloating();
}
POINT MainFrame::barScreenPos(int id) const {
    QWidget* b = dockingBar(id);
    if (!b) return POINT{};
    // A floating bar is a window, whose pos() is already in screen coordinates and matches the
    // move() in floatBar. A docked one has to be mapped.
    const QPoint p = b->isWindow() ? b->pos() : b->mapToGlobal(QPoint(0, 0));
    return POINT{p.x(), p.y()};
}

// Takes a prepared toolbar or makes a new one; either way the frame owns it from then on. The band
// goes to the end of the list with the default style and no stored width.
QToolBar* MainFrame::addBand(int bandId, QToolBar* bar) {
    if (bar)
        bar->setParent(d->win);
    else
        bar = new QToolBar(d->win);
    bar->setObjectName(QStringLiteral("band%1").arg(bandId));
    bar->setMovable(true);
    // A bar marked with this property keeps the icon size it came with.
    if (!bar->property("qorIconSet").toBool()) bar->setIconSize(QSize(d->iconSize, d->iconSize));
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(bar, &QToolBar::customContextMenuRequested, bar, [this, bar](const QPoint& p) {
        const QPoint g = bar->mapToGlobal(p);
        if (d->hooks.barMenu) d->hooks.barMenu(POINT{g.x(), g.y()});
    });
    d->win->addToolBar(Qt::TopToolBarArea, bar);
    d->bands.push_back(Impl::Band{bandId, bar});
    return bar;
}

// removeToolBar only takes a bar out of the layout, so each is deleted as well. Pointers from
// addBand, band or bands are invalid afterwards.
void MainFrame::removeAllBands() {
    for (auto& b : d->bands) {
        d->win->removeToolBar(b.bar);
        delete b.bar;
    }
    d->bands.clear();
}

std::vector<QToolBar*> MainFrame::bands() const {
    std::vector<QToolBar*> out;
    for (auto& b : d->bands)
        out.push_back(b.bar);
    return out;
}

QToolBar* MainFrame::band(int id) const {
    for (auto& b : d->bands)
        if (b.id == id) return b.bar;
    return nullptr;
}

// Writes three numbers per band, style, position and width, in the order of ids from 0. With band
// 1 shown before band 0, the first triple has position 1 and the second position 0. An id outside
// 0 to n - 1 is not saved.
std::vector<std::uint32_t> MainFrame::saveBandLayout() const {
    std::vector<std::uint32_t> out;
    const int n = int(d->bands.size());
    for (int id = 0; id < n; ++id) {
        int pos = -1;
        for (int i = 0; i < n; ++i)
            if (d->bands[i].id == id) pos = i;
        if (pos < 0) continue;
        const auto& b = d->bands[pos];
        const int width =
            b.width > 0 ? b.width : (b.bar->isVisible() ? b.bar->width() : b.bar->sizeHint().width());
        out.push_back(b.style);
        out.push_back(std::uint32_t(pos));
        out.push_back(std::uint32_t(width));
    }
    return out;
}

// Reads the triples of saveBandLayout. Ids are first reset to the present positions, so triple i
// goes to the band now at place i; call it while the bands still stand in the order they were
// added.
void MainFrame::applyBandLayout(const std::vector<std::uint32_t>& t) {
    const int n = int(d->bands.size());
    // An incomplete last triple is ignored, and bands beyond the table keep their style and width
    // and ask for no position.
    const int triples = int(t.size() / 3);
    std::vector<int> wanted(n, -1);
    for (int i = 0; i < n; ++i) {
        d->bands[i].id = i;
        if (i < triples) {
            d->bands[i].style = t[3 * i];
            d->bands[i].width = int(t[3 * i + 2]);
            wanted[i] = int(t[3 * i + 1]);
        }
    }
    // Fills the places from the left, moving the band that wants place p there. For wanted
    // positions 2, 0, 1 the ids go from 0 1 2 to 1 0 2 and then 1 2 0. A place no band wants is
    // skipped.
    for (int p = 0; p < n; ++p) {
        int from = -1;
        for (int i = 0; i < n; ++i)
            if (d->bands[i].id < n && wanted[d->bands[i].id] == p) from = i;
        if (from < 0 || from == p) continue;
        // Copied, because erase invalidates references into the list.
        auto band = d->bands[from];
        d->bands.erase(d->bands.begin() + from);
        d->bands.insert(d->bands.begin() + p, band);
    }
    d->relayoutBands();
}

void MainFrame::setIconSize(int px) {
    // Kept for bands added later, which addBand sizes from it.
    d->iconSize = px;
    for (auto& b : d->bands)
        b.bar->setIconSize(QSize(px, px));
}

void MainFrame::setMessageText(const std::string& text) {
    d->message->setText(QString::fromStdString(text));
}
std::string MainFrame::messageText() const {
    return d->message->text().toStdString();
}

void MainFrame::addIndicator(int id, const std::string& sizingText) {
    auto* l = new QLabel;
    SetDlgCtrlID(l, id);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The width comes from a sample text, so the pane does not change size while its shorter texts
    // change.
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QString::fromStdString(sizingText)) + 6);
    d->win->statusBar()->addPermanentWidget(l);
    d->panes[id] = l;
}
void MainFrame::setPaneText(int id, const std::string& text) {
    auto it = d->panes.find(id);
    // Text for an unknown pane is dropped silently.
    if (it != d->panes.end()) it->second->setText(QString::fromStdString(text));
}
std::string MainFrame::paneText(int id) const {
    auto it = d->panes.find(id);
    return it == d->panes.end() ? std::string() : it->second->text().toStdString();
}
QWidget* MainFrame::statusWidgetHost() const {
    return d->host;
}
void MainFrame::setProgress(int pos) {
    d->progressBar->setValue(std::clamp(pos, 0, 100));
}
int MainFrame::progress() const {
    return d->progressBar->value();
}
// A nonzero which selects the animation on the pause button, 0 the one in the status bar.
void MainFrame::setBusyState(int which, int state) {
    (which ? d->pauseAnim : d->statusAnim)->setState(state);
}
int MainFrame::busyState(int which) const {
    return (which ? d->pauseAnim : d->statusAnim)->state();
}
int MainFrame::busyFrame(int which) const {
    return (which ? d->pauseAnim : d->statusAnim)->frame();
}

QWidget* MainFrame::mdiArea() const {
    return d->mdi;
}

namespace {
// Reports clicks on a child's caption and borders to the frame's hook.
class NonClientFilter : public QObject {
public:
    explicit NonClientFilter(MainFrame* frame) : frame_(frame) {}
    // Always returns false, so the child window still reacts to the press by moving, resizing or
    // activating.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::NonClientAreaMouseButtonPress)
            return false;
        auto* sub = qobject_cast<QMdiSubWindow*>(o);
        if (!sub || !frame_->hooks().onChildNonClientClick) return false;
        const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
        // Both the press and the view's rectangle are in the child window's coordinates; what lies
        // outside the view is caption or border.
        if (sub->widget() && sub->widget()->geometry().contains(p)) return false;
        frame_->hooks().onChildNonClientClick(sub);
        return false;
    }

private:
    MainFrame* frame_;
};
} // namespace

// The child window takes over the view, and closing it deletes both, so callers must not keep
// either pointer past that. The activation hook can run during show(), before this returns.
QMdiSubWindow* MainFrame::createChild(QWidget* view, const std::string& title) {
    QMdiSubWindow* sub = d->mdi->addSubWindow(view);
    auto* filter = new NonClientFilter(this);
    filter->setParent(sub);
    sub->installEventFilter(filter);
    sub->setWindowTitle(QString::fromStdString(title));
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    return sub;
}

std::vector<QMdiSubWindow*> MainFrame::children() const {
    std::vector<QMdiSubWindow*> out;
    for (QMdiSubWindow* s : d->mdi->subWindowList(QMdiArea::CreationOrder))
        out.push_back(s);
    return out;
}
QMdiSubWindow* MainFrame::activeChild() const {
    return d->mdi->activeSubWindow();
}

void MainFrame::addFitCommand(QMdiSubWindow* child, const std::string& text) {
    if (!child || text.empty()) return;
    QMenu* m = child->systemMenu();
    if (!m) return;
    m->addSeparator();
    QAction* a = m->addAction(QString::fromStdString(text));
    // The id lets PromptFilter find a status-bar prompt for the item; the click itself goes
    // straight to fitChild.
    a->setProperty("qorId", 12345);
    QObject::connect(a, &QAction::triggered, child, [this, child] { fitChild(child); });
}

// Keeps the child's upper left corner and stretches it to the lower right corner of the visible
// area: at 100, 50 in 800 by 600 it becomes 700 by 550. A child near or past the edge still gets
// 10 pixels.
void MainFrame::fitChild(QMdiSubWindow* child) {
    if (!child) return;
    const QSize client = d->mdi->viewport()->size();
    const QPoint pos = child->pos();
    child->resize(std::max(10, client.width() - pos.x()), std::max(10, client.height() - pos.y()));
}

void MainFrame::addAccelerator(const std::string& keys, int id) {
    auto* s = new QShortcut(QKeySequence(QString::fromStdString(keys)), d->win);
    // Works in all windows of the application, unlike Ctrl+F4 above, which needs the frame. Keys
    // bound twice become ambiguous in Qt and trigger neither command.
    s->setContext(Qt::ApplicationShortcut);
    QObject::connect(s, &QShortcut::activated, s, [id] { SendCommand(id); });
}

// Hidden bands are skipped, so their buttons are brought up to date only by the first call after
// they show again.
void MainFrame::idleUpdate() {
    for (auto& b : d->bands)
        if (b.bar->isVisible()) UpdateCommandUI(b.bar);
}

// Encodes the picture in memory before touching the disk, so a failed encoding leaves an existing
// file alone. WriteFileAtomic's result tests true on failure, hence the negation.
bool MainFrame::grab(const std::string& path) const {
    const QPixmap pm = d->win->grab();
    if (pm.isNull()) return false;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !pm.save(&buffer, "PNG")) return false;
    return !qor::os::WriteFileAtomic(path,
                                     std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

} // namespace qor::ui
