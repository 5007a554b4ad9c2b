/*
 * Routes trace lines and beeps to replaceable callbacks, both guarded by one mutex.
 */
#include "zqhw/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "qor/os/text.h"

namespace {
std::mutex g_traceMutex;
std::function<void(const std::string&)> g_sink;
std::function<void(uint32_t, uint32_t)> g_beep;
} // namespace

namespace zqhw {
void SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_sink = std::move(sink);
}

void SetBeepSink(std::function<void(uint32_t, uint32_t)> sink) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_beep = std::move(sink);
}

void Beep(uint32_t hz, uint32_t ms) {
    std::function<void(uint32_t, uint32_t)> sink;
    {
        // The callback is copied under the lock and called after its release, so it may itself
        // trace, beep or set a sink without deadlock.
        std::lock_guard<std::mutex> lock(g_traceMutex);
        sink = g_beep;
    }
    if (sink)
        sink(hz, ms);
    else
        std::fputs("\a", stderr);
}
} // namespace zqhw

void ZQTrace(const char* format, ...) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        sink = g_sink;
    }
    // Leaving before va_start skips the formatting when nobody listens.
    if (!sink) return;
    va_list args;
    va_start(args, format);
    std::string line = qor::os::FormatV(format, args);
    va_end(args);
    sink(line);
}
