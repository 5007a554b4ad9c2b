#include "qor/ui/app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "qor/os/messages.h"
#include "qor/os/sync.h"
#include "qor/ui/message.h"

// The platform keeps window-system events (input above all) in a queue before they become
// Qt events; its length is the best "input is waiting" test Qt offers. The function is
// exported by QtGui but only declared in its private headers.
class QWindowSystemInterface {
public:
    static int windowSystemEventsQueued();
};

namespace qor::ui {

namespace {
UiApp* g_app = nullptr;
std::atomic<bool> g_quitting{false};
std::atomic<int> g_injectedInput{0}; // bit 0 input, bit 1 mouse button
QObject* g_pumpWake = nullptr;       // the wake-up timer of pumpUntil (tests), not a program timer
Qt::HANDLE g_guiThread = nullptr;

bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

// Input, and the other events after which the program is no longer idle.
bool isIdleResetEvent(QEvent::Type t) {
    if (isInputEvent(t)) return true;
    switch (t) {
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MetaCall:
    case QEvent::SockAct:
    case QEvent::Close:
    case QEvent::WindowActivate:
    case QEvent::ContextMenu:
        return true;
    default:
        return t >= QEvent::User && t <= QEvent::MaxUser;
    }
}
} // namespace

struct IdleFilter : QObject {
    UiApp::Impl* d;
    explicit IdleFilter(UiApp::Impl* impl) : d(impl) {}
    bool eventFilter(QObject* watched, QEvent* e) override;
};

struct UiApp::Impl {
    std::unique_ptr<QApplication> ownedApp;
    std::function<bool(long)> idle;
    QTimer* timer = nullptr;
    IdleFilter* filter = nullptr;
    long count = 0;
    bool idleDone = false;
    bool inIdle = false;
    bool inLoopIdle = false;
    unsigned nextDelay = 0; // asked by the pass that runs now
    int nextFd = 1;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers;
    std::unique_ptr<KeyRepeatGuard> keys;

    void reset() {
        count = 0;
        idleDone = false;
    }
    bool runIdle() {
        if (!idle || inIdle) return false;
        inIdle = true;
        bool more = false;
        try {
            more = idle(count);
        } catch (...) {
            inIdle = false;
            throw;
        }
        inIdle = false;
        ++count;
        return more;
    }
    void onTimer() {
        nextDelay = 0;
        inLoopIdle = true;
        bool more = false;
        try {
            more = runIdle();
        } catch (...) {
            inLoopIdle = false;
            throw;
        }
        inLoopIdle = false;
        if (!more) {
            timer->stop();
            timer->setInterval(0);
            idleDone = true;
        } else if (static_cast<unsigned>(timer->interval()) != nextDelay) {
            timer->setInterval(static_cast<int>(nextDelay));
            timer->start();
        }
    }
    void onAboutToBlock() {
        if (!idleDone && idle && !timer->isActive() && !g_quitting) timer->start();
    }
};

bool IdleFilter::eventFilter(QObject* watched, QEvent* e) {
    const auto t = e->type();
    // A timer event restarts idle processing as a posted message does: a timer of the
    // program (a status refresh, a dialog's poll) may have changed what the idle passes
    // serve. The idle timer's own events are the passes themselves.
    if (isIdleResetEvent(t) || (t == QEvent::Timer && watched != d->timer && watched != g_pumpWake)) {
        d->reset();
        if (isInputEvent(t)) g_injectedInput = 0;
        // A pass put off by delayNextIdle comes at once after what this event does.
        if (d->idle && !g_quitting && (!d->timer->isActive() || d->timer->interval() != 0)) {
            d->timer->setInterval(0);
            d->timer->start();
        }
    }
    return false;
}

UiApp::UiApp(int& argc, char** argv, const std::string& appName) : d(std::make_unique<Impl>()) {
    if (!QApplication::instance()) d->ownedApp = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QString::fromStdString(appName));
    g_app = this;
    g_quitting = false;
    g_guiThread = QThread::currentThreadId();
    d->timer = new QTimer(qApp);
    d->timer->setInterval(0);
    QObject::connect(d->timer, &QTimer::timeout, d->timer, [this] { d->onTimer(); });
    d->filter = new IdleFilter(d.get());
    qApp->installEventFilter(d->filter);
    d->keys = std::make_unique<KeyRepeatGuard>();
    if (auto* disp = QAbstractEventDispatcher::instance())
        QObject::connect(disp, &QAbstractEventDispatcher::aboutToBlock, d->timer,
                         [this] { d->onAboutToBlock(); });
    // The GUI thread's own message queue (posts and sends from other threads) is served by
    // this loop; a posted quit message ends it.
    watchFd(qor::os::MessageQueueFd(), [this] {
        qor::os::PumpMessages();
        qor::os::MSG msg{};
        if (qor::os::PeekMessage(msg, nullptr, qor::os::WM_QUIT, qor::os::WM_QUIT, qor::os::PM_REMOVE))
            quit(int(msg.wParam));
    });
}

UiApp::~UiApp() {
    g_quitting = true;
    d->notifiers.clear();
    if (qApp) qApp->removeEventFilter(d->filter);
    delete d->filter;
    d->keys.reset();
    delete d->timer;
    g_app = nullptr;
    d->ownedApp.reset();
}

UiApp* UiApp::instance() {
    return g_app;
}

void UiApp::setIdleHandler(std::function<bool(long)> handler) {
    d->idle = std::move(handler);
    d->reset();
}

void UiApp::wakeIdle() {
    d->reset();
    if (d->idle && (!d->timer->isActive() || d->timer->interval() != 0)) {
        d->timer->setInterval(0);
        d->timer->start();
    }
}

void UiApp::delayNextIdle(unsigned ms) {
    if (d->inLoopIdle) d->nextDelay = ms;
}

bool UiApp::inLoopIdle() const {
    return d->inLoopIdle;
}

bool UiApp::runIdleOnce() {
    return d->runIdle();
}
long UiApp::idleCount() const {
    return d->count;
}

int UiApp::run() {
    g_quitting = false;
    d->reset();
    return QApplication::exec();
}

bool UiApp::quitting() {
    return g_quitting.load();
}

namespace {
struct ExitHandlers {
    std::mutex m;
    std::vector<std::shared_ptr<std::function<void()>>> list; // weak in effect: the handle owns one
};
ExitHandlers& exitHandlers() {
    static ExitHandlers* h = new ExitHandlers; // handles may be let go during the process's end
    return *h;
}
} // namespace

std::shared_ptr<void> UiApp::onExitAsked(std::function<void()> fn) {
    auto entry = std::make_shared<std::function<void()>>(std::move(fn));
    ExitHandlers& h = exitHandlers();
    {
        std::lock_guard<std::mutex> g(h.m);
        h.list.push_back(entry);
    }
    std::weak_ptr<std::function<void()>> weak = entry;
    return std::shared_ptr<void>(nullptr, [weak](void*) {
        ExitHandlers& h = exitHandlers();
        std::lock_guard<std::mutex> g(h.m);
        const auto gone = weak.lock();
        h.list.erase(std::remove(h.list.begin(), h.list.end(), gone), h.list.end());
    });
}

void UiApp::exitAsked() {
    std::vector<std::shared_ptr<std::function<void()>>> now;
    {
        ExitHandlers& h = exitHandlers();
        std::lock_guard<std::mutex> g(h.m);
        now = h.list;
    }
    for (const auto& fn : now) // without the lock: a handler may register or unregister
        if (*fn) (*fn)();
}

void UiApp::quit(int code) {
    g_quitting = true;
    d->timer->stop();
    QCoreApplication::exit(code);
}

void UiApp::pumpMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool UiApp::pumpUntil(const std::function<bool()>& pred, int maxLoops) {
    // Each pass waits for the next event, at most about 5 ms (a wake-up timer).
    QTimer wake;
    wake.setInterval(5);
    wake.start();
    QObject* const outerWake = g_pumpWake;
    g_pumpWake = &wake;
    struct Restore {
        QObject* outer;
        ~Restore() { g_pumpWake = outer; }
    } restore{outerWake};
    for (int i = 0; i < maxLoops; ++i) {
        if (pred()) return true;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return pred();
}

bool UiApp::inputWaiting() {
    if (g_injectedInput.load() & 1) return true;
    if (!QCoreApplication::instance() || !isGuiThread()) return false;
    return QWindowSystemInterface::windowSystemEventsQueued() > 0;
}

bool UiApp::mouseButtonWaiting() {
    if (g_injectedInput.load() & 2) return true;
    if (!QCoreApplication::instance() || !isGuiThread()) return false;
    return QWindowSystemInterface::windowSystemEventsQueued() > 0 &&
           QGuiApplication::mouseButtons() != Qt::NoButton;
}

void UiApp::injectInputWaiting(bool mouseButton) {
    g_injectedInput = mouseButton ? 3 : 1;
}
void UiApp::clearInjectedInput() {
    g_injectedInput = 0;
}

int UiApp::watchFd(int fd, std::function<void()> handler) {
    auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(n.get(), &QSocketNotifier::activated, n.get(), [h = std::move(handler)] { h(); });
    const int id = d->nextFd++;
    d->notifiers[id] = std::move(n);
    return id;
}

void UiApp::unwatchFd(int handle) {
    d->notifiers.erase(handle);
}

bool UiApp::isGuiThread() {
    if (!g_guiThread) return false;
    return QThread::currentThreadId() == g_guiThread;
}

namespace {
struct CrossCall {
    std::mutex m;
    std::condition_variable cv;
    bool running = false, done = false, abandoned = false;
    std::exception_ptr error;
    std::function<void()> fn;
};
} // namespace

namespace {
// The sections a thread leaves while it waits for the GUI thread.
std::mutex g_waitLocksMutex;
std::vector<os::CriticalSection*> g_waitLocks;

// Leaves every registered section the calling thread holds; answers what to take back.
std::vector<std::pair<os::CriticalSection*, std::uint32_t>> LeaveWaitLocks() {
    std::vector<os::CriticalSection*> locks;
    {
        std::lock_guard<std::mutex> g(g_waitLocksMutex);
        locks = g_waitLocks;
    }
    std::vector<std::pair<os::CriticalSection*, std::uint32_t>> left;
    for (os::CriticalSection* cs : locks)
        if (cs->IsOwnedByCurrentThread()) left.emplace_back(cs, cs->ReleaseAll());
    return left;
}

void RetakeWaitLocks(const std::vector<std::pair<os::CriticalSection*, std::uint32_t>>& left) {
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        if (it->second) it->first->Restore(it->second);
}
} // namespace

std::shared_ptr<void> UiApp::leaveWhileWaiting(os::CriticalSection& cs) {
    {
        std::lock_guard<std::mutex> g(g_waitLocksMutex);
        g_waitLocks.push_back(&cs);
    }
    return std::shared_ptr<void>(&cs, [](void* p) {
        std::lock_guard<std::mutex> g(g_waitLocksMutex);
        auto it = std::find(g_waitLocks.begin(), g_waitLocks.end(), static_cast<os::CriticalSection*>(p));
        if (it != g_waitLocks.end()) g_waitLocks.erase(it);
    });
}

bool UiApp::runOnGuiThread(const std::function<void()>& fn, LockRelease* lock) {
    if (isGuiThread()) {
        fn();
        return true;
    }
    if (!qApp || g_quitting) return false;
    auto call = std::make_shared<CrossCall>();
    call->fn = fn;
    // The locks are left before the call is posted: the GUI thread may run it (and what it serves
    // meanwhile, which may want the same locks) before this thread is scheduled again.
    const int token = lock ? lock->release() : 0;
    const auto left = LeaveWaitLocks();
    QMetaObject::invokeMethod(
        qApp,
        [call] {
            {
                std::lock_guard<std::mutex> g(call->m);
                if (call->abandoned) return;
                call->running = true;
            }
            try {
                call->fn();
            } catch (...) {
                call->error = std::current_exception();
            }
            std::lock_guard<std::mutex> g(call->m);
            call->done = true;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    bool ran = true;
    {
        std::unique_lock<std::mutex> g(call->m);
        while (!call->done) {
            call->cv.wait_for(g, std::chrono::milliseconds(50));
            if (!call->done && !call->running && g_quitting) {
                call->abandoned = true;
                ran = false;
                break;
            }
        }
    }
    RetakeWaitLocks(left);
    if (lock) lock->reacquire(token);
    if (call->error) std::rethrow_exception(call->error);
    return ran;
}

void UiApp::postToGuiThread(std::function<void()> fn) {
    if (!qApp) return;
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

std::string UiApp::programFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2).toStdString();
}

} // namespace qor::ui
