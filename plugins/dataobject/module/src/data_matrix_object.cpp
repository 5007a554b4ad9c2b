/*
 * Implements the kernel slots of a data object on top of the data::Matrix in m_. Callers pass
 * untyped pointers with an element code; single values go through double by way of readElement and
 * writeElement, while blocks skip that step when the code is already a storage type. Slots that
 * alter shape, axes or picture end in changed(), whereas writes of values or of the parent link
 * just call Touch(). Pointers handed out lead into m_ or into the buffers sizes_, blockScratch_
 * and axisScratch_, so they last only until a later call rewrites that memory.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "objects.h"
#include "qor/data/native_format.h"
#include "qor/os/archive.h"

namespace qor::dataobject {

namespace {
// Rounds before clamping, so 2.6 becomes 3, and for std::uint8_t 300 becomes 255 and -4 becomes 0.
// NaN is caught first because it has no integer value to convert to; it turns into 0.
template <class T> T clampTo(double v) {
    if (std::isnan(v)) return T{};
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::nearbyint(v), lo, hi));
}

// True when the code itself names a storage type, not merely one that elementTypeFromCode can map
// to a storage type. The block slots rely on this to exchange memory without converting it.
bool storageType(std::int32_t code, data::ElementType& t) {
    return data::elementTypeFromCode(code, t) && static_cast<std::int32_t>(t) == (code & 0xFF);
}

// Null keeps the old text; an empty string is a real value and replaces it.
std::string textOr(const char* s, const std::string& keep) {
    return s ? std::string(s) : keep;
}
} // namespace

// Only the low byte of the type is looked at, so a type that also carries an axis in its upper
// bits works too. On a null pointer or an unknown code the result is false and `out` stays
// untouched, so callers with an uninitialised variable must test the result first.
bool readElement(const void* p, std::int32_t type, double& out) {
    if (!p) return false;
    switch (type & 0xFF) {
    case ELEM_INT8:
        out = *static_cast<const std::int8_t*>(p);
        return true;
    case ELEM_UINT8:
        out = *static_cast<const std::uint8_t*>(p);
        return true;
    case ELEM_INT16:
        out = *static_cast<const std::int16_t*>(p);
        return true;
    case ELEM_UINT16:
        out = *static_cast<const std::uint16_t*>(p);
        return true;
    case ELEM_INT32:
        out = *static_cast<const std::int32_t*>(p);
        return true;
    case ELEM_UINT32:
        out = *static_cast<const std::uint32_t*>(p);
        return true;
    case ELEM_INT64:
        // A double holds integers exactly only up to 2^53; 2^53 + 1 arrives here as 2^53.
        out = static_cast<double>(*static_cast<const std::int64_t*>(p));
        return true;
    case ELEM_UINT64:
        out = static_cast<double>(*static_cast<const std::uint64_t*>(p));
        return true;
    case ELEM_FLOAT:
        out = *static_cast<const float*>(p);
        return true;
    case ELEM_DOUBLE:
        out = *static_cast<const double*>(p);
        return true;
    default:
        return false;
    }
}

// The counterpart of readElement: integer targets are rounded and limited by clampTo,
// floating-point targets take the value without rounding to a whole number. The caller must
// provide room for one element of the given type, as nothing here can check it.
bool writeElement(void* p, std::int32_t type, double v) {
    if (!p) return false;
    switch (type & 0xFF) {
    case ELEM_INT8:
        *static_cast<std::int8_t*>(p) = clampTo<std::int8_t>(v);
        return true;
    case ELEM_UINT8:
        *static_cast<std::uint8_t*>(p) = clampTo<std::uint8_t>(v);
        return true;
    case ELEM_INT16:
        *static_cast<std::int16_t*>(p) = clampTo<std::int16_t>(v);
        return true;
    case ELEM_UINT16:
        *static_cast<std::uint16_t*>(p) = clampTo<std::uint16_t>(v);
        return true;
    case ELEM_INT32:
        *static_cast<std::int32_t*>(p) = clampTo<std::int32_t>(v);
        return true;
    case ELEM_UINT32:
        *static_cast<std::uint32_t*>(p) = clampTo<std::uint32_t>(v);
        return true;
    case ELEM_INT64:
        *static_cast<std::int64_t*>(p) = clampTo<std::int64_t>(v);
        return true;
    case ELEM_UINT64:
        *static_cast<std::uint64_t*>(p) = clampTo<std::uint64_t>(v);
        return true;
    case ELEM_FLOAT:
        *static_cast<float*>(p) = static_cast<float>(v);
        return true;
    case ELEM_DOUBLE:
        *static_cast<double*>(p) = v;
        return true;
    default:
        return false;
    }
}

// Picks one of three storage types for a requested element code, so a matrix may report another
// type than the one asked for: a request for ELEM_INT32 is stored as doubles, and GetDimensions
// then returns the code of doubles.
data::ElementType storageFor(std::int32_t code) {
    switch (code & 0xFF) {
    case ELEM_UINT8:
        return data::ElementType::Byte;
    // A float has 24 significant bits and would already lose 16777217, so 32-bit and 64-bit
    // integers go into doubles.
    case ELEM_INT32:
    case ELEM_UINT32:
    case ELEM_INT64:
    case ELEM_UINT64:
    case ELEM_DOUBLE:
        return data::ElementType::Double;
    // ELEM_INT8 and the 16-bit integers fit a float exactly. Unknown codes also end here, so the
    // type alone does not make SetDimensions fail.
    default:
        return data::ElementType::Float;
    }
}

// Drops the converted axis tables along with marking the object as modified, because they are
// copies that no longer match. Any table pointer a caller got from GetAxis is invalid afterwards.
void DataMatrixObject::changed() {
    Touch();
    axisScratch_.clear();
}

// Hands serializeState one function that encodes m_ and one that restores it. Loading decodes into
// a separate matrix and moves it over m_ only on success, so unreadable bytes leave the current
// data in place.
HResult DataMatrixObject::Serialize(os::Archive* archive) {
    return serializeState(
        archive, [this] { return data::encodeMatrixState(m_); },
        [this](const std::string& bytes) {
            std::string error;
            data::Matrix loaded;
            if (!data::decodeMatrixState(bytes, loaded, error)) return false;
            m_ = std::move(loaded);
            changed();
            return true;
        });
}

HResult DataMatrixObject::Reset() {
    m_.clear();
    changed();
    return kOk;
}

HResult DataMatrixObject::SetDimensions(std::int32_t count, const std::int32_t* sizes, std::int32_t type,
                                        std::int32_t colour) {
    // Zero dimensions are allowed, and only then may `sizes` be null. The range check also has to
    // come before the vector is built, since a negative count would turn into a huge size.
    if (count < 0 || count > data::kMaxDimensions || (count > 0 && !sizes)) return kFail;
    std::vector<std::uint32_t> s(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        if (sizes[i] < 0) return kFail;
        s[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(sizes[i]);
    }
    // The colour travels as unsigned: -1 becomes 0xFFFFFFFF, and GetDimensions casts it back to a
    // signed number.
    if (!m_.setSize(s, storageFor(type), static_cast<std::uint32_t>(colour))) return kFail;
    changed();
    return kOk;
}

HResult DataMatrixObject::GetDimensions(std::int32_t* count, const std::int32_t** sizes, std::int32_t* type,
                                        Word, std::int32_t* colour) {
    // Signed copy of the sizes, rebuilt on every call; the pointer given out leads into it and not
    // into the matrix. The outputs are filled even when the result is kFail for an object without
    // dimensions.
    sizes_.assign(m_.sizes().begin(), m_.sizes().end());
    if (count) *count = m_.dimensions();
    if (sizes) *sizes = sizes_.data();
    if (type) *type = static_cast<std::int32_t>(m_.type());
    if (colour) *colour = static_cast<std::int32_t>(m_.colour());
    return m_.dimensions() > 0 ? kOk : kFail;
}

// The element passes through double and is then converted to the caller's type, so 2.6 read as
// ELEM_INT32 gives 3.
HResult DataMatrixObject::GetValue(std::int64_t index, void* value, std::int32_t type) {
    double v;
    if (index < 0 || !m_.value(static_cast<std::size_t>(index), v)) return kFail;
    return writeElement(value, type, v) ? kOk : kFail;
}

HResult DataMatrixObject::SetValue(std::int64_t index, const void* value, std::int32_t type) {
    double v;
    if (index < 0 || !readElement(value, type, v) || !m_.setValue(static_cast<std::size_t>(index), v))
        return kFail;
    // A value write alters no axis description, so Touch() is enough and the axis tables handed
    // out earlier stay valid.
    Touch();
    return kOk;
}

HResult DataMatrixObject::GetBlock(std::int64_t block, const void** values, std::int32_t* count,
                                   std::int32_t type) {
    if (block < 0) return kFail;
    // The second byte holds axis + 1 and the low byte the element code: 0x0108 is code 8 along
    // axis 0, while plain 0x08 gives -1.
    const int dim = ((type >> 8) & 0xFF) - 1; // -1: the last axis
    const std::int32_t code = type & 0xFF;
    data::ElementType et;
    const void* p = nullptr;
    std::size_t n = 0;
    // With a storage code the matrix supplies the pointer itself and nothing is converted in this
    // method.
    if (storageType(code, et)) {
        if (!m_.vector(static_cast<std::size_t>(block), et, p, n, dim)) return kFail;
    } else {
        // An unknown code has element size 0 and must be refused before it is used to size the
        // buffer.
        if (ElementSize(code) == 0) return kFail;
        if (!m_.vector(static_cast<std::size_t>(block), data::ElementType::Double, p, n, dim)) return kFail;
        // The run is fetched as doubles and converted into one buffer shared by all such reads, so
        // the next converted block overwrites this one. Callers that need two blocks at once must
        // copy the first.
        blockScratch_.resize(n * ElementSize(code));
        const double* d = static_cast<const double*>(p);
        for (std::size_t i = 0; i < n; ++i)
            writeElement(blockScratch_.data() + i * ElementSize(code), code, d[i]);
        p = blockScratch_.data();
    }
    if (values) *values = p;
    if (count) *count = static_cast<std::int32_t>(n);
    return kOk;
}

// Splits `type` as GetBlock does. Storage codes go straight to the matrix; other codes are first
// widened to a temporary array of doubles, which the matrix then stores in its own type. Only a
// negative result of setVector counts as failure, so fewer stored elements than `count` still give
// kOk.
HResult DataMatrixObject::SetBlock(std::int64_t block, const void* values, std::int32_t count,
                                   std::int32_t first, std::int32_t type) {
    if (block < 0 || count < 0 || first < 0 || (count > 0 && !values)) return kFail;
    const int dim = ((type >> 8) & 0xFF) - 1;
    const std::int32_t code = type & 0xFF;
    data::ElementType et;
    long stored;
    if (storageType(code, et)) {
        stored = m_.setVector(static_cast<std::size_t>(block), values, static_cast<std::size_t>(count),
                              static_cast<std::size_t>(first), et, dim);
    } else {
        if (ElementSize(code) == 0) return kFail;
        std::vector<double> d(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            readElement(static_cast<const std::uint8_t*>(values) +
                            static_cast<std::size_t>(i) * ElementSize(code),
                        code, d[static_cast<std::size_t>(i)]);
        stored = m_.setVector(static_cast<std::size_t>(block), d.data(), d.size(),
                              static_cast<std::size_t>(first), data::ElementType::Double, dim);
    }
    if (stored < 0) return kFail;
    Touch();
    return kOk;
}

HResult DataMatrixObject::GetAxis(std::int32_t axis, const void** values, std::int32_t* count,
                                  const char** title, const char** name, const char** unit,
                                  std::int32_t variant, std::int32_t type) {
    const data::AxisDescription* d = m_.axis(axis, variant);
    if (!d) return kFail;
    if (values || count) {
        const std::size_t n = d->values.size();
        const void* p = nullptr;
        if (n > 0) {
            const std::int32_t code = type & 0xFF;
            // An unknown type falls back to float here, where GetBlock would refuse it.
            const std::size_t es = ElementSize(code) ? ElementSize(code) : sizeof(float);
            // Each axis and variant has its own buffer, so reading a second axis leaves the first
            // table intact. The key uses the resolved axis, so two numbers for the same axis share
            // one buffer, and asking again with another type overwrites it.
            auto& buf = axisScratch_[{m_.resolveAxis(axis), variant}];
            buf.resize(n * es);
            for (std::size_t i = 0; i < n; ++i)
                writeElement(buf.data() + i * es, ElementSize(code) ? code : ELEM_FLOAT, d->values[i]);
            p = buf.data();
        }
        // An axis without a value table yields null and a count of 0, which tells the caller to
        // use its range.
        if (values) *values = p;
        if (count) *count = static_cast<std::int32_t>(n);
    }
    if (title) *title = d->title.c_str();
    if (name) *name = d->name.c_str();
    if (unit) *unit = d->unit.c_str();
    return kOk;
}

// Null texts keep what is there, and the value table is replaced only when `values` is given with
// a positive count.
HResult DataMatrixObject::SetAxis(std::int32_t axis, const void* values, std::int32_t count,
                                  const char* title, const char* name, const char* unit, std::int32_t variant,
                                  std::int32_t type) {
    const int r = m_.resolveAxis(axis);
    if (r < 0 || count < 0) return kFail;
    data::AxisDescription* d = m_.editAxis(axis, variant);
    if (!d) return kFail;
    d->title = textOr(title, d->title);
    d->name = textOr(name, d->name);
    d->unit = textOr(unit, d->unit);
    if (values && count > 0) {
        const std::int32_t code = type & 0xFF;
        if (ElementSize(code) == 0) return kFail;
        std::size_t n = static_cast<std::size_t>(count);
        // A table for a dimension is cut to that dimension's size: 1024 values for 1000 points
        // store the first 1000. The value axis, numbered after the last dimension, has no such
        // limit.
        if (r < m_.dimensions()) n = std::min<std::size_t>(n, m_.size(r));
        std::vector<double> t(n);
        for (std::size_t i = 0; i < n; ++i)
            readElement(static_cast<const std::uint8_t*>(values) + i * ElementSize(code), code, t[i]);
        d->values = std::move(t);
    }
    changed();
    return kOk;
}

HResult DataMatrixObject::GetAxisValue(std::int32_t axis, std::int64_t index, void* value,
                                       std::int32_t variant, std::int32_t type) {
    double v;
    if (index < 0 || !m_.axisValue(axis, static_cast<std::size_t>(index), v, variant)) return kFail;
    return writeElement(value, type, v) ? kOk : kFail;
}

HResult DataMatrixObject::SetAxisValue(std::int32_t axis, std::int64_t index, const void* value,
                                       std::int32_t variant, std::int32_t type) {
    double v;
    if (index < 0 || !readElement(value, type, v) ||
        !m_.setAxisValue(axis, static_cast<std::size_t>(index), v, variant))
        return kFail;
    // The tables handed out by GetAxis are copies, so editing even one position must discard them.
    changed();
    return kOk;
}

HResult DataMatrixObject::GetAxisRange(std::int32_t axis, void* first, void* last, std::int32_t variant,
                                       std::int32_t type) {
    double a, b;
    if (!m_.range(axis, a, b, variant)) return kFail;
    // Either end may be left out by passing null; integer types receive the rounded position.
    if (first) writeElement(first, type, a);
    if (last) writeElement(last, type, b);
    return kOk;
}

HResult DataMatrixObject::SetAxisRange(std::int32_t axis, const void* first, const void* last,
                                       std::int32_t variant, std::int32_t type) {
    double a, b;
    const data::AxisDescription* cur = m_.axis(axis, variant);
    // Both ends start from the current range, so a null argument keeps its end: with 0 to 10 and
    // only `last` = 20 the new range is 0 to 20. If the variant does not exist yet, the end left
    // out becomes 0.
    double ca = 0, cb = 0;
    if (cur) m_.range(axis, ca, cb, variant);
    a = ca;
    b = cb;
    // Both inputs are read before the matrix is touched, so a bad type leaves the old range.
    if (first && !readElement(first, type, a)) return kFail;
    if (last && !readElement(last, type, b)) return kFail;
    if (!m_.setRange(axis, a, b, variant)) return kFail;
    changed();
    return kOk;
}

// `type` applies to the position passed in as well as to both values returned, so an integer type
// rounds the axis position found.
HResult DataMatrixObject::FindAxisIndex(std::int32_t axis, std::int32_t* index, const void* position,
                                        void* axisValue, void* dataValue, Word, std::int32_t type) {
    double pos;
    if (!readElement(position, type, pos)) return kFail;
    std::size_t i = 0;
    double at = 0;
    if (!m_.findIndex(axis, pos, i, at)) return kFail;
    if (index) *index = static_cast<std::int32_t>(i);
    if (axisValue) writeElement(axisValue, type, at);
    if (dataValue) {
        // the value of block 0 at that index along the axis
        const int r = m_.resolveAxis(axis);
        // The stride is the product of the sizes after this axis, as the last dimension is
        // contiguous. For sizes 4 x 5 x 6, index 2 on axis 1 has stride 6 and lies at flat element
        // 12; all other indexes are 0.
        std::size_t stride = 1;
        for (int d = m_.dimensions() - 1; d > r; --d)
            stride *= m_.size(d);
        double v = 0;
        m_.value(i * stride, v);
        writeElement(dataValue, type, v);
    }
    return kOk;
}

// Does the same work as Control with DATA_END_RUN.
HResult DataMatrixObject::Finish() {
    m_.trim();
    changed();
    return kOk;
}

// The sign of `rows` is left to the matrix to interpret; a refused change reports kFail without
// marking the object as modified.
HResult DataMatrixObject::Grow(std::int32_t rows) {
    if (!m_.grow(rows)) return kFail;
    changed();
    return kOk;
}

HResult DataMatrixObject::GetParentLink(std::int32_t* parentId, const std::int32_t** axisMap,
                                        std::int32_t* count) {
    if (parentId) *parentId = static_cast<std::int32_t>(m_.parentId());
    // The map belongs to the matrix, so the pointer must not be kept across a later SetParentLink.
    if (axisMap) *axisMap = m_.parentAxes().empty() ? nullptr : m_.parentAxes().data();
    if (count) *count = static_cast<std::int32_t>(m_.parentAxes().size());
    return kOk;
}

HResult DataMatrixObject::SetParentLink(std::int32_t parentId, const std::int32_t* axisMap,
                                        std::int32_t count) {
    // A null map is accepted with a count of 0, which makes an empty span.
    if (count < 0 || (count > 0 && !axisMap)) return kFail;
    m_.setParentLink(static_cast<std::uint32_t>(parentId),
                     std::span<const std::int32_t>(axisMap, static_cast<std::size_t>(count)));
    Touch();
    return kOk;
}

HResult DataMatrixObject::Control(std::int32_t code, void* a, void*) {
    switch (code) {
    case DATA_END_RUN:
        m_.trim();
        changed();
        return kOk;
    case DATA_LINES_FOLLOW:
        return kOk;
    // The pixel pointer is borrowed from the stored picture and must not be used after the picture
    // is replaced or removed. With a null `a` the call just tells whether a picture exists.
    case DATA_GET_PICTURE: {
        const auto& p = m_.picture();
        if (!p) return kFail;
        if (auto* out = static_cast<DataPicture*>(a)) {
            out->width = static_cast<std::int32_t>(p->width);
            out->height = static_cast<std::int32_t>(p->height);
            out->rgb = p->rgb.data();
        }
        return kOk;
    }
    case DATA_SET_PICTURE: {
        const auto* in = static_cast<const DataPicture*>(a);
        if (!in) {
            m_.setPicture(std::nullopt);
        } else {
            // The limit of 16384 per side keeps the copy below at 16384 * 16384 * 3 = 805306368
            // bytes at most. A refused picture leaves the attached one in place.
            if (in->width <= 0 || in->height <= 0 || !in->rgb || in->width > 16384 || in->height > 16384)
                return kFail;
            data::Picture p;
            p.width = static_cast<std::uint32_t>(in->width);
            p.height = static_cast<std::uint32_t>(in->height);
            // The pixels are copied, so the caller may release its own buffer after the call.
            p.rgb.assign(in->rgb, in->rgb + static_cast<std::size_t>(in->width) *
                                                static_cast<std::size_t>(in->height) * 3);
            m_.setPicture(std::move(p));
        }
        changed();
        return kOk;
    }
    // Recomputes nothing itself; it marks the object as modified and drops the converted axis
    // tables.
    case DATA_REFRESH:
        changed();
        return kOk;
    default:
        return kFail;
    }
}

} // namespace qor::dataobject
