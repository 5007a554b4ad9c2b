/*
 * Finds the height of best focus by moving a Z drive while reading the reflection sensor or the
 * summed detector signal, then sends the drive there. Go picks the drive, keeps its starting
 * height in origin_, asks the focus memory for a reusable result and otherwise prepares a source
 * and runs the stepwise or continuous search. Both searches collect positions relative to origin_
 * and let Evaluate turn them into a focus. Focus moves pass through MoveTo, which checks limits
 * and reports failures. CheckFocusMemory opens a record before a search and StoreFocusMemory
 * completes it afterwards, so they must run in that order.
 */
#include "autofocus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "options.h"
#include "profile.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/table.h"
#include "qor/ui/message.h"

namespace qor::autofocus {
namespace {

constexpr double kNone = 1e10;                 // a missing number in a trace line
constexpr std::uint64_t kMoveBoundMs = 120000; // a drive that stays busy longer has failed
constexpr std::uint64_t kRamanBoundMs = 60000;
// With kMoveBoundMs this bounds a sweep: a drive that keeps reporting busy ends the sweep as
// failed instead of growing the sample vectors without limit.
constexpr std::size_t kMaxSamples = 200000; // samples of one continuous pass
constexpr std::uint32_t kStopBit = STATE_STOP, kLockBit = STATE_LOCKED;

IHostKernel* K() {
    return sdk::Kernel();
}
std::uint64_t NowMs() {
    return os::CurrentClock().Milliseconds();
}

// The module's GetKf answer: start, end, step and exposure.
double g_kf[4] = {0, 0, 0, 0};

// True needs both a successful call and a controller in the answer. The caller must set
// *controller to null beforehand, because it is read after the call whether or not the kernel
// wrote it.
bool FindMotor(const char* name, std::uint32_t flags, IQorObject** controller, std::int32_t* index) {
    return Succeeded(K()->GetMotorPosition(name, nullptr, nullptr, nullptr, flags, nullptr, controller, index,
                                           nullptr, 0, nullptr)) &&
           *controller;
}

// A failed lookup gives 0, which a caller cannot tell from a motor standing at 0. The optional
// outputs deliver the motor's controller and index, so that its motion can be waited for.
double MotorValue(const char* name, IQorObject** controller = nullptr, std::int32_t* index = nullptr) {
    double v = 0;
    if (Failed(K()->GetMotorPosition(name, &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, controller, index,
                                     nullptr, 0, nullptr)))
        return 0;
    return v;
}

// Waits until the controller's motor reports not busy (bit 0 of its status); false at the bound.
bool WaitNotBusy(IQorController* ctl, std::int32_t index) {
    // A status that cannot be read ends the wait as if the motor were at rest; only a motor still
    // busy at the bound gives false.
    const std::uint64_t end = NowMs() + kMoveBoundMs;
    for (;;) {
        double v = 0;
        std::uint32_t status = 0;
        if (Failed(ctl->GetStep(&index, &v, &status, 1, nullptr, nullptr)) || !(status & 1)) return true;
        if (NowMs() >= end) return false;
        os::CurrentClock().Sleep(1);
    }
}

} // namespace

// Returns a reference to the one stored name, so an assignment through it changes which motor
// FindDrive looks up from then on.
std::string& PiezoMotorName() {
    static std::string name = "Z_piezo";
    return name;
}

// The controller's own text comes first. Without it, the part of the object name after the first
// dot is used: "Controller.Q9" gives "Q9", and a name without a dot gives an empty string.
std::string DisplayName(IQorObject* controller) {
    const char* text = nullptr;
    if (Succeeded(
            static_cast<IQorController*>(controller)->GetValue(0, 2, reinterpret_cast<Word>(&text), 0)) &&
        text)
        return text;
    const char* name = nullptr;
    K()->GetObjectInfo(controller, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string n = name ? name : "";
    const auto dot = n.find('.');
    return dot == std::string::npos ? std::string() : n.substr(dot + 1);
}

AutofocusController::AutofocusController() = default;

AutofocusController::~AutofocusController() {
    DestroyOptions(window_);
    DestroyOptions(closed_);
}

// The kernel is given the addresses of these members, so the registered type and element count
// must match each field. In param, 0 to 2 are start, end and step of the scan, 3 and 4 the limits
// on the spectral axis, and 5 the exposure.
HResult AutofocusController::Init() {
    IHostKernel* k = K();
    k->RegisterParam(this, "Engine", &engine, PARAM_STRING, 1);
    k->RegisterParam(this, "Mode", &mode, PARAM_INT32, 1);
    k->RegisterParam(this, "Sensor", &sensor, PARAM_INT32, 1);
    k->RegisterParam(this, "Param", param, PARAM_DOUBLE, 6);
    k->RegisterParam(this, "Spacing", &spacing, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "Timing", &timing, PARAM_DOUBLE, 1);
    k->RegisterParam(this, "Profile", &profile, PARAM_INT32, 1);
    k->RegisterParam(this, "Smooth", &smooth, PARAM_INT32, 1);
    k->RegisterParam(this, "Unit", &unit, PARAM_STRING, 1);
    k->RegisterParam(this, "Debug", &debug, PARAM_INT32, 1);
    return kOk;
}

// With flags 0 the options window is created once and shown again on later calls; with flags 3 a
// modal one runs, unless the first kind exists already. Exceptions stop here and the answer stays
// kOk.
HResult AutofocusController::Properties(WindowHandle parent, std::int32_t flags, void**) {
    try {
        DestroyOptions(closed_);
        closed_ = nullptr;
        if (flags == 0) {
            if (!window_) window_ = CreateOptions(this, parent, false);
            ShowOptions(window_);
        } else if (flags == 3 && !window_) {
            RunOptionsModal(this);
        }
    } catch (...) {
    }
    return kOk;
}

// Presents the autofocus as a motor with a single channel, whose position is the offset added to
// the focus found. Go accepts offsets within the same plus or minus kRange.
HResult AutofocusController::GetInfo(std::int32_t channel, const char** name, const char** u, double* lower,
                                     double* upper, Word, Word) {
    if (channel != 0) return kFail;
    if (name) *name = "Autofocus";
    if (u) *u = "";
    if (lower) *lower = -kRange;
    if (upper) *upper = kRange;
    return kOk;
}

HResult AutofocusController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                     std::int32_t count, double* pairs, std::uint32_t* flags) {
    // Its one channel, 0: a list naming another reads nothing.
    if (count != 1 || (channels && channels[0] != 0)) return kFail;
    // There is no position to report between searches, so value and status are constant 0; a
    // caller that waits on the busy bit sees the channel at rest at once.
    if (steps) *steps = 0;
    if (statuses) *statuses = 0;
    if (pairs) *pairs = 0;
    if (flags) *flags = 0x200040;
    return kOk;
}

// With neither channels nor targets, Go starts no search: it records the present height as the
// origin if none is held yet. Its result is dropped, so this answers kOk even when the height
// could not be read.
HResult AutofocusController::Calibrate(std::int32_t, Word, Word) {
    Go(nullptr, nullptr, 1);
    return kOk;
}

HResult AutofocusController::GetKf(Word, Word values, Word count, Word) {
    auto** out = reinterpret_cast<double**>(values);
    if (!out) return kFail;
    // The caller receives a pointer into the module's one array, not a copy of its own. The next
    // GetKf call overwrites the numbers behind it.
    g_kf[0] = param[0], g_kf[1] = param[1], g_kf[2] = param[2], g_kf[3] = param[5];
    *out = g_kf;
    if (auto* c = reinterpret_cast<std::int32_t*>(count)) *c = 4;
    return kOk;
}

HResult AutofocusController::SetKf(Word, Word values, Word count, Word) {
    const auto* v = reinterpret_cast<const double*>(values);
    const auto n = static_cast<std::int32_t>(count);
    // The count decides how much changes: 2 values set the range, 3 also the step, 4 also the
    // exposure. Giving an exposure switches the sensor to 1, the detector signal, since the
    // reflection sensor has no use for one.
    if (!v || n < 2) return kFail; // start and end come together
    param[0] = v[0], param[1] = v[1];
    if (n > 2) param[2] = v[2];
    if (n > 3) param[5] = v[3], sensor = 1;
    return kOk;
}

// ---- trace ----------------------------------------------------------------------------------

void AutofocusController::Trace(const char* text, double a, double b, bool detail) {
    // Debug 0 writes nothing, 1 writes every line, and other values leave out the lines marked as
    // detail.
    if (!debug || (detail && debug != 1)) return;
    const std::string path = os::NativePath("c:\\af.txt");
    os::CreateFolders(os::ParentFolder(path));
    // kNone marks an absent number, so a line carries none, one or two values. If a is absent, b
    // is not looked at.
    const std::string line = a == kNone   ? os::Format("%s\n", text)
                             : b == kNone ? os::Format("%s %g\n", text, a)
                                          : os::Format("%s %g %g\n", text, a, b);
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, line, options);
}

// ---- the focus drive ------------------------------------------------------------------------

bool AutofocusController::FindDrive(Drive& d) {
    // Tries three lookups of "Z", each falling back to the piezo motor's name. A drive whose
    // display name equals engine, ignoring case, ends the search; if none matches, the last one
    // found is used.
    bool found = false;
    for (const std::uint32_t flag : {0x400u, 0x200u, 0x100u}) {
        IQorObject* o = nullptr;
        std::int32_t index = 0;
        if (!FindMotor("Z", flag, &o, &index) && !FindMotor(PiezoMotorName().c_str(), 0, &o, &index))
            continue;
        d.ctl = static_cast<IQorController*>(o);
        d.index = index;
        d.name = DisplayName(o);
        // Limits that cannot be read hold no target: every move of the search is then refused.
        d.lower = d.upper = std::numeric_limits<double>::quiet_NaN();
        // Some drives may give their limits in descending order; MoveTo needs lower <= upper. With
        // limits left as no number the comparison is false and nothing is swapped.
        if (Succeeded(d.ctl->GetInfo(index, nullptr, nullptr, &d.lower, &d.upper, 0, 0)) && d.lower > d.upper)
            std::swap(d.lower, d.upper);
        found = true;
        if (!d.name.empty() && os::IEquals(d.name, engine)) break;
    }
    if (found) Trace(d.name.c_str(), kNone, kNone, true);
    return found;
}

// Reads height, busy bit and approach distance in one call, so the three belong to the same
// moment. The approach comes from the controller's fifth argument; Go uses it for the final move.
double AutofocusController::Position(const Drive& d, bool* busy, double* approach) {
    double v = 0, fifth = 0;
    std::uint32_t status = 0;
    std::int32_t index = d.index;
    // Unread, the height is no number (and the drive not seen moving): no sample, origin or
    // comparison takes a made-up height.
    if (Failed(d.ctl->GetStep(&index, &v, &status, 1, &fifth, nullptr))) {
        if (busy) *busy = false;
        if (approach) *approach = 0;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (busy) *busy = (status & 1) != 0;
    if (approach) *approach = fifth;
    return v;
}

bool AutofocusController::WaitIdle(const Drive& d) {
    return WaitNotBusy(d.ctl, d.index);
}

HResult AutofocusController::MoveTo(const Drive& d, double target, bool wait) {
    const std::string motor = d.name.empty() ? std::string("focus drive") : d.name;
    // Written as a negated "inside" test so that a target or limit that is no number is refused
    // too; "target < lower || target > upper" would let it through.
    if (!(target >= d.lower && target <= d.upper)) {
        Trace("out of limits", target);
        const std::string text = os::Format("Autofocus: the position %s of %s is out of limits %s : %s\n",
                                            os::FormatG(target).c_str(), motor.c_str(),
                                            os::FormatG(d.lower).c_str(), os::FormatG(d.upper).c_str());
        K()->ReportError(this, 0, "%s", text.c_str(), nullptr, 2);
        return kFail;
    }
    // Go and GetStep take the address of the index, so a local copy is passed and the const Drive
    // stays untouched.
    std::int32_t index = d.index;
    const HResult hr = d.ctl->Go(&index, &target, 1);
    if (Failed(hr)) {
        Trace("refused", target);
        const std::string text =
            os::Format("Autofocus: %s refused the move to %s\n", motor.c_str(), os::FormatG(target).c_str());
        K()->ReportError(this, 0, "%s", text.c_str(), nullptr, 2);
        return hr;
    }
    // Without wait, success means just that the controller accepted the move; the continuous sweep
    // relies on this to sample while the drive is running.
    if (wait && !WaitIdle(d)) {
        const std::string text = os::Format("Autofocus: %s did not come to rest at %s\n", motor.c_str(),
                                            os::FormatG(target).c_str());
        K()->ReportError(this, 0, "%s", text.c_str(), nullptr, 2);
        return kFail;
    }
    return kOk;
}

// A set bit means that a search is running and may be stopped. ReadRaman rereads the word from the
// kernel and takes a cleared bit as the request to stop, so the bit must be set before the first
// reading.
void AutofocusController::SetStopBit(bool on) {
    std::int32_t value = 0;
    K()->GetStatus(STATUS_STATE, &value, nullptr, nullptr);
    // The whole word is read and written back so that its other bits survive. While the lock bit
    // is set, the kernel's word is left as it is.
    auto word = static_cast<std::uint32_t>(value);
    word = on ? (word | kStopBit) : (word & ~kStopBit);
    if (on) state_ = word;
    if (!(word & kLockBit)) K()->SetStatus(STATUS_STATE, static_cast<std::int32_t>(word), 0, 0);
}

// ---- the signal -----------------------------------------------------------------------------

HResult AutofocusController::PrepareRaman(Source& s) {
    // Builds the detector area for the exposures from the spectrometer's first zone, narrowed to
    // the columns between param[3] and param[4]. In the area, 0 and 1 are the first and last
    // column, 3 and 4 the first and last row.
    IQorObject* o = nullptr;
    HResult hr = K()->FindObject("Spectrometer", nullptr, &o, nullptr, nullptr);
    if (Failed(hr)) return hr;
    if (!o) return kFail;
    auto* spec = static_cast<IQorSpectrometer*>(o);
    IQorObject* det = nullptr;
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    hr = spec->GetDetector(&det, &zones, &zoneCount, 0, nullptr);
    if (Failed(hr)) return hr;
    if (!det || !zones || zoneCount < 1) return kFail;
    std::memcpy(s.area, zones, sizeof s.area);
    if (s.area[1] < s.area[0] || s.area[4] < s.area[3]) return kFail;
    // Counted in 64 bits: in 32 bits a zone from 0 to 0xFFFFFFFF would wrap to a width of 0 and
    // get past the check below.
    const std::uint64_t width64 = std::uint64_t{s.area[1]} - s.area[0] + 1;
    if (width64 > (1u << 20)) return kFail; // no detector has a million columns
    const auto width = static_cast<std::int32_t>(width64);
    s.area[2] = 1;
    // The row step spans the full height of the zone, while the column step above stays 1.
    s.area[5] = s.area[4] - s.area[3] + 1;
    std::vector<float> axis(static_cast<std::size_t>(width), 0.0f);
    hr = spec->Calibrate(axis.data(), width, static_cast<std::int32_t>(s.area[0]),
                         static_cast<std::int32_t>(s.area[1]), nullptr, det, 0, nullptr, 0);
    if (Failed(hr)) return hr;
    // The limits are compared in the unit the operator views. An axis whose smaller end is above
    // 50 is converted from nm to that unit; any other axis is used as it was calibrated.
    if (std::min(axis.front(), axis.back()) > 50) {
        IQorObject* conv = nullptr;
        const char* view = nullptr;
        K()->GetViewUnit(&view, nullptr);
        if (Succeeded(K()->FindObject("Converter.Dispather", nullptr, &conv, nullptr, nullptr)) && conv &&
            view)
            static_cast<IQorConverter*>(conv)->Convert("Spectr", 0, "nm", view, axis.data(), width, nullptr,
                                                       nullptr, 0, ELEM_FLOAT);
    }
    double lo = std::min(param[3], param[4]), hi = std::max(param[3], param[4]);
    // Both limits at 0 mean no restriction, and the full width of the zone is read.
    if (lo != 0 || hi != 0) {
        const bool increasing = axis.back() >= axis.front();
        std::int32_t start = 0, end = width - 1;
        // Looks for the neighbouring columns that enclose each limit. A limit outside the axis
        // matches no pair and leaves that side at the edge. On a falling axis the low limit sets
        // the end and the high limit the start, so start stays on the left.
        for (std::int32_t i = 0; i + 1 < width; ++i) {
            const double a = axis[static_cast<std::size_t>(i)], b = axis[static_cast<std::size_t>(i) + 1];
            const double mn = std::min(a, b), mx = std::max(a, b);
            const bool hasLo = mn <= lo && lo <= mx, hasHi = mn <= hi && hi <= mx;
            if (increasing) {
                if (hasLo) start = i;
                if (hasHi) end = i;
            } else {
                if (hasLo) end = i;
                if (hasHi) start = i;
            }
        }
        // Keeps at least three columns where the zone has them. With five columns at 100, 200,
        // 300, 400 and 500, limits 220 and 390 give start 1 and end 2, and the end becomes 3. At
        // the right edge, start 3 and end 3 become 4 and then start 2.
        if (end < start + 2) end = std::min(start + 2, width - 1);
        if (end < start + 2) start = std::max(end - 2, 0);
        // The column indices count from the zone's first column, so it is saved before area[0] is
        // overwritten.
        const std::uint32_t first = s.area[0];
        s.area[1] = first + static_cast<std::uint32_t>(end);
        s.area[0] = first + static_cast<std::uint32_t>(start);
    }
    s.detector = static_cast<IQorDetector*>(det);
    return kOk;
}

// The result says whether the search may go on, not whether the reading succeeded. A failed start,
// a timeout or unusable data gives true with a value of 0; false is returned when the stop bit was
// cleared.
bool AutofocusController::ReadRaman(Source& s, double& value) {
    value = 0;
    IQorDetector* det = s.detector;
    if (Failed(det->Start(s.area, 1, 0, param[5]))) return true;
    const std::uint64_t t0 = NowMs();
    for (;;) {
        std::uint32_t busy = 0;
        if (Failed(det->GetStatus(&busy)) || !busy) break;
        // The state is fetched anew in each round, and the message pump below lets an operator's
        // stop take effect while the exposure is still running.
        std::int32_t word = 0;
        K()->GetStatus(STATUS_STATE, &word, nullptr, nullptr);
        state_ = static_cast<std::uint32_t>(word);
        if (!(state_ & kStopBit)) return false;
        os::PumpMessages();
        if (NowMs() - t0 >= kRamanBoundMs) return true;
        os::CurrentClock().Sleep(1);
    }
    std::int32_t sizes[2] = {0, 0}, type = -1;
    void* data = nullptr;
    if (Failed(det->GetData(s.area, 0, sizes, &type, &data, nullptr, nullptr, 0, nullptr, nullptr)) || !data)
        return true;
    // A count past the area asked for is not trusted.
    const std::uint64_t expected =
        (std::uint64_t{s.area[1]} - s.area[0] + 1) * (std::uint64_t{s.area[4]} - s.area[3] + 1);
    if (sizes[0] < 0 || sizes[1] < 0) return true;
    // A second size of 0 stands for a single row, so 1024 by 0 counts 1024 elements rather than
    // none.
    const std::uint64_t count = std::uint64_t(sizes[0]) * std::uint64_t(sizes[1] ? sizes[1] : 1);
    if (count > expected) return true;
    // Integer data is added in 64 bits, since many bright pixels would overflow a 32-bit sum;
    // floats have their own double sum.
    std::int64_t sum = 0;
    double fsum = 0;
    const std::size_t n = static_cast<std::size_t>(count);
    switch (type) {
    case ELEM_INT16:
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<const std::int16_t*>(data)[i];
        break;
    case ELEM_UINT16:
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<const std::uint16_t*>(data)[i];
        break;
    case ELEM_INT32:
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<const std::int32_t*>(data)[i];
        break;
    case ELEM_UINT32:
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<const std::uint32_t*>(data)[i];
        break;
    case ELEM_FLOAT:
        for (std::size_t i = 0; i < n; ++i)
            fsum += static_cast<const float*>(data)[i];
        value = fsum;
        return true;
    // An element type not listed above leaves the signal at 0, and the search continues.
    default:
        return true;
    }
    value = static_cast<double>(sum);
    return true;
}

// The sources differ on failure: a reflection reading that fails gives false, which the searches
// treat like a stop, whereas a failed exposure counts as signal 0.
bool AutofocusController::ReadSignal(Source& s, double& value) {
    if (s.reflection) {
        double v = 0;
        std::int32_t index = s.index;
        if (Failed(s.reflection->GetStep(&index, &v, nullptr, 1, nullptr, nullptr))) return false;
        value = v;
        return true;
    }
    return ReadRaman(s, value);
}

// ---- evaluation -----------------------------------------------------------------------------

double AutofocusController::Evaluate(const std::vector<double>& pos, const std::vector<double>& sig,
                                     double* maximum, double* lower, double* upper) {
    // Smooth holds one bit per mode: with the value 2, mode 1 is smoothed (2 >> 1 is 1) and mode 0
    // is not. Masking the mode with 31 keeps the shift within the width of the integer.
    const ProfileResult r = EvaluateProfile(pos, sig, mode == 1, ((smooth >> (mode & 31)) & 1) != 0);
    if (maximum) *maximum = r.maximum;
    if (lower) *lower = r.lower;
    if (upper) *upper = r.upper;
    if (profile) ShowProfile(r);
    return r.focus;
}

// The profile as the data object "DataMatrix" of instance "Autofocus" (the second such object
// for the refinement pass), with its peak in the row "P" of its table "Peak".
void AutofocusController::ShowProfile(const ProfileResult& r) {
    // Reuses the object when it exists and creates it otherwise. Since StepSearch calls this after
    // each point, failures just leave the display out and do not disturb the search.
    IHostKernel* k = K();
    IQorObject* o = nullptr;
    // Asks the lookup to pass over the first match, so the refinement gets an object of its own
    // and the first profile stays visible.
    const std::int32_t skip = secondPass_ ? 1 : 0;
    if (Failed(k->LookupObject("DataMatrix", "Autofocus", nullptr, &o, nullptr, &skip)) || !o) {
        o = nullptr;
        if (Failed(k->CreateObject("DataMatrix", "Autofocus", &o, nullptr, nullptr, nullptr, nullptr,
                                   nullptr)) ||
            !o)
            return;
    }
    InfoBlock* info = nullptr;
    if (Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) info->words[2] |= 1;
    k->SetObjectInfo(o, nullptr, nullptr, nullptr, secondPass_ ? "Profile2" : "Profile", nullptr, nullptr);
    auto* m = static_cast<IQorDataMatrix*>(o);
    const auto n = static_cast<std::int32_t>(r.positions.size());
    if (n < 1) return;
    // Positions and values are narrowed to float because the matrix below is declared with
    // ELEM_FLOAT; the search itself keeps working on the doubles.
    const std::vector<float> axis(r.positions.begin(), r.positions.end()),
        values(r.values.begin(), r.values.end());
    m->SetDimensions(1, &n, ELEM_FLOAT, -1);
    m->SetAxis(-1, axis.data(), n, "Depth", nullptr, "µm", 0, ELEM_FLOAT);
    m->SetBlock(0, values.data(), n, 0, ELEM_FLOAT);
    IQorObject* table = nullptr;
    if (Succeeded(k->FindObject("Table", "Peak", &table, o, nullptr)) && table) {
        float peak = static_cast<float>(r.focus);
        static_cast<IQorTable*>(table)->SetCell("P", nullptr, "Value", nullptr, &peak, ELEM_FLOAT);
    }
    k->ShowObject(o);
    os::PumpMessages();
}

// ---- the searches ---------------------------------------------------------------------------

HResult AutofocusController::StepSearch(const Drive& d, Source& s, double base, double h, int n,
                                        double& focus, bool& stopped) {
    // Scans the full range point by point, resting at each, then for the reflection sensor repeats
    // a finer look around the peak. A stop is reported through stopped with kOk; an error code
    // means that a move failed.
    std::vector<double> pos, sig;
    HResult refused = kFail; // the drive's answer when a move of the scan failed
    auto scan = [&](int m, double hi, double lo, bool anySource) -> bool {
        for (int k = 0; k < m; ++k) {
            // Places m points h apart, centred on the middle of lo and hi. For lo -10, hi 10, h 5
            // and m 5, the first is (-20 + 0) / 2 = -10 and the last 10, each relative to base.
            const double a = ((2.0 * k - m + 1) * h + hi + lo) / 2 + base;
            Trace("z", a - base, kNone, true);
            if (const HResult moved = MoveTo(d, a, true); Failed(moved)) {
                refused = moved;
                return false;
            }
            // The target goes into the profile, not a height read back. On a stop, pos is left one
            // entry longer than sig.
            pos.push_back(a - base);
            double v = 0;
            if (anySource) {
                if (!ReadSignal(s, v)) {
                    stopped = true;
                    break;
                }
            } else {
                double r = 0;
                std::int32_t index = s.index;
                if (Failed(s.reflection->GetStep(&index, &r, nullptr, 1, nullptr, nullptr))) {
                    stopped = true;
                    break;
                }
                v = r;
            }
            sig.push_back(v);
            Trace("v", v, kNone, true);
            if (profile) Evaluate(pos, sig, nullptr, nullptr, nullptr); // the display grows point by point
        }
        return true;
    };
    if (!scan(n, param[1], param[0], true)) return refused;
    double maximum = -1, lower = 0, upper = 0;
    focus = Evaluate(pos, sig, &maximum, &lower, &upper);
    // The second pass depends on the reflection sensor and a positive peak; for the detector
    // signal the first pass is the result.
    if (stopped || !s.reflection || !(maximum > 0)) return kOk;
    double value = maximum;
    // Hands the peak signal of the first pass to the sensor before the second. If it is refused,
    // or the value is 0 after the call, the focus already found stands.
    std::int32_t index = s.index;
    if (Failed(s.reflection->SetKf(static_cast<Word>(index), reinterpret_cast<Word>(&value), 1, 0)) ||
        value == 0)
        return kOk;
    secondPass_ = true;
    pos.clear();
    sig.clear();
    // Widens the interval so that a peak of zero width can still be scanned. With lower and upper
    // both 3 it becomes 2.5 to 3.5, and h 0.25 gives trunc(4 + 1.49) = 5 points.
    if (lower == upper) upper += 0.5;
    lower -= 0.5;
    const int m2 =
        std::clamp(static_cast<int>(std::min(std::trunc((upper - lower) / h + 1.49), 1000.0)), 3, 1000);
    if (!scan(m2, upper, lower, false)) return refused;
    focus = Evaluate(pos, sig, nullptr, nullptr, nullptr);
    return kOk;
}

// Samples while the drive moves: a fast pass over the whole range finds the peak, a slower one
// around it refines it. The outputs stopped and fellBack both come with kOk, so the caller must
// check them before using focus.
HResult AutofocusController::ContinuousSearch(const Drive& d, Source& s, double base, double h, double& focus,
                                              bool& stopped, bool& fellBack) {
    Trace("cont.mode", kNone, kNone, true);
    double speed = 100;
    // A first speed request shows whether the drive accepts speeds. If not, mode itself is set to
    // 0, so Evaluate and later searches also treat the drive as stepwise.
    if (Failed(d.ctl->SetSpeed(d.index, &speed, 0, 0))) {
        mode = 0;
        fellBack = true;
        return kOk;
    }
    Trace("check speed", kNone, kNone, true);
    speed = 100;
    d.ctl->SetSpeed(d.index, &speed, 0, 1);
    // Ten rounds of position and signal are timed, as in the sweep. t is their total in
    // milliseconds, held at 1 or more so that the division below stays bounded.
    const std::uint64_t t0 = os::CurrentClock().Microseconds();
    for (int i = 0; i < 10; ++i) {
        bool busy = false;
        Position(d, &busy);
        double v = 0;
        if (!ReadSignal(s, v)) {
            stopped = true;
            return kOk;
        }
    }
    const double t = std::max(1.0, static_cast<double>(os::CurrentClock().Microseconds() - t0) / 1000.0);
    // Ties the speed to the sampling rate. With h 0.5 and t 50, one sample takes 5 ms and v is 0.5
    // * 5000 / 50 = 50; counted per second, that is 0.25 of travel per sample, half of h.
    const double v = std::fabs(h) * 5000 / t;

    std::vector<double> pos, sig;
    HResult refused = kFail; // the drive's answer when it refused the sweep
    // Samples the signal while the drive runs to `to`; false when the drive refused the move or
    // never came to rest.
    auto sweep = [&](double to) -> bool {
        if (const HResult moved = MoveTo(d, to, false); Failed(moved)) {
            refused = moved;
            return false;
        }
        const std::uint64_t end = NowMs() + kMoveBoundMs;
        bool busy = false;
        // One position is taken before the loop and one after each signal, so sig[i] was read
        // between pos[i] and pos[i + 1] and pos is one entry longer.
        pos.push_back(Position(d, &busy) - base);
        // An unreadable height ends the sweep as failed; refused still holds kFail then, which
        // becomes the search's answer.
        if (!std::isfinite(pos.back())) return false;
        while (busy) {
            double value = 0;
            if (!ReadSignal(s, value)) {
                stopped = true;
                return true;
            }
            sig.push_back(value);
            pos.push_back(Position(d, &busy) - base);
            if (!std::isfinite(pos.back())) return false;
            if (NowMs() >= end || pos.size() > kMaxSamples) return false;
        }
        return true;
    };
    // The sensor is given 0 for the first pass and the peak found for the second, as the peak is
    // unknown until the first has been evaluated.
    if (s.reflection) {
        double zero = 0;
        s.reflection->SetKf(static_cast<Word>(s.index), reinterpret_cast<Word>(&zero), 1, 0);
    }
    Trace("from", param[0]);
    if (const HResult moved = MoveTo(d, base + param[0], true); Failed(moved)) return moved;
    // The first pass runs at four times the refinement speed, and so with samples about four times
    // as far apart.
    speed = 4 * v;
    d.ctl->SetSpeed(d.index, &speed, 0, 0);
    Trace("to", param[1]);
    if (!sweep(base + param[1])) return refused;
    Trace("fin");
    if (stopped) return kOk;
    double maximum = 0, lower = 0, upper = 0;
    focus = Evaluate(pos, sig, &maximum, &lower, &upper);
    secondPass_ = true;
    if (lower == upper) upper += 0.5;
    lower -= 0.5;
    // The margin of 0.5 may reach past the start of the scan; the second pass does not begin below
    // it.
    if (lower < param[0]) lower = param[0];
    if (s.reflection) {
        double value = maximum;
        s.reflection->SetKf(static_cast<Word>(s.index), reinterpret_cast<Word>(&value), 1, 0);
    }
    // The way back to the start of the second pass takes no samples, so it runs at speed 100
    // before the slow speed is set.
    speed = 100;
    d.ctl->SetSpeed(d.index, &speed, 0, 1);
    Trace("from2", lower);
    if (const HResult moved = MoveTo(d, base + lower, true); Failed(moved)) return moved;
    speed = v;
    d.ctl->SetSpeed(d.index, &speed, 0, 0);
    Trace("to2", upper);
    pos.clear();
    sig.clear();
    if (!sweep(base + upper)) return refused;
    Trace("fin2");
    if (stopped) return kOk;
    focus = Evaluate(pos, sig, nullptr, nullptr, nullptr);
    return kOk;
}

// The arguments select the job: no channels and no targets record the origin, a target of
// kNoOrigin drives back to it, and anything else asks for a search, with targets[0] as an offset
// to the focus. Exceptions become kFail.
HResult AutofocusController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        Trace("");
        if (count != 1) return kFail;
        // One channel, and an offset within its range: the offset is added to the focus found
        // and the drive sent there, so one that is no number would send the drive to nan.
        if (channels && channels[0] != 0) return kFail;
        // The negated test also refuses an offset that is no number. kNoOrigin passes through here
        // too, so it has to lie within kRange for the way back to work.
        if (targets && !(std::fabs(targets[0]) <= kRange)) return kFail;
        Drive d;
        if (!FindDrive(d)) {
            if (!targets) return kOk; // nothing asked for (the origin request of Calibrate)
            if (targets[0] == kNoOrigin) return kFail;
            // Without a focus drive the operator is asked to focus by hand; confirming counts as
            // success and cancelling as failure.
            const std::string text = sdk::Translate("Set focus", "Commander.Acquisition(0)");
            return ui::PromptService::messageBox(nullptr, text, "Autofocus", ui::MB_OKCANCEL) == ui::IDOK
                       ? kOk
                       : kFail;
        }
        if (targets && targets[0] == kNoOrigin) {
            // Without a recorded origin there is nowhere to return to, and this counts as done.
            if (origin_ == kNoOrigin) return kOk;
            Trace("back", origin_);
            Trace("js on", kNone, kNone, true);
            Unheeded(K(), d.ctl->Calibrate(d.index, 1, 12),
                     "the joystick's release; the way back answers for itself");
            Position(d);
            const HResult arrived = MoveTo(d, origin_, true);
            // The origin is forgotten even if the drive did not arrive, so the next request takes
            // a new one from where the drive then stands.
            origin_ = kNoOrigin;
            ClearFocusMemory();
            return arrived;
        }
        // The origin is taken once and kept over repeated searches, so each scan covers the same
        // range around it until a return request clears it.
        if (origin_ == kNoOrigin) {
            origin_ = Position(d);
            // No search starts from a height that could not be read: there would be no way back.
            if (!std::isfinite(origin_)) {
                origin_ = kNoOrigin;
                return kFail;
            }
            Trace("org", origin_);
        }
        if (!channels && !targets) return kOk;
        // Three answers are told apart: 0 means search, 1 means a stored height was reused and the
        // work is done, and a failure is passed on.
        if (const HResult memory = CheckFocusMemory(d); memory != kOk)
            return Failed(memory) ? memory : kOk; // reused, or the drive did not get to it
        if (os::IEquals(d.name, "Pifoc") && sensor == 0) {
            IQorObject* af = nullptr;
            std::int32_t afIndex = 0;
            if (FindMotor("AF pifoc", 0, &af, &afIndex)) {
                const double offset = targets ? targets[0] : 0.0;
                // The unit's own search: its refusal is the answer, and no focus is kept.
                if (const HResult hr = static_cast<IQorController*>(af)->Go(&afIndex, &offset, 1); Failed(hr))
                    return hr;
                StoreFocusMemory(0.0);
                return kOk;
            }
        }
        // Start, end and step come from the settings file: a range that is no finite number, or a
        // step that is no number, gives no scan (the drive would be sent to nan or infinity).
        if (param[2] == 0 || param[1] == param[0] || !std::isfinite(param[0]) || !std::isfinite(param[1]) ||
            std::isnan(param[2]))
            return kFail;
        const int n = ScanPoints(param[0], param[1], param[2]);
        // The spacing is derived from the number of points instead of param[2], so that the scan
        // meets both ends exactly: from -10 to 10 with 9 points it is 2.5. It is negative when the
        // end lies below the start.
        const double h = (param[1] - param[0]) / (n - 1);
        Trace(os::Format("%g %g %s", param[0], param[1], mode == 1 ? "cont" : "step").c_str(), h);
        Source s;
        // Sensor 0 reads the motor "Reflection" and sensor 1 the detector. Its preparation comes
        // before the joystick is locked, so a failure here leaves the drive unchanged.
        if (sensor == 0) {
            IQorObject* r = nullptr;
            const HResult hr = K()->GetMotorPosition("Reflection", nullptr, nullptr, nullptr, 0, nullptr, &r,
                                                     &s.index, nullptr, 0, nullptr);
            if (Failed(hr)) return hr;
            if (!r) return kFail;
            s.reflection = static_cast<IQorController*>(r);
        } else if (sensor == 1) {
            const HResult hr = PrepareRaman(s);
            if (Failed(hr)) return hr;
        } else {
            return kFail;
        }
        const double base = origin_;
        Trace("js off", kNone, kNone, true);
        Unheeded(K(), d.ctl->Calibrate(d.index, 1, 13),
                 "the joystick's lock; each focus move answers for itself");
        SetStopBit(true);
        secondPass_ = false;
        double focus = 0;
        bool stopped = false, fellBack = false;
        HResult hr = kOk;
        if (mode == 1) hr = ContinuousSearch(d, s, base, h, focus, stopped, fellBack);
        // A drive that refused the speed setting gets the stepwise search in the same call, with
        // the n and h computed above.
        if (mode != 1 || fellBack) hr = StepSearch(d, s, base, h, n, focus, stopped);
        if (Failed(hr)) {
            SetStopBit(false);
            return hr;
        }
        double a = base + focus;
        if (targets) a += targets[0];
        if (!stopped) {
            Trace("focus", a - base);
            double approach = 0;
            Position(d, nullptr, &approach);
            HResult moved = kOk;
            // A drive that names an approach distance reaches the focus from the side the scan
            // came from. For a focus of 5 and an approach of 2, a rising scan goes to 3 and then
            // 5, a falling one to 7 and then 5.
            if (approach != 0) {
                approach = std::fabs(approach) * (param[1] > param[0] ? 1 : -1);
                moved = MoveTo(d, a - approach, true);
            }
            if (Succeeded(moved)) moved = MoveTo(d, a, true);
            if (Failed(moved)) {
                SetStopBit(false);
                return moved;
            }
            Trace("ok", kNone, kNone, true);
        }
        // The stored height is absolute and includes the offset, so a later reuse can move to it
        // without knowing the origin.
        StoreFocusMemory(a);
        SetStopBit(false);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// ---- focus memory ---------------------------------------------------------------------------

HResult AutofocusController::CheckFocusMemory(const Drive& d) {
    // Returns 0 when a search is due, 1 when it can be skipped, or the error of a failed move.
    // With spacing and timing both off, nothing is remembered.
    if (!(spacing > 0 || timing > 0)) return 0;
    const os::Tick now = os::GetTickCount();
    // Compares by the signed difference of the ticks, so the order holds when the counter wraps
    // round to 0.
    auto later = [](os::Tick a, os::Tick b) { return os::TickDiff(a, b) > 0; };
    // By time alone, a search is skipped until timing seconds have passed: with timing 30 and the
    // last one at tick 10000, calls up to tick 40000 return 1.
    if (spacing <= 0) {
        if (lastSearch_ && !later(now, lastSearch_ + static_cast<os::Tick>(timing * 1000))) return 1;
        // 0 in lastSearch_ means that there has been no search, so a tick count of exactly 0 is
        // kept as 1.
        lastSearch_ = now ? now : 1;
        return 0;
    }
    double x = MotorValue("X"), y = MotorValue("Y");
    savedX_ = x, savedY_ = y;
    movedAside_ = false;
    Trace("xy:", x, y);
    bool reuse = true;
    if (!lastSearch_) {
        records_.clear();
        reuse = false;
    } else if (timing > 0 && later(now, lastSearch_ + static_cast<os::Tick>(timing * 1000))) {
        reuse = false;
    }
    if (reuse) {
        // A record is four numbers: x, y, height and tick. The newest is looked at first, and both
        // axes must lie within spacing and the record's own age within timing.
        for (std::size_t r = records_.size() / 4; r-- > 0;) {
            const double* rec = &records_[r * 4];
            if (std::fabs(rec[0] - x) > spacing || std::fabs(rec[1] - y) > spacing) continue;
            if (timing > 0 && later(now, static_cast<os::Tick>(
                                             static_cast<std::uint64_t>(std::trunc(timing * 1000 + rec[3])))))
                continue;
            const double height = rec[2];
            if (Position(d) != height) {
                Trace("goz", height);
                if (const HResult moved = MoveTo(d, height, true); Failed(moved)) return moved;
            }
            return 1;
        }
        if (!records_.empty()) {
            // With no record near enough, the stage moves away from the first record by spacing
            // less 0.1, at least 0.1. With spacing 5, that record at x 0 and the stage at 10, the
            // search runs at 14.9; an equal coordinate stays.
            const double l = std::max(spacing - 0.1, 0.1);
            if (x > records_[0])
                x += l;
            else if (x < records_[0])
                x -= l;
            if (y > records_[1])
                y += l;
            else if (y < records_[1])
                y -= l;
            movedAside_ = true;
            Trace("goxy", x, y);
            if (const HResult moved = MoveStageXY(x, y); Failed(moved)) return moved;
        }
    }
    // The record holds the place where the search will run, with height 0 until StoreFocusMemory
    // fills it in.
    records_.insert(records_.end(), {x, y, 0.0, static_cast<double>(now)});
    lastSearch_ = now ? now : 1;
    return 0;
}

// Completes the last record with the height and the time of the finished search, so that timing
// counts from its end. When spacing is off there are no records, and just the time is kept.
void AutofocusController::StoreFocusMemory(double height) {
    if (!(spacing > 0 || timing > 0)) return;
    const os::Tick now = os::GetTickCount();
    if (!records_.empty()) {
        Trace("afz:", height);
        records_[records_.size() - 2] = height;
        records_[records_.size() - 1] = static_cast<double>(now);
        // CheckFocusMemory moved the stage aside for this search; it returns to the place where
        // the operator had it.
        if (movedAside_) {
            Unheeded(K(), MoveStageXY(savedX_, savedY_), "the stage's way back, told by the kernel");
            Trace("r_xy", savedX_, savedY_);
        }
    }
    lastSearch_ = now ? now : 1;
}

// Zeroing lastSearch_ makes the next check start from an empty list and search again, whatever
// timing says.
void AutofocusController::ClearFocusMemory() {
    records_.clear();
    movedAside_ = false;
    lastSearch_ = 0;
}

HResult AutofocusController::MoveStageXY(double x, double y) {
    IQorObject* ctl = nullptr;
    std::int32_t index = 0;
    const double cy = MotorValue("Y", &ctl, &index);
    HResult moved = kOk;
    // Moves both axes in one kernel call if Y has to change, otherwise X alone. ctl and index then
    // name the motor to wait for: Y's after a joint move, X's after a single one.
    if (y != cy) {
        moved =
            K()->MoveMotors("X", x, nullptr, "Y", y, nullptr, nullptr, 0, nullptr, 0x41 | MOVE_HISTORY, 0);
    } else {
        // Cleared first so that a failed lookup of X leaves no controller to wait on instead of
        // Y's.
        ctl = nullptr;
        MotorValue("X", &ctl, &index);
        moved = K()->MoveMotor("X", x, nullptr, 0x41 | MOVE_HISTORY, 0);
    }
    if (Failed(moved)) return moved;
    if (ctl) WaitNotBusy(static_cast<IQorController*>(ctl), index);
    return kOk;
}

} // namespace qor::autofocus
