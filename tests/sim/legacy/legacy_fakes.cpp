// Legacy driver stand-ins (legacy_fakes.h). One source, built once per library: QOR_FAKE_SENTIX
// (with QOR_FAKE_NO_READ: without read_detector), QOR_FAKE_ZEDMOT, QOR_FAKE_RASTRO, QOR_FAKE_XCHG.
#include "legacy_fakes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Unmangled names with default visibility let a program look the functions up by name in the
// loaded library.
#define API extern "C" __attribute__((visibility("default")))

namespace {
std::recursive_mutex g_mutex;
std::vector<std::string> g_log;
std::map<std::string, long> g_settings;

// A build that never asks for a setting would warn about an unused function without the attribute.
// `fallback` applies until a test sets `name`.
[[maybe_unused]] long Setting(const char* name, long fallback) {
    auto it = g_settings.find(name);
    return it == g_settings.end() ? fallback : it->second;
}
// Six significant digits at most: 1024 gives "1024", 1.5 gives "1.5", but 1000000 gives "1e+06".
// Expected log lines must be written the same way.
[[maybe_unused]] std::string G(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
void Log(const std::string& line) {
    std::lock_guard lock(g_mutex);
    g_log.push_back(line);
}
// Joins the values from left to right, with a comma once `s` holds something: Args(1, 1024, 0.5)
// gives "1,1024,0.5". Each value passes through double, so integers and floats share one format.
template <class... T> std::string Args(T... values) {
    std::string s;
    ((s += (s.empty() ? "" : ",") + G(static_cast<double>(values))), ...);
    return s;
}
} // namespace

API int qor_simlegacy_log_count(void) {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_log.size());
}
// The pointer leads into g_log: copy the text before the log is cleared or another call is logged,
// as growth may move the strings. An index out of range gives "".
API const char* qor_simlegacy_log_line(int index) {
    std::lock_guard lock(g_mutex);
    return index >= 0 && index < static_cast<int>(g_log.size())
               ? g_log[static_cast<std::size_t>(index)].c_str()
               : "";
}
API void qor_simlegacy_clear_log(void) {
    std::lock_guard lock(g_mutex);
    g_log.clear();
}
// Clearing the log leaves the settings as they are, so a test that needs the defaults back must
// set them itself.
API void qor_simlegacy_set(const char* name, long value) {
    std::lock_guard lock(g_mutex);
    g_settings[name] = value;
}

#ifdef QOR_FAKE_SENTIX
namespace {
// get_detector hands out the addresses of these tables, so they must not be resized. The settings
// "gains" and "speeds" change just the reported count, and a count above 3 would send the caller
// past the end.
std::vector<double> g_gains = {1, 2, 4}, g_speeds = {0.05, 1, 2.5};
}
API void init_detector(int c1, int c2, int cb, int w, int r1, int r2, int rb, int h, int gain, int speed,
                       float e) {
    Log("init_detector(" + Args(c1, c2, cb, w, r1, r2, rb, h, gain, speed, e) + ")");
}
API int check_detector(int) {
    return static_cast<int>(Setting("status", 0));
}
#ifndef QOR_FAKE_NO_READ
// `bytes` is the length of the row, not its pixel count: 2048 at 2 bytes each fills 1024 pixels.
// Pixel i holds row * 1000 + i, so pixel 5 of row 2 is 2005 and a test can tell where a value came
// from. The setting "bytes" must be 2 or 4 here.
API void read_detector(int row, int bytes, void* buffer) {
    Log("read_detector(" + Args(row, bytes) + ")");
    const long b = Setting("bytes", 2);
    auto* p = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < bytes / static_cast<int>(b); ++i) {
        const std::int32_t v = row * 1000 + i;
        if (b == 2) {
            // Keeps the low 16 bits: row 33 starts at 33000, which reads as -32536 when signed and
            // as 33000 when unsigned.
            const auto s = static_cast<std::int16_t>(v);
            std::memcpy(p + i * 2, &s, 2);
        } else {
            std::memcpy(p + i * 4, &v, 4);
        }
    }
}
#endif
API void reset_detector(int v) {
    Log("reset_detector(" + Args(v) + ")");
}
// Answers numbers and table addresses through one return value, hence the pointer-sized type.
// Codes 12 and 14 give the lengths of the tables behind 13 and 15.
API std::intptr_t get_detector(std::intptr_t code) {
    Log("get_detector(" + Args(code) + ")");
    switch (code) {
    case 1:
        return Setting("bytes", 2);
    case 2:
        return Setting("unsigned", 0);
    case 6:
        return Setting("kelvin", 253);
    case 12:
        return static_cast<std::intptr_t>(Setting("gains", 3));
    case 13:
        return reinterpret_cast<std::intptr_t>(g_gains.data());
    case 14:
        return static_cast<std::intptr_t>(Setting("speeds", 3));
    case 15:
        return reinterpret_cast<std::intptr_t>(g_speeds.data());
    case 7:
    case 9:
    case 10:
    case 11:
    case 16:
    case 17:
        return 1;
    default:
        return 0;
    }
}
API void open_shutter() {
    Log("open_shutter()");
}
API void close_shutter() {
    Log("close_shutter()");
}
// Logs the first entry of `areas` alone, and needs at least that one to exist.
API void init_detector_track(const std::int32_t* areas, int count, int gain, int speed, float e) {
    Log("init_detector_track(" + Args(count, areas[0], gain, speed, e) + ")");
}
API void read_detector_track(int row, int bytes, int track, void* buffer) {
    Log("read_detector_track(" + Args(row, bytes, track) + ")");
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
}
#endif

#ifdef QOR_FAKE_ZEDMOT
namespace {
float g_z = 0, g_reflection = 0, g_piezo = 0;
// The image callback a caller registered (command 8), and what its last image held.
using ImageFn = int (*)(int* width, int* height, int* value, unsigned char* buffer);
ImageFn g_image = nullptr;
std::vector<unsigned char> g_pixels;
int g_frameWidth = 0, g_frameHeight = 0, g_frameBytes = 0, g_frameNumber = 0;
} // namespace

// The driver's own autofocus asks for a 64 x 48 image through the callback; a test reads it here.
API int qor_simlegacy_image(unsigned char* out, int size, int* sourceWidth, int* sourceHeight, int* bytes,
                            int* frame) {
    // Null outputs are skipped. The result is the full size of the image even if `size` cut the
    // copy short, and 0 when the last request failed.
    std::lock_guard lock(g_mutex);
    if (sourceWidth) *sourceWidth = g_frameWidth;
    if (sourceHeight) *sourceHeight = g_frameHeight;
    if (bytes) *bytes = g_frameBytes;
    if (frame) *frame = g_frameNumber;
    const int n = std::min(size, static_cast<int>(g_pixels.size()));
    if (out && n > 0) std::memcpy(out, g_pixels.data(), static_cast<std::size_t>(n));
    return static_cast<int>(g_pixels.size());
}
API int depth_init(int v) {
    Log("depth_init(" + Args(v) + ")");
    // Settings are whole numbers, so 250 stands for 0.25. The value is taken over at this call; a
    // later change needs another depth_init.
    g_reflection = static_cast<float>(Setting("reflection", 0)) / 1000.0f;
    return 0;
}
API int set_depth(int command, float position, void* out1, void* out2, float value, int) {
    Log("set_depth(" + Args(command, position, value) + ")");
    // For this command out1 carries a function, not a place for a result.
    if (command == 8) g_image = reinterpret_cast<ImageFn>(out1);
    // Asks the callback twice: without a buffer for the source size and bytes, then with 64 * 48 =
    // 3072 bytes for the picture itself. The third argument brings the bytes the first time and
    // the frame number the second. If either call answers 0, g_pixels ends up empty.
    if (command == 0 && g_image) {
        int w = 0, h = 0, v = 0;
        g_pixels.clear();
        if (g_image(&w, &h, &v, nullptr)) {
            g_frameWidth = w, g_frameHeight = h, g_frameBytes = v;
            int width = 64, height = 48, frame = 0;
            g_pixels.assign(64 * 48, 0);
            if (!g_image(&width, &height, &frame, g_pixels.data())) g_pixels.clear();
            g_frameNumber = frame;
        }
    }
    // Stored before the outputs are written, so out1 already gives the new position.
    if (command == 1 || command == 5) g_z = position;
    if (command == 7) g_piezo = position;
    // Command 8 must stay out of this: out1 is the callback's address there, and a float would be
    // written over it.
    if (command != 8 && command != 6) {
        if (out1) *static_cast<float*>(out1) = g_z;
        if (out2) *static_cast<float*>(out2) = 42.0f;
    }
    return 0;
}
// `mode` picks both the value and the pointer it goes to; the other pointer is left alone. Not
// logged, so repeated polling does not bury the commands a test looks for.
API int get_position_depth(float* a, float* b, int mode, int) {
    if (mode == 0 && a) *a = g_z;
    if (mode == 1 && b) *b = g_reflection;
    if (mode == 7 && a) *a = g_piezo;
    return 0;
}
API int depth_backup(int v) {
    Log("depth_backup(" + Args(v) + ")");
    return 0;
}
API int depth_return(int v) {
    Log("depth_return(" + Args(v) + ")");
    return 0;
}
#endif

#ifdef QOR_FAKE_RASTRO
// The scanner keeps no state: its commands are visible in the log alone, and the two queries below
// answer 0.
API int scanner_init(int v) {
    Log("scanner_init(" + Args(v) + ")");
    return 0;
}
API int set_scanner(float d, float s, float f, int a, int b) {
    Log("set_scanner(" + Args(d, s, f, a, b) + ")");
    return 0;
}
API int set_scanner_off(int v) {
    Log("set_scanner_off(" + Args(v) + ")");
    return 0;
}
API int get_scanner(int) {
    return 0;
}
API int get_max_scanner(int) {
    return 0;
}
#endif

#ifdef QOR_FAKE_XCHG
API void finish_dde() {
    Log("finish_dde()");
}
#endif
