// A stand-in of the camera maker's driver library: the C functions the camera object binds, over
// simulated cameras, with a call log and faults. Built three times: the full library, one with
// the older speed functions and no multi-camera or crop functions (QOR_SIMANDOR_OLD), and one
// without Initialize (QOR_SIMANDOR_NO_INIT).
#include "sim_andor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Simulates a camera driver in memory: control functions prefixed qor_simandor_ prepare cameras
// and failures in one shared state, and the driver functions then act on that state. Configuration
// calls mostly just append a text line to the log for a test to read back, while queries answer
// from the current camera's record. An acquisition is a small state machine: a start arms a poll
// countdown, status polls run it down to idle, and only then can data be read. The mutex and the
// state are global, so a test that needs a clean slate resets first and then adds cameras.
#define API extern "C" __attribute__((visibility("default")))

namespace {

// Marked maybe_unused because kP1 is needed only by SetCurrentCamera, which the QOR_SIMANDOR_OLD
// build leaves out.
[[maybe_unused]] constexpr unsigned kOk = 20002, kAcquiring = 20072, kIdle = 20073, kNotInit = 20075,
                                    kP1 = 20066;

struct State {
    // Grows in step with `initialised`, one entry each per camera, so the same index is valid in
    // both.
    std::vector<QorSimAndorCamera> cameras;
    int current = 0;
    std::vector<bool> initialised;
    // Camera count to claim; a negative value means the real number of cameras.
    int reported = -1;
    // Codes the matching driver calls return. shortData differs: zero turns it off, and a nonzero
    // value both halves the data and becomes the return code.
    unsigned initResult = kOk, statusResult = kOk, shortData = 0, imageResult = kOk, startResult = kOk;
    int busyPolls = 1;
    // Polls still to be answered as acquiring. It is loaded from busyPolls at each start, so
    // changing busyPolls mid-acquisition affects only the next one.
    int pollsLeft = 0;
    bool acquiring = false;
    // Number of successful starts since the last reset. It feeds the generated pixel values, and
    // zero means there is nothing to read yet.
    int acquisition = 0;
    int acqMode = 1, kinetics = 1;
    std::vector<std::string> log;
};

// Recursive because SetAcquisitionMode and SetNumberKinetics hold it while calling Setter, which
// locks it again; a plain mutex would deadlock there.
std::recursive_mutex g_mutex;
State g;

// A program that loads the library on its own (a smoke test's) gets one camera named by
// QOR_SIM_ANDOR_CAMERA ("head,serial,width,height") until a test adds cameras.
struct DefaultCamera {
    // Runs during static initialisation and writes to `g`, so g_defaultCamera must stay declared
    // after `g` in this file.
    DefaultCamera() {
        const char* text = std::getenv("QOR_SIM_ANDOR_CAMERA");
        if (!text) return;
        QorSimAndorCamera c{};
        char head[64] = {};
        // All four fields must parse, or no camera is added. The width 63 leaves room for the
        // terminator in head[64], and an empty head name fails the match.
        if (std::sscanf(text, "%63[^,],%d,%d,%d", head, &c.serial, &c.width, &c.height) != 4) return;
        std::snprintf(c.head, sizeof c.head, "%s", head);
        c.adChannels = 1, c.hsCount = 1, c.hs[0] = 1, c.gainCount = 1, c.gains[0] = 1, c.vsCount = 1;
        c.vs[0] = 4, c.pixel = 26;
        g.cameras.push_back(c);
        g.initialised.push_back(false);
    }
} g_defaultCamera;

void Log(const std::string& line) {
    g.log.push_back(line);
}
std::string G(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
// Callers hold g_mutex while using the pointer, since adding a camera may move the vector's
// storage. The clamp keeps the index in range; the empty check must come first, as clamping to an
// upper bound of -1 would be invalid.
QorSimAndorCamera* Cam() {
    if (g.cameras.empty()) return nullptr;
    return &g.cameras[static_cast<std::size_t>(
        std::clamp(g.current, 0, static_cast<int>(g.cameras.size()) - 1))];
}
// Logs a call as name(arguments) and reports success. Numbers go through %g, so SetShutter(1, 0,
// 50, 50) logs "SetShutter(1,0,50,50)" and an exposure of 0.1f logs as 0.1, without the float's
// rounding tail. Values beyond six significant digits are shortened.
unsigned Setter(const char* name, std::initializer_list<double> values) {
    std::lock_guard lock(g_mutex);
    std::string line = std::string(name) + "(";
    bool first = true;
    for (double v : values) {
        line += (first ? "" : ",") + G(v);
        first = false;
    }
    Log(line + ")");
    return kOk;
}

} // namespace

extern "C" {

// Also drops the camera taken from the environment, the log and every configured failure.
void qor_simandor_reset(void) {
    std::lock_guard lock(g_mutex);
    g = State{};
}
// Appends, so a camera taken from the environment keeps index 0 unless a reset comes first.
void qor_simandor_add_camera(const QorSimAndorCamera* camera) {
    std::lock_guard lock(g_mutex);
    g.cameras.push_back(*camera);
    g.initialised.push_back(false);
}
void qor_simandor_set_reported_cameras(int count) {
    g.reported = count;
}
void qor_simandor_set_init_result(unsigned result) {
    g.initResult = result;
}
// With 2, two status polls answer acquiring and the third idle; with 0 the first is already idle.
// A negative count never runs out, so only an abort ends the acquisition.
void qor_simandor_set_busy_polls(int polls) {
    g.busyPolls = polls;
}
void qor_simandor_set_status_result(unsigned result) {
    g.statusResult = result;
}
void qor_simandor_set_short_data(unsigned result) {
    g.shortData = result;
}
void qor_simandor_set_image_result(unsigned result) {
    g.imageResult = result;
}
void qor_simandor_set_start_result(unsigned result) {
    g.startResult = result;
}
int qor_simandor_log_count(void) {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g.log.size());
}
// The pointer refers to the stored string, so copy the text before anything else is logged,
// cleared or reset. An index out of range gives an empty string.
const char* qor_simandor_log_line(int index) {
    std::lock_guard lock(g_mutex);
    if (index < 0 || index >= static_cast<int>(g.log.size())) return "";
    return g.log[static_cast<std::size_t>(index)].c_str();
}
void qor_simandor_clear_log(void) {
    std::lock_guard lock(g_mutex);
    g.log.clear();
}

// ---- the driver's functions -----------------------------------------------------------------

#ifndef QOR_SIMANDOR_NO_INIT
API unsigned Initialize(char*) {
    // The attempt is logged whatever the outcome. With no cameras the answer is 20992 even if
    // another init result was configured.
    std::lock_guard lock(g_mutex);
    Log("Initialize()");
    if (g.initResult == kOk && !g.cameras.empty())
        g.initialised[static_cast<std::size_t>(
            std::clamp(g.current, 0, static_cast<int>(g.cameras.size()) - 1))] = true;
    return g.cameras.empty() ? 20992u : g.initResult;
}
#endif

#ifndef QOR_SIMANDOR_OLD
// A configured count changes only this answer. SetCurrentCamera still checks against the real
// cameras, so claiming 3 with one camera present makes handle 101 fail there.
API unsigned GetAvailableCameras(std::int32_t* count) {
    std::lock_guard lock(g_mutex);
    *count = g.reported >= 0 ? g.reported : static_cast<std::int32_t>(g.cameras.size());
    return kOk;
}
// Handles are the index plus 100, so a caller that passes an index where a handle belongs is
// refused by SetCurrentCamera. The index itself is not checked here.
API unsigned GetCameraHandle(std::int32_t index, std::int32_t* handle) {
    *handle = 100 + index;
    return kOk;
}
API unsigned SetCurrentCamera(std::int32_t handle) {
    std::lock_guard lock(g_mutex);
    Log("SetCurrentCamera(" + std::to_string(handle) + ")");
    // A refused handle leaves the previous camera selected, though the call is already in the log.
    if (handle < 100 || handle >= 100 + static_cast<int>(g.cameras.size())) return kP1;
    g.current = handle - 100;
    return kOk;
}
#endif

API unsigned ShutDown() {
    return Setter("ShutDown", {});
}
API unsigned SetCoolerMode(int v) {
    return Setter("SetCoolerMode", {double(v)});
}
API unsigned StartAcquisition() {
    std::lock_guard lock(g_mutex);
    Log("StartAcquisition()");
    // A failed start returns before touching the state, so the data of an earlier acquisition
    // stays readable.
    if (g.startResult != kOk) return g.startResult;
    ++g.acquisition;
    g.acquiring = true;
    g.pollsLeft = g.busyPolls;
    return kOk;
}
// Keeps the acquisition number, so data can still be read after an abort.
API unsigned AbortAcquisition() {
    std::lock_guard lock(g_mutex);
    Log("AbortAcquisition()");
    g.acquiring = false;
    return kOk;
}
API unsigned SetExposureTime(float s) {
    return Setter("SetExposureTime", {double(s)});
}
API unsigned SetShutter(int type, int mode, int closing, int opening) {
    return Setter("SetShutter", {double(type), double(mode), double(closing), double(opening)});
}
// Not logged, so polling does not flood the log. A configured failure returns without writing
// *status or using up a poll.
API unsigned GetStatus(int* status) {
    std::lock_guard lock(g_mutex);
    if (g.statusResult != kOk) return g.statusResult;
    if (g.acquiring && g.pollsLeft != 0) {
        if (g.pollsLeft > 0) --g.pollsLeft;
        *status = static_cast<int>(kAcquiring);
        return kOk;
    }
    // Reaching idle here is what unlocks GetAcquiredData; apart from an abort or a reset, nothing
    // else ends an acquisition.
    g.acquiring = false;
    *status = static_cast<int>(kIdle);
    return kOk;
}
API unsigned GetAcquiredData(std::int32_t* values, std::uint32_t count) {
    std::lock_guard lock(g_mutex);
    Log("GetAcquiredData(" + std::to_string(count) + ")");
    if (g.acquiring) return kAcquiring;
    if (g.acquisition == 0) return 20024; // no new data
    // With shortData set, only the first half of the buffer is written, and the rest keeps the
    // caller's contents.
    const std::uint32_t n = g.shortData ? count / 2 : count;
    const bool series = g.acqMode == 3 && g.kinetics > 0;
    // Pixels per frame come from the full count, not the halved one, so frame boundaries stay put
    // in short reads. For count 1000 and 4 kinetics a frame is 250, and j = 600 is pixel 100 of
    // frame 2. The minimum of 1 avoids dividing by zero when count is smaller than the number of
    // kinetics. Outside a series the frame argument is -1.
    const std::uint32_t frame =
        series ? std::max<std::uint32_t>(count / static_cast<std::uint32_t>(g.kinetics), 1) : count;
    for (std::uint32_t j = 0; j < n; ++j)
        values[j] = series ? qor_simandor_value(g.acquisition, static_cast<int>(j / frame),
                                                static_cast<int>(j % frame))
                           : qor_simandor_value(g.acquisition, -1, static_cast<int>(j));
    return g.shortData ? g.shortData : kOk;
}
// Answers a fixed -60 with code 20036 instead of kOk, so callers must accept that code as a valid
// reading.
API unsigned GetTemperature(int* t) {
    *t = -60;
    return 20036;
}
API unsigned SetTriggerMode(int v) {
    return Setter("SetTriggerMode", {double(v)});
}
API unsigned SetFanMode(int v) {
    return Setter("SetFanMode", {double(v)});
}
API unsigned SetTemperature(int v) {
    return Setter("SetTemperature", {double(v)});
}
API unsigned CoolerON() {
    return Setter("CoolerON", {});
}
API unsigned CoolerOFF() {
    return Setter("CoolerOFF", {});
}
API unsigned GetNumberADChannels(int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->adChannels : 0;
    return kOk;
}
API unsigned GetNumberPreAmpGains(int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->gainCount : 0;
    return kOk;
}
API unsigned IsPreAmpGainAvailable(int, int, int, int gain, int* available) {
    std::lock_guard lock(g_mutex);
    *available = Cam() && gain < Cam()->gainCount ? 1 : 0;
    return kOk;
}
// The bound is the fixed 4, not gainCount; outside it the factor is 0 and the call still succeeds.
API unsigned GetPreAmpGain(int index, float* factor) {
    std::lock_guard lock(g_mutex);
    *factor = Cam() && index >= 0 && index < 4 ? Cam()->gains[index] : 0;
    return kOk;
}
API unsigned SetEMCCDGain(int v) {
    return Setter("SetEMCCDGain", {double(v)});
}
API unsigned SetOutputAmplifier(int v) {
    return Setter("SetOutputAmplifier", {double(v)});
}
API unsigned SetADChannel(int v) {
    return Setter("SetADChannel", {double(v)});
}
API unsigned SetPreAmpGain(int v) {
    return Setter("SetPreAmpGain", {double(v)});
}

#ifndef QOR_SIMANDOR_OLD
API unsigned GetNumberHSSpeeds(int, int, int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->hsCount : 0;
    return kOk;
}
API unsigned GetHSSpeed(int, int, int index, float* mhz) {
    std::lock_guard lock(g_mutex);
    *mhz = Cam() && index >= 0 && index < 4 ? Cam()->hs[index] : 0;
    return kOk;
}
API unsigned SetHSSpeed(int type, int index) {
    return Setter("SetHSSpeed", {double(type), double(index)});
}
API unsigned GetNumberVSSpeeds(int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->vsCount : 0;
    return kOk;
}
API unsigned GetVSSpeed(int index, float* us) {
    std::lock_guard lock(g_mutex);
    *us = Cam() && index >= 0 && index < 4 ? Cam()->vs[index] : 0;
    return kOk;
}
API unsigned SetVSSpeed(int v) {
    return Setter("SetVSSpeed", {double(v)});
}
// The index is passed on as configured; only the speed lookup is guarded, giving 0 when the index
// falls outside 0 to 3.
API unsigned GetFastestRecommendedVSSpeed(int* index, float* us) {
    std::lock_guard lock(g_mutex);
    *index = Cam() ? Cam()->fastestVs : 0;
    *us = Cam() && *index >= 0 && *index < 4 ? Cam()->vs[*index] : 0;
    return kOk;
}
API unsigned SetIsolatedCropMode(int active, int height, int width, int vbin, int hbin) {
    return Setter("SetIsolatedCropMode",
                  {double(active), double(height), double(width), double(vbin), double(hbin)});
}
#else
API unsigned GetNumberHorizontalSpeeds(int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->hsCount : 0;
    return kOk;
}
// The older form: nanoseconds per pixel.
API unsigned GetHorizontalSpeed(int index, int* ns) {
    // Converts MHz by 1000 / speed and truncates: 10 becomes 100, 3 becomes 333. The check for a
    // positive speed prevents a division by zero.
    std::lock_guard lock(g_mutex);
    *ns = Cam() && index >= 0 && index < 4 && Cam()->hs[index] > 0 ? static_cast<int>(1000 / Cam()->hs[index])
                                                                   : 0;
    return kOk;
}
API unsigned SetHorizontalSpeed(int v) {
    return Setter("SetHorizontalSpeed", {double(v)});
}
API unsigned GetNumberVerticalSpeeds(int* n) {
    std::lock_guard lock(g_mutex);
    *n = Cam() ? Cam()->vsCount : 0;
    return kOk;
}
// Whole microseconds only: the fraction is cut off, so 4.9 reads as 4.
API unsigned GetVerticalSpeed(int index, int* us) {
    std::lock_guard lock(g_mutex);
    *us = Cam() && index >= 0 && index < 4 ? static_cast<int>(Cam()->vs[index]) : 0;
    return kOk;
}
API unsigned SetVerticalSpeed(int v) {
    return Setter("SetVerticalSpeed", {double(v)});
}
#endif

// The caller's buffer must have room for 128 bytes. Unlike the other camera queries, which return
// zeros with kOk, this one fails when there is no camera.
API unsigned GetHeadModel(char* name) {
    std::lock_guard lock(g_mutex);
    std::snprintf(name, 128, "%s", Cam() ? Cam()->head : "");
    return Cam() ? kOk : kNotInit;
}
API unsigned GetCameraSerialNumber(int* serial) {
    std::lock_guard lock(g_mutex);
    *serial = Cam() ? Cam()->serial : 0;
    return kOk;
}
API unsigned GetDetector(int* w, int* h) {
    std::lock_guard lock(g_mutex);
    *w = Cam() ? Cam()->width : 0;
    *h = Cam() ? Cam()->height : 0;
    return kOk;
}
API unsigned GetPixelSize(float* x, float* y) {
    std::lock_guard lock(g_mutex);
    *x = *y = Cam() ? Cam()->pixel : 0;
    return kOk;
}
API unsigned SetReadMode(int v) {
    return Setter("SetReadMode", {double(v)});
}
// The mode is remembered as well as logged, because mode 3 makes GetAcquiredData lay out its
// values as a series of frames.
API unsigned SetAcquisitionMode(int v) {
    std::lock_guard lock(g_mutex);
    g.acqMode = v;
    return Setter("SetAcquisitionMode", {double(v)});
}
API unsigned SetNumberAccumulations(int v) {
    return Setter("SetNumberAccumulations", {double(v)});
}
API unsigned SetNumberKinetics(int v) {
    std::lock_guard lock(g_mutex);
    g.kinetics = v;
    return Setter("SetNumberKinetics", {double(v)});
}
API unsigned SetFastExtTrigger(int v) {
    return Setter("SetFastExtTrigger", {double(v)});
}
// `rows` must hold two ints per track: count 2 with 1, 10, 20, 30 logs
// "SetRandomTracks(2,1,10,20,30)".
API unsigned SetRandomTracks(int count, int* rows) {
    std::lock_guard lock(g_mutex);
    std::string line = "SetRandomTracks(" + std::to_string(count);
    for (int i = 0; i < 2 * count; ++i)
        line += "," + std::to_string(rows[i]);
    Log(line + ")");
    return kOk;
}
// The arguments are logged even when the configured result is a refusal, so a test can see what
// was tried.
API unsigned SetImage(int hbin, int vbin, int hstart, int hend, int vstart, int vend) {
    Setter("SetImage",
           {double(hbin), double(vbin), double(hstart), double(hend), double(vstart), double(vend)});
    return g.imageResult;
}

} // extern "C"
