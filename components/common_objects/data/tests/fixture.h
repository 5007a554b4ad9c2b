// Small helpers shared by the data object tests.
#pragma once
#include <memory>
#include <vector>

#include "qor/data/data_object.h"

namespace qor::data::testing {

// Builds small data objects from plain numbers and reads objects and arrays back as vectors of
// double, so a test can compare whole contents in one equality; a shape the object refuses gives a
// null pointer.
inline std::unique_ptr<DataObject> make(DataFormat f, const std::vector<double>& values,
                                        std::vector<std::int32_t> dims = {}) {
    auto d = std::make_unique<DataObject>();
    if (dims.empty()) dims = {std::int32_t(values.size())};
    if (failed(d->initialize(f, dims))) return nullptr;
    // Surplus values are dropped, and elements without a value keep what initialize left there.
    for (std::size_t i = 0; i < values.size() && i < d->elementCount(); ++i)
        d->storeAt(i, values[i]);
    return d;
}

inline std::vector<double> values(const DataObject& d) {
    std::vector<double> v(d.elementCount());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = d.valueAt(i);
    return v;
}

inline std::vector<double> arrayValues(const NdArray& a) {
    std::vector<double> v(a.count());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = a.at(i);
    return v;
}

} // namespace qor::data::testing
