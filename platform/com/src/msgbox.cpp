// Message boxes and trace output of components, through replaceable handlers.
#include <qor/com/msgbox.h>

#include <cstdio>
#include <mutex>

namespace qor::com {

namespace {
// Passes message boxes and trace text to handlers that can be replaced at run time. One mutex
// guards both handlers, and each is copied under it and called after its release, so a handler may
// replace itself or show another box. Without a handler, boxes go to stderr and traces are
// dropped.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
MessageBoxHandler& handler() {
    // Never deleted, so it stays usable during static destruction.
    static auto* h = new MessageBoxHandler;
    return *h;
}
std::function<void(const std::string&)>& traceSink() {
    static auto* s = new std::function<void(const std::string&)>;
    return *s;
}
} // namespace

// Picks the answer that agrees to least: a Yes/No box gives IDNO.
int DefaultMessageBoxAnswer(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

int ComponentMessageBox(const std::string& text, const std::string& caption, UINT style) {
    MessageBoxHandler h;
    {
        std::lock_guard<std::mutex> l(lock());
        h = handler();
    }
    if (h) return h(text, caption, style);
    std::fprintf(stderr, "[%s] %s\n", caption.empty() ? "Error" : caption.c_str(), text.c_str());
    return DefaultMessageBoxAnswer(style);
}

// Returns the previous handler so that the caller can restore it.
MessageBoxHandler SetComponentMessageBoxHandler(MessageBoxHandler h) {
    std::lock_guard<std::mutex> l(lock());
    return std::exchange(handler(), std::move(h));
}

void DebugTrace(const std::string& text) {
    std::function<void(const std::string&)> s;
    {
        std::lock_guard<std::mutex> l(lock());
        s = traceSink();
    }
    if (s) s(text);
}

std::function<void(const std::string&)> SetDebugTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> l(lock());
    return std::exchange(traceSink(), std::move(sink));
}

} // namespace qor::com
