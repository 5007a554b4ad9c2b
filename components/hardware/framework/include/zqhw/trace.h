// Debug trace of the controller framework. Silent unless a sink is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zqhw {
// Installs a sink for trace lines (null removes it).
void SetTraceSink(std::function<void(const std::string&)> sink);
// A beep of `hz` for `ms` milliseconds: the installed sink gets it (tests), else the terminal's
// bell rings on standard error.
void Beep(uint32_t hz, uint32_t ms);
void SetBeepSink(std::function<void(uint32_t hz, uint32_t ms)> sink);
} // namespace zqhw

// printf-style trace line ("[%s] ..." with the method name first).
void ZQTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
