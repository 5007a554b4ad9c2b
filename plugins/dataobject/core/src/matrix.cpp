/*
 * Stores an n-dimensional array of bytes, floats or doubles in one malloc-family block, row-major
 * with the last dimension fastest, along with a description of each axis. setSize() or grow()
 * shapes the block, vector() and setVector() move runs along a chosen dimension and convert
 * element types on the way, and the axis methods map indexes to positions and back. The axis list
 * holds one entry per dimension plus a last one for the values themselves. Writes through
 * setValue() and setVector() record the furthest row reached in rowsWritten_, which trim() later
 * uses to drop the unused tail left by grow(). Edits raise revision_.
 */
#include "qor/data/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qor::data {

// Looks at the low byte of the code alone, so 0x108 gives Float just as 8 does. On an unknown code
// `out` keeps its old value.
bool elementTypeFromCode(int code, ElementType& out) {
    switch (code & 0xFF) {
    case 1:
        out = ElementType::Byte;
        return true;
    case 8:
        out = ElementType::Float;
        return true;
    case 9:
        out = ElementType::Double;
        return true;
    default:
        return false;
    }
}

// Bytes per element; buffer sizes and pointer offsets are all computed from it.
std::size_t elementSize(ElementType t) {
    switch (t) {
    case ElementType::Byte:
        return 1;
    case ElementType::Float:
        return 4;
    case ElementType::Double:
        return 8;
    }
    // Reached just for a value outside the enum. It must not be zero, because reallocate() divides
    // by the result.
    return 4;
}

namespace {

// The innermost conversion, with both types known at compile time so that the loops carry no
// switch. Equal types are copied bytewise, so `dst` and `src` must not overlap.
template <class To, class From> void convertRun(To* dst, const From* src, std::size_t n) {
    if constexpr (std::is_same_v<To, From>) {
        std::memcpy(dst, src, n * sizeof(To));
    } else if constexpr (std::is_same_v<To, std::uint8_t>) {
        // Casting an out-of-range floating value to a byte is undefined, hence the rounding and
        // clamping first: -3 gives 0, 300 gives 255, 2.5 gives 2 (ties go to even in the default
        // rounding mode). NaN passes through clamp unchanged, so it is mapped to 0 separately.
        for (std::size_t i = 0; i < n; ++i) {
            double v = static_cast<double>(src[i]);
            dst[i] = static_cast<std::uint8_t>(std::isnan(v) ? 0 : std::clamp(std::nearbyint(v), 0.0, 255.0));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = static_cast<To>(src[i]);
    }
}

template <class To> void convertFrom(To* dst, const void* src, ElementType from, std::size_t n) {
    switch (from) {
    case ElementType::Byte:
        convertRun(dst, static_cast<const std::uint8_t*>(src), n);
        break;
    case ElementType::Float:
        convertRun(dst, static_cast<const float*>(src), n);
        break;
    case ElementType::Double:
        convertRun(dst, static_cast<const double*>(src), n);
        break;
    }
}

// Picks the destination type here and the source type in convertFrom(), so the two switches run
// once per call and not once per element. `n` counts elements, not bytes.
void convertAny(void* dst, ElementType to, const void* src, ElementType from, std::size_t n) {
    switch (to) {
    case ElementType::Byte:
        convertFrom(static_cast<std::uint8_t*>(dst), src, from, n);
        break;
    case ElementType::Float:
        convertFrom(static_cast<float*>(dst), src, from, n);
        break;
    case ElementType::Double:
        convertFrom(static_cast<double*>(dst), src, from, n);
        break;
    }
}

// Strided read of a run along a dimension other than the last.
template <class To, class From> void gather(To* dst, const From* src, std::size_t stride, std::size_t n) {
    // A plain cast with no rounding or clamping, so it does not suit byte targets; vector() calls
    // it for float and double results.
    for (std::size_t k = 0; k < n; ++k)
        dst[k] = static_cast<To>(src[k * stride]);
}

// Start of vector `index` along `dim` and the stride between its elements (in elements).
void vectorGeometry(std::span<const std::uint32_t> sizes, int dim, std::size_t index, std::size_t& start,
                    std::size_t& stride) {
    // stride of dim = product of the sizes after it
    std::size_t s = 1;
    // Stops above `dim`: sizes 4 x 5 x 6 give a stride of 6 for dimension 1, and the last
    // dimension has stride 1.
    for (std::size_t d = sizes.size(); d-- > static_cast<std::size_t>(dim) + 1;)
        s *= sizes[d];
    stride = s;
    // index enumerates the other dimensions in row-major order (last fastest)
    start = 0;
    // `mul` is the flat distance between neighbours in dimension d. It has to grow past `dim` as
    // well, although that dimension takes no digit of the index. With 4 x 5 x 6, dim 1 and index
    // 7: the last dimension takes digit 1, mul goes 6 then 30, the first takes digit 1, and start
    // is 1 + 30 = 31.
    std::size_t mul = 1;
    std::size_t rest = index;
    for (std::size_t d = sizes.size(); d-- > 0;) {
        if (static_cast<int>(d) == dim) {
            mul *= sizes[d];
            continue;
        }
        // Divides by each size, so no dimension may be zero. Callers ensure this by refusing an
        // index >= count_ / len, which is 0 for an empty matrix.
        std::size_t digit = rest % sizes[d];
        rest /= sizes[d];
        start += digit * mul;
        mul *= sizes[d];
    }
}

} // namespace

// Sets up the invariant the other methods rely on: axes_ has one entry more than sizes_, and each
// axis has at least variant 0. Without dimensions the single entry is the value axis.
Matrix::Matrix() {
    axes_.resize(1);
    axes_[0].variants.resize(1);
}

Matrix::~Matrix() {
    std::free(data_);
}

// Copies the used elements and not the spare capacity. scratch_ is left out, since it just holds
// the last converted vector.
Matrix::Matrix(const Matrix& o)
    : sizes_(o.sizes_), type_(o.type_), colour_(o.colour_), axes_(o.axes_), rowsWritten_(o.rowsWritten_),
      grown_(o.grown_), parentId_(o.parentId_), parentAxes_(o.parentAxes_), picture_(o.picture_),
      revision_(o.revision_) {
    if (o.count_ > 0) {
        // reallocate() measures elements by type_, which the initialiser list has already copied.
        if (!reallocate(o.count_, false)) throw std::bad_alloc();
        count_ = o.count_;
        std::memcpy(data_, o.data_, byteCount());
    }
}

Matrix& Matrix::operator=(const Matrix& o) {
    if (this != &o) {
        // The copy is made before anything in this object changes, so a failed allocation throws
        // and leaves the target as it was.
        Matrix copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// The assignment starts by freeing data_, so this relies on data_ being null at that point.
Matrix::Matrix(Matrix&& o) noexcept {
    *this = std::move(o);
}

Matrix& Matrix::operator=(Matrix&& o) noexcept {
    if (this == &o) return *this;
    std::free(data_);
    sizes_ = std::move(o.sizes_);
    type_ = o.type_;
    colour_ = o.colour_;
    count_ = o.count_;
    capacity_ = o.capacity_;
    data_ = o.data_;
    axes_ = std::move(o.axes_);
    scratch_ = std::move(o.scratch_);
    rowsWritten_ = o.rowsWritten_;
    grown_ = o.grown_;
    parentId_ = o.parentId_;
    parentAxes_ = std::move(o.parentAxes_);
    picture_ = std::move(o.picture_);
    revision_ = o.revision_;
    // The block now belongs to this object; without the null both destructors would free it. The
    // source is left as a usable matrix without dimensions, with its value axis restored.
    o.data_ = nullptr;
    o.count_ = o.capacity_ = 0;
    o.sizes_.clear();
    o.axes_.assign(1, Axis{});
    o.axes_[0].variants.resize(1);
    return *this;
}

// Changes the capacity, counted in elements of the current type_, so type_ must be set before the
// call. count_ and sizes_ are left to the caller. With `keep` the old block survives a failure,
// and the added tail holds undefined bytes that the caller must clear. Without it the new block is
// zeroed.
bool Matrix::reallocate(std::size_t elements, bool keep) {
    const std::size_t es = elementSize(type_);
    if (elements > std::numeric_limits<std::size_t>::max() / es) return false;
    if (!keep) {
        // Frees before allocating, so the old and the new block never need to fit in memory
        // together.
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        if (elements == 0) return true;
        // calloc hands out zeroed pages lazily: a large map costs nothing until written.
        data_ = std::calloc(elements, es);
        if (!data_) return false;
        capacity_ = elements;
        return true;
    }
    void* p = std::realloc(data_, elements * es);
    if (!p && elements) return false;
    data_ = p;
    capacity_ = elements;
    return true;
}

// Reshapes the matrix. When the type and all sizes but the first stay the same, the values are
// kept and added rows are zero; otherwise the contents start again from zero. A failure in the
// first case leaves the matrix as it was, while a failed allocation in the second leaves it
// without dimensions.
bool Matrix::setSize(std::span<const std::uint32_t> sizes, ElementType type, std::uint32_t colour) {
    if (sizes.size() > static_cast<std::size_t>(kMaxDimensions)) return false;
    std::size_t n = sizes.empty() ? 0 : 1;
    for (auto s : sizes) {
        // Tests the product before it can wrap. A zero size is skipped to avoid dividing by it,
        // and makes n zero from there on. This guards the element count; reallocate() guards the
        // byte count.
        if (s != 0 && n > std::numeric_limits<std::size_t>::max() / s) return false;
        n *= s;
    }
    // Row-major order makes this enough: if the trailing sizes match, each element keeps its flat
    // offset whatever the first size is. Going from 10 x 4 to 20 x 4 leaves element [2][1] at
    // offset 9.
    const bool sameTail = sizes.size() == sizes_.size() && type == type_ && !sizes.empty() &&
                          std::equal(sizes.begin() + 1, sizes.end(), sizes_.begin() + 1);
    // Moved out so that the list can be rebuilt below; the early return for a failed reallocation
    // has to put it back.
    std::vector<Axis> oldAxes = std::move(axes_);
    std::vector<std::uint32_t> oldSizes = sizes_;
    if (sameTail) {
        // Only the first dimension changes: keep the leading values.
        if (n > capacity_) {
            if (!reallocate(n, true)) {
                axes_ = std::move(oldAxes);
                return false;
            }
        }
        // Needed even when no new memory was taken: after a shrink the spare capacity still holds
        // old values.
        if (n > count_)
            std::memset(static_cast<char*>(data_) + count_ * elementSize(type), 0,
                        (n - count_) * elementSize(type));
    } else {
        // Set first because reallocate() computes the byte size from type_.
        type_ = type;
        if (!reallocate(n, false)) {
            sizes_.clear();
            count_ = 0;
            axes_.assign(1, Axis{});
            axes_[0].variants.resize(1);
            return false;
        }
    }
    type_ = type;
    sizes_.assign(sizes.begin(), sizes.end());
    count_ = n;
    colour_ = colour;
    // A dimension keeps its description if the same position still has the same length, since a
    // table of positions fits just that length. Resizing 10 x 4 to 20 x 4 resets axis 0 and keeps
    // axis 1.
    axes_.assign(sizes_.size() + 1, Axis{});
    for (std::size_t d = 0; d < sizes_.size(); ++d) {
        if (d < oldSizes.size() && oldSizes[d] == sizes_[d] && d < oldAxes.size())
            axes_[d] = std::move(oldAxes[d]);
    }
    if (!oldAxes.empty()) axes_.back() = std::move(oldAxes.back()); // value axis keeps its texts
    for (auto& a : axes_)
        if (a.variants.empty()) a.variants.resize(1);
    // Kept rows still count as written, up to the new row count. After a fresh start nothing has
    // been written.
    rowsWritten_ = sameTail ? std::min<std::size_t>(rowsWritten_, sizes_.empty() ? 0 : sizes_[0]) : 0;
    grown_ = false;
    ++revision_;
    return true;
}

// Resets contents, links, picture and colour, but leaves type_ as it is, so a following grow()
// creates elements of the previous type.
void Matrix::clear() {
    std::free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
    sizes_.clear();
    axes_.assign(1, Axis{});
    axes_[0].variants.resize(1);
    rowsWritten_ = 0;
    grown_ = false;
    parentId_ = 0;
    parentAxes_.clear();
    picture_.reset();
    colour_ = kAutomaticColour;
    ++revision_;
}

// Turns an axis argument into an index into axes_, or -1. Values 0 to n-1 are dimensions and n is
// the value axis; -1 to -3 count back from the last dimension. With two dimensions, -1 gives 1, -2
// gives 0 and -3 is refused.
int Matrix::resolveAxis(int axis) const {
    const int n = dimensions();
    if (axis < 0) {
        if (axis < -3 || n + axis < 0) return -1;
        return n + axis;
    }
    return axis <= n ? axis : -1;
}

std::size_t Matrix::vectorLength(int dim) const {
    const int d = resolveAxis(dim);
    if (d < 0 || d >= dimensions()) return 0;
    return sizes_[static_cast<std::size_t>(d)];
}

// Number of separate runs along `dim`: a 3 x 4 matrix has 3 along the last dimension and 4 along
// the first. The zero length test avoids a division by zero.
std::size_t Matrix::vectorCount(int dim) const {
    const std::size_t len = vectorLength(dim);
    return len ? count_ / len : 0;
}

// No bounds check here; callers compare the index with count_ first.
double Matrix::load(std::size_t i) const {
    switch (type_) {
    case ElementType::Byte:
        return static_cast<const std::uint8_t*>(data_)[i];
    case ElementType::Float:
        return static_cast<const float*>(data_)[i];
    case ElementType::Double:
        return static_cast<const double*>(data_)[i];
    }
    return 0;
}

void Matrix::store(std::size_t i, double v) {
    switch (type_) {
    case ElementType::Byte:
        // Goes through convertRun() to get the same rounding and clamping as a whole-vector write.
        convertRun(static_cast<std::uint8_t*>(data_) + i, &v, 1);
        break;
    case ElementType::Float:
        static_cast<float*>(data_)[i] = static_cast<float>(v);
        break;
    case ElementType::Double:
        static_cast<double*>(data_)[i] = v;
        break;
    }
}

// Raises the high-water mark used by trim(). In a 3 x 4 matrix flat index 7 lies in row 7 / 4 = 1,
// so rowsWritten_ becomes at least 2. It never lowers the mark.
void Matrix::noteRowWritten(std::size_t flat) {
    if (sizes_.empty() || sizes_[0] == 0 || count_ == 0) return;
    const std::size_t row = flat / (count_ / sizes_[0]);
    if (row + 1 > rowsWritten_) rowsWritten_ = row + 1;
}

bool Matrix::value(std::size_t index, double& out) const {
    if (index >= count_) return false;
    out = load(index);
    return true;
}

bool Matrix::setValue(std::size_t index, double v) {
    if (index >= count_) return false;
    store(index, v);
    noteRowWritten(index);
    ++revision_;
    return true;
}

// Gives a pointer to one run as type `as` without handing over ownership. It points either
// straight into the matrix or into scratch_, which the next converting or strided call overwrites,
// so a caller who needs two vectors at once must copy the first. This holds although the method is
// const.
bool Matrix::vector(std::size_t index, ElementType as, const void*& out, std::size_t& count, int dim) const {
    const int d = resolveAxis(dim);
    if (d < 0 || d >= dimensions()) return false;
    const std::size_t len = sizes_[static_cast<std::size_t>(d)];
    if (len == 0 || index >= count_ / len) return false;
    std::size_t start = 0, stride = 1;
    vectorGeometry(sizes_, d, index, start, stride);
    const std::size_t es = elementSize(type_);
    const char* base = static_cast<const char*>(data_) + start * es;
    count = len;
    // Contiguous and of the right type: no copy is made, and the pointer lasts as long as the data
    // block does.
    if (stride == 1 && as == type_) {
        out = base;
        return true;
    }
    scratch_.resize(len * elementSize(as));
    if (stride == 1) {
        // The branches below order the cases from one bulk conversion, through typed strided
        // loops, to a fallback that pays for both type switches on each element.
        convertAny(scratch_.data(), as, base, type_, len);
    } else if (as == type_ && type_ == ElementType::Float) {
        gather(reinterpret_cast<float*>(scratch_.data()), reinterpret_cast<const float*>(base), stride, len);
    } else if (as == ElementType::Double && type_ == ElementType::Float) {
        gather(reinterpret_cast<double*>(scratch_.data()), reinterpret_cast<const float*>(base), stride, len);
    } else if (as == type_ && type_ == ElementType::Double) {
        gather(reinterpret_cast<double*>(scratch_.data()), reinterpret_cast<const double*>(base), stride,
               len);
    } else {
        for (std::size_t k = 0; k < len; ++k)
            convertAny(scratch_.data() + k * elementSize(as), as, base + k * stride * es, type_, 1);
    }
    out = scratch_.data();
    return true;
}

// Writes `count` elements of type `as` from `src` into a run, beginning at its element `first`.
// Returns the number written, which is less than `count` when the run ends earlier, 0 when `first`
// lies past the end, and -1 for a bad axis, index or null source.
long Matrix::setVector(std::size_t index, const void* src, std::size_t count, std::size_t first,
                       ElementType as, int dim) {
    const int d = resolveAxis(dim);
    if (d < 0 || d >= dimensions() || !src) return -1;
    const std::size_t len = sizes_[static_cast<std::size_t>(d)];
    if (len == 0 || index >= count_ / len) return -1;
    if (first >= len) return 0;
    // Cannot wrap, because first < len was checked above. With len 10, first 8 and count 5 it
    // writes 2.
    const std::size_t n = std::min(count, len - first);
    std::size_t start = 0, stride = 1;
    vectorGeometry(sizes_, d, index, start, stride);
    const std::size_t es = elementSize(type_);
    char* base = static_cast<char*>(data_) + (start + first * stride) * es;
    if (stride == 1) {
        convertAny(base, type_, src, as, n);
    } else {
        const char* s = static_cast<const char*>(src);
        for (std::size_t k = 0; k < n; ++k)
            convertAny(base + k * stride * es, type_, s + k * elementSize(as), as, 1);
    }
    // A run along dimension 0 crosses rows and any other run stays in one. As the mark is a
    // maximum, noting both ends covers either case.
    if (n) {
        noteRowWritten(start + first * stride);
        noteRowWritten(start + (first + n - 1) * stride);
    }
    ++revision_;
    return static_cast<long>(n);
}

// Returns its own copy, so the result outlives later vector() calls. It is empty when the axis or
// index is bad.
std::vector<float> Matrix::vectorFloats(std::size_t index, int dim) const {
    const void* p = nullptr;
    std::size_t n = 0;
    if (!vector(index, ElementType::Float, p, n, dim)) return {};
    const float* f = static_cast<const float*>(p);
    return std::vector<float>(f, f + n);
}

const AxisDescription* Matrix::axis(int a, int variant) const {
    const int r = resolveAxis(a);
    if (r < 0 || variant < 0 || static_cast<std::size_t>(r) >= axes_.size()) return nullptr;
    const auto& v = axes_[static_cast<std::size_t>(r)].variants;
    if (static_cast<std::size_t>(variant) >= v.size()) return nullptr;
    return &v[static_cast<std::size_t>(variant)];
}

// Creates missing variants up to the requested one, below kMaxVariants. Growing the list may move
// it, so pointers from earlier axis() or editAxis() calls on this axis must not be kept. The
// revision rises here, before the caller has changed anything through the pointer.
AxisDescription* Matrix::editAxis(int a, int variant) {
    const int r = resolveAxis(a);
    if (r < 0 || variant < 0 || variant >= kMaxVariants || static_cast<std::size_t>(r) >= axes_.size())
        return nullptr;
    auto& v = axes_[static_cast<std::size_t>(r)].variants;
    if (static_cast<std::size_t>(variant) >= v.size()) v.resize(static_cast<std::size_t>(variant) + 1);
    ++revision_;
    return &v[static_cast<std::size_t>(variant)];
}

int Matrix::variantCount(int a) const {
    const int r = resolveAxis(a);
    if (r < 0 || static_cast<std::size_t>(r) >= axes_.size()) return 0;
    return static_cast<int>(axes_[static_cast<std::size_t>(r)].variants.size());
}

// Position of a point on an axis, taken from the table if there is one, else from the range, else
// the index itself. On the value axis `index` is a flat element index.
bool Matrix::axisValue(int a, std::size_t index, double& out, int variant) const {
    const int r = resolveAxis(a);
    const AxisDescription* d = axis(a, variant);
    if (!d) return false;
    if (r == dimensions()) { // the value axis: the value itself
        return value(index, out);
    }
    const std::size_t n = sizes_[static_cast<std::size_t>(r)];
    if (!d->values.empty()) {
        if (index >= d->values.size()) return false;
        out = d->values[index];
        return true;
    }
    if (index >= n) return false;
    if (d->hasRange) {
        // Spreads n points evenly with both ends included: first 100, last 200 and n = 5 put index
        // 1 at 125. A single point would divide by zero, so it takes `first`.
        out = n > 1
                  ? d->first + (d->last - d->first) * static_cast<double>(index) / static_cast<double>(n - 1)
                  : d->first;
    } else {
        out = static_cast<double>(index);
    }
    return true;
}

// Changes one point of an axis, or an element itself when the axis is the value axis.
bool Matrix::setAxisValue(int a, std::size_t index, double v, int variant) {
    const int r = resolveAxis(a);
    if (r < 0) return false;
    if (r == dimensions()) return setValue(index, v);
    const std::size_t n = sizes_[static_cast<std::size_t>(r)];
    if (index >= n) return false;
    // Called after the index check, so a refused index does not create a variant.
    AxisDescription* d = editAxis(a, variant);
    if (!d) return false;
    if (d->values.size() != n) {
        // Materialise the table from the current description before changing one point.
        std::vector<double> t(n);
        // Keeps the other points where they were. A range 0 to 10 over 3 points becomes 0, 5, 10
        // before one of them is replaced; a table that is too short is completed from the range or
        // the indexes.
        for (std::size_t i = 0; i < n; ++i) {
            double x = static_cast<double>(i);
            if (i < d->values.size())
                x = d->values[i];
            else if (d->hasRange)
                x = n > 1 ? d->first +
                                (d->last - d->first) * static_cast<double>(i) / static_cast<double>(n - 1)
                          : d->first;
            t[i] = x;
        }
        d->values = std::move(t);
    }
    d->values[index] = v;
    return true;
}

// For a dimension these are the end points in axis order, so `first` may be larger than `last`.
// For the value axis they are the smallest and largest finite values, found by a scan of all
// elements on each call.
bool Matrix::range(int a, double& first, double& last, int variant) const {
    const int r = resolveAxis(a);
    const AxisDescription* d = axis(a, variant);
    if (!d) return false;
    if (r == dimensions()) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        // Floats get their own loop, which spares the type switch that load() makes per element.
        if (type_ == ElementType::Float) {
            const float* f = floats();
            float flo = std::numeric_limits<float>::infinity(), fhi = -flo;
            for (std::size_t i = 0; i < count_; ++i) {
                const float v = f[i];
                if (std::isfinite(v)) {
                    flo = std::min(flo, v);
                    fhi = std::max(fhi, v);
                }
            }
            lo = flo;
            hi = fhi;
        } else {
            for (std::size_t i = 0; i < count_; ++i) {
                const double v = load(i);
                if (std::isfinite(v)) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
        // Still inverted means that no finite value was found, as in an empty or all-NaN matrix;
        // the result is then 0, 0.
        if (lo > hi) lo = hi = 0;
        first = lo;
        last = hi;
        return true;
    }
    const std::size_t n = sizes_[static_cast<std::size_t>(r)];
    if (!d->values.empty()) {
        first = d->values.front();
        last = d->values.back();
    } else if (d->hasRange) {
        first = d->first;
        last = d->last;
    } else {
        first = 0;
        last = n ? static_cast<double>(n - 1) : 0;
    }
    return true;
}

// On the value axis the pair is stored in the description, while range() goes on reporting the
// scanned data.
bool Matrix::setRange(int a, double first, double last, int variant) {
    const int r = resolveAxis(a);
    if (r < 0) return false;
    AxisDescription* d = editAxis(a, variant);
    if (!d) return false;
    d->first = first;
    d->last = last;
    d->hasRange = true;
    if (r < dimensions()) d->values.clear(); // a range replaces the table
    return true;
}

// Finds the point nearest to `position` and returns its index and its actual axis value. Positions
// beyond the ends give the end point. On a tie in a table the lower index wins, because a
// candidate must be strictly nearer to replace the best one.
bool Matrix::findIndex(int a, double position, std::size_t& index, double& axisValueOut, int variant) const {
    const int r = resolveAxis(a);
    if (r < 0 || r >= dimensions()) return false;
    const AxisDescription* d = axis(a, variant);
    if (!d) return false;
    const std::size_t n = sizes_[static_cast<std::size_t>(r)];
    if (n == 0) return false;
    if (!d->values.empty()) {
        const auto& t = d->values;
        std::size_t best = 0;
        double bestDist = std::numeric_limits<double>::infinity();
        const std::size_t m = std::min(n, t.size());
        // Tables are usually monotonic: binary search, then check the neighbours.
        const bool up = m < 2 || t[m - 1] >= t[0];
        // Binary search is valid just for a sorted table, so the order is checked on each call.
        // Equal neighbours are allowed.
        bool monotonic = true;
        for (std::size_t i = 1; i < m && monotonic; ++i)
            monotonic = up ? t[i] >= t[i - 1] : t[i] <= t[i - 1];
        if (monotonic && m > 8) {
            std::size_t lo = 0, hi = m;
            while (lo < hi) {
                std::size_t mid = (lo + hi) / 2;
                if (up ? t[mid] < position : t[mid] > position)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            // `lo` is the first entry at or past the position, so the nearest is that one or the
            // one before. For 0, 10, ... 80 and position 34, lo is 4 (40) and entry 3 (30) wins.
            // lo equals m when the position lies past the last entry, hence the bound m - 1.
            for (std::size_t i = lo > 0 ? lo - 1 : 0; i <= std::min(lo, m - 1); ++i) {
                double dist = std::fabs(t[i] - position);
                if (dist < bestDist) {
                    bestDist = dist;
                    best = i;
                }
            }
        } else {
            for (std::size_t i = 0; i < m; ++i) {
                double dist = std::fabs(t[i] - position);
                if (dist < bestDist) {
                    bestDist = dist;
                    best = i;
                }
            }
        }
        index = best;
        axisValueOut = t[best];
        return true;
    }
    double first = 0, last = static_cast<double>(n - 1);
    if (d->hasRange) {
        first = d->first;
        last = d->last;
    }
    // Inverts the even spacing of axisValue(): for 100 to 200 over 5 points, position 160 gives
    // 0.6 * 4 = 2.4, so index 2 at 150. A falling range works too, as both differences change
    // sign.
    double f =
        (n > 1 && last != first) ? (position - first) / (last - first) * static_cast<double>(n - 1) : 0.0;
    // Must come before the clamp and the cast, since NaN would pass the clamp and has no integer
    // value.
    if (!std::isfinite(f)) f = 0;
    f = std::clamp(std::nearbyint(f), 0.0, static_cast<double>(n - 1));
    index = static_cast<std::size_t>(f);
    axisValue(a, index, axisValueOut, variant);
    return true;
}

// Adds rows at the end of the first dimension, or removes them when `rows` is negative. A matrix
// without dimensions becomes one-dimensional with `rows` elements.
bool Matrix::grow(long rows) {
    if (sizes_.empty()) {
        if (rows <= 0) return false;
        const std::uint32_t s = static_cast<std::uint32_t>(rows);
        if (!setSize(std::span<const std::uint32_t>(&s, 1), type_, colour_)) return false;
        // Set after setSize(), which clears the flag.
        grown_ = true;
        return true;
    }
    std::size_t row = 1;
    for (std::size_t d = 1; d < sizes_.size(); ++d)
        row *= sizes_[d];
    // Removing rows changes just the counts and the tables of axis 0; the memory stays as spare
    // capacity for later growth.
    if (rows < 0) {
        const std::size_t remove = static_cast<std::size_t>(-rows);
        if (remove > sizes_[0]) return false;
        sizes_[0] -= static_cast<std::uint32_t>(remove);
        count_ = static_cast<std::size_t>(sizes_[0]) * row;
        rowsWritten_ = std::min<std::size_t>(rowsWritten_, sizes_[0]);
        auto& t = axes_[0].variants;
        for (auto& v : t)
            if (v.values.size() > sizes_[0]) v.values.resize(sizes_[0]);
        ++revision_;
        return true;
    }
    if (rows == 0) return true;
    // Added in 64 bits, because the sum may exceed the 32 bits of a stored size, which the next
    // check refuses.
    const std::uint64_t newRows = static_cast<std::uint64_t>(sizes_[0]) + static_cast<std::uint64_t>(rows);
    if (newRows > 0xFFFFFFFFull) return false;
    if (row != 0 && newRows > std::numeric_limits<std::size_t>::max() / elementSize(type_) / row)
        return false;
    const std::size_t need = static_cast<std::size_t>(newRows) * row;
    // Grows by at least half of the old capacity, so appending row by row does not copy the data
    // each time. With room for 100 elements, a need of 104 reserves 150.
    if (need > capacity_) {
        std::size_t cap = std::max(need, capacity_ + capacity_ / 2);
        if (!reallocate(cap, true)) return false;
    }
    // Clears the new rows, since neither realloc nor reused spare capacity gives zeros.
    std::memset(static_cast<char*>(data_) + count_ * elementSize(type_), 0,
                (need - count_) * elementSize(type_));
    count_ = need;
    sizes_[0] = static_cast<std::uint32_t>(newRows);
    // Tables continue with their last step: 1, 2, 4 grown by two rows becomes 1, 2, 4, 6, 8, and a
    // single entry continues in steps of 1. A range is not changed, so the same end points then
    // span more rows.
    for (auto& v : axes_[0].variants) {
        if (!v.values.empty()) {
            const double step = v.values.size() > 1 ? v.values.back() - v.values[v.values.size() - 2] : 1.0;
            while (v.values.size() < sizes_[0])
                v.values.push_back(v.values.back() + step);
        }
    }
    grown_ = true;
    ++revision_;
    return true;
}

// Cuts the rows after the last written one once growing has ended. With 100 rows and writes up to
// row 59, rowsWritten_ is 60 and 40 rows go. Unwritten rows before that mark stay. Without a
// grow() since the last trim() or setSize() nothing happens.
void Matrix::trim() {
    if (!grown_ || sizes_.empty()) return;
    const std::size_t keep = rowsWritten_;
    if (keep < sizes_[0]) grow(-static_cast<long>(sizes_[0] - keep));
    grown_ = false;
    ++revision_;
}

void Matrix::setParentLink(std::uint32_t parent, std::span<const std::int32_t> axes) {
    parentId_ = parent;
    parentAxes_.assign(axes.begin(), axes.end());
    ++revision_;
}

void Matrix::setPicture(std::optional<Picture> p) {
    picture_ = std::move(p);
    ++revision_;
}

// Compares values as bytes, so NaNs with equal bits match while 0.0 and -0.0 differ. Revision,
// capacity and the row marks do not count as content. The count_ test keeps memcmp away from null
// pointers of empty matrices.
bool Matrix::sameContent(const Matrix& o) const {
    return sizes_ == o.sizes_ && type_ == o.type_ && colour_ == o.colour_ && axes_ == o.axes_ &&
           parentId_ == o.parentId_ && parentAxes_ == o.parentAxes_ && picture_ == o.picture_ &&
           count_ == o.count_ && (count_ == 0 || std::memcmp(data_, o.data_, byteCount()) == 0);
}

} // namespace qor::data
