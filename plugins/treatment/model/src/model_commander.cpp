// "Commander.Model": the "Score" and "Error" maps of a spectral image, the models from spectra
// and the automatic models.
#include "model_commander.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/treatment/kinds.h"

namespace qor::model {

namespace {

// Keeps the score maps of the active spectral image up to date. Step does the work: it compares
// image, models and options with what it saw last, rebuilds the model set after a change, then
// scores one spectrum per call and redraws the maps when a pass ends. OnUpdateCommand drives it
// from idle calls, while ApplyTreatment uses the same set to score a single spectrum for the
// legend. Get, GetAll and Create make models through AddModel, which bumps the image's revision so
// that the next Step starts over.
IHostKernel* K() {
    return sdk::Kernel();
}
IQorDataMatrix* Matrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
ModelDialogHooks& Hooks() {
    static ModelDialogHooks hooks;
    return hooks;
}
// One record shared by all commanders: ApplyTreatment fills it and LastResults hands out a
// reference to the live data, so a reader sees the latest scored spectrum.
ModelResults& Results() {
    static ModelResults r;
    return r;
}
// Returns the pointer by reference so that the constructor and destructor can assign it.
ModelCommander*& First() {
    static ModelCommander* c = nullptr;
    return c;
}
// Reads the counter that Step compares to detect changed data. A null object or a failed query
// gives 0.
std::int32_t Revision(IQorObject* o) {
    InfoBlock* info = nullptr;
    if (!o || Failed(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info) return 0;
    return info->words[0];
}
// Raises the revision by hand, for changes around an object that leave its own data alone, such as
// a model added to an image.
void TouchObject(IQorObject* o) {
    InfoBlock* info = nullptr;
    if (o && Succeeded(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info) ++info->words[0];
}
// The active spectral image.
IQorObject* ActiveImage() {
    return treatment::ActiveSpectralImage(K());
}
// Works from the id, not a pointer, so an object that is already gone is simply skipped.
void Destroy(std::int32_t id) {
    if (IQorObject* o = sdk::ObjectById(id)) K()->DestroyObject(o);
}
// Changes only bit 0x20 of the state word and writes it back only when it differs, because Step
// calls this for each spectrum.
void SetBusy(bool on) {
    std::int32_t state = 0;
    K()->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    const std::int32_t want = on ? (state | 0x20) : (state & ~0x20);
    if (want != state) K()->SetStatus(STATUS_STATE, want, 0, 0);
}
// The value of a one-dimensional object at axis position x (the nearest point).
double ValueAt(IQorObject* o, double x) {
    std::int32_t index = 0;
    double value = 0;
    Matrix(o)->FindAxisIndex(0, &index, &x, nullptr, &value, 0, ELEM_DOUBLE);
    return value;
}
// AddModel picks from these with the model count modulo 5, so the sixth model gets the first
// colour again. The byte order is blue, green, red: 0x0000FF is red and 0xFF0000 is the blue that
// the painter replaces.
const std::int32_t kColours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};

} // namespace

IQorObject* ActiveSpectralImage() {
    return ActiveImage();
}

std::vector<std::string> LegendLines(const std::vector<std::string>& titles, const ModelResults& results,
                                     std::uint32_t options) {
    std::vector<std::string> lines;
    char text[512];
    // Runs one index past the titles; that extra round makes the "Error" line.
    for (std::size_t l = 0; l <= titles.size(); ++l) {
        const bool error = l == titles.size();
        const std::string name = error ? "Error" : titles[l];
        const std::vector<double>& values = (options & kNoNormalise) ? results.score : results.share;
        // The results may come from an earlier set with fewer models, hence the bounds test.
        const double v = error ? results.last : (l < values.size() ? values[l] : 0.0);
        if (options & kNoNormalise)
            std::snprintf(text, sizeof text, "%s=%g", name.c_str(), v);
        else
            std::snprintf(text, sizeof text, "%s=%.1f %%  ", name.c_str(), v);
        lines.emplace_back(text);
    }
    return lines;
}

const ModelResults& LastResults() {
    return Results();
}
void SetModelDialogHooks(const ModelDialogHooks& hooks) {
    Hooks() = hooks;
}
ModelCommander* TheModelCommander() {
    return First();
}

// Only the first commander becomes the shared one. The host gets the addresses of the public
// fields, so a parameter can change without a call to this class; Step therefore compares the
// options itself each time.
ModelCommander::ModelCommander() {
    if (!First()) First() = this;
    K()->RegisterParam(this, "Model", &options, PARAM_UINT32, 1);
    K()->RegisterParam(this, "Name", &name, PARAM_STRING, 1);
    K()->RegisterParam(this, "Factors", &factors, PARAM_INT32, 1);
    K()->RegisterParam(this, "Thr", &thr, PARAM_DOUBLE, 1);
    K()->RegisterParam(this, "Color", &color, PARAM_UINT32, 1);
}

// The open dialog holds a plain pointer to this commander and must drop it first. No other
// commander takes over the shared role afterwards.
ModelCommander::~ModelCommander() {
    if (dialog && Hooks().forget) Hooks().forget(*this);
    if (First() == this) First() = nullptr;
}

std::vector<IQorObject*> ModelCommander::Models(IQorObject* image) {
    std::vector<IQorObject*> out;
    if (!image) return out;
    // Asks for match 0, 1, 2 and so on until the lookup fails, which ends the list.
    for (std::int32_t skip = 0;; ++skip) {
        IQorObject* m = nullptr;
        if (Failed(K()->LookupObject("DataMatrix", "Model", nullptr, &m, image, &skip)) || !m) break;
        out.push_back(m);
    }
    return out;
}

// Drops all outputs and tracking so that the next Step starts from nothing. With destroyModels
// false the model objects stay with their image; with true, those that Step has registered are
// destroyed too.
void ModelCommander::Forget(bool destroyModels) {
    for (const Output& o : maps_)
        Destroy(o.id);
    Destroy(error_.id);
    if (destroyModels)
        for (std::int32_t id : modelIds_)
            Destroy(id);
    maps_.clear();
    error_ = {};
    modelIds_.clear();
    modelRevisions_.clear();
    set_ = {};
    recompute_ = true;
}

// True when a prepared set exists and its spectra have the same number of points as the caller's;
// Score reads that many values.
bool ModelCommander::Ready(std::int32_t count) const {
    return !set_.empty() && set_.length() == count;
}

bool ModelCommander::Step() {
    IQorObject* current = nullptr;
    std::int32_t currentId = 0;
    K()->GetActiveObject(&current, &currentId, nullptr);
    // The dialog's buttons depend on the current object, so it is refreshed whenever that changes,
    // even when no spectral image is active.
    if (currentId != currentId_) {
        currentId_ = currentId;
        if (dialog && Hooks().refresh) Hooks().refresh(*this);
    }
    IQorObject* image = ActiveImage();
    if (!image) return false;
    const std::int32_t id = sdk::ObjectId(image);
    std::vector<IQorObject*> models = Models(image);
    // A model added or removed on the same image counts as a change of the image: the raised
    // revision fails the comparison below and triggers a new pass.
    if (id == imageId_ && static_cast<std::int32_t>(models.size()) != modelCount_) TouchObject(image);
    if (id != imageId_) {
        Forget(false);
        // the models area shows the models of the new image only
        IQorObject* area = nullptr;
        if (Succeeded(K()->LookupObject("Area", "Model<1>", nullptr, &area, nullptr, nullptr)) && area) {
            IQorObject** list = nullptr;
            std::int32_t count = 0;
            if (Succeeded(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) && list) {
                // Copied first, so that RemoveData cannot disturb the list being walked.
                const std::vector<IQorObject*> shown(list, list + count);
                for (IQorObject* o : shown)
                    if (std::find(models.begin(), models.end(), o) == models.end())
                        static_cast<IQorArea*>(area)->RemoveData(o, 1);
            }
        }
        imageId_ = id;
        imageRevision_ = -1;
    }
    modelCount_ = static_cast<std::int32_t>(models.size());
    if (Revision(image) != imageRevision_) {
        imageRevision_ = Revision(image);
        recompute_ = true;
    }
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = MatrixDimensions(image, &sizes);
    if (n < 2) return false;
    // All dimensions but the last count the spectra, and the last is their length: 64 x 32 x 1024
    // gives 2048 spectra of 1024 points.
    spectra_ = 1;
    for (std::int32_t i = 0; i + 1 < n; ++i)
        spectra_ *= sizes[i];
    const std::int32_t length = sizes[n - 1];
    // Brings ids, revisions and maps in line with the models, slot by slot. If B is removed from
    // A, B, C, slot 1 now finds C with another id, which forces a new pass, and the surplus third
    // map is destroyed further down.
    for (std::size_t d = 0; d < models.size(); ++d) {
        IQorObject* m = models[d];
        const std::int32_t mid = sdk::ObjectId(m), rev = Revision(m);
        if (d >= modelIds_.size()) {
            modelIds_.push_back(mid);
            modelRevisions_.push_back(rev);
            K()->ShowObject(m);
            recompute_ = true;
        } else if (modelIds_[d] != mid || modelRevisions_[d] != rev) {
            modelIds_[d] = mid;
            modelRevisions_[d] = rev;
            recompute_ = true;
        }
        if (d >= maps_.size()) maps_.emplace_back();
        const char* title = nullptr;
        std::int32_t colour = -1;
        K()->GetObjectInfo(m, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        Matrix(m)->GetDimensions(nullptr, nullptr, nullptr, 0, &colour);
        const std::string t = title ? title : "";
        std::int32_t created = 0;
        // The id goes in and comes back through maps_[d].id. A map that had to be made needs a
        // full pass to fill it, and its created mark has the end of the pass show it, not just
        // update it.
        if (Succeeded(K()->ExtractData(image, nullptr, 0, nullptr, n - 1, nullptr, &maps_[d].id, "Score",
                                       t.c_str(), 0, &colour, &created)) &&
            created) {
            maps_[d].created = true;
            recompute_ = true;
        }
    }
    if ((options & kErrorMap) && !models.empty()) {
        std::int32_t colour = -1, created = 0;
        if (Succeeded(K()->ExtractData(image, nullptr, 0, nullptr, n - 1, nullptr, &error_.id, "Score",
                                       "Error", 0, &colour, &created)) &&
            created) {
            error_.created = true;
            recompute_ = true;
        }
    } else if (error_.id) {
        Destroy(error_.id);
        error_ = {};
    }
    while (maps_.size() > models.size()) {
        Destroy(maps_.back().id);
        maps_.pop_back();
    }
    if (modelIds_.size() > models.size()) {
        modelIds_.resize(models.size());
        modelRevisions_.resize(models.size());
        recompute_ = true;
    }
    // lastOptions_ starts with all bits set, so ordinary options differ on the first call. Any
    // changed bit restarts the pass.
    if (options != lastOptions_) {
        lastOptions_ = options;
        recompute_ = true;
    }
    if (models.empty()) return false;
    if (recompute_) {
        // Models are sampled at the axis positions of the image, not by index, so a model with
        // another axis still yields a row of the image's length.
        std::vector<double> axis(static_cast<std::size_t>(length));
        for (std::int32_t i = 0; i < length; ++i)
            Matrix(image)->GetAxisValue(-1, i, &axis[static_cast<std::size_t>(i)], 0, ELEM_DOUBLE);
        std::vector<float> rows;
        rows.reserve(models.size() * static_cast<std::size_t>(length));
        for (IQorObject* m : models) {
            std::vector<double> row(static_cast<std::size_t>(length));
            double sum = 0;
            for (std::int32_t i = 0; i < length; ++i) {
                row[static_cast<std::size_t>(i)] = ValueAt(m, axis[static_cast<std::size_t>(i)]);
                sum += row[static_cast<std::size_t>(i)];
            }
            // Scales each model to a sum of 100: a sum of 50 gives the factor 2. A model that sums
            // to 0 becomes a row of zeros, which avoids the division.
            const double f = (options & kNoNormalise) ? 1.0 : (sum != 0 ? 100.0 / sum : 0.0);
            for (double v : row)
                rows.push_back(static_cast<float>(v * f));
        }
        // On failure recompute_ stays true, so the next call tries again.
        if (!set_.Prepare(rows.data(), static_cast<std::int32_t>(models.size()), length,
                          (options & kAllowNegative) != 0))
            return false;
        scores_.assign(models.size(), 0.0);
        next_ = 0;
        unscored_ = 0;
        recompute_ = false;
    }
    const void* p = nullptr;
    std::int32_t count = 0;
    // When no spectra remain, or a block cannot be read or has another length than the set,
    // control falls through to the end of the pass.
    if (next_ < spectra_ && Succeeded(Matrix(image)->GetBlock(next_, &p, &count, ELEM_FLOAT)) && p &&
        count == set_.length()) {
        running_ = true;
        K()->SetStatusText(2, nullptr, static_cast<std::int32_t>(next_ * 100 / spectra_), 0);
        double r = 0;
        const auto* y = static_cast<const float*>(p);
        if (std::all_of(y, y + count, [](float v) { return std::isfinite(v); })) {
            set_.Score(y, false, scores_.data(), &r);
        } else {
            // A spectrum with values that are not numbers has no score (not a score of 0).
            std::fill(scores_.begin(), scores_.end(), std::nan(""));
            r = std::nan("");
            ++unscored_;
        }
        // Maps are looked up by id for each spectrum, so one that has disappeared during the pass
        // is skipped.
        for (std::size_t d = 0; d < maps_.size() && d < scores_.size(); ++d)
            if (IQorObject* map = sdk::ObjectById(maps_[d].id)) {
                const float v = static_cast<float>(scores_[d]);
                Matrix(map)->SetValue(next_, &v, ELEM_FLOAT);
            }
        if (IQorObject* map = sdk::ObjectById(error_.id)) {
            // The root of r divided by the number of points: r = 400 with 100 points gives 0.2. A
            // NaN from the branch above passes through to the map.
            const float v = static_cast<float>(std::sqrt(std::abs(r)) / count);
            Matrix(map)->SetValue(next_, &v, ELEM_FLOAT);
        }
        SetBusy(true);
        ++next_;
        return true;
    }
    if (running_) {
        // Gathers the model maps and, if there is one, the error map. They are refreshed once per
        // pass here, not after each SetValue.
        for (Output* o : [&] {
                 std::vector<Output*> all;
                 for (Output& m : maps_)
                     all.push_back(&m);
                 if (error_.id) all.push_back(&error_);
                 return all;
             }()) {
            if (IQorObject* map = sdk::ObjectById(o->id)) {
                Matrix(map)->Control(DATA_REFRESH, nullptr, nullptr);
                if (o->created)
                    K()->ShowObject(map);
                else
                    K()->UpdateObject(map, 0, nullptr);
            }
            o->created = false;
        }
        // Cleared so that further idle calls without new work neither redraw the maps nor repeat
        // the report.
        running_ = false;
        if (unscored_ > 0)
            K()->ReportError(this, 0,
                             "Models: %s spectra hold values that are not numbers and have no score.",
                             std::to_string(unscored_), nullptr, 0);
    }
    SetBusy(false);
    return false;
}

HResult ModelCommander::OnUpdateCommand(std::int32_t, ICmdUi* ui, std::int32_t* state) {
    // A call with a ui object does no computing; only the others take a step. IDLE_AGAIN_NOW is
    // set while spectra remain.
    if (ui) return kOk;
    if (Step() && state) *state = IDLE_AGAIN_NOW;
    return kOk;
}

HResult ModelCommander::OnCommand(std::int32_t, const char**) {
    if (Hooks().open) Hooks().open(*this);
    return kOk;
}

// Scores one spectrum with the set Step prepared and stores the result for the legend. Calls with
// a flag other than 0 or without values do nothing, and whenever it returns early the previous
// results stay in place.
HResult ModelCommander::ApplyTreatment(void* valuesWord, std::int32_t count, Word, Word, Word flag,
                                       IQorObject*, std::int32_t) {
    if (flag != 0) return kOk;
    auto* values = static_cast<const float*>(valuesWord);
    if (!values || count < 1) return kOk;
    // One Step can prepare the set if none fits yet. If the length still differs, the spectrum
    // does not belong to these models and is ignored.
    if (!Ready(count)) {
        Step();
        if (!Ready(count)) return kOk;
    }
    if (!std::all_of(values, values + count, [](float v) { return std::isfinite(v); })) {
        K()->ReportError(this, 0, "Models: the spectrum holds values that are not numbers and has no score.",
                         nullptr, nullptr, 0);
        return kFail;
    }
    std::vector<double> s(static_cast<std::size_t>(set_.models()));
    double r = 0;
    set_.Score(values, false, s.data(), &r);
    double total = 0;
    for (std::int32_t i = 0; i < count; ++i)
        total += values[i];
    // Avoids a division by zero for a spectrum whose values add up to nothing.
    if (total == 0) total = 100;
    ModelResults& res = Results();
    res.score = s;
    res.share.assign(s.size(), 0.0);
    double shares = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A normalised model sums to 100, so score s accounts for 100 * s of the spectrum's total.
        // With s = 2 and a total of 500 that is 200 of 500, and 2 * 10000 / 500 gives 40 percent.
        res.share[i] = s[i] * 10000 / total;
        shares += res.share[i];
    }
    // With normalised models the error is how far the shares miss 100: shares of 60 and 35 give 5.
    // Otherwise it is the same measure as in the error map.
    res.last = (options & kNoNormalise) ? std::sqrt(std::abs(r)) / count : std::abs(shares - 100);
    return kOk;
}

// Values come from the array if one is given, which must then hold a value for each point of the
// image's last axis; otherwise source must be a one-dimensional object, sampled at the image's
// axis positions.
HResult ModelCommander::AddModel(IQorObject* image, const char* title, const std::vector<double>* values,
                                 IQorObject* source) {
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = MatrixDimensions(image, &sizes);
    if (n < 2) return kFail;
    const std::int32_t length = sizes[n - 1];
    // Counted before the new model is made, so the first one gets colour 0.
    const auto d = static_cast<std::int32_t>(Models(image).size());
    std::int32_t colour = kColours[d % 5], id = 0, created = 0;
    const std::int32_t axis = n - 1;
    IQorObject* model = nullptr;
    HResult r =
        K()->ExtractData(image, &model, 0, &axis, 1, nullptr, &id, "Model", title, 0, &colour, &created);
    if (Failed(r) || !model) return Failed(r) ? r : kFail;
    TouchObject(image);
    std::vector<float> v(static_cast<std::size_t>(length));
    double sum = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        double x = 0;
        Matrix(image)->GetAxisValue(-1, i, &x, 0, ELEM_DOUBLE);
        const double value = values ? (*values)[static_cast<std::size_t>(i)] : ValueAt(source, x);
        v[static_cast<std::size_t>(i)] = static_cast<float>(value);
        sum += value;
    }
    // The stored data is scaled to a sum of 100. Step scales its own copy again, so models made
    // without normalising are still handled when the option is changed later.
    if (!(options & kNoNormalise)) {
        const double f = sum != 0 ? 100.0 / sum : 0.0;
        for (float& x : v)
            x = static_cast<float>(x * f);
    }
    Matrix(model)->SetBlock(0, v.data(), length, 0, ELEM_FLOAT);
    K()->SetObjectInfo(model, nullptr, nullptr, image, nullptr, nullptr, nullptr);
    return kOk;
}

// No current object is not an error and gives kOk, but a missing image or a current object that is
// not one-dimensional gives kFail.
HResult ModelCommander::Get() {
    IQorObject* current = nullptr;
    if (Failed(K()->GetActiveObject(&current, nullptr, nullptr)) || !current) return kOk;
    IQorObject* image = ActiveImage();
    if (!image || MatrixDimensions(current) != 1) return kFail;
    return AddModel(image, name.c_str(), nullptr, current);
}

HResult ModelCommander::GetAll() {
    IQorObject* current = nullptr;
    if (Failed(K()->GetActiveObject(&current, nullptr, nullptr)) || !current) return kOk;
    IQorObject* image = ActiveImage();
    IQorObject* area = nullptr;
    if (!image || Failed(K()->GetActiveArea(&area, nullptr)) || !area) return kFail;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list) return kFail;
    // A copy, since making models can change what the area lists.
    const std::vector<IQorObject*> sources(list, list + count);
    for (IQorObject* s : sources) {
        // Stops at the first object that is not a spectrum. Models made before this point, or
        // before a failure below, are kept.
        if (MatrixDimensions(s) != 1) break;
        const char* title = nullptr;
        K()->GetObjectInfo(s, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        const std::string t = title ? title : "";
        const HResult r = AddModel(image, t.c_str(), nullptr, s);
        if (Failed(r)) return r;
    }
    imageId_ = 0; // the next step rebuilds the outputs
    return kOk;
}

// Replaces the image's models with computed ones. The old models are touched only after
// CreateModels has returned something, so a failure up to then leaves them as they were.
HResult ModelCommander::Create() {
    IQorObject* image = ActiveImage();
    if (!image) return kFail;
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = MatrixDimensions(image, &sizes);
    // factors is a zero-based choice: the default 2 asks for 3 models.
    if (n < 2 || factors < 0 || factors + 1 > treatment::kExhaustiveModels) return kFail;
    const std::int32_t length = sizes[n - 1];
    double lo = 0, hi = 0;
    Matrix(image)->GetAxisRange(n, &lo, &hi, 0, ELEM_DOUBLE);
    // thr is a percentage of the value range: with values from 50 to 250 and thr 10 the threshold
    // is 70.
    const double threshold = lo + (hi - lo) * thr * 0.01;
    std::vector<float> vectors;
    std::int64_t count = 0, left = 0;
    // Reads spectra until GetBlock fails or returns another length, so their number need not be
    // known beforehand.
    for (std::int64_t v = 0;; ++v) {
        const void* p = nullptr;
        std::int32_t m = 0;
        if (Failed(Matrix(image)->GetBlock(v, &p, &m, ELEM_FLOAT)) || !p || m != length) break;
        const auto* y = static_cast<const float*>(p);
        // A spectrum with values that are not numbers would make every model one.
        if (!std::all_of(y, y + m, [](float x) { return std::isfinite(x); })) {
            ++left;
            continue;
        }
        vectors.insert(vectors.end(), y, y + m);
        ++count;
    }
    if (left > 0)
        K()->ReportError(this, 0, "Models: %s spectra hold values that are not numbers and were left out.",
                         std::to_string(left), nullptr, 0);
    const auto made = treatment::CreateModels(vectors.data(), count, length, threshold, factors + 1,
                                              (options & kAllowNegative) != 0);
    if (made.empty()) return kFail;
    Forget(true);
    // Forget destroys only the models Step has registered; this removes those it has not seen yet.
    for (const IQorObject* m : Models(image))
        K()->DestroyObject(const_cast<IQorObject*>(m));
    for (std::size_t i = 0; i < made.size(); ++i) {
        char title[300];
        std::snprintf(title, sizeof title, "%s_%zu", name.c_str(), i + 1);
        const HResult r = AddModel(image, title, &made[i], nullptr);
        if (Failed(r)) return r;
    }
    return kOk;
}

} // namespace qor::model
