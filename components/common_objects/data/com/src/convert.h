// VARIANTs and SAFEARRAYs to the data objects' values and arrays, and back.
#pragma once
#include <qor/com/com.h>

#include "qor/data/data_object.h"

namespace zq::detail {

qor::data::Value ToValue(const VARIANT& v);
void FromValue(const qor::data::Value& v, VARIANT* out);
// Builds VT_ARRAY|type with the array's sizes (dimension 1 first, lower bounds 0).
HRESULT ToArray(const qor::data::NdArray& a, VARIANT* out);
HRESULT ToArray(qor::data::VType type, const std::vector<std::int32_t>& dims, const std::byte* bytes,
                std::size_t size, VARIANT* out);
// A one- or more-dimensional array (any lower bounds) of a numeric element type.
HRESULT FromArray(const VARIANT& v, qor::data::NdArray& out);
std::vector<double> ArrayDoubles(const VARIANT& v);
std::optional<std::int32_t> OptionalLong(const VARIANT& v);

} // namespace zq::detail
