// "Controller.PI": a piezo stage on a PI controller of three families (lettered axes, numbered
// axes, channel selection), published as the motors "x", "y", "z" (µm, 0 = middle of the
// travel), over the microscope module's serial link object; fast lines of the Fleetmap mode
// are programmed into the controller (wave generator or motion program).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::pi {

class PiOptionsPage;

class PiController final : public sdk::ControllerBase {
public:
    // The parameters the options page edits.
    struct Options {
        std::uint32_t *type, *comPort, *axes, *invert, *fleetmap;
        double *range, *speed;
    };
    PiController();
    ~PiController() override;
    Options options() { return {&type_, &comPort_, &axes_, invert_, &fleetmap_, range_, &speed_}; }
    // Mode 2: the options page as a child of the window.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** extra) override;
    HResult Terminate() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* pairs, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult SetSpeed(std::int32_t channel, double* speed, Word, std::int32_t mode) override;
    HResult SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* record) override;

private:
    HResult Connect();
    bool Probe(int baud);
    HResult Exchange(std::string_view text, std::string* reply = nullptr);
    std::optional<double> Query(std::string_view text);
    HResult SendSpeed(double s);
    double Target(int axis, double value) const;
    double Range(int axis) const;
    double Stage(int axis, double position) const;
    HResult StartLine(int axis, double length);
    void DrainReplies();
    void Trace(const char* mark, std::string_view text);
    int axisCount() const { return (axes_ & 1) ? 2 : 3; }
    std::string Id(int axis) const { return ids_[static_cast<std::size_t>(axis)]; }

    // Published parameters.
    std::uint32_t comPort_ = 1, type_ = 0, axes_ = 0, invert_[3] = {0, 0, 0};
    double range_[3] = {100, 100, 20}, origin_[3] = {50, 50, 10}, speed_ = 0;
    std::uint32_t fixBaudrate_ = 0, triggerMode_ = 0, wait_ = 0, reset_ = 1, calibr_ = 0, fleetmap_ = 0,
                  debug_ = 0;
    std::uint32_t extra_ = 0;

    // State.
    std::array<std::string, 3> ids_{"A", "B", "C"};
    double targets_[3] = {0, 0, 0};
    double last_[3] = {0, 0, 0}; // last position read, in stage coordinates
    unsigned moving_ = 0;
    double topSpeed_ = 0, pendingSpeed_ = 0;
    int state_ = 0;
    bool reopen_ = false; // the port runs at a probe's rate: reopen before the next text
    IQorCommunication* link_ = nullptr;
    std::string* param_ = nullptr;
    // Fleetmap lines.
    std::int64_t counter_ = 0;
    double pointTime_ = 0;
    std::int64_t lineWait_ = 0;
    bool triggerEachMove_ = false;
    std::int64_t runTime_ = 0;
    std::int64_t chunks_ = 1;
    double cacheLength_ = NAN, cacheTime_ = NAN;
    std::int64_t cachePoints_ = -1;
    bool dataPointer_[3] = {false, false, false};
    std::uint64_t lastTraceMs_ = 0;
    std::unique_ptr<PiOptionsPage> page_;
};

} // namespace qor::pi
