// Element access helpers shared by the data object's sources.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "qor/data/types.h"

namespace qor::data::detail {

// Calls fn(T{}) with the storage type of the format. Formats without storage use double;
// callers check the format first.
template <class F> decltype(auto) withType(DataFormat f, F&& fn) {
    switch (f) {
    case DataFormat::Int8:
        return fn(std::uint8_t{});
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return fn(std::uint16_t{});
    case DataFormat::Int32:
        return fn(std::int32_t{});
    case DataFormat::UInt:
    case DataFormat::UInt32:
        return fn(std::uint32_t{});
    case DataFormat::Float:
        return fn(float{});
    default:
        return fn(double{});
    }
}

// A double stored into T: floating types take the value, integer types the value truncated
// toward zero and saturated to their range (NaN gives 0).
template <class T> inline T store(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        constexpr double lo = double(std::numeric_limits<T>::lowest());
        constexpr double hi = double(std::numeric_limits<T>::max());
        if (!(v == v)) return T(0);
        v = v < lo ? lo : v;
        v = v > hi ? hi : v;
        return T(v);
    }
}

// As store, for values known to be finite (computed from integers): no NaN test, which lets
// the compiler vectorise the loop.
template <class T> inline T clampTo(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        constexpr double lo = double(std::numeric_limits<T>::lowest());
        constexpr double hi = double(std::numeric_limits<T>::max());
        return T(v < lo ? lo : (v > hi ? hi : v));
    }
}

// Division results of the 32-bit formats are rounded (integer part of x + 0.5); the narrower
// integer formats truncate; floating formats keep the value.
template <class T> inline T storeQuotient(double v) {
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>) {
        return store<T>(std::trunc(v + 0.5));
    } else {
        return store<T>(v);
    }
}

template <class T> inline T clampQuotient(double v) {
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t>) {
        return clampTo<T>(v + 0.5); // the conversion truncates toward zero
    } else {
        return clampTo<T>(v);
    }
}

template <class T> inline T load(const std::byte* p, std::size_t i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

} // namespace qor::data::detail
