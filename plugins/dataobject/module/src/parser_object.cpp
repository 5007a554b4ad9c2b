// "Parser": compiled formulas kept by text, evaluated with the caller's names and values.
#include <algorithm>
#include <cmath>

#include "qor/os/text.h"
#include "working_objects.h"

namespace qor::dataobject {

namespace {
// Upper limit of compiled formulas kept; adding a seventeenth drops the one unused for longest.
constexpr std::size_t kCacheSize = 16;

bool containsNoCase(const std::string& text, const char* word) {
    return os::AsciiToLower(text).find(os::AsciiToLower(word)) != std::string::npos;
}
} // namespace

// Finds or compiles a formula and makes it the current one. The list is kept in order of use,
// newest first, and a null formula returns whatever was used last. A failed compile returns null
// and leaves both the cache and `last_` as they were. The returned pointer holds until the entry
// is dropped from the cache.
ParserObject::Compiled* ParserObject::get(const char* formula, std::string* error, int* pos) {
    if (!formula) return last_;
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        // The text must match exactly: the same formula with another blank or letter case is
        // compiled as a separate entry.
        if (it->text == formula) {
            // Splicing relinks the node without copying it, so the name pointers given out by
            // Parse for this entry stay valid.
            cache_.splice(cache_.begin(), cache_, it);
            last_ = &cache_.front();
            return last_;
        }
    }
    Compiled c;
    c.text = formula;
    if (!c.formula.compile(c.text, error, pos)) return nullptr;
    // A plain text search, ignoring case, so the letters count wherever they stand in the formula.
    // bind() then supplies an abscissa range.
    c.polyl = containsNoCase(c.text, "polyl");
    for (const auto& v : c.formula.variables())
        if (!data::equalsNoCase(v, "x")) c.listed.push_back(v);
    // One slot for each variable, in the formula's own order, which is the order evaluate()
    // receives.
    c.vars.assign(c.formula.variables().size(), std::nan(""));
    cache_.push_front(std::move(c));
    auto& front = cache_.front();
    // The name pointers are taken only once the entry sits in its final place in the list; taken
    // before the move, they could point into the emptied local.
    for (const auto& s : front.listed)
        front.listedPtrs.push_back(s.c_str());
    if (cache_.size() > kCacheSize) cache_.pop_back();
    last_ = &cache_.front();
    return last_;
}

// Compiles the formula, or finds it in the cache, and describes it. Only x is left out of the
// names; a variable y stays listed. The name array belongs to the cache entry and must not be kept
// beyond it. `errorPos` gets -1 on success, the compile position on an error and 0 for a null
// formula.
HResult ParserObject::Parse(const char* formula, const char* const** names, std::int32_t* count,
                            std::int32_t* usesX, std::int32_t* usesY, std::int32_t, std::int32_t* errorPos) {
    std::string error;
    int pos = -1;
    // Unlike Evaluate, a null formula does not fall back to the last one here.
    Compiled* c = formula ? get(formula, &error, &pos) : nullptr;
    if (errorPos) *errorPos = c ? -1 : (formula ? pos : 0);
    if (!c) {
        if (names) *names = nullptr;
        if (count) *count = 0;
        return kFail;
    }
    if (names) *names = c->listedPtrs.empty() ? nullptr : c->listedPtrs.data();
    if (count) *count = static_cast<std::int32_t>(c->listed.size());
    if (usesX) *usesX = c->formula.uses("x") ? 1 : 0;
    if (usesY) *usesY = c->formula.uses("y") ? 1 : 0;
    return kOk;
}

// Fills the formula's variable slots from the caller's lists, then from the x and y pointers, and
// fails if a slot got no value. Evaluate and Derivative must call it first, since both read `vars`
// afterwards.
bool ParserObject::bind(Compiled& c, const char* const* names, const double* values, std::int32_t count,
                        const double* x, const double* y, IQorObject* data) {
    if (count < 0 || (count > 0 && (!names || !values))) return false;
    const auto n = static_cast<std::size_t>(count);
    // Map the caller's names to variables once per list of name pointers.
    if (c.boundNames.size() != n || !std::equal(c.boundNames.begin(), c.boundNames.end(), names)) {
        // The name pointers are compared, not the texts, which makes repeated calls cheap. A
        // caller must therefore not put other names into the same buffers between calls.
        c.boundNames.assign(names, names + n);
        // A negative entry marks a null name or one the formula does not use; its value is
        // ignored.
        c.bound.assign(n, -1);
        for (std::size_t i = 0; i < n; ++i)
            c.bound[i] = names[i] ? c.formula.indexOf(names[i]) : -1;
    }
    // `vars` still holds the values of the previous call. Without this reset a name left out now
    // would silently be evaluated with its old value.
    c.have.assign(c.vars.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (c.bound[i] < 0) continue;
        c.vars[static_cast<std::size_t>(c.bound[i])] = values[i];
        c.have[static_cast<std::size_t>(c.bound[i])] = 1;
    }
    auto setVar = [&](const char* name, const double* v) {
        const int k = c.formula.indexOf(name);
        if (v && k >= 0) {
            c.vars[static_cast<std::size_t>(k)] = *v;
            c.have[static_cast<std::size_t>(k)] = 1;
        }
    };
    // Done after the named values, so a value given by pointer wins over an x or y in the list.
    setVar("x", x);
    setVar("y", y);
    // For "a*x+b" with a and b in the list but a null x pointer, the flag of x stays 0 and the
    // call fails.
    if (std::find(c.have.begin(), c.have.end(), 0) != c.have.end())
        return false; // a variable without a value
    if (c.polyl) {
        double first = 0, last = 1;
        // `data` may be null but must otherwise be a data matrix; the cast does not check it.
        auto* m = static_cast<IQorDataMatrix*>(data);
        if (!m || Failed(m->GetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE))) {
            // Both ends are set again because a failed call may have written one of them.
            first = 0;
            last = 1;
        }
        c.formula.setAbscissaRange(first, last);
    }
    return true;
}

// A null formula evaluates the last one used. kOk says that every variable had a value, not that
// the result is finite.
HResult ParserObject::Evaluate(const char* formula, double* result, const char* const* names,
                               const double* values, std::int32_t count, Word, Word, const double* x,
                               const double* y, IQorObject* data) {
    Compiled* c = get(formula);
    if (!c || !bind(*c, names, values, count, x, y, data)) return kFail;
    const double r = c->formula.evaluate(c->vars.data());
    if (result) *result = r;
    return kOk;
}

// `i` counts in the caller's name list, not in the formula's variables. With names {"b", "a"} and
// a formula that holds a in slot 0 and b in slot 1, i = 0 gives the derivative by slot 1.
HResult ParserObject::Derivative(const char* formula, std::int32_t i, double* result,
                                 const char* const* names, const double* values, std::int32_t count, Word,
                                 Word, const double* x, const double* y, IQorObject* data) {
    Compiled* c = get(formula);
    if (!c || i < 0 || i >= count || !bind(*c, names, values, count, x, y, data)) return kFail;
    // Read only after bind(), which brings `bound` in line with this call's names.
    const int v = c->bound[static_cast<std::size_t>(i)];
    // A name the formula does not use, or x and y when given by pointer, has no effect.
    double r = 0.0;
    const bool overridden = (x && v == c->formula.indexOf("x")) || (y && v == c->formula.indexOf("y"));
    if (v >= 0 && !overridden) r = c->formula.derivative(v, c->vars.data());
    if (result) *result = r;
    return kOk;
}

// ---- Optimizer ---------------------------------------------------------------------------

namespace {
// Lets the optimizer, which works in double, call a fit function that takes its parameters as
// float. It borrows the function and lives for one Iterate call.
class FitAdapter : public data::FitFunction {
public:
    FitAdapter(IQorFitFunction* f, int n) : f_(f), p_(static_cast<std::size_t>(n)) {}
    double value(const double* params, bool derivatives) override {
        for (std::size_t i = 0; i < p_.size(); ++i)
            p_[i] = static_cast<float>(params[i]);
        // NaN is what the optimizer sees when the function fails.
        double chi = std::nan("");
        if (Failed(f_->Value(&chi, p_.data(), derivatives ? 1u : 0u))) return std::nan("");
        return chi;
    }
    double gradient(int k) override {
        double g = 0;
        f_->Gradient(&g, 0, k);
        return g;
    }
    double curvature(int k, int l) override {
        double c = 0;
        f_->Curvature(&c, 0, k, l);
        return c;
    }

private:
    IQorFitFunction* f_;
    std::vector<float> p_;
};
} // namespace

HResult OptimizerObject::Init(std::int32_t count, const float* values, const std::uint8_t* fixed,
                              const float* lower, const float* upper) {
    if (count < 0 || (count > 0 && !values)) return kFail;
    const auto n = static_cast<std::size_t>(count);
    // The optimizer takes doubles, so values and bounds are widened into local copies; a missing
    // bound list stays null.
    std::vector<double> v(values, values + n), lo, hi;
    if (lower) lo.assign(lower, lower + n);
    if (upper) hi.assign(upper, upper + n);
    n_ = count;
    return opt_.init(count, v.data(), fixed, lower ? lo.data() : nullptr, upper ? hi.data() : nullptr)
               ? kOk
               : kFail;
}

// Returns 0 for a step that improved the fit and 1 for one that did not; only a failed step gives
// kFail. `values` must hold as many entries as Init was given.
HResult OptimizerObject::Iterate(IQorFitFunction* function, float* values, double* chi, Word) {
    if (!function || !values || !chi || opt_.count() != n_) return kFail;
    FitAdapter adapter(function, n_);
    // The step works on a copy, so the caller's parameters stay untouched when it fails.
    std::vector<double> v(values, values + n_);
    const auto step = opt_.iterate(adapter, v.data(), *chi);
    if (step == data::Optimizer::Step::Failed) return kFail;
    for (int i = 0; i < n_; ++i)
        values[i] = static_cast<float>(v[static_cast<std::size_t>(i)]);
    return step == data::Optimizer::Step::Improved ? 0 : 1;
}

HResult OptimizerObject::Finish() {
    opt_.finish();
    return kOk;
}

} // namespace qor::dataobject
