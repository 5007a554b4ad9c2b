/*
 * Stores a multi-dimensional block of numbers as raw bytes and serves it as single elements,
 * arrays, binned regions or new objects. A successful initialize fixes the format, shape and
 * buffer that the other methods work from, with the first dimension varying fastest in memory.
 * Element access turns 1-based coordinates into a flat index and then converts through double,
 * while array access hands over or copies the bytes directly. In stacked mode with more than one
 * accumulation the last dimension counts frames, and code that needs the shape of one frame strips
 * it first. Axes are made on first request and then kept, and changes to the stored values clear
 * statsValid_.
 */
#include "qor/data/data_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "element.h"

namespace qor::data {

using detail::load;
using detail::store;
using detail::withType;

namespace {
constexpr std::size_t kMaxElements = std::size_t(1) << 31; // 2^31 elements at most
// Shared by all objects in the process; while it is null, the units text of an axis reads as an
// empty string.
DataObject::UnitsNamer g_unitsNamer = nullptr;
AxisFactory& defaultAxisFactory() {
    // A function-local static is built on first use, so the factory can be set or read during
    // static initialization elsewhere.
    static AxisFactory f;
    return f;
}
} // namespace

// ---- arrays and formats ----------------------------------------------------------------

std::size_t bytesForFormat(DataFormat f) {
    switch (f) {
    case DataFormat::Int8:
        return 1;
    case DataFormat::UInt:
    case DataFormat::Int32:
    case DataFormat::UInt32:
    case DataFormat::Float:
        return 4;
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return 2;
    // LongDouble takes 8 bytes, the same as Double, so the two share a layout in the buffer.
    case DataFormat::Double:
    case DataFormat::LongDouble:
        return 8;
    // Zero marks a format without a storage size; valueAt and storeAt test for it before touching
    // the buffer.
    default:
        return 0;
    }
}

// Gives the element type under which a buffer is exported. Empty means that the format has no
// array form, and the array readers turn that into kFail.
VType arrayTypeForFormat(DataFormat f) {
    switch (f) {
    case DataFormat::Int8:
        return VType::UI1;
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return VType::UI2;
    case DataFormat::Int32:
    case DataFormat::UInt32:
        return VType::I4;
    case DataFormat::Float:
        return VType::R4;
    case DataFormat::Double:
        return VType::R8;
    default:
        return VType::Empty;
    }
}

// Not an exact inverse of arrayTypeForFormat: UInt16 exports as UI2, and UI2 maps back to Int16,
// so the signedness of a format does not survive the round trip.
DataFormat formatForArrayType(VType t) {
    switch (t) {
    case VType::I2:
    case VType::UI2:
        return DataFormat::Int16;
    case VType::I4:
        return DataFormat::Int32;
    case VType::R4:
        return DataFormat::Float;
    case VType::R8:
        return DataFormat::Double;
    case VType::UI1:
        return DataFormat::Int8;
    default:
        return DataFormat::Undefined;
    }
}

std::size_t bytesForVType(VType t) {
    switch (t) {
    case VType::I1:
    case VType::UI1:
        return 1;
    case VType::I2:
    case VType::UI2:
    // An automation boolean is 16 bits wide, unlike a C++ bool.
    case VType::Bool:
        return 2;
    case VType::I4:
    case VType::UI4:
    case VType::Int:
    case VType::UInt:
    case VType::R4:
        return 4;
    case VType::R8:
    case VType::I8:
    case VType::UI8:
        return 8;
    default:
        return 0;
    }
}

std::size_t NdArray::count() const {
    // Types without a fixed width report 0 bytes, so the test below also keeps the division from
    // dividing by zero.
    std::size_t n = bytesForVType(elemType);
    return n ? bytes.size() / n : 0;
}

double NdArray::at(std::size_t i) const {
    // The index is not checked here, so callers keep i below count().
    const std::byte* p = bytes.data();
    switch (elemType) {
    case VType::I1:
        return load<std::int8_t>(p, i);
    case VType::UI1:
        return load<std::uint8_t>(p, i);
    case VType::I2:
        return load<std::int16_t>(p, i);
    case VType::UI2:
        return load<std::uint16_t>(p, i);
    case VType::I4:
    case VType::Int:
        return load<std::int32_t>(p, i);
    case VType::UI4:
    case VType::UInt:
        return load<std::uint32_t>(p, i);
    case VType::R4:
        return load<float>(p, i);
    case VType::R8:
        return load<double>(p, i);
    case VType::I8:
        // A double holds integers exactly only up to 2^53, so larger 64-bit values are rounded.
        return double(load<std::int64_t>(p, i));
    case VType::UI8:
        return double(load<std::uint64_t>(p, i));
    default:
        return 0;
    }
}

// Builds a one-dimensional array by converting each double to the requested element type. Callers
// with a multi-dimensional result replace dims afterwards, as getSubRegionAsArray does.
NdArray NdArray::fromDoubles(VType type, const std::vector<double>& v) {
    NdArray a;
    a.elemType = type;
    a.dims = {std::int32_t(v.size())};
    a.bytes.resize(v.size() * bytesForVType(type));
    // The argument is only a type tag: its value is ignored and its type selects the conversion
    // and the element stride.
    auto put = [&](auto tag) {
        using T = decltype(tag);
        for (std::size_t i = 0; i < v.size(); ++i) {
            T x = store<T>(v[i]);
            // Copying through memcpy avoids forming a T pointer into a byte buffer, which would
            // break the aliasing rules.
            std::memcpy(a.bytes.data() + i * sizeof(T), &x, sizeof(T));
        }
    };
    switch (type) {
    case VType::UI1:
        put(std::uint8_t{});
        break;
    case VType::I2:
        put(std::int16_t{});
        break;
    case VType::UI2:
        put(std::uint16_t{});
        break;
    case VType::I4:
        put(std::int32_t{});
        break;
    case VType::UI4:
        put(std::uint32_t{});
        break;
    case VType::R4:
        put(float{});
        break;
    case VType::R8:
        put(double{});
        break;
    default:
        a.bytes.clear();
        break;
    }
    return a;
}

// ---- life and shape --------------------------------------------------------------------

DataObject::DataObject() = default;
DataObject::~DataObject() = default;

void DataObject::setUnitsNamer(UnitsNamer n) {
    g_unitsNamer = n;
}
void DataObject::setDefaultAxisFactory(AxisFactory f) {
    defaultAxisFactory() = std::move(f);
}

// Sets up a zero-filled buffer for the given shape. All checks and the allocation work on locals,
// so a returned error leaves the object as it was. The caller passes the dimensions of one frame,
// since the frame dimension is added here.
HResult DataObject::initialize(DataFormat format, std::span<const std::int32_t> dims,
                               std::optional<std::int32_t> accumMode,
                               std::optional<std::int32_t> numAccumulations) {
    if (dims.empty() || !isValidFormat(std::int32_t(format))) return kInvalidArg;
    std::int32_t mode = appendMode_, acc = numAccumulations_;
    // The two optional values count only as a pair; if one is missing, the object keeps both of
    // its current settings.
    if (accumMode && numAccumulations) {
        mode = *accumMode;
        acc = *numAccumulations;
    }
    std::vector<std::int32_t> newDims(dims.begin(), dims.end());
    // For example, dims {100} in stacked mode with 3 accumulations become {100, 3}, which is 300
    // elements.
    if (mode == std::int32_t(AppendMode::Stacked) && acc > 1) newDims.push_back(acc);
    std::size_t count = 1;
    for (auto d : newDims) {
        if (d < 1) return kInvalidArg;
        count *= std::size_t(d);
        // Testing after each factor keeps the product from overflowing: before a multiplication
        // count is at most 2^31 and d is below 2^31, so the result stays under 2^62 in a 64-bit
        // size.
        if (count > kMaxElements) return kOutOfMemory;
    }
    std::vector<std::byte> buf;
    try {
        buf.assign(count * bytesForFormat(format), std::byte{0});
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    // Cached axes were built for the old lengths and offsets, so they must go before the new shape
    // is used.
    axes_.clear();
    appendMode_ = mode;
    numAccumulations_ = acc;
    format_ = format;
    dims_ = std::move(newDims);
    offsets_.assign(dims_.size(), 0);
    // In Replace mode the append position starts at the full extent; the other modes start at zero
    // in every dimension.
    appendPos_ =
        mode == std::int32_t(AppendMode::Replace) ? dims_ : std::vector<std::int32_t>(dims_.size(), 0);
    buffer_ = std::move(buf);
    count_ = count;
    elemSize_ = bytesForFormat(format);
    statsValid_ = false;
    return kOk;
}

// Zeroes the values but keeps the format, dimensions and allocation, so the object can be filled
// again without another initialize.
void DataObject::clear() {
    axes_.clear();
    std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    statsValid_ = false;
    currentPoint_ = 0;
    flippedX_ = false;
}

HResult DataObject::getDimension(std::int32_t which, std::int32_t& out) const {
    // Dimension numbers start at 1, so 1 refers to dims_[0]. On an uninitialized object every
    // number is rejected.
    if (which < 1 || which > numDims()) return kInvalidArg;
    out = dims_[which - 1];
    return kOk;
}

HResult DataObject::getOffset(std::int32_t which, std::int32_t& out) const {
    if (which < 1 || which > numDims()) return kInvalidArg;
    out = offsets_[which - 1];
    return kOk;
}

HResult DataObject::setOffset(std::int32_t which, std::int32_t value) {
    if (which < 1 || which > numDims()) return kInvalidArg;
    offsets_[which - 1] = value;
    return kOk;
}

// Maps 1-based coordinates to a 0-based element index, or to nothing if the number of coordinates
// or one of them does not fit. With dims {4, 3}, coordinates {2, 3} give 1 * 1 + 2 * 4 = 9.
std::optional<std::size_t> DataObject::flatIndex(std::span<const std::int32_t> coords) const {
    if (coords.size() != dims_.size()) return std::nullopt;
    std::size_t index = 0, stride = 1;
    for (std::size_t d = 0; d < dims_.size(); ++d) {
        if (coords[d] < 1 || coords[d] > dims_[d]) return std::nullopt;
        index += std::size_t(coords[d] - 1) * stride;
        stride *= std::size_t(dims_[d]);
    }
    return index;
}

bool DataObject::stacked() const {
    // The mode alone is not enough: with one accumulation initialize adds no frame dimension, and
    // then the last dimension belongs to the data itself.
    return appendMode_ == std::int32_t(AppendMode::Stacked) && numAccumulations_ > 1 && dims_.size() >= 2 &&
           dims_.back() == numAccumulations_;
}

std::vector<std::int32_t> DataObject::baseDims() const {
    // The result is in the form initialize expects, so passing it back with the same mode and
    // count rebuilds the full shape.
    std::vector<std::int32_t> d = dims_;
    if (stacked()) d.pop_back();
    return d;
}

std::size_t DataObject::frameSize() const {
    std::size_t n = 1;
    for (auto d : baseDims())
        n *= std::size_t(d);
    return n;
}

void DataObject::setFull() {
    appendPos_ = dims_;
    if (!dims_.empty()) currentPoint_ = dims_[0];
}

// ---- elements ----------------------------------------------------------------------------

double DataObject::valueAt(std::size_t i) const {
    // Reading outside the buffer yields 0 instead of an error, so callers that must report a bad
    // position check it beforehand.
    if (i >= count_ || elemSize_ == 0) return 0;
    return withType(format_, [&](auto tag) -> double {
        using T = decltype(tag);
        return double(detail::load<T>(buffer_.data(), i));
    });
}

void DataObject::storeAt(std::size_t i, double v) {
    // A write outside the buffer is dropped without notice; setElement relies on flatIndex to
    // reject such positions first.
    if (i >= count_ || elemSize_ == 0) return;
    withType(format_, [&](auto tag) {
        using T = decltype(tag);
        T x = store<T>(v);
        std::memcpy(buffer_.data() + i * sizeof(T), &x, sizeof(T));
    });
    statsValid_ = false;
}

// Reads one element and picks the variant type for it. The 16-bit formats are widened to I4, so
// UInt16 values above 32767 stay positive.
HResult DataObject::getElement(std::span<const std::int32_t> coords, Value& out) const {
    // Reset before the coordinate check, so a failed call leaves an empty value and not a stale
    // one.
    out = Value{};
    auto idx = flatIndex(coords);
    if (!idx) return kInvalidArg;
    double v = valueAt(*idx);
    switch (format_) {
    case DataFormat::Int8:
        out = Value{VType::UI1, v, {}};
        break;
    case DataFormat::Float:
        out = Value{VType::R4, v, {}};
        break;
    case DataFormat::Double:
    case DataFormat::LongDouble:
        out = Value{VType::R8, v, {}};
        break;
    case DataFormat::Int16:
    case DataFormat::UInt16:
    case DataFormat::Int32:
        out = Value{VType::I4, v, {}};
        break;
    case DataFormat::UInt:
    case DataFormat::UInt32:
        // Unsigned 32-bit values travel as the bits of a VT_I4.
        out = Value{VType::I4, double(std::int32_t(std::uint32_t(v))), {}};
        break;
    default:
        break;
    }
    return kOk;
}

HResult DataObject::setElement(std::span<const std::int32_t> coords, const Value& v) {
    auto idx = flatIndex(coords);
    if (!idx) return kInvalidArg;
    VType target = VType::R8;
    switch (format_) {
    case DataFormat::Int8:
        target = VType::UI1;
        break;
    case DataFormat::Int16:
    case DataFormat::UInt16:
        target = VType::UI2;
        break;
    case DataFormat::Int32:
        target = VType::I4;
        break;
    case DataFormat::UInt:
    case DataFormat::UInt32:
        target = VType::UI4;
        break;
    case DataFormat::Float:
        target = VType::R4;
        break;
    case DataFormat::Double:
    case DataFormat::LongDouble:
        target = VType::R8;
        break;
    default:
        return kFail;
    }
    // Conversion goes into a temporary, so a value that cannot be converted leaves the element
    // unchanged.
    Value c;
    HResult hr = changeType(v, target, c);
    // A negative I4 may be an unsigned value in signed form, as getElement returns it. If the
    // normal conversion fails, its bits are taken over: -1 becomes 4294967295.
    if (failed(hr) && target == VType::UI4 && v.type == VType::I4) {
        c = Value{VType::UI4, double(std::uint32_t(std::int32_t(v.num))), {}}; // bits of a VT_I4
        hr = kOk;
    }
    if (failed(hr)) return hr;
    storeAt(*idx, c.num);
    return kOk;
}

HResult DataObject::getRawData(NdArray& out) const {
    VType t = arrayTypeForFormat(format_);
    if (t == VType::Empty || count_ == 0) return kFail;
    out.elemType = t;
    // The copy is flat: the dimensions are dropped and only the total number of elements is given.
    out.dims = {std::int32_t(count_)};
    out.bytes = buffer_;
    return kOk;
}

// Replaces the whole content from a flat array while keeping the current format and shape. The
// element width and count must match exactly, because the bytes are taken over without conversion.
HResult DataObject::setRawData(const NdArray& in) {
    if (in.dims.size() != 1 || count_ == 0) return kInvalidArg;
    bool ok = false;
    switch (format_) {
    case DataFormat::Int8:
        // Signed and unsigned arrays of equal width are both accepted; the bits are then read
        // according to format_.
        ok = in.elemType == VType::UI1 || in.elemType == VType::I1;
        break;
    case DataFormat::Int16:
    case DataFormat::UInt16:
        ok = in.elemType == VType::UI2 || in.elemType == VType::I2;
        break;
    case DataFormat::UInt:
    case DataFormat::Int32:
    case DataFormat::UInt32:
        ok = in.elemType == VType::I4 || in.elemType == VType::UI4 || in.elemType == VType::Int ||
             in.elemType == VType::UInt;
        break;
    case DataFormat::Float:
        ok = in.elemType == VType::R4;
        break;
    case DataFormat::Double:
    case DataFormat::LongDouble:
        ok = in.elemType == VType::R8;
        break;
    default:
        break;
    }
    if (!ok || bytesForVType(in.elemType) != elemSize_ || std::size_t(in.dims[0]) != count_ ||
        in.bytes.size() != buffer_.size())
        return kInvalidArg;
    buffer_ = in.bytes;
    // Every element has now been supplied, so the append position moves to the end.
    setFull();
    rangeEnd_ = count_;
    statsValid_ = false;
    return kOk;
}

// Describes the whole buffer or one frame without copying. The view points into buffer_, so it
// must not be used after the object is destroyed or its buffer is replaced, for instance by
// initialize or convertToDouble.
HResult DataObject::dataArrayView(ArrayView& out, std::optional<std::int32_t> accumulation) const {
    VType t = arrayTypeForFormat(format_);
    if (t == VType::Empty || count_ == 0) return kFail;
    std::int32_t acc = accumulation.value_or(0);
    // An accumulation of 0 or none means the whole buffer. So does averaging mode, where there are
    // no separate frames, and so does accumulation 1 when the data is one-dimensional or has a
    // single accumulation.
    bool slice = accumulation && acc != 0 && appendMode_ != std::int32_t(AppendMode::Avg) &&
                 !(acc == 1 && numDims() == 1) && !(acc == 1 && numAccumulations_ == 1);
    out.elemType = t;
    if (!slice) {
        out.dims = dims_;
        out.bytes = buffer_.data();
        out.size = buffer_.size();
        return kOk;
    }
    if (numDims() < 2) return kInvalidArg; // no dimension to take a slice of
    if (acc < 1 || acc > dims_.back()) return kInvalidArg;
    out.dims.assign(dims_.begin(), dims_.end() - 1);
    std::size_t frame = 1;
    for (auto d : out.dims)
        frame *= std::size_t(d);
    // Frames lie one after another. With dims {100, 3} of Float, accumulation 2 starts at 1 * 100
    // * 4 = byte 400 and is 400 bytes long.
    out.bytes = buffer_.data() + std::size_t(acc - 1) * frame * elemSize_;
    out.size = frame * elemSize_;
    return kOk;
}

HResult DataObject::getDataAsArray(NdArray& out, std::optional<std::int32_t> accumulation) const {
    ArrayView v;
    HResult hr = dataArrayView(v, accumulation);
    if (failed(hr)) return hr;
    out.elemType = v.elemType;
    out.dims = std::move(v.dims);
    // The bytes are copied, so the result stays valid independently of this object, unlike the
    // view it is made from.
    out.bytes.assign(v.bytes, v.bytes + v.size);
    return kOk;
}

HResult DataObject::getDataBinned(std::int32_t xBin, std::int32_t yBin, NdArray& out) const {
    VType t = arrayTypeForFormat(format_);
    if (t == VType::Empty || count_ == 0) return kFail;
    if (xBin < 1 || yBin < 1) return kInvalidArg;
    std::vector<double> sums;
    // A stack of spectra keeps one frame per row: binning works on the first frame, and its
    // rows (the frames) are never summed into one another.
    const std::int32_t dimensions = std::int32_t(baseDims().size());
    if (stacked() && dimensions == 1 && yBin > 1) return kInvalidArg;
    // Nothing needs summing, so the bytes are copied as they are; asking for accumulation 1 picks
    // the first frame of a stack.
    if (dimensions == 1 && xBin == 1) return getDataAsArray(out, 1);
    if (dimensions == 1) {
        // Columns that do not fill a bin are left out: 10 columns with xBin 3 give 3 sums, and
        // column 10 is dropped.
        std::size_t n = std::size_t(dims_[0] / xBin);
        sums.assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t m = 0; m < std::size_t(xBin); ++m)
                sums[j] += valueAt(j * xBin + m);
    } else if (dimensions == 2 && !stacked() && xBin == 1) {
        if (yBin > dims_[1]) return kInvalidArg;
        sums.assign(std::size_t(dims_[0]), 0.0);
        for (std::size_t r = 0; r < std::size_t(yBin); ++r)
            for (std::size_t x = 0; x < sums.size(); ++x)
                sums[x] += valueAt(x + std::size_t(dims_[0]) * r);
    } else {
        return kInvalidArg;
    }
    // Sums are gathered as doubles and converted back to the element type of the source only here.
    out = NdArray::fromDoubles(t, sums);
    return kOk;
}

// Sums xBin by yBin blocks of a rectangle. Start positions are 1-based and sizes count source
// pixels. An accumulation of -1 takes all frames; otherwise a single frame is chosen by its
// 1-based number.
HResult DataObject::getSubRegionAsArray(std::int32_t xStart, std::int32_t xSize, std::int32_t yStart,
                                        std::int32_t ySize, std::int32_t xBin, std::int32_t yBin,
                                        std::optional<std::int32_t> accumulation, NdArray& out) const {
    VType t = arrayTypeForFormat(format_);
    if (t == VType::Empty || count_ == 0) return kFail;
    std::int32_t frames = stacked() ? numAccumulations_ : 1;
    if (!accumulation) return kInvalidArg;
    std::int32_t acc = *accumulation;
    if (!(acc == -1 || (acc >= 1 && acc <= std::min(frames, numAccumulations_)))) return kInvalidArg;
    if (xStart < 1 || yStart < 1 || xBin < 1 || xSize < xBin || yBin < 1 || ySize < yBin) return kInvalidArg;
    // Partial bins at the far edge are dropped, so xSize 7 with xBin 2 gives 3 columns.
    std::int64_t outX = xSize / xBin, outY = ySize / yBin;
    // The inclusive ends are computed in 64 bits, because a large start plus a large size could
    // overflow 32 bits and pass the range checks.
    std::int64_t xEnd = std::int64_t(xStart) + xSize - 1, yEnd = std::int64_t(yStart) + ySize - 1;
    std::vector<std::int32_t> shape;
    std::int32_t rows = 1; // rows of one frame of the source
    std::int32_t outFrames = acc == -1 ? frames : 1;
    if (numDims() == 1) {
        if (yStart != 1 || xEnd > dims_[0] || yEnd > 1) return kInvalidArg;
        outY = 1;
        shape = {std::int32_t(outX)};
    } else if (numDims() == 2 && frames == 1) {
        if (xEnd > dims_[0] || yEnd > dims_[1]) return kInvalidArg;
        rows = dims_[1];
        shape = {std::int32_t(outX), std::int32_t(outY)};
    } else if (numDims() == 2) {
        // Stacked spectra: one row per frame; binning rows would mix frames.
        if (yStart != 1 || yEnd > 1 || xEnd > dims_[0]) return kInvalidArg;
        outY = 1;
        shape = {std::int32_t(outX)};
        if (acc == -1) shape.push_back(frames);
    } else if (numDims() == 3) {
        if (xEnd > dims_[0] || yEnd > dims_[1]) return kInvalidArg;
        rows = dims_[1];
        frames = dims_[2];
        // Recomputed because a three-dimensional block that is not stacked entered this branch
        // with a frame count of 1, while its third dimension gives the real number of planes.
        outFrames = acc == -1 ? frames : 1;
        if (acc != -1 && acc > frames) return kInvalidArg;
        shape = {std::int32_t(outX), std::int32_t(outY)};
        if (acc == -1) shape.push_back(frames);
    } else {
        return kInvalidArg;
    }
    if (outX * outY == 0) return kInvalidArg;
    std::size_t frame = std::size_t(dims_[0]) * std::size_t(rows);
    std::vector<double> sums(std::size_t(outX * outY * outFrames), 0.0);
    for (std::int32_t f = 0; f < outFrames; ++f) {
        // For a stack of spectra rows is 1, so a frame is one row and this offset selects it.
        std::size_t base = std::size_t(acc == -1 ? f : acc - 1) * frame;
        for (std::int64_t d = 0; d < outY; ++d)
            for (std::int64_t k = 0; k < outX; ++k) {
                double s = 0;
                for (std::int32_t l = 0; l < yBin; ++l)
                    for (std::int32_t m = 0; m < xBin; ++m) {
                        // With xStart 3 and xBin 2, output column k = 1 sums the 0-based source
                        // columns 4 and 5.
                        std::size_t col = std::size_t(k * xBin + xStart - 1 + m);
                        std::size_t row = std::size_t(d * yBin + yStart - 1 + l);
                        s += valueAt(base + row * std::size_t(dims_[0]) + col);
                    }
                sums[std::size_t(f) * std::size_t(outX * outY) + std::size_t(d * outX + k)] = s;
            }
    }
    out = NdArray::fromDoubles(t, sums);
    // fromDoubles set a single flat dimension; the sums were written in the order of this shape,
    // so only dims has to change.
    out.dims = shape;
    return kOk;
}

// Wraps a binned region in a new object of the same format and accumulation settings. The output
// pointer is assigned only at the end, so a failure leaves it untouched.
HResult DataObject::getSubRegionAsDataObject(std::int32_t xStart, std::int32_t xSize, std::int32_t yStart,
                                             std::int32_t ySize, std::int32_t xBin, std::int32_t yBin,
                                             std::unique_ptr<DataObject>& out) const {
    if (xStart < 1 || yStart < 1 || xBin < 1 || xSize < xBin || yBin < 1 || ySize < yBin) return kInvalidArg;
    auto base = baseDims();
    std::int32_t outX = xSize / xBin, outY = ySize / yBin;
    std::vector<std::int32_t> newDims;
    if (base.size() == 1) {
        if (yStart != 1 || std::int64_t(xStart) + xSize - 1 > dims_[0]) return kInvalidArg;
        newDims = {outX};
    } else if (base.size() == 2) {
        if (std::int64_t(xStart) + xSize - 1 > dims_[0] || std::int64_t(yStart) + ySize - 1 > dims_[1])
            return kInvalidArg;
        newDims = {outX, outY};
        // When the whole height falls into one bin, a single row remains and the result becomes a
        // spectrum instead of an image of height 1.
        if (ySize == yBin) newDims = {outX};
    } else {
        return kInvalidArg;
    }
    NdArray region;
    // -1 fetches every frame, which matches the frame dimension that initialize adds again for a
    // stack.
    HResult hr = getSubRegionAsArray(xStart, xSize, yStart, ySize, xBin, yBin, -1, region);
    if (failed(hr)) return hr;
    auto obj = std::make_unique<DataObject>();
    obj->axisFactory_ = axisFactory_;
    hr = obj->initialize(format_, newDims, appendMode_, numAccumulations_);
    if (failed(hr)) return hr;
    // Guards the direct buffer replacement below: the byte count must agree with the shape just
    // set up, or flat indexes would run past the data.
    if (region.bytes.size() != obj->buffer_.size()) return kFail;
    obj->buffer_ = region.bytes;
    obj->description_ = description_;
    // Axes are not copied; an axis requested later is built by the factory from these offsets.
    obj->offsets_[0] = xStart;
    if (base.size() == 2 && obj->numDims() >= 2) obj->offsets_[1] = yStart;
    out = std::move(obj);
    return kOk;
}

HResult DataObject::getBinnedAsDataObject(std::int32_t xBin, std::int32_t yBin,
                                          std::unique_ptr<DataObject>& out) const {
    if (numDims() != 2 && numDims() != 3) return kInvalidArg;
    // The full x and y extent is the region, so a {100, 50} image with bins 2 and 5 becomes {50,
    // 10}.
    return getSubRegionAsDataObject(1, dims_[0], 1, dims_[1], xBin, yBin, out);
}

// Creates an object with the same format, shape and properties but zeroed values. Axes, offsets
// and description are not carried over; makeCopy adds them.
std::unique_ptr<DataObject> DataObject::makeMirror() const {
    auto obj = std::make_unique<DataObject>();
    obj->axisFactory_ = axisFactory_;
    auto base = baseDims();
    // The base dimensions are passed because initialize appends the frame dimension itself;
    // passing dims_ of a stack would add it twice.
    if (!base.empty()) obj->initialize(format_, base, appendMode_, numAccumulations_);
    obj->properties_ = properties_;
    return obj;
}

std::unique_ptr<DataObject> DataObject::makeCopy() const {
    auto obj = makeMirror();
    obj->buffer_ = buffer_;
    if (!dims_.empty()) obj->setFull();
    obj->rangeEnd_ = count_;
    obj->description_ = description_;
    for (auto& [d, axis] : axes_)
        if (axis) obj->axes_[d] = axis->clone();
    obj->signalIndex_ = signalIndex_;
    obj->offsets_ = offsets_;
    return obj;
}

HResult DataObject::convertToDouble() {
    if (format_ == DataFormat::Double) return kOk;
    if (count_ == 0) return kFail;
    // A separate buffer is needed because elements change width, and valueAt must still read the
    // old bytes in the old format during the loop.
    std::vector<std::byte> buf(count_ * sizeof(double));
    for (std::size_t i = 0; i < count_; ++i) {
        double v = valueAt(i);
        std::memcpy(buf.data() + i * sizeof(double), &v, sizeof(double));
    }
    buffer_ = std::move(buf);
    // The format, element size and buffer have to change together, as valueAt and storeAt decode
    // the bytes from all three.
    format_ = DataFormat::Double;
    elemSize_ = sizeof(double);
    statsValid_ = false;
    return kOk;
}

// Mirrors every row, in all frames, and reverses the values of the first axis as well, so each
// sample keeps its x value.
HResult DataObject::flipX() {
    if (count_ > 0) {
        std::size_t row = std::size_t(dims_[0]);
        for (std::size_t r = 0; r < count_ / row; ++r)
            for (std::size_t j = 0; j < row / 2; ++j) {
                std::byte* a = buffer_.data() + (r * row + j) * elemSize_;
                std::byte* b = buffer_.data() + (r * row + row - 1 - j) * elemSize_;
                std::swap_ranges(a, a + elemSize_, b);
            }
    }
    if (auto axis = getAxis(1)) {
        auto v = axis->values();
        std::reverse(v.begin(), v.end());
        axis->setValues(v);
    }
    flippedX_ = true;
    statsValid_ = false;
    return kOk;
}

HResult DataObject::makeFakeData() {
    if (count_ == 0) return kFail;
    thread_local std::uint32_t seed = 1; // the C library generator's sequence, per thread
    auto rand15 = [] {
        // Unsigned arithmetic wraps modulo 2^32, and the 15 bits taken from the upper half give 0
        // to 32767.
        seed = seed * 214013u + 2531011u;
        return std::int32_t((seed >> 16) & 0x7FFF);
    };
    std::size_t frames = stacked() ? std::size_t(numAccumulations_) : 1;
    auto base = baseDims();
    std::size_t rows = base.size() >= 2 ? std::size_t(base[1]) : 1;
    std::size_t cols = std::size_t(dims_[0]);
    std::size_t fsize = frameSize();
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t j = 0; j < rows; ++j)
            for (std::size_t k = 0; k < cols; ++k) {
                // k / 10 is an integer division, so the sine forms steps ten columns wide. The
                // sine part lies between 0 and 20000 and the noise adds up to 5000, so the sum
                // fits in 16 bits. Columns 0 to 9 lie between 10000 and 15000.
                double v = std::sin(double(k / 10)) * 10000 + 10000 + double(rand15()) / 32767.0 * 5000;
                std::uint16_t v16 = std::uint16_t(std::int32_t(v));
                storeAt(k + fsize * i + cols * j, double(v16));
            }
    setFull();
    statsValid_ = false;
    return kOk;
}

// ---- axes and properties -----------------------------------------------------------------

std::shared_ptr<Axis> DataObject::getAxis(std::int32_t which) const {
    // Returns null for a dimension the data does not have; callers test for this.
    if (which < 1 || which > numDims()) return nullptr;
    auto it = axes_.find(which);
    if (it != axes_.end() && it->second) return it->second;
    const AxisFactory& factory = axisFactory_ ? axisFactory_ : defaultAxisFactory();
    std::shared_ptr<Axis> axis;
    // The offset and length are read only when the axis is made, so a later setOffset does not
    // alter an axis that is already cached.
    if (factory) axis = factory(offsets_[which - 1], dims_[which - 1]);
    // Covers both an unset factory and one that returns null.
    if (!axis) axis = makeDefaultAxis(offsets_[which - 1], dims_[which - 1]);
    // Keeping the axis makes later calls return the same object, so labels and units set through
    // it persist.
    axes_[which] = axis;
    return axis;
}

HResult DataObject::setAxis(std::int32_t which, std::shared_ptr<Axis> axis) {
    // A null axis is refused, which leaves an existing axis in place.
    if (!axis) return kPointer;
    axes_[which] = std::move(axis);
    return kOk;
}

void DataObject::copyXAxisFrom(const DataObject& source) {
    auto from = source.getAxis(1);
    auto to = getAxis(1);
    // Both sides may hold the same axis, for example after setAxis shared it, and then there is
    // nothing to copy.
    if (!from || !to || from == to) return;
    // The contents are copied into the existing axis rather than replacing the pointer, so other
    // holders of that axis see the new values.
    to->setValues(from->values());
    to->setUnits(from->units());
    to->setLabel(from->label());
}

namespace {
// Dimension (1..4) served by an axis property and the kind: 0 label, 1 units, 2 units text.
bool axisProperty(std::int32_t p, std::int32_t& dim, int& kind) {
    // Each dimension owns three consecutive numbers. Property 7 gives dimension 4 / 3 + 1 = 2 and
    // kind 4 % 3 = 1, the units of the second axis.
    if (p < 3 || p > 14) return false;
    dim = (p - 3) / 3 + 1;
    kind = (p - 3) % 3;
    return true;
}
} // namespace

// Sends labels and units to the axis concerned, handles the flip flag, and stores everything else
// by number. An axis property whose dimension does not exist is stored in the map as well.
HResult DataObject::setPropertyValue(std::int32_t property, const Value& v) {
    std::int32_t dim;
    int kind;
    if (axisProperty(property, dim, kind) && kind != 2) {
        if (auto axis = getAxis(dim)) {
            if (kind == 0) {
                axis->setLabel(v.type == VType::Bstr ? v.text : std::string());
            } else {
                Value u;
                HResult hr = changeType(v, VType::I4, u);
                if (failed(hr)) return hr;
                axis->setUnits(std::int32_t(u.num));
                // Changing the units also replaces the label, so a custom label must be set after
                // the units.
                axis->setLabel(labelForUnits(std::int32_t(u.num)));
            }
            return kOk;
        }
    }
    if (property == prop::FlippedX) {
        Value b;
        HResult hr = changeType(v, VType::Bool, b);
        if (failed(hr)) return hr;
        if (b.num != 0) flippedX_ = true;
        return kOk;
    }
    properties_[property] = v;
    return kOk;
}

// Looks in the same places as setPropertyValue; a property that was never set comes back as an
// empty value, not as an error.
Value DataObject::getPropertyValue(std::int32_t property) {
    std::int32_t dim;
    int kind;
    if (axisProperty(property, dim, kind)) {
        if (auto axis = getAxis(dim)) {
            if (kind == 0) return Value::str(axis->label());
            if (kind == 1) return Value::i4(axis->units());
            return Value::str(g_unitsNamer ? g_unitsNamer(axis->units()) : std::string());
        }
    }
    if (property == prop::FlippedX) return Value::boolean(flippedX_);
    auto it = properties_.find(property);
    return it == properties_.end() ? Value{} : it->second;
}

// Starts a walk through the stored properties in ascending order of number. Values kept in an axis
// or in flippedX_ are not in the map and are not visited.
bool DataObject::firstProperty(std::int32_t& property, Value& v) {
    cursorAtEnd_ = properties_.empty();
    propertyCursor_.reset();
    if (cursorAtEnd_) {
        property = prop::Undefined;
        v = Value{};
        return false;
    }
    propertyCursor_ = properties_.begin()->first;
    property = *propertyCursor_;
    v = properties_.begin()->second;
    return true;
}

bool DataObject::nextProperty(std::int32_t& property, Value& v) {
    property = prop::Undefined;
    v = Value{};
    if (cursorAtEnd_ || !propertyCursor_) return false;
    // The cursor is a key, not an iterator, so the walk survives changes to the map between calls:
    // the next larger key is looked up afresh each time.
    auto it = properties_.upper_bound(*propertyCursor_);
    if (it == properties_.end()) {
        // From here on calls keep returning false until firstProperty restarts the walk.
        cursorAtEnd_ = true;
        return false;
    }
    propertyCursor_ = it->first;
    property = it->first;
    v = it->second;
    return true;
}

} // namespace qor::data
