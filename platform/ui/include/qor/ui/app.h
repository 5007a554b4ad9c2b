// The application object and its message loop: idle processing in the manner of the
// classic framework (the idle handler is called with a growing count while it asks for
// more, and again after new input), the input-waiting test, descriptors watched by the
// loop, and the GUI-thread rule for requests from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::os {
class CriticalSection;
}

namespace qor::ui {

// Releases a lock held by the calling thread while it waits for the GUI thread, and takes
// it again afterwards (the kernel lock, for instance). release() returns a token that is
// handed back to reacquire() (for a recursive lock: how many times it was held).
struct LockRelease {
    virtual ~LockRelease() = default;
    virtual int release() = 0;
    virtual void reacquire(int token) = 0;
};

class UiApp {
public:
    // Creates the single Qt application. argv must outlive the object.
    UiApp(int& argc, char** argv, const std::string& appName = "Qor");
    ~UiApp();
    UiApp(const UiApp&) = delete;
    UiApp& operator=(const UiApp&) = delete;

    static UiApp* instance();

    // Idle handler: called when the loop has nothing else to do, with the count of calls
    // since the last non-idle event (0 first). Returning true asks for another call; input
    // and other events are still served between calls.
    void setIdleHandler(std::function<bool(long count)> handler);
    // Forces the next idle pass to start with count 0 (as new input does).
    void wakeIdle();
    // Called from inside the idle handler that returns true: the next pass comes after `ms`
    // milliseconds rather than at once. The loop meanwhile waits for events (it does not sleep
    // the thread), and any event that resets idle processing brings the next pass forward.
    void delayNextIdle(unsigned ms);
    // True while the loop's own idle pass runs (not runIdleOnce from a test).
    bool inLoopIdle() const;
    // Runs one idle pass now (tests): returns what the handler returned.
    bool runIdleOnce();
    long idleCount() const;

    // Runs the loop until quit(); returns the exit code.
    int run();
    void quit(int code = 0);
    // True from quit() (the program's end was chosen) until the loop runs again.
    static bool quitting();
    // The program's end was asked for (its main window closes: File > Exit, a termination
    // request, the window's close button) and the program is about to ask about unsaved data:
    // what must not go on while it asks (a script and the moves it commands) stops in `fn`.
    // Handlers run on the GUI thread, in the order they came, with no lock of this layer held;
    // the returned handle unregisters.
    [[nodiscard]] static std::shared_ptr<void> onExitAsked(std::function<void()> fn);
    static void exitAsked();
    // Serves pending events without waiting (the pump of long operations).
    static void pumpMessages();
    // Serves events until pred() is true or `maxLoops` passes went by; each pass waits for the
    // next event, at most about 5 ms (tests).
    static bool pumpUntil(const std::function<bool()>& pred, int maxLoops = 1000);

    // True when user input (keyboard or mouse) is waiting to be served.
    static bool inputWaiting();
    // True when a mouse-button message is waiting.
    static bool mouseButtonWaiting();
    // Tests and the script thread may mark input as waiting (cleared by the next input event
    // the loop serves, or by clearInjectedInput()).
    static void injectInputWaiting(bool mouseButton = false);
    static void clearInjectedInput();

    // Watches a readable file descriptor (an eventfd of a thread message queue, a socket):
    // handler runs on the GUI thread each time the descriptor becomes readable. Returns a
    // handle for unwatchFd().
    int watchFd(int fd, std::function<void()> handler);
    void unwatchFd(int handle);

    // GUI-thread rule. isGuiThread() is true on the thread that created the application.
    static bool isGuiThread();
    // Runs fn on the GUI thread and waits for it. Called on the GUI thread, runs fn at once.
    // From another thread the lock is released while waiting and taken again afterwards.
    // Returns false when the application is gone or quitting (fn then did not run).
    static bool runOnGuiThread(const std::function<void()>& fn, LockRelease* lock = nullptr);
    // While the returned handle lives, a thread that waits for the GUI thread (runOnGuiThread, a
    // prompt asked off the GUI thread) leaves `cs` if it holds it and takes it back afterwards, on
    // top of the lock it names: the kernel lock, which the GUI thread needs to go on serving.
    // Several may be registered (one per kernel); the same section may be registered twice.
    [[nodiscard]] static std::shared_ptr<void> leaveWhileWaiting(os::CriticalSection& cs);
    // Posts fn to the GUI thread without waiting.
    static void postToGuiThread(std::function<void()> fn);

    // The folder of the program file.
    static std::string programFolder();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct IdleFilter;
};

} // namespace qor::ui
