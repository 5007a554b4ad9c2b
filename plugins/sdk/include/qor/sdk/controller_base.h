// The base of the motor controllers: the IQorController slots a controller without that service
// answers alike (no index conversions, names or coefficients, no speed, nothing to calibrate;
// Stop and Reserved27 accept; GetValue and SyncMove not implemented). The channel slots (GetInfo,
// GetStep, Go, the step conversions) stay pure. A controller overrides what it serves.
#pragma once

#include <cstdint>

#include "qor/kinds.h"
#include "qor/sdk/object_base.h"

namespace qor::sdk {

template <class Kind> class ControllerSlots : public ObjectBase<Kind> {
public:
    HResult Calibrate(std::int32_t, Word, Word) override { return kFail; }
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kFail; }
    HResult IndexToValue(std::int32_t, std::int32_t, double*) override { return kFail; }
    HResult StepToString(std::int32_t, double, const char**) override { return kFail; }
    HResult Reserved17(Word, Word, Word) override { return kFail; }
    HResult IndexToString(std::int32_t, std::int32_t, const char**) override { return kFail; }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kFail; }
    HResult Stop(const std::int32_t*, std::int32_t) override { return kOk; }
    HResult SetSpeed(std::int32_t, double*, Word, std::int32_t) override { return kFail; }
    HResult Reserved24(Word, Word, Word, Word) override { return kFail; }
    HResult GetKf(Word, Word, Word, Word) override { return kFail; }
    HResult SetKf(Word, Word, Word, Word) override { return kFail; }
    HResult Reserved27(const std::int32_t*, const double*, std::int32_t, std::uint32_t) override {
        return kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kNotImpl; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kNotImpl; }
};

using ControllerBase = ControllerSlots<IQorController>;

} // namespace qor::sdk
