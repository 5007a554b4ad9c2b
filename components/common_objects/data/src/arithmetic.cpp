// Arithmetic, interpolation, smoothing and statistics of the data object.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "element.h"
#include "qor/data/data_object.h"

namespace qor::data {

using detail::clampTo;
using detail::store;
using detail::storeQuotient;
using detail::withType;

namespace {

// Decides which operand formats may be combined into an object of format own; the result stays in
// own. The relation is not symmetric: UInt16 refuses an Int32 operand, while Int32 and the formats
// after it ask only for a valid format. UInt, Int16 and UInt16 form one group that mixes freely,
// and Int8 meets nothing but Int8.
bool formatAccepts(DataFormat own, DataFormat operand) {
    switch (own) {
    case DataFormat::Int8:
        return operand == DataFormat::Int8;
    case DataFormat::UInt:
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return operand == DataFormat::UInt || operand == DataFormat::Int16 || operand == DataFormat::UInt16;
    case DataFormat::Int32:
    case DataFormat::UInt32:
    case DataFormat::Float:
    case DataFormat::Double:
    case DataFormat::LongDouble:
        return isValidFormat(std::int32_t(operand));
    default:
        return false;
    }
}

// Type a constant is converted to before it meets the elements of a format.
VType constantTarget(DataFormat f) {
    // Int16 elements get an unsigned UI2 constant and UInt32 elements a signed I4 one. The kernels
    // therefore have to expect a negative constant for the 32-bit integers, but not for the
    // narrower formats.
    switch (f) {
    case DataFormat::Int8:
        return VType::UI1;
    case DataFormat::UInt:
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return VType::UI2;
    case DataFormat::Int32:
    case DataFormat::UInt32:
        return VType::I4;
    case DataFormat::Float:
        return VType::R4;
    default:
        return VType::R8;
    }
}

// Checks the type of the constant before any conversion. Int8 insists on exactly UI1, the middle
// group takes a type that has an array format of its own, and the double formats take everything
// here and leave a refusal to changeType.
bool constantAccepted(DataFormat own, const Value& c) {
    DataFormat cf = formatForArrayType(c.type);
    switch (own) {
    case DataFormat::Int8:
        return c.type == VType::UI1;
    case DataFormat::UInt:
    case DataFormat::Int16:
    case DataFormat::UInt16:
    case DataFormat::Int32:
    case DataFormat::UInt32:
    case DataFormat::Float:
        return cf != DataFormat::Undefined;
    case DataFormat::Double:
    case DataFormat::LongDouble:
        return true;
    default:
        return false;
    }
}

struct AddOp {
    template <class V> V operator()(V a, V b) const { return a + b; }
};
struct SubOp {
    template <class V> V operator()(V a, V b) const { return a - b; }
};
struct MulOp {
    template <class V> V operator()(V a, V b) const { return a * b; }
};
// An element-wise zero divisor yields 0 instead of an infinity, so dividing by a reference with
// empty points does not spoil the result. A zero constant never gets this far, because doOperation
// refuses it.
struct DivOp {
    double operator()(double a, double b) const { return b == 0 ? 0.0 : a / b; }
};

// Turns the run-time operation into a functor type, so that each kernel is compiled for one
// operation and its loop has no branch on op. Anything but Add, Subtract and Multiply ends up as
// division; callers must have ruled out the non-arithmetic operations first.
template <class F> decltype(auto) withOp(Operation op, F&& fn) {
    switch (op) {
    case Operation::Add:
        return fn(AddOp{});
    case Operation::Subtract:
        return fn(SubOp{});
    case Operation::Multiply:
        return fn(MulOp{});
    default:
        return fn(DivOp{});
    }
}

// Saturating sums and differences of two integers of the same type, written so that the
// compiler vectorises them (the common case: a dark frame subtracted from a frame).
template <class T> inline T satAdd(T a, T b) {
    // The unsigned sum wraps when it overflows, and a wrapped sum is smaller than either term.
    // With 8 bits, 200 + 100 gives 44, which is below 200, so the result is 255.
    if constexpr (std::is_unsigned_v<T>) {
        T r = T(a + b); // the unsigned saturating-add pattern (paddus)
        return r < a ? std::numeric_limits<T>::max() : r;
    } else {
        // The signed case is computed in unsigned 32-bit arithmetic, where wrapping is defined,
        // and suits only a 32-bit T. Overflow needs a result whose sign differs from the signs of
        // both terms. The sign of a picks the limit: 0x7FFFFFFF + 1 wraps to 0x80000000, m becomes
        // all ones and sat is 0x7FFFFFFF.
        std::uint32_t ua = std::uint32_t(a), r = ua + std::uint32_t(b);
        std::uint32_t sat = (ua >> 31) + 0x7FFFFFFFu;
        std::uint32_t m =
            std::uint32_t(std::int32_t((ua ^ r) & (std::uint32_t(b) ^ r)) >> 31); // all ones on overflow
        return std::int32_t((r & ~m) | (sat & m));
    }
}
template <class T> inline T satSub(T a, T b) {
    if constexpr (std::is_unsigned_v<T>) {
        return a > b ? T(a - b) : T(0); // the unsigned saturating-subtract pattern (psubus)
    } else {
        // A signed difference overflows only if a and b differ in sign and the result has lost the
        // sign of a. For 0x80000000 minus 1 the wrapped result is 0x7FFFFFFF, m is all ones, and
        // sat is 1 + 0x7FFFFFFF, which keeps the minimum.
        std::uint32_t ua = std::uint32_t(a), r = ua - std::uint32_t(b);
        std::uint32_t sat = (ua >> 31) + 0x7FFFFFFFu;
        std::uint32_t m = std::uint32_t(std::int32_t((ua ^ std::uint32_t(b)) & (ua ^ r)) >> 31);
        return std::int32_t((r & ~m) | (sat & m));
    }
}

// Combines elements b up to but not including e of src into dst, in place. T is the element type
// of the target and U that of the operand. Equal integer types take the saturating paths for sums
// and differences, and equal floating types work directly; mixed types, integer products and
// divisions go through double and store<T>. The caller must keep e within both buffers.
template <class T, class U, class Op>
void objectKernel(std::byte* dst, const std::byte* src, std::size_t b, std::size_t e, Op op) {
    T* d = reinterpret_cast<T*>(dst);
    const U* s = reinterpret_cast<const U*>(src);
    if constexpr (std::is_same_v<T, U> && std::is_integral_v<T> && std::is_same_v<Op, AddOp>) {
        for (std::size_t i = b; i < e; ++i)
            d[i] = satAdd(d[i], s[i]);
    } else if constexpr (std::is_same_v<T, U> && std::is_integral_v<T> && std::is_same_v<Op, SubOp>) {
        for (std::size_t i = b; i < e; ++i)
            d[i] = satSub(d[i], s[i]);
    } else if constexpr (std::is_same_v<T, U> && std::is_floating_point_v<T> && !std::is_same_v<Op, DivOp>) {
        for (std::size_t i = b; i < e; ++i)
            d[i] = T(op(d[i], s[i])); // same result as through double
    } else {
        for (std::size_t i = b; i < e; ++i)
            d[i] = store<T>(op(double(d[i]), double(s[i])));
    }
}

// Applies one constant to elements b up to e. It relies on c having been converted by changeType
// to the type constantTarget names, which is what lets the narrow integer branch cast it to T
// without loss.
template <class T, class Op>
void constantKernel(std::byte* dst, std::size_t b, std::size_t e, double c, Op op) {
    T* d = reinterpret_cast<T*>(dst);
    if constexpr (std::is_integral_v<T> && sizeof(T) < 4 && std::is_same_v<Op, MulOp>) {
        // Small integers times a constant of their own range: the product fits 32 bits.
        // The product's high half tells whether it left the range (pmullw and pmulhuw).
        const T ci = T(c);
        constexpr unsigned bits = 8 * sizeof(T);
        for (std::size_t i = b; i < e; ++i) {
            // With 8-bit elements, 100 * 3 is 300, or 0x12C: low is 0x2C and high is 1, so the
            // element becomes 255. For 16 bits the largest product, 65535 * 65535, still fits the
            // 32 bits of r.
            std::uint32_t r = std::uint32_t(d[i]) * std::uint32_t(ci);
            T low = T(r), high = T(r >> bits);
            d[i] = high ? std::numeric_limits<T>::max() : low;
        }
    } else if constexpr (std::is_integral_v<T> && std::is_same_v<Op, MulOp>) {
        // Exact in double below 2^53; anything larger is beyond the range and saturates.
        for (std::size_t i = b; i < e; ++i)
            d[i] = clampTo<T>(double(d[i]) * c);
    } else if constexpr (std::is_integral_v<T> && std::is_same_v<Op, AddOp>) {
        T ci = store<T>(c);
        // A negative constant cannot be held by an unsigned T, so only c >= 0 may use the
        // saturating sum. Adding -3 to 10 goes through double instead and gives 7.
        if (c >= 0) {
            for (std::size_t i = b; i < e; ++i)
                d[i] = satAdd(d[i], ci);
            return;
        }
        for (std::size_t i = b; i < e; ++i)
            d[i] = store<T>(op(double(d[i]), c));
    } else if constexpr (std::is_integral_v<T> && std::is_same_v<Op, SubOp>) {
        T ci = store<T>(c);
        // The same split as for sums: subtracting a negative constant raises the value, which
        // satSub on a converted ci could not express for an unsigned T.
        if (c >= 0) {
            for (std::size_t i = b; i < e; ++i)
                d[i] = satSub(d[i], ci);
            return;
        }
        for (std::size_t i = b; i < e; ++i)
            d[i] = store<T>(op(double(d[i]), c));
    } else if constexpr (std::is_integral_v<T>) {
        // Integer elements and a constant converted to their type: every result is finite.
        for (std::size_t i = b; i < e; ++i)
            d[i] = clampTo<T>(op(double(d[i]), c));
    } else if constexpr (std::is_same_v<T, float> && !std::is_same_v<Op, DivOp>) {
        // The constant was converted to single precision: single arithmetic rounds the same
        // as double arithmetic rounded to single.
        const float cf = float(c);
        for (std::size_t i = b; i < e; ++i)
            d[i] = op(d[i], cf);
    } else {
        for (std::size_t i = b; i < e; ++i)
            d[i] = store<T>(op(double(d[i]), c));
    }
}

// Division by a constant has a kernel of its own because its result is stored with storeQuotient
// rather than store. c must not be zero; doOperation checks that before the first element is
// touched.
template <class T> void quotientKernel(std::byte* dst, std::size_t b, std::size_t e, double c) {
    T* d = reinterpret_cast<T*>(dst);
    for (std::size_t i = b; i < e; ++i)
        d[i] = storeQuotient<T>(double(d[i]) / c);
}

} // namespace

// Element-wise work pairs elements by their flat index, so the extents must agree in every
// dimension and in the same order. An object without dimensions matches nothing.
bool DataObject::isCompatible(const DataObject& o) const {
    return formatAccepts(format_, o.format_) && o.dims_ == dims_ && !dims_.empty();
}

// Second chance for an operand that isCompatible refuses because of its size: same number of
// dimensions, and an X axis on both sides with at least as many values in the reference as here.
// interpolate dereferences both axes without a test and depends on this check having passed.
bool DataObject::canInterpolate(const DataObject& o) const {
    if (!formatAccepts(format_, o.format_) || o.numDims() != numDims() || dims_.empty()) return false;
    auto ox = o.getAxis(1), mx = getAxis(1);
    if (!ox || !mx) return false;
    return ox->values().size() >= mx->values().size();
}

// Holds while the object is still being filled along its last dimension. doOperation then works on
// a range of points instead of the whole buffer. appendPos_ must have an entry whenever dims_ has
// one.
bool DataObject::isIncomplete() const {
    return !dims_.empty() && appendPos_.back() < dims_.back();
}

// Marks the points handled so far as done. With an object operand, doOperation leaves rangeStart_
// alone while the object is incomplete, so without this step the next call would apply the
// operation to the same points again.
HResult DataObject::commitOperation() {
    rangeStart_ = rangeEnd_;
    return kOk;
}

// Runs one constant over the current range. The bounds are clamped to count_, so a range beyond
// the buffer shrinks and an empty one changes no element; currentPoint_ still moves to the
// unclamped rangeEnd_.
HResult DataObject::applyConstant(Operation op, const Value& c) {
    std::size_t b = std::min(rangeStart_, count_), e = std::min(rangeEnd_, count_);
    if (b < e) {
        withType(format_, [&](auto tag) {
            using T = decltype(tag);
            if (op == Operation::Divide) {
                quotientKernel<T>(buffer_.data(), b, e, c.num);
            } else {
                withOp(op, [&](auto f) { constantKernel<T>(buffer_.data(), b, e, c.num, f); });
            }
        });
    }
    currentPoint_ = std::int32_t(rangeEnd_);
    return kOk;
}

// As applyConstant, but the end is also limited by the operand's element count. Two nested type
// dispatches choose the kernel for the pair of element types.
HResult DataObject::applyObject(Operation op, const DataObject& o) {
    std::size_t b = std::min(rangeStart_, count_), e = std::min({rangeEnd_, count_, o.count_});
    if (b < e) {
        withType(format_, [&](auto own) {
            withType(o.format_, [&](auto other) {
                withOp(op, [&](auto f) {
                    objectKernel<decltype(own), decltype(other)>(buffer_.data(), o.buffer_.data(), b, e, f);
                });
            });
        });
    }
    currentPoint_ = std::int32_t(rangeEnd_);
    return kOk;
}

// Resamples the reference at this object's own X values and combines the two point by point. The
// spline is built before the first store, so a reference with repeated or unordered X is refused
// with the data intact.
HResult DataObject::interpolate(Operation op, const DataObject& o) {
    if (op < Operation::Add || op > Operation::Divide) return kInvalidArg;
    auto xs = o.getAxis(1)->values();
    // The axis is its own object: X values past the reference's points have no Y and are left out.
    if (xs.size() > std::size_t(o.dims_[0])) xs.resize(std::size_t(o.dims_[0]));
    std::vector<double> ys(xs.size());
    for (std::size_t i = 0; i < ys.size(); ++i)
        ys[i] = o.valueAt(i);
    NaturalSpline spline;
    if (!spline.build(xs, ys)) return kInvalidArg;
    auto own = getAxis(1)->values();
    // Only elements that have an X value are combined; those after the axis values stay as they
    // are. X values outside the reference are extrapolated by the spline's end segments.
    std::size_t m = std::min<std::size_t>(own.size(), count_);
    withOp(op, [&](auto f) {
        for (std::size_t i = 0; i < m; ++i)
            storeAt(i, f(valueAt(i), spline(own[i])));
    });
    statsValid_ = false;
    return kOk;
}

// Moving average in which w is the number of neighbours taken on each side, not the full width. A
// missing or empty width leaves the data alone and counts as success; a negative one is refused.
HResult DataObject::boxcar(const Value& wv) {
    if (wv.isMissing() || wv.isEmpty()) return kOk;
    Value w;
    HResult hr = changeType(wv, VType::I4, w);
    if (failed(hr)) return hr;
    if (w.num < 0) return kInvalidArg;
    if (count_ == 0) return kFail;
    std::size_t o = std::size_t(w.num), n = std::size_t(dims_[0]);
    // Each row is copied first, since storing the averages in place would feed smoothed values
    // into the windows of later points.
    std::vector<double> src(n);
    for (std::size_t r = 0; r < count_ / n; ++r) {
        for (std::size_t p = 0; p < n; ++p)
            src[p] = valueAt(r * n + p);
        for (std::size_t p = 1; p + 1 < n; ++p) {
            // The window stays centred by shrinking near the ends. With n = 10 and o = 3, point 5
            // averages points 2 to 8, while point 1 averages only 0 to 2. The first and last
            // points are skipped by the loop and keep their values.
            std::size_t h = std::min({o, p, n - 1 - p});
            double s = 0;
            for (std::size_t j = p - h; j <= p + h; ++j)
                s += src[j];
            storeAt(r * n + p, s / double(2 * h + 1));
        }
    }
    statsValid_ = false;
    return kOk;
}

// Checks both operands, chooses the range of points, then applies the operands one after the
// other. An operand1 that does not fit but can be interpolated takes a separate route, where
// operand2 and the ranges play no part.
HResult DataObject::doOperation(Operation op, const Operand& operand1, const Operand& operand2) {
    if (count_ == 0) return kFail;
    auto objOf = [](const Operand& o) -> const DataObject* {
        auto p = std::get_if<const DataObject*>(&o);
        return p ? *p : nullptr;
    };
    auto isObj = [](const Operand& o) { return std::holds_alternative<const DataObject*>(o); };
    bool arithmetic = op >= Operation::Add && op <= Operation::Divide;
    // Constants are converted to the element type first; a constant that does not convert or a
    // zero divisor refuses the whole operation before anything changes.
    auto prepare = [&](const Operand& o, Value& c) -> HResult {
        if (isObj(o)) {
            const DataObject* d = objOf(o);
            // A null object gets its own code so that the interpolation test after prepare, which
            // reacts to kInvalidArg, does not dereference it. The caller of doOperation sees
            // kInvalidArg in both cases.
            if (!d) return kPointer;
            return isCompatible(*d) ? kOk : kInvalidArg;
        }
        const Value& v = std::get<Value>(o);
        if (!arithmetic) return kOk;
        if (!constantAccepted(format_, v)) return kInvalidArg;
        HResult hr = changeType(v, constantTarget(format_), c);
        if (failed(hr)) return hr;
        if (op == Operation::Divide && c.num == 0) return kFail;
        return kOk;
    };
    Value c1, c2;
    HResult hr = prepare(operand1, c1);
    if (hr == kInvalidArg && isObj(operand1) && arithmetic && canInterpolate(*objOf(operand1)))
        return interpolate(op, *objOf(operand1));
    if (failed(hr)) return hr == kPointer ? kInvalidArg : hr;
    // A missing value means there is no second operand. It is checked before the first is applied,
    // so a bad second operand leaves the data unchanged.
    bool second = !(std::holds_alternative<Value>(operand2) && std::get<Value>(operand2).isMissing());
    if (second) {
        hr = prepare(operand2, c2);
        if (failed(hr)) return hr == kPointer ? kInvalidArg : hr;
    }
    // A complete object is processed whole. An incomplete one is processed from rangeStart_ up to
    // the operand's current point: after a commit at 200 and with the operand at 300, elements 200
    // to 299 change.
    if (isObj(operand1)) {
        if (isIncomplete())
            rangeEnd_ = std::size_t(std::max(0, objOf(operand1)->currentDataPointIndex()));
        else
            rangeStart_ = 0, rangeEnd_ = count_;
    } else {
        // For a constant the range starts where the previous one ended and runs to the current
        // point. rangeStart_ has to be taken before rangeEnd_ is overwritten, or the range would
        // be empty.
        if (isIncomplete())
            rangeStart_ = rangeEnd_, rangeEnd_ = std::size_t(std::max(0, currentPoint_));
        else
            rangeStart_ = 0, rangeEnd_ = count_;
    }
    switch (op) {
    case Operation::Add:
    case Operation::Subtract:
    case Operation::Multiply:
    case Operation::Divide: {
        auto apply = [&](const Operand& o, const Value& c) {
            return isObj(o) ? applyObject(op, *objOf(o)) : applyConstant(op, c);
        };
        // The second operand works on the stored result of the first, over the same range: 100
        // with Subtract, 10 and 5 gives 85. Saturation or rounding of the first step is therefore
        // carried into the second.
        hr = apply(operand1, c1);
        if (!failed(hr) && second) hr = apply(operand2, c2);
        break;
    }
    case Operation::CosmicRemovalSingle:
    case Operation::CosmicRemovalMultiple: {
        hr = kOk;
        if (!isObj(operand1)) {
            Value r;
            hr = changeType(std::get<Value>(operand1), VType::R8, r);
        }
        break;
    }
    case Operation::BoxcarAverage:
        hr = isObj(operand1) ? kInvalidArg : boxcar(std::get<Value>(operand1));
        break;
    default:
        return kNotImpl;
    }
    // After a constant the end goes back to 0, so the next constant on an incomplete object starts
    // from the first point again.
    if (!isObj(operand1)) rangeEnd_ = 0;
    statsValid_ = false;
    return hr;
}

// Computes the whole set of statistics in one pass and serves later requests from the cached
// members. Code that changes elements has to clear statsValid_, as the operations here do, or old
// figures are returned.
HResult DataObject::performAnalysis(std::int32_t op, double& result) {
    if (op < 1 || op > 6) return kInvalidArg;
    if (!statsValid_) {
        if (count_ == 0) return kFail;
        double mean = 0, m2 = 0, sum = 0, sq = 0;
        double mn = valueAt(0), mx = mn;
        withType(format_, [&](auto tag) {
            using T = decltype(tag);
            const T* d = reinterpret_cast<const T*>(buffer_.data());
            for (std::size_t i = 0; i < count_; ++i) {
                double v = double(d[i]);
                mn = std::min(mn, v);
                mx = std::max(mx, v);
                sum += v;
                sq += v * v;
                // Running update of the mean and of the squared deviations, which avoids
                // subtracting two large sums. For 2 and 4 the mean goes from 2 to 3 and m2 from 0
                // to 2.
                double delta = v - mean;
                mean += delta / double(i + 1);
                m2 += delta * (v - mean);
            }
        });
        sum_ = sum;
        sumSq_ = sq;
        min_ = mn;
        max_ = mx;
        avg_ = sum / double(count_);
        // Sample deviation with n - 1 in the divisor, so 2 and 4 give the square root of 2. A
        // single element has no spread and gives 0.
        stdDev_ = count_ > 1 ? std::sqrt(std::max(0.0, m2 / double(count_ - 1))) : 0.0;
        statsValid_ = true;
    }
    switch (Analysis(op)) {
    case Analysis::StdDev:
        result = stdDev_;
        break;
    case Analysis::Avg:
        result = avg_;
        break;
    case Analysis::Min:
        result = min_;
        break;
    case Analysis::Max:
        result = max_;
        break;
    case Analysis::Sum:
        result = sum_;
        break;
    case Analysis::SumSqrs:
        result = sumSq_;
        break;
    }
    return kOk;
}

// ---- natural cubic spline ------------------------------------------------------------------

bool NaturalSpline::build(std::vector<double> x, std::vector<double> y) {
    // Sorts out the input, then solves for the second derivative at each point. The members are
    // assigned at the very end, so a refused input leaves an earlier spline usable.
    std::size_t n = x.size();
    if (n < 2 || y.size() != n) return false;
    // Falling X is accepted by reversing both vectors together. The check that follows demands
    // strictly rising X, which keeps the divisors here and in the evaluation from being zero.
    if (x.front() > x.back()) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        if (i > 0 && !(x[i] > x[i - 1])) return false; // repeated or unordered X
    }
    std::vector<double> y2(n, 0.0), u(n, 0.0);
    // Forward sweep of the tridiagonal system; y2 and u hold elimination factors for now. The
    // zeros at index 0 are the natural end condition. For x = 0, 1, 2 and y = 0, 1, 0 the middle
    // point gets sig 0.5, p 2, y2 -0.25 and u -3.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0.0;
    // Back substitution from the second last point down to 0 turns the factors into second
    // derivatives; in the same example y2 becomes 0, -3, 0. With two points all of them are 0 and
    // the spline is a straight line.
    for (std::size_t k = n - 1; k-- > 0;)
        y2[k] = y2[k] * y2[k + 1] + u[k];
    x_ = std::move(x);
    y_ = std::move(y);
    y2_ = std::move(y2);
    return true;
}

// Needs a spline that build has accepted. Bisection narrows to the segment around x; an x outside
// the range ends in the first or last segment, whose cubic is simply continued.
double NaturalSpline::operator()(double x) const {
    std::size_t klo = 0, khi = x_.size() - 1;
    while (khi - klo > 1) {
        std::size_t k = (khi + klo) / 2;
        if (x_[k] > x)
            khi = k;
        else
            klo = k;
    }
    double h = x_[khi] - x_[klo];
    // a and b are the weights of the two segment ends and add up to 1. For x = 0.5 in the example
    // of build both are 0.5, giving 0.5 from the line plus 0.1875 from the curvature, 0.6875 in
    // all.
    double a = (x_[khi] - x) / h, b = (x - x_[klo]) / h;
    return a * y_[klo] + b * y_[khi] +
           ((a * a * a - a) * y2_[klo] + (b * b * b - b) * y2_[khi]) * (h * h) / 6.0;
}

} // namespace qor::data
