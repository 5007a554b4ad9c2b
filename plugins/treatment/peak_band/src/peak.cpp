// QorPeakBand: "Commander.Peak" (parameters, treatments but the fit), "Modifier.Peak" and the
// module frame.
#include "peak.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "qor/os/file.h"
#include "qor/os/text.h"
#include "qor/treatment/peaks.h"
#include "table_cells.h"

namespace qor::peak {

namespace {
// Keeps a table of peaks for a spectrum or a spectral image, one row per peak with its formula,
// start values and limits, and runs the treatments that use it. A run goes through Notify, which
// takes the settings over into `work`, then ApplyTreatment for the values, then GetTreatmentText
// or EndTreatment, which release the settings. ApplyTreatment takes off the baseline where needed
// and hands the values to search, approximation, fit, model or export. A single spectrum keeps its
// parameters in the table; an image keeps them per spectrum in a band vector, whose order follows
// the table rows that have a formula. Unit conversion rewrites the same table.
std::int32_t Dimensions(IQorObject* data) {
    std::int32_t n = 0;
    if (!data || Failed(Matrix(data)->GetDimensions(&n, nullptr, nullptr, 0, nullptr))) return 0;
    return n;
}
// The caller must test `r` before using the pointer.
IQorParser* FindParser(HResult* r) {
    IQorObject* p = nullptr;
    *r = K()->FindObject("Parser", nullptr, &p, nullptr, nullptr);
    // A lookup that succeeds but finds nothing becomes a failure, so a good result comes with a
    // parser that is not null.
    if (Succeeded(*r) && !p) *r = kFail;
    return static_cast<IQorParser*>(p);
}
} // namespace

// Fills the parameter names in the order the parser lists them; that order also sets the places in
// a band vector. On failure `names` and `pointers` are empty and `band` keeps its former value.
// `pointers` refers to the strings of this object's own `names`, so a copied Formula would still
// point into the one it was copied from.
bool Formula::Parse(IQorParser* parser, const std::string& formula) {
    text = formula;
    names.clear();
    pointers.clear();
    const char* const* list = nullptr;
    std::int32_t count = 0;
    if (!parser || Failed(parser->Parse(formula.c_str(), &list, &count, nullptr, nullptr, 0, nullptr)))
        return false;
    for (std::int32_t i = 0; i < count; ++i)
        if (list[i] && !os::IEquals(list[i], "y")) names.emplace_back(list[i]);
    // Needs its own loop after `names` is complete: a growing vector moves its strings, and
    // pointers taken earlier would then dangle.
    for (const auto& n : names)
        pointers.push_back(n.c_str());
    // The whole text has to match, ignoring case, so "gauss()" sets the flag and "Gauss()+b" does
    // not.
    band = os::IEquals(formula, "Gauss()") || os::IEquals(formula, "Loren()") ||
           os::IEquals(formula, "GaussLoren()");
    return true;
}

// The position passes through a float, so it carries float precision although a double is
// returned.
double AxisValue(IQorObject* data, std::int64_t i) {
    float x = 0;
    Matrix(data)->GetAxisValue(-1, i, &x, 0, ELEM_FLOAT);
    return x;
}

namespace {
// One set of hooks for the whole module, built on first use, so it can be filled at any point of
// the start-up. Each hook may be null and is tested before its call.
PeakDialogHooks& Hooks() {
    static PeakDialogHooks hooks;
    return hooks;
}
} // namespace

void SetPeakDialogHooks(const PeakDialogHooks& hooks) {
    Hooks() = hooks;
}

// The panel refers to this commander, so it is told to let go before the object is gone; with no
// open panel there is nothing to do.
PeakCommander::~PeakCommander() {
    if (panel && Hooks().forget) Hooks().forget(*this);
}

// Publishes the settings by address: the kernel gets pointers to the members, so the object must
// stay where it is. VarName, VarInit, VarMin, VarMax and VarAdd are parallel lists, joined by the
// index that VarIndex finds.
PeakCommander::PeakCommander() {
    IHostKernel* k = K();
    k->RegisterParam(this, "VarName", &varName, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "VarInit", &varInit, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "VarMin", &varMin, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "VarMax", &varMax, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "VarAdd", &varAdd, 0x10103, 1);
    k->RegisterParam(this, "VarCols", &varCols, PARAM_STRING | PARAM_ARRAY, 1);
    // The count must equal the size of the `param` array, whose entries are Level, Size, Iter,
    // Skip and Options.
    k->RegisterParam(this, "Param", param.data(), PARAM_UINT32, 5);
    k->RegisterParam(this, "Formule", &formule, PARAM_STRING, 1);
    k->RegisterParam(this, "Shapes", &shapes, PARAM_STRING | PARAM_ARRAY, 1);
}

// Ignores case and takes the first match when a name is listed twice. The result indexes VarName
// only; the other lists may be shorter, so callers check their sizes as well.
int PeakCommander::VarIndex(const std::string& name) const {
    for (std::size_t i = 0; i < varName.size(); ++i)
        if (os::IEquals(varName[i], name)) return static_cast<int>(i);
    return -1;
}

// Evaluates the variable's VarInit expression at the point x, y. With the default lists and a
// point at x = 500, y = 20, "p" starts at 500, "a" at 20 and "w" at 1. A variable without an
// expression, or one whose expression fails, starts at 0.5, and the result is kOk in each case.
HResult PeakCommander::EvaluateVarInit(const std::string& name, IQorParser* parser, float* value, double x,
                                       double y) {
    *value = 0.5f;
    const int i = VarIndex(name);
    if (i < 0 || static_cast<std::size_t>(i) >= varInit.size()) return kOk;
    double r = 0;
    if (Succeeded(parser->Evaluate(varInit[static_cast<std::size_t>(i)].c_str(), &r, nullptr, nullptr, 0, 0,
                                   0, &x, &y, nullptr)))
        *value = static_cast<float>(r);
    return kOk;
}

// Works out the range of one variable from its VarMin and VarMax expressions, which may use the
// variable's own value, Miny and Maxy. An unknown variable keeps 0 to 1 and still succeeds. An
// expression that is absent or fails leaves its side at 0 or 1.
HResult PeakCommander::EvaluateVarLimits(const std::string& name, IQorParser* parser, float* lower,
                                         float* upper, float value, const float* values, std::int32_t count,
                                         IQorObject* data) {
    *lower = 0;
    *upper = 1;
    const int i = VarIndex(name);
    if (i < 0) return kOk;
    const auto at = static_cast<std::size_t>(i);
    float miny = 0, maxy = 0;
    // The caller's values give Miny and Maxy when there are any. Without them the data's value
    // axis does, and only for variables whose VarAdd is not 0; the others fail here, and AddPeakAt
    // then writes them no limits.
    if (values) {
        for (std::int32_t j = 0; j < count; ++j) {
            if (j == 0 || values[j] < miny) miny = values[j];
            if (j == 0 || values[j] > maxy) maxy = values[j];
        }
    } else {
        if (at >= varAdd.size() || varAdd[at] == 0) return kFail;
        const std::int32_t n = Dimensions(data);
        if (n == 0) return kFail;
        // Axis n comes after the data's own axes 0 to n - 1 and stands for the measured values.
        const HResult r = Matrix(data)->GetAxisRange(n, &miny, &maxy, 0, ELEM_FLOAT);
        if (Failed(r)) return r;
        if (miny > maxy) std::swap(miny, maxy);
    }
    const char* names[] = {name.c_str(), "Miny", "Maxy"};
    const double vals[] = {value, miny, maxy};
    double r = 0;
    if (at < varMin.size() &&
        Succeeded(parser->Evaluate(varMin[at].c_str(), &r, names, vals, 3, 0, 0, nullptr, nullptr, nullptr)))
        *lower = static_cast<float>(r);
    if (at < varMax.size() &&
        Succeeded(parser->Evaluate(varMax[at].c_str(), &r, names, vals, 3, 0, 0, nullptr, nullptr, nullptr)))
        *upper = static_cast<float>(r);
    // A position stays on the spectrum's axis: the default p - 10 to p + 10 (axis units) would let
    // a fit carry a band off a narrow axis. Limits that would leave no room are kept as they are.
    if (os::IEquals(name, "p")) {
        std::int32_t n = 0;
        const std::int32_t* sizes = nullptr;
        if (data && Succeeded(Matrix(data)->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) && n > 0 &&
            sizes && sizes[n - 1] > 0) {
            double a = AxisValue(data, 0), b = AxisValue(data, sizes[n - 1] - 1);
            // An axis may run downwards, so its ends are put in order before they are compared.
            if (a > b) std::swap(a, b);
            const float lo = std::max(*lower, static_cast<float>(a)),
                        hi = std::min(*upper, static_cast<float>(b));
            // With p = 500 the defaults give 490 to 510. On an axis from 495 to 800 this becomes
            // 495 to 510. On an axis from 600 to 800 the lower end would be 600 and the upper 510,
            // so 490 to 510 stays.
            if (std::isfinite(a) && std::isfinite(b) && lo <= hi) *lower = lo, *upper = hi;
        }
    }
    return kOk;
}

// Appends one row to the peak table for a peak at x, y and makes it the current row. Both the
// search and the click command come through here. The formula decides which cells the row gets:
// for each parameter a value, its limits if they can be found, and a Fix flag.
HResult PeakCommander::AddPeakAt(IQorObject* data, IQorTable* table, double x, double y) {
    HResult r = kOk;
    IQorParser* parser = FindParser(&r);
    if (Failed(r)) return r;
    if (!table) return kFail;
    std::string f = formule;
    // `shapes` holds pairs of a name and its formula, and the first six pairs are looked at. With
    // {"Bell", "Gauss()"} a `formule` of "bell" turns into "Gauss()"; text that matches no name is
    // used as the formula itself.
    for (std::size_t k = 0; k < 6 && 2 * k + 1 < shapes.size(); ++k) {
        if (os::IEquals(shapes[2 * k], f)) {
            f = shapes[2 * k + 1];
            break;
        }
    }
    // With a blank formula, "p" is parsed in its place, so the row gets a bare position without
    // limits, flags or formula text.
    const bool hasFormula = f.find_first_not_of(' ') != std::string::npos;
    Formula parsed;
    if (!parsed.Parse(parser, hasFormula ? f : std::string("p")) || parsed.names.empty()) return kFail;
    std::vector<std::string> names = parsed.names;
    // The cells are written with "p" first and "a" second, whatever order the formula has. For
    // example w, a, p becomes p, a, w in this step, and a, w, p becomes p, w, a here and p, a, w
    // in the next. Only this local copy is reordered; the parser's order, which the band vectors
    // follow, is not touched.
    for (std::size_t i = 1; i < names.size(); ++i)
        if (os::IEquals(names[i], "p")) {
            std::swap(names[0], names[i]);
            break;
        }
    for (std::size_t i = 2; i < names.size(); ++i)
        if (os::IEquals(names[i], "a")) {
            std::swap(names[1], names[i]);
            break;
        }
    // The row count is the index just past the last row, so the new row goes to the end.
    const std::int32_t row = RowCount(table);
    const std::int32_t n = Dimensions(data);
    for (const auto& name : names) {
        float value = 0;
        EvaluateVarInit(name, parser, &value, x, y);
        SetFloat(table, row, name.c_str(), value);
        if (!hasFormula) continue;
        float lo = 0, hi = 1;
        if (Succeeded(EvaluateVarLimits(name, parser, &lo, &hi, value, nullptr, 0, data))) {
            SetFloat(table, row, (name + "Min").c_str(), lo);
            SetFloat(table, row, (name + "Max").c_str(), hi);
        }
        SetFlag(table, row, (name + "Fix").c_str(), 0);
        if (n > 1) SetFlag(table, row, (name + "Map").c_str(), 0);
    }
    if (hasFormula) {
        SetText(table, row, "Formule", f.c_str(), CELL_FORMULA);
        if (param[4] & kOptionArea) {
            SetFloat(table, row, "Area", 0);
            if (n > 1) SetFlag(table, row, "AreaMap", 0);
        }
    }
    TableSetCurrentRow(table, row);
    IQorObject* active = nullptr;
    IQorObject* band = nullptr;
    // A band vector is laid out by the table's rows, so one made before the new row no longer
    // fits. It is destroyed here, and Notify asks for band data again at the next run on an image.
    if (Succeeded(K()->GetActiveObject(&active, nullptr, "DataMatrix")) && active &&
        Succeeded(K()->LookupObject("DataMatrix", "Band", nullptr, &band, active, nullptr)) && band)
        K()->DestroyObject(band);
    return kOk;
}

// Starts a run. The published settings are copied into `work`, so a change in the panel does not
// reach a run in progress. When GetTreatment or PutLimits has already prepared `work` and
// `limits`, `frozen` keeps them from being overwritten.
HResult PeakCommander::Notify(IQorObject* data, std::int32_t, Word) {
    running = true;
    iteration = 0;
    nonFinite_ = 0;
    if (!frozen) {
        work = param;
        limits[0] = limits[1] = 0;
    }
    maxIterations = work[2];
    IQorObject* table = nullptr;
    const HResult r = K()->FindObject("Table", "Peak", &table, data, nullptr);
    if (Failed(r) || !table) return Failed(r) ? r : kFail;
    // An image needs its band data before the spectra arrive, since ApplyTreatment looks it up for
    // each of them.
    if (Dimensions(data) > 1) {
        IQorObject* band = nullptr;
        return CreateBandData(data, static_cast<IQorTable*>(table), &band);
    }
    return kOk;
}

// Handles one spectrum of the data. `indexWord` carries a pointer to the spectrum's index, not the
// index itself. A search is refused for images, because it rebuilds the table that all their
// spectra share.
HResult PeakCommander::ApplyTreatment(void* valuesWord, std::int32_t count, Word indexWord, Word, Word,
                                      IQorObject* data, std::int32_t function) {
    auto* values = static_cast<float*>(valuesWord);
    auto* index = reinterpret_cast<std::int32_t*>(indexWord);
    if (!index || !data || count < 0 || (count > 0 && !values)) return kFail;
    const std::int32_t n = Dimensions(data);
    if (function == kSearch && n >= 2) return kFail;
    IQorObject* tableObject = nullptr;
    HResult r = K()->FindObject("Table", "Peak", &tableObject, data, nullptr);
    if (Failed(r) || !tableObject) return Failed(r) ? r : kFail;
    auto* table = static_cast<IQorTable*>(tableObject);
    IQorObject* band = nullptr;
    if (n > 1) {
        r = K()->FindObject("DataMatrix", "Band", &band, data, nullptr);
        if (Failed(r) || !band) return Failed(r) ? r : kFail;
    }
    if (function > kExport || function < 0) return kOk;

    IQorObject* baselineObject = nullptr;
    IQorBaseline* baseline = nullptr;
    if (Succeeded(K()->LookupObject("Baseline", nullptr, nullptr, &baselineObject, data, nullptr)) &&
        baselineObject) {
        float* points = nullptr;
        std::int32_t pointCount = 0;
        static_cast<IQorBaseline*>(baselineObject)->GetPoints(&points, &pointCount);
        // A baseline object without points counts as no baseline.
        if (points && pointCount > 0) baseline = static_cast<IQorBaseline*>(baselineObject);
    }
    // When the fit varies the baseline too, it must see the raw values, so nothing is subtracted
    // and the baseline object goes to FitStep.
    const bool withBaselineVariables = function == kFit && (work[4] & kOptionBaseline);
    std::vector<float> working;
    float* y = values;
    // The subtraction goes into a copy, so the caller's values stay as measured: a value of 12
    // over a baseline of 2 is handed on as 10. For kConv the caller's values are replaced by the
    // baseline, here 2, and ApplyBands adds the bands on top.
    if (baseline && !withBaselineVariables) {
        working.assign(values, values + count);
        for (std::int32_t i = 0; i < count; ++i) {
            double b = 0;
            baseline->Evaluate(*index, i == 0 ? 1 : 0, AxisValue(data, i), &b, values, count, data);
            if (function == kConv)
                values[i] = static_cast<float>(b);
            else
                working[static_cast<std::size_t>(i)] = static_cast<float>(values[i] - b);
        }
        if (function != kConv) y = working.data();
    } else if (function == kConv) {
        // Without a baseline the model is the sum of the bands alone and has to start from zero.
        std::fill(values, values + count, 0.0f);
    }
    // Values that are not numbers set no level, peak or height: counted for the history row.
    if (function == kSearch || function == kApprox)
        nonFinite_ +=
            static_cast<std::size_t>(std::count_if(y, y + count, [](float v) { return !std::isfinite(v); }));
    switch (function) {
    case kSearch:
        return PeakSearch(y, count, table, data);
    case kApprox:
        return ApproximatePeaks(*index, y, count, table, data, band, true);
    case kFit:
        return FitStep(y, count, index, table, data, withBaselineVariables ? baseline : nullptr, band);
    case kConv:
    case kExport:
        // ApplyBands reads an image's parameters from `bandVector_`, so this spectrum's vector
        // must be loaded before the call.
        if (band) RowValues(band, *index, &bandVector_);
        return ApplyBands(*index, y, count, table, data, function);
    default:
        return kOk;
    }
}

// Ends the run for one data object and describes it for the history. The returned pointers refer
// to `operation_` and `params_`, so they hold only until those strings change, at the latest at
// the next call. A fit also writes its error into the "Param" table.
HResult PeakCommander::GetTreatmentText(Word dataWord, Word function, Word, Word, Word,
                                        const char** operation, const char** params) {
    running = false;
    frozen = false;
    char text[96];
    switch (function) {
    case kSearch:
        operation_ = "Peak:Search";
        std::snprintf(text, sizeof text, "Level=%u%%, Size=%u", work[0], work[1]);
        params_ = text;
        if (nonFinite_ > 0)
            params_ += ", " + std::to_string(nonFinite_) + " values that are not numbers left out";
        break;
    case kApprox:
        operation_ = "Peak:Approx";
        params_.clear();
        if (nonFinite_ > 0) params_ = std::to_string(nonFinite_) + " values that are not numbers left out";
        break;
    case kFit: {
        operation_ = "Peak:Fit";
        std::snprintf(text, sizeof text, "Iter=%u, Skip=%u", work[2], work[3]);
        params_ = text;
        if (nonFinite_ > 0)
            params_ += ", " + std::to_string(nonFinite_) + " values that are not numbers left out";
        IQorObject* t = nullptr;
        auto* data = reinterpret_cast<IQorObject*>(dataWord);
        if (Succeeded(K()->FindObject("Table", "Param", &t, data, nullptr)) && t) {
            const std::string e = os::FormatG(fitError, 6);
            const char* s = e.c_str();
            static_cast<IQorTable*>(t)->SetCell("Fit error", nullptr, "Value", nullptr, &s,
                                                CELL_TEXT | 0x4000);
        }
        break;
    }
    case kConv:
        operation_ = "Peak:Conv";
        params_.clear();
        break;
    default: // no row (the last run's name would be written again)
        operation_.clear();
        params_.clear();
        break;
    }
    nonFinite_ = 0; // one history row per data object
    // A null operation tells the caller that there is no history row to write.
    if (operation) *operation = operation_.empty() ? nullptr : operation_.c_str();
    if (params) *params = params_.c_str();
    return kOk;
}

// Releases the settings, so the next Notify copies the published ones again.
HResult PeakCommander::EndTreatment(Word) {
    running = false;
    frozen = false;
    return kOk;
}

// Command 4 adds a peak at clickX, clickY, which must be set beforehand; other commands open the
// panel if a hook for it is installed.
HResult PeakCommander::OnCommand(std::int32_t command, const char**) {
    if (command == 4) {
        IQorObject* data = nullptr;
        if (Failed(K()->GetActiveObject(&data, nullptr, "DataMatrix")) || !data) return kFail;
        IQorObject* table = nullptr;
        const HResult r = K()->FindObject("Table", "Peak", &table, data, nullptr);
        if (Failed(r) || !table) return kFail;
        return AddPeakAt(data, static_cast<IQorTable*>(table), clickX, clickY);
    }
    if (Hooks().open) Hooks().open(*this);
    return kOk;
}

// A call without `ui` is the idle step: it refreshes an open panel and moves the copying of band
// vectors into parameter images forward.
HResult PeakCommander::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t* state) {
    if (ui) return kOk;
    if (panel && Hooks().idle) Hooks().idle(*this);
    UpdateParamImages(state);
    return kOk;
}

// Offers the fit to an outside caller. With a sink, it receives the addresses of the iteration
// settings, `chi` and `limits`, so this object must outlive their use. `frozen` is set last and
// makes Notify keep whatever is written there.
HResult PeakCommander::GetTreatment(const char* name, std::int32_t* function, IQorObject* sink) {
    if (!name || !os::IEquals(name, "Fit")) return kFail;
    if (function) *function = kFit;
    if (sink) {
        limits[0] = limits[1] = 0;
        work = param;
        auto* s = static_cast<IQorSupporter*>(sink);
        s->Slot15(reinterpret_cast<Word>("Iter"), reinterpret_cast<Word>(&work[2]), PARAM_UINT32, 1);
        s->Slot15(reinterpret_cast<Word>("Skip"), reinterpret_cast<Word>(&work[3]), PARAM_UINT32, 1);
        s->Slot15(reinterpret_cast<Word>("Chi"), reinterpret_cast<Word>(&chi), 0x80006, 1);
        s->Slot15(reinterpret_cast<Word>("Limits"), reinterpret_cast<Word>(limits), PARAM_FLOAT, 1);
        frozen = true;
    }
    return kOk;
}

HResult PeakCommander::Exec(const char* command, Word, Word second, Word) {
    if (!command) return kOk;
    if (os::IEquals(command, "ExportFileName")) {
        if (const auto* path = reinterpret_cast<const char*>(second)) exportFile = path;
    } else if (os::IEquals(command, "PutLimits")) {
        // `second` points to two floats, the lower and upper limit. `work` is filled here because
        // the frozen Notify will skip that copy.
        if (const auto* l = reinterpret_cast<const float*>(second)) {
            work = param;
            limits[0] = l[0];
            limits[1] = l[1];
            frozen = true;
        }
    }
    return kOk;
}

// ---- search, approximation, areas, model and export ----------------------------------------------

HResult PeakCommander::PeakSearch(const float* y, std::int32_t n, IQorTable* table, IQorObject* data) {
    TableDeleteRows(table, nullptr);
    for (int k : treatment::SearchPeaks(y, n, work[1], work[0])) {
        const HResult r = AddPeakAt(data, table, AxisValue(data, k), y[k]);
        if (Failed(r)) return r;
    }
    return ApproximatePeaks(0, y, n, table, data, nullptr, false);
}

// Reads height and width of each peak from the values around its position. Without a band the
// table supplies the position and takes the results; with one, the vector of spectrum `index` does
// both. A row that cannot be placed on the axis is skipped and keeps its parameters.
HResult PeakCommander::ApproximatePeaks(std::int32_t index, const float* y, std::int32_t n, IQorTable* table,
                                        IQorObject* data, IQorObject* band, bool heightUpdate) {
    const std::int32_t rows = RowCount(table);
    std::vector<float> vector;
    if (band && !RowValues(band, index, &vector)) return kFail;
    IQorParser* parser = nullptr;
    if (band) {
        HResult r = kOk;
        parser = FindParser(&r);
        if (Failed(r)) return r;
    }
    std::size_t place = 0; // the row's first parameter in the band vector
    for (std::int32_t r = 0; r < rows; ++r) {
        Formula f;
        if (band) {
            std::string text;
            if (!GetText(table, r, "Formule", &text) || text.empty() || !f.Parse(parser, text)) continue;
        }
        // The place moves on before any of the checks below can skip the row, since skipped rows
        // own entries too. With three parameters per formula, the second row starts at 3 even if
        // the first has no position. Rows without a formula own none.
        const std::size_t first = place;
        place += f.names.size();
        float p = 0;
        if (!HasCell(table, r, "P") || !GetFloat(table, r, "P", &p)) continue;
        // In an image the table's position is only a fallback; the spectrum's own entry replaces
        // it.
        for (std::size_t j = 0; j < f.names.size(); ++j)
            if (os::IEquals(f.names[j], "P") && first + j < vector.size()) p = vector[first + j];
        std::int32_t k = 0;
        if (Failed(Matrix(data)->FindAxisIndex(-1, &k, &p, nullptr, nullptr, 0, ELEM_FLOAT))) continue;
        if (k < 0 || k >= n) continue;
        double half = 250.0;
        const bool found = treatment::HalfWidthAt(
            y, n, k, [data](int i) { return AxisValue(data, i); }, &half);
        // The width stored is twice the half width found, so 3 becomes 6. If no half width is
        // found, the old width stays, and a height that is not finite is not stored.
        if (band) {
            for (std::size_t j = 0; j < f.names.size() && first + j < vector.size(); ++j) {
                if (heightUpdate && os::IEquals(f.names[j], "A") && std::isfinite(y[k]))
                    vector[first + j] = y[k];
                if (found && os::IEquals(f.names[j], "w")) vector[first + j] = static_cast<float>(2 * half);
            }
        } else {
            if (heightUpdate && HasColumn(table, "A") && std::isfinite(y[k])) SetFloat(table, r, "A", y[k]);
            if (found && HasColumn(table, "W")) SetFloat(table, r, "W", static_cast<float>(2 * half));
        }
        // The areas take the values just approximated (the band vector is written once, below).
        ComputeAreas(table, data, r, y, n, band, index, false, band ? &vector : nullptr);
    }
    // The whole vector goes back once, after the last row, including the areas that ComputeAreas
    // put into the shared copy.
    if (band && Failed(Matrix(band)->SetBlock(index, vector.data(), static_cast<std::int32_t>(vector.size()),
                                              0, ELEM_FLOAT)))
        return kFail;
    return kOk;
}

// Sums each band over the points of the spectrum, for one row or, with row = -1, for all rows. It
// fails when the area option is off, which ApproximatePeaks ignores, so approximation works
// without areas. For a single spectrum the results always go to the table.
HResult PeakCommander::ComputeAreas(IQorTable* table, IQorObject* data, std::int32_t row, const float* values,
                                    std::int32_t count, IQorObject* band, std::int32_t index, bool toTable,
                                    std::vector<float>* shared) {
    if (!(work[4] & kOptionArea)) return kFail;
    const std::int32_t rows = RowCount(table);
    if (row < -1 || row >= rows) return kFail;
    if (Dimensions(data) == 1) toTable = true;
    // Without values from the caller, the first block of the data is used and its length replaces
    // `count`.
    if (!values) {
        const void* p = nullptr;
        if (Failed(Matrix(data)->GetBlock(0, &p, &count, ELEM_FLOAT))) return kFail;
        values = static_cast<const float*>(p);
    }
    HResult r = kOk;
    IQorParser* parser = FindParser(&r);
    if (Failed(r)) return r;
    std::vector<float> own;
    std::vector<float>* vector = shared;
    if (band && !vector) {
        if (!RowValues(band, index, &own)) return kFail;
        vector = &own;
    }
    if (!band) vector = nullptr;
    std::size_t place = 0;
    const std::int32_t last = row < 0 ? rows - 1 : row;
    // Even for a single row the loop starts at row 0, because the parameters of the rows before it
    // decide where its own begin.
    for (std::int32_t k = 0; k <= last; ++k) {
        std::string text;
        Formula f;
        if (!GetText(table, k, "Formule", &text) || text.empty() || !f.Parse(parser, text)) continue;
        const std::size_t first = place;
        place += f.names.size();
        if (row >= 0 && k != row) continue;
        std::vector<double> v(f.names.size());
        for (std::size_t j = 0; j < f.names.size(); ++j) {
            float c = 0;
            if (vector && first + j < vector->size())
                c = (*vector)[first + j];
            else
                GetFloat(table, k, f.names[j].c_str(), &c);
            v[j] = c;
        }
        double area = 0;
        // The area is the plain sum of the band's values, not scaled by the point spacing: 0.5, 1
        // and 0.5 give 2. The formula text goes with point 0 only and later points pass null, so
        // no other formula may go through the parser inside this loop. A point that fails adds
        // nothing.
        for (std::int32_t i = 0; i < count; ++i) {
            const double x = AxisValue(data, i), yi = values[i];
            double b = 0;
            if (Succeeded(parser->Evaluate(i == 0 ? text.c_str() : nullptr, &b, f.pointers.data(), v.data(),
                                           static_cast<std::int32_t>(v.size()), 0, 0, &x, &yi, data)))
                area += b;
        }
        if (toTable) SetFloat(table, k, "Area", static_cast<float>(area));
        // Two rows with three parameters each make a vector of 6 + 2 + 1 = 9 entries. Row 0 then
        // has its area at 9 - 2 - 1 + 0 = 6 and row 1 at 7, and the last entry is left alone.
        if (vector) {
            // the areas sit after the parameters: place (length - rows - 1 + row)
            const std::int64_t at = static_cast<std::int64_t>(vector->size()) - rows - 1 + k;
            if (at >= 0 && static_cast<std::size_t>(at) < vector->size())
                (*vector)[static_cast<std::size_t>(at)] = static_cast<float>(area);
        }
    }
    // Only a vector read here is written back; a shared one is the caller's to store.
    if (vector == &own && Failed(Matrix(band)->SetBlock(
                              index, own.data(), static_cast<std::int32_t>(own.size()), 0, ELEM_FLOAT)))
        return kFail;
    return kOk;
}

// Evaluates the band of each row that has a formula. For kConv the bands are added to `values`,
// which already hold the baseline or zeros. For kExport `values` stay unchanged and the bands go
// to the file as separate columns.
HResult PeakCommander::ApplyBands(std::int32_t, float* values, std::int32_t count, IQorTable* table,
                                  IQorObject* data, std::int32_t function) {
    HResult r = kOk;
    IQorParser* parser = FindParser(&r);
    if (Failed(r)) return r;
    const std::int32_t rows = RowCount(table);
    const bool file = function == kExport; // the bands go to the export file, appended whole
    std::vector<double> buffer;
    // Each line holds the axis position, the value and one column per table row. With two rows the
    // width is 4, and the band of row 1 at point 3 lies at 3 * 4 + 1 + 2 = 15. A row without a
    // formula keeps a column of zeros, so columns and rows stay in step.
    const std::size_t width = static_cast<std::size_t>(rows) + 2;
    if (function == kExport) {
        // An export that cannot be written changes nothing: the bands are not added instead.
        if (exportFile.empty()) return kFail;
        buffer.assign(static_cast<std::size_t>(count) * width, 0.0);
        for (std::int32_t i = 0; i < count; ++i) {
            buffer[static_cast<std::size_t>(i) * width] = AxisValue(data, i);
            buffer[static_cast<std::size_t>(i) * width + 1] = values[i];
        }
    }
    std::size_t place = 0;
    if (Dimensions(data) <= 1) bandVector_.clear();
    for (std::int32_t k = 0; k < rows; ++k) {
        std::string text;
        Formula f;
        if (!GetText(table, k, "Formule", &text) || text.empty() || !f.Parse(parser, text)) continue;
        std::vector<double> v(f.names.size());
        // `place` runs on across the rows, so each formula finds its parameters where the previous
        // one ended.
        for (std::size_t j = 0; j < f.names.size(); ++j, ++place) {
            float c = 0;
            if (Dimensions(data) > 1 && place < bandVector_.size())
                c = bandVector_[place];
            else
                GetFloat(table, k, f.names[j].c_str(), &c);
            v[j] = c;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const double x = AxisValue(data, i), yi = values[i];
            double b = 0;
            // A point where the formula fails counts as 0 and does not stop the run.
            if (Failed(parser->Evaluate(i == 0 ? text.c_str() : nullptr, &b, f.pointers.data(), v.data(),
                                        static_cast<std::int32_t>(v.size()), 0, 0, &x, &yi, data)))
                b = 0;
            if (file)
                buffer[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(k) + 2] = b;
            else
                values[i] = static_cast<float>(values[i] + b);
        }
    }
    // Lines are comma-separated with six significant digits. The text is built in full and
    // appended in one call, so the spectra of an image follow each other in the file, which is
    // created if it does not exist.
    if (file) {
        std::string out;
        for (std::int32_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < width; ++c) {
                if (c) out += ',';
                out += os::FormatG(buffer[static_cast<std::size_t>(i) * width + c], 6);
            }
            out += '\n';
        }
        os::AppendOptions options;
        options.create = true;
        if (os::AppendToFile(exportFile, out, options)) return kFail;
    }
    return kOk;
}

// ---- "Modifier.Peak" ------------------------------------------------------------------------------

HResult PeakModifier::ConvertUnits(const char* kind, Word, const char* fromUnit, const char* toUnit,
                                   std::int32_t axisIndex, IQorObject* data, IQorObject* converterObject) {
    // Carries the peak table over to new units when an axis of the data is converted. Axis n - 1
    // is the spectral axis and changes positions, widths and position limits; axis n stands for
    // the measured values and changes the heights. Other axes leave the table as it is.
    IQorObject* tableObject = nullptr;
    const HResult r = K()->FindObject("Table", "Peak", &tableObject, data, nullptr);
    if (Failed(r) || !tableObject) return Failed(r) ? r : kFail;
    if (!converterObject) return kFail;
    auto* table = static_cast<IQorTable*>(tableObject);
    auto* converter = static_cast<IQorConverter*>(converterObject);
    const std::int32_t rows = RowCount(table);
    const std::int32_t n = Dimensions(data);
    // `v` is a copy that Convert changes in place, so the old value stays available to the caller.
    auto convert = [&](float v) {
        converter->Convert(kind, 0, fromUnit, toUnit, &v, 1, data, nullptr, 0, ELEM_FLOAT);
        return v;
    };
    for (std::int32_t row = 0; row < rows; ++row) {
        float p = 0, w = 0, a = 0;
        if (axisIndex == n - 1 && HasCell(table, row, "p") && GetFloat(table, row, "p", &p)) {
            const float p2 = convert(p);
            SetFloat(table, row, "p", p2);
            if (HasCell(table, row, "w") && GetFloat(table, row, "w", &w)) {
                // A width has no conversion of its own, so both edges are converted and their
                // distances to the new position averaged. From nm to 1/cm, p = 500 and w = 10 give
                // edges of about 20408 and 19608 around 20000, and a new width of about 400. The
                // edges need the old `p`, not `p2`.
                const float lo = convert(p - w), hi = convert(p + w);
                SetFloat(table, row, "w", (std::fabs(hi - p2) + std::fabs(lo - p2)) / 2);
            }
            float pMin = 0, pMax = 0;
            GetFloat(table, row, "pMin", &pMin);
            GetFloat(table, row, "pMax", &pMax);
            // Two zeros mean that the row has no position limits, and converting them would invent
            // some.
            if (pMin != 0 || pMax != 0) {
                pMin = convert(pMin);
                pMax = convert(pMax);
                // A conversion can reverse the order: 490 to 510 nm becomes about 20408 to 19608
                // 1/cm, so the limits are swapped to keep the minimum below the maximum.
                if (pMin > pMax) std::swap(pMin, pMax);
                SetFloat(table, row, "pMin", pMin);
                SetFloat(table, row, "pMax", pMax);
            }
        }
        if (axisIndex == n && HasCell(table, row, "a") && GetFloat(table, row, "a", &a))
            SetFloat(table, row, "a", convert(a));
    }
    return kOk;
}

} // namespace qor::peak
