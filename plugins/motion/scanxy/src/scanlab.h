// "Controller.Scanlab": the galvo scanner card as a two-axis stage "x", "y" in µm. It positions
// the laser spot, runs a looping scan path around it, and steps the spot along a Fleetmap line
// in step with the detector.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::scanxy {

class ScanlabPage;

class ScanlabController final : public sdk::UnscaledControllerBase {
public:
    ScanlabController();
    ~ScanlabController() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** extra) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* pairs, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;
    HResult SetSpeed(std::int32_t channel, double* speed, Word, std::int32_t mode) override;
    // (0, const double** extent, 0, 0): the extent of the running path.
    HResult GetKf(Word a, Word extent, Word b, Word) override;
    // (index, const double* points (x values, then y values), count, 0): runs a scan path.
    HResult SetKf(Word index, Word points, Word count, Word) override;
    HResult SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* record) override;

    // The steps (µm per card unit) of the objective in place, after refreshing it.
    void CurrentSteps(double& sx, double& sy);
    // The reachable half-width for the objective refreshed last; 0 when none is set.
    double CurrentRange() const;

    // Parameters (the options page edits them).
    std::vector<double> stepX, stepY, range;
    double speed = 0, maxSpeed = 2000, pulse = 0.1;
    std::uint32_t swap = 0, blast = 0;
    std::int32_t greasing[2] = {0, 0};
    std::uint32_t extra = 0;

private:
    HResult GetInfoBody(std::int32_t channel, const char** name, const char** unit, double* lower,
                        double* upper, Word w6, Word w7);
    HResult GetStepBody(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                        std::int32_t count, double* pairs, std::uint32_t* flags);
    HResult GoBody(const std::int32_t* channels, const double* targets, std::int32_t count);
    HResult SyncMoveBody(std::int32_t channel, std::int32_t mode, const char* name, void* record);
    HResult Card();
    void RefreshObjective();
    // The half-width an axis (0 x, 1 y) reaches, for the objective refreshed last: the
    // objective's reach (1e6 µm without one), within the card's last unit on the axis's channel.
    double Reach(std::int32_t axis) const;
    // Polls the card until its list has ended; false at the bound.
    bool WaitList();
    HResult RunPath();
    void Wait(std::int64_t units);

    double step_[2] = {1, 1};
    int objective_ = -1;
    bool refreshing_ = false;
    std::int32_t pending_ = 0;
    std::vector<double> path_;
    std::int32_t points_ = 0;
    bool running_ = false;
    double targets_[3] = {0, 0, 0};
    int offsets_[2] = {0, 0};
    int state_ = 0;
    std::string drivers_;
    std::unique_ptr<ScanlabPage> page_;
};

} // namespace qor::scanxy
