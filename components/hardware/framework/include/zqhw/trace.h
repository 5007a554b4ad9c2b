// Debug trace of the controller framework. Silent unless a sink is installed.
#pragma once

#include <functional>
#include <string>

namespace zqhw {
// Installs a sink for trace lines (null removes it).
void SetTraceSink(std::function<void(const std::string&)> sink);
} // namespace zqhw

// printf-style trace line ("[%s] ..." with the method name first).
void ZQTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
