// The XYZ stage's parameters and running state: what the stage logic (XyzStageController), its link
// (StageLink) and its controller dialects (StageDialect) share. Only the stage's own files include
// it; they run on the thread that calls the controller.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "qor/sdk/object_base.h"

namespace qor::motion {

// A position the controller did not give.
inline constexpr double kMissing = 1000000000.0;
// Each limit of a search's start, wide open (µm of the controller).
inline constexpr double kWideLimit = 454545.0;
// The flags of XyzStageState::flags_.
inline constexpr std::uint32_t kMoved = 0x1, kOverride = 0x2, kJoyOn = 0x4, kJoyLocked = 0x8,
                               kOriginApplied = 0x10, kLimitsKnown = 0x20;

char AxisLetter(int i);
// Milliseconds on the process clock (the injectable one).
std::uint64_t NowMs();
// The message of a move or search that did not end within its bound.
void ShowTimeoutMessage();

// What a poll of the controller found.
enum class PollAnswer { kDone, kAgain, kFailed };
// Asks `poll` every 100 ms of the process clock until it answers kDone or kFailed (that answer), or
// until `boundMs` has passed (kAgain). Bounded in polls as well as in time, so a clock that stands
// still cannot keep it going.
PollAnswer PollEvery100Ms(std::uint64_t boundMs, const std::function<PollAnswer()>& poll);

struct XyzStageState {
    int axes() const { return static_cast<int>(axes_); }
    // The bound (s) of a wait for a move or a search: "Timeout" element 2 when it is a usable
    // number of seconds (up to an hour), else 100 s.
    double WaitBound() const {
        return std::isfinite(timeout_[2]) && timeout_[2] > 0 ? std::min(timeout_[2], 3600.0) : 100.0;
    }

    // Published parameters.
    std::uint32_t type_ = 2, comPort_ = 1, axes_ = 3;
    double scale_[3] = {1, 1, 1}, shift_[3] = {0, 0, 0}, speed_[4] = {0, 0, 0, 0}, accel_[3] = {0, 0, 0};
    double pitch_[2] = {0.4, 0.1}, step_ = 0.1;
    std::uint32_t joyDir_[3] = {0, 0, 0}, axesDir_ = 0;
    double timeout_[3] = {0, 0, 0};
    std::uint32_t swapXy_ = 0;
    double origin_[2] = {0, 0};
    std::int32_t calibr_ = 0;
    double limits_[4] = {0, 0, 0, 0};
    std::uint32_t delay_ = 0, blast_ = 0, reverScan_ = 0;
    std::string name_ = "Motorized";
    std::uint32_t wait_ = 0, debug_ = 0;
    double position_[3] = {0, 0, 0}, offset_[3] = {0, 0, 0};
    std::uint32_t extra_ = 0, slope_ = 0;
    std::uint32_t simulation_ = 0;

    // State.
    int open_ = 0;
    IQorCommunication* link_ = nullptr;
    std::string* param_ = nullptr;
    std::uint32_t* linkTimeout_ = nullptr;
    std::uint32_t flags_ = 0;
    std::array<double, 3> remainder_{}, lastRelative_{}, activeSpeed_{}, sentSpeed_{}, activeAccel_{},
        sentAccel_{}, syncTarget_{};
    int axisMode_ = -1, triggerAxis_ = -1;
    std::int64_t remaining_ = 0;
    std::uint32_t movedAxes_ = 0; // the axes the running move drives (bit per axis)
    std::uint32_t limitAxes_ = 0; // the axes whose last move ended on a limit switch
    bool statusLost_ = false;     // the status questions of the move got no answer since statusLostSince_
    std::uint64_t statusLostSince_ = 0;
    std::uint32_t linkFlags_ = 0;
    bool lastQuiet_ = false;
    std::uint64_t lastTraceUs_ = 0;
};

} // namespace qor::motion
