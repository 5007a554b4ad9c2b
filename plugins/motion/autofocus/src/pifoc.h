// "Controller.Pifoc": the objective piezo focus unit with its reflection focus sensor, over GPIB
// ("GPIB0", "DEV4") or a serial port (link instance "Pifoc"). Motors: the reflection signal, the
// last reflection signal, the piezo height (named by "ZName") and "AF pifoc", whose moves run
// the unit's own focus search.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::autofocus {

class PifocPage;

class PifocController final : public sdk::UnscaledControllerBase {
public:
    PifocController();
    ~PifocController() override;
    HResult Properties(WindowHandle parent, std::int32_t flags, void** extra) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* pairs, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // The reflection signals (channels 0 and 1) are readings: no value of theirs is a step a
    // move could go to, so a move by value is refused before anything reads the unit.
    HResult ValueToStep(std::int32_t channel, double* step, double value) override {
        if (channel == 0 || channel == 1 || !std::isfinite(value)) return kFail;
        if (step) *step = value;
        return kOk;
    }
    HResult StepToIndex(std::int32_t, double, std::int32_t*) override { return kFail; }
    HResult IndexToStep(std::int32_t, double*, std::int32_t) override { return kFail; }
    // (index, double* value): the reflection count the search saw at its peak.
    HResult SetKf(Word index, Word value, Word count, Word) override;

    // True when a travel gives a height scale on both links: a finite number other than 0 (a
    // negative travel turns the unit's direction round). Anything else is refused on the settings
    // page and, should it come from the settings file, at every frame.
    static bool RangeGivesScale(double range);

    // Parameters (the settings page edits them in place).
    std::int32_t interface = 0, piezo = 0, debug = 0;
    std::int32_t delay[2] = {20, 4};
    double range = 100;

private:
    HResult GetInfoBody(std::int32_t channel, const char** name, const char** unit, double* lower,
                        double* upper, Word w6, Word w7);
    HResult GetStepBody(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                        std::int32_t count, double* pairs, std::uint32_t* flags);
    HResult GoBody(const std::int32_t* channels, const double* targets, std::int32_t count);
    HResult SetKfBody(Word index, Word value, Word w3, Word w4);
    HResult Transact(int command, double value);
    HResult OpenGpib();
    HResult OpenSerial();
    bool AdjustSensitivity();
    // The height move (channel 2) and the unit's focus search with an offset (channel 3); each
    // fails when a frame of it was not answered.
    HResult MoveHeight(double target);
    HResult FocusSearch(const double* offset);
    void Trace(const unsigned char* bytes, int count);
    void Arm(std::int32_t ms);
    void WaitTimer();

    double height_ = 0;
    std::int32_t reflection_ = 0;
    bool heightReady_ = false;
    int handle_ = -2;
    int sensitivity_ = -1;
    bool firstFrame_ = false;
    std::uint64_t startDeadlineUs_ = 0, pauseUs_ = 0, lastTraceMs_ = 0;
    IQorCommunication* link_ = nullptr;
    std::unique_ptr<PifocPage> page_;
};

} // namespace qor::autofocus
