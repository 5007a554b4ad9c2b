// "Commander.Baseline" (the Auto, Fit, Sub and Convert treatments; Clear, Copy and Paste),
// "Operator.Baseline" and "Modifier.Baseline".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "baseline.h"

namespace qor::baseline {

namespace {
// Null when there is no data object or it has no baseline, so callers test just the result.
IQorBaseline* LookupBaseline(IQorObject* data) {
    IQorObject* b = nullptr;
    if (!data || Failed(K()->LookupObject("Baseline", nullptr, nullptr, &b, data, nullptr))) return nullptr;
    return static_cast<IQorBaseline*>(b);
}
// Returns kFail so that callers can report and leave in one statement, before they have changed
// anything.
HResult NoUndo(const char* what) {
    K()->ReportError(nullptr, 0, "Baseline %s was not done: the state for Undo could not be saved.", what,
                     nullptr, 1);
    return kFail;
}
} // namespace

namespace {
// A static inside the function exists from its first use on, whatever the order in which the
// libraries' statics are set up. The hooks start as null, so each is tested before its call.
BaselineDialogHooks& Hooks() {
    static BaselineDialogHooks hooks;
    return hooks;
}
} // namespace

void SetBaselineDialogHooks(const BaselineDialogHooks& hooks) {
    Hooks() = hooks;
}

// The window library is told only while a dialog is open, so that it does not keep a commander
// that is gone.
BaselineCommander::~BaselineCommander() {
    if (dialog && Hooks().forget) Hooks().forget(*this);
}

// Degree, Type and Attach are registered under the names the constructor of BaselineObject reads,
// so these settings become the defaults of new baselines.
BaselineCommander::BaselineCommander() {
    pen.v[3] = 0x003F0000;
    K()->RegisterParam(this, "Degree", &degree, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Type", &type, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Attach", &attach, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Pen", &pen, PARAM_RECORD16, 1);
}

// Prepares a treatment: the automatic fit restarts, the count of values that are not numbers goes
// back to 0, and the history texts are made for GetTreatmentText.
HResult BaselineCommander::Notify(IQorObject* data, std::int32_t function, Word) {
    auto_.restart = true;
    nonFinite_ = 0;
    std::int32_t t = static_cast<std::int32_t>(type), a = static_cast<std::int32_t>(attach),
                 d = static_cast<std::int32_t>(degree);
    // An existing baseline describes itself; the commander's own settings are only the fallback.
    // The text then reads, for example, "Type=Polynom, Degree=2, Attach=No".
    if (IQorBaseline* b = LookupBaseline(data)) b->GetParams(&t, &a, &d);
    char text[128];
    std::snprintf(text, sizeof text, "Type=%s, Degree=%i, Attach=%s", t ? "Polynom" : "Lines", d,
                  a ? "Yes" : "No");
    params_ = text;
    static const char* const kOperations[] = {"Baseline:Auto", "Baseline:Fit", "Baseline:Sub",
                                              "Baseline:Convert"};
    // Auto and Fit write into a baseline, so the treatment is refused here when none can be had.
    // Sub and Convert do without.
    if (function == 0 || function == 1) {
        IQorObject* b = nullptr;
        const HResult r = K()->FindObject("Baseline", nullptr, &b, data, nullptr);
        if (Failed(r)) return r;
    }
    if (function >= 0 && function <= 3) operation_ = kOperations[function];
    return kOk;
}

// Treats one spectrum in place. Auto (0) and Fit (1) work in steps on auto_, which carries its
// state from call to call; Sub (2) and Convert (3) go through ApplyCurve. The index arrives as a
// pointer in a Word because a step may change it.
HResult BaselineCommander::ApplyTreatment(void* valuesWord, std::int32_t count, Word indexWord, Word, Word,
                                          IQorObject* data, std::int32_t function) {
    auto* values = static_cast<float*>(valuesWord);
    auto* index = reinterpret_cast<std::int32_t*>(indexWord);
    // An empty spectrum may come without values; a missing index or a negative count may not.
    if (!index || count < 0 || (count > 0 && !values)) return kFail;
    switch (function) {
    case 0:
    case 1: {
        IQorObject* object = nullptr;
        const HResult r = K()->FindObject("Baseline", nullptr, &object, data, nullptr);
        if (Failed(r)) return r;
        auto* b = static_cast<IQorBaseline*>(object);
        std::vector<double> axis(static_cast<std::size_t>(count));
        // The fit needs the x of every value, so the axis is read into an array that runs parallel
        // to values.
        for (std::int32_t i = 0; i < count; ++i)
            Matrix(data)->GetAxisValue(-1, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
        float first = 0, last = 1;
        Matrix(data)->GetAxisRange(-1, &first, &last, 0, ELEM_FLOAT);
        const int ncoef =
            static_cast<int>(std::min<std::uint32_t>(degree, treatment::BaselineFit::kMaxCoefficients));
        const auto step = treatment::AutoBaseline(auto_, values, static_cast<std::size_t>(count), axis.data(),
                                                  first, last, ncoef, function == 0);
        if (step == treatment::AutoBaselineStep::Again) {
            // The fit is not finished: the caller's index goes back by one, from 5 to 4 for
            // example, and auto_ keeps its progress.
            --*index;
        } else {
            // Counted only when the fit of a spectrum is finished; adding at each step would count
            // the same values several times.
            nonFinite_ += auto_.nonFinite;
            if (function == 1 && b)
                b->SetCoefficients(auto_.fit.coefficients, treatment::BaselineFit::kMaxCoefficients, data,
                                   *index, values, count);
        }
        // This must follow SetCoefficients, which moves the points the object holds onto the
        // polynomial; the other way round it would change the y of the new points. It also runs
        // after unfinished steps, so the points show the progress.
        if (b) b->SetPoints(auto_.points.data(), static_cast<std::int32_t>(auto_.points.size() / 2));
        // Only 1-D data is updated after each step.
        if (Dimensions(data) == 1) K()->UpdateObject(data, 0, nullptr);
        return kOk;
    }
    case 2:
        return ApplyCurve(values, count, *index, data, true);
    case 3:
        return ApplyCurve(values, count, *index, data, false);
    default:
        return kFail;
    }
}

// Replaces each value by the baseline (Convert) or by its difference from the baseline (Sub).
HResult BaselineCommander::ApplyCurve(float* values, std::int32_t count, std::int32_t index, IQorObject* data,
                                      bool subtract) {
    IQorBaseline* b = LookupBaseline(data);
    const auto notNumbers = [&] {
        return static_cast<std::size_t>(
            std::count_if(values, values + count, [](float v) { return !std::isfinite(v); }));
    };
    if (!b) { // no baseline: every value is left as it was
        nonFinite_ += notNumbers();
        return kOk;
    }
    // Starts with both bits set: prepare, and fit the points. When the data has coefficients
    // stored for this spectrum, only bit 0 remains and Evaluate loads them.
    std::int32_t flags = 3;
    IQorObject* child = nullptr;
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Succeeded(K()->LookupObject("DataMatrix", "Baseline", nullptr, &child, data, nullptr)) && child &&
        Succeeded(Matrix(child)->GetBlock(index, &p, &n, ELEM_DOUBLE)))
        flags = 1;
    // The results are collected apart because Evaluate may read values for attached points;
    // writing in place would let values already treated change the baseline of later ones.
    std::vector<float> result(static_cast<std::size_t>(count));
    // Convert overwrites every value, so only Sub has values to report as left alone.
    if (subtract) nonFinite_ += notNumbers();
    for (std::int32_t i = 0; i < count; ++i) {
        double x = 0, y = 0;
        Matrix(data)->GetAxisValue(-1, i, &x, 0, ELEM_DOUBLE);
        b->Evaluate(index, flags, x, &y, values, count, data);
        // The first call has prepared the polynomial or the lines; without bit 0 the remaining
        // calls only evaluate.
        flags &= ~1;
        // A value that is not a number has no baseline to lose: it stays as it was.
        result[static_cast<std::size_t>(i)] =
            subtract ? (std::isfinite(values[i]) ? static_cast<float>(values[i] - y) : values[i])
                     : static_cast<float>(y);
    }
    std::copy(result.begin(), result.end(), values);
    return kOk;
}

// Ends the treatment of a data object. The texts returned belong to the commander and last until
// its next Notify or call of this method.
HResult BaselineCommander::GetTreatmentText(Word dataWord, Word function, Word, Word, Word,
                                            const char** operation, const char** params) {
    auto* data = reinterpret_cast<IQorObject*>(dataWord);
    // After Auto and Sub the baseline loses its points, and without points Evaluate gives 0, so a
    // second Sub takes nothing off.
    if (function == 0 || function == 2)
        if (IQorBaseline* b = LookupBaseline(data)) b->SetPoints(nullptr, 0);
    // One history row per data object: its own count of values that are not numbers.
    text_ = params_;
    // The count goes into text_, a fresh copy of params_, so it does not pile up from row to row.
    // Four such values in Sub add ", 4 values that are not numbers left as they were".
    if (nonFinite_ > 0)
        text_ += ", " + std::to_string(nonFinite_) + " values that are not numbers " +
                 (function >= 2 ? "left as they were" : "left out");
    nonFinite_ = 0;
    if (operation) *operation = operation_.c_str();
    if (params) *params = text_.c_str();
    return kOk;
}

HResult BaselineCommander::OnCommand(std::int32_t, const char**) {
    if (Hooks().open) Hooks().open(*this);
    return kOk;
}

HResult BaselineCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) {
    if (ui || command > 0) return kOk;
    // The idle hook: refresh the dialog when the active data's baseline or the settings changed.
    bool refresh = false;
    IQorObject* data = nullptr;
    // Both stay 0 when there is no active data or it has no baseline, so losing the baseline
    // counts as a change too.
    std::int32_t id = 0, revision = 0;
    if (Succeeded(K()->GetActiveObject(&data, nullptr, "DataMatrix")) && data)
        if (IQorBaseline* b = LookupBaseline(data)) {
            K()->GetObjectInfo(b, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            InfoBlock* info = nullptr;
            b->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
            revision = info ? info->words[0] : 0;
        }
    // The id is compared as well as the revision, since two baselines can have the same number of
    // changes. The remembered numbers start at -1, so the first idle call refreshes.
    if (id != lastBaselineId_ || revision != lastBaselineRevision_ || Info().words[0] != lastRevision_) {
        lastBaselineId_ = id;
        lastBaselineRevision_ = revision;
        lastRevision_ = Info().words[0];
        refresh = true;
    }
    if (dialog && Hooks().idle) Hooks().idle(*this, refresh);
    return kOk;
}

// The copy is remembered by its id, not by a pointer, so one destroyed in the meantime is simply
// not found. An id of 0 means nothing was copied.
IQorObject* BaselineCommander::Copied() {
    IQorObject* copy = nullptr;
    if (!copiedId_ || Failed(K()->LookupObject("Baseline", nullptr, &copiedId_, &copy, nullptr, nullptr)))
        return nullptr;
    return copy;
}

HResult BaselineCommander::Clear(IQorObject* data) {
    IQorBaseline* b = LookupBaseline(data);
    IQorObject* hist = nullptr;
    if (!b || Failed(K()->FindObject("Table", "Hist", &hist, data, nullptr)) || !hist) return kFail;
    // Both states, the baseline's and the history table's, are saved before the points go; if
    // either fails, the baseline is still whole.
    if (Failed(K()->SaveUndoState(b, nullptr, 1, 0)) || Failed(K()->SaveUndoState(hist, nullptr, 0, 0)))
        return NoUndo("Clear");
    b->SetPoints(nullptr, 0);
    K()->AddHistory(b, data, "Baseline:Clear", "", HIST_NO_UNDO, nullptr, nullptr, nullptr, 0);
    K()->UpdateObject(data, 0, nullptr);
    return kOk;
}

// The source is looked up first, so a Copy from data without a baseline keeps the earlier copy.
HResult BaselineCommander::Copy(IQorObject* data) {
    IQorBaseline* b = LookupBaseline(data);
    if (!b) return kFail;
    IQorObject* old = nullptr;
    if (copiedId_ && Succeeded(K()->LookupObject("Baseline", nullptr, &copiedId_, &old, nullptr, nullptr)) &&
        old)
        K()->DestroyObject(old);
    // Reset before the new copy is made: if that fails, nothing counts as copied and no old id is
    // left behind.
    copiedId_ = 0;
    IQorObject* copy = nullptr;
    if (Failed(K()->DuplicateObject(b, &copy, nullptr)) || !copy) return kFail;
    K()->GetObjectInfo(copy, &copiedId_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return kOk;
}

HResult BaselineCommander::Paste(IQorObject* data) {
    IQorObject* copy = Copied();
    // Checked before the current baseline is touched, so a Paste with nothing copied changes
    // nothing.
    if (!data || !copy) return kFail;
    if (IQorBaseline* current = LookupBaseline(data)) {
        if (Failed(K()->SaveUndoState(current, nullptr, 1, 0))) return NoUndo("Paste");
        K()->SetObjectInfo(current, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        K()->DestroyObject(current);
    }
    IQorObject* pasted = nullptr;
    // Pasting duplicates the copy again, so the same one can be pasted into several data objects.
    if (Failed(K()->DuplicateObject(copy, &pasted, data)) || !pasted) return kFail;
    K()->AddHistory(pasted, data, "Baseline:Copy", "", HIST_NO_UNDO, nullptr, nullptr, nullptr, 0);
    K()->UpdateObject(data, 0, nullptr);
    return kOk;
}

// ---- "Operator.Baseline" --------------------------------------------------------------------------

HResult BaselineOperator::ApplyTreatment(float* values, std::int32_t count, std::int32_t* index,
                                         IQorObject* source, std::int32_t flag, IQorObject* target, Word) {
    if (flag != 0) return kOk;
    if (!index || !source || !target) return kFail;
    IQorObject* from = nullptr;
    HResult r = K()->LookupObject("Baseline", nullptr, nullptr, &from, source, nullptr);
    // A lookup that succeeds without giving an object counts as a failure as well; its own error
    // code is passed on when there is one.
    if (Failed(r) || !from) return Failed(r) ? r : kFail;
    IQorObject* to = nullptr;
    // The result is not tested, since the target may have no baseline yet; what counts is that to
    // is set after CopyObjectData.
    K()->LookupObject("Baseline", nullptr, nullptr, &to, target, nullptr);
    r = K()->CopyObjectData(from, &to, target);
    if (Failed(r) || !to) return Failed(r) ? r : kFail;
    double* coefs = nullptr;
    std::int32_t n = 0;
    // The coefficients of spectrum *index of the source become row 0 of the target: for *index 7,
    // row 7 goes to row 0. SetCoefficients also moves the copied points onto that polynomial.
    // coefs points into the source baseline, which must live until then.
    r = static_cast<IQorBaseline*>(from)->GetFitVariables(&coefs, &n, source, *index, values, count, nullptr,
                                                          nullptr);
    if (Failed(r)) return r;
    return static_cast<IQorBaseline*>(to)->SetCoefficients(coefs, n, target, 0, values, count);
}

// ---- "Modifier.Baseline" --------------------------------------------------------------------------

HResult BaselineModifier::ConvertUnits(const char* kind, Word, const char* fromUnit, const char* toUnit,
                                       std::int32_t axisIndex, IQorObject* data, IQorObject* converter) {
    IQorObject* object = nullptr;
    const HResult r = K()->LookupObject("Baseline", nullptr, nullptr, &object, data, nullptr);
    if (Failed(r) || !object) return Failed(r) ? r : kFail;
    if (!converter) return kFail;
    float* points = nullptr;
    std::int32_t count = 0;
    static_cast<IQorBaseline*>(object)->GetPoints(&points, &count);
    const std::int32_t n = Dimensions(data);
    // Points are x, y pairs, and an axisIndex equal to the number of dimensions means the values.
    // For 1-D data, axis 0 converts the elements 0, 2, 4 and axis 1 the elements 1, 3, 5.
    const int offset = axisIndex == n ? 1 : 0;
    // Converted one by one, because x and y alternate, and in place, because GetPoints gives the
    // baseline's own array. An empty baseline gives a null pointer and is skipped.
    for (std::int32_t j = 0; points && j < count; ++j)
        static_cast<IQorConverter*>(converter)->Convert(kind, 0, fromUnit, toUnit, &points[2 * j + offset], 1,
                                                        data, nullptr, 0, ELEM_FLOAT);
    return kOk;
}

} // namespace qor::baseline
