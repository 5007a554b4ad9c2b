// Venus ("Type" 3): postfix commands ("10 20 r", "1 2 setaxis"), "ge" for the error state, lines
// that end with CR LF, positions of every axis in one answer ("pos"), limits one line per axis.
#include <algorithm>

#include "dialect.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "reply.h"

namespace qor::motion {
namespace {

using os::Format;

class VenusDialect final : public StageDialect {
public:
    using StageDialect::StageDialect;

    double DefaultReplyTimeout() const override { return 1; }
    const char* DefaultLinkSettings() const override { return "57600,n,8,1"; }
    bool EmptyLineRetry() const override { return true; }

    bool Probe() override {
        std::string r;
        return !Failed(Transact("st", kQuietReopen, &r)) && !r.empty();
    }

    void InitSequence() override {
        std::string r;
        Transact("0 mode\rge", kText, &r);
        Transact("clear\r0 setioport\rge", kText, &r);
        Transact(Format("%u setdim\rge", s_.axes_), kText, &r);
        Transact("getlimit", kText, &r);
        for (int i = 1; i < s_.axes(); ++i)
            Transact({}, kText, &r);
        Transact("0 j", kQuiet, &r);
        Transact("1 0 setunit\r1 1 setunit\r1 2 setunit", kNoReply);
        if (s_.axes() > 2) Transact("1 3 setunit\rge", kQuiet, &r);
        for (int i = 0; i < s_.axes(); ++i) {
            const double p = s_.pitch_[i < 2 ? 0 : 1];
            if (p > 0) Transact(Format("%g %i setpitch", p * 1000, i + 1), kNoReply);
        }
        if (s_.speed_[3] > 0) Transact(Format("%g js\rge", s_.speed_[3] * 1000), kQuiet, &r);
        Transact("ge", kQuiet, &r);
    }

    void JoystickOn() override {
        std::string r;
        Transact("1 j", kQuiet, &r);
    }
    void JoystickOff() override {
        std::string r;
        Transact("0 j", kQuiet, &r);
    }

    // One speed and acceleration for the move (mm/s); the joystick keeps its own.
    void SendSpeed(int index) override {
        if (index == 3) return;
        if (s_.activeSpeed_[index] != s_.sentSpeed_[0]) {
            s_.sentSpeed_[0] = s_.activeSpeed_[index];
            Transact(Format("%g sv", s_.activeSpeed_[index] * 1000), kNoReply);
        }
        if (s_.activeAccel_[index] != s_.sentAccel_[0] && s_.activeAccel_[index] > 0) {
            s_.sentAccel_[0] = s_.activeAccel_[index];
            std::string r;
            Transact(Format("%g sa\rge", s_.activeAccel_[index] * 1000), kQuiet, &r);
        }
    }

    void ReadAll(double* read) override { TransactNumbers("pos", read, 3); }
    Motion AskMotion(bool) override {
        double s = 0;
        if (Failed(TransactNumbers("st", &s, 1))) return Motion::kNoAnswer;
        return static_cast<long>(s) & 1 ? Motion::kMoving : Motion::kStill;
    }
    HResult SendMove(const double* d) override {
        return s_.axes() == 2 ? Transact(Format("%g %g r", d[0], d[1]), kNoReply)
                              : Transact(Format("%g %g %g r", d[0], d[1], d[2]), kNoReply);
    }
    void Stop() override { Transact(std::string_view("\x03", 1), kNoReply); }

    bool HasLimits() const override { return true; }
    bool ReadLimits(double* l) override {
        std::string r;
        if (Failed(Transact("getlimit", kText, &r))) return false;
        // The controller answers one line per axis: "low high".
        bool ok = ParseNumbers(r, l, 2);
        if (s_.axes() > 1 && !Failed(Transact({}, kText, &r))) ok = ParseNumbers(r, l + 2, 2) && ok;
        for (int i = 2; i < s_.axes(); ++i)
            Transact({}, kText, &r);
        return ok;
    }
    void OpenLimits() override {
        const double w = kWideLimit;
        Transact(s_.axes() == 2 ? Format("-%.1f -%.1f %.1f %.1f setlimit", w, w, w, w)
                                : Format("-%.1f -%.1f -%.1f %.1f %.1f %.1f setlimit", w, w, w, w, w, w),
                 kNoReply);
    }
    // The search in legs ("rm", or "cal" on the axes selected); each leg ends with the controller's
    // answer to "st".
    HResult SearchLimits(int mode) override {
        const std::uint64_t bound = static_cast<std::uint64_t>(s_.WaitBound() * 1000);
        std::string r;
        // At most two legs: the search asked for, then "rm" after a search of one axis or all (2-4).
        for (int step = mode, leg = 0; leg < 2; ++leg) {
            if (step == 1) {
                Transact("rm", kNoReply);
            } else {
                if (step == 2) SelectAxes(0);
                if (step == 3) SelectAxes(1);
                Transact("cal", kNoReply);
            }
            Transact("0 0 r\rst", kNoReply);
            // A read that returns at once without a reply is polled again after a pause, not in
            // a busy loop.
            const PollAnswer answered = PollEvery100Ms(bound, [&] {
                return !Failed(Transact({}, kQuiet, &r)) && !r.empty() ? PollAnswer::kDone
                                                                       : PollAnswer::kAgain;
            });
            if (answered != PollAnswer::kDone) {
                ShowTimeoutMessage();
                return kFail;
            }
            if (step == 2) {
                SelectAxes(1);
                step = 1;
            } else if (step == 3) {
                SelectAxes(0);
                step = 1;
            } else if (step == 4) {
                step = 1;
            } else {
                break;
            }
        }
        return kOk;
    }
    void SetOrigin(double x, double y) override { Transact(Format("%g %g pos", x, y), kNoReply); }

protected:
    void SendAxes(unsigned old, unsigned next, int) override {
        for (int i = 0; i < s_.axes(); ++i)
            if (((old ^ next) >> i) & 1u)
                Transact(Format("%u %i setaxis", (next >> i) & 1u, i + 1), kNoReply);
    }
};

} // namespace

std::unique_ptr<StageDialect> MakeVenusDialect(StageLink& link, XyzStageState& state) {
    return std::make_unique<VenusDialect>(link, state);
}

} // namespace qor::motion
