// Reading data objects ("DataMatrix", plugins/dataobject) for the area and its painters.
#pragma once

#include <vector>

#include "qor/dataobject/data_matrix.h"

namespace qor::display {

inline IQorDataMatrix* AsMatrix(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}

// Dimension count and sizes; false when the object has none.
inline bool Dims(IQorObject* o, std::vector<std::int32_t>& sizes, std::int32_t* type = nullptr) {
    sizes.clear();
    if (!o) return false;
    std::int32_t n = 0, t = 0, colour = 0;
    const std::int32_t* s = nullptr;
    if (Failed(AsMatrix(o)->GetDimensions(&n, &s, &t, 0, &colour)) || n <= 0 || !s) return false;
    sizes.assign(s, s + n);
    if (type) *type = t;
    return true;
}

inline bool AxisRange(IQorObject* o, int axis, double& first, double& last) {
    first = 0, last = 1;
    return o && Succeeded(AsMatrix(o)->GetAxisRange(axis, &first, &last, 0, 9));
}

inline double AxisValue(IQorObject* o, int axis, std::int64_t index) {
    double v = double(index);
    AsMatrix(o)->GetAxisValue(axis, index, &v, 0, 9);
    return v;
}

// Block `block` along the last axis as floats; false past the last block.
inline bool BlockFloats(IQorObject* o, std::int64_t block, const float*& values, std::int32_t& count) {
    const void* p = nullptr;
    count = 0;
    if (Failed(AsMatrix(o)->GetBlock(block, &p, &count, 8)) || !p) return false;
    values = static_cast<const float*>(p);
    return true;
}

inline std::string AxisText(IQorObject* o, int axis, int which) {
    const void* values = nullptr;
    std::int32_t count = 0;
    const char *title = nullptr, *name = nullptr, *unit = nullptr;
    if (Failed(AsMatrix(o)->GetAxis(axis, &values, &count, &title, &name, &unit, 0, 9))) return {};
    const char* t = which == 0 ? title : which == 1 ? name : unit;
    return t ? t : "";
}

} // namespace qor::display
