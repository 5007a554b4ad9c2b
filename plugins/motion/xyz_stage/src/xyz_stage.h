// The motorised XY(Z) microscope stage: one controller class for the MCL, Tango and Venus command
// dialects, published as the motors "x", "y" and "z" (µm). The serial line is the microscope
// module's link object "Communication.CorvinaRS232", reached through the kernel. The class holds
// the stage logic; each dialect's commands and replies are a class of their own (dialect.h), chosen
// by "Type".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"
#include "stage_link.h"
#include "stage_state.h"

namespace qor::motion {

// The five doubles of a synchronised scan line: points, length (µm, signed), time per point
// (s), delay before the line (s), z travel during the line (µm).
struct SyncLineRecord {
    double points, length, timePerPoint, delay, zTravel;
};
static_assert(sizeof(SyncLineRecord) == 40);

class XyzStageSettingsPage;
class StageDialect;

class XyzStageController final : public sdk::ControllerBase, private XyzStageState {
public:
    // The parameters the settings page edits.
    struct Settings {
        std::uint32_t *type, *comPort, *axes, *blast;
        std::int32_t* calibr;
        double *shift, *speed, *accel, *scale, *pitch, *limits;
    };
    // GetStep status bit beside CTRL_STATUS_MOVING (Tango): the axis's last move ended on a limit
    // switch, short of its target; it stays until the axis is moved again.
    static constexpr std::uint32_t kStatusAtLimit = 0x4;

    XyzStageController();
    ~XyzStageController() override;
    Settings settings() {
        return {&type_, &comPort_, &axes_, &blast_, &calibr_, shift_,
                speed_, accel_,    scale_, pitch_,  limits_};
    }
    // Mode 2: the settings page as a child of the window.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** extra) override;

    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // channel: the axis of a one-axis list (count 1), or negative for no list; w2 the count,
    // w3 the function.
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult StepToValue(std::int32_t, double step, double* value) override;
    HResult ValueToStep(std::int32_t, double* step, double value) override;
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override;
    HResult Stop(const std::int32_t*, std::int32_t) override;
    // w3: the acceleration (double*), optional.
    HResult SetSpeed(std::int32_t channel, double* speed, Word acceleration, std::int32_t mode) override;
    // w1 index, w2 kind, w3 const char** text.
    HResult GetValue(Word index, Word kind, Word text, Word) override;
    // value: a SyncLineRecord, or null to end line mode.
    HResult SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* value) override;

private:
    // The dialect of "Type" (made again when "Type" changed).
    StageDialect& Dialect();
    void Trace(char prefix, std::string_view text) { port_.Trace(prefix, text); }
    HResult OpenLink();
    bool Probe(const char* settings);
    HResult SetJoystick(bool on);
    void SelectAxes(int mode);
    HResult ApplySpeed(int index);
    // The running move as the stage reports it: at rest (no move, or the stage says so), still
    // moving (or its status unanswered within the wait bound), or lost (unanswered beyond it).
    enum class MoveState { kStill, kMoving, kLost };
    MoveState RunningMove();
    // Polls until the stage stands still or `seconds` pass (then a message and false); `seconds`
    // is a usable bound (WaitBound()).
    bool WaitStill(double seconds, bool viaGetStep);
    void ReadAllPositions();
    // Whether every channel of the list is an axis of the stage.
    bool NamesAxes(const std::int32_t* channels, std::int32_t count) const;
    // GetStep of the emulated stage (parameter "Simulation" 1): no serial traffic, every move
    // arrives at once.
    HResult SimulatedStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                          std::int32_t count, double* backlash, std::uint32_t* flags) const;
    HResult CalibrationProcedure(int mode);
    bool ReadLimits(double* limits);
    void SetControllerOrigin();

    StageLink port_;
    std::unique_ptr<StageDialect> dialect_;
    std::uint32_t dialectType_ = 0;
    std::unique_ptr<XyzStageSettingsPage> page_;
};

} // namespace qor::motion
