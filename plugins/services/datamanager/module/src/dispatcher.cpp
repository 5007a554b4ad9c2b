// "Converter.Dispather": the single entry point of unit conversion. It knows no formula: it
// finds the converter registered for the pair of units, or chains two through the pivot.
#include <algorithm>
#include <cstring>
#include <string>

#include "data_manager.h"
#include "qor/sdk/text.h"

namespace qor::services {

namespace {
using sdk::sameText;

// The key joins kind and units: "Spectr", "nm" and "1/cm" give "Converter.Spectr.nm.1/cm". A
// failed lookup becomes a null pointer, which chain reads as "no converter for this pair" rather
// than as an error.
IQorConverter* converterFor(const char* kind, const char* from, const char* to) {
    const std::string key = std::string("Converter.") + kind + "." + from + "." + to;
    IQorObject* o = nullptr;
    if (Failed(
            sdk::Kernel()->GetRegistration(key.c_str(), nullptr, 0, nullptr, &o, nullptr, nullptr, nullptr)))
        return nullptr;
    return static_cast<IQorConverter*>(o);
}
} // namespace

// The kernel keeps several values under one key, so the unit lists grow by repeated calls. The
// "Converter.Spectr" entry is different: its value "nm" is the pivot that chain reads. No pivot is
// registered here for intensity units.
HResult RegisterDataManager(IHostKernel* kernel) {
    kernel->AddRegistration("SpectrUnit", "nm", 0, 0, nullptr);
    kernel->AddRegistration("SpectrUnit", "1/cm", 0, 0, nullptr);
    kernel->AddRegistration("IntUnit", "Cnt", 0, 0, nullptr);
    kernel->AddRegistration("IntUnit", "Cnt/sec", 0, 0, nullptr);
    kernel->AddRegistration("Converter.Spectr", "nm", 0, 0, nullptr);
    return kOk;
}

ConverterDispatcher::ConverterDispatcher() : viewUnits_{"1/cm", "cnt", "", ""} {}

HResult ConverterDispatcher::Init() {
    return sdk::Kernel()->RegisterParam(this, "ViewUnits", viewUnits_, PARAM_STRING | PARAM_SHARED, 4);
}

HResult ConverterDispatcher::Convert(const char* kind, Word reserved, const char* fromUnit,
                                     const char* toUnit, void* values, std::int32_t count,
                                     IQorObject* context1, double* context2, Word context3,
                                     std::int32_t elementType) {
    // Equal units succeed before the count and the buffer are looked at. A null unit skips this
    // test and is refused later by chain.
    if (fromUnit && toUnit && sameText(fromUnit, toUnit)) return kOk;
    if (count < 0 || (count > 0 && !values)) return kFail;
    const auto n = static_cast<std::size_t>(count);
    // The scratch buffer is kept between calls and never shrinks. From 100 elements, a request for
    // 101 gives a step of 12 and a new size of 112; a request for 500 gives exactly 500.
    if (scratch_.size() < n) {
        // grown by an eighth of the current length, clamped to 4..1024 elements, at least to n
        const std::size_t step = std::clamp<std::size_t>(scratch_.size() / 8, 4, 1024);
        scratch_.resize(std::max(n, scratch_.size() + step));
    }
    if (elementType == ELEM_FLOAT) {
        std::memcpy(scratch_.data(), values, n * sizeof(float));
    } else {
        // Any element type other than ELEM_FLOAT is read as double. The conversion itself runs in
        // float, so doubles come back with float precision.
        const double* d = static_cast<const double*>(values);
        for (std::size_t i = 0; i < n; ++i)
            scratch_[i] = static_cast<float>(d[i]);
    }
    const HResult r = chain(kind, reserved, fromUnit, toUnit, count, context1, context2, context3);
    if (Failed(r)) return r; // the caller's values stay as they were
    if (elementType == ELEM_FLOAT) {
        std::memcpy(values, scratch_.data(), n * sizeof(float));
    } else {
        double* d = static_cast<double*>(values);
        for (std::size_t i = 0; i < n; ++i)
            d[i] = scratch_[i];
    }
    return kOk;
}

HResult ConverterDispatcher::chain(const char* kind, Word reserved, const char* from, const char* to,
                                   std::int32_t count, IQorObject* c1, double* c2, Word c3) {
    if (!kind || !from || !to) return kFail;
    if (IQorConverter* direct = converterFor(kind, from, to)) {
        const HResult r = direct->Convert(kind, reserved, from, to, scratch_.data(), count, c1, c2, c3, 5);
        return Failed(r) ? r : kOk;
    }
    // Without a direct converter the kind's own registration names the pivot. With pivot "nm", a
    // conversion from "1/cm" to a unit X runs as "1/cm" to "nm", then "nm" to X.
    const std::string pivotKey = std::string("Converter.") + kind;
    const char* pivot = nullptr;
    const HResult pr = sdk::Kernel()->GetRegistration(pivotKey.c_str(), &pivot, 0, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr);
    if (Failed(pr) || !pivot) return Failed(pr) ? pr : kFail;
    const std::string p = pivot;
    IQorConverter* first = converterFor(kind, from, p.c_str());
    IQorConverter* second = converterFor(kind, p.c_str(), to);
    // Both halves are looked up before either runs. If one of the units is the pivot itself, one
    // half has the same key as the direct converter that was not found, so the call fails here.
    if (!first || !second) return kFail;
    // Work on a copy so that a failing second step leaves the caller's values untouched.
    HResult r = first->Convert(kind, reserved, from, p.c_str(), scratch_.data(), count, c1, c2, c3, 5);
    if (Failed(r)) return r;
    r = second->Convert(kind, reserved, p.c_str(), to, scratch_.data(), count, c1, c2, c3, 5);
    return Failed(r) ? r : kOk;
}

} // namespace qor::services
