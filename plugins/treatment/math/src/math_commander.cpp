// "Commander.Math": constants, formulas of the value, a second spectrum and the axes, and the
// combination of spectra of several spectral windows, each run by "Process.Treater".
#include "math_commander.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "qor/dataobject/kinds.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/treatment/combine.h"

namespace qor::math {

namespace {

IHostKernel* K() {
    return sdk::Kernel();
}
IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
MathDialogHooks& Hooks() {
    static MathDialogHooks hooks;
    return hooks;
}
// Matrix() casts without checking, so this test comes before it wherever an object's kind is not
// yet known. A null object, a failed lookup or any name but "DataMatrix" gives false.
bool IsData(IQorObject* o) {
    const char* name = nullptr;
    return o &&
           Succeeded(K()->GetObjectInfo(o, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
           name && os::IEquals(name, "DataMatrix");
}
// Returns the number of dimensions, or 0 when the object is not a data matrix or cannot be read,
// so callers only test for n < 1. On 0 the sizes pointer is left untouched. It points at the array
// GetDimensions supplied and is not a copy.
std::int32_t Dimensions(IQorObject* data, const std::int32_t** sizes = nullptr, std::int32_t* type = nullptr,
                        std::int32_t* colour = nullptr) {
    std::int32_t n = 0;
    const std::int32_t* s = nullptr;
    if (!IsData(data) || Failed(Matrix(data)->GetDimensions(&n, &s, type, 0, colour))) return 0;
    if (sizes) *sizes = s;
    return n;
}
// Gives a copy of the area's list, empty on any failure. GetTreatmentText relies on the copy,
// since it destroys objects while walking the list.
std::vector<IQorObject*> AreaData(IQorObject* area) {
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (!area || Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list || count <= 0)
        return {};
    return {list, list + count};
}
// Axis -1 here is the one along the spectrum, the last dimension, so callers pass the last size as
// n. A negative n gives an empty axis, and a point that cannot be read stays at 0.
std::vector<float> AxisValues(IQorObject* data, std::int32_t n) {
    std::vector<float> axis(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t i = 0; i < n; ++i)
        Matrix(data)->GetAxisValue(-1, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_FLOAT);
    return axis;
}
// Translates an axis position into a point index, which lets two data objects with different
// numbers of points be matched by position. The index starts at 0 and stays there if the lookup
// writes nothing.
std::int32_t NearestOnAxis(IQorObject* data, std::int32_t axis, double position) {
    std::int32_t index = 0;
    Matrix(data)->FindAxisIndex(axis, &index, &position, nullptr, nullptr, 0, ELEM_DOUBLE);
    return index;
}
// The order must match axisValues in ApplyFormula: a is the position along the spectrum, then b, c
// and d run from the next inner dimension outwards. With sizes {4, 8, 1024}, a belongs to the 1024
// points, b to the 8, c to the 4, and d stays 0.
const char* const kVariables[] = {"a", "b", "c", "d"};

} // namespace

void SetMathDialogHooks(const MathDialogHooks& hooks) {
    Hooks() = hooks;
}

MathCommander::MathCommander() {
    K()->RegisterParam(this, "Option", &option, PARAM_UINT32, 1);
    K()->RegisterParam(this, "ConstMath", constMath, PARAM_FLOAT, 2);
    K()->RegisterParam(this, "Formule", &formule, PARAM_STRING, 1);
    K()->RegisterParam(this, "SecFormule", &secFormule, PARAM_STRING, 1);
}

// The dialog keeps a plain pointer to this commander, so it has to be told before the object goes.
MathCommander::~MathCommander() {
    if (dialog && Hooks().forget) Hooks().forget(*this);
}

// Shared by the dialog, which checks both formulas before storing them, and by PrepareFormula,
// which checks again because func can be filled without the dialog. The cheap tests on length come
// first, then the Parser compiles the text and the names it reports are compared with y, a, b, c
// and d. The optional error receives the first reason found.
bool MathCommander::CheckFormula(const std::string& formula, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (formula.empty()) return fail("empty formula");
    if (formula.size() > kMaxFormula) return fail("formula too long");
    IQorObject* parser = nullptr;
    if (Failed(K()->FindObject("Parser", nullptr, &parser, nullptr, nullptr)) || !parser)
        return fail("no parser");
    const char* const* names = nullptr;
    std::int32_t count = 0, pos = -1;
    if (Failed(static_cast<IQorParser*>(parser)->Parse(formula.c_str(), &names, &count, nullptr, nullptr, 0,
                                                       &pos)))
        return fail("syntax error");
    for (std::int32_t i = 0; i < count; ++i) {
        const char* n = names[i];
        const bool known =
            n && (os::IEquals(n, "y") || std::any_of(std::begin(kVariables), std::end(kVariables),
                                                     [&](const char* v) { return os::IEquals(n, v); }));
        if (!known) return fail("unknown variable");
    }
    return true;
}

// Prepares the state of one run: the texts for the history row, the cleared count of skipped
// values and, for formulas, the object behind y. The outcome is also kept in prepared_, because
// ApplyTreatment tests it again before it touches any value.
HResult MathCommander::Notify(IQorObject* data, std::int32_t function, Word) {
    char text[64];
    prepared_ = kOk;
    nonFinite_ = 0;
    switch (function) {
    case kConstAdd:
    case kConstMul: {
        const bool add = function == kConstAdd;
        operation_ = add ? "Math : Const +" : "Math : Const *";
        const float c = constMath[add ? 0 : 1];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(c));
        params_ = text;
        // A constant that is not a number would turn every value into one.
        if (!std::isfinite(c)) {
            K()->ReportError(this, 0, "%s: the constant is not a number; nothing was changed.", operation_,
                             nullptr, 0);
            prepared_ = kFail;
        }
        return prepared_;
    }
    case kMerge:
        operation_ = "Math : Merge";
        params_ = "Adjust=0";
        return kOk;
    default:
        operation_ = "Math : Function";
        prepared_ = PrepareFormula(function, data);
        return prepared_;
    }
}

// Settles which formula runs and which object supplies y. An explicit secondData id wins;
// otherwise the active area is searched, and only if the formula names y. On success second_ is
// either the object to read or null, and ApplyFormula then uses x in place of y.
HResult MathCommander::PrepareFormula(std::int32_t function, IQorObject* data) {
    // A func supplied through GetTreatment takes precedence over the dialog's formula for function
    // 1. GetTreatmentText clears it again, so it serves one run.
    formula_ = (function == kFunc1) ? (func.empty() ? formule : func) : secFormule;
    params_ = formula_;
    // Cleared before any return, so that a run without y cannot pick up the object of the run
    // before.
    second_ = nullptr;
    secondId_ = 0;
    if (!CheckFormula(formula_)) {
        K()->ReportError(this, 2, nullptr, {}, {}, 0);
        return kFail;
    }
    // With an id given, the object is taken without asking whether the formula names y, and no
    // selection box opens.
    if (secondData != 0) {
        std::int32_t id = static_cast<std::int32_t>(secondData);
        IQorObject* o = nullptr;
        const HResult r = K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr);
        if (Failed(r)) return r;
        if (!IsData(o)) return kFail; // an id from outside that names no data object
        second_ = o;
        secondId_ = id;
        return kOk;
    }
    IQorObject* parser = nullptr;
    HResult r = K()->FindObject("Parser", nullptr, &parser, nullptr, nullptr);
    if (Failed(r) || !parser) return Failed(r) ? r : kFail;
    const char* const* names = nullptr;
    std::int32_t count = 0;
    r = static_cast<IQorParser*>(parser)->Parse(formula_.c_str(), &names, &count, nullptr, nullptr, 0,
                                                nullptr);
    if (Failed(r)) return r;
    bool usesY = false;
    for (std::int32_t i = 0; i < count; ++i)
        usesY = usesY || (names[i] && os::IEquals(names[i], "y"));
    if (!usesY) return kOk;
    IQorObject* area = nullptr;
    r = K()->GetActiveArea(&area, nullptr);
    if (Failed(r) || !area) return Failed(r) ? r : kFail;
    const std::vector<IQorObject*> list = AreaData(area);
    IQorObject* active = nullptr;
    static_cast<IQorArea*>(area)->GetActiveData(&active);
    // With at most two objects there is at most one candidate, so the user is not asked. If there
    // is none, second_ stays null.
    if (list.size() < 3) {
        // the first object of the area that is not the treated one
        for (IQorObject* o : list)
            if (o != data && IsData(o)) {
                second_ = o;
                break;
            }
    } else {
        std::vector<std::string> titles;
        // Ends as the last index that is not the active object: with three objects and the third
        // active, the loop sets 0, then 1, and leaves 1.
        std::int32_t preselected = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const char* t = nullptr;
            K()->GetObjectInfo(list[i], nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            titles.emplace_back(t ? t : "");
            if (list[i] != active) preselected = static_cast<std::int32_t>(i);
        }
        // Without an installed selection box the preselected object is used directly. The range
        // test below also catches the -1 that stands for Cancel.
        const std::int32_t chosen =
            Hooks().selectY ? Hooks().selectY(*this, titles, preselected) : preselected;
        if (chosen < 0 || chosen >= static_cast<std::int32_t>(list.size())) return kFail; // Cancel
        second_ = list[static_cast<std::size_t>(chosen)];
    }
    // The id is kept beside the pointer so that ApplyFormula can find out whether the object still
    // exists before reading it.
    secondId_ = sdk::ObjectId(second_);
    return kOk;
}

// Works on one spectrum at a time and changes the count floats in place. The index argument is not
// the number itself but the address of a 32-bit spectrum index, hence the cast and the null test.
// Constants need no position, whereas formulas and merging use the index to find the matching
// spectrum elsewhere.
HResult MathCommander::ApplyTreatment(void* valuesWord, std::int32_t count, Word indexWord, Word, Word,
                                      IQorObject* data, std::int32_t function) {
    auto* values = static_cast<float*>(valuesWord);
    auto* index = reinterpret_cast<std::int32_t*>(indexWord);
    if (!index || count < 0 || (count > 0 && !values)) return kFail;
    switch (function) {
    case kConstAdd:
    case kConstMul:
        if (Failed(prepared_)) return prepared_; // the constant was refused
        // Values that are not numbers are left as they were (counted for the history row).
        for (std::int32_t i = 0; i < count; ++i) {
            if (!std::isfinite(values[i])) {
                ++nonFinite_;
                continue;
            }
            // The arithmetic is done in double and narrowed once at the end. With the initial
            // constants 0 and 1, both operations leave the values unchanged.
            values[i] = function == kConstAdd
                            ? static_cast<float>(1.0 * values[i] + constMath[0])
                            : static_cast<float>(static_cast<double>(constMath[1]) * values[i] + 0.0);
        }
        return kOk;
    case kMerge:
        return MergeSpectrum(values, count, data, *index);
    default:
        if (Failed(prepared_)) return prepared_; // the formula or the second data was refused
        return ApplyFormula(values, count, data, *index);
    }
}

// Evaluates the formula for each finite point of one spectrum. The outer axis positions are found
// once from the spectrum index, and the matching spectrum of the second object is fetched once;
// only the position along the spectrum changes inside the loop.
HResult MathCommander::ApplyFormula(float* values, std::int32_t count, IQorObject* data, std::int32_t index) {
    IQorObject* parserObject = nullptr;
    const HResult r = K()->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr);
    if (Failed(r) || !parserObject) return Failed(r) ? r : kFail;
    auto* parser = static_cast<IQorParser*>(parserObject);
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = Dimensions(data, &sizes);
    if (n < 1) return kFail;
    IQorObject* y = nullptr;
    if (second_) { // the second data may have gone since the run began
        // Comparing the pointer as well as the lookup result refuses an id that has come to name a
        // different object.
        std::int32_t id = secondId_;
        if (Failed(K()->LookupObject(nullptr, nullptr, &id, &y, nullptr, nullptr)) || y != second_)
            return kFail;
    }
    const std::int32_t* ySizes = nullptr;
    // The two objects need the same number of dimensions but not the same sizes, since points are
    // matched by their axis positions.
    if (y && Dimensions(y, &ySizes) != n) return kFail;
    double axisValues[4] = {0, 0, 0, 0};
    // Splits the spectrum index into one index per outer dimension, the innermost first, and
    // builds the linear index in the second object alongside. With sizes {3, 4, 100} and index 6,
    // the first step gives 6 % 4 = 2 and leaves 1, so the spectrum is at (1, 2). If the nearest
    // points in a second object of sizes {3, 8, 50} are 1 and 5, lin becomes 5 + 1 * 8 = 13.
    std::int64_t rest = index, lin = 0, stride = 1;
    for (std::int32_t k = 0; k <= n - 2; ++k) {
        const std::int32_t e = n - 2 - k;
        // The size is a divisor just below, so an empty dimension has to stop here.
        if (sizes[e] <= 0) return kFail;
        const std::int64_t r2 = rest % sizes[e];
        rest /= sizes[e];
        double v = 0;
        Matrix(data)->GetAxisValue(e, r2, &v, 0, ELEM_DOUBLE);
        if (k < 3) axisValues[1 + k] = v; // b, c, d; outer dimensions have no variable
        if (y) {
            // The stride grows by the second object's own sizes, not those of the treated data,
            // because lin addresses a spectrum in the second object.
            lin += NearestOnAxis(y, e, v) * stride;
            stride *= ySizes[e];
        }
    }
    const void* py = nullptr;
    std::int32_t ny = 0;
    std::vector<float> yValues;
    if (y) {
        if (Failed(Matrix(y)->GetBlock(lin, &py, &ny, ELEM_FLOAT)) || !py) return kFail;
        // The values are copied, so the loop below does not depend on the block pointer staying
        // valid.
        yValues.assign(static_cast<const float*>(py), static_cast<const float*>(py) + ny);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const double x = values[i];
        double yv = x;
        Matrix(data)->GetAxisValue(-1, i, &axisValues[0], 0, ELEM_DOUBLE);
        if (y) {
            // Each point takes the value at the nearest position of the second object, without
            // interpolation. If the index falls outside the block that was read, yv keeps the
            // value of x.
            const std::int32_t j = NearestOnAxis(y, -1, axisValues[0]);
            if (j >= 0 && j < ny) yv = yValues[static_cast<std::size_t>(j)];
        }
        // A value, or the second data's value, that is not a number leaves the point as it was.
        if (!std::isfinite(x) || !std::isfinite(yv)) {
            ++nonFinite_;
            continue;
        }
        double result = values[i];
        if (Failed(parser->Evaluate(i == 0 ? formula_.c_str() : nullptr, &result, kVariables, axisValues, 4,
                                    0, 0, &x, &yv, data))) {
            K()->ReportError(this, 2, nullptr, {}, {}, 2);
            return kFail;
        }
        values[i] = static_cast<float>(result);
    }
    return kOk;
}

// Hands the runner the texts for the history row and closes the inputs of this run. The returned
// pointers refer to member strings, so they hold only until the next Notify changes them. For a
// merge this is also the point where the result is accepted, shown and, if asked, left as the only
// object of its area.
HResult MathCommander::GetTreatmentText(Word dataWord, Word function, Word, Word, Word,
                                        const char** operation, const char** params) {
    // With the constant 2.5 and three skipped values, the text becomes "2.5, 3 values that are not
    // numbers left as they were". Resetting the count keeps a second call from adding the remark
    // twice.
    if (nonFinite_ > 0) {
        params_ += ", " + std::to_string(nonFinite_) + " values that are not numbers " +
                   (static_cast<std::int32_t>(function) == kMerge ? "left out" : "left as they were");
        nonFinite_ = 0;
    }
    if (operation) *operation = operation_.c_str();
    if (params) *params = params_.c_str();
    // Both inputs from GetTreatment last for one run; left in place, they would override the
    // dialog's formula and the search for y in the next one.
    secondData = 0;
    func.clear();
    if (static_cast<std::int32_t>(function) == kMerge && temporaryId_ != 0) {
        auto* result = reinterpret_cast<IQorObject*>(dataWord);
        // Bit 2 of option removes the source objects. The area is looked up by id because it may
        // have closed meanwhile, and the result is spared since it can be in the same list.
        if (option & 2) {
            IQorObject* area = nullptr;
            std::int32_t id = areaId_;
            if (Succeeded(K()->LookupObject(nullptr, nullptr, &id, &area, nullptr, nullptr)) && area)
                for (IQorObject* o : AreaData(area))
                    if (o != result) K()->DestroyObject(o);
        }
        if (result) K()->ShowObject(result);
        // Tells EndTreatment that the object is to be kept, so it has to be set before the run
        // ends.
        combineShown_ = true;
    }
    return kOk;
}

// Ends a combination and lets the next one start, since Combining() goes by temporaryId_. Runs of
// the other functions have no temporary object and pass straight through.
HResult MathCommander::EndTreatment(Word) {
    if (temporaryId_ != 0) {
        // The combined object is the result; a run that did not complete leaves nothing behind.
        if (!combineShown_) {
            IQorObject* r = nullptr;
            // The object is found again through its id, so one that has already gone is not
            // destroyed twice.
            std::int32_t id = temporaryId_;
            if (Succeeded(K()->LookupObject(nullptr, nullptr, &id, &r, nullptr, nullptr)) && r)
                K()->DestroyObject(r);
        }
        temporaryId_ = 0;
        combineShown_ = false;
    }
    return kOk;
}

HResult MathCommander::OnCommand(std::int32_t, const char**) {
    if (Hooks().open) Hooks().open(*this);
    return kOk;
}

// Without a ui object this is the idle call, which is passed on to the dialog. Otherwise it
// enables or greys one control; the ids are those of the dialog's template and must change
// together with it.
HResult MathCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) {
    if (!ui) {
        if (dialog && Hooks().idle) Hooks().idle(*this);
        return kOk;
    }
    if (command == 0) return kOk;
    const std::int32_t id = ui->GetId();
    // Close and Help stay usable with no active data and during a combination.
    if (id == 1 || id == 13010) return kOk;
    IQorObject* active = nullptr;
    if (Failed(K()->GetActiveObject(&active, nullptr, nullptr)) || !active) {
        ui->Enable(false);
        return kOk;
    }
    // Combine needs at least two objects in the active area, the same condition that Combine()
    // itself tests.
    if (id == 13013) {
        IQorObject* area = nullptr;
        K()->GetActiveArea(&area, nullptr);
        ui->Enable(AreaData(area).size() > 1 && !Combining());
        return kOk;
    }
    ui->Enable(!Combining());
    return kOk;
}

// Offers function 1 to callers outside the dialog. The sink receives the addresses of secondData
// and func, so whatever is written through them is what the next PrepareFormula reads.
HResult MathCommander::GetTreatment(const char* name, std::int32_t* function, IQorObject* sink) {
    if (!name || !os::IEquals(name, "Func")) return kFail;
    if (function) *function = kFunc1;
    if (sink) {
        auto* s = static_cast<IQorSupporter*>(sink);
        s->Slot15(reinterpret_cast<Word>("SecondData"), reinterpret_cast<Word>(&secondData), PARAM_UINT32, 1);
        s->Slot15(reinterpret_cast<Word>("Func"), reinterpret_cast<Word>(&func), PARAM_STRING, 1);
    }
    return kOk;
}

// Accepts functions 0 to 3 only. A merge needs the result object and the ids that Combine sets up,
// so it cannot be started from here.
HResult MathCommander::RunTreatment(std::int32_t function) {
    if (function < kConstAdd || function > kFunc2 || Combining()) return kFail;
    IQorObject* runner = nullptr;
    const HResult r =
        K()->CreateObject("Process.Treater", nullptr, &runner, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (Failed(r) || !runner) return Failed(r) ? r : kFail;
    return static_cast<IQorProcess*>(runner)->Start(static_cast<Word>(function), 0, this, 0, 0, 0);
}

// Builds an empty frame for the result and lets the runner fill it. The active object is
// duplicated, its last dimension is resized to the joined axis, and the axes and title are set;
// the runner then calls MergeSpectrum through ApplyTreatment for the values. The outcome is
// settled in GetTreatmentText and EndTreatment.
HResult MathCommander::Combine() {
    if (Combining()) return kFail; // one combination at a time
    IQorObject* area = nullptr;
    std::int32_t areaId = 0;
    HResult r = K()->GetActiveArea(&area, &areaId);
    if (Failed(r) || !area) return Failed(r) ? r : kFail;
    IQorObject* d0 = nullptr;
    r = K()->GetActiveObject(&d0, nullptr, nullptr);
    if (Failed(r) || !d0) return Failed(r) ? r : kFail;
    const std::int32_t* s0 = nullptr;
    std::int32_t type = ELEM_FLOAT, colour = -1;
    const std::int32_t n = Dimensions(d0, &s0, &type, &colour);
    if (n < 1) return kFail;
    const std::vector<std::int32_t> sizes0(s0, s0 + n);
    const std::vector<IQorObject*> list = AreaData(area);
    if (list.size() < 2) return kFail;
    // The joined axis, from the windows of the area.
    std::vector<std::vector<float>> axes;
    std::vector<std::string> titles;
    for (IQorObject* o : list) {
        const std::int32_t* s = nullptr;
        const std::int32_t m = Dimensions(o, &s);
        // One object in the area that is not readable data refuses the whole combination, before
        // anything has been created.
        if (m < 1) return kFail;
        axes.push_back(AxisValues(o, s[m - 1]));
        const char* t = nullptr;
        K()->GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
        titles.emplace_back(t ? t : "");
    }
    const std::vector<float> joined = treatment::JoinAxes(axes);
    if (joined.empty()) return kFail;
    IQorObject* result = nullptr;
    r = K()->DuplicateObject(d0, &result, nullptr);
    if (Failed(r) || !result) return Failed(r) ? r : kFail;
    // From here on a failure has to leave through discard, or the unfinished duplicate would stay
    // behind.
    auto discard = [&](HResult why) {
        K()->DestroyObject(result);
        return why;
    };
    // Objects attached to the active data are copied under the result one by one. The loop ends at
    // the first index without a child, and after 256 at the latest.
    for (std::int32_t i = 0; i < 256; ++i) {
        IQorObject* child = nullptr;
        if (Failed(K()->LookupObject(nullptr, nullptr, nullptr, &child, d0, &i)) || !child) break;
        IQorObject* copy = nullptr;
        r = K()->DuplicateObject(child, &copy, result);
        if (Failed(r)) return discard(r);
    }
    std::vector<std::int32_t> sizes = sizes0;
    // Only the spectral size changes: {16, 16, 1024} with 2000 joined points becomes {16, 16,
    // 2000}.
    sizes.back() = static_cast<std::int32_t>(joined.size());
    r = Matrix(result)->SetDimensions(n, sizes.data(), type, colour);
    if (Failed(r)) return discard(r);
    // The axes of the active data; the spectral axis becomes the joined one (its other
    // descriptions would name the old points and are left out).
    for (std::int32_t j = 0; j <= n; ++j)
        for (std::int32_t k = 0; k < 32; ++k) {
            const void* values = nullptr;
            std::int32_t count = 0;
            const char *title = nullptr, *name = nullptr, *unit = nullptr;
            double lo = 0, hi = 0;
            if (Failed(Matrix(d0)->GetAxis(j, &values, &count, &title, &name, &unit, k, ELEM_DOUBLE)) ||
                Failed(Matrix(d0)->GetAxisRange(j, &lo, &hi, k, ELEM_DOUBLE)))
                break;
            if (j == n - 1 && k > 0) break;
            const std::string t = title ? title : "", na = name ? name : "", u = unit ? unit : "";
            if (j == n - 1) {
                Matrix(result)->SetAxis(j, joined.data(), static_cast<std::int32_t>(joined.size()), t.c_str(),
                                        na.c_str(), u.c_str(), k, ELEM_FLOAT);
            } else if (j < n) {
                std::vector<double> copy;
                if (values)
                    copy.assign(static_cast<const double*>(values),
                                static_cast<const double*>(values) + count);
                // An axis without a list of values is given by its two limits, so those are
                // carried over instead.
                if (!values) Matrix(result)->SetAxisRange(j, &lo, &hi, k, ELEM_DOUBLE);
                Matrix(result)->SetAxis(j, copy.empty() ? nullptr : copy.data(),
                                        static_cast<std::int32_t>(copy.size()), t.c_str(), na.c_str(),
                                        u.c_str(), k, ELEM_DOUBLE);
            } else {
                // Index n lies past the last dimension; only its title, name and unit are copied,
                // with no points.
                Matrix(result)->SetAxis(j, nullptr, 0, t.c_str(), na.c_str(), u.c_str(), k, ELEM_DOUBLE);
            }
        }
    const std::string title = treatment::CombinedTitle(titles);
    K()->SetObjectInfo(result, nullptr, nullptr, nullptr, title.c_str(), nullptr, nullptr);
    IQorObject* runner = nullptr;
    r = K()->CreateObject("Process.Treater", nullptr, &runner, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (Failed(r) || !runner) return discard(Failed(r) ? r : kFail);
    // Set before Start, which receives the address of this id, and while it is not 0 a second
    // combination or another run is refused.
    temporaryId_ = sdk::ObjectId(result);
    areaId_ = areaId;
    combineShown_ = false;
    Notify(result, kMerge, 0); // the runner does not call it: the result's history row and counts
    r = static_cast<IQorProcess*>(runner)->Start(0x1100000 | kMerge, 0, this,
                                                 reinterpret_cast<Word>(&temporaryId_), 0, 0);
    if (Failed(r)) {
        // Clearing the id ends the combining state; otherwise later runs would be refused although
        // nothing is running.
        temporaryId_ = 0;
        K()->DestroyObject(runner);
        return discard(r);
    }
    return kOk;
}

// Fills one spectrum of the result. For every other data object in the area it finds the spectrum
// nearest in the outer dimensions, then passes all these windows to MergeWindows together with the
// joined axis. Objects with another number of dimensions or an unreadable block are passed over
// and do not fail the run.
HResult MathCommander::MergeSpectrum(float* values, std::int32_t count, IQorObject* data,
                                     std::int32_t index) {
    IQorObject* area = nullptr;
    std::int32_t id = areaId_;
    const HResult r = K()->LookupObject(nullptr, nullptr, &id, &area, nullptr, nullptr);
    if (Failed(r) || !area) return Failed(r) ? r : kFail;
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = Dimensions(data, &sizes);
    if (n < 1) return kFail;
    const std::vector<float> axis = AxisValues(data, count);
    struct Window {
        std::vector<float> axis, values;
    };
    std::vector<Window> windows;
    for (IQorObject* o : AreaData(area)) {
        // The result may itself be listed in the area and must not be merged into itself.
        if (o == data) continue;
        const std::int32_t* os = nullptr;
        if (Dimensions(o, &os) != n) continue;
        // The same splitting of the index as in ApplyFormula, except that an empty dimension
        // counts as index 0 here.
        std::int64_t rest = index, lin = 0, stride = 1;
        for (std::int32_t k = 0; k <= n - 2; ++k) {
            const std::int32_t e = n - 2 - k;
            const std::int64_t r2 = sizes[e] > 0 ? rest % sizes[e] : 0;
            rest = sizes[e] > 0 ? rest / sizes[e] : 0;
            double v = 0;
            Matrix(data)->GetAxisValue(e, r2, &v, 0, ELEM_DOUBLE);
            lin += NearestOnAxis(o, e, v) * stride;
            stride *= os[e];
        }
        const void* p = nullptr;
        std::int32_t m = 0;
        if (Failed(Matrix(o)->GetBlock(lin, &p, &m, ELEM_FLOAT)) || !p) continue;
        Window w;
        w.values.assign(static_cast<const float*>(p), static_cast<const float*>(p) + m);
        w.axis = AxisValues(o, os[n - 1]);
        windows.push_back(std::move(w));
    }
    // The entries hold plain pointers into the vectors of windows, which therefore must live
    // unchanged until MergeWindows returns.
    std::vector<treatment::MergeWindow> merge;
    for (const Window& w : windows)
        merge.push_back({w.axis.data(), static_cast<std::int32_t>(w.axis.size()), w.values.data(),
                         static_cast<std::int32_t>(w.values.size())});
    std::int32_t leftOut = 0;
    // Bit 1 of option switches the intensity adjustment on. The points left out are added up over
    // all spectra for the history row.
    treatment::MergeWindows(axis.data(), count, merge, (option & 1) != 0, values, &leftOut);
    nonFinite_ += static_cast<std::size_t>(leftOut);
    return kOk;
}

} // namespace qor::math
