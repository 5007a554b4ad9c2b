// The PMT recorders, the real-time process and the pause trigger.
#include <cmath>

#include "pmt.h"
#include "qor/os/clock.h"

namespace qor::pmt {

namespace {
// Hands the acquisition engine the exposure, accumulation count and ten spectral windows of the
// current PMT configuration, works the shutter at start and stop, and paces the redraws. The
// recorder reads the settings file on first need and keeps the values until Stop, so one run works
// with one set. The real-time process passes its start and its steps to the commander as commands
// 3 and 4. The pause trigger does not wait itself: Go marks the start of a pause, and GetStatus
// reports busy until it has run out.
constexpr const char* kRecorderCaption = "SpectrumAcqPMT";

void SendToCommander(std::int32_t command) {
    if (auto* c = static_cast<IQorCommander*>(FindObj("Commander.PMTAcquisition")))
        c->OnCommand(command, nullptr);
}
} // namespace

// ---- recorder ----------------------------------------------------------------------------------

void PmtRecorder::LoadSettings() {
    if (loaded_) return;
    // Set before the read, so a file that fails to read brings its message once and is not tried
    // again until Stop clears the flag.
    loaded_ = true;
    try {
        settings_.Read(this);
    } catch (...) {
        ErrorBox("RefreshData error", kRecorderCaption);
    }
}

// Sums the times of all ten regions of configuration c, active or not.
double PmtRecorder::ExposureTotal(int c) const {
    double total = 0.0;
    for (double t : settings_.time[static_cast<std::size_t>(c)])
        total += t;
    return total;
}

HResult PmtRecorder::Properties(WindowHandle, std::int32_t, void**) {
    try {
        OpenParametersDialog();
    } catch (...) {
        ErrorBox("Properties error", kRecorderCaption);
    }
    return kOk;
}

// The engine's layout: the accumulation count is the first of the sizes.
HResult PmtRecorder::GetAcqParam(std::uint32_t*, std::int32_t* sizes, double* exposure, std::int32_t*) {
    try {
        LoadSettings();
        const int c = settings_.Current();
        const double acc = settings_.acc[static_cast<std::size_t>(c)][0];
        exposureTotal_ = ExposureTotal(c);
        // Region 0's count serves the whole run. Zero, negative, not-a-number and values from
        // 2.0e9 up become 0, which keeps the cast within 32 bits; 3.7 is cut to 3.
        if (sizes) sizes[0] = acc > 0 && acc < 2.0e9 ? static_cast<std::int32_t>(acc) : 0;
        if (exposure) *exposure = exposureTotal_;
    } catch (...) {
        ErrorBox("GetAcqParam error", kRecorderCaption);
    }
    return kOk;
}

HResult PmtRecorder::GetAcqRegion(std::int32_t* multiWindowMode, void** windowDefinitions,
                                  std::int32_t* windowCount, double*, std::int32_t*, Word) {
    try {
        LoadSettings();
        const int c = settings_.Current();
        const auto ci = static_cast<std::size_t>(c);
        exposureTotal_ = ExposureTotal(c);
        // Each active region adds its bit to this base: regions 0 and 2 give 0x3005.
        std::int32_t mask = 0x3000;
        for (std::size_t j = 0; j < PmtSettings::kRegions; ++j) {
            double ends[2] = {settings_.from[ci][j], settings_.to[ci][j]};
            K()->ConvertUnit(ends, "nm", 1, 2, 0, 0, nullptr);
            SpectralWindow& w = windows_[j];
            w.from = ends[0];
            w.to = ends[1];
            // Percentage of the total time: 1 s out of 4 s gives 25. A total of 0 gives 0 instead
            // of a division by zero.
            w.share = exposureTotal_ != 0.0 ? settings_.time[ci][j] * 100.0 / exposureTotal_ : 0.0;
            w.increment = settings_.increment[ci][j];
            // Only bits 0 to 9, one per active region: other values never reach the engine's flags.
            if (settings_.active[ci][j] != 0.0) mask |= 1 << j;
        }
        mask_ = mask;
        if (multiWindowMode) *multiWindowMode = mask_;
        // A pointer into windows_, not a copy: the recorder must outlive its use, and the next
        // call overwrites the entries. Inactive regions are among the ten too; the mask tells them
        // apart.
        if (windowDefinitions) *windowDefinitions = windows_.data();
        if (windowCount) *windowCount = PmtSettings::kRegions;
    } catch (...) {
        ErrorBox("GetAcqRegion error", kRecorderCaption);
    }
    return kOk;
}

HResult PmtRecorder::GetStatus(std::uint32_t*, Word* word, Word w3, const char**) {
    // x and y of the run: 100 each.
    if (word) *word = 100;
    // w3 is an integer that carries an address, so zero is its null.
    if (w3) *reinterpret_cast<Word*>(w3) = 100;
    return kOk;
}

HResult PmtRecorder::Start() {
    try {
        MainShutter(1);
        if (IQorObject* acq = FindObj("Commander.Acquisition")) {
            double* refresh = nullptr;
            if (Succeeded(K()->GetParam(acq, "RefreshTime", &refresh, PARAM_DOUBLE, nullptr, nullptr, 0)) &&
                refresh)
                refreshTime_ = *refresh;
        }
        lastRefresh_ = Tick();
        LoadSettings();
    } catch (...) {
        ErrorBox("Start error", kRecorderCaption);
    }
    return kOk;
}

HResult PmtRecorder::Stop() {
    try {
        MainShutter(0);
        // Makes the next LoadSettings read the file again; settings_ itself still holds this run's
        // values, which the return move below needs.
        loaded_ = false;
        const auto c = static_cast<std::size_t>(settings_.Current());
        int first = -1;
        for (int j = 0; j < PmtSettings::kRegions && first < 0; ++j)
            if (settings_.active[c][static_cast<std::size_t>(j)] == 1.0) first = j;
        // For a region from 400 to 500 nm, returnPosition 2 leads to 450 and 1 to 400; other
        // values start no move.
        if (first >= 0) {
            const auto a = static_cast<std::size_t>(first);
            // The spectrograph's place after the run; a refusal is told by the kernel.
            if (settings_.returnPosition == 2)
                Unheeded(
                    K(),
                    K()->MoveMotor("Spectro", (settings_.from[c][a] + settings_.to[c][a]) / 2, "nm", 1, 0),
                    "the spectrograph's return after the run");
            else if (settings_.returnPosition == 1)
                Unheeded(K(), K()->MoveMotor("Spectro", settings_.from[c][a], "nm", 1, 0),
                         "the spectrograph's return after the run");
        }
    } catch (...) {
        ErrorBox("Stop error", kRecorderCaption);
    }
    return kOk;
}

HResult PmtRecorder::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*,
                                const std::int32_t*, std::int32_t, std::uint32_t*) {
    if (phase == 0 && data) K()->ShowObject(data);
    if (phase == 3 && data) K()->UpdateObject(data, 0, nullptr);
    // Seconds to milliseconds. A value that is not finite counts as 0, and the cap keeps the wait
    // below 2^31 ticks, within reach of a signed difference.
    const double ms = std::isfinite(refreshTime_) ? std::clamp(refreshTime_ * 1000.0, 0.0, 2.0e9) : 0.0;
    const std::uint32_t now = Tick();
    // With a refresh time of 0.5 s, phase 1 redraws from 501 ms after the last mark; phase 3 has
    // redrawn above regardless of the time.
    if (os::TickDiff(now, lastRefresh_ + static_cast<std::uint32_t>(ms)) > 0) {
        if (phase == 1 && data) K()->UpdateObject(data, 0, nullptr);
        lastRefresh_ = now;
    }
    return kOk;
}

// ---- real-time process -------------------------------------------------------------------------

HResult PmtRealTimeProcess::Start(Word, Word, IQorObject*, Word, Word, Word) {
    SendToCommander(3);
    return kOk;
}

HResult PmtRealTimeProcess::Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) {
    SendToCommander(4);
    return kOk;
}

// ---- pause trigger -----------------------------------------------------------------------------

HResult PmtPauseTrigger::Init() {
    armed_ = true;
    pauseTime = 0;
    pauseStart_ = Tick();
    pausing_ = false;
    K()->RegisterParam(this, "PauseTime", &pauseTime, PARAM_UINT32, 1);
    return kOk;
}

HResult PmtPauseTrigger::Stop(Word) {
    armed_ = true;
    return kOk;
}

// Starts one pause per acquisition: the first BEFORE phase uses up armed_, and later ones pass
// until the last data or Stop arms it again. A missing detector, failed info or flags of 0 leave
// the state untouched.
HResult PmtPauseTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t, const std::int32_t*,
                            const std::uint32_t*, const std::int32_t*, std::int32_t, double*,
                            IQorObject* detector, IQorObject*) {
    if (!detector) return kOk;
    std::uint32_t flags = 0;
    if (Failed(static_cast<IQorDetector*>(detector)->GetDetectorInfo(nullptr, nullptr, nullptr, &flags)) ||
        flags == 0)
        return kOk;
    if (phase == QorI_TRIG_LAST_DATA) armed_ = true;
    if (phase == QorI_TRIG_BEFORE && armed_) {
        // No pause set: nothing to wait for (a pause of 0 must not hold the run until the tick
        // count moves, which a clock that only moves with the acquisition never does).
        pausing_ = pauseTime != 0;
        pauseStart_ = Tick();
        armed_ = false;
    }
    return kOk;
}

HResult PmtPauseTrigger::GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) {
    std::int32_t b = 0;
    if (pausing_) {
        // A pause of 200 begun at tick 1000 is busy up to tick 1200 and over at 1201. pauseTime is
        // read at each poll, so a change counts even during the pause.
        if (os::TickDiff(Tick(), pauseStart_ + pauseTime) > 0)
            pausing_ = false;
        else
            b = 1;
    }
    if (busy) *busy = b;
    return kOk;
}

} // namespace qor::pmt
