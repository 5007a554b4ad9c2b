// QorBaseline: the "Baseline" object of a data object and the module frame.
#include "baseline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qor/os/archive.h"

namespace qor::baseline {

std::int32_t Dimensions(IQorObject* data, const std::int32_t** sizes) {
    return MatrixDimensions(data, sizes);
}

// A new object starts with the settings of "Commander.Baseline". Each of the three is read on its
// own, so one that cannot be read keeps its member default: type 1, attach 0 or degree 2.
BaselineObject::BaselineObject() {
    IQorObject* commander = nullptr;
    if (Succeeded(K()->FindObject("Commander.Baseline", nullptr, &commander, nullptr, nullptr)) &&
        commander) {
        std::uint32_t v = 0;
        if (Succeeded(
                K()->GetParam(commander, "Degree", &v, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0)))
            degree_ = static_cast<std::int32_t>(v);
        if (Succeeded(
                K()->GetParam(commander, "Type", &v, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0)))
            type_ = static_cast<std::int32_t>(v);
        if (Succeeded(
                K()->GetParam(commander, "Attach", &v, PARAM_UINT32 | PARAM_COPY_OUT, nullptr, nullptr, 0)))
            attach_ = static_cast<std::int32_t>(v);
    }
}

// Writing and reading must keep the same order: an unused 0, degree, type, attach, the number of
// floats, the floats. The number counts x and y separately, so 3 points are stored as 6.
// Coefficients are not stored.
HResult BaselineObject::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    try {
        if (ar->IsStoring()) {
            *ar << std::int32_t{0} << degree_ << type_ << attach_;
            const auto n = static_cast<std::uint32_t>(points_.size());
            // Counts up to 65534 fit the short form. From 65535 on, 0xFFFF is the marker and the
            // 32-bit count follows, so exactly 65535 floats need the long form too.
            if (n < 0xFFFF) {
                *ar << static_cast<std::uint16_t>(n);
            } else {
                *ar << std::uint16_t{0xFFFF} << n;
            }
            for (float f : points_)
                *ar << f;
        } else {
            // Everything is read into locals first, so an archive that ends early or throws leaves
            // the object as it was.
            std::int32_t ignored = 0, degree = 0, type = 0, attach = 0;
            *ar >> ignored >> degree >> type >> attach;
            std::uint16_t c16 = 0;
            *ar >> c16;
            std::uint32_t n = c16;
            if (c16 == 0xFFFF) *ar >> n;
            // Checked before the vector is allocated, and in 64 bits: in 32 bits a count of
            // 0x40000000 times 4 would wrap to 0 and pass.
            if (static_cast<std::uint64_t>(n) * 4 > ar->Remaining()) return kFail; // damaged count
            std::vector<float> points(n);
            for (float& f : points)
                *ar >> f;
            degree_ = degree;
            type_ = type;
            attach_ = attach;
            points_.swap(points);
            fit_.ClearCache();
            fitted_ = false;
            Touch();
        }
    } catch (const std::exception&) {
        return kFail;
    }
    return kOk;
}

// The block handed out is the live one, so its words[0] shows every later Touch; the commander's
// idle hook compares it to notice changes.
HResult BaselineObject::QueryInfo(InfoBlock** info, ModuleInstance* module, std::int32_t* word4,
                                  std::int32_t* word5, std::int32_t* word6) {
    if (info) *info = &info_;
    if (module) {
        *module = sdk::ThisModule();
        if (word4) *word4 = info_.words[4];
        if (word5) *word5 = info_.words[5];
        if (word6) *word6 = info_.words[6];
    }
    return kOk;
}

HResult BaselineObject::GetParams(std::int32_t* type, std::int32_t* attach, std::int32_t* degree) {
    if (type) *type = type_;
    if (attach) *attach = attach_;
    if (degree) *degree = degree_;
    return kOk;
}

// A null pointer keeps that setting.
HResult BaselineObject::SetParams(const std::int32_t* type, const std::int32_t* attach,
                                  const std::int32_t* degree) {
    if (type) type_ = *type;
    if (attach) attach_ = *attach;
    if (degree) degree_ = *degree;
    Touch();
    return kOk;
}

// Degree 2 gives 3 coefficients, degree 25 gives 20 and degree -1 gives 0; the clamp keeps the
// count within the fixed coefficient array.
int BaselineObject::Coefficients() const {
    return std::clamp(degree_ + 1, 0, treatment::BaselineFit::kMaxCoefficients);
}

// Called before a polynomial is fitted or evaluated for a data object. Without one the range is 0
// to 1.
void BaselineObject::SetRangeFrom(IQorObject* data) {
    float first = 0, last = 1;
    if (data) Matrix(data)->GetAxisRange(-1, &first, &last, 0, ELEM_FLOAT);
    fit_.SetRange(first, last);
}

// Returns a function that gives the y of point j. It holds this, data and values as plain pointers
// and reads points_ when called, so it must not outlive them.
treatment::PointValue BaselineObject::PointValues(IQorObject* data, const float* values, std::int32_t count) {
    const std::int32_t n = Dimensions(data);
    return [this, data, values, count, n](int j) -> double {
        const float storedY = points_[2 * static_cast<std::size_t>(j) + 1];
        if (attach_ == 0 || !data) return storedY;
        // An attached point takes its y from the data at its x. That needs one known spectrum: 1-D
        // data or the values passed in. Otherwise the stored y is used.
        if (n == 1 || values) {
            std::int32_t idx = -1;
            const float x = points_[2 * static_cast<std::size_t>(j)];
            float v = storedY;
            if (Failed(Matrix(data)->FindAxisIndex(n - 1, &idx, &x, nullptr, &v, 0, ELEM_FLOAT))) v = storedY;
            // The passed values win over the matrix: a point whose x falls on index 40 gets
            // values[40]. An idx still at -1, or beyond count, falls back to v.
            if (values && idx >= 0 && idx < count) return values[idx];
            return v;
        }
        return storedY;
    };
}

// Copies the coefficients kept for spectrum index into fit_. On false fit_ is untouched, so the
// caller can go on with what is there.
bool BaselineObject::LoadStored(IQorObject* data, std::int32_t index) {
    IQorObject* child = nullptr;
    if (!data || Failed(K()->LookupObject("DataMatrix", "Baseline", nullptr, &child, data, nullptr)) ||
        !child)
        return false;
    const void* p = nullptr;
    std::int32_t n = 0;
    if (Failed(Matrix(child)->GetBlock(index, &p, &n, ELEM_DOUBLE)) || !p) return false;
    const int m = std::min(n, treatment::BaselineFit::kMaxCoefficients);
    std::copy_n(static_cast<const double*>(p), m, fit_.coefficients);
    return true;
}

// Bit 0 of flags marks the first x of a spectrum and does the preparation; later calls leave it
// out and reuse fit_. Bit 1, read only together with bit 0, forces a fit to the points instead of
// stored coefficients.
HResult BaselineObject::Evaluate(std::int32_t index, std::int32_t flags, double x, double* y,
                                 const float* values, std::int32_t count, IQorObject* data) {
    if (!y) return kOk;
    const int n = static_cast<int>(points_.size() / 2);
    // No points means a baseline of 0, even when coefficients are stored, so subtracting it
    // changes nothing.
    if (n == 0) {
        *y = 0.0;
        return kOk;
    }
    const treatment::PointValue pv = PointValues(data, values, count);
    if ((flags & 1) && type_ == 1) {
        SetRangeFrom(data);
        // Stored coefficients of this spectrum, else those in use; an object whose polynomial was
        // never computed fits it now instead of evaluating an empty one.
        if ((flags & 2) || (!LoadStored(data, index) && !fitted_)) {
            fit_.FitPolynomial(points_.data(), n, Coefficients(), pv);
            fitted_ = true;
        }
        // LoadStored fills in only the coefficients, so their number is set here for both ways.
        fit_.ncoef = Coefficients();
    }
    if (flags & 1) fit_.ClearCache();
    if (type_ == 0)
        *y = fit_.EvaluateLines(points_.data(), n, x, pv);
    else if (type_ == 1)
        *y = fit_.EvaluatePolynomial(x);
    else
        *y = 0.0; // no such baseline type: no baseline
    return kOk;
}

HResult BaselineObject::GetFormula(const char** text) {
    // Degree 2 gives "Polyl2()", and degrees above 19 give "Polyl19()". The text belongs to the
    // object and lasts until the next call.
    formula_ =
        "Polyl" + std::to_string(std::clamp(degree_, 0, treatment::BaselineFit::kMaxCoefficients - 1)) + "()";
    if (text) *text = formula_.c_str();
    return kOk;
}

HResult BaselineObject::GetPoint(std::int32_t index, double* x, double* y, IQorObject* data) {
    // An index outside the points is not an error: x and y stay as the caller set them.
    if (index < 0 || static_cast<std::size_t>(index) * 2 + 1 >= points_.size()) return kOk;
    if (x) *x = points_[2 * static_cast<std::size_t>(index)];
    if (y) *y = PointValues(data, nullptr, 0)(index);
    return kOk;
}

// This is the object's own array of x, y pairs, not a copy. SetPoints and AddPoint may move it, so
// the pointer must not be kept across them.
HResult BaselineObject::GetPoints(float** points, std::int32_t* count) {
    if (points) *points = points_.empty() ? nullptr : points_.data();
    if (count) *count = static_cast<std::int32_t>(points_.size() / 2);
    return kOk;
}

HResult BaselineObject::SetPoints(const float* points, std::int32_t count) {
    const std::size_t n = count > 0 ? 2 * static_cast<std::size_t>(count) : 0;
    // The caller may pass back the array from GetPoints. Assigning a vector from its own elements
    // is not allowed, so it is resized in place, which keeps the first count points.
    if (points && points == points_.data()) {
        points_.resize(n, 0.0f);
    } else if (points) {
        points_.assign(points, points + n);
    } else {
        // Without an array the points become count zeros; a null pointer with count 0 empties the
        // baseline.
        points_.assign(n, 0.0f);
    }
    fit_.ClearCache();
    fitted_ = false;
    Touch();
    return kOk;
}

HResult BaselineObject::GetFitVariables(double** coefs, std::int32_t* ncoef, IQorObject* data,
                                        std::int32_t index, const float* values, std::int32_t count,
                                        double** lower, double** upper) {
    SetRangeFrom(data);
    fit_.FitPolynomial(points_.data(), static_cast<int>(points_.size() / 2), Coefficients(),
                       PointValues(data, values, 0));
    fitted_ = true;
    // Coefficients stored for this spectrum replace those just fitted; if there are none, the fit
    // stands.
    LoadStored(data, index);
    fit_.ncoef = Coefficients();
    if (coefs) *coefs = fit_.coefficients;
    if (ncoef) *ncoef = Coefficients();
    // All coefficients share the bounds of plus and minus ten times the largest absolute value:
    // values -3 and 2 give -30 and 30. A NaN does not count, because std::max keeps m when the
    // comparison fails.
    if (lower || upper) {
        double m = 0.0;
        for (std::int32_t i = 0; values && i < count; ++i)
            m = std::max(m, std::fabs(static_cast<double>(values[i])));
        const auto nc = static_cast<std::size_t>(Coefficients());
        // One member vector holds the lower bounds, then the upper ones, so both pointers stay
        // valid until the next call that asks for limits.
        limits_.assign(2 * nc, 0.0);
        std::fill(limits_.begin(), limits_.begin() + static_cast<std::ptrdiff_t>(nc), -10.0 * m);
        std::fill(limits_.begin() + static_cast<std::ptrdiff_t>(nc), limits_.end(), 10.0 * m);
        if (lower) *lower = limits_.data();
        if (upper) *upper = limits_.data() + nc;
    }
    return kOk;
}

HResult BaselineObject::SetCoefficients(const double* coefs, std::int32_t count, IQorObject* data,
                                        std::int32_t index, const float*, std::int32_t) {
    count = std::clamp(count, 0, treatment::BaselineFit::kMaxCoefficients);
    // GetFitVariables hands out fit_.coefficients itself, so a caller may have changed them in
    // place and there is nothing to copy.
    if (coefs && coefs != fit_.coefficients) std::copy_n(coefs, count, fit_.coefficients);
    const std::int32_t* sizes = nullptr;
    const std::int32_t n = Dimensions(data, &sizes);
    // Data with several spectra keeps one row of coefficients for each in a child matrix, where
    // LoadStored finds them; 1-D data needs only fit_.
    if (n >= 2) {
        IQorObject* child = nullptr;
        if (Failed(K()->LookupObject("DataMatrix", "Baseline", nullptr, &child, data, nullptr)) || !child) {
            if (Succeeded(K()->FindObject("DataMatrix", "Baseline", &child, data, nullptr)) && child) {
                std::vector<std::int32_t> s(sizes, sizes + n);
                // The last dimension becomes the coefficients: data of 100 x 1024 gets a matrix of
                // 100 x 20. The shape is set only when the lookup found no matrix, so rows already
                // stored survive.
                s.back() = treatment::BaselineFit::kMaxCoefficients;
                Matrix(child)->SetDimensions(n, s.data(), ELEM_DOUBLE, -1);
            }
        }
        if (child) Matrix(child)->SetBlock(index, fit_.coefficients, count, 0, ELEM_DOUBLE);
    }
    fit_.ncoef = Coefficients();
    fitted_ = true;
    SetRangeFrom(data);
    // The points keep their x and move in y onto the new polynomial, so a later fit starts from
    // the curve just set.
    for (std::size_t j = 0; j + 1 < points_.size(); j += 2)
        points_[j + 1] = static_cast<float>(fit_.EvaluatePolynomial(points_[j]));
    fit_.ClearCache();
    Touch();
    return kOk;
}

// The coefficients no longer match the points, so fitted_ is dropped.
HResult BaselineObject::AddPoint(double x, double y) {
    points_.push_back(static_cast<float>(x));
    points_.push_back(static_cast<float>(y));
    fitted_ = false;
    Touch();
    return kOk;
}

} // namespace qor::baseline
