// A fake of the galvo scanner card's driver library: the fifteen functions the scanner module
// calls, each recorded as a text line; get_status stays busy for a scripted number of polls (or
// for ever), the two loading functions answer scripted error codes. Built twice: whole, and
// without goto_xy (a library that lacks an export).
#include <mutex>
#include <string>
#include <vector>

#include <cstdio>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::string g_text;
int g_busyPolls = 0; // -1: for ever
int g_busyLeft = 0;
int g_correctionError = 0, g_programError = 0;

void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(line);
}
std::string N(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
} // namespace

EXPORT short load_correction_file(const char* name, short table, double kx, double ky, double phi, double xo,
                                  double yo) {
    Note("load_correction_file " + std::string(name ? name : "") + " " + N(table) + " " + N(kx) + " " +
         N(ky) + " " + N(phi) + " " + N(xo) + " " + N(yo));
    return static_cast<short>(g_correctionError);
}
EXPORT short load_program_file(const char* name) {
    Note("load_program_file " + std::string(name ? name : ""));
    return static_cast<short>(g_programError);
}
EXPORT void set_laser_mode(unsigned short m) {
    Note("set_laser_mode " + N(m));
}
EXPORT void set_laser_delays(short a, short b) {
    Note("set_laser_delays " + N(a) + " " + N(b));
}
EXPORT void set_jump_speed(double s) {
    Note("set_jump_speed " + N(s));
}
#ifndef RTC4_FAKE_NO_GOTO
EXPORT void goto_xy(short x, short y) {
    Note("goto_xy " + N(x) + " " + N(y));
}
#endif
EXPORT void set_start_list(unsigned short l) {
    Note("set_start_list " + N(l));
}
EXPORT void jump_abs(short x, short y) {
    Note("jump_abs " + N(x) + " " + N(y));
}
EXPORT void laser_on_list(unsigned short t) {
    Note("laser_on_list " + N(t));
}
EXPORT void long_delay(unsigned short t) {
    Note("long_delay " + N(t));
}
EXPORT void set_end_of_list() {
    Note("set_end_of_list");
}
EXPORT void execute_list(unsigned short l) {
    Note("execute_list " + N(l));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_busyLeft = g_busyPolls;
}
EXPORT void start_loop() {
    Note("start_loop");
}
EXPORT void stop_execution() {
    Note("stop_execution");
}
EXPORT void get_status(unsigned short* busy, unsigned short* position) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool b = g_busyLeft != 0;
    if (g_busyLeft > 0) --g_busyLeft;
    if (busy) *busy = b ? 1 : 0;
    if (position) *position = 0;
}

// ---- for the tests ------------------------------------------------------------------------------
EXPORT void rtc4fake_reset(int busyPolls, int correctionError, int programError) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_busyPolls = busyPolls;
    g_busyLeft = 0;
    g_correctionError = correctionError;
    g_programError = programError;
}
EXPORT const char* rtc4fake_calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_text.clear();
    for (const auto& c : g_calls)
        g_text += c + "\n";
    g_calls.clear();
    return g_text.c_str();
}
