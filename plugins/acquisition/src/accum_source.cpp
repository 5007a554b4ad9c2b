// "Source.Accum": the exposures of one detector become data objects (one step per call), and
// its detector exposure control (automatic exposure, saturation warning, dark frames).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"

namespace qor::acq {

// ---- exposure control ---------------------------------------------------------------------------

std::string DetectorTitle(IQorObject* detector) {
    // The result goes straight into error messages, so it has to be readable text whatever
    // happens: a null detector, a failed lookup and an empty title all end in the generic wording.
    const char* title = nullptr;
    if (detector) K()->GetObjectInfo(detector, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    return title && *title ? title : "the detector";
}

// True means the caller must give up, and the user has already been told why. NaN and infinity are
// refused along with negative values; exactly 0 s passes, which the dark level measurement in
// StartExposure depends on.
bool ExposureRefused(IQorObject* detector, double exposure) {
    if (std::isfinite(exposure) && exposure >= 0) return false;
    K()->ReportError(nullptr, 0, "%s: an exposure of %g s cannot be taken (0 s or more).",
                     DetectorTitle(detector), exposure, 1);
    return true;
}

// The starts in this class go through here, so test exposures and real ones share the same check.
// A refused exposure never reaches the detector.
HResult ExposureControl::StartDetector(IQorDetector* detector, const DetectorWindow* window,
                                       std::int32_t count, std::int32_t dark, double exposure) {
    if (ExposureRefused(detector, exposure)) return kFail;
    return detector->Start(window, count, dark, exposure);
}

// Takes one trial exposure, waits for it and returns the level found by TestExposureLevel.
// Failures return 0, which a caller cannot tell from a measured 0; in that case `*value` keeps
// what the caller put there, so it should be set beforehand. This call blocks, unlike Acquire,
// which polls once per call.
double ExposureControl::TestExposure(IQorDetector* detector, double exposure, const DetectorWindow* window,
                                     double* value, bool restrict) {
    // The trial is capped at 2 s, so a requested 5 s is measured at 2 s. StartExposure applies the
    // same cap when it scales the level, and the two limits have to stay equal.
    HResult r = StartDetector(detector, window, 1, 0, std::min(exposure, 2.0));
    if (Failed(r)) return 0;
    const os::Deadline deadline(60000);
    for (;;) {
        std::uint32_t busy = 0;
        if (Failed(detector->GetStatus(&busy)) || !busy) break;
        if (deadline.Expired()) return 0;
        // Messages are pumped during the wait so that the program keeps responding while this loop
        // holds the thread.
        os::PumpMessages();
        os::Sleep(1);
    }
    std::int32_t sizes[2] = {0, 0}, kind = 0, first = 0, last = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t state = 0;
    if (Failed(detector->GetData(window, 0, sizes, &kind, &data, &first, &last, 0, &offset, &state)) || !data)
        return 0;
    if (value) *value = offset;
    const std::int64_t count = static_cast<std::int64_t>(std::max(sizes[0], 0)) * std::max(sizes[1], 1);
    // The first and last elements are left out of the evaluation: 1024 elements give lo = 1 and hi
    // = 1022. The count is formed in 64 bits and limited before the cast so that a huge frame
    // cannot overflow the int.
    int lo = 1, hi = static_cast<int>(std::min<std::int64_t>(count, 1 << 30)) - 2;
    const double* range = Module().windowRange[0];
    // Equal limits mean that no wavelength range is set. With a range, the evaluation narrows to
    // the columns whose calibrated wavelength lies inside it; if the calibration fails, the full
    // span stays.
    if (restrict && range[0] != range[1] && window) {
        if (auto* s = As<IQorSpectrometer>(LookupObj("Spectrometer"))) {
            std::vector<float> wl(static_cast<std::size_t>(std::max(sizes[0], 1)));
            if (Succeeded(CalibrateColumns(s, wl.data(), sizes[0], window->firstColumn, window->lastColumn,
                                           nullptr, detector, 0))) {
                // The two limits may be stored in either order.
                const double a = std::min(range[0], range[1]), b = std::max(range[0], range[1]);
                int i = 1;
                while (i < sizes[0] - 1 &&
                       !(wl[static_cast<std::size_t>(i)] >= a && wl[static_cast<std::size_t>(i)] <= b))
                    ++i;
                // From the first column inside the range, j runs on to the first one outside, so
                // hi = j - 1 is the last match. Columns 200 to 300 give lo = 200 and hi = 300.
                // With no match in 1024 columns, i and j both stop at 1023 and hi becomes 1022,
                // below lo: an empty span.
                int j = i;
                while (j < sizes[0] - 1 && wl[static_cast<std::size_t>(j)] >= a &&
                       wl[static_cast<std::size_t>(j)] <= b)
                    ++j;
                lo = i, hi = j - 1;
            }
        }
    }
    return TestExposureLevel(data, kind, lo, hi, darkLevelPending_, darkLevel_);
}

// Chooses the exposure time and then starts the detector. Automatic exposure is off for real-time
// display and for signal-minus-dark, where the caller's time is used as given. Otherwise a trial
// is made for the first exposure of a run, or for later ones when the mode asks for it, and the
// result stays in the module state for the starts in between.
HResult ExposureControl::StartExposure(IQorDetector* detector, std::uint32_t mode,
                                       const DetectorWindow* window, std::int32_t count, std::int32_t dark,
                                       double exposure, bool freshStart) {
    ModuleState& m = Module();
    const bool autoMode = (mode & ACQ_AUTO_EXPOSURE) && !(mode & (ACQ_RTD | ACQ_SIGNAL_DARK));
    if (autoMode && (firstExposure || ((mode & ACQ_AUTO_EXPOSURE_EVERY) && !freshStart))) {
        double c = 0;
        // The dark level is measured at 0 s, and the first of the two readings is thrown away. The
        // pending flag stays set during both because TestExposureLevel receives it; it drops
        // before the real trial, which then works with the new dark level.
        if (darkLevelPending_) {
            TestExposure(detector, 0, window, &c, false);
            darkLevel_ = TestExposure(detector, 0, window, &c, false);
            darkLevelPending_ = false;
        }
        // The dark trials have written their offset into c. Clearing it keeps a stale offset out
        // of the calculation if the next trial fails.
        c = 0;
        const double level = TestExposure(detector, m.autoExpo[0], window, &c, true);
        m.currentExposure = AutoExposureTime(m.autoExpo[3], c, darkLevel_, std::min(m.autoExpo[0], 2.0),
                                             level, m.autoExpo[1], m.autoExpo[2]);
        m.intensityFactor = 1.0;
        exposure = m.currentExposure;
    } else if (autoMode) {
        // No new trial is due: the time found earlier replaces the caller's exposure.
        exposure = m.currentExposure;
    }
    firstExposure = false;
    return StartDetector(detector, window, count, dark, exposure);
}

// Fetches one frame, updates the saturation warning and, in signal-minus-dark mode, either keeps
// the frame as the dark or subtracts the kept dark from it. After a subtraction `*data` points
// into frame_, so it holds only until the next subtracted frame overwrites that buffer.
HResult ExposureControl::ReadFrame(IQorDetector* detector, std::uint32_t mode, std::int32_t darkFrame,
                                   const DetectorWindow* window, std::int32_t* sizes, std::int32_t* kind,
                                   void** data, std::int32_t* firstColumn, std::int32_t* lastColumn,
                                   double* offset, std::uint32_t* state) {
    HResult r =
        detector->GetData(window, darkFrame, sizes, kind, data, firstColumn, lastColumn, 0, offset, state);
    if (Failed(r)) return r;
    const std::size_t count =
        static_cast<std::size_t>(std::max(sizes[0], 0)) * static_cast<std::size_t>(std::max(sizes[1], 0));
    const bool saturated = IsSaturated(*data, *kind, count);
    // The text is written again for each saturated frame but cleared just once, on the change back
    // to normal, so unsaturated frames do not keep wiping the status field.
    if (saturated != saturated_ || saturated)
        K()->SetStatusText(1, saturated ? "Saturation !" : nullptr, 0, 2);
    saturated_ = saturated;
    if ((mode & ACQ_SIGNAL_DARK) && *data) {
        *offset = 0;
        // The byte size has to be taken before SubtractDark, which gets `kind` by pointer and may
        // change the element type.
        const std::size_t bytes = DetectorElementSize(*kind) * count;
        if (darkFrame == 1) {
            dark_.assign(static_cast<const std::uint8_t*>(*data),
                         static_cast<const std::uint8_t*>(*data) + bytes);
        } else if (dark_.size() == bytes && bytes > 0) {
            // A dark is used only if its byte size equals the frame's; after a change of window or
            // element type the frame passes through unsubtracted. The work is done on a copy,
            // leaving the detector's own buffer as it was.
            frame_.assign(static_cast<const std::uint8_t*>(*data),
                          static_cast<const std::uint8_t*>(*data) + bytes);
            SubtractDark(frame_.data(), kind, count, dark_);
            *data = frame_.data();
        }
    }
    return kOk;
}

// ---- accumulating source --------------------------------------------------------------------------

HResult AccumSource::Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                           void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                           std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                           void* detectorWindows, IQorObject* triggers, std::int32_t elementType) {
    control_.firstExposure = true;
    groupCounter_ = 0;
    firstOfRun_ = beforePending_ = true;
    elementType_ = elementType;
    running_ = false;
    darkNeeded_ = mode & ACQ_SIGNAL_DARK;
    // After a real-time display the ids survive the new start: a further display writes into the
    // same objects, while a normal run needs the ids in Store to destroy them.
    if (!(lastMode_ & ACQ_RTD)) dataIds_.clear();
    spikeBuffers_.clear();
    if (triggers) {
        // The triggers start once the run state has been reset, and their refusal becomes the
        // answer of the whole start.
        HResult r = As<IQorTrigger>(triggers)->Start(recorder, mode, multiWindowMode, windowDefinitions,
                                                     windowCount, minimumOverlap, subPixel, accumulations,
                                                     detector, detectorWindows);
        if (Failed(r)) return r;
    }
    darkPending_ = darkThisStart_ = false;
    return kOk;
}

HResult AccumSource::Stop(Word w, IQorObject* triggers) {
    darkPending_ = darkThisStart_ = false;
    running_ = false;
    // The fast axis is told the line is over whatever else ends; its refusal is the stop's answer.
    const HResult cleared = FleetmapHook(false);
    // Ids may be 0 for unused places or belong to objects deleted meanwhile, so each one is looked
    // up again before it is finished.
    for (std::int32_t id : dataIds_) {
        IQorObject* o = LookupById(id);
        if (o) FinishData(o);
    }
    Module().paneSuspended = false;
    // The triggers are stopped even when the fast axis refused. If both fail, the refusal of the
    // axis is the one returned.
    const HResult stopped = triggers ? As<IQorTrigger>(triggers)->Stop(w) : kOk;
    return Failed(cleared) ? cleared : stopped;
}

// Fills the three timing values from the first source that gives a positive first value: the
// detector, what the module already holds, the configuration file, and finally a default of 80
// that is written back to the file. The detector is asked on each call, so it can override values
// found earlier.
void AccumSource::FleetmapTiming(IQorDetector* detector) {
    double* timing = Module().fleetTiming;
    const double* given = nullptr;
    std::int32_t type = 0x80006; // the address of three doubles
    if (detector && Succeeded(detector->GetSensorInfo("Fleetmap", &given, &type)) && given && type == 0x80006)
        std::copy_n(given, 3, timing);
    if (timing[0] > 0) return;
    // Reading goes into a copy that starts with the present values, so a failed read cannot damage
    // the module's timing.
    double stored[3] = {timing[0], timing[1], timing[2]};
    if (Succeeded(K()->ReadIni(this, "FleetmapDelay", stored, PARAM_DOUBLE | PARAM_CONFIG_INI, 3, nullptr,
                               nullptr)))
        std::copy_n(stored, 3, timing);
    if (timing[0] > 0) return;
    timing[0] = 80;
    K()->WriteIni(this, "FleetmapDelay", timing, PARAM_DOUBLE | PARAM_CONFIG_INI, 3, nullptr, nullptr);
}

namespace {
// The controller of a motor by name and the motor's channel on it; null when there is none.
IQorController* MotorController(const char* motor, std::int32_t& channel) {
    IQorObject* controller = nullptr;
    if (Failed(K()->GetMotorPosition(motor, nullptr, nullptr, nullptr, 0, nullptr, &controller, &channel,
                                     nullptr, 0, nullptr)))
        return nullptr;
    return As<IQorController>(controller);
}
} // namespace

// Called with `atStart` after an exposure has started, and without it from Stop. groupCounter_
// holds how many further starts belong to the line under way. With 10 fast points the first start
// sends the move and sets it to 9, the next nine bring it down to 0, and the eleventh starts a new
// line.
HResult AccumSource::FleetmapHook(bool atStart, IQorDetector* detector) {
    MapGeometry& g = Module().map;
    if (atStart && g.fastPoints > 0 && !g.endOfFastMap) {
        if (groupCounter_ > 0) {
            --groupCounter_;
        } else {
            // Set before the move is sent: if the move fails in a line of two or more points, Stop
            // still finds a non-zero count and sends the cancelling record.
            groupCounter_ = g.fastPoints - 1;
            const std::string axisName = g.fastAxis.empty() ? "X" : g.fastAxis;
            std::int32_t channel = 0;
            if (IQorController* controller = MotorController(axisName.c_str(), channel)) {
                FleetmapTiming(detector);
                const double* timing = Module().fleetTiming;
                // The pre-start wait, on the process clock and bounded like every wait here.
                if (timing[1] > 0)
                    os::Sleep(static_cast<std::uint32_t>(
                        std::min(std::ceil(timing[1]), static_cast<double>(Module().waitLimitMs))));
                // The slope is cleared first and read into the record after the trigger has run,
                // so a value from the previous line cannot slip into this one. The trigger's own
                // result is ignored, and other axes than X and Y go without it.
                g.focusSlope = 0;
                if ((IEquals(axisName, "X") || IEquals(axisName, "Y")))
                    if (IQorObject* af = LookupObj("Trigger.Autofocus"))
                        As<IQorTrigger>(af)->Go(nullptr, QorI_TRIG_FLEET_LINE, 0, nullptr, nullptr, nullptr,
                                                0, nullptr, nullptr, nullptr);
                // Acquire calls this hook after StartExposure, so a newly measured automatic
                // exposure is already in here.
                const double e = Module().currentExposure;
                // The delays are in milliseconds and the exposure in seconds: a delay of 80 with
                // an exposure of 0.5 s gives 0.08 + 0.5 = 0.58 s.
                double record[5] = {static_cast<double>(g.fastPoints), g.fastLength, timing[0] * 0.001 + e,
                                    timing[2] * 0.001 + e, g.focusSlope};
                if (const HResult r = controller->SyncMove(channel, 4, nullptr, record); Failed(r)) return r;
            }
        }
        // The "Blast" motor, when one exists, runs before every line; its wait is bounded.
        std::int32_t channel = 0;
        // This is reached both when a line is started and when the counter merely steps down.
        if (IQorController* c = MotorController("Blast", channel)) {
            if (const HResult r = c->Go(&channel, nullptr, 1); Failed(r)) return r;
            const os::Deadline deadline(Module().waitLimitMs);
            for (;;) {
                std::uint32_t status = 0;
                if (Failed(c->GetStep(&channel, nullptr, &status, 1, nullptr, nullptr)) || status == 0) break;
                // Running out of time is not an error here; the measurement goes on.
                if (deadline.Expired()) break;
                os::Sleep(1);
            }
        }
        return kOk;
    }
    // A count other than zero means that a line was cut short. The axis is then released with a
    // record of zeros; a line whose points were all started needs no such message.
    if (groupCounter_) {
        groupCounter_ = 0;
        const std::string axisName = g.fastAxis.empty() ? "X" : g.fastAxis;
        std::int32_t channel = 0;
        if (IQorController* controller = MotorController(axisName.c_str(), channel)) {
            double record[5] = {0, 0, 0, 0, 0};
            return controller->SyncMove(channel, 4, nullptr, record);
        }
    }
    return kOk;
}

// One step of a state machine that is called again and again: wait for triggers, start, poll, read
// the dark, or store. kOk with no data means "call again". `indices[0]` is the accumulation and
// `indices[1]` the detector window; both are advanced in the caller's array, which is why the
// const is cast away.
HResult AccumSource::Acquire(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                             const std::int32_t* constIndices, const std::uint32_t* flags,
                             const std::int32_t* sizes, std::int32_t count, IQorObject** data,
                             std::uint32_t* status, std::int32_t*, IQorObject* detectorObject,
                             void* detectorWindows, IQorObject* triggers, IQorObject* correctors,
                             double exposure, const char* name) {
    auto* indices = const_cast<std::int32_t*>(constIndices);
    auto* detector = As<IQorDetector>(detectorObject);
    auto* windows = static_cast<const DetectorWindow*>(detectorWindows);
    if (!detector || !windows || !indices || !sizes || !data || !status || count < 2 || count > 36)
        return kFail;
    auto* trig = As<IQorTrigger>(triggers);
    std::uint32_t modeP = mode | ACQ_DARK_MARK;
    double expo = exposure;
    // `modeP` and `expo` are captured by reference, so a trigger sees the dark mark as it stands
    // at the time of the call, not as it was when the lambda was made.
    auto go = [&](std::int32_t phase, IQorObject* d) -> HResult {
        if (!trig) return kOk;
        return trig->Go(recorder, phase, modeP, indices, flags, sizes, count, &expo, detectorObject, d);
    };
    auto triggersBusy = [&]() {
        std::int32_t busy = 0, percent = 0;
        return trig && Succeeded(trig->GetStatus(recorder, &busy, &percent)) && busy;
    };
    // A start with a dark exposure is outstanding. Once the detector is idle the after-dark
    // triggers run, and they may become busy themselves, which the next check catches.
    if (darkPending_) {
        if (triggersBusy()) return kOk;
        std::uint32_t busy = 0;
        detector->GetStatus(&busy);
        if (!busy) {
            if (HResult r = go(QorI_TRIG_AFTER_DARK, nullptr); Failed(r)) return r;
            darkPending_ = false;
        }
    }
    if (triggersBusy()) return kOk;
    const std::int32_t windowsPerStart = std::max(sizes[1], 1);
    const std::int32_t accumulations = std::max(sizes[0], 1);
    *data = nullptr;
    *status = 0;
    std::uint32_t detectorFlags = 0;
    detector->GetDetectorInfo(nullptr, nullptr, nullptr, &detectorFlags);
    // With both flags a new dark is wanted for each series. NaN compares unequal to everything, so
    // the comparison with `exposure` below cannot declare the kept dark still valid.
    if ((mode & ACQ_DARK) && (mode & ACQ_SIGNAL_DARK))
        darkExposure_ = std::numeric_limits<double>::quiet_NaN();
    // A dark taken at exactly this exposure is used again: after one at 0.5 s, another run at 0.5
    // s goes straight to the signal.
    if (!(detectorFlags & 0x80000000u) || exposure == darkExposure_) darkNeeded_ = false;
    // This stays set over the following calls until the after-exposure triggers have run, so that
    // the triggers see the dark mark throughout.
    darkThisStart_ = (mode & ACQ_DARK) || darkNeeded_ || darkThisStart_;
    if (!darkThisStart_) modeP &= ~ACQ_DARK_MARK;
    // With this true, one detector start covers all windows; otherwise each window gets its own
    // start. Store repeats the test, and the two have to agree.
    const bool allWindows = (detectorFlags & 0x10) && !(option & 4);
    const std::int32_t windowIndex = std::clamp(indices[1], 0, windowsPerStart - 1);
    MapGeometry& g = Module().map;
    if (!running_ && !(g.fastPoints >= 2 && g.endOfFastMap)) {
        // The before-triggers run once per start. If they are still busy the call returns, and
        // since the flag is already down, later calls wait for them without firing them again.
        if (beforePending_ && trig) {
            if (HResult r = go(QorI_TRIG_BEFORE, nullptr); Failed(r)) return r;
            beforePending_ = false;
            if (triggersBusy()) return kOk;
        }
        // The pause is checked after the triggers and before the detector, so a pause holds back
        // new exposures but does not cut off a running one.
        if (BusyWord() & 4) return kOk; // paused
        if ((mode & ACQ_DARK) || darkNeeded_) darkPending_ = true;
        HResult r = allWindows ? control_.StartExposure(detector, mode, windows, windowsPerStart,
                                                        darkPending_ ? 1 : 0, exposure, firstOfRun_)
                               : control_.StartExposure(detector, mode, windows + windowIndex, 1,
                                                        darkPending_ ? 1 : 0, exposure, firstOfRun_);
        if (Failed(r)) return r;
        if (HResult hooked = FleetmapHook(true, detector); Failed(hooked)) {
            // The line cannot run as recorded: the exposure just started is ended with it.
            (void)detector->Stop();
            return hooked;
        }
        Module().paneSuspended = true;
        // The requested time is remembered, not the automatic one, because the polling below
        // compares it with the next request.
        runningExposure_ = exposure;
        running_ = true;
        // After a dark start the next call has to pass through the after-dark triggers before
        // anything is read.
        if (darkPending_) return kOk;
    }
    if (!running_) return kOk;
    // In a fast map the detector status is asked only at the last point of a line. With 10 fast
    // points, readings 0 to 8 go straight on to the frame and reading 9 polls; past the end of the
    // map there is no polling either.
    const bool poll =
        !(g.fastPoints > 0 &&
          (static_cast<std::int32_t>(Module().fastReadings % static_cast<std::uint32_t>(g.fastPoints)) <
               g.fastPoints - 1 ||
           g.endOfFastMap));
    if (poll) {
        std::uint32_t busy = 0;
        if (HResult r = detector->GetStatus(&busy); Failed(r)) return r;
        if (busy) {
            // The user changed the exposure while the detector was busy: the running one is
            // dropped, and the next call starts again with the new time.
            if (exposure != runningExposure_) {
                detector->Stop();
                running_ = false;
            }
            return kOk;
        }
    }
    const std::int32_t dataWindow = allWindows ? windowIndex : 0;
    if (darkNeeded_) {
        // Signal minus dark: the dark frames are read and kept, then the signal starts at once.
        std::int32_t frameSizes[2] = {0, 0}, kind = 0, first = 0, last = 0;
        void* frame = nullptr;
        double offset = 0;
        std::uint32_t state = 0;
        // The read count is bounded so that a detector which never reports completion cannot hang
        // the program.
        for (int reads = 0; reads < 4096; ++reads) {
            if (HResult r = control_.ReadFrame(detector, mode, 1, windows + dataWindow, frameSizes, &kind,
                                               &frame, &first, &last, &offset, &state);
                Failed(r))
                return r;
            if (state & 3) break;
        }
        if (!(state & 3)) return kFail; // a detector that never completes its series
        // Noted only after the whole dark series has been read; an aborted dark is therefore not
        // taken for a valid one.
        darkExposure_ = exposure;
        HResult r =
            allWindows ? control_.StartExposure(detector, mode, windows, windowsPerStart, 0, exposure, false)
                       : control_.StartExposure(detector, mode, windows + windowIndex, 1, 0, exposure, false);
        if (Failed(r)) return r;
        running_ = true;
        darkNeeded_ = false;
        return kOk;
    }
    // The after-triggers come before the data are read, and their failure leaves the frame unread.
    if (HResult r = go(QorI_TRIG_AFTER, nullptr); Failed(r)) return r;
    darkThisStart_ = false;
    // Arms the before-triggers for the next start.
    beforePending_ = true;
    bool seriesComplete = false, created = false;
    HResult r = Store(recorder, modeP, option, indices, flags, sizes, count, detector, windows, correctors,
                      name, data, &seriesComplete, &created);
    if (Failed(r)) return r;
    // No object means that nothing was stored, as in the discarded first line of a fast map. The
    // indices stay where they are and the exposure still counts as running.
    if (!*data) return kOk;
    if (created) *status |= 1;
    if (trig && name) {
        if (HResult t = go(created ? QorI_TRIG_CREATE_DATA : QorI_TRIG_UPDATE_DATA, *data); Failed(t))
            return t;
    }
    // A frame can be stored and shown before its series is complete; the indices move on only at
    // completion.
    if (!seriesComplete) return kOk;
    if (indices[0] + 1 == accumulations) *status |= 4;
    // The window advances fastest. With 2 accumulations of 3 windows the order is (0,0), (0,1),
    // (0,2), (1,0), (1,1), (1,2), and then back to (0,0), which marks the full set as done.
    indices[1] += 1;
    if (indices[1] >= windowsPerStart) {
        indices[1] = 0;
        indices[0] = indices[0] + 1 >= accumulations ? 0 : indices[0] + 1;
        running_ = false;
    }
    // With one window per start, the next window needs a new exposure.
    if (!(detectorFlags & 0x10) || (option & 4)) running_ = false;
    firstOfRun_ = false;
    if (indices[0] != 0 || indices[1] != 0) return kOk;
    *status |= 2 | 4;
    if (trig && name) {
        bool last = true;
        // The last data are reached when the outer indices from 3 on stand at their end; those
        // flagged 0x10 are not counted.
        for (std::int32_t i = 3; i < count; ++i)
            if (!(indices[i] + 1 == sizes[i] || (flags[i] & 0x10))) last = false;
        if (last)
            if (HResult t = go(QorI_TRIG_LAST_DATA, *data); Failed(t)) return t;
    }
    return kOk;
}

// Reads the frames that are ready, finds or creates the object they belong to, and writes them in
// row by row after correction and unit conversion. `*data` stays null if nothing was stored, and
// `*seriesComplete` tells Acquire whether to advance the indices.
HResult AccumSource::Store(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                           std::int32_t* indices, const std::uint32_t* flags, const std::int32_t* sizes,
                           std::int32_t count, IQorDetector* detector, const DetectorWindow* windows,
                           IQorObject* correctors, const char* name, IQorObject** data, bool* seriesComplete,
                           bool* created) {
    auto* spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    std::uint32_t detectorFlags = 0;
    detector->GetDetectorInfo(nullptr, nullptr, nullptr, &detectorFlags);
    const std::int32_t windowsPerStart = std::max(sizes[1], 1);
    const bool allWindows = (detectorFlags & 0x10) && !(option & 4);
    const std::int32_t windowIndex = std::clamp(indices[1], 0, windowsPerStart - 1);
    const DetectorWindow& window = windows[allWindows ? windowIndex : windowIndex];
    const std::int32_t outerFirst = (option & 4) ? 3 : 2;
    // Data index and position: the last index is the least significant digit.
    std::int64_t selector = 0, position = 0;
    std::vector<std::int32_t> dims;
    for (std::int32_t i = outerFirst; i < count; ++i) {
        // Dimensions of size 1 or less add neither an index digit nor an axis to the object.
        if (sizes[i] <= 1) continue;
        // Indices flagged 0x10 select a separate object, unflagged ones a place inside one.
        // Unflagged sizes 4 and 5 at indices 1 and 2 give position 1 * 5 + 2 = 7.
        if ((flags[i] & 0x30) == 0x10)
            selector = selector * sizes[i] + indices[i];
        else if (flags[i] == 0) {
            position = position * sizes[i] + indices[i];
            dims.push_back(sizes[i]);
        }
    }
    // Window 1 of 2 with selector 2 gives object 1 + 2 * 2 = 5. The limit below keeps the id
    // table, which is sized by this number, within bounds.
    const std::int64_t dataIndex = windowIndex + windowsPerStart * selector;
    if (dataIndex < 0 || dataIndex > 1 << 20) return kFail;
    ModuleState& m = Module();
    std::int32_t frameSizes[2] = {0, 0}, kind = 0, first = 0, last = 0;
    void* frame = nullptr;
    double offset = 0;
    std::uint32_t state = 0;
    // When the detector adds up the exposures itself, the frame is already the total and must
    // replace the stored row rather than be added to it.
    const bool softwareAccumulation =
        !((detectorFlags & 0x40) || ((detectorFlags & 0x200) && (mode & ACQ_DETECTOR_ACCUMULATES)));
    IQorObject* target = nullptr;
    for (int reads = 0; reads < 4096; ++reads) {
        if (HResult r = control_.ReadFrame(detector, mode, 0, &window, frameSizes, &kind, &frame, &first,
                                           &last, &offset, &state);
            Failed(r))
            return r;
        const std::int32_t columns = frameSizes[0], rows = std::max(frameSizes[1], 1);
        const bool storable = DetectorElementSize(kind) != 0 && kind != 6 && kind != 7 && kind != 10;
        if (frame && (columns <= 0 || frameSizes[1] < 0 || !storable)) {
            // Waiting for another frame would repeat the same one: the run ends here.
            const std::string shape = std::to_string(columns) + " x " + std::to_string(frameSizes[1]);
            K()->ReportError(nullptr, 0,
                             storable
                                 ? "%s gave a frame of %s columns x rows: the acquisition stops."
                                 : "%s gave a frame of a kind that cannot be stored (%s): the acquisition "
                                   "stops.",
                             DetectorTitle(detector), storable ? shape : std::to_string(kind), 1);
            return kFail;
        }
        // Without a frame the loop ends if the detector reports completion; otherwise it asks
        // again.
        if (!frame) {
            if (state & 3) break;
            continue;
        }
        // Slowest dimension first: a map of 4 by 5 points with 1024 columns and one row becomes
        // {4, 5, 1024}.
        std::vector<std::int32_t> shape = dims;
        if (rows > 1) shape.push_back(rows);
        shape.push_back(columns);
        // A normal run after a real-time display, or a new window count, starts afresh.
        if ((!(mode & ACQ_RTD) && (lastMode_ & ACQ_RTD)) || windowsPerStart != lastWindows_) {
            for (std::int32_t id : dataIds_)
                if (IQorObject* o = LookupById(id)) K()->DestroyObject(o);
            dataIds_.clear();
        }
        lastMode_ = mode;
        lastWindows_ = windowsPerStart;
        // The recorder may supply the object to write into. If it fails or gives none, the objects
        // kept by this source are used.
        if (recorder && !(mode & ACQ_WINDOW_POSITION)) {
            IQorObject* supplied = nullptr;
            const std::uint32_t* outerFlags = flags + outerFirst;
            if (Succeeded(As<IQorRecorder>(recorder)->Abort(
                    &supplied, indices + outerFirst, sizes + outerFirst, outerFlags, count - outerFirst)) &&
                supplied)
                target = supplied;
        }
        if (!target) {
            const std::size_t di = static_cast<std::size_t>(dataIndex);
            if (di < dataIds_.size() && dataIds_[di]) {
                target = LookupById(dataIds_[di]);
                // An object that vanished during the run ends it, except at the beginning of a
                // real-time display, where a new one is made.
                if (!target && !((mode & ACQ_RTD) && firstOfRun_)) return kFail; // destroyed during the run
                if (target) {
                    std::int32_t n = 0;
                    Data(target)->GetDimensions(&n, nullptr, nullptr, 0, nullptr);
                    // A different number of dimensions cannot be mended by the reshape below, so
                    // the object is replaced.
                    if (n != static_cast<std::int32_t>(shape.size())) {
                        K()->DestroyObject(target);
                        target = nullptr;
                    }
                }
            }
            if (!target) {
                std::int32_t id = 0;
                if (HResult r = K()->CreateObject("DataMatrix", name, &target, nullptr, &id, nullptr, nullptr,
                                                  nullptr);
                    Failed(r) || !target)
                    return Failed(r) ? r : kFail;
                // New places are filled with 0, which the lookup above takes as "no object yet".
                if (dataIds_.size() <= di) dataIds_.resize(di + 1, 0);
                dataIds_[di] = id;
                *created = true;
                if (mode & ACQ_RTD)
                    if (std::int32_t* w = InfoWord(target, 2)) *w |= 1;
            }
        }
        auto* matrix = Data(target);
        std::int32_t n = 0, type = 0;
        const std::int32_t* current = nullptr;
        const bool hasShape = Succeeded(matrix->GetDimensions(&n, &current, &type, 0, nullptr));
        // With an equal number of dimensions only the last two sizes are compared; a difference in
        // an outer size alone keeps the object and its contents.
        bool reshape = !hasShape || n != static_cast<std::int32_t>(shape.size());
        if (!reshape)
            for (std::int32_t i = std::max(0, n - 2); i < n; ++i)
                if (current[i] != shape[static_cast<std::size_t>(i)]) reshape = true;
        if (reshape)
            matrix->SetDimensions(static_cast<std::int32_t>(shape.size()), shape.data(), elementType_, -1);
        // Axes.
        if (mode & ACQ_IMAGE) {
            // A binning of 0 counts as 1. The axis ends are bin centres: first column 10, binning
            // 4 and 100 columns give 12 and 10 + 400 - 2 = 408.
            const double cb = std::max<std::uint32_t>(window.columnBinning, 1),
                         rb = std::max<std::uint32_t>(window.rowBinning, 1);
            double a = window.firstColumn + cb / 2, b = window.firstColumn + cb * columns - cb / 2;
            matrix->SetAxis(-1, nullptr, 0, nullptr, "X", "Pix", 0, ELEM_DOUBLE);
            matrix->SetAxisRange(-1, &a, &b, 0, ELEM_DOUBLE);
            if (rows > 1) {
                double c = window.firstRow + rb / 2, d = window.firstRow + rb * rows - rb / 2;
                matrix->SetAxis(static_cast<std::int32_t>(shape.size()) - 2, nullptr, 0, nullptr, "Y", "Pix",
                                0, ELEM_DOUBLE);
                matrix->SetAxisRange(static_cast<std::int32_t>(shape.size()) - 2, &c, &d, 0, ELEM_DOUBLE);
            }
        } else if (!((mode & ACQ_FLEETMAP) && !*created &&
                     (m.fastReadings % std::max(m.map.fastPoints, 1)) != 0)) {
            // During a fleet map this is skipped except for a new object or at the first reading
            // of a line, which saves a calibration per point.
            axis_.assign(static_cast<std::size_t>(columns), 0.f);
            const char* viewUnit = nullptr;
            std::string unit = "nm";
            if (spectrometer &&
                Succeeded(CalibrateColumns(spectrometer, axis_.data(), columns, window.firstColumn,
                                           window.lastColumn, nullptr, detector, 0))) {
                if (Succeeded(K()->GetViewUnit(&viewUnit, nullptr)) && viewUnit && !IEquals(viewUnit, "nm")) {
                    // The label changes only if the conversion succeeded, so it always names the
                    // unit the values are really in.
                    if (IQorObject* conv = LookupObj("Converter.Dispather"))
                        if (Succeeded(As<IQorConverter>(conv)->Convert("Spectr", 0, "nm", viewUnit,
                                                                       axis_.data(), columns, nullptr,
                                                                       nullptr, 0, ELEM_FLOAT)))
                            unit = viewUnit;
                }
                matrix->SetAxis(-1, axis_.data(), columns, nullptr, "Spectr", unit.c_str(), 0, ELEM_FLOAT);
            }
            // The index one past the last dimension addresses the intensity axis.
            matrix->SetAxis(static_cast<std::int32_t>(shape.size()), nullptr, 0, nullptr, "Intens", "Cnt", 0,
                            ELEM_DOUBLE);
        }
        // Fast mapping: the first line is discarded while the stage starts.
        if (m.map.fastPoints > 0) {
            ++m.fastReadings;
            // With 10 fast points, readings 1 to 10 are dropped and reading 11 is the first to be
            // stored.
            if (m.fastReadings <= static_cast<std::uint32_t>(m.map.fastPoints)) {
                *data = nullptr;
                if (state & 3) break;
                continue;
            }
        }
        // Rows: conversion, corrections, accumulation.
        double exposureForUnits = m.currentExposure;
        double liveTime = 0;
        std::int32_t liveType = 6;
        if (Succeeded(detector->GetSensorInfo("LiveTime", &liveTime, &liveType)) && liveType == 6)
            exposureForUnits = liveTime;
        // The number of exposures the stored row already holds; it stays 0 when the detector
        // accumulates.
        const std::int32_t k = softwareAccumulation ? indices[0] : 0;
        const std::size_t cols = static_cast<std::size_t>(columns);
        row_.resize(cols);
        current_.resize(cols);
        if (mode & ACQ_SPIKE_MULTI_ADD && sizes[0] > 1) {
            const std::size_t dw = static_cast<std::size_t>(allWindows ? windowIndex : 0);
            if (spikeBuffers_.size() <= dw) spikeBuffers_.resize(dw + 1);
            spikeBuffers_[dw].resize(cols * static_cast<std::size_t>(rows));
        }
        // The maximum is taken from the raw values, before the offset and the corrections, since
        // it serves the overexposure report.
        double largest = 0;
        DarkCorrector* dark = m.darkCorrector;
        const bool responseOn = m.responseCorrector && m.responseCorrector->Enabled();
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t sr = (detectorFlags & 0x2) ? rows - 1 - r : r;
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t sc = (detectorFlags & 0x1) ? cols - 1 - c : c;
                // Flags 0x1 and 0x2 mirror columns and rows, and 0x4 marks a frame stored column
                // by column. For 4 columns and 2 rows with 0x1, the first output value comes from
                // element 3; with 0x5 it comes from 3 * 2 + 0 = 6.
                const std::size_t at =
                    (detectorFlags & 0x4) ? sc * static_cast<std::size_t>(rows) + static_cast<std::size_t>(sr)
                                          : static_cast<std::size_t>(sr) * cols + sc;
                const double raw = RawValue(frame, kind, at);
                largest = std::max(largest, raw);
                row_[c] = raw - offset;
            }
            // The order matters: the dark correction comes first, then the other correctors, and
            // the unit conversion last, so that the corrections still work on counts.
            if (dark && (dark->modeParam & 1)) {
                dark->exposure = exposureForUnits;
                dark->Correct(recorder, mode, row_.data(), columns, detector,
                              const_cast<DetectorWindow*>(&window));
            }
            if (correctors)
                if (HResult cr = As<IQorCorrector>(correctors)
                                     ->Correct(recorder, mode, row_.data(), columns, detector,
                                               const_cast<DetectorWindow*>(&window));
                    Failed(cr))
                    return cr;
            if (IQorObject* conv = LookupObj("Converter.Dispather")) {
                const char* intensUnit = nullptr;
                if (Succeeded(K()->GetViewUnit(&intensUnit, "Intens")) && intensUnit)
                    As<IQorConverter>(conv)->Convert("Intens", 0, "Cnt", intensUnit, row_.data(), columns,
                                                     nullptr, &exposureForUnits, 0, ELEM_DOUBLE);
            }
            // The block number counts rows through the whole object: position 7 with 2 rows and r
            // = 1 is block 15.
            const std::int64_t block = position * rows + r;
            // The first exposure overwrites the row, which also removes whatever an earlier pass
            // left there.
            if (k == 0) {
                matrix->SetBlock(block, row_.data(), columns, 0, ELEM_DOUBLE);
                continue;
            }
            for (std::size_t c = 0; c < cols; ++c)
                current_[c] = static_cast<float>(row_[c]);
            const void* storedPtr = nullptr;
            std::int32_t storedCount = 0;
            if (Failed(matrix->GetBlock(block, &storedPtr, &storedCount, ELEM_FLOAT)) || !storedPtr) continue;
            // Accumulation covers the columns that both rows have. Any stored values beyond that
            // are written back unchanged.
            const std::int32_t n2 = std::min<std::int32_t>(storedCount, columns);
            stored_.assign(static_cast<const float*>(storedPtr),
                           static_cast<const float*>(storedPtr) + storedCount);
            const bool spike = (mode & ACQ_SPIKE_MULTI_ADD) && sizes[0] > 1;
            const float* previous = nullptr;
            std::vector<float>* buffer = nullptr;
            if (spike) {
                buffer = &spikeBuffers_[static_cast<std::size_t>(allWindows ? windowIndex : 0)];
                previous = buffer->data() + static_cast<std::size_t>(r) * cols;
            }
            AccumulateRow(stored_.data(), current_.data(), previous, previous ? columns : 0, n2, k,
                          mode & ACQ_SUM, spike);
            matrix->SetBlock(block, stored_.data(), storedCount, 0, ELEM_FLOAT);
            // Saved after AccumulateRow, which reads the same slice through `previous`; copied
            // earlier, the row would be compared with itself.
            if (buffer)
                std::copy(current_.begin(), current_.end(),
                          buffer->begin() +
                              static_cast<std::ptrdiff_t>(r) * static_cast<std::ptrdiff_t>(cols));
        }
        if (responseOn && m.commander) m.overexposure.Report(largest);
        *data = target;
        if (state & 3) break;
    }
    if (!(state & 3)) return kFail; // the detector never completes its frames: the run ends
    *seriesComplete = state & 1;
    m.paneSuspended = false;
    // Together with the NaN set in Acquire, this makes the next start begin with a new dark.
    if ((mode & ACQ_DARK) && (mode & ACQ_SIGNAL_DARK)) darkNeeded_ = true;
    return kOk;
}

} // namespace qor::acq
