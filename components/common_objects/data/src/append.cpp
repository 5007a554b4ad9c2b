// Accumulation, append and glue of the data object.
#include <algorithm>
#include <cmath>

#include "element.h"
#include "qor/data/data_object.h"

namespace qor::data {

using detail::store;
using detail::storeQuotient;
using detail::withType;

// Restarts the per-dimension positions and the start of the operation range, but leaves
// currentPoint_ and accumulationIndex_ as they are. The mode is stored unchecked; a number outside
// 1..4 shows up later as kFail from appendDataPoint.
HResult DataObject::setAppendMode(std::int32_t mode) {
    std::fill(appendPos_.begin(), appendPos_.end(), 0);
    rangeStart_ = 0;
    appendMode_ = mode;
    return kOk;
}

// Clamped because appendDataObject parks currentPoint_ at count_ + 1: a full object of 100 points
// holds 101 and reports 100.
std::int32_t DataObject::currentDataPointIndex() const {
    return dims_.empty() ? currentPoint_ : std::min(currentPoint_, dims_[0]);
}

// dim is 1-based. Entry 1 follows currentPoint_, while higher entries are 0-based row or frame
// positions advanced by rollOver.
HResult DataObject::getCurrentIndexByDimension(std::int32_t dim, std::int32_t& out) const {
    if (dim < 1 || dim > numDims()) return kInvalidArg;
    out = appendPos_[dim - 1];
    return kOk;
}

std::int32_t DataObject::accumulationIndex() const {
    return appendMode_ == std::int32_t(AppendMode::Stacked) ? accumulationIndex_ : 1;
}
std::int32_t DataObject::accumulationCount() const {
    return appendMode_ == std::int32_t(AppendMode::Stacked) ? numAccumulations_ : 1;
}
// Unlike accumulationIndex(), this gives the running counter in whatever append mode, provided
// more than one accumulation was set up.
std::int32_t DataObject::currentAccumulationIndex() const {
    return numAccumulations_ < 2 ? 1 : accumulationIndex_;
}

// Flat index of the start of the current row, built from the positions of dimension 2 upwards; the
// position within dimension 1 is added by appendPointWith. With sizes {4,3,2} and positions
// {1,2,1} it is 2*4 + 1*12 = 20. A one-dimensional object gets 0, so later accumulations land on
// the same points.
std::size_t DataObject::stackOffset() const {
    if (accumulationIndex_ == 1) return 0;
    std::size_t off = 0, stride = std::size_t(dims_[0]);
    for (std::size_t d = 1; d < dims_.size(); ++d) {
        if (appendPos_[d] > 0) off += std::size_t(appendPos_[d]) * stride;
        stride *= std::size_t(dims_[d]);
    }
    return off;
}

// Carries full positions into the next dimension, like an odometer. It runs before a point is
// stored, not after, so a just completed row still reads as full until more data comes. The
// ascending order lets one carry trigger the next: sizes {4,3} with positions {4,2} become {0,3},
// then {0,0}. The last dimension wraps without a carry.
void DataObject::rollOver() {
    for (std::size_t d = 0; d < dims_.size(); ++d) {
        if (appendPos_[d] >= dims_[d]) {
            currentPoint_ = 0;
            appendPos_[d] = 0;
            // A pass over dimension 1 counts as one accumulation, which is the weight the running
            // average uses.
            if (d == 0) ++accumulationIndex_;
            if (d + 1 < dims_.size()) ++appendPos_[d + 1];
        }
    }
}

// Stores one value at the current position and advances. Callers run rollOver first, otherwise a
// full row would not wrap. A position past the buffer writes nothing, yet the counters still move
// and the result is kOk.
HResult DataObject::appendPointWith(double v, bool glue) {
    // setCurrentDataPointIndex accepts negative numbers, which would turn into huge indexes when
    // made unsigned.
    std::size_t pos = std::size_t(std::max(0, currentPoint_)) + stackOffset();
    HResult hr = kOk;
    if (pos < count_) {
        std::int32_t mode = appendMode_;
        // Glued points overwrite unless the mode is Avg or Sum, so gluing does not depend on a
        // valid append mode.
        if (glue && mode != std::int32_t(AppendMode::Avg) && mode != std::int32_t(AppendMode::Sum))
            mode = std::int32_t(AppendMode::Replace);
        switch (AppendMode(mode)) {
        case AppendMode::Avg: {
            // Running average computed in double: nothing overflows in the element width.
            double k = double(accumulationIndex_);
            // The first pass overwrites what was there. On pass 3 with 10 stored and 16 arriving,
            // the result is (10*2 + 16) / 3 = 12.
            storeAt(pos, k <= 1 ? v : (valueAt(pos) * (k - 1) + v) / k);
            break;
        }
        case AppendMode::Sum:
            storeAt(pos, valueAt(pos) + v);
            break;
        case AppendMode::Replace:
        case AppendMode::Stacked:
            storeAt(pos, v);
            break;
        default:
            hr = kFail;
        }
    }
    ++currentPoint_;
    if (!appendPos_.empty()) appendPos_[0] = currentPoint_;
    return hr;
}

// The checks come before rollOver, so a refused value leaves the positions and the accumulation
// counter untouched.
HResult DataObject::appendDataPoint(const Value& v) {
    if (count_ == 0) return kFail;
    Value c;
    HResult hr = changeType(v, VType::R8, c);
    if (failed(hr)) return hr;
    if (appendMode_ < 1 || appendMode_ > 4) return kFail;
    rollOver();
    return appendPointWith(c.num, false);
}

// Spike removal compares a new pass with the stored average, so it needs Avg mode, one dimension,
// an enabling property and at least one earlier pass.
bool DataObject::cosmicActive() const {
    if (numAccumulations_ <= 1) return false;
    auto it = properties_.find(prop::CosmicEnabled);
    if (it == properties_.end()) return false;
    Value on;
    if (failed(changeType(it->second, VType::Bool, on)) || on.num == 0) return false;
    if (appendMode_ != std::int32_t(AppendMode::Avg)) return false;
    return accumulationIndex_ != 1 && numDims() == 1;
}

// Compares new values with the stored ones and keeps the lower where they differ by more than both
// tolerances. With a relative tolerance of 0.5 and an absolute one of 10, stored 100 and incoming
// 400 differ by 300 and by a ratio of 3, so the incoming value becomes 100 and the average does
// not move.
void DataObject::cosmicRemoval(std::vector<double>& incoming) {
    if (!cosmicActive()) return;
    // A parameter that is absent or not convertible counts as 0, the strictest tolerance.
    auto param = [&](std::int32_t p) {
        Value r;
        auto f = properties_.find(p);
        if (f == properties_.end() || failed(changeType(f->second, VType::R8, r))) return 0.0;
        return r.num;
    };
    double relTol = param(prop::CosmicParameter1), absTol = param(prop::CosmicParameter2);
    std::size_t start = currentPoint_ < dims_[0] ? std::size_t(std::max(0, currentPoint_)) : 0;
    for (std::size_t j = 0; j < incoming.size() && start + j < count_; ++j) {
        double a = valueAt(start + j), b = incoming[j];
        // A stored 0 is skipped because the relative difference divides by it.
        if (std::fabs(a - b) <= absTol || a == 0) continue;
        double rel = std::fabs((a - b) / a);
        if (rel <= relTol) continue;
        if (b > a)
            incoming[j] = a; // a spike in the new accumulation
        else if (accumulationIndex_ == 2 && a > b)
            storeAt(start + j, b); // a spike in the first one
    }
}

// Copies a 2-D image into frame accumulationIndex_ (1-based) of the last dimension. A size
// mismatch copies the common corner and leaves the rest of the frame as it was. An index beyond
// the last frame is refused.
HResult DataObject::appendImage(const DataObject& image) {
    if (image.numDims() != 2 || numDims() < 3) return kInvalidArg;
    std::int32_t w = std::min(image.dims_[0], dims_[0]), h = std::min(image.dims_[1], dims_[1]);
    std::size_t k = std::size_t(accumulationIndex_);
    if (k < 1 || k > std::size_t(dims_.back())) return kInvalidArg;
    std::size_t frame = std::size_t(dims_[0]) * std::size_t(dims_[1]);
    for (std::int32_t m = 0; m < h; ++m)
        for (std::int32_t n = 0; n < w; ++n)
            storeAt((k - 1) * frame + std::size_t(m) * std::size_t(dims_[0]) + std::size_t(n),
                    image.valueAt(std::size_t(m) * std::size_t(image.dims_[0]) + std::size_t(n)));
    // Here currentPoint_ counts images, not points.
    ++currentPoint_;
    return kOk;
}

// Takes one of three routes: a compatible object is combined element by element as a whole,
// another 1-D object is fed in point by point, and a 2-D image fills the next frame in Stacked
// mode. Other combinations give kInvalidArg.
HResult DataObject::appendDataObject(const DataObject& o) {
    if (count_ == 0 || o.count_ == 0) return kFail;
    statsValid_ = false;
    HResult hr = kOk;
    if (isCompatible(o)) {
        switch (AppendMode(appendMode_)) {
        case AppendMode::Avg: {
            // Weight of this object in the running average; at 1 the old contents are multiplied
            // by 0 and so replaced.
            double k = double(std::max(1, accumulationIndex_));
            std::vector<double> cleaned;
            if (cosmicActive()) {
                cleaned.resize(count_);
                for (std::size_t i = 0; i < count_; ++i)
                    cleaned[i] = o.valueAt(i);
                // May also correct the stored data, so it has to run before the averaging below
                // reads the buffer.
                cosmicRemoval(cleaned);
            }
            withType(format_, [&](auto tag) {
                using T = decltype(tag);
                T* d = reinterpret_cast<T*>(buffer_.data());
                if (!cleaned.empty()) {
                    for (std::size_t i = 0; i < count_; ++i)
                        d[i] = storeQuotient<T>((double(d[i]) * (k - 1) + cleaned[i]) / k);
                    // Leaves just the lambda; the accumulation counter below is still advanced.
                    return;
                }
                withType(o.format_, [&](auto otag) {
                    using U = decltype(otag);
                    const U* s = reinterpret_cast<const U*>(o.buffer_.data());
                    if constexpr (std::is_same_v<T, U> && std::is_integral_v<T>) {
                        // An average of two values of the element's range stays inside it.
                        constexpr double half = sizeof(T) == 4 ? 0.5 : 0.0;
                        for (std::size_t i = 0; i < count_; ++i)
                            d[i] = T((double(d[i]) * (k - 1) + double(s[i])) / k + half);
                    } else if constexpr (std::is_integral_v<T> && std::is_integral_v<U>) {
                        for (std::size_t i = 0; i < count_; ++i)
                            d[i] = detail::clampQuotient<T>((double(d[i]) * (k - 1) + double(s[i])) / k);
                    } else {
                        for (std::size_t i = 0; i < count_; ++i)
                            d[i] = storeQuotient<T>((double(d[i]) * (k - 1) + double(s[i])) / k);
                    }
                });
            });
            ++accumulationIndex_;
            break;
        }
        case AppendMode::Sum: {
            // The addition must cover the whole buffer, so the current range is widened for the
            // call and its start put back afterwards.
            std::size_t keepStart = rangeStart_, keepEnd = rangeEnd_;
            rangeStart_ = 0;
            rangeEnd_ = count_;
            applyObject(Operation::Add, o);
            rangeStart_ = keepStart;
            rangeEnd_ = keepEnd;
            ++accumulationIndex_;
            break;
        }
        case AppendMode::Replace:
            for (std::size_t i = 0; i < count_; ++i)
                storeAt(i, o.valueAt(i));
            break;
        case AppendMode::Stacked:
            break;
        default:
            hr = kFail;
        }
        rangeEnd_ = count_;
        // Marks the object as full. appendPos_[0] must follow, since rollOver tests that entry to
        // start the next pass.
        currentPoint_ = std::int32_t(count_ + 1);
        appendPos_[0] = currentPoint_;
        copyXAxisFrom(o);
        return hr;
    }
    if (o.numDims() == 1) {
        // Rolling over per point lets the source span rows: 6 points into an empty {4,3} object
        // fill row 1 and half of row 2.
        for (std::size_t i = 0; i < o.count_; ++i) {
            rollOver();
            HResult r = appendPointWith(o.valueAt(i), false);
            if (failed(r)) hr = r;
        }
        if (o.count_ > 1) copyXAxisFrom(o);
        return hr;
    }
    if (o.numDims() == 2 && appendMode_ == std::int32_t(AppendMode::Stacked)) {
        hr = appendImage(o);
        // Returning before the increment keeps a refused image from using up a frame.
        if (failed(hr)) return hr;
        ++accumulationIndex_;
        copyXAxisFrom(o);
        return kOk;
    }
    return kInvalidArg;
}

// Joins a 1-D piece at the current position, leaving out points where it overlaps its neighbours.
// In Simple mode half the overlap goes from each joined end: for 18 points, pieces of 10 and
// overlap 2, the first piece gives points 1..9 and the second 2..10, which fills the object
// exactly.
HResult DataObject::glueDataObject(const DataObject& o, std::int32_t mode,
                                   std::optional<std::int32_t> overlap) {
    if (mode != std::int32_t(GlueMode::Simple) && mode != std::int32_t(GlueMode::Average)) return kFail;
    if (count_ == 0 || o.numDims() != 1) return kInvalidArg;
    std::int32_t cur0 = currentPoint_;
    std::int32_t ov = std::max(0, overlap.value_or(0));
    std::int32_t n = o.dims_[0];
    std::int32_t cut = mode == std::int32_t(GlueMode::Simple) ? ov / 2 : ov;
    std::int32_t first = 1, last = n;
    // Position 0 or a full row means this piece begins a pass, so its start has no neighbour and
    // stays whole.
    if (cur0 != 0 && cur0 != dims_[0]) first = 1 + cut;
    // The end is cut when more pieces are to follow, including when a full row is about to start
    // over.
    if (cur0 + n < dims_[0] || cur0 == dims_[0]) last = n - cut;
    for (std::int32_t i = first; i <= last; ++i) {
        rollOver();
        appendPointWith(o.valueAt(std::size_t(i - 1)), true);
    }
    if (mode == std::int32_t(GlueMode::Average)) {
        for (std::int32_t i = std::max(0, currentPoint_ - ov); i < currentPoint_; ++i)
            storeAt(std::size_t(i), valueAt(std::size_t(i)) / 2);
    }
    auto from = o.getAxis(1);
    auto to = getAxis(1);
    if (from && to) {
        auto src = from->values();
        auto dst = to->values();
        // Axis values are trimmed by half the overlap too. In the example above, the second piece
        // copies source values 1..9 to 9..17, counted from 0. Starting from a full row copies
        // none, as j is already past the axis.
        std::int32_t s = cur0 > 0 ? ov / 2 : 0;
        std::int32_t ub = std::int32_t(src.size()) - 1;
        if (cur0 + ub < dims_[0]) ub -= ov / 2;
        for (std::int32_t k = s, j = std::max(0, cur0); k <= ub; ++k, ++j)
            if (std::size_t(j) < dst.size() && std::size_t(k) < src.size())
                dst[std::size_t(j)] = src[std::size_t(k)];
        to->setValues(dst);
        to->setUnits(from->units());
        to->setLabel(from->label());
    }
    statsValid_ = false;
    return kOk;
}

// Fills the unmeasured tail of a 1-D object with its last point. With 5 points and 3 taken,
// indexes 3 and 4 get the axis value and the reading of index 2. Without a point taken nothing
// changes.
HResult DataObject::onAbort() {
    std::int32_t p = currentPoint_;
    if (p < 1 || numDims() != 1) return kOk;
    auto axis = getAxis(1);
    auto x = axis ? axis->values() : std::vector<double>{};
    for (std::int32_t i = p; i < dims_[0]; ++i) {
        if (std::size_t(i) < x.size()) x[std::size_t(i)] = x[std::size_t(p - 1)];
        // Reads the neighbour filled in the previous step, so the loop has to run upwards.
        storeAt(std::size_t(i), valueAt(std::size_t(i - 1)));
    }
    if (axis) axis->setValues(x);
    return kOk;
}

} // namespace qor::data
