// The command dialects of the stage's controllers: what each one sends and how it reads the
// replies, for every step of the stage logic (XyzStageController), which decides when to send.
// One class per dialect, chosen by the parameter "Type" (0 MCL2, 1 MCL3, 2 Tango, 3 Venus):
//   dialect_mcl.cpp    MCL2 and MCL3: "U" and a control byte, positions in steps
//   dialect_tango.cpp  Tango: "!name value" settings, "?name" questions
//   dialect_venus.cpp  Venus: postfix commands ("10 20 r")
// A dialect holds the link and the stage's state of its controller and lives as long as "Type"
// keeps its value.
#pragma once

#include <cstdint>
#include <memory>

#include "stage_link.h"
#include "stage_state.h"

namespace qor::motion {

class StageDialect {
public:
    // The answer to a status question about the running move.
    enum class Motion { kStill, kMoving, kNoAnswer, kNotAsked };

    StageDialect(StageLink& link, XyzStageState& state) : link_(link), s_(state) {}
    virtual ~StageDialect() = default;
    StageDialect(const StageDialect&) = delete;
    StageDialect& operator=(const StageDialect&) = delete;

    // ---- parameters and opening
    // Fixes the parameters the dialect rules (after "Axes" was checked).
    virtual void CheckParameters() {}
    // The reply timeout (s) when "Timeout" gives none.
    virtual double DefaultReplyTimeout() const = 0;
    // The link settings tried first when the link has none.
    virtual const char* DefaultLinkSettings() const = 0;
    // A question the controller answers at the link's current settings (it may set "Type" to the
    // model that answered).
    virtual bool Probe() = 0;
    // The set-up after opening: units, pitches, accelerations, directions, trigger.
    virtual void InitSequence() = 0;
    // Lines end with CR LF.
    virtual bool EmptyLineRetry() const { return false; }

    // ---- joystick, axes, speed
    virtual void JoystickOn() = 0;
    virtual void JoystickOff() = 0;
    // The axes the next moves drive: 0 x, 1 y, 2 z, 3 all, 4 x and y.
    void SelectAxes(int mode);
    // Sends the speed and acceleration of axis `index` (3: the joystick's) where they changed.
    virtual void SendSpeed(int index) = 0;

    // ---- positions and moves
    // The positions of every axis in one question, before ReadAxis is asked (controller units).
    virtual void ReadAll(double* read) { (void)read; }
    // The position of axis i into read[i] (controller units); unchanged without an answer.
    virtual void ReadAxis(int i, double* read) { (void)i, (void)read; }
    // The status of the move; `markLimits`: an axis this move drove that stands on a limit switch
    // is noted in limitAxes_ when the move has ended.
    virtual Motion AskMotion(bool markLimits) = 0;
    // A relative move of the axes by d (controller units; 0: the axis stays).
    virtual HResult SendMove(const double* d) = 0;
    virtual void Stop() = 0;

    // ---- calibration
    // Whether the controller keeps limits of its own (ReadLimits, OpenLimits).
    virtual bool HasLimits() const { return false; }
    // The limits l[0..3] (x low, x high, y low, y high); false when they could not be read.
    virtual bool ReadLimits(double* l) {
        (void)l;
        return false;
    }
    // Limits wide open, before a search.
    virtual void OpenLimits() {}
    // The limit search of the calibration mode 0-4 (the controller's own procedure).
    virtual HResult SearchLimits(int mode) = 0;
    // The controller's origin at x, y (controller units).
    virtual void SetOrigin(double x, double y) = 0;

    // ---- synchronised lines (the trigger output pulses every `every` of travel)
    virtual bool SyncLines() const { return false; }
    // The trigger off; `axis` >= 0: it follows that axis from now on.
    virtual void TriggerOff(int axis) { (void)axis; }
    // A relative move of one axis (controller units).
    virtual HResult MoveAxis(int axis, double d) {
        (void)axis, (void)d;
        return kFail;
    }
    // The trigger on, then a relative move by d: of `axis` alone (d[axis]), or of all three axes
    // when `axis` < 0.
    virtual HResult TriggeredMove(double every, const double* d, int axis) {
        (void)every, (void)d, (void)axis;
        return kFail;
    }
    // Ends line mode (the move stops).
    virtual void EndLines() {}

protected:
    static constexpr auto kNoReply = StageLink::kNoReply, kQuiet = StageLink::kQuiet,
                          kQuietReopen = StageLink::kQuietReopen, kText = StageLink::kText;

    // The axis-selection command from the axes selected (old, a mask) to the next mask.
    virtual void SendAxes(unsigned old, unsigned next, int mode) = 0;
    // The mode SelectAxes uses for `mode`.
    virtual int AxesMode(int mode) const { return mode; }
    HResult Transact(std::string_view command, StageLink::Dest dest, std::string* reply = nullptr,
                     bool raw = false) {
        return link_.Transact(command, dest, reply, raw);
    }
    HResult TransactNumbers(std::string_view command, double* values, int count, bool raw = false) {
        return link_.TransactNumbers(command, values, count, raw);
    }

    StageLink& link_;
    XyzStageState& s_;
};

// The dialect of "Type" `type`: 3 Venus, 2 Tango, any other MCL.
std::unique_ptr<StageDialect> MakeStageDialect(std::uint32_t type, StageLink& link, XyzStageState& state);
// One class per dialect (dialect_*.cpp).
std::unique_ptr<StageDialect> MakeMclDialect(StageLink& link, XyzStageState& state);
std::unique_ptr<StageDialect> MakeTangoDialect(StageLink& link, XyzStageState& state);
std::unique_ptr<StageDialect> MakeVenusDialect(StageLink& link, XyzStageState& state);

} // namespace qor::motion
