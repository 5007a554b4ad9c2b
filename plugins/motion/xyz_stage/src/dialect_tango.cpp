// Tango ("Type" 2): settings as "!name values", questions as "?name", moves relative ("mor"),
// status per axis ("statusaxis": 'M' moving, 'A' on a limit switch), the trigger output of the
// synchronised lines.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "dialect.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"

namespace qor::motion {
namespace {

using os::Format;

// A status line gives one character per axis: '@' at rest, 'M' moving, 'A' on a limit switch, '-'
// no axis, other capitals the controller's other states. A line that does not give the first
// `axes` of them so (garbled, or cut short) says nothing about those axes: it is no answer, never
// "at rest".
bool GivesAxes(std::string_view r, std::size_t axes) {
    if (r.size() < axes) return false;
    for (std::size_t i = 0; i < axes; ++i)
        if (const char c = r[i]; c != '@' && c != '-' && !(c >= 'A' && c <= 'Z')) return false;
    return true;
}

class TangoDialect final : public StageDialect {
public:
    using StageDialect::StageDialect;

    double DefaultReplyTimeout() const override { return 1; }
    const char* DefaultLinkSettings() const override { return "57600,n,8,2"; }

    bool Probe() override {
        std::string r;
        if (Failed(Transact("?ipreter", kQuietReopen, &r)) || r.empty() || r[0] < '0' || r[0] > '9')
            return false;
        if (r[0] != '1') Transact("!ipreter 1", kNoReply);
        return true;
    }

    void InitSequence() override {
        std::string r;
        if (Failed(Transact("?joy", kText, &r)) || r.empty() || r[0] != '0') Transact("!joy 0", kQuiet, &r);
        Transact("!autostatus 0", kNoReply);
        Transact("!dim 1 1 1", kNoReply);
        Transact(Format("!pitch %g %g %g", s_.pitch_[0], s_.pitch_[0], s_.pitch_[1]), kNoReply);
        // An acceleration kept from a file that is no finite positive number is none.
        for (double& a : s_.accel_)
            if (!(a > 0 && std::isfinite(a))) a = 0;
        if (s_.accel_[0] > 0) {
            if (!(s_.accel_[1] > 0)) s_.accel_[1] = s_.accel_[0];
            if (s_.accel_[2] > 0)
                Transact(Format("!accel %g %g %g", s_.accel_[0], s_.accel_[1], s_.accel_[2]), kNoReply);
            else
                Transact(Format("!accel %g %g", s_.accel_[0], s_.accel_[1]), kNoReply);
        } else if (s_.accel_[2] > 0) {
            Transact(Format("!accel z %g", s_.accel_[2]), kNoReply);
        }
        for (int i = 0; i < 3; ++i)
            if (s_.axesDir_ & (1u << i)) Transact(Format("!axisdir %c 1", AxisLetter(i)), kNoReply);
        for (int i = 0; i < 3; ++i)
            if (s_.joyDir_[i])
                Transact(Format("!joydir %c %i", AxisLetter(i), static_cast<int>(s_.joyDir_[i])), kNoReply);
        if (s_.blast_) {
            if (Failed(Transact("?configtrigger", kText, &r)) || r.empty() || r[0] != '1') {
                if (s_.blast_ == 1) {
                    s_.blast_ = 0;
                } else {
                    Transact(Format("!configtrigger 1 %u\r!save", s_.blast_), kText, &r);
                    s_.blast_ =
                        !Failed(Transact("?configtrigger", kText, &r)) && !r.empty() && r[0] == '1' ? 1 : 0;
                }
            }
            if (s_.blast_) Transact("!trig 0\r!trigm 1\r!trigs 200", kNoReply);
        }
    }

    void JoystickOn() override {
        std::string r;
        for (int i = 0; i < 3; ++i) {
            if (!Failed(Transact("?joy", kText, &r)) && !r.empty() && r[0] == '2') break;
            Transact("!joy 2", kQuiet, &r);
        }
    }
    void JoystickOff() override {
        std::string r;
        if (Failed(Transact("?joy", kText, &r)) || r.empty() || r[0] != '0') Transact("!joy 0", kQuiet, &r);
    }

    // The joystick's speed is that of x and y; speeds go out in revolutions per second.
    void SendSpeed(int index) override {
        if (index == 3) s_.activeSpeed_[0] = s_.activeSpeed_[1] = s_.speed_[3];
        if (s_.activeSpeed_ != s_.sentSpeed_) {
            s_.sentSpeed_ = s_.activeSpeed_;
            double rev[3];
            for (int i = 0; i < 3; ++i) {
                const double p = s_.pitch_[i < 2 ? 0 : 1];
                double s = s_.activeSpeed_[i] / std::fabs(s_.scale_[i]);
                if (p > 0) s /= p;
                rev[i] = s > 0 && std::isfinite(s) ? s : 5;
            }
            Transact(Format("!vel %g %g %g", rev[0], rev[1], rev[2]), kNoReply);
        }
        if (s_.activeAccel_ != s_.sentAccel_) {
            for (int i = 0; i < s_.axes(); ++i)
                if (s_.activeAccel_[i] != s_.sentAccel_[i] && s_.activeAccel_[i] > 0 &&
                    std::isfinite(s_.activeAccel_[i]))
                    Transact(Format("!accel %c %g", AxisLetter(i), s_.activeAccel_[i]), kNoReply);
            s_.sentAccel_ = s_.activeAccel_;
        }
    }

    void ReadAxis(int i, double* read) override {
        TransactNumbers(Format("?pos %c", AxisLetter(i)), &read[i], 1);
    }
    Motion AskMotion(bool markLimits) override {
        std::string r;
        if (Failed(Transact("statusaxis", kText, &r)) || !GivesAxes(r, 3)) return Motion::kNoAnswer;
        const bool busy = r.substr(0, 3).find('M') != std::string::npos;
        if (markLimits) {
            // 'A': the axis stands on a limit switch; one that this move drove stopped there.
            for (int i = 0; !busy && i < 3 && i < static_cast<int>(r.size()); ++i)
                if (((s_.movedAxes_ >> i) & 1) && r[static_cast<std::size_t>(i)] == 'A') {
                    s_.limitAxes_ |= 1u << i;
                    link_.Trace('*', Format("limit %c", AxisLetter(i)));
                }
            if (!busy) s_.movedAxes_ = 0;
        }
        return busy ? Motion::kMoving : Motion::kStill;
    }
    // "m" repeats the last relative move; "mor <axis> d" moves that axis alone, so it
    // serves only when no other axis moves.
    HResult SendMove(const double* d) override {
        HResult sent = kOk;
        int changed = 0, which = 0, moving = 0;
        for (int i = 0; i < 3; ++i) {
            if (d[i] != s_.lastRelative_[i]) {
                ++changed;
                which = i;
            }
            if (d[i] != 0) ++moving;
        }
        if (changed == 0)
            sent = Transact("m", kNoReply);
        else if (changed == 1 && moving == 1 && d[which] != 0)
            sent = Transact(Format("mor %c %.1f", AxisLetter(which), d[which]), kNoReply);
        else
            sent = Transact(Format("mor %.1f %.1f %.1f", d[0], d[1], d[2]), kNoReply);
        s_.lastRelative_ = {d[0], d[1], d[2]};
        return sent;
    }
    void Stop() override {
        std::string r;
        Transact("a", kText, &r);
    }

    bool HasLimits() const override { return true; }
    bool ReadLimits(double* l) override {
        const bool x = !Failed(TransactNumbers("?lim x", l, 2));
        const bool y = !Failed(TransactNumbers("?lim y", l + 2, 2));
        return x && y;
    }
    void OpenLimits() override {
        Transact(Format("!lim x -%.1f %.1f\r!lim y -%.1f %.1f\r!limctr 0 0 0 0", kWideLimit, kWideLimit,
                        kWideLimit, kWideLimit),
                 kNoReply);
    }
    HResult SearchLimits(int mode) override {
        static constexpr const char* kSearch[] = {"!cal", "!rm", "!cal x\r!rm y", "!cal y\r!rm x", "!cal"};
        // A mode the table does not hold ("Calibr" 7, written by hand) searches nothing.
        if (mode < 0 || mode >= static_cast<int>(std::size(kSearch))) return kFail;
        const std::uint64_t bound = static_cast<std::uint64_t>(s_.WaitBound() * 1000);
        std::string r;
        // At most two legs: the search asked for, then "!rm" after a full calibration (4).
        for (int step = mode, leg = 0; leg < 2; ++leg) {
            Transact(kSearch[step], kNoReply);
            Transact({}, kQuiet, &r);
            const PollAnswer still = PollEvery100Ms(bound, [&] {
                return !Failed(Transact("?statusaxis", kText, &r)) && GivesAxes(r, 2) &&
                               r.substr(0, 2).find('M') == std::string::npos
                           ? PollAnswer::kDone
                           : PollAnswer::kAgain;
            });
            if (still != PollAnswer::kDone) {
                ShowTimeoutMessage();
                return kFail;
            }
            Transact({}, kQuiet, &r);
            if (step != 4) break;
            step = 1;
        }
        return kOk;
    }
    void SetOrigin(double x, double y) override { Transact(Format("!pos %g %g 0", x, y), kNoReply); }

    bool SyncLines() const override { return true; }
    void TriggerOff(int axis) override {
        Transact(axis >= 0 ? Format("!trig 0\r!triga %c", AxisLetter(axis)) : std::string("!trig 0"),
                 kNoReply);
    }
    HResult MoveAxis(int axis, double d) override {
        return Transact(Format("mor %c %.1f", AxisLetter(axis), d), kNoReply);
    }
    HResult TriggeredMove(double every, const double* d, int axis) override {
        return Transact(axis >= 0
                            ? Format("!trigd %.1f\r!trig 1\rmor %c %.1f", every, AxisLetter(axis), d[axis])
                            : Format("!trigd %.1f\r!trig 1\rmor %.1f %.1f %.1f", every, d[0], d[1], d[2]),
                        kNoReply);
    }
    void EndLines() override {
        std::string r;
        Transact("a", kText, &r);
    }

protected:
    void SendAxes(unsigned, unsigned, int mode) override {
        Transact(mode == 3 ? "!axis 1 1 1 0" : "!axis 1 1 0 0", kNoReply);
    }
};

} // namespace

std::unique_ptr<StageDialect> MakeTangoDialect(StageLink& link, XyzStageState& state) {
    return std::make_unique<TangoDialect>(link, state);
}

} // namespace qor::motion
