// "Commander.Fourier": the forward and inverse runs through "Process.Treater".
#include "fourier_commander.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "qor/os/text.h"

namespace qor::fourier {

namespace {

// Filters spectra by a forward and an inverse Fourier run, started from the OnUpdateCommand calls
// that bring no ui. OnCommand sets runState to kForward; the next such call sees that it differs
// from lastRunState and has RunFourier start a "Process.Treater" with this commander as owner.
// ApplyTreatment then handles one spectrum a call, and GetTreatmentText moves runState on, so the
// forward run leads to the inverse one. The transform object links them: the forward run fills it
// and inverse runs read it, so filtering again does not add up.
IHostKernel* K() {
    return sdk::Kernel();
}
// The cast is unchecked, so pass an object obtained as a "DataMatrix".
IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
// One set of hooks serves all commanders. A hook may be null, as in a build without the dialog, so
// callers test it first.
FourierDialogHooks& Hooks() {
    static FourierDialogHooks hooks;
    return hooks;
}
constexpr std::uint32_t kForwardWord = 0x600000;  // no history row of the forward run
constexpr std::uint32_t kInverseWord = 0x1000001; // function 1 without Notify
constexpr std::uint32_t kInverseAgain = 0x800000; // a filter after the first

// Each run of values that are not finite becomes the line between the finite values on either
// side (the nearest one at an end; 0 when none is finite).
void BridgeNonFinite(float* v, std::int32_t n) {
    std::int32_t last = -1; // the last finite index seen
    for (std::int32_t j = 0; j <= n; ++j) {
        if (j < n && !std::isfinite(v[j])) continue;
        if (j > last + 1) {
            const float a = last >= 0 ? v[last] : (j < n ? v[j] : 0.0f);
            const float b = j < n ? v[j] : a;
            for (std::int32_t k = last + 1; k < j; ++k)
                v[k] = last >= 0 && j < n
                           ? a + (b - a) * static_cast<float>(k - last) / static_cast<float>(j - last)
                           : (last >= 0 ? a : b);
        }
        last = j;
    }
}

} // namespace

void SetFourierDialogHooks(const FourierDialogHooks& hooks) {
    Hooks() = hooks;
}

FourierCommander::FourierCommander() {
    K()->RegisterParam(this, "FourLimit", &fourLimit, PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "FourMode", fourMode, PARAM_INT32, 2);
}

FourierCommander::~FourierCommander() {
    if (dialog && Hooks().forget) Hooks().forget(*this);
}

// Looks the transform up by its number instead of keeping a pointer, so one destroyed elsewhere
// gives null here. The lookup gets a copy of the number, which leaves transformId_ as it is.
IQorObject* FourierCommander::Transform() {
    IQorObject* t = nullptr;
    std::int32_t id = transformId_;
    if (id == 0 || Failed(K()->LookupObject("DataMatrix", nullptr, &id, &t, nullptr, nullptr)))
        return nullptr;
    return t;
}

HResult FourierCommander::Notify(IQorObject*, std::int32_t, Word) {
    counter_ = 0;
    return kOk;
}

// Starts nothing itself: the two states are made to differ, and the next OnUpdateCommand without a
// ui begins the forward run if the dialog is open by then.
HResult FourierCommander::OnCommand(std::int32_t, const char**) {
    runState = kForward;
    lastRunState = kDone;
    if (Hooks().open) Hooks().open(*this);
    return kOk;
}

HResult FourierCommander::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t*) {
    // A call with a ui asks about one control, and those keep their state. The work below belongs
    // to the call without one.
    if (ui) return kOk;
    // the source gone: the transform goes with it
    if (sourceId_ != 0) {
        IQorObject* source = nullptr;
        std::int32_t id = sourceId_;
        if (Failed(K()->LookupObject(nullptr, nullptr, &id, &source, nullptr, nullptr))) {
            if (IQorObject* t = Transform()) K()->DestroyObject(t);
            transformId_ = 0;
            reIm_[0] = nullptr;
            sourceId_ = 0;
            if (Hooks().reload) Hooks().reload(*this);
        }
    }
    double* limits = nullptr;
    if (Succeeded(K()->GetParam(nullptr, "FourLimits", &limits, PARAM_DOUBLE, nullptr, nullptr, 0)) &&
        limits && limits[0] != fourLimit) {
        // After a finished filter the new limit starts another inverse run. During a run the state
        // stays, and limitChanged_ makes ApplyTreatment go back to the first spectrum.
        if (runState == kDone) {
            runState = kInverse;
            lastRunState = kDone;
        }
        limitChanged_ = true;
        fourLimit = std::clamp(limits[0], 0.0, 100.0);
        if (Hooks().reload) Hooks().reload(*this);
    }
    // Starts a run once per change of state. The result is not looked at: a run that fails to
    // start is not tried again until runState or lastRunState is set anew.
    if (runState != lastRunState) {
        if (runState == kForward || runState == kInverse) RunFourier(runState);
        lastRunState = runState;
    }
    return kOk;
}

// A forward run takes the active data as its source and prepares the transform; an inverse run
// goes back to the remembered source, whatever data is active by then.
HResult FourierCommander::RunFourier(std::int32_t mode) {
    if (!dialog) return kOk;
    std::int32_t sourceId = sourceId_;
    if (mode == kForward) {
        IQorObject* source = nullptr;
        HResult r = K()->GetActiveObject(&source, &sourceId, "DataMatrix");
        if (Failed(r) || !source) return Failed(r) ? r : kFail;
        if (source == Transform()) return kFail; // no transform of the transform
        std::int32_t n = 0;
        const std::int32_t* sizes = nullptr;
        if (Failed(Matrix(source)->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n < 1) return kFail;
        const std::int32_t big = treatment::NextPowerOfTwo(sizes[n - 1]);
        if (big < 1) return kFail;
        // The last axis is replaced by two: real and imaginary part, then frequency. With big =
        // 1024, a source of 10 spectra gets a transform of 10 x 2 x 1024.
        std::vector<std::int32_t> tsizes(sizes, sizes + n - 1);
        tsizes.push_back(2);
        tsizes.push_back(big);
        IQorObject* t = Transform();
        if (!t) {
            r = K()->CreateObject("DataMatrix", nullptr, &t, nullptr, &transformId_, nullptr, nullptr,
                                  nullptr);
            if (Failed(r) || !t) return Failed(r) ? r : kFail;
        }
        r = Matrix(t)->SetDimensions(n + 1, tsizes.data(), ELEM_FLOAT, -1);
        if (Failed(r)) return r;
        // Same scale as fourLimit, which is a percentage of the stored frequencies.
        const double lo = 0, hi = 100;
        Matrix(t)->SetAxisRange(-1, &lo, &hi, 0, ELEM_DOUBLE);
        reIm_[0] = t;
        // Registered once, as the parameter refers to the array; later transforms just change
        // reIm_[0].
        if (!reImRegistered_) {
            K()->RegisterParam(this, "ReIm", reIm_, PARAM_OBJECT_LIST | PARAM_NO_INI, 1);
            reImRegistered_ = true;
        }
        sourceId_ = sourceId;
        snapshot_ = 0;
        // This must come before the first inverse run, which overwrites the source's values.
        if (Failed(K()->SaveUndoState(source, &snapshot_, 2, 0))) { // the state Cancel returns to
            K()->ReportError(this, 0,
                             "Fourier filter: not started, the state Cancel returns to could not be saved.",
                             nullptr, nullptr, 1);
            return kFail;
        }
        InfoBlock* info = nullptr;
        sourceChanges_ = Succeeded(source->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info
                             ? info->words[0]
                             : 0;
        nextInverse_ = 0;
    }
    if (sourceId == 0) return kFail;
    IQorObject* runner = nullptr;
    HResult r =
        K()->CreateObject("Process.Treater", nullptr, &runner, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (Failed(r) || !runner) return Failed(r) ? r : kFail;
    // The first inverse run after a forward one uses 0x1000001; later ones use 0x1800001, once
    // GetTreatmentText has set nextInverse_.
    const std::uint32_t word = mode == kForward ? kForwardWord : (nextInverse_ | kInverseWord);
    std::int32_t id = sourceId; // the runner reads it when it starts
    return static_cast<IQorProcess*>(runner)->Start(word, 0, this, reinterpret_cast<Word>(&id), 0, 0);
}

// Function 0 stores the spectrum's transform and leaves values unchanged; otherwise values are
// replaced by the filtered inverse of what was stored. Either way a missing transform or a count
// above twice its frequency size fails.
HResult FourierCommander::ApplyTreatment(void* valuesWord, std::int32_t count, Word indexWord, Word, Word,
                                         IQorObject*, std::int32_t function) {
    auto* values = static_cast<float*>(valuesWord);
    auto* index = reinterpret_cast<std::int32_t*>(indexWord);
    IQorObject* t = Transform();
    if (!t || !index || count < 0 || (count > 0 && !values)) return kFail;
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    if (Failed(Matrix(t)->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n < 2) return kFail;
    const std::int32_t big = sizes[n - 1], full = 2 * big;
    if (count > full) return kFail;
    // Zeros matter in both directions: they pad the spectrum after count, which keeps its end
    // apart from its start in the periodic transform, and they stand for the frequencies above the
    // limit.
    re_.assign(static_cast<std::size_t>(full), 0.0f);
    im_.assign(static_cast<std::size_t>(full), 0.0f);
    // A run that begins, or begins again, counts afresh, so a restart does not count the same
    // non-finite values twice.
    if (*index == 0) counter_ = 0, nonFinite_ = 0;
    const std::int64_t s = *index; // the spectrum's place in the transform
    if (function == 0) {
        std::copy(values, values + count, re_.begin());
        // A value that is not finite would spread over every frequency: the transform takes the
        // line between its finite neighbours there, and the filter leaves it as it was.
        BridgeNonFinite(re_.data(), count);
        if (!tables_.Transform(false, re_.data(), im_.data(), full)) return kFail;
        // Spectrum s owns two neighbouring rows, real part first: spectrum 3 has rows 6 and 7.
        Matrix(t)->SetBlock(2 * s, re_.data(), full, 0, ELEM_FLOAT);
        Matrix(t)->SetBlock(2 * s + 1, im_.data(), full, 0, ELEM_FLOAT);
    } else {
        const double limit = fourLimit > 0 ? std::min(fourLimit, 100.0) : 0.0;
        // Number of low frequencies kept, rounded down: a limit of 10 with big = 1024 gives 102.4,
        // so 102. A limit of 0 keeps none, 100 keeps all 1024.
        const auto c = static_cast<std::int32_t>(std::trunc(limit * big * 0.01));
        for (int part = 0; part < 2; ++part) {
            const void* p = nullptr;
            std::int32_t m = 0;
            if (Failed(Matrix(t)->GetBlock(2 * s + part, &p, &m, ELEM_FLOAT)) || !p) return kFail;
            const auto* stored = static_cast<const float*>(p);
            float* dst = part == 0 ? re_.data() : im_.data();
            for (std::int32_t j = 0; j < c && j < m; ++j) {
                dst[j] = stored[j];
                // The upper half mirrors the lower as its complex conjugate, which makes the
                // inverse real. With full = 2048, frequency 1 is also written to 2047; frequency 0
                // has no partner.
                if (j >= 1) dst[full - j] = part == 0 ? stored[j] : -stored[j];
            }
        }
        treatment::ApplyFourierWeights(re_.data(), im_.data(), c, full, fourMode[0], fourMode[1]);
        if (!tables_.Transform(true, re_.data(), im_.data(), full)) return kFail;
        for (std::int32_t j = 0; j < count; ++j) {
            if (std::isfinite(values[j]))
                values[j] = re_[static_cast<std::size_t>(j)];
            else
                ++nonFinite_;
        }
    }
    ++counter_;
    // The first spectrum of a run already used the current limit, so a change noted before it
    // needs no restart. From the second on, earlier spectra may have been filtered with the old
    // limit.
    if (counter_ >= 2 && limitChanged_) {
        counter_ = 0;
        *index = -1; // the new limit: the image again from its first spectrum
    }
    limitChanged_ = false;
    return kOk;
}

HResult FourierCommander::GetTreatmentText(Word, Word, Word, Word, Word, const char** operation,
                                           const char** params) {
    IQorObject* t = Transform();
    if (dialog && runState == kForward && t && area) static_cast<IQorArea*>(area)->AddData(t, "Fourier");
    if (runState != kForward) nextInverse_ = kInverseAgain;
    char text[96];
    std::snprintf(text, sizeof text, "Lim=%g, Filtr=%i, Apod=%i", fourLimit, fourMode[1], fourMode[0]);
    // Kept in a member because the caller receives a pointer into it, which holds until the next
    // call.
    params_ = text;
    if (runState != kForward && nonFinite_ > 0)
        params_ += ", " + std::to_string(nonFinite_) + " values that are not numbers left as they were";
    if (operation) *operation = "Fourier:Inv";
    if (params) *params = params_.c_str();
    // kForward becomes kInverse, which OnUpdateCommand takes as the order for the inverse run;
    // kInverse becomes kDone.
    if (runState < kDone) ++runState;
    return kOk;
}

void FourierCommander::FilterAgain(bool movePointer) {
    // Without writing the limit to the shared parameter, the next OnUpdateCommand would find the
    // old value there and put it back into fourLimit.
    if (movePointer) {
        double* limits = nullptr;
        if (Succeeded(K()->GetParam(nullptr, "FourLimits", &limits, PARAM_DOUBLE, nullptr, nullptr, 0)) &&
            limits)
            limits[0] = fourLimit;
    }
    if (area) area->Update(nullptr, nullptr, nullptr);
    runState = kInverse;
    // Makes the states differ even if an inverse run was the last one started.
    lastRunState = kDone;
}

// Call it before Closed, which clears the sourceId_ needed here to find the data. The transform
// and the run state are left to Closed.
void FourierCommander::Cancel() {
    const bool restored = snapshot_ != 0 && Succeeded(K()->RestoreSnapshot(&snapshot_, 0));
    if (IQorObject* source = [&]() -> IQorObject* {
            IQorObject* o = nullptr;
            std::int32_t id = sourceId_;
            return id && Succeeded(K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr)) ? o
                                                                                                   : nullptr;
        }()) {
        // Back as it was, the data is as modified as it was: a cancelled transform leaves no mark.
        InfoBlock* info = nullptr;
        if (restored && Succeeded(source->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
            info->words[0] = sourceChanges_;
        K()->UpdateObject(source, 0, nullptr);
    }
    // The run's log holds the filter's history line from its preview: it says it was taken back.
    const char* line = restored ? "Fourier:Inv cancelled: the data is back as it was"
                                : "Fourier:Inv cancelled: the data could not be restored";
    K()->SetStatus(STATUS_TRACE, 0, reinterpret_cast<Word>(line), 0);
}

void FourierCommander::Closed() {
    // The transform is found through transformId_, so it has to be destroyed before the number is
    // cleared.
    if (IQorObject* t = Transform()) K()->DestroyObject(t);
    transformId_ = 0;
    reIm_[0] = nullptr;
    dialog = nullptr;
    area = nullptr;
    sourceId_ = 0;
    // The same pair as in a new commander: the next OnUpdateCommand just levels the two and starts
    // no run. The limit and modes stay for the next opening.
    runState = kDone;
    lastRunState = kNone;
}

} // namespace qor::fourier
