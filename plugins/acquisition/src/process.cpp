// The acquisition processes: "Process.SpectrumAcc", "Process.SpectrumRTD",
// "Process.ImageRTD" and "Process.ControlAcc" (and the base of "Process.SpImAcc").

#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects.h"
#include "qor/os/clock.h"

namespace qor::acq {

namespace {
// Runs one acquisition from start to stop and drives the data source, detector, optional recorder
// and commander while it lasts. Start gathers mode, windows, counts and exposure, lets the hooks
// and then the recorder change them, and starts the source; Step is then called repeatedly, asks
// the source for data and passes it to display, recorder and commander. Both end through StopOnce,
// which asks the kernel to destroy the process, so callers return right after it. The module's
// current exposure and count of running processes are shared by all processes, which is why they
// are swapped and balanced with care. Times are milliseconds of the monotonic clock, exposures are
// seconds.
std::uint64_t Now() {
    return os::MonotonicMilliseconds();
}
} // namespace

AcqProcess::AcqProcess(Kind kind) : kind_(kind) {
    if (kind == ImageRTD) label_ = "CCDImage";
}

AcqProcess::~AcqProcess() {
    // A process released while it ran no longer counts as running.
    if (running_ && Module().runningProcesses > 0) --Module().runningProcesses;
}

// Looks the recorder up by its id at each call, because it can be destroyed during the run and a
// kept pointer would then dangle. Use this instead of reading recorder_ directly.
IQorObject* AcqProcess::Recorder() {
    if (!recorderId_) return nullptr;
    recorder_ = LookupById(recorderId_);
    if (!recorder_) recorderId_ = 0; // destroyed: the run goes on without it
    return recorder_;
}

// Start calls this before it reads the detector's zones, so a mode bit such as ACQ_IMAGE set here
// still decides which zone list is fetched.
HResult AcqProcess::ModeHook() {
    mode_ |= ACQ_OWN_RUN;
    return kOk;
}

// Called once the commander's parameters are in place and before the recorder is asked, so it
// overrides the first and can be overridden by the second. Kinds not handled here keep what Start
// has set.
HResult AcqProcess::SetupHook() {
    AcquisitionCommander* c = Module().commander;
    if (kind_ == SpectrumRTD || kind_ == ImageRTD) {
        mode_ |= ACQ_RTD | ACQ_SINGLE_WINDOW;
        sizes_[0] = 1;
        detectorIndex_ = c ? c->ActiveDetectorIndex() : 0;
        if (kind_ == ImageRTD) {
            // An accumulated image drops ACQ_RTD: it then shows its remaining time and ends when
            // the source reports the last data, where a real-time display goes on until it is
            // stopped.
            if (mode_ & ACQ_ACCUMULATE_IMAGE) {
                mode_ &= ~ACQ_RTD;
                if (c) sizes_[0] = static_cast<std::int32_t>(std::max<std::uint32_t>(c->accNumber[0], 1));
            } else {
                mode_ |= ACQ_IMAGE;
            }
            std::int32_t columns = 1, rows = 1;
            As<IQorDetector>(detector_)->GetDetectorInfo(&columns, &rows, nullptr, nullptr);
            DetectorWindow w = windows_.empty() ? DetectorWindow{} : windows_[0];
            // Without a zone bit the image covers the whole detector. Bounds count from 1 and
            // include the last pixel, so 1024 by 256 pixels gives columns 1 to 1024 and rows 1 to
            // 256; a reported size of 0 is raised to 1.
            if (!(mode_ & (ACQ_RTD_SPECTRUM_ZONE | ACQ_RTD_IMAGE_ZONE))) {
                w.firstColumn = 1, w.lastColumn = static_cast<std::uint32_t>(std::max(columns, 1));
                w.firstRow = 1, w.lastRow = static_cast<std::uint32_t>(std::max(rows, 1));
            }
            // Only a starting value: BeforeStepHook sets the binning from the commander before
            // each step.
            w.columnBinning = w.rowBinning = 1;
            windows_.assign(1, w);
            sizes_[1] = 1;
        }
    } else if (kind_ == ControlAcc) {
        mode_ |= ACQ_CONTROLLED;
    }
    return kOk;
}

// Real-time displays read exposure and binning from the commander at each step, so a change by the
// user takes effect while they run. A refused exposure returns a failure, on which Step stops the
// run.
HResult AcqProcess::BeforeStepHook(bool*) {
    if (kind_ != SpectrumRTD && kind_ != ImageRTD) return kOk;
    AcquisitionCommander* c = Module().commander;
    if (c) {
        // A detector index outside 0 to 2 falls back to the first exposure, which keeps the array
        // access in range.
        const double e = c->rtdExpo[detectorIndex_ >= 0 && detectorIndex_ < 3 ? detectorIndex_ : 0];
        if (ExposureRefused(detector_, e)) return kFail;
        exposure_ = e;
        Module().currentExposure = exposure_;
        if (kind_ == ImageRTD && !windows_.empty()) {
            // The commander holds the binning counted from 0: a stored 0 bins 1 pixel, a stored 3
            // bins 4. Negative results are raised to 1.
            windows_[0].columnBinning = static_cast<std::uint32_t>(std::max(c->accBinning[0] + 1, 1));
            windows_[0].rowBinning = static_cast<std::uint32_t>(std::max(c->accBinning[1] + 1, 1));
        }
    }
    return kOk;
}

HResult AcqProcess::AfterDataHook(IQorObject*, std::uint32_t*, std::int32_t*, bool*) {
    return kOk;
}

HResult AcqProcess::Start(Word, Word, IQorObject* owner, Word, Word, Word) {
    startTime_ = Now();
    if (stopped_) return kOk;
    Module().ResetRun();
    if (!Module().commander) FindObj("Commander.Acquisition");
    AcquisitionCommander* c = Module().commander;
    // A controlled run takes its owner as recorder whatever the name; the other kinds accept only
    // an owner whose name begins with "Recorder.", so being started by some other object does not
    // make that object a recorder.
    if (kind_ == ControlAcc) {
        if (c) c->CopyDetectorParameters();
        if (owner) recorder_ = owner;
    } else if (owner && IStartsWith(ObjectName(owner), "Recorder.")) {
        recorder_ = owner;
    }
    if (recorder_) recorderId_ = ObjectId(recorder_);
    auto* spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!spectrometer) return kFail;
    const char* name = nullptr;
    HResult r = spectrometer->GetDetector(&detector_, nullptr, nullptr, 0, &name);
    if (Failed(r) || !detector_) return Failed(r) ? r : kFail;
    detectorName_ = name ? name : "Main";
    switchDetector_ = Module().mapProcesses > 1 && c && c->acqDet == 1;
    source_ = FindObj("Source.Multi", detectorName_.c_str());
    // Without a source there is nothing to stop, so the process is destroyed directly, and no
    // member may be used after that.
    if (!source_) {
        K()->DestroyObject(this);
        return kFail;
    }
    bool numbered = false;
    // Shared exit for failures from here on. It reports kOk although the run has ended, so the
    // result of Start alone does not tell whether the acquisition runs. The numbered flag is
    // captured by reference because it is set further down, once a data number has gone into the
    // name.
    auto fail = [this, &numbered]() {
        // A start that fails makes no data: its number is free for the next one.
        if (numbered && Module().commander)
            Module().commander->ReleaseDataNumber(IEquals(detectorName_, "Main") ? 1 : 2);
        Stop();
        return kOk;
    };
    mode_ = (c ? c->acqMode[0] : 0) | ACQ_NEW_POINT;
    if (Failed(ModeHook())) return fail();
    // Windows: the detector's zones, the rows of each summed into one spectrum row.
    const std::uint32_t* zones = nullptr;
    std::int32_t zoneCount = 0;
    spectrometer->GetDetector(nullptr, &zones, &zoneCount, (mode_ & ACQ_IMAGE) ? 1 : 0, nullptr);
    windows_.clear();
    // Each zone is six consecutive values, and at most 32 zones are taken. The binning from the
    // zone is replaced: rows 100 to 119 get a row binning of 20 and so become one spectrum row,
    // and an inverted row range gets 1.
    for (std::int32_t i = 0; zones && i < zoneCount && i < 32; ++i) {
        const std::uint32_t* z = zones + 6 * i;
        DetectorWindow w{z[0], z[1], z[2], z[3], z[4], z[5]};
        w.columnBinning = 1;
        w.rowBinning = w.lastRow >= w.firstRow ? w.lastRow - w.firstRow + 1 : 1;
        windows_.push_back(w);
    }
    // With no zones defined, the whole detector is one window with all rows summed.
    if (windows_.empty()) {
        std::int32_t columns = 1, rows = 1;
        As<IQorDetector>(detector_)->GetDetectorInfo(&columns, &rows, nullptr, nullptr);
        DetectorWindow w{1,
                         static_cast<std::uint32_t>(std::max(columns, 1)),
                         1,
                         1,
                         static_cast<std::uint32_t>(std::max(rows, 1)),
                         static_cast<std::uint32_t>(std::max(rows, 1))};
        windows_.push_back(w);
    }
    std::fill(std::begin(indices_), std::end(indices_), 0);
    std::fill(std::begin(sizes_), std::end(sizes_), 1);
    std::fill(std::begin(flags_), std::end(flags_), 0);
    // These counts and the exposure below are what a run without a commander uses.
    sizes_[0] = 3;
    flags_[0] = flags_[1] = flags_[2] = 0x10;
    flags_[3] = 0x30;
    sizes_[1] = static_cast<std::int32_t>(windows_.size());
    exposure_ = 0.11;
    if (c) {
        exposure_ = c->accExpo[0];
        sizes_[0] = static_cast<std::int32_t>(c->accNumber[0]);
        dataName_ = c->dataName[0];
        refreshTime_ = c->refreshTime;
        const bool rtd = kind_ == SpectrumRTD || kind_ == ImageRTD;
        // Real-time displays take no data number and keep the plain name. For the rest a count of
        // 4 gives the suffix "_5", and a count of 0xFFFFFFFF gives "_1".
        if (!rtd) {
            dataName_ += "_" + std::to_string(c->dataCount[0] == 0xFFFFFFFFu ? 1 : c->dataCount[0] + 1);
            numbered = true;
        }
        for (DetectorWindow& w : windows_)
            w.columnBinning = static_cast<std::uint32_t>(std::max(c->accBinning[2] + 1, 1));
    }
    if (ExposureRefused(detector_, exposure_)) return fail();
    // The count is a factor in the time and progress calculations, so it must be at least 1.
    if (sizes_[0] <= 0) sizes_[0] = 1;
    Module().currentExposure = exposure_;
    if (Failed(SetupHook())) return fail();
    if (IQorObject* rec = Recorder()) {
        auto* recorder = As<IQorRecorder>(rec);
        // Saved before the recorder changes anything, since Step asks the recorder anew each time
        // and has to begin from the same values.
        savedMode_ = mode_;
        savedWindows_ = windows_;
        double e = exposure_;
        recorder->GetAcqParam(&mode_, sizes_, &e, &elementType_);
        // Accepts the recorder's exposure only when it is finite and not negative; NaN or infinity
        // leaves the former value in force.
        if (std::isfinite(e) && e >= 0 && e != exposure_) Module().currentExposure = exposure_ = e;
        std::int32_t count = static_cast<std::int32_t>(windows_.size());
        recorder->GetAcqOptions(detector_, windows_.data(), sizes_ + 1, &count);
        HoldRecorderCounts(count);
        recorder->GetAcqRegion(&multiMode_, &windowDefinitions_, &windowDefinitionCount_, &minimumOverlap_,
                               &subPixel_, 0);
        recorder->Start();
    }
    counted_ = sizes_[0];
    skipped_ = 0;
    // Spike removal by multiple accumulation needs one accumulation more than was asked for. With
    // 5 requested, sizes_[0] becomes 6, counted_ stays 5 and skipped_ is 1, so Step gets the
    // requested number back as sizes_[0] - skipped_.
    if ((mode_ & ACQ_SPIKE_MULTI_ADD) && !(mode_ & ACQ_SPIKE_SINGLE)) {
        ++sizes_[0];
        skipped_ = 1;
    }
    triggers_ = FindObj("Trigger.Dispather");
    correctors_ = FindObj("Corrector.Dispather");
    r = As<IQorSource>(source_)->Start(
        Recorder(), mode_, Recorder() ? &multiMode_ : nullptr, windowDefinitions_, windowDefinitionCount_,
        Recorder() ? &minimumOverlap_ : nullptr, Recorder() ? &subPixel_ : nullptr, sizes_[0], detector_,
        windows_.data(), triggers_, elementType_);
    if (Failed(r)) return fail();
    if (secondSource_)
        As<IQorSource>(secondSource_)
            ->Start(Recorder(), mode_, nullptr, nullptr, 0, nullptr, nullptr, sizes_[0], detector_,
                    windows_.data(), triggers_, elementType_);
    std::uint32_t detectorFlags = 0;
    As<IQorDetector>(detector_)->GetDetectorInfo(nullptr, nullptr, nullptr, &detectorFlags);
    // A detector that accumulates by itself delivers the whole series as one readout, so the time
    // estimate counts it once.
    if ((detectorFlags & 0x200) && (mode_ & ACQ_DETECTOR_ACCUMULATES)) counted_ = 1;
    // The lower bound of 0 matters because a negative duration cannot be converted to an unsigned
    // time.
    expectedEnd_ = Now() + static_cast<std::uint64_t>(
                               std::max(0.0, (counted_ - skipped_) * Module().currentExposure * 1000));
    SetStateBits(0x8, 0);
    // Counted only after the source has started. Until running_ is set, StopOnce and the
    // destructor leave the count alone, so a failed start does not unbalance it.
    ++Module().runningProcesses;
    runExposure_ = Module().currentExposure;
    startTime_ = lastData_ = lastRefresh_ = Now();
    intervalTotal_ = 0;
    intervalCount_ = 0;
    running_ = true;
    const std::string operation = "Acquisition:" + label_;
    K()->AddHistory(nullptr, nullptr, operation.c_str(), "Start", 18, nullptr, nullptr, nullptr, 0);
    return kOk;
}

// Keeps the sizes a recorder has written within bounds, and must follow each GetAcqOptions call.
// With 3 windows held and 5 returned, 3 are usable; a returned 0 becomes 1. Sizes from index 4 on
// are left as they are.
void AcqProcess::HoldRecorderCounts(std::int32_t windowCount) {
    // A recorder may use fewer windows than the engine holds, never more: the sources index
    // the window list with the window count.
    const std::int32_t held = std::max(static_cast<std::int32_t>(windows_.size()), 1);
    const std::int32_t usable = std::clamp(windowCount, 1, held);
    sizes_[0] = std::clamp(sizes_[0], 1, kMaxAccumulations);
    sizes_[1] = std::clamp(sizes_[1], 1, usable);
    for (int i = 2; i < 4; ++i)
        sizes_[i] = std::clamp(sizes_[i], 1, kMaxOuterSize);
}

// Estimates the time left from the position in the whole run and the mean time between data, and
// writes it to the status line.
void AcqProcess::ShowProgress() {
    if ((mode_ & ACQ_CONTROLLED) && !(mode_ & ACQ_PROGRESS_CONTROLLED)) return;
    // A real-time display runs until it is stopped: it has no time left to estimate.
    if (mode_ & ACQ_RTD) return;
    std::int64_t b = 0, c = 1;
    std::uint32_t detectorFlags = 0;
    As<IQorDetector>(detector_)->GetDetectorInfo(nullptr, nullptr, nullptr, &detectorFlags);
    std::vector<int> order = {3};
    if (!((detectorFlags & 0x10) && !(mode_ & ACQ_SPIKE_MULTI_ADD))) order.push_back(1);
    order.push_back(0);
    for (int i = indexCount_ - 1; i >= 4; --i)
        order.push_back(i);
    // Builds the position as a number with mixed bases, the first listed dimension running
    // fastest. With size 1 in dimension 3, index 1 of 2 in dimension 1 and index 3 of 5 in
    // dimension 0, b is 1 + 2 * 3 = 7 and c is 10, hence 70 percent.
    for (int i : order) {
        b += c * indices_[i];
        c *= std::max(sizes_[i], 1);
    }
    const std::uint64_t now = Now();
    double remaining;
    // Once data has come, the measured mean counts. With 3 steps left, 4000 ms over 2 intervals
    // and 500 ms since the last data, this is 3 * 2 - 0.5 = 5.5 seconds, shown as 5. Before that
    // the exposure has to serve as the estimate.
    if (intervalCount_ > 0)
        remaining = (c - b) * static_cast<double>(intervalTotal_) / (intervalCount_ * 1000.0) -
                    (now - lastData_) / 1000.0;
    else
        remaining = c * exposure_ * Module().windowExposureFactor - (now - startTime_) / 1000.0;
    const std::int32_t left = remaining > 0 ? static_cast<std::int32_t>(remaining) : 0;
    // Steps come far more often than the shown second changes, so the text is rebuilt only when it
    // does.
    if (left == lastRemaining_) return;
    lastRemaining_ = left;
    ProgressState s;
    s.accumulationIndex = indices_[0];
    s.accumulationCount = sizes_[0];
    s.outerIndex = indices_[2];
    s.outerSize = sizes_[2];
    s.outerMax = 1;
    for (int i = 2; i < indexCount_; ++i)
        s.outerMax = std::max(s.outerMax, sizes_[i]);
    s.percent = static_cast<int>(b * 100 / std::max<std::int64_t>(c, 1));
    s.remainingSeconds = left;
    std::string text = ProgressText(s);
    if (Module().commander) text += Module().commander->zoneText;
    K()->SetStatusText(0, text.c_str(), 0, 0);
}

namespace {

// Makes a detector the spectrometer's active one for the life of the guard.
class ActiveDetectorGuard {
public:
    ActiveDetectorGuard(bool on, const std::string& detector) {
        if (!on) return;
        spectrometer_ = As<IQorSpectrometer>(LookupObj("Spectrometer"));
        const char* name = nullptr;
        // If the wanted detector is already active or the active one is unknown, the pointer is
        // cleared, which tells the destructor that there is nothing to restore.
        if (!spectrometer_ || Failed(spectrometer_->GetDetector(nullptr, nullptr, nullptr, 0, &name)) ||
            !name || IEquals(name, detector)) {
            spectrometer_ = nullptr;
            return;
        }
        // Copied before the switch, so that restoring does not depend on the returned name pointer
        // staying valid.
        previous_ = name;
        spectrometer_->SetDetector(detector.c_str(), nullptr, 0, 0);
    }
    ~ActiveDetectorGuard() {
        if (spectrometer_) spectrometer_->SetDetector(previous_.c_str(), nullptr, 0, 0);
    }
    // A copy would restore the previous detector a second time, so copying is ruled out.
    ActiveDetectorGuard(const ActiveDetectorGuard&) = delete;
    ActiveDetectorGuard& operator=(const ActiveDetectorGuard&) = delete;

private:
    IQorSpectrometer* spectrometer_ = nullptr;
    std::string previous_;
};

} // namespace

// Makes at most one request to the source per call. The caller learns through wait how many
// milliseconds remain until data is expected, capped at 2^30 to fit the signed type, and through
// callAgain that data came and the run goes on.
HResult AcqProcess::Step(Word, std::int32_t* progress, std::int32_t* callAgain, Word, std::int32_t* wait) {
    if (!running_) return kOk;
    const std::uint64_t now = Now();
    if (wait)
        *wait = expectedEnd_ > now
                    ? static_cast<std::int32_t>(std::min<std::uint64_t>(expectedEnd_ - now, 1u << 30))
                    : 0;
    if (callAgain) *callAgain = 0;
    if (stopped_ || !source_) return kOk;
    // With both detectors, the step runs with this process's detector active and with its own
    // run exposure (auto exposure may change it) as the module's current exposure.
    const ActiveDetectorGuard active(switchDetector_, detectorName_);
    // Declared after the detector guard and so destroyed before it: on every return the exposure
    // is stored first and the detector switched back afterwards.
    struct ExposureSwap {
        bool on;
        double& own;
        ExposureSwap(bool o, double& e) : on(o), own(e) {
            if (on) Module().currentExposure = own;
        }
        ~ExposureSwap() {
            if (on) own = Module().currentExposure;
        }
    } const exposureSwap(switchDetector_, runExposure_);
    bool skip = false;
    if (Failed(BeforeStepHook(&skip))) return Stop();
    if (skip) {
        ShowProgress();
        return kOk;
    }
    std::int32_t percent = lastProgress_;
    IQorObject* recorderObject = Recorder();
    if (recorderObject) {
        auto* recorder = As<IQorRecorder>(recorderObject);
        std::uint32_t status = 0;
        recorder->GetStatus(&status, nullptr, 0, nullptr);
        // Bit 1 of the recorder's status holds this step without acquiring, bit 2 ends the run.
        if (status & 1) return kOk;
        if (status & 2) return Stop();
        // Starting again from the saved values keeps the recorder's changes of one step from
        // piling up in the next. It also brings back ACQ_NEW_POINT, which is cleared below when
        // data arrives.
        mode_ = savedMode_;
        windows_ = savedWindows_;
        std::int32_t count = static_cast<std::int32_t>(windows_.size());
        // Taken before the recorder is asked and without the extra spike accumulation, so the
        // recorder sees the number it set itself.
        const std::int32_t accumulations = sizes_[0] - skipped_;
        recorder->GetAcqOptions(detector_, windows_.data(), sizes_ + 1, &count);
        HoldRecorderCounts(count);
        double e = exposure_;
        std::int32_t acc = accumulations;
        // The recorder writes into a copy, because only its accumulation count may change here;
        // the other three sizes are not taken over from this call.
        std::int32_t recSizes[4] = {acc, sizes_[1], sizes_[2], sizes_[3]};
        recorder->GetAcqParam(&mode_, recSizes, &e, &elementType_);
        if (std::isfinite(e) && e >= 0) exposure_ = e;
        recSizes[0] = std::clamp(recSizes[0], 1, kMaxAccumulations);
        // A changed count restarts the bookkeeping. Going from 5 to 8 with the extra spike
        // accumulation gives sizes_[0] = 9, counted_ = 8 and skipped_ = 1.
        if (recSizes[0] != accumulations) {
            sizes_[0] = counted_ = recSizes[0];
            skipped_ = 0;
            if ((mode_ & ACQ_SPIKE_MULTI_ADD) && !(mode_ & ACQ_SPIKE_SINGLE)) ++sizes_[0], skipped_ = 1;
        }
    }
    // Progress of the running series.
    const double e = Module().currentExposure;
    const double factor = Module().windowExposureFactor;
    // The expected end assumes one exposure per accumulation, so a window exposure factor above 1
    // moves it back. With factor 2, 10 accumulations and 1 second, it moves by 10 seconds; with 5
    // of the 20 seconds left the progress is 75 percent.
    const double endPrime = static_cast<double>(expectedEnd_) + (factor - 1) * counted_ * e * 1000;
    // A zero exposure would divide by zero below, so it counts as finished.
    if (static_cast<double>(now) < endPrime && exposure_ != 0 && e != 0)
        percent = static_cast<std::int32_t>(100 - (endPrime - static_cast<double>(now)) * 100 /
                                                      (counted_ * factor * e * 1000));
    else
        percent = 100;
    IQorObject* data = nullptr;
    std::uint32_t status = 0;
    HResult r = As<IQorSource>(source_)->Acquire(
        recorderObject, mode_, 0, indices_, flags_, sizes_, indexCount_, &data, &status, &percent, detector_,
        windows_.data(), triggers_, correctors_, exposure_,
        // A map is a spectral image: its instance tells the mapper and the map analysis so at
        // once; the data name stays its title.
        label_ == "SpIm" ? label_.c_str() : dataName_.c_str());
    if (Failed(r)) return Stop();
    ShowProgress();
    if (progress) *progress = percent;
    lastProgress_ = percent;
    // Without data the interval statistics stay untouched, so waiting steps do not distort the
    // mean used by ShowProgress.
    if (data) {
        mode_ &= ~ACQ_NEW_POINT;
        intervalTotal_ += now - lastData_;
        ++intervalCount_;
        lastData_ = now;
        const bool refreshDue = now - lastRefresh_ >= static_cast<std::uint64_t>(refreshTime_ * 1000) ||
                                Module().map.endOfFastMap;
        // Data that was unchanged before the hook is marked unchanged again afterwards, so the
        // hook's own edits do not pass for changes. The titling below depends on this counter.
        const std::int32_t noted = ChangeCounter(data);
        bool notify = refreshDue;
        if (Failed(AfterDataHook(data, &status, &percent, &notify))) return Stop();
        if (noted == 0) SetChangeCounter(data, 0);
        // Read again for each data, so a new refresh time set in the commander takes effect during
        // the run.
        if (!(mode_ & ACQ_RTD) && Module().commander) refreshTime_ = Module().commander->refreshTime;
        // With a recorder, the single data is shown only if the mode demands it.
        const bool show = !recorderObject || (mode_ & ACQ_SHOW_ALWAYS);
        // A map is made as instance "SpIm": it carries the data name as its title from its first
        // data on, whatever way its run ends (a fast map's last step is no refresh).
        if (label_ == "SpIm") {
            const char* shown = nullptr;
            const std::string title = dataName_ + titleSuffix_;
            K()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &shown, nullptr, nullptr);
            if (!shown || title != shown)
                K()->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
        }
        // With bit 1 the data is shown, announced to the recorder and reported to the commander;
        // without it, data already under way is only refreshed.
        if (status & 1) {
            if (ChangeCounter(data) != 0) {
                const std::string title = dataName_ + titleSuffix_;
                K()->SetObjectInfo(data, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
            }
            if (show) K()->ShowObject(data);
            if (recorderObject)
                As<IQorRecorder>(recorderObject)->UpdateData(0, data, indices_, sizes_, percent, &status);
            // The status holds a 32-bit tick, so only the low half of the millisecond time is
            // passed on. StopOnce sets it back to 0.
            std::uint32_t next =
                static_cast<std::uint32_t>(now + static_cast<std::uint64_t>(refreshTime_ * 1000));
            K()->SetStatus(STATUS_ACQ_END_TICK, 0, reinterpret_cast<Word>(&next), 0);
            lastRefresh_ = now;
            if (AcquisitionCommander* c = Module().commander) {
                c->ReportData(data);
                // Remembers which detector made this map, because FinishScannerZones merges only
                // zone maps of the same detector.
                if (c->zoneCount != 0) Module().zoneDetectors.emplace_back(ObjectId(data), detectorName_);
            }
        } else {
            if (show) {
                // Throttled drawing leaves out steps until the refresh time is over, except for
                // real-time displays and the last data, which would otherwise stay undrawn. The
                // refresh time restarts only when something was drawn.
                if (!throttled_ || (mode_ & ACQ_RTD) || (status & 2) || refreshDue) {
                    if (firstData_) K()->ShowObject(data);
                    K()->UpdateObject(data, 0, nullptr);
                    lastRefresh_ = now;
                }
            }
            if (recorderObject)
                As<IQorRecorder>(recorderObject)->UpdateData(1, data, indices_, sizes_, percent, &status);
        }
        firstData_ = false;
        // The recorder is looked up again because the calls above may have led to its destruction.
        if (recorderObject && Recorder()) {
            if (status & 4)
                As<IQorRecorder>(recorderObject)->UpdateData(2, data, indices_, sizes_, percent, &status);
            if (status & 2)
                As<IQorRecorder>(recorderObject)->UpdateData(3, data, indices_, sizes_, percent, &status);
        }
        bool repeat = false;
        if (IQorObject* autoSave = LookupObj("Trigger.AutoSave"))
            repeat = static_cast<AutoSaveTrigger*>(autoSave)->param[0] & 0x100;
        // Bit 2 marks the last data. Real-time and controlled runs continue past it, as does a run
        // whose auto-save trigger has bit 0x100 set. The commander is told before Stop, while this
        // process still exists.
        if (!(mode_ & (ACQ_RTD | ACQ_CONTROLLED)) && (status & 2) && !repeat) {
            if (Module().commander) Module().commander->RunCompleted(this);
            return Stop();
        }
        // Data has arrived and the run goes on, so the next series is timed from now.
        expectedEnd_ = now + static_cast<std::uint64_t>(
                                 std::max(0.0, (counted_ - skipped_) * Module().currentExposure * 1000));
        if (callAgain) *callAgain = 1;
    } else if (recorderObject) {
        // The recorder is called even when no data came, with a null object and code 4.
        As<IQorRecorder>(recorderObject)->UpdateData(4, nullptr, indices_, sizes_, percent, &status);
    }
    return kOk;
}

// Ends the run once; further calls return without effect. The order matters: state and count are
// settled before the source and recorder are stopped, and destruction comes last.
HResult AcqProcess::StopOnce() {
    if (stopped_) return kOk;
    const std::string operation = "Acquisition:" + label_;
    K()->AddHistory(nullptr, nullptr, operation.c_str(), "Stop", 18, nullptr, nullptr, nullptr, 0);
    if (detector_) As<IQorDetector>(detector_)->Stop();
    IQorObject* recorder = Recorder();
    K()->SetStatusText(0, "Ready.", 0, 0);
    // Set before the source and recorder are stopped, so a Stop that they call in turn returns at
    // once.
    stopped_ = true;
    if (running_ && Module().runningProcesses > 0) --Module().runningProcesses;
    // Cleared together with the count, so the destructor does not subtract this process again.
    running_ = false;
    if (source_) As<IQorSource>(source_)->Stop(reinterpret_cast<Word>(recorder), triggers_);
    if (secondSource_) As<IQorSource>(secondSource_)->Stop(reinterpret_cast<Word>(recorder), triggers_);
    // With both detectors the acquisition runs until the last of their processes stops.
    SetStateBits(0, Module().runningProcesses > 0 ? 0 : 0x108);
    if (recorder) As<IQorRecorder>(recorder)->Stop();
    std::uint32_t zero = 0;
    K()->SetStatus(STATUS_ACQ_END_TICK, 0, reinterpret_cast<Word>(&zero), 0);
    K()->DestroyObject(this);
    return kOk;
}

HResult AcqProcess::Stop() {
    return StopOnce();
}

} // namespace qor::acq
