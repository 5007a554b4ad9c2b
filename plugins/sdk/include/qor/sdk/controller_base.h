// The base of the motor controllers: the IQorController slots a controller without that service
// answers alike (no index conversions, names or coefficients, no speed, nothing to calibrate;
// Stop and Reserved27 accept; GetValue and SyncMove not implemented). The channel slots (GetInfo,
// GetStep, Go, the step conversions) stay pure. A controller overrides what it serves.
#pragma once

#include <cmath>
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

// A controller without a step scale: its step is its value. StepToValue copies the step;
// ValueToStep copies a finite value and refuses any other.
class UnscaledControllerBase : public ControllerBase {
public:
    HResult StepToValue(std::int32_t, double step, double* value) override {
        if (value) *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (!std::isfinite(value)) return kFail;
        if (step) *step = value;
        return kOk;
    }
};

// An unscaled controller that accepts the optional slots: the index, name and coefficient
// conversions, Reserved24 and a finite speed (or none) answer 0; a step has an index when it
// is finite and its index fits 32 bits (nothing is written).
class AcceptingControllerBase : public UnscaledControllerBase {
public:
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kOk; }
    HResult IndexToValue(std::int32_t, std::int32_t, double*) override { return kOk; }
    HResult StepToString(std::int32_t, double, const char**) override { return kOk; }
    HResult Reserved17(Word, Word, Word) override { return kOk; }
    HResult IndexToString(std::int32_t, std::int32_t, const char**) override { return kOk; }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kOk; }
    HResult StepToIndex(std::int32_t, double step, std::int32_t*) override {
        return std::isfinite(step) && step > -2147483649.0 && step < 2147483648.0 ? kOk : kFail;
    }
    HResult IndexToStep(std::int32_t, double*, std::int32_t) override { return kOk; }
    HResult SetSpeed(std::int32_t, double* speed, Word, std::int32_t) override {
        return speed && !std::isfinite(*speed) ? kFail : kOk;
    }
    HResult Reserved24(Word, Word, Word, Word) override { return kOk; }
};

} // namespace qor::sdk
