/*
 * Simulates a motorised stage controller from its serial bytes up. OnBytes cuts the input into
 * commands, Dispatch passes each one to the handler of the model's dialect, and the handlers act
 * through one shared set of axis functions. No thread drives a move: an axis stores only start,
 * end and their times, and its position is worked out whenever it is asked for. The axis and
 * dialect state is guarded by one mutex that must not be taken twice, so the functions named
 * "Locked", Listening and the dialect handlers expect the caller to hold it. The free functions at
 * the end write configuration entries for tests.
 */
#include "stage_sim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "qor/io/timing.h"
#include "qor/os/profile.h"

namespace qor::sim {
namespace {

bool IsMcl(StageModel m) {
    return m == StageModel::kMcl2 || m == StageModel::kMcl3;
}

// Splits at blanks, tabs and line feeds. A run of them counts as one separator, so the result
// holds no empty word and callers may read the first character of any word.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w.push_back(c);
        }
    }
    // The last word usually has no separator after it and would be lost without this.
    if (!w.empty()) out.push_back(w);
    return out;
}

// Accepts a word only when the whole of it is a finite number: "12.5" gives 12.5, while "12x", "",
// "inf" and "nan" give nothing. Callers treat nothing as a missing parameter.
std::optional<double> ToNumber(const std::string& w) {
    if (w.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str() || *end != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Gives 0 to 2 for a lone lower-case x, y or z. The -1 for other words tells the callers that no
// axis was named, which often means "take all axes of the command".
int AxisOfLetter(const std::string& w) {
    if (w.size() == 1 && w[0] >= 'x' && w[0] <= 'z') return w[0] - 'x';
    return -1;
}

} // namespace

// The axes start at rest at 0 with the software limits on the limit switches. For X this gives
// -50000 to 50000 µm, or -500000 to 500000 steps for the MCL models; the speed is scaled alike, so
// every model starts at 10 mm/s.
StageController::StageController(StageModel model) : model_(model) {
    const bool mcl = IsMcl(model);
    // MCL positions are 0.1 µm steps; the others count in µm. XY travel 100 mm, Z 25 mm,
    // centred on the position 0.
    const double unit = mcl ? 10.0 : 1.0;
    for (int a = 0; a < kAxes; ++a) {
        Axis& x = axes_[a];
        const double half = (a == 2 ? 12500.0 : 50000.0) * unit;
        x.low = x.softLow = -half;
        x.high = x.softHigh = half;
        x.speed = 10000.0 * unit;
    }
    replyEnd_ = model == StageModel::kVenus ? "\r\n" : "\r";
    triggerAxis_ = 0;
}

PtyLineSettings StageController::DefaultSettings(StageModel model) {
    switch (model) {
    case StageModel::kMcl2:
        return PtyLineSettings{2400, true, false, false};
    case StageModel::kMcl3:
        return PtyLineSettings{9600, true, false, false};
    case StageModel::kTango:
        return PtyLineSettings{57600, true, false, false};
    case StageModel::kVenus:
        break;
    }
    return PtyLineSettings{57600, false, false, false};
}

// The device is kept as a plain pointer and read again on each input, so it has to stay alive as
// long as bytes can arrive.
void StageController::ListenOnlyAt(const PtyDevice* device, std::optional<PtyLineSettings> wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    listenDevice_ = device;
    listenSettings_ = wanted ? *wanted : DefaultSettings(model_);
}

bool StageController::Listening() const {
    // Without a device there is nothing to compare with, so every byte is accepted. Settings that
    // cannot be read count as wrong ones and leave the controller mute.
    if (!listenDevice_) return true;
    PtyLineSettings now;
    if (!ReadLineSettings(*listenDevice_, now)) return false;
    return now.baud == listenSettings_.baud && now.twoStopBits == listenSettings_.twoStopBits &&
           now.hardwareHandshake == listenSettings_.hardwareHandshake &&
           now.parityChecked == listenSettings_.parityChecked;
}

// ---- axes -----------------------------------------------------------------------------------

double StageController::PositionLocked(int a, std::uint64_t now) const {
    // Interpolates linearly between the two ends of the move. A move from 0 to 1000 that runs from
    // 0 ms to 100 ms stands at 250 after 25 ms. Once the end time is reached the exact target is
    // returned, and the second test keeps a move of no duration out of the division.
    const Axis& x = axes_[a];
    if (now >= x.t1 || x.t1 <= x.t0) return x.to;
    const double f = static_cast<double>(now - x.t0) / static_cast<double>(x.t1 - x.t0);
    return x.from + (x.to - x.from) * f;
}

bool StageController::MovingLocked(int a, std::uint64_t now) const {
    return now < axes_[a].t1;
}

// Starts a move and returns at once. A disabled axis, an axis number out of range or a target that
// is not finite leaves everything as it was.
void StageController::MoveLocked(int a, double target, std::uint64_t now) {
    if (a < 0 || a >= kAxes || !(axisMask_ & (1u << a)) || !std::isfinite(target)) return;
    Axis& x = axes_[a];
    // The new move starts where the axis is now, even halfway through an earlier one, which it
    // replaces. This has to be read before the fields below are overwritten.
    const double from = PositionLocked(a, now);
    // The tighter of switch and software limit counts on each side. A target beyond it is cut to
    // the limit and the axis is marked, already at the start of the move and not on arrival.
    const double lo = std::max(x.low, x.softLow), hi = std::min(x.high, x.softHigh);
    const double to = std::clamp(target, lo, hi);
    x.atLimit = to != target;
    x.from = from;
    x.to = to;
    x.t0 = now;
    // Rounded up to whole milliseconds, so 1000 units at 10000 units per second take 100 ms and
    // even the shortest real move takes 1 ms. The lower bound on the speed prevents a division by
    // zero, and the cap keeps the value small enough for the conversion to an integer.
    const double ms = std::ceil(std::fabs(to - from) / std::max(x.speed, 1e-6) * 1000.0);
    x.t1 = now + static_cast<std::uint64_t>(std::min(ms, 1e9));
    // The pulses for the whole path are added when the move starts. The small addend makes up for
    // rounding: 0.3 / 0.1 comes out just below 3 in floating point and would otherwise count as 2
    // pulses.
    if (triggerOn_ && a == triggerAxis_ && triggerDistance_ > 0)
        pulses_ += static_cast<long>(std::floor(std::fabs(to - from) / triggerDistance_ + 1e-9));
}

// Renames the current position instead of driving the axis. Switches and software limits shift by
// the same amount, so the room left on both sides stays equal: an axis at 100 with switches at
// -50000 and 50000 that is set to 0 then has them at -50100 and 49900. A running move ends here.
void StageController::SetPositionLocked(int a, double p, std::uint64_t now) {
    if (a < 0 || a >= kAxes || !std::isfinite(p)) return;
    Axis& x = axes_[a];
    const double shift = p - PositionLocked(a, now);
    x.low += shift;
    x.high += shift;
    x.softLow += shift;
    x.softHigh += shift;
    x.from = x.to = p;
    x.t0 = x.t1 = now;
}

// Freezes each axis at its interpolated position by making start and end equal. The limit mark of
// the last move stays as it was.
void StageController::StopLocked(std::uint64_t now) {
    for (int a = 0; a < kAxes; ++a) {
        Axis& x = axes_[a];
        x.from = x.to = PositionLocked(a, now);
        x.t0 = x.t1 = now;
    }
}

// Runs an axis onto its lower switch, which becomes the position 0 and the lower software
// limit, or onto its upper switch, which becomes the upper software limit.
void StageController::LimitSearchLocked(int a, bool high, std::uint64_t now) {
    // The axis number is not checked here, unlike in MoveLocked; the callers pass 0 or 1.
    if (!(axisMask_ & (1u << a))) return;
    Axis& x = axes_[a];
    if (!high) {
        // Shifts the coordinates so that the lower switch becomes 0. With switches at -50000 and
        // 50000 and the axis at 0, the shift is 50000: the upper switch goes to 100000 and the
        // axis stands at 50000, from where it travels down to 0.
        const double shift = -x.low;
        // Must be taken before the start and end of the axis are replaced, since it is calculated
        // from them.
        const double cur = PositionLocked(a, now) + shift;
        x.low = 0;
        x.high += shift;
        x.softLow = 0;
        x.softHigh = std::min(x.softHigh + shift, x.high);
        x.from = x.to = cur;
        // Ends any running move, so that MoveLocked finds the shifted position as its starting
        // point.
        x.t0 = x.t1 = now;
        MoveLocked(a, 0, now);
    } else {
        // The limit is raised before the move; with the old one still in force the axis would stop
        // short of the switch.
        x.softHigh = x.high;
        MoveLocked(a, x.high, now);
    }
    // The target lies exactly on the limit and is not cut, so MoveLocked has just cleared this
    // mark. It has to be set after the move.
    x.atLimit = true;
}

double StageController::Position(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return axis < 0 || axis >= kAxes ? 0 : PositionLocked(axis, io::NowMs());
}

void StageController::SetPosition(int axis, double position) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetPositionLocked(axis, position, io::NowMs());
}

// Replaces the switches alone. Position, software limits and a running move stay as they are, and
// the new places take effect from the next move.
void StageController::SetSwitches(int axis, double low, double high) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (axis < 0 || axis >= kAxes) return;
    axes_[axis].low = low;
    axes_[axis].high = high;
}

std::array<double, 2> StageController::Switches(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (axis < 0 || axis >= kAxes) return {0, 0};
    return {axes_[axis].low, axes_[axis].high};
}

std::array<double, 2> StageController::SoftLimits(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (axis < 0 || axis >= kAxes) return {0, 0};
    return {axes_[axis].softLow, axes_[axis].softHigh};
}

bool StageController::Moving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = io::NowMs();
    for (int a = 0; a < kAxes; ++a)
        if (MovingLocked(a, now)) return true;
    return false;
}

bool StageController::Moving(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return axis >= 0 && axis < kAxes && MovingLocked(axis, io::NowMs());
}

bool StageController::AtLimit(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return axis >= 0 && axis < kAxes && axes_[axis].atLimit;
}

void StageController::SetSpeed(int axis, double unitsPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (axis >= 0 && axis < kAxes && unitsPerSecond > 0) axes_[axis].speed = unitsPerSecond;
}

double StageController::Speed(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return axis < 0 || axis >= kAxes ? 0 : axes_[axis].speed;
}

bool StageController::Joystick(int axis, double delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!joystick_ || axis < 0 || axis >= kAxes) return false;
    const auto now = io::NowMs();
    Axis& x = axes_[axis];
    // Only the limit switches hold the joystick back, not the software limits. The axis jumps by
    // the whole amount at once, and a running move of that axis ends.
    const double p = std::clamp(PositionLocked(axis, now) + delta, x.low, x.high);
    x.from = x.to = p;
    x.t0 = x.t1 = now;
    return true;
}

bool StageController::JoystickOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return joystick_;
}

double StageController::TriggerDistance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return triggerDistance_;
}
bool StageController::TriggerOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return triggerOn_;
}
int StageController::TriggerAxis() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return triggerAxis_;
}
long StageController::TriggerPulses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pulses_;
}
void StageController::SetInterpreter(char mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    interpreter_ = mode;
}
char StageController::Interpreter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interpreter_;
}
void StageController::SetTriggerConfigured(bool configured) {
    std::lock_guard<std::mutex> lock(mutex_);
    triggerConfigured_ = configured;
}
void StageController::SetErrorReads(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    errorReads_ = count;
}
void StageController::SetJoystickRefusals(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    joystickRefusals_ = count;
}
void StageController::SetReplyEnd(std::string end) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyEnd_ = std::move(end);
}

// Counts short real sleeps and does not ask the simulated clock, so it also gets to its end while
// a test holds that clock still. The byte count runs over the controller's whole life and is not
// reset by ClearCommands.
bool StageController::WaitHandled(std::size_t count, int realMs) const {
    for (int i = 0; i < realMs && handled_.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return handled_.load() >= count;
}

std::vector<std::string> StageController::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void StageController::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

std::string StageController::Line(const std::string& text) const {
    return text + replyEnd_;
}

std::string StageController::Number(double v) const {
    char buf[64];
    if (IsMcl(model_))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(v)));
    else
        std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// ---- bytes to commands ------------------------------------------------------------------------

std::string StageController::OnBytes(std::string_view in) {
    // Works in two passes: the bytes are first cut into complete commands under the lock, then the
    // commands are carried out one by one. An unfinished command stays in partial_ for the next
    // call, so a command may arrive in pieces.
    std::vector<std::string> complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Listening()) {
            // Bytes at other line settings are noise to the controller.
            partial_.clear();
            // Ignored bytes count as handled too, so a test waiting on the count does not hang on
            // a mute controller.
            handled_ += in.size();
            return "";
        }
        for (char ch : in) {
            const auto b = static_cast<std::uint8_t>(ch);
            if (IsMcl(model_)) {
                // Between MCL commands blanks and line ends are skipped, and a lone C, D or E is a
                // full command without CR. The same letters inside a command are ordinary bytes,
                // which is why this is checked only while nothing has been collected.
                if (partial_.empty()) {
                    if (b == ' ' || b == '\n' || b == '\r') continue;
                    if (b == 'C' || b == 'D' || b == 'E') {
                        // The one-byte position query: answered at once.
                        complete.emplace_back(1, ch);
                        continue;
                    }
                    partial_.push_back(ch);
                    continue;
                }
                // After "U" the command byte is taken whatever it is (it may be 0 or CR).
                if (partial_ == "U") {
                    partial_.push_back(ch);
                    continue;
                }
                // Reached only from the third byte of a "U" command on, or within a bare line.
                // "U", byte 0, "500", CR thus becomes one command with code 0 and the text "500".
                if (b == '\r') {
                    complete.push_back(partial_);
                    partial_.clear();
                    continue;
                }
                partial_.push_back(ch);
                continue;
            }
            if (b == '\r') {
                // Empty lines are dropped. A line feed at the start of a line is skipped below, so
                // a sender may end its lines with CR LF.
                if (!partial_.empty()) complete.push_back(partial_);
                partial_.clear();
            } else if (b == '\n' && partial_.empty()) {
                continue;
            } else {
                partial_.push_back(ch);
            }
            // Keeps input that never sends a CR from growing without bound: past 4096 bytes the
            // collected part is thrown away.
            if (partial_.size() > 4096) partial_.clear();
        }
    }
    std::string out;
    for (const std::string& c : complete) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the hook runs, so commands the hook answers itself are in the list
            // too.
            commands_.push_back(c);
        }
        // The hook is called without the lock, so it may call this controller's public methods;
        // under the lock that would block forever.
        if (onCommand) {
            if (auto r = onCommand(c)) {
                out += *r;
                continue;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        out += Dispatch(c, io::NowMs());
    }
    // Counted only after all commands have taken effect, so a successful WaitHandled means their
    // results can be read.
    handled_ += in.size();
    return out;
}

std::string StageController::Dispatch(const std::string& c, std::uint64_t now) {
    switch (model_) {
    case StageModel::kTango:
        return OnTango(c, now);
    case StageModel::kVenus:
        return OnVenus(c, now);
    default:
        // The code byte is cut off and the rest, possibly empty, is the argument. A lone letter or
        // a line without "U" goes to the bare handler.
        if (c.size() >= 2 && c[0] == 'U') return OnMclU(static_cast<std::uint8_t>(c[1]), c.substr(2), now);
        return OnMclBare(c, now);
    }
}

// ---- Tango ----------------------------------------------------------------------------------

std::string StageController::OnTango(const std::string& c, std::uint64_t now) {
    const auto w = Words(c);
    if (w.empty()) return "";
    std::string cmd = w[0];
    const bool query = cmd[0] == '?';
    // The mark is removed so that the set and query forms share the names below; a command without
    // a mark is treated like a set command.
    if (cmd[0] == '!' || cmd[0] == '?') cmd.erase(0, 1);
    // The index counts the command word as 0, so num(1) is the first parameter. Missing and
    // unreadable parameters look the same to the caller.
    auto num = [&](std::size_t i) { return i < w.size() ? ToNumber(w[i]) : std::nullopt; };

    if (query) {
        if (cmd == "ipreter") return Line(std::string(1, interpreter_));
        if (cmd == "joy") return Line(joystick_ ? "2" : "0");
        if (cmd == "configtrigger") return Line(triggerConfigured_ ? "1" : "0");
        if (cmd == "pos") {
            const int a = w.size() > 1 ? AxisOfLetter(w[1]) : -1;
            if (a >= 0) return Line(Number(PositionLocked(a, now)));
            return Line(Number(PositionLocked(0, now)) + " " + Number(PositionLocked(1, now)) + " " +
                        Number(PositionLocked(2, now)));
        }
        if (cmd == "lim") {
            const int a = w.size() > 1 ? AxisOfLetter(w[1]) : -1;
            if (a < 0) return "";
            return Line(Number(axes_[a].softLow) + " " + Number(axes_[a].softHigh));
        }
        // An unknown query gets no reply. The status query is let through because the code below
        // answers it with or without a mark.
        if (cmd != "statusaxis") return "";
    }
    if (cmd == "statusaxis") {
        // One letter per axis: M while moving, then A if the last move met a limit, otherwise @.
        // With only X moving and no limits met the reply is "M@@-". Motion is tested first because
        // the limit mark is set as soon as a move starts.
        std::string s;
        for (int a = 0; a < kAxes; ++a)
            s.push_back(MovingLocked(a, now) ? 'M' : (axes_[a].atLimit ? 'A' : '@'));
        return Line(s + "-");
    }
    if (cmd == "ipreter") {
        if (w.size() > 1) interpreter_ = w[1][0];
    } else if (cmd == "joy") {
        if (auto v = num(1)) joystick_ = *v != 0;
    } else if (cmd == "pitch") {
        // The pitch is used when a "vel" command arrives and does not change a speed already set,
        // so it has to be sent first. With pitch 1, "!vel 10" gives 10000 µm/s.
        for (int a = 0; a < kAxes; ++a)
            if (auto v = num(1 + a); v && *v > 0) pitch_[a] = *v;
    } else if (cmd == "vel") {
        // Revolutions per second of the spindle.
        for (int a = 0; a < kAxes; ++a)
            if (auto v = num(1 + a); v && *v > 0) axes_[a].speed = *v * pitch_[a] * 1000.0;
    } else if (cmd == "axis") {
        // The mask is built anew, so axes left out are switched off: "!axis 1 1" gives 3, and Z
        // then ignores moves.
        unsigned m = 0;
        for (int a = 0; a < kAxes; ++a)
            if (auto v = num(1 + a); v && *v != 0) m |= 1u << a;
        axisMask_ = m;
    } else if (cmd == "configtrigger") {
        triggerConfigured_ = true;
    } else if (cmd == "trig") {
        if (auto v = num(1)) triggerOn_ = *v != 0;
    } else if (cmd == "triga") {
        if (w.size() > 1 && AxisOfLetter(w[1]) >= 0) triggerAxis_ = AxisOfLetter(w[1]);
    } else if (cmd == "trigd") {
        if (auto v = num(1); v && *v > 0) triggerDistance_ = *v;
    } else if (cmd == "lim") {
        const int a = w.size() > 1 ? AxisOfLetter(w[1]) : -1;
        const auto lo = num(2), hi = num(3);
        // Both limits must be given and in order, or the old pair stays. MoveLocked relies on a
        // lower limit that is not above the upper one.
        if (a >= 0 && lo && hi && *lo <= *hi) {
            axes_[a].softLow = *lo;
            axes_[a].softHigh = *hi;
        }
    } else if (cmd == "pos") {
        for (int a = 0; a < kAxes; ++a)
            if (auto v = num(1 + a)) SetPositionLocked(a, *v, now);
    } else if (cmd == "cal" || cmd == "rm") {
        const int only = w.size() > 1 ? AxisOfLetter(w[1]) : -1;
        // "cal" searches the lower switches and "rm" the upper ones. Without an axis letter X and
        // Y both run; Z takes no part, even when it is named.
        for (int a = 0; a < 2; ++a)
            if (only < 0 || only == a) LimitSearchLocked(a, cmd == "rm", now);
    } else if (cmd == "mor" || cmd == "m" || cmd == "moa") {
        // "mor" moves by a distance, "moa" to a position, and "m" repeats the last distances:
        // after "!mor 100 50" each "!m" adds another 100 and 50. Absolute moves are started on the
        // spot and leave the stored distances alone.
        std::array<double, kAxes> d{};
        bool relative = cmd != "moa";
        int single = w.size() > 1 ? AxisOfLetter(w[1]) : -1;
        if (cmd == "m") {
            d = lastRelative_;
        } else if (single >= 0) {
            auto v = num(2);
            if (!v) return "";
            if (relative) {
                d[single] = *v;
            } else {
                MoveLocked(single, *v, now);
                return "";
            }
        } else {
            for (int a = 0; a < kAxes; ++a) {
                auto v = num(1 + a);
                if (!v) {
                    // Without a first number the command does nothing and the distances for "m"
                    // are kept. Later gaps end the list of a relative move, while an absolute move
                    // just skips that axis.
                    if (a == 0) return "";
                    if (!relative) continue;
                    break;
                }
                if (relative)
                    d[a] = *v;
                else
                    MoveLocked(a, *v, now);
            }
            if (!relative) return "";
        }
        lastRelative_ = d;
        // A distance of 0 is skipped, so an axis that is not asked to move is not halted by the
        // command. The others start from where they are now, even in mid-move.
        for (int a = 0; a < kAxes; ++a)
            if (d[a] != 0) MoveLocked(a, PositionLocked(a, now) + d[a], now);
    } else if (cmd == "a") {
        StopLocked(now);
        // "a" answers; the set form "!a" does not.
        if (c[0] != '!') return Line("0");
    }
    // Every other set command ("!autostatus", "!dim", "!accel", "!axisdir", "!joydir", "!save",
    // "!trigm", "!trigs", "!limctr", "!reset", ...) is taken silently.
    return "";
}

// ---- Venus ----------------------------------------------------------------------------------

std::string StageController::OnVenus(const std::string& c, std::uint64_t now) {
    // Tested before the split into words, since byte 3 is not a separator and would stick to the
    // word after it.
    if (!c.empty() && c[0] == '\x03') {
        StopLocked(now);
        return "";
    }
    auto w = Words(c);
    if (w.empty()) return "";
    // The command word comes last, so in "10 20 0 r" it is "r" and the numbers before it are its
    // parameters. Words that are not numbers are left out of the list.
    const std::string cmd = w.back();
    w.pop_back();
    std::vector<double> n;
    for (const auto& x : w)
        if (auto v = ToNumber(x)) n.push_back(*v);
    if (cmd == "st") {
        int s = 0;
        for (int a = 0; a < kAxes; ++a)
            if (MovingLocked(a, now)) s |= 1;
        return Line(std::to_string(s));
    }
    if (cmd == "pos") {
        // The same word reads and writes: without numbers it answers all three positions, with
        // numbers it sets the axes in order and sends no reply.
        if (n.empty())
            return Line(Number(PositionLocked(0, now)) + " " + Number(PositionLocked(1, now)) + " " +
                        Number(PositionLocked(2, now)));
        for (std::size_t a = 0; a < n.size() && a < kAxes; ++a)
            SetPositionLocked(static_cast<int>(a), n[a], now);
        return "";
    }
    if (cmd == "ge") return Line("0");
    if (cmd == "getlimit") {
        // Sends one reply line per axis, as many as the last "setdim" allowed, so a reader must
        // expect several lines from one query.
        std::string out;
        for (int a = 0; a < venusDim_ && a < kAxes; ++a)
            out += Line(Number(axes_[a].softLow) + " " + Number(axes_[a].softHigh));
        return out;
    }
    if (cmd == "setdim") {
        if (!n.empty() && n[0] >= 1 && n[0] <= kAxes) venusDim_ = static_cast<int>(n[0]);
    } else if (cmd == "j") {
        if (!n.empty()) joystick_ = n[0] != 0;
    } else if (cmd == "setaxis") {
        if (n.size() >= 2 && n[1] >= 1 && n[1] <= kAxes) {
            // Value first, then the axis number from 1: "0 3 setaxis" clears bit 4 and turns the
            // mask 7 into 3. Other axes keep their state.
            const unsigned bit = 1u << static_cast<int>(n[1] - 1);
            axisMask_ = n[0] != 0 ? (axisMask_ | bit) : (axisMask_ & ~bit);
        }
    } else if (cmd == "setpitch") {
        if (n.size() >= 2 && n[0] > 0 && n[1] >= 1 && n[1] <= kAxes)
            pitch_[static_cast<int>(n[1] - 1)] = n[0] / 1000;
    } else if (cmd == "sv") {
        if (!n.empty() && n[0] > 0)
            for (auto& a : axes_)
                a.speed = n[0];
    } else if (cmd == "r" || cmd == "m") {
        // Numbers go to X, Y and Z in order, and axes without a number carry on with what they
        // were doing. "r" adds to the current position, "m" takes the number as the target.
        for (std::size_t a = 0; a < n.size() && a < kAxes; ++a) {
            const int i = static_cast<int>(a);
            MoveLocked(i, cmd == "r" ? PositionLocked(i, now) + n[a] : n[a], now);
        }
    } else if (cmd == "cal" || cmd == "rm") {
        for (int a = 0; a < 2; ++a)
            LimitSearchLocked(a, cmd == "rm", now);
    } else if (cmd == "setlimit") {
        // All lower limits come first, then all upper ones: "-100 -200 100 200 setlimit" gives X
        // -100 to 100 and Y -200 to 200. The loop ends at the first pair in the wrong order, with
        // the pairs before it already in force.
        const std::size_t k = n.size() / 2;
        for (std::size_t a = 0; a < k && a < kAxes && n[a] <= n[k + a]; ++a) {
            axes_[a].softLow = n[a];
            axes_[a].softHigh = n[k + a];
        }
    } else if (cmd == "abort") {
        StopLocked(now);
    }
    // "mode", "clear", "setioport", "setunit", "js", "sa", "sp", "reset" are taken silently.
    return "";
}

// ---- MCL ------------------------------------------------------------------------------------

std::string StageController::OnMclU(std::uint8_t code, const std::string& arg, std::uint64_t now) {
    // The code is a raw byte, so code 0 is not the digit "0". Values are sent ahead and stored;
    // the chosen function starts only when "UP" arrives.
    const auto value = ToNumber(arg);
    switch (code) {
    case 0:
    case 1:
    case 2:
        if (value) mclTargets_[code] = *value;
        return "";
    case 3:
    case 4:
    case 5:
        if (value) SetPositionLocked(code - 3, *value, now);
        return "";
    case 7:
        // Remembers the function letter for the next "UP". A stop is the exception and works at
        // once, leaving only its reply to "UP".
        mclPending_ = arg.empty() ? 0 : arg[0];
        if (mclPending_ == 'a') StopLocked(now);
        return "";
    case 9:
        // Speed: hundreds of steps per second.
        if (value && *value > 0)
            for (auto& a : axes_)
                a.speed = *value * 100;
        return "";
    case 11:
        // Only the lowest three bits stand for axes, so the rest are cut off.
        if (value) axisMask_ = static_cast<unsigned>(*value) & 7u;
        return "";
    case 'C':
    case 'D':
    case 'E':
        return OnMclBare(std::string(1, static_cast<char>(code)), now);
    case 'F':
        return Line(joystick_ ? "0" : "E");
    case 'K':
        return Line(model_ == StageModel::kMcl3 ? "7" : "3");
    case 'n':
        return Line("0");
    case 'P': {
        // The letter is taken out before it is used, so a second "UP" without a new choice does
        // nothing and gets no reply.
        const char p = mclPending_;
        mclPending_ = 0;
        switch (p) {
        case 'j':
            // No reply tells whether the joystick came on; the host finds out with "UF", which
            // answers "E" while it is off.
            if (joystickRefusals_ > 0)
                --joystickRefusals_;
            else
                joystick_ = true;
            return "";
        case 'v':
        case 'r':
            // For 'v' the stored values are distances and 0 means no move. For 'r' they are
            // positions, where 0 is a real target, so an axis that was given no value is sent to 0
            // as well.
            for (int a = 0; a < kAxes; ++a) {
                const double t = p == 'v' ? PositionLocked(a, now) + mclTargets_[a] : mclTargets_[a];
                if (p == 'r' || mclTargets_[a] != 0) MoveLocked(a, t, now);
            }
            // Distances are used up, so one left from this move cannot slip into the next.
            // Positions for 'r' stay stored.
            if (p == 'v') mclTargets_ = {};
            return Line("0");
        case 'a':
            return Line("0");
        case 'c':
        case 'l':
            // As in the other dialects only X and Y are searched, 'c' towards the lower switches
            // and 'l' towards the upper ones.
            for (int a = 0; a < 2; ++a)
                LimitSearchLocked(a, p == 'l', now);
            return Line("0");
        default:
            return "";
        }
    }
    default:
        // Set-up codes (acceleration, resolution, pitch, delay, ...) are taken silently.
        return "";
    }
}

std::string StageController::OnMclBare(const std::string& line, std::uint64_t now) {
    if (line.size() == 1 && line[0] >= 'C' && line[0] <= 'E') {
        // Each failed read uses up one of the ordered errors, so a host that keeps asking gets the
        // position in the end. Queries sent as "UC" to "UE" come through here as well.
        if (errorReads_ > 0) {
            --errorReads_;
            return Line("E");
        }
        return Line(Number(PositionLocked(line[0] - 'C', now)));
    }
    if (line == "j") {
        joystick_ = false;
        return Line("0");
    }
    if (line == "a") {
        // The stop itself sends no reply. The letter is left for a following "UP", which then
        // answers "0".
        StopLocked(now);
        mclPending_ = 'a';
    }
    return "";
}

// The stage takes two neighbouring device slots, so the caller has to leave slot + 1 free as well.
void ConfigureTangoStage(const std::string& ini, int slot, int port) {
    auto put = [&](const std::string& section, const std::string& key, const std::string& value) {
        os::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), ini.c_str());
    };
    put("Spectrometer(0)", "Devices[" + std::to_string(slot) + "]", "Stage");
    put("Spectrometer(0)", "Devices[" + std::to_string(slot + 1) + "]", "Controller.XYZStage");
    put("Controller.XYZStage(0)", "Type", "2");
    put("Controller.XYZStage(0)", "ComPort", std::to_string(port));
    put("Controller.XYZStage(0)", "Simulation", "0"); // the simulator is the stage, not the emulation
}

void ConfigureVideoOverTangoStage(const std::string& ini, int port) {
    auto put = [&](const char* key, const char* value) {
        os::WritePrivateProfileString("Spectrometer(0)", key, value, ini.c_str());
    };
    // Eight slots, 0 to 7, just hold the camera in 4 and 5 and the stage in 6 and 7; moving the
    // stage up needs a larger size here.
    put("DevicesArraySize", "8");
    put("Devices[4]", "Video");
    put("Devices[5]", "Video.Emul");
    ConfigureTangoStage(ini, 6, port);
    put("VideoLimitsArraySize", "4");
    put("VideoLimits[0]", "0.00");
    put("VideoLimits[1]", "0.00");
    put("VideoLimits[2]", "768.00");
    put("VideoLimits[3]", "576.00");
}

void ConfigureLegacyTable(const std::string& hardwareDat) {
    std::error_code ec;
    // A folder that already exists is no error, and a failure does not throw because it goes into
    // the error code.
    std::filesystem::create_directories(std::filesystem::path(hardwareDat).parent_path(), ec);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"PresentTable", "4"},
                                                                               {"LstepPCTable", "3"},
                                                                               {"PortTableParams", "57600"},
                                                                               {"StepTable", "0.1"}})
        os::profile::Write(hardwareDat, "Table", k, v);
    os::profile::Flush();
}

} // namespace qor::sim
