#include "crash_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qor::app {

namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
char g_path[4096];

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

// Only calls that are safe in a signal handler: the text is built in a local buffer.
void Append(char* out, std::size_t size, std::size_t& at, const char* text) {
    while (*text && at + 1 < size)
        out[at++] = *text++;
    out[at] = 0;
}

void AppendNumber(char* out, std::size_t size, std::size_t& at, int value) {
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 15);
    if (value < 0) Append(out, size, at, "-");
    while (n > 0 && at + 1 < size)
        out[at++] = digits[--n];
    out[at] = 0;
}

std::size_t FormatLine(int signal, char* out, std::size_t size) {
    std::size_t at = 0;
    out[0] = 0;
    Append(out, size, at, "Crash: signal ");
    AppendNumber(out, size, at, signal);
    Append(out, size, at, " (");
    Append(out, size, at, SignalName(signal));
    Append(out, size, at, ")");
    return at;
}

void OnFatalSignal(int signal) {
    const int fd = g_path[0] ? ::open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        char line[128];
        const std::size_t n = FormatLine(signal, line, sizeof line - 1);
        line[n] = '\n';
        [[maybe_unused]] auto w = ::write(fd, line, n + 1);
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The default action now: the process ends with the signal it met.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}
} // namespace

std::string CrashLine(int signal) {
    char line[128];
    FormatLine(signal, line, sizeof line);
    return line;
}

void InstallCrashLog(const std::string& path) {
    std::strncpy(g_path, path.c_str(), sizeof g_path - 1);
    g_path[sizeof g_path - 1] = 0;
    // The unwinder is loaded now, not in the handler.
    void* frames[2];
    ::backtrace(frames, 2);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
}

std::string StartRunLog(const std::string& folder, const std::string& name, int keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return {};
    auto nth = [&](int i) {
        return (fs::path(folder) / (i == 0 ? name + ".log" : name + "." + std::to_string(i) + ".log"))
            .string();
    };
    keep = keep < 1 ? 1 : keep;
    fs::remove(nth(keep - 1), ec);
    for (int i = keep - 1; i-- > 0;)
        if (fs::exists(nth(i), ec)) fs::rename(nth(i), nth(i + 1), ec);
    const std::string path = nth(0);
    // A log that could not move on is appended to, never emptied.
    std::ofstream(path, fs::exists(path, ec) ? std::ios::app : std::ios::trunc).flush();
    return path;
}

} // namespace qor::app
