// The linearity recorder: moves the spectrograph to every theoretical peak, acquires one
// spectrum, seeds and starts "Peak.Fit" on it and keeps the fitted copy.

#include <algorithm>
#include <cmath>

#include "calibration_common.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::calibration {

namespace {

// A state machine with no thread of its own: each GetStatus call runs Poll, which takes at most
// one step for the peak at index_. Acquire is the one step that reports idle, which leaves room
// for an acquisition. Its data arrive through UpdateData: phases 0 and 1 fill the kept copy, phase
// 3 runs LastData, which moves on to WaitFit. Once the fit object is gone, index_ advances and the
// next move begins, until a negative peak or the row limit ends the run. Start must come first,
// because a new recorder rests in Done.
enum class Step { InitMotor, WaitMotorIdle, MoveToPeak, Acquire, WaitFit, Done };

// Full prepares the motor before the first peak, spaces out its polls, titles its copies and
// records the motor data in their "Acq" table. Triple starts directly with the first move and
// stores the theoretical peak in the fit's "Peak" table.
class LinearityRecorder : public sdk::ObjectBase<IQorRecorder> {
public:
    explicit LinearityRecorder(LinearityKind kind) : kind_(kind) {
        std::fill(std::begin(peaks_), std::end(peaks_), -1.0f);
        // For Full this is the same marker that Start writes back before each run; Triple gets its
        // -1 here only.
        std::fill(std::begin(reals_), std::end(reals_), kind == LinearityKind::Full ? -100.0f : -1.0f);
        std::fill(std::begin(times_), std::end(times_), -1.0f);
        IHostKernel* k = K();
        // The kernel is given the member arrays themselves, so RecorderLists can reach them by
        // name. Their size and element type must agree with what is registered here.
        k->RegisterParam(this, "PeakList", peaks_, PARAM_FLOAT, kLinearityEntries);
        k->RegisterParam(this, "RealList", reals_, PARAM_FLOAT, kLinearityEntries);
        k->RegisterParam(this, "IntegrationTime", times_, PARAM_FLOAT, kLinearityEntries);
        // Unlike the three lists above, this one holds ids of live kernel objects rather than
        // settings, hence the extra flag.
        k->RegisterParam(this, "DataID", ids_, PARAM_UINT32 | PARAM_NO_INI, kLinearityEntries);
        if (kind == LinearityKind::Full) {
            IQorObject* commander = Find("Commander.Calibration");
            optionLaunch_ = ParamPtr<std::uint32_t>(commander, "OptionCalibrationLaunch", PARAM_UINT32);
            spectroLaunch_ = ParamPtr<std::uint32_t>(commander, "SpectroCalibrationLaunch", PARAM_UINT32);
            linearityLaunch_ = ParamPtr<std::uint32_t>(commander, "LinearityLaunch", PARAM_UINT32);
        }
    }

    // Rewinds to the first peak and clears the results of the 16 usable rows. Peaks and times are
    // input and stay as they are; the copies stay too, so a second run refills the spectra that
    // are still open.
    HResult Start() override {
        step_ = kind_ == LinearityKind::Full ? Step::InitMotor : Step::MoveToPeak;
        index_ = 0;
        pending_ = -1;
        for (int i = 0; i < kLinearityRows; ++i) {
            ids_[i] = 0;
            if (kind_ == LinearityKind::Full) reals_[i] = -100.0f;
        }
        // Set anew on each start, so that a "Premono" chosen for an earlier run does not linger
        // once the option is off.
        motor_ = "Spectro";
        if (kind_ == LinearityKind::Full)
            if (auto* s = static_cast<IQorSpectrometer*>(Find("Spectrometer"))) {
                double option = 0;
                if (Succeeded(s->GetValue(1, &option, 0)) && option == 1.0) motor_ = "Premono";
            }
        // Full therefore answers busy for the first 300 ms without touching the motor.
        lastPoll_ = os::GetTickCount();
        return kOk;
    }

    HResult GetStatus(std::uint32_t* status, Word* word, Word, const char**) override {
        if (word) *word = 100;
        const bool busy = Poll();
        if (status) *status = busy ? 1u : 0u;
        return kOk;
    }

    // Gives the acquisition the time entered for the current peak. The mode bit is added with OR,
    // so the caller's other bits survive, and the index check keeps the read inside the list.
    HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure, std::int32_t*) override {
        if (mode) *mode |= 0x20;
        if (sizes) sizes[0] = 1;
        if (exposure && index_ >= 0 && index_ < kLinearityEntries) *exposure = times_[index_];
        return kOk;
    }

    // The detector is asked for its size; an object of another kind is not called.
    HResult GetAcqOptions(IQorObject* detector, void* windows, std::int32_t*, std::int32_t*) override {
        // The name prefix is the only evidence of the object's type, so it must be checked before
        // the static_cast below.
        const char* name = nullptr;
        if (!detector ||
            Failed(
                K()->GetObjectInfo(detector, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
            !name || !os::IStartsWith(name, "Detector"))
            return kOk;
        std::int32_t word = 0;
        static_cast<IQorDetector*>(detector)->GetDetectorInfo(&word, nullptr, nullptr, nullptr);
        if (kind_ == LinearityKind::Triple && windows) {
            auto* w = static_cast<std::int32_t*>(windows);
            w[0] = 1;
            w[1] = word;
        }
        return kOk;
    }

    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult Stop() override { return kOk; }
    HResult Prepare(std::int32_t, void*, IQorObject*, Word) override { return kOk; }
    // Stops the recorder found under exactly this name and instance; this object's own step and
    // index are left alone.
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        if (IQorObject* d = Lookup("Recorder.Dispather", "VX210")) static_cast<IQorRecorder*>(d)->Stop();
        return kOk;
    }

    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                       std::int32_t, std::uint32_t*) override {
        if (!data || index_ < 0 || index_ >= kLinearityEntries) return kOk;
        if (phase == 0 || phase == 1) {
            // A reference, so that the calls below store the new pointer directly in the slot of
            // this peak.
            IQorObject*& copy = copies_[index_];
            // The spectrum may have been closed since the last call, which leaves a stale pointer.
            // The id is checked with the kernel and the slot emptied, so a fresh duplicate is made
            // instead of writing to a dead object.
            if (copy && !Alive(copyIds_[index_])) copy = nullptr;
            if (copy) {
                K()->CopyObjectData(data, &copy, nullptr);
            } else if (Succeeded(K()->DuplicateObject(data, &copy, nullptr)) && copy) {
                // The id must be stored together with the pointer, since Alive judges the copy by
                // it on later calls.
                K()->GetObjectInfo(copy, &copyIds_[index_], nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
                // The duplicate carries the data only: its acquisition table goes with it.
                if (IQorObject* acq = Lookup("Table", "Acq", data)) {
                    IQorObject* acqCopy = nullptr;
                    K()->DuplicateObject(acq, &acqCopy, copy);
                }
            }
            if (!copy) return kOk;
            if (kind_ == LinearityKind::Full) {
                const std::string title = "Linearity_" + std::to_string(index_);
                K()->SetObjectInfo(copy, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
            }
            K()->ShowObject(copy);
            return kOk;
        }
        if (phase == 3) return LastData(data);
        return kOk;
    }

private:
    // Id 0 stands for no object and is answered without asking the kernel. WaitFit relies on this:
    // a fitId_ still at 0 counts as a finished fit.
    static bool Alive(std::int32_t id) {
        if (id == 0) return false;
        IQorObject* o = nullptr;
        return Succeeded(K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr)) && o;
    }

    void ShowWaiting(const char* text) {
        if (IQorObject* box = Lookup("Process.WaitingMessage")) box->Update(text, nullptr, nullptr);
    }

    bool Poll() {
        if (kind_ == LinearityKind::Full) {
            const os::Tick now = os::GetTickCount();
            // Full looks at the motor at most once every 300 ms; calls in between report busy,
            // even in the Acquire step.
            if (os::TickElapsed(lastPoll_, now) < 300) return true;
            lastPoll_ = now;
        }
        IQorObject* c = nullptr;
        std::int32_t channel = 0;
        std::uint32_t motorStatus = 0;
        // Success alone is not enough: the controller pointer must also be set before it is used
        // below.
        const bool haveMotor =
            Succeeded(K()->GetMotorPosition(motor_.c_str(), nullptr, nullptr, nullptr, 0, nullptr, &c,
                                            &channel, &motorStatus, 0, nullptr)) &&
            c;
        auto* controller = static_cast<IQorController*>(c);
        switch (step_) {
        case Step::InitMotor:
            if (haveMotor)
                Unheeded(K(), controller->Calibrate(channel, 1, 1),
                         "the spectrograph's preparation; each peak's move answers for itself");
            // The step advances even without a motor, so a missing one cannot hold the run here.
            step_ = Step::WaitMotorIdle;
            return true;
        case Step::WaitMotorIdle:
            if (!(motorStatus & CTRL_STATUS_MOVING)) step_ = Step::MoveToPeak;
            return true;
        case Step::MoveToPeak:
            // Without a controller only the preparation and the limit check are skipped; the move
            // is still requested by name, and a refusal passes on to the next peak.
            MoveToPeak(haveMotor ? controller : nullptr, channel);
            return true;
        case Step::Acquire:
            // Reports idle without changing step_; LastData is what leads out of this step.
            return false;
        case Step::WaitFit: {
            IQorObject* copy = copies_[index_];
            if (copy && !Alive(copyIds_[index_])) copy = copies_[index_] = nullptr;
            // The fit counts as running for as long as its object exists; meanwhile the copy is
            // refreshed on each poll.
            if (Alive(fitId_)) {
                if (copy) K()->UpdateObject(copy, 0, nullptr);
                return true;
            }
            if (copy) {
                K()->UpdateObject(copy, 0, nullptr);
                std::int32_t id = 0;
                K()->GetObjectInfo(copy, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                // Publishes the spectrum's id in the "DataID" list. If the copy was closed, the
                // row keeps the 0 written by Start.
                ids_[index_] = static_cast<std::uint32_t>(id);
            }
            ++index_;
            step_ = Step::MoveToPeak;
            return true;
        }
        case Step::Done:
            return true;
        }
        return true;
    }

    // Works over several polls: the first call of all shows the message and prepares the motor, a
    // later one requests the move, and the following ones wait for it. A skipped peak only
    // advances index_, so the next poll tries the one after it.
    void MoveToPeak(IQorController* controller, std::int32_t channel) {
        if (kind_ == LinearityKind::Full && linearityLaunch_) *linearityLaunch_ = 1;
        // A move under way is dealt with before anything else, so there is at most one
        // outstanding.
        if (pending_ != -1) {
            std::int32_t busy = 0;
            // A move that failed (the kernel told the user why) skips its peak like a refused one.
            if (Failed(K()->GetMoveStatus(pending_, &busy, nullptr, 0))) {
                pending_ = -1;
                ++index_;
                return;
            }
            if (!busy) {
                step_ = Step::Acquire;
                pending_ = -1;
                // Blocks the polling caller for a second, so idle is not reported before the wait
                // is over.
                os::Sleep(1000); // the spectrograph settles
            }
            return;
        }
        // The run stops at 16 rows although the arrays have 20 entries, so index_ can reach 16
        // here and still be a valid subscript for the other methods.
        if (index_ >= kLinearityRows) {
            step_ = Step::Done;
            return;
        }
        double upper = 0, targetStep = 0;
        if (controller) {
            controller->GetInfo(channel, nullptr, nullptr, nullptr, &upper, 0, 0);
            // The limit is compared in motor steps, so the peak is converted from its own unit
            // first.
            controller->ValueToStep(channel, &targetStep, peaks_[index_]);
        }
        if (!messageShown_) {
            ShowWaiting("Linearity In Progress..;Moving Spectro");
            if (controller)
                Unheeded(K(), controller->Calibrate(channel, 1, 1),
                         "the spectrograph's preparation; each peak's move answers for itself");
            messageShown_ = true;
        } else if (controller && targetStep > upper) {
            ui::PromptService::messageBox(nullptr, "Can not reach Spectro position !", "Spectro Over Limit",
                                          ui::MB_ICONERROR);
            // The peak is skipped and its "DataID" stays 0.
            ++index_;
        } else if (peaks_[index_] < 0) {
            // The first negative entry ends the list, and unused entries hold -1. With peaks 546,
            // 435, -1 two spectra are taken, and anything after the -1 is not visited.
            step_ = Step::Done;
        } else {
            pending_ = MoveMotorWithId(motor_.c_str(), peaks_[index_], "nm", MOVE_KIND_VALUE);
            if (pending_ < 0) ++index_; // a refused move: the next peak
            ShowWaiting("Calibration In Progress..;Moving Spectro");
        }
    }

    HResult LastData(IQorObject* dataObject) {
        auto* data = static_cast<IQorDataMatrix*>(dataObject);
        IQorObject* copy = copies_[index_];
        // The copy may have been closed between the phases; without it there is no table to seed.
        if (copy && !Alive(copyIds_[index_])) copy = copies_[index_] = nullptr;
        if (!copy) return kFail;
        // The strongest point near the detector centre.
        std::int32_t centre = 0;
        auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
        if (spectrometer) {
            if (auto* c =
                    ParamPtr<std::vector<std::uint32_t>>(spectrometer, "Center", PARAM_UINT32 | PARAM_ARRAY);
                c && !c->empty())
                centre = static_cast<std::int32_t>((*c)[0]);
            if (kind_ == LinearityKind::Full) {
                const std::uint32_t* zones = nullptr;
                std::int32_t count = 0;
                if (Succeeded(spectrometer->GetDetector(nullptr, &zones, &count, 0, nullptr)) && zones &&
                    count > 0)
                    centre -= static_cast<std::int32_t>(zones[0]);
            }
        }
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        std::int64_t points = 0;
        // The last dimension is the one searched along.
        if (Succeeded(data->GetDimensions(&dims, &sizes, nullptr, 0, nullptr)) && dims > 0 && sizes)
            points = sizes[dims - 1];
        // The window is clipped to the data. Centre 512 of 1024 points searches points 462 to 561;
        // centre 30 starts at 0 instead of -20 and ends at 79.
        const std::int64_t from = std::max<std::int64_t>(centre - 50, 0);
        const std::int64_t to = std::min<std::int64_t>(centre + 50, points - 1);
        // A low start value lets negative intensities win as well. If no point is readable above
        // it, point 0 and -10000 become the seed.
        float best = -10000.0f;
        std::int64_t at = 0;
        for (std::int64_t i = from; i < to; ++i) {
            float v = 0;
            if (Failed(data->GetValue(i, &v, ELEM_FLOAT))) continue;
            if (v > best) best = v, at = i;
        }
        float position = 0;
        // The fit is seeded with the axis value, not with the point index, so the index found
        // above is translated here.
        data->GetAxisValue(-1, at, &position, 0, ELEM_FLOAT);
        IQorObject* peakObject = nullptr;
        if (HResult r = K()->FindObject("Table", "Peak", &peakObject, copy, nullptr);
            Failed(r) || !peakObject)
            return Failed(r) ? r : kFail;
        auto* peak = static_cast<IQorTable*>(peakObject);
        // Old rows go first, so that row 0 holds the one seed even when the copy already carried
        // peaks.
        TableDeleteRows(peak, nullptr);
        std::int32_t row = 0;
        float w = 0.05f, theory = peaks_[index_];
        // SetCell takes the address of the value, for a text the address of its pointer, so the
        // literal needs a variable.
        const char* formula = "GaussLoren()";
        peak->SetCell(nullptr, &row, "p", nullptr, &position, CELL_FLOAT);
        peak->SetCell(nullptr, &row, "w", nullptr, &w, CELL_FLOAT);
        peak->SetCell(nullptr, &row, "a", nullptr, &best, CELL_FLOAT);
        peak->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_TEXT);
        // Both stay 0 when the motor cannot be read, and are written to the tables all the same.
        double motorPosition = 0, targetStep = 0;
        if (kind_ == LinearityKind::Full) {
            IQorObject* c = nullptr;
            std::int32_t channel = 0;
            if (Succeeded(K()->GetMotorPosition(motor_.c_str(), &motorPosition, nullptr, nullptr,
                                                MOVE_KIND_VALUE, nullptr, &c, &channel, nullptr, 0,
                                                nullptr)) &&
                c)
                static_cast<IQorController*>(c)->ValueToStep(channel, &targetStep, peaks_[index_]);
            peak->SetCell(nullptr, &row, "pStep", nullptr, &targetStep, CELL_DOUBLE);
        } else {
            peak->SetCell(nullptr, &row, "pTh", nullptr, &theory, CELL_FLOAT);
        }
        // Cleared so that the id of the previous peak's fit cannot be mistaken for this one.
        fitId_ = 0;
        K()->ExecTreatment("Peak.Fit", dataObject, nullptr, 0, &fitId_, 0, 0);
        if (kind_ == LinearityKind::Full) {
            IQorObject* acqObject = Lookup("Table", "Acq", copy);
            if (!acqObject) return kFail;
            auto* acq = static_cast<IQorTable*>(acqObject);
            // Writes one text cell by row and column name. The pointer handed over belongs to
            // text, which lives until the call returns.
            auto put = [&](const char* rowName, const char* column, const std::string& text) {
                const char* t = text.c_str();
                acq->SetCell(rowName, nullptr, column, nullptr, &t, CELL_TEXT);
            };
            put("Spectro", "Value", Format("%f", motorPosition));
            const char* view = nullptr;
            // The unit cell is left untouched when the kernel names no view unit.
            if (Succeeded(K()->GetViewUnit(&view, nullptr)) && view && *view) put("Spectro", "Unit", view);
            put("pTh", "Value", Format("%g", peaks_[index_]));
            put("Exposition", "Value", Format("%g", times_[index_]));
            put("pPix", "Value", FormatInt("%i", at));
            put("pStep", "Value", Format("%g", targetStep));
        }
        step_ = Step::WaitFit;
        return kOk;
    }

    LinearityKind kind_;
    Step step_ = Step::Done;
    std::int32_t index_ = 0;
    std::int32_t fitId_ = 0;
    // Kernel id of the move under way; -1 when there is none.
    std::int32_t pending_ = -1;
    float peaks_[kLinearityEntries];
    float reals_[kLinearityEntries];
    float times_[kLinearityEntries];
    bool messageShown_ = false;
    // Each pointer is good only while the id at the same index in copyIds_ is known to the kernel;
    // check with Alive before use.
    IQorObject* copies_[kLinearityEntries] = {};
    std::int32_t copyIds_[kLinearityEntries] = {};
    std::uint32_t ids_[kLinearityEntries] = {};
    std::uint32_t* optionLaunch_ = nullptr;
    std::uint32_t* spectroLaunch_ = nullptr;
    std::uint32_t* linearityLaunch_ = nullptr;
    std::string motor_ = "Spectro";
    os::Tick lastPoll_ = 0;
};

} // namespace

// Gives null when the memory for the object cannot be had.
IQorObject* MakeLinearityRecorder(LinearityKind kind) {
    return new (std::nothrow) LinearityRecorder(kind);
}

// The pointers lead to the recorder's own storage, so they must not outlive it. A null recorder or
// an unknown parameter gives a null list, which the caller has to check.
LinearityLists RecorderLists(IQorObject* recorder) {
    LinearityLists l;
    l.peaks = ParamPtr<float>(recorder, "PeakList", PARAM_FLOAT);
    l.reals = ParamPtr<float>(recorder, "RealList", PARAM_FLOAT);
    l.times = ParamPtr<float>(recorder, "IntegrationTime", PARAM_FLOAT);
    l.ids = ParamPtr<std::uint32_t>(recorder, "DataID", PARAM_UINT32);
    return l;
}

} // namespace qor::calibration
