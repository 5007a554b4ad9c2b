#pragma once
// A scriptable motor controller: channels with names, units, limits in steps, backlash and
// flags. A value is a step divided by 10. Moves end when the test says so.

#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace qor::test {

class TestController : public sdk::ObjectBase<IQorController> {
public:
    struct Channel {
        std::string name;
        std::string unit = "um";
        double lower = 0, upper = 1000;
        double step = 0, target = 0;
        double backlash = 0;
        std::uint32_t flags = 0;
        bool moving = false;
        bool needsReference = false;
        bool neverStops = false;
    };
    std::vector<Channel> channels;
    std::vector<std::vector<std::pair<std::int32_t, double>>> goCalls;
    std::vector<std::int32_t> stops;
    // A controller that refuses: its Go (counted in refusedGo), its conversions.
    bool refuseGo = false;
    bool refuseConversions = false;
    // A controller that cannot read its channels (a dead link): GetStep answers this failure.
    HResult readFailure = kOk;
    // A controller that keeps its positions itself (no electronics): its reads answer readFailure
    // with the state it keeps.
    bool keptState = false;
    // A link that falls silent later: reads of a position or a state fail once positionReads
    // has reached this count (-1: never).
    int readFailureAfter = -1;
    // A channel without positions: StepToIndex refuses.
    bool noIndexes = false;
    int refusedGo = 0;
    // A controller that refuses its stops (its link serves a read): counted in refusedStops.
    bool refuseStop = false;
    int refusedStops = 0;
    // A controller told its targets (CTRL_FLAG_TELL_TARGETS) that declines them.
    bool declineTargets = false;
    int toldTargets = 0;
    // GetStep calls that asked for a position or a state (a read on a real controller's link).
    int positionReads = 0;
    // What ValueToStep and IndexToStep answer instead of a step (a conversion that lets NaN out).
    std::function<double(double)> convertedStep;
    // Called in every step-to-value conversion (a controller that reads another motor there).
    std::function<void()> onConvert;
    // Called in every read of a position or a state, before it answers, and in every Go before
    // it starts: a link that serves the window's events while it waits, so a click comes back
    // into the kernel from inside the call.
    std::function<void()> onRead;
    std::function<void()> onGo;

    // Set when the controller is deleted (its last reference released).
    bool* deleted = nullptr;
    ~TestController() override {
        if (deleted) *deleted = true;
    }

    Channel& Add(const std::string& name) {
        channels.push_back(Channel{});
        channels.back().name = name;
        return channels.back();
    }
    // Every moving channel arrives.
    void Arrive() {
        for (Channel& c : channels)
            if (c.moving && !c.neverStops) {
                c.step = c.target;
                c.moving = false;
            }
    }

    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        if (ch < 0 || ch >= static_cast<std::int32_t>(channels.size())) return kFail;
        const Channel& c = channels[static_cast<std::size_t>(ch)];
        if (name) *name = c.name.c_str();
        if (unit) *unit = c.unit.c_str();
        if (lower) *lower = c.lower;
        if (upper) *upper = c.upper;
        return kOk;
    }
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        if ((steps || statuses) && onRead) onRead();
        if (Failed(readFailure) && !keptState) return readFailure;
        if ((steps || statuses) && readFailureAfter >= 0 && positionReads >= readFailureAfter) return kFail;
        if (steps || statuses) ++positionReads;
        for (std::int32_t i = 0; i < count; ++i) {
            const Channel& c = channels[static_cast<std::size_t>(list[i])];
            if (steps) steps[i] = c.step;
            if (statuses) statuses[i] = (c.moving ? 1u : 0u) | (c.needsReference ? 2u : 0u);
            if (backlash) *backlash = c.backlash;
            if (flags) *flags = c.flags;
        }
        return keptState ? readFailure : kOk;
    }
    HResult Go(const std::int32_t* list, const double* targets, std::int32_t count) override {
        if (onGo) onGo();
        if (refuseGo) {
            ++refusedGo;
            return kFail;
        }
        std::vector<std::pair<std::int32_t, double>> call;
        for (std::int32_t i = 0; i < count; ++i) {
            Channel& c = channels[static_cast<std::size_t>(list[i])];
            c.target = targets ? targets[i] : c.step;
            c.moving = true;
            c.needsReference = false;
            call.emplace_back(list[i], c.target);
        }
        goCalls.push_back(call);
        return kOk;
    }
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    HResult StepToValue(std::int32_t, double step, double* value) override {
        if (onConvert) onConvert();
        if (refuseConversions) return kFail;
        *value = step / 10;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (refuseConversions) return kFail;
        *step = convertedStep ? convertedStep(value) : value * 10;
        return kOk;
    }
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kOk; }
    HResult IndexToValue(std::int32_t, std::int32_t, double*) override { return kOk; }
    HResult StepToString(std::int32_t, double, const char** text) override {
        *text = "position";
        return kOk;
    }
    HResult Reserved17(Word, Word, Word) override { return kOk; }
    HResult IndexToString(std::int32_t, std::int32_t, const char**) override { return kOk; }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kOk; }
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override {
        if (refuseConversions || noIndexes) return kFail;
        *position = static_cast<std::int32_t>(step / 100);
        return kOk;
    }
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        if (refuseConversions) return kFail;
        *step = convertedStep ? convertedStep(position) : position * 100.0;
        return kOk;
    }
    HResult Stop(const std::int32_t* list, std::int32_t count) override {
        if (refuseStop) {
            ++refusedStops;
            return kFail;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            stops.push_back(list[i]);
            channels[static_cast<std::size_t>(list[i])].moving = false;
        }
        return kOk;
    }
    HResult SetSpeed(std::int32_t, double*, Word, std::int32_t) override { return kOk; }
    HResult Reserved24(Word, Word, Word, Word) override { return kOk; }
    HResult GetKf(Word, Word, Word, Word) override { return kOk; }
    HResult SetKf(Word, Word, Word, Word) override { return kOk; }
    HResult Reserved27(const std::int32_t*, const double*, std::int32_t count, std::uint32_t) override {
        toldTargets += count;
        return declineTargets ? kFail : kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kOk; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kOk; }
};

} // namespace qor::test
