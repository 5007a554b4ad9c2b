// Automatic calibration and validation of the spectrograph, and acquisition templates, through
// the control. The measuring is done by the script launcher's auto-calibration recorder in an
// acquisition process; the control starts its runs, polls them, checks and applies the new
// coefficients, keeps the result tables and writes the calibration and validation logs.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "control.h"
#include "qor/calibration/log.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"

namespace qor::automation {

namespace {

constexpr const char* kRecorder = "Recoder.VBSAutoLinearity";
constexpr const char* kSuccess = "AutoCalibration successfully done. Parameters have been updated.";
constexpr const char* kAborted = "AutoCalibration aborted by user.";
// Ten lasers by ten gratings in the result tables; Template also uses it as the upper limit when
// it scans the custom template list.
constexpr int kTableSize = 100;

// The result is cut at 511 characters, which a long path can reach. The arguments go straight to
// snprintf, so strings have to be passed as char pointers and the types must match the format.
std::string Format(const char* format, auto... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// A controller channel found by motor name.
struct Motor {
    IQorController* controller = nullptr;
    std::int32_t channel = 0;
    std::int32_t position = 0; // position index of indexed motors
    // Lets callers write if (Motor m = FindMotor(...)). A channel of 0 is valid, so the controller
    // pointer alone decides.
    explicit operator bool() const { return controller != nullptr; }
};

// One kernel call gives controller, channel and position index. If it fails or names no
// controller, the returned Motor tests false and its other members are not to be used.
Motor FindMotor(IHostKernel* k, const char* name) {
    Motor m;
    IQorObject* c = nullptr;
    if (Succeeded(k->GetMotorPosition(name, nullptr, nullptr, &m.position, 0, nullptr, &c, &m.channel,
                                      nullptr, 0, nullptr)) &&
        c)
        m.controller = static_cast<IQorController*>(c);
    return m;
}

// The coefficient pair of a grating (false when the controller gives fewer than two values).
bool ReadPair(const Motor& spectro, std::int32_t grating, double pair[2]) {
    double* values = nullptr;
    std::int32_t count = 0;
    // The controller hands back a pointer to its coefficients and their count through
    // integer-typed arguments. The values are copied out below, so the caller's pair does not
    // change when WritePair later sets new ones.
    if (Failed(spectro.controller->GetKf(static_cast<Word>(spectro.channel), reinterpret_cast<Word>(&values),
                                         reinterpret_cast<Word>(&count), reinterpret_cast<Word>(&grating))) ||
        !values || count < 2)
        return false;
    pair[0] = values[0], pair[1] = values[1];
    return true;
}

void WritePair(const Motor& spectro, std::int32_t grating, const double pair[2]) {
    // SetKf takes the address as a plain integer, which drops the const; the local copy keeps the
    // caller's pair out of its reach.
    double copy[2] = {pair[0], pair[1]};
    spectro.controller->SetKf(static_cast<Word>(spectro.channel), reinterpret_cast<Word>(copy), 2,
                              reinterpret_cast<Word>(&grating));
}

// The value of the current position of a motor (grooves of the grating): its step, converted.
double CurrentValue(const Motor& m) {
    // Works in two stages, motor step first and then the controller's conversion of it. An
    // unreadable step gives 0, which the caller cannot tell from a real 0.
    double step = 0, value = 0;
    std::uint32_t status = 0;
    if (Failed(m.controller->GetStep(&m.channel, &step, &status, 1, nullptr, nullptr))) return 0;
    m.controller->StepToValue(m.channel, step, &value);
    return value;
}

// Answers 0 both for a failed lookup and for a position whose value is 0; a caller that has to
// tell them apart passes found.
double IndexValue(IHostKernel* k, const char* motor, std::int32_t index, bool* found = nullptr) {
    Motor m = FindMotor(k, motor);
    double v = 0;
    const bool ok = m && Succeeded(m.controller->IndexToValue(m.channel, index, &v));
    if (found) *found = ok;
    return ok ? v : 0;
}

// The program's root folder as the kernel names it, or `fallback`.
std::string RootFolder(IHostKernel* k, const char* fallback) {
    const char* text = nullptr;
    // An empty name counts as no name, so with a non-empty fallback the result has at least one
    // character. Template relies on that when it looks at the last one.
    if (Succeeded(k->GetStatus(STATUS_MODE, nullptr, nullptr, &text)) && text && *text) return text;
    return fallback;
}

std::string UserName(IHostKernel* k) {
    const char* user = nullptr;
    k->GetUserInfo(&user, nullptr, nullptr, 0);
    return user ? user : "";
}

// "year-month-day hour:minute" in local time, without leading zeros.
std::string LocalStamp() {
    const std::tm t = os::LocalTimeNow();
    return Format("%i-%i-%i %i:%i", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

std::string TwoDigits(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// Appends one line to the validation log; the header goes first when this call creates the
// file. Every text field is cleaned as the logs clean their status, so each line keeps its
// seven fields. A log that cannot be written is the calling script's error.
void AppendValidationLog(IHostKernel* k, double grating, double laser, const std::string& file,
                         const std::string& status) {
    const std::string path = os::JoinPath(
        os::NativePath(RootFolder(k, calibration::kCalibrationLogDefaultFolder.data())), "ValidationLog.csv");
    // The log line is stamped in UTC, while the result tables use the local time of LocalStamp.
    const std::int64_t ms = os::UtcMillisecondsNow();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // Integer division rounds toward zero, so times before 1970 need one second less: -1500 ms
    // gives -1 and is corrected to -2.
    if (ms < 0 && ms % 1000) --seconds;
    std::tm t{};
    gmtime_r(&seconds, &t);
    // The fields have to stay in the order of the header below. The grating is cut to a whole
    // number, and %g writes the laser without trailing zeros.
    std::string text = "[" + std::to_string(t.tm_year + 1900) + "/" + std::to_string(t.tm_mon + 1) + "/" +
                       std::to_string(t.tm_mday) + "  " + TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) +
                       ":" + TwoDigits(t.tm_sec) + "]," + calibration::CleanLogField(UserName(k)) +
                       ",AutoValidation," + std::to_string(static_cast<int>(grating)) + "," +
                       Format("%g", laser) + "," + calibration::CleanLogField(file) + "," +
                       calibration::CleanLogField(status) + "\r\n";
    os::AppendOptions options;
    options.create = true;
    options.header = "Date_Time,Operator,Method,Grating,Laser,FileName,Status\r\n";
    // Throwing ends the calling frame's work and gives the script the path and the system's
    // reason.
    if (const std::error_code ec = os::AppendToFile(path, text, options))
        throw MethodError{calibration::LogWriteErrorText(path, ec), -1};
}

// A name from a script made safe to join to a folder: separators, drive marks and control
// characters become '_', and ".." is dropped, so the file stays in its folder.
std::string SafeName(std::string name) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, fall
    // below 0x20 and be replaced, which would ruin accented letters.
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // Repeated until no pair is left, so longer runs of dots go too: "a....b" becomes "a..b" and
    // then "ab". Separators were replaced first, so "..\x" ends as "_x".
    for (std::size_t at; (at = name.find("..")) != std::string::npos;)
        name.erase(at, 2);
    return name;
}

// These names have one file for all users, directly in the Templates folder; other names go to a
// folder of the current user. Template also replaces existing files of these names in modes 1 and
// 7.
bool SharedTemplate(const std::string& name) {
    for (const char* shared : {"Default", "CalibrationTemplate", "TemporaryTemplate", "CurrentTemplate"})
        if (os::IEquals(name, shared)) return true;
    return false;
}

// Ties a script's field name to the number the template commander knows it by. isDouble decides
// whether the address of a double or of a 32-bit integer is passed, so a wrong entry would have
// the value read or written with the wrong size.
struct TemplateField {
    const char* name;
    std::int32_t index;
    bool isDouble;
};
// The second column is the commander's number, not the position in this list, and it has gaps: 12,
// 16 to 18, 20 and 23 have no name here. A new entry needs its own number, wherever it is put.
constexpr TemplateField kTemplateFields[] = {
    {"Laser", 0, false},
    {"Filter", 1, false},
    {"Grating", 2, false},
    {"RamanPolarizer", 3, false},
    {"LaserPolarizer", 4, false},
    {"Hole", 5, true},
    {"Slit", 6, true},
    {"CentralPosition", 7, true},
    {"PositionFrom", 8, true},
    {"PositionTo", 9, true},
    {"Expo", 10, true},
    {"Accum", 11, false},
    {"Spike", 13, false},
    {"AutoExposure", 14, false},
    {"AutoFocus", 15, false},
    {"Objective", 19, false},
    {"AutoExposureMin", 21, true},
    {"AutoExposureMax", 22, true},
    {"ExtendedRange", 24, false},
};

// Null for an unknown name; Template then leaves Value alone and answers 0.
const TemplateField* FindField(const std::string& name) {
    for (const TemplateField& f : kTemplateFields)
        if (os::IEquals(name, f.name)) return &f;
    return nullptr;
}

} // namespace

// ---- runs ---------------------------------------------------------------------------------------

namespace {
struct RunSettings {
    // Set for runs started by AutoCalibrationEx. StartRun then also writes the recorder's extra
    // parameters and accepts more modes.
    bool ex = false;
    LONG mode = 0;
    // AutoCalibration fills in nothing but the mode, so these defaults are what its runs use;
    // zeroExpo and density reach the recorder in both variants.
    double zeroExpo = 1.0, bandExpo = 0, density = -1.0, testBand = 0;
    LONG spike = 0;
};
} // namespace

// Sets up the recorder and starts an acquisition process on it, answering 0 once started and -1
// otherwise. It does not wait for the measurement: the script follows the run through PollRun.
static LONG StartRun(CQorActiveXCtrl& c, const RunSettings& s, VARIANT* status) {
    return c.Framed("AutoCalibration", -1, [&](LONG& r) {
        IHostKernel* k = c.K();
        IQorObject* process = nullptr;
        if (Failed(k->CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr,
                                   nullptr, nullptr)) ||
            !process)
            return;
        IQorObject* rec = c.Find(kRecorder);
        auto* optimized = c.Param<std::uint32_t>(rec, "Optimized", PARAM_UINT32);
        auto* test = c.Param<std::uint32_t>(rec, "CurrentTest", PARAM_UINT32);
        auto* statusNum = c.Param<std::int32_t>(rec, "StatusNum", PARAM_INT32);
        auto* expo = c.Param<double>(rec, "ExpoTime", PARAM_DOUBLE);
        auto* density = c.Param<double>(rec, "DensityFilter", PARAM_DOUBLE);
        // These six are required. The extra parameters written further down are optional, and one
        // that is missing is skipped.
        if (!rec || !optimized || !test || !statusNum || !expo || !density) {
            // The process exists by now but has not been started, so it is destroyed before the
            // error leaves the frame.
            k->DestroyObject(process);
            throw MethodError{"AutoCalibration recorder not loaded", -1};
        }
        if (!s.ex) {
            *test = s.mode == 2 ? 1 : 0;
        } else {
            // A cancel request from an earlier mode 4 call may still be set and would apply to the
            // new run.
            if (auto* cancel = c.Param<std::uint32_t>(rec, "CancelAutoCalibration", PARAM_UINT32))
                *cancel = 0;
            *test = s.mode == 0 ? 0 : s.mode == 2 ? 1 : 2;
            // Mode 5 differs from mode 3 in this alone: both run test 2, but 5 stores 0 here.
            if (auto* back = c.Param<std::uint32_t>(rec, "ReturnToSwitch", PARAM_UINT32))
                *back = s.mode == 5 ? 0 : 1;
            if (auto* p = c.Param<double>(rec, "BandExpoTime", PARAM_DOUBLE)) *p = s.bandExpo;
            if (auto* p = c.Param<std::uint32_t>(rec, "SpikeFilter", PARAM_UINT32))
                *p = static_cast<std::uint32_t>(s.spike);
            if (auto* p = c.Param<double>(rec, "TestBand", PARAM_DOUBLE)) *p = s.testBand;
        }
        *statusNum = -5;
        *optimized = 0;
        *expo = s.zeroExpo;
        *density = s.density;
        // Comes after the parameters are written. With Optimized at 0 and StatusNum at -5, a poll
        // made before the run has produced anything cannot take the previous run's coefficients
        // for new ones.
        static_cast<IQorProcess*>(process)->Start(0, 0, rec, 0, 0, 0);
        if (status) PutBstr(status, "Starting AutoCalibration");
        r = 0;
    });
}

// One poll of a run (see AutoCalibration): the status, and new coefficients checked and applied.
static LONG PollRun(CQorActiveXCtrl& c, bool ex, bool confirm, VARIANT* status) {
    // Declared outside the frame because the user is asked, and the status stored, after the frame
    // has ended.
    std::string text, question;
    bool ask = false, statusOne = false;
    double newPair[2] = {}, current[2] = {};
    std::int32_t grating = 0;
    LONG result = c.Framed("AutoCalibration", -1, [&](LONG& r) {
        IHostKernel* k = c.K();
        IQorObject* rec = c.Find(kRecorder);
        auto* optimized = c.Param<std::uint32_t>(rec, "Optimized", PARAM_UINT32);
        auto* test = c.Param<std::uint32_t>(rec, "CurrentTest", PARAM_UINT32);
        auto* values = c.Param<double>(rec, "OptimValues", PARAM_DOUBLE);
        auto* statusNum = c.Param<std::int32_t>(rec, "StatusNum", PARAM_INT32);
        auto* statusString = c.Param<std::string>(rec, "StatusString", PARAM_STRING);
        auto* tolerance = c.Param<std::uint32_t>(rec, "Tolerance", PARAM_UINT32);
        auto* testBand = c.Param<double>(rec, "TestBand", PARAM_DOUBLE);
        if (!optimized || !test || !values || !statusNum || !statusString || !tolerance || (ex && !testBand))
            throw MethodError{"AutoCalibration recorder not loaded", -1};
        // The recorder's state is copied before the idle pass below, since the run may go on and
        // change it during the pass. This poll therefore judges one consistent set, and later
        // changes wait for the next poll.
        r = *statusNum;
        statusOne = *statusNum == 1;
        text = *statusString;
        const bool newValues = *optimized == 1;
        const std::uint32_t tol = *tolerance, kind = *test;
        newPair[0] = values[0], newPair[1] = values[1];
        // TestBand is required for the extended variant alone, so the pointer may be null here.
        const double band = ex ? *testBand : 0;
        {
            // One idle pass of the own kernel lets the run go on.
            const std::uint32_t held =
                c.Lock() && c.Lock()->IsOwnedByCurrentThread() ? c.Lock()->ReleaseAll() : 0;
            // The control's lock is given up completely for the pass if this thread holds it, and
            // taken back afterwards to the same depth.
            c.IdlePass();
            if (held) c.Lock()->Restore(held);
        }
        // Without new coefficients the poll ends here and answers the recorder's StatusNum with
        // its text.
        if (!newValues) return;
        r = 0;
        Motor gratingMotor = FindMotor(k, "Grating");
        // The coefficients are kept per grating, so the position index of the grating motor
        // selects the pair to compare and replace.
        grating = gratingMotor.position;
        Motor spectro = FindMotor(k, "Spectro");
        if (!spectro || !ReadPair(spectro, grating, current)) return;
        const double grooves = gratingMotor ? CurrentValue(gratingMotor) : 0;
        if (!ex) {
            // The change against the limit, both unrounded: a whole-number rounding would let
            // every Koeff near 1 pass.
            const auto tooFar = [&](int i) {
                // The tolerance is a percentage of the current value. With Koeff 1.0 and tolerance
                // 5 the limit is 0.05: a new value of 1.04 passes, 1.06 does not. The absolute
                // value on the right is needed for negative offsets.
                return std::fabs(current[i] - newPair[i]) > std::fabs(current[i] * tol / 100.0);
            };
            // Koeff is judged for test 0 only; with another test just the offset can fail here.
            const bool koeff = kind == 0 && tooFar(0), offset = tooFar(1);
            if (koeff || offset) {
                // Answers 1 for Koeff, 2 for Offset and 3 for both. The return below leaves the
                // frame before anything is written or asked.
                r = koeff && offset ? 3 : koeff ? 1 : 2;
                text =
                    r == 1
                        ? Format("AutoCalibration failed. Koeff is too far from the original value. (%g/%g)",
                                 newPair[0], current[0])
                    : r == 2
                        ? Format("AutoCalibration failed. Offset is too far from the original value.(%g/%g)",
                                 newPair[1], current[1])
                        : Format(
                              "AutoCalibration failed. Both Koeff and Offset are too far from the original "
                              "values. (%g/%g) (%g/%g)",
                              newPair[0], current[0], newPair[1], current[1]);
                return;
            }
        } else if (auto* sp = static_cast<IQorSpectrometer*>(c.Find("Spectrometer"))) {
            // The extended variant judges the change by its effect on the detector: how many
            // pixels the test band would move. If the spectrometer, detector or zone cannot be
            // had, this check is passed over.
            IQorObject* detector = nullptr;
            std::int32_t areaCount = 0;
            const std::uint32_t* zones = nullptr;
            if (Succeeded(sp->GetDetector(&detector, &zones, &areaCount, 0, nullptr)) && detector && zones &&
                areaCount > 0) {
                const auto first = static_cast<std::int32_t>(zones[0]),
                           last = static_cast<std::int32_t>(zones[1]);
                // The zone may run in either direction, hence the absolute difference here and the
                // min and max passed to Calibrate.
                const std::int32_t pixels = std::abs(last - first);
                double bandNm = band;
                k->ConvertUnit(&bandNm, "1/cm", 1, 1, 0, 0, "nm");
                // Starts out equal to the band, so if the pair cannot be read below the shift
                // comes out as 0.
                double corrected = bandNm;
                {
                    // This block closes before the axis is computed, so the destructor has put the
                    // old pair back by the time Calibrate runs.
                    double before[2] = {};
                    if (ReadPair(spectro, grating, before)) {
                        // The new pair is in force only for this conversion; the pair read
                        // goes back on every path.
                        struct Restore {
                            const Motor& m;
                            std::int32_t g;
                            double* pair;
                            ~Restore() { WritePair(m, g, pair); }
                        } restore{spectro, grating, before};
                        double step = 0;
                        // The step is worked out with the old pair and converted back with the new
                        // one. The result is the wavelength the new coefficients give to the place
                        // where the old ones put the band. Swapping this line with the next would
                        // return the band itself, give or take rounding.
                        spectro.controller->ValueToStep(spectro.channel, &step, bandNm);
                        WritePair(spectro, grating, newPair);
                        spectro.controller->StepToValue(spectro.channel, step, &corrected);
                    }
                }
                // Limits the size of the axis to 16777216 pixels plus one; a zone outside the
                // limits is not checked. The extra element is there because both end pixels count.
                if (pixels > 0 && pixels <= (1 << 24)) {
                    std::vector<float> axis(static_cast<std::size_t>(pixels) + 1);
                    sp->Calibrate(axis.data(), static_cast<std::int32_t>(axis.size()), std::min(first, last),
                                  std::max(first, last), &bandNm, detector, 0, nullptr, 0);
                    std::size_t atCorrected = 0, atBand = 0;
                    // An axis that starts below the corrected value is scanned upward, keeping the
                    // last element not above the target: in 300, 400, 500 the value 420 gives
                    // index 1. Otherwise the scan runs from the end: in 500, 400, 300 the value
                    // 350 gives index 2. That loop stops at 1 because the index is unsigned; 0 is
                    // the preset answer.
                    if (axis[0] < corrected) {
                        for (std::size_t i = 0; i < axis.size(); ++i) {
                            if (axis[i] <= corrected) atCorrected = i;
                            if (axis[i] <= bandNm) atBand = i;
                        }
                    } else {
                        for (std::size_t i = axis.size() - 1; i >= 1; --i) {
                            if (axis[i] <= corrected) atCorrected = i;
                            if (axis[i] <= bandNm) atBand = i;
                        }
                    }
                    // The smaller index is subtracted from the larger, since an unsigned
                    // difference would wrap around.
                    const auto shift = static_cast<std::int32_t>(atCorrected > atBand ? atCorrected - atBand
                                                                                      : atBand - atCorrected);
                    // Widened to 64 bits so that a large unsigned tolerance is not compared as a
                    // negative number. With a tolerance of 3, indices 512 and 516 give a shift of
                    // 4 and the run is refused.
                    if (static_cast<std::int64_t>(tol) < shift) {
                        r = 4;
                        text = Format(
                            "AutoCalibration failed. Shift is too high at %g cm-1. (peak pos : %g/%g "
                            "(%g), %i pixels, Tolerance = %i pixels)",
                            band, axis[atBand], axis[atCorrected], corrected, shift, static_cast<int>(tol));
                        return;
                    }
                }
            }
        }
        question = Format("Grating : %g (%i)\nAdjust Offset from %g to %g\nAdjust Koeff from %g to %g\nApply "
                          "these changes ?",
                          grooves, grating, current[1], newPair[1], current[0], newPair[0]);
        // The question is only noted here. The message box opens after the frame has ended, so the
        // frame is not held while the user thinks.
        if (confirm) {
            ask = true;
        } else {
            WritePair(spectro, grating, newPair);
            text = kSuccess;
        }
    });
    if (ask) {
        LONG answer = 0;
        // AllocBstr allocates, so the string is freed as soon as the box has closed.
        BSTR q = com::AllocBstr(question);
        c.Message(q, 12, &answer);
        SysFreeString(q);
        // Only 1 counts as consent. Any other answer, including the preset 0, leaves the
        // controller's coefficients as they were.
        if (answer == 1) {
            // A frame of its own, with the motor looked up again: the first frame ended before the
            // box opened, and its controller pointer is not carried across.
            c.Framed("AutoCalibration", 0, [&](LONG&) {
                if (Motor spectro = FindMotor(c.K(), "Spectro")) WritePair(spectro, grating, newPair);
            });
            text = kSuccess;
        } else {
            text = kAborted;
        }
    }
    // A StatusNum of 1 is passed on as 4, because 1 among the answers of this call stands for a
    // refused Koeff. A result of -1 keeps its meaning and leaves Status untouched.
    if (statusOne && result != -1) result = 4;
    if (status && result != -1) PutBstr(status, text);
    return result;
}

// Modes 0 and 2 start a run and 1 polls it. Mode 11 polls and asks the user before applying new
// coefficients, while 1 applies them directly. The ten comes off above 10 only, so 10 itself is
// answered with -1.
HRESULT CQorActiveXCtrl::AutoCalibration(LONG Mode, VARIANT* Status, LONG* pResult) {
    const bool confirm = Mode > 10;
    if (confirm) Mode -= 10;
    if (Mode == 0 || Mode == 2) {
        RunSettings s;
        s.mode = Mode;
        *pResult = StartRun(*this, s, Status);
    } else if (Mode == 1) {
        *pResult = PollRun(*this, false, confirm, Status);
    } else {
        *pResult = -1;
    }
    return S_OK;
}

// Modes 0, 2, 3 and 5 start a run, 1 polls it and 4 cancels it. The poll checks the pixel shift at
// TestBand instead of the percentage used by AutoCalibration. As there, adding 10 to a polling
// mode asks the user first.
HRESULT CQorActiveXCtrl::AutoCalibrationEx(LONG Mode, VARIANT* Status, double ZeroExpoTime,
                                           double BandExpoTime, double DensityFilter, double TestBand,
                                           LONG SpikeRemoving, LONG* pResult) {
    const bool confirm = Mode > 10;
    if (confirm) Mode -= 10;
    if (Mode == 0 || Mode == 2 || Mode == 3 || Mode == 5) {
        // Filled by position, so the order has to follow the members of RunSettings; most of them
        // are doubles, and a swap would compile without a word.
        RunSettings s{true, Mode, ZeroExpoTime, BandExpoTime, DensityFilter, TestBand, SpikeRemoving};
        *pResult = StartRun(*this, s, Status);
    } else if (Mode == 1 || Mode == 4) {
        // The request is stored in a frame of its own before the poll, so the idle pass in PollRun
        // already runs with it set.
        if (Mode == 4)
            Framed("AutoCalibrationEx", 0, [&](LONG&) {
                if (auto* cancel =
                        Param<std::uint32_t>(Find(kRecorder), "CancelAutoCalibration", PARAM_UINT32))
                    *cancel = 1;
            });
        *pResult = PollRun(*this, true, confirm, Status);
    } else {
        *pResult = -1;
    }
    return S_OK;
}

// ---- results and logs ---------------------------------------------------------------------------

HRESULT CQorActiveXCtrl::AutoCalibrationResults(LONG Mode, LONG Laser, LONG Grating, VARIANT* Status,
                                                LONG* pResult) {
    // Status is both input and output. Its text is taken through a temporary variant, so the
    // script's variable keeps its type and content; a value that does not convert counts as empty
    // text.
    const std::string given = Status ? [&] {
        VARIANT t;
        VariantInit(&t);
        std::string s;
        if (Succeeded(VariantChangeType(&t, Status, 0, VT_BSTR))) s = Text(t.bstrVal);
        VariantClear(&t);
        return s;
    }()
                                     : std::string();
    Framed("AutoCalibrationResults", -1, [&](LONG&) {
        IHostKernel* k = K();
        IQorObject* rec = Find(kRecorder);
        // A laser or grating outside the tables changes nothing.
        const bool inTable = Laser >= 0 && Laser < 10 && Grating >= 0 && Grating < 10;
        // One row of ten gratings per laser: laser 2 with grating 3 is entry 23.
        const std::size_t entry = inTable ? static_cast<std::size_t>(Laser * 10 + Grating) : 0;
        // Gives the cell for this laser and grating, or null if the pair is out of range or the
        // recorder's table has fewer than 100 strings. The size test is what makes adding entry to
        // the pointer valid.
        const auto table = [&](const char* name) -> std::string* {
            std::int32_t count = 0;
            void* p = nullptr;
            if (!inTable || !rec || Failed(k->GetParam(rec, name, &p, PARAM_STRING, nullptr, &count, 0)) ||
                !p || count < kTableSize)
                return nullptr;
            return static_cast<std::string*>(p) + entry;
        };
        const auto gratingValues = [&](double* grooves, double* laser) {
            *grooves = IndexValue(k, "Grating", Grating);
            *laser = IndexValue(k, "Laser", Laser);
        };
        if (Mode == 0) {
            // Mode 0 expects "word#comment": "SUCCEEDED#done" gives the word SUCCEEDED and the
            // comment "done". Without a '#' the whole text is the word and the comment is empty.
            const std::size_t hash = given.find('#');
            const std::string word = given.substr(0, hash);
            std::string comment = hash == std::string::npos ? std::string() : given.substr(hash + 1);
            const bool ok = os::IEquals(word, "SUCCEEDED"), check = os::IEquals(word, "TOBECHECKED");
            calibration::CalibrationLogEntry e;
            // Reads the pair of the grating the script names, which need not be the one in the
            // beam. If it cannot be read, the entry keeps its initial values and is logged all the
            // same.
            if (Motor spectro = FindMotor(k, "Spectro")) {
                double pair[2] = {};
                if (ReadPair(spectro, Grating, pair)) e.koeff = pair[0], e.offset = pair[1];
            }
            double grooves = 0;
            gratingValues(&grooves, &e.laser);
            e.grating = static_cast<int>(grooves);
            // The mark is a time for success, "ToBeChecked" for a doubtful result and empty for
            // anything else; modes 1 and 3 report an empty cell as "FAILED". A missing table does
            // not stop the log entry below.
            if (std::string* cell = table("CalibrationTable"))
                *cell = ok ? LocalStamp() : check ? "ToBeChecked" : "";
            e.shortForm = ok ? 0 : 1;
            e.status = comment; // the writer makes it one field
            if (const std::error_code ec = calibration::AppendCalibrationLog(k, e))
                throw MethodError{calibration::LogWriteErrorText(calibration::CalibrationLogPath(k), ec), -1};
        } else if (Mode == 2) {
            // Mode 2 expects "word#file#text". Only the first two '#' separate, so
            // "SUCCEEDED#a.dat#x#y" gives the file "a.dat" and the text "x#y".
            const std::size_t h1 = given.find('#');
            const std::string word = given.substr(0, h1);
            const std::string rest = h1 == std::string::npos ? std::string() : given.substr(h1 + 1);
            const std::size_t h2 = rest.find('#');
            const std::string file = rest.substr(0, h2);
            const std::string text = h2 == std::string::npos ? std::string() : rest.substr(h2 + 1);
            if (std::string* cell = table("ValidationTable"))
                *cell = os::IEquals(word, "SUCCEEDED") ? LocalStamp() : "";
            double grooves = 0, laser = 0;
            gratingValues(&grooves, &laser);
            AppendValidationLog(k, grooves, laser, file, text);
        } else if (Mode == 1 || Mode == 3) {
            std::string* cell = table(Mode == 1 ? "CalibrationTable" : "ValidationTable");
            if (Status) PutBstr(Status, cell && !cell->empty() ? *cell : "FAILED");
        }
        // Raised in each mode, the reading ones included, once the branch above has finished
        // without an error.
        if (auto* refresh =
                Param<std::uint32_t>(Find("Commander.VBSLauncher"), "ForceFlagRefresh", PARAM_UINT32))
            *refresh = 1;
    });
    *pResult = -1;
    return S_OK;
}

// ---- templates ----------------------------------------------------------------------------------

HRESULT CQorActiveXCtrl::Template(LONG Mode, BSTR Param_, VARIANT* Value, LONG* pResult) {
    const std::string name = Text(Param_);
    *pResult = Framed("Template", -1, [&](LONG& r) {
        IHostKernel* k = K();
        auto* commander = static_cast<IQorCommander*>(Find("Commander.Template"));
        if (!commander) throw MethodError{"Template plugin not loaded", -1};
        r = 0;
        std::string folder = RootFolder(k, "C:\\PROGRAMME\\OstrakZQ\\QorVeltrix\\");
        // Looking at the last character needs a non-empty string, which RootFolder ensures with
        // this fallback.
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
        const bool shared = SharedTemplate(name);
        // Script and user names both go through SafeName before they are joined, so neither can
        // add a folder level of its own.
        const std::string path =
            shared ? folder + "Templates\\" + SafeName(name) + ".tpl"
                   : folder + "Templates\\" + SafeName(UserName(k)) + "\\" + SafeName(name) + ".tpl";
        // The commander gets the path as built, with backslashes; the file checks and the removal
        // use the one FindPath returns for this system.
        const std::string native = os::FindPath(path);
        // Asks the file system at each use. Mode 7 depends on that, since it tests again after
        // removing the file.
        const auto exists = [&] { return os::FileExists(native); };
        const auto exec = [&](const char* command, Word second, Word third) {
            return commander->Exec(command, 0, second, third);
        };
        // Points into path, so it is valid for as long as that string lives unchanged, here to the
        // end of the frame.
        const auto text = reinterpret_cast<Word>(path.c_str());
        switch (Mode) {
        case 0:
        case 8:
            // Mode 8 stops at this test. Mode 0 goes on to Load even when the file was not found,
            // and a failed Load then replaces -1 and its text with -2.
            if (!exists()) {
                r = -1;
                SetError(Format("Could not find %s", path.c_str()));
            }
            if (Mode == 0 && Failed(exec("Load", text, 0))) {
                r = -2;
                SetError(Format("Failed to load %s", path.c_str()));
            }
            break;
        case 1:
            if (shared && exists()) os::RemoveFile(native);
            exec("Save", text, 0);
            break;
        case 2: {
            std::int32_t count = 0;
            void* p = nullptr;
            IQorObject* ipui = Find("Commander.IPUI");
            if (!ipui || Failed(k->GetParam(ipui, "CustomTemplates", &p, PARAM_STRING, nullptr, &count, 0)) ||
                !p)
                break;
            auto* list = static_cast<std::string*>(p);
            // The name takes the first empty slot. A slot that already holds it ends the search
            // without a change, and so does a full list.
            for (std::int32_t i = 0; i < count && i < kTableSize; ++i) {
                if (list[i].empty()) {
                    list[i] = name;
                    break;
                }
                if (os::IEquals(list[i], name)) break;
            }
            break;
        }
        case 3:
        case 4: {
            const TemplateField* f = FindField(name);
            if (!f) break;
            // A local copy, because the commander is given an address without const and the table
            // is constant.
            std::int32_t index = f->index;
            const auto at = reinterpret_cast<Word>(&index);
            if (Mode == 4) {
                std::int32_t i = 0;
                double d = 0;
                // The address passed has to fit the field's type; the other variable stays 0 and
                // is not used.
                exec("GetParam", at, f->isDouble ? reinterpret_cast<Word>(&d) : reinterpret_cast<Word>(&i));
                if (Value) {
                    VariantClear(Value);
                    *Value = f->isDouble ? R8(d) : I4(i);
                }
                break;
            }
            double d = 0;
            std::int32_t i = 0;
            if (Value && Number(Value, &d)) {
                const std::int32_t whole = IntegerOr(Value, 0);
                // Integers are taken as they are and other numbers are cut toward zero, so 2.9
                // becomes 2. NaN, infinities and numbers of 2147483648 or more in size become 0,
                // since converting them would be undefined.
                i = (Value->vt == VT_I4 || Value->vt == VT_I2 ||
                     (Value->vt == (VT_BYREF | VT_VARIANT) && Value->pvarVal &&
                      (Value->pvarVal->vt == VT_I4 || Value->pvarVal->vt == VT_I2)))
                        ? whole
                        : (std::isfinite(d) && std::fabs(d) < 2147483648.0 ? static_cast<std::int32_t>(d)
                                                                           : 0);
            }
            // Field 24 shares its number with other bits, so the current value is read first. A 1
            // sets 0x1000 and clears the twelve bits below it: 0x2005 becomes 0x3000. Other values
            // clear 0x1000 alone: 0x3005 becomes 0x2005.
            if (f->index == 24) {
                std::int32_t currentValue = 0;
                exec("GetParam", at, reinterpret_cast<Word>(&currentValue));
                i = i == 1 ? static_cast<std::int32_t>((static_cast<std::uint32_t>(currentValue) & ~0xFFFu) |
                                                       0x1000u)
                           : static_cast<std::int32_t>(static_cast<std::uint32_t>(currentValue) & ~0x1000u);
            }
            exec("PutParam", at, f->isDouble ? reinterpret_cast<Word>(&d) : reinterpret_cast<Word>(&i));
            break;
        }
        case 5:
            exec("Apply", text, 0);
            break;
        case 6: {
            std::int32_t busy = 0;
            k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            r = (busy & 2) ? 1 : 0;
            break;
        }
        case 7:
            // Only the shared names may be replaced. For another name an existing file gives -2,
            // as does a shared file that is still there after the removal.
            if (shared && exists()) os::RemoveFile(native);
            if (!exists())
                exec("Current", text, 0);
            else
                r = -2;
            break;
        default:
            break;
        }
    });
    return S_OK;
}

// ---- persisted settings ---------------------------------------------------------------------------

namespace {

const VARIANT* Plain(const VARIANT* v) {
    // Script variables can arrive as a reference to another variant. One level is followed; other
    // values, null included, come back as they are.
    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return v->pvarVal;
    return v;
}

// A whole number from a script value: VT_I4 as it is, VT_R8 truncated (VT_I2 too where
// `shorts`); false for other types and for doubles outside the 32-bit range.
bool WholeOf(const VARIANT* v, std::int32_t* out, bool shorts = false) {
    v = Plain(v);
    if (!v) return false;
    if (v->vt == VT_I4) return *out = v->lVal, true;
    if (shorts && v->vt == VT_I2) return *out = v->iVal, true;
    // The range test comes before the conversion, which would be undefined outside it. -2.9
    // becomes -2. When the answer is false, out keeps its value, and the setting behind it stays
    // as it was.
    if (v->vt == VT_R8 && std::isfinite(v->dblVal) && std::fabs(v->dblVal) < 2147483648.0)
        return *out = static_cast<std::int32_t>(v->dblVal), true;
    return false;
}

// A double from a script value: VT_I4 converted, VT_R8 as it is.
bool DoubleOf(const VARIANT* v, double* out) {
    // VT_I2 and strings are refused here, and out then keeps its value.
    v = Plain(v);
    if (!v) return false;
    if (v->vt == VT_I4) return *out = v->lVal, true;
    if (v->vt == VT_R8) return *out = v->dblVal, true;
    return false;
}

// The storage of a parameter with its element count (null when missing or smaller than `need`).
template <class T>
T* Storage(IHostKernel* k, IQorObject* owner, const char* name, std::uint32_t type, std::int32_t need) {
    void* p = nullptr;
    std::int32_t count = 0;
    // Callers index up to need without further tests, so a shorter array is treated as missing. T
    // has to match the type flag, because the cast below cannot check it.
    if (!owner || Failed(k->GetParam(owner, name, &p, type, nullptr, &count, 0)) || !p || count < need)
        return nullptr;
    return static_cast<T*>(p);
}

template <class T> void PutArray(VARIANT* target, const T* values, std::int32_t n) {
    if (!target) return;
    std::vector<VARIANT> items;
    items.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        // Anything but double goes out as a 32-bit signed integer. An unsigned setting above
        // 2147483647 therefore shows as negative, and TakeWhole turns it back into the same bits.
        if constexpr (std::is_same_v<T, double>)
            items.push_back(R8(values[i]));
        else
            items.push_back(I4(static_cast<std::int32_t>(values[i])));
    }
    PutVariantArray(target, items);
}

// Copies the elements of a script array into a settings array, at most `max`; an element of a
// type `take` refuses leaves its setting.
template <class T, class Take> void TakeArray(const VARIANT* given, T* values, std::int32_t max, Take take) {
    VariantList items;
    // A missing setting or a value that is not an array changes nothing.
    if (!values || !ArrayElements(given, &items)) return;
    // Both limits are needed: a short script array leaves the remaining settings alone, and
    // surplus elements are dropped.
    for (std::size_t i = 0; i < items.size() && i < static_cast<std::size_t>(max); ++i)
        take(&items[i], &values[i]);
}

void TakeWhole(const VARIANT* v, std::uint32_t* target) {
    std::int32_t w = 0;
    // Accepts a null target, so callers can pass the result of Storage straight in.
    if (target && WholeOf(v, &w)) *target = static_cast<std::uint32_t>(w);
}

} // namespace

// Mode 0 copies the recorder's settings into the script's variables, and mode 1 stores the
// script's values. A parameter that is missing is skipped by itself and does not hold up the
// others.
HRESULT CQorActiveXCtrl::AutoCalibrationSetup(LONG Mode, VARIANT* p1, VARIANT* p2, VARIANT* p3, VARIANT* p4,
                                              VARIANT* p5, VARIANT* p6, VARIANT* p7, VARIANT* p8, VARIANT* p9,
                                              VARIANT* p10, VARIANT* p11, VARIANT* p12, VARIANT* p13,
                                              LONG* pResult) {
    Framed("AutoCalibrationSetup", -1, [&](LONG&) {
        if (Mode != 0 && Mode != 1) return;
        IHostKernel* k = K();
        IQorObject* rec = Find(kRecorder);
        // Pairs the whole-number parameters with their arguments, so reading and writing share one
        // list. p5, p6, p9 and p13 are absent because they are arrays, a double and a string, and
        // are handled one by one.
        struct Whole {
            const char* name;
            VARIANT* v;
        } wholes[] = {{"MinIntensity", p1},       {"Tolerance", p2},
                      {"Objective", p3},          {"RefLaser", p4},
                      {"Scheduler", p7},          {"Day", p8},
                      {"WarningDelay", p10},      {"AutoCalibrationMode", p11},
                      {"AutoValidationMode", p12}};
        auto* refGratings = Storage<std::uint32_t>(k, rec, "RefGratings", PARAM_UINT32, 10);
        auto* offsets = Storage<double>(k, rec, "AutofocusOffset", PARAM_DOUBLE, 10);
        auto* laserTolerance = Storage<double>(k, rec, "LaserTolerance", PARAM_DOUBLE, 1);
        auto* time = Storage<std::string>(k, rec, "Time", PARAM_STRING, 1);
        if (Mode == 0) {
            for (const Whole& w : wholes)
                if (auto* p = Storage<std::uint32_t>(k, rec, w.name, PARAM_UINT32, 1); p && w.v)
                    VariantClear(w.v), *w.v = I4(static_cast<std::int32_t>(*p));
            if (laserTolerance && p6) VariantClear(p6), *p6 = R8(*laserTolerance);
            if (time && p9) PutBstr(p9, *time);
            // One element per laser: the positions of the laser motor (the recorder keeps 10).
            std::int32_t lasers = 0;
            if (Motor laser = FindMotor(k, "Laser"))
                laser.controller->GetInfo(laser.channel, nullptr, nullptr, nullptr, nullptr, 0,
                                          reinterpret_cast<Word>(&lasers));
            // Keeps the count within the 10 elements that Storage has confirmed. Without a laser
            // motor it is 0, and both arrays go out empty.
            lasers = std::clamp(lasers, 0, 10);
            if (refGratings) PutArray(p5, refGratings, lasers);
            if (offsets) PutArray(p13, offsets, lasers);
            return;
        }
        for (const Whole& w : wholes)
            TakeWhole(w.v, Storage<std::uint32_t>(k, rec, w.name, PARAM_UINT32, 1));
        if (laserTolerance) DoubleOf(p6, laserTolerance);
        // Only a string is accepted as the time; another type leaves the setting alone.
        if (time && p9) {
            const VARIANT* t = Plain(p9);
            if (t->vt == VT_BSTR) *time = Text(t->bstrVal);
        }
        // The two arrays go together, one element per laser, as many as RefGratings holds.
        VariantList gratings;
        if (ArrayElements(p5, &gratings)) {
            // With 4 gratings and 6 offsets just 4 offsets are taken; with 12 gratings, 10 of each
            // at most. If p5 is not an array, the offsets are not taken either.
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(gratings.size(), 10));
            TakeArray(p5, refGratings, n, [](const VARIANT* v, std::uint32_t* t) { TakeWhole(v, t); });
            TakeArray(p13, offsets, n, [](const VARIANT* v, double* t) { DoubleOf(v, t); });
        }
    });
    *pResult = -1;
    return S_OK;
}

// Works like AutoCalibrationSetup, with mode 0 to read and 1 to store. The arguments do not follow
// the order of the lookups: the Si tolerance is p5, after the three arrays.
HRESULT CQorActiveXCtrl::AutoValidationSetup(LONG Mode, VARIANT* p1, VARIANT* p2, VARIANT* p3, VARIANT* p4,
                                             VARIANT* p5, LONG* pResult) {
    Framed("AutoValidationSetup", -1, [&](LONG&) {
        if (Mode != 0 && Mode != 1) return;
        IHostKernel* k = K();
        IQorObject* rec = Find(kRecorder);
        auto* tolerance = Storage<std::uint32_t>(k, rec, "ValidationTolerance", PARAM_UINT32, 1);
        auto* siTolerance = Storage<std::uint32_t>(k, rec, "ValidationSiTolerance", PARAM_UINT32, 1);
        // The counts asked for here are the ones used again for copying in both directions, so a
        // size has to be changed in all of those places together.
        auto* hole = Storage<std::int32_t>(k, rec, "ValidationHole", PARAM_INT32, 3);
        auto* confocality = Storage<double>(k, rec, "Confocality", PARAM_DOUBLE, 30);
        auto* intensity = Storage<std::uint32_t>(k, rec, "ValidationSiIntensity", PARAM_UINT32, 70);
        if (Mode == 0) {
            if (tolerance && p1) VariantClear(p1), *p1 = I4(static_cast<std::int32_t>(*tolerance));
            if (siTolerance && p5) VariantClear(p5), *p5 = I4(static_cast<std::int32_t>(*siTolerance));
            if (hole) PutArray(p2, hole, 3);
            if (confocality) PutArray(p3, confocality, 30);
            if (intensity) PutArray(p4, intensity, 70);
            return;
        }
        TakeWhole(p1, tolerance);
        TakeWhole(p5, siTolerance);
        // The one setting that also takes 16-bit integers; the others stored here ignore a VT_I2
        // value.
        TakeArray(p2, hole, 3, [](const VARIANT* v, std::int32_t* t) { WholeOf(v, t, true); });
        TakeArray(p3, confocality, 30, [](const VARIANT* v, double* t) { DoubleOf(v, t); });
        TakeArray(p4, intensity, 70, [](const VARIANT* v, std::uint32_t* t) { TakeWhole(v, t); });
    });
    *pResult = -1;
    return S_OK;
}

// Mode 0 reads and mode 1 stores, as in the other setups, but the settings belong to the IPUI
// commander, not to the calibration recorder. Other modes do nothing.
HRESULT CQorActiveXCtrl::GOSetup(LONG Mode, VARIANT* Gratings, VARIANT* PinHoles, LONG* pResult) {
    Framed("GOSetup", -1, [&](LONG&) {
        IHostKernel* k = K();
        IQorObject* ipui = Find("Commander.IPUI");
        auto* gratings = Storage<std::uint32_t>(k, ipui, "OptimizedGratings", PARAM_UINT32, 8);
        auto* pinHoles = Storage<double>(k, ipui, "PinHoles", PARAM_DOUBLE, 3);
        if (Mode == 0) {
            if (gratings) PutArray(Gratings, gratings, 8);
            if (pinHoles) PutArray(PinHoles, pinHoles, 3);
        } else if (Mode == 1) {
            // Elements the script leaves out, or gives in a type that is not accepted, keep their
            // present setting.
            TakeArray(Gratings, gratings, 8, [](const VARIANT* v, std::uint32_t* t) { TakeWhole(v, t); });
            TakeArray(PinHoles, pinHoles, 3, [](const VARIANT* v, double* t) { DoubleOf(v, t); });
        }
    });
    *pResult = -1;
    return S_OK;
}

} // namespace qor::automation
