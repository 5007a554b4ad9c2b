// MCL2 ("Type" 0, x and y) and MCL3 ("Type" 1): "U" with a control byte and a number; moves and
// positions in steps of "Step". The MCL3's control bytes sit above the MCL2's (10 * type + 15 for
// the resolution, 8 * type + 13 + axis for the pitches). An MCL2 that answers as an MCL3 becomes
// one ("Type" 1).
#include <algorithm>
#include <cmath>

#include "dialect.h"
#include "qor/os/text.h"

namespace qor::motion {
namespace {

using os::Format;

class MclDialect final : public StageDialect {
public:
    using StageDialect::StageDialect;

    // An MCL2 drives x and y only, so "Axes" is forced to 2 whatever was set.
    void CheckParameters() override {
        if (s_.type_ == 0) s_.axes_ = 2;
    }
    double DefaultReplyTimeout() const override { return s_.type_ > 1 ? 1 : 30; }
    const char* DefaultLinkSettings() const override {
        static constexpr const char* kDefaults[] = {"2400,n,8,2", "9600,n,8,2", "57600,n,8,2", "57600,n,8,1"};
        // Unknown types above 3 get this dialect too, so the index is held at the last entry.
        return kDefaults[std::min<std::uint32_t>(s_.type_, 3)];
    }

    // Only the first character of the answer to "UK" counts: '3' keeps the type, '7' makes it an
    // MCL3, and anything else or silence fails the probe.
    bool Probe() override {
        std::string r;
        Transact("j", kQuietReopen, &r);
        // The delay is stored unsigned and read as signed: 0xFFFFFFFF is -1, which means that none
        // is sent.
        if (static_cast<std::int32_t>(s_.delay_) >= 0)
            Transact(Format(" U\f%i", static_cast<std::int32_t>(s_.delay_)), kNoReply);
        if (Failed(Transact("UK", kQuiet, &r)) || r.empty()) return false;
        if (r[0] == '3') return true;
        if (r[0] == '7') {
            s_.type_ = 1;
            return true;
        }
        return false;
    }

    void InitSequence() override {
        JoystickOn();
        std::string r;
        // Asks for the x position up to three times. An answer starting with 'E' or 'U' is taken
        // as out of step, and the joystick command is sent again before the next try.
        for (int i = 0; i < 3; ++i) {
            const bool single = static_cast<std::int32_t>(s_.delay_) >= 0;
            const HResult h = single ? Transact("C", kQuiet, &r, true) : Transact("UC", kQuiet, &r);
            if (Failed(h) || r.empty() || (r[0] != 'E' && r[0] != 'U')) break;
            Transact("j", kQuiet, &r);
            Transact("U\aj\rUP", kNoReply);
        }
        Transact("j", kQuiet, &r);
        if (s_.type_ == 1) {
            Transact("U050\rU150", kNoReply);
            if (s_.axes() > 2) Transact("U250", kNoReply);
        } else {
            Transact("U\n5", kNoReply);
        }
        // Whole steps times ten, at least 1: a step of 2.5 gives 20, one of 0.5 gives 1.
        const int resolution = std::max(1, static_cast<int>(std::trunc(s_.step_)) * 10);
        Transact(Format("U%c%i", static_cast<char>(10 * s_.type_ + 15), resolution), kNoReply);
        for (int i = 0; i < s_.axes(); ++i) {
            // x and y share the first pitch, z has the second. It is sent in units of 1/10000, so
            // 1.5 becomes 15000.
            const double p = s_.pitch_[i < 2 ? 0 : 1];
            std::string c = "U";
            c.push_back(static_cast<char>(8 * s_.type_ + 13 + i));
            c += Format("%li", static_cast<long>(std::trunc(p * 10000)));
            Transact(c, kNoReply);
        }
        s_.blast_ = 0;
    }

    // An MCL3 gets the command once. An MCL2 is asked with "UF" afterwards, and the command is
    // repeated up to five times while the answer starts with 'E'.
    void JoystickOn() override {
        std::string r;
        for (int i = 0; i < 5; ++i) {
            Transact("U\aj\rUP", kNoReply);
            if (s_.type_ != 0) break;
            if (Failed(Transact("UF", kText, &r)) || r.empty() || r[0] != 'E') break;
            Transact("j", kQuiet, &r);
        }
    }
    void JoystickOff() override {
        std::string r;
        Transact("j", kQuiet, &r);
    }

    void SendSpeed(int index) override {
        // The joystick has a speed of its own but borrows the scale, pitch and acceleration of x.
        const int axis = index == 3 ? 0 : index;
        const double s = index == 3 ? s_.speed_[3] : s_.activeSpeed_[axis];
        // All axes share slot 0 of the sent values, because this dialect sends one speed for the
        // whole controller. Axes with different speeds therefore cause a new command at each
        // change.
        if (s != s_.sentSpeed_[0]) {
            s_.sentSpeed_[0] = s;
            // Speed 10 at scale 1 and pitch 2 gives 10 / 0.1 / 2 = 50.
            double value = s / (std::fabs(s_.scale_[axis % 3]) * 0.1);
            const double p = s_.pitch_[axis < 2 ? 0 : 1];
            if (p > 0) value /= p;
            // Written as a negation so that NaN is caught as well; a scale of 0 gives infinity and
            // also ends at 50.
            if (!(value > 0) || !std::isfinite(value)) value = 50;
            Transact(Format("U\t%li", static_cast<long>(std::min(value, 2e9))), kNoReply);
        }
        if (s_.activeAccel_[axis] != s_.sentAccel_[0] && s_.activeAccel_[axis] > 0) {
            s_.sentAccel_[0] = s_.activeAccel_[axis];
            Transact(Format("U\b%i", static_cast<int>(std::min(s_.activeAccel_[axis], 2e9))), kNoReply);
        }
    }

    // The controller tells positions only while the joystick drives the stage.
    void ReadAxis(int i, double* read) override {
        if (!(s_.flags_ & kJoyOn)) return;
        // The marker shows whether an answer came; without one read[i] keeps its old value.
        double v = kMissing;
        const char query = static_cast<char>('C' + i);
        if (static_cast<std::int32_t>(s_.delay_) >= 0)
            TransactNumbers(std::string(1, query), &v, 1, true);
        else
            TransactNumbers(std::string("U") + query, &v, 1);
        if (v != kMissing) read[i] = v * s_.step_;
    }
    // No status question: a move counts as ended.
    Motion AskMotion(bool) override { return Motion::kNotAsked; }
    // Loads the steps of each axis first, then starts them together with "U\av". A failure does
    // not end the sequence, it is only reported at the end.
    HResult SendMove(const double* d) override {
        HResult sent = kOk;
        std::string r;
        for (int i = 0; i < s_.axes(); ++i) {
            std::string c = "U";
            // The control byte of x is 0, a NUL inside the command, so the text must be passed
            // with its length and never as a C string.
            c.push_back(static_cast<char>(i));
            // A distance of 12.5 at step 0.5 is 25 steps. The clamp keeps the number within a
            // 32-bit long.
            c += Format("%li\r", static_cast<long>(std::clamp(std::round(d[i] / s_.step_), -2e9, 2e9)));
            if (Failed(Transact(c, kNoReply, nullptr, true))) sent = kFail;
        }
        if (Failed(Transact("U\av\rUP", kText, &r))) sent = kFail;
        return sent;
    }
    void Stop() override {
        std::string r;
        Transact("a\rUP", kText, &r);
    }

    HResult SearchLimits(int mode) override {
        std::string r;
        // Odd modes send "l", even ones "c".
        return Failed(Transact(mode & 1 ? "U\al\rUP" : "U\ac\rUP", kText, &r)) ? kFail : kOk;
    }
    void SetOrigin(double x, double y) override {
        for (int pass = 0; pass < 2; ++pass) {
            // Control bytes 3 and 4 carry x and y in steps, joined into one command by the CR.
            // Both passes send the same text.
            std::string c = "U";
            c.push_back(3);
            c += Format("%li\rU", static_cast<long>(std::trunc(x / s_.step_)));
            c.push_back(4);
            c += Format("%li", static_cast<long>(std::trunc(y / s_.step_)));
            Transact(c, kNoReply);
        }
    }

protected:
    // The digit is a mask of axes: 7 is x, y and z, 3 is x and y.
    void SendAxes(unsigned, unsigned, int mode) override { Transact(mode == 3 ? "U\v7" : "U\v3", kNoReply); }
    // The MCL2 always drives x and y together.
    int AxesMode(int mode) const override { return s_.type_ == 0 ? 4 : mode; }
};

} // namespace

std::unique_ptr<StageDialect> MakeMclDialect(StageLink& link, XyzStageState& state) {
    return std::make_unique<MclDialect>(link, state);
}

} // namespace qor::motion
