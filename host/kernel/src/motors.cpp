// Motor moves: lookup with the name cache, queueing, backlash, limits, start and poll.

#include <algorithm>
#include <cmath>
#include <exception>

#include "kernel_state.h"

namespace qor {

namespace {
constexpr std::int32_t kMaxChannels = 4096;   // enumeration bound per controller
constexpr std::uint32_t kMoveWaitMs = 600000; // a waited move gives up after 10 minutes
constexpr std::uint32_t kMovePollMs = 10;
constexpr const char* kStopRefused =
    "The move of %s could not be stopped: its controller refused the stop; it is sent again once its "
    "link is free\n";

constexpr std::size_t kKeptFailures = 256;   // failed move ids kept for their callers
constexpr std::uint32_t kOwedStopMs = 10000; // a stop not taken is sent again for 10 s

IQorController* Ctrl(IQorObject* o) {
    return static_cast<IQorController*>(o);
}

// The controller calls of the move path on the calling thread's stack: a wait asked on this
// thread from inside one of them could never end; a wait on another thread can (the call ends
// while that thread waits).
thread_local std::int32_t callsOnThisThread = 0;

// The move whose controller's Go runs on this thread's stack (0: none): what that Go queues is a
// part of it (PendingMove::partOf).
thread_local std::int32_t startingMove = 0;

class StartingMove {
public:
    explicit StartingMove(std::int32_t id) : outer_(startingMove) { startingMove = id; }
    ~StartingMove() { startingMove = outer_; }
    StartingMove(const StartingMove&) = delete;
    StartingMove& operator=(const StartingMove&) = delete;

private:
    std::int32_t outer_;
};

// Counts a call into a controller on the move path while it runs (see controllerCalls).
class CallScope {
public:
    explicit CallScope(KernelState& s) : s_(s) { s_.EnterControllerCall(); }
    ~CallScope() { s_.LeaveControllerCall(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    KernelState& s_;
};

// A channel's state before it is read: a read that fails and leaves it so gave no state.
constexpr std::uint32_t kNoState = 0xFFFFFFFFu;

// Whether a read gave the channel's state. A controller that keeps its positions itself (no
// electronics on the link) may answer a failure with the state it keeps: that is its answer; a
// failure that gave nothing (a silent link) is none, and never counts as "not moving".
bool Answered(HResult read, std::uint32_t status) {
    return Succeeded(read) || status != kNoState;
}

template <class F> auto Call(KernelState& s, F&& f) {
    const CallScope scope(s);
    return f();
}
} // namespace

int KernelState::FindMotor(const char* motor, std::uint32_t flags, std::int32_t motorNumber,
                           std::int32_t* channelOut, std::string* unitOut, double* lowerOut,
                           double* upperOut) {
    const bool useCache = !(flags & MOVE_ANY_MASK) && motor;
    if (motorCacheStale) {
        motorCache.clear();
        motorCacheStale = false;
    }
    const std::string key = motor ? LowerText(motor) : std::string();
    int skip = (flags & MOVE_THIRD) ? 2 : (flags & MOVE_SECOND) ? 1 : 0;
    std::int32_t running = 0;
    auto scan = [&](int row) -> bool {
        const ObjectRow& r = objects[static_cast<std::size_t>(row)];
        if (!(r.flags & OBJ_CONTROLLER) || (r.flags & OBJ_RELEASED)) return false;
        if (!(flags & MOVE_ANY_MASK) && (r.flags & OBJ_DISABLED)) return false;
        IQorController* c = Ctrl(r.object);
        for (std::int32_t ch = 0; ch < kMaxChannels; ++ch) {
            const char* name = nullptr;
            const char* unit = nullptr;
            double lower = 0, upper = 0;
            if (Failed(c->GetInfo(ch, &name, &unit, &lower, &upper, 0, 0))) break;
            bool match = motor ? (name && SameText(name, motor)) : (running++ == motorNumber);
            if (!match) continue;
            if (motor && skip > 0) {
                --skip;
                continue;
            }
            if (channelOut) *channelOut = ch;
            if (unitOut) *unitOut = unit ? unit : "";
            if (lowerOut) *lowerOut = lower;
            if (upperOut) *upperOut = upper;
            return true;
        }
        return false;
    };
    if (useCache) {
        auto it = motorCache.find(key);
        if (it != motorCache.end()) {
            if (it->second < 0) return -1;
            if (it->second < static_cast<int>(objects.size()) && scan(it->second)) return it->second;
        }
    }
    for (int row = 0; row < static_cast<int>(objects.size()); ++row) {
        if (scan(row)) {
            if (useCache) motorCache[key] = row;
            return row;
        }
    }
    if (useCache) motorCache[key] = -1;
    return -1;
}

HResult KernelState::MoveMotorByName(const char* motor, double value, const char* unit, std::uint32_t flags,
                                     std::int32_t moveId, std::uint32_t* controllerFlags,
                                     QueuedMove* queued) {
    if (!motor) return kOk;
    std::int32_t channel = 0;
    std::string channelUnit;
    double lower = 0, upper = 0;
    const int row =
        Call(*this, [&] { return FindMotor(motor, flags, 0, &channel, &channelUnit, &lower, &upper); });
    if (row < 0) return kOk; // no controller carries the name: not a failure
    IQorObject* object = objects[static_cast<std::size_t>(row)].object;
    IQorController* c = Ctrl(object);
    if (unit && *unit && !SameText(unit, channelUnit)) {
        double v = value;
        if (Failed(kernel->ConvertUnit(&v, unit, 1, 1, 0, 0, channelUnit.c_str()))) {
            kernel->ReportError(object, 0, "Could not convert from %s to %s unit", unit, channelUnit.c_str(),
                                2);
            return kFail;
        }
        value = v;
    }
    // A position that is no number, or that the controller cannot turn into a step, is refused
    // before anything is queued: NaN would pass the limit test and reach the device as step 0.
    auto refuse = [&](const char* format, double shown) {
        const std::string text = FormatReport(format, {shown, motor});
        kernel->ReportError(object, 0, "%s", text.c_str(), nullptr, 2);
        return kFail;
    };
    if (!std::isfinite(value)) return refuse("The required position %g of %s is not a valid number\n", value);
    const std::uint32_t kind = flags & MOVE_KIND_MASK;
    const double asked = value;
    if (kind == MOVE_KIND_VALUE) {
        if (Failed(Call(*this, [&] { return c->ValueToStep(channel, &value, asked); })))
            return refuse("The required position %g of %s cannot be reached\n", asked);
    } else if (kind == MOVE_KIND_INDEX) {
        const double rounded = std::nearbyint(value);
        if (rounded < static_cast<double>(INT32_MIN) || rounded > static_cast<double>(INT32_MAX))
            return refuse("The required position %g of %s is not a valid index\n", asked);
        if (Failed(Call(*this, [&] {
                return c->IndexToStep(channel, &value, static_cast<std::int32_t>(std::lround(value)));
            })))
            return refuse("The required position %g of %s cannot be reached\n", asked);
    }
    if (!std::isfinite(value)) return refuse("The required position %g of %s cannot be reached\n", asked);
    if (lower > upper) std::swap(lower, upper);
    if (!(flags & MOVE_NO_LIMITS) && !(value >= lower && value <= upper)) {
        double lv = lower, uv = upper, vv = value;
        Call(*this, [&] {
            c->StepToValue(channel, lower, &lv);
            c->StepToValue(channel, upper, &uv);
            return c->StepToValue(channel, value, &vv);
        });
        const std::string text =
            FormatReport("The required position %g of %s is out of limits %g : %g\n", {vv, motor, lv, uv});
        ++limitErrors;
        kernel->ReportError(object, 0, "%s", text.c_str(), nullptr, 2);
        return kFail;
    }
    if (flags & MOVE_HISTORY) {
        Call(*this, [&] { return c->StepToValue(channel, value, &lastValue); });
        lastUnit = channelUnit;
    }
    // The channel's flags first, without its position: a controller told the target may replace
    // it, or refuse the move (its operator declined), and a refused move reads nothing on the wire.
    std::uint32_t cflags = 0;
    Call(*this, [&] { return c->GetStep(&channel, nullptr, nullptr, 1, nullptr, &cflags); });
    if ((cflags & CTRL_FLAG_TELL_TARGETS) &&
        Failed(Call(*this, [&] { return c->Reserved27(&channel, &value, 1, flags & 0x9000000u); })))
        return refuse("The required position %g of %s cannot be reached\n", asked);
    // Where the channel stands decides the approach: a position that cannot be read is no start.
    double current = 0, backlash = 0;
    std::uint32_t status = kNoState;
    const HResult read =
        Call(*this, [&] { return c->GetStep(&channel, &current, &status, 1, &backlash, &cflags); });
    if (!Answered(read, status) || !std::isfinite(current) || !std::isfinite(backlash))
        return refuse("The required position %g of %s cannot be reached: its position cannot be read\n",
                      asked);
    if (status == kNoState) status = 0; // answered without a state: as before, none
    if (controllerFlags) *controllerFlags = cflags;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (it->controller == object && it->channel == channel) {
            current = std::clamp(it->target, lower, upper);
            status &= ~CTRL_STATUS_NEEDS_REFERENCE;
            break;
        }
    const std::uint8_t waitBit = (cflags & CTRL_FLAG_WAIT_IDLE) ? 2 : 0;
    QueuedMove made;
    made.controller = object;
    made.channel = channel;
    made.target = value;
    auto queue = [&](double target, double start) {
        PendingMove entry;
        entry.controller = object;
        entry.channel = channel;
        entry.target = target;
        entry.start = start;
        entry.state = waitBit;
        entry.moveId = moveId;
        entry.motor = motor;
        made.serials.push_back(AddMove(std::move(entry)));
    };
    if ((status & CTRL_STATUS_NEEDS_REFERENCE) && (cflags & CTRL_FLAG_REFERENCE_LOW)) {
        queue(-1e14, current);
        current = 0;
    }
    if (!(flags & MOVE_NO_BACKLASH) &&
        ((value < current && backlash > 0) || (value > current && backlash < 0))) {
        queue(value - backlash, current);
        current = value - backlash;
    }
    queue(value, current);
    ++changeCount;
    ++objectChangeCounter;
    if (queued) *queued = std::move(made);
    return kOk;
}

// Queues one motor and, for a coupled spectrometer, its partner. Half a coupled move is none: when
// the partner cannot take the position, what was queued for the asked motor is taken back.
HResult KernelState::QueueMotor(const char* motor, double value, const char* unit, std::uint32_t flags,
                                std::int32_t moveId) {
    std::uint32_t cflags = 0;
    QueuedMove queued;
    HResult r = MoveMotorByName(motor, value, unit, flags, moveId, &cflags, &queued);
    if (Failed(r) || !queued.controller || !(cflags & CTRL_FLAG_COUPLED) || (flags & MOVE_PARTNER)) return r;
    const char* other = SameText(motor, "Spectro")   ? "Premono"
                        : SameText(motor, "Premono") ? "Spectro"
                                                     : nullptr;
    if (!other) return r;
    const std::uint32_t kind = flags & MOVE_KIND_MASK;
    HResult partner = kOk;
    if (kind == MOVE_KIND_VALUE) {
        partner = MoveMotorByName(other, value, unit, flags | MOVE_PARTNER, moveId, nullptr, nullptr);
    } else if (kind == MOVE_KIND_STEP) {
        double physical = 0;
        HResult converted = Call(*this, [&] {
            return Ctrl(queued.controller)->StepToValue(queued.channel, queued.target, &physical);
        });
        IQorObject* reported = queued.controller;
        const char* named = motor;
        double shown = value;
        double step = 0;
        bool found = false;
        if (Succeeded(converted) && std::isfinite(physical)) {
            std::int32_t channel = 0;
            const int row =
                Call(*this, [&] { return FindMotor(other, flags, 0, &channel, nullptr, nullptr, nullptr); });
            if (row >= 0) {
                found = true;
                reported = objects[static_cast<std::size_t>(row)].object;
                named = other;
                shown = physical;
                step = physical;
                converted =
                    Call(*this, [&] { return Ctrl(reported)->ValueToStep(channel, &step, physical); });
                if (Succeeded(converted) && !std::isfinite(step)) converted = kFail;
            }
        } else if (Succeeded(converted)) {
            converted = kFail;
        }
        if (Failed(converted)) {
            const std::string text =
                FormatReport("The required position %g of %s cannot be reached\n", {shown, named});
            kernel->ReportError(Row(reported) >= 0 ? reported : nullptr, 0, "%s", text.c_str(), nullptr, 2);
            partner = converted;
        } else if (found) {
            partner = MoveMotorByName(other, step, nullptr, (flags & ~MOVE_KIND_MASK) | MOVE_PARTNER, moveId,
                                      nullptr, nullptr);
        }
    }
    if (Succeeded(partner)) return r;
    for (const std::uint64_t serial : queued.serials)
        RemoveMove(serial, false);
    ++objectChangeCounter;
    return partner;
}

PendingMove* KernelState::FindMove(std::uint64_t serial) {
    for (PendingMove& m : moves)
        if (m.serial == serial) return &m;
    return nullptr;
}

std::uint64_t KernelState::AddMove(PendingMove entry) {
    if (moves.empty()) moveParts.clear(); // no earlier id is pending any more
    entry.serial = nextMoveSerial++;
    entry.current = entry.start;
    if (startingMove != entry.moveId) entry.partOf = startingMove;
    ++moveParts[entry.moveId].first;
    moves.push_back(std::move(entry));
    return moves.back().serial;
}

void KernelState::RemoveMove(std::uint64_t serial, bool arrived) {
    const auto it =
        std::find_if(moves.begin(), moves.end(), [&](const PendingMove& m) { return m.serial == serial; });
    if (it == moves.end()) return;
    const std::int32_t id = it->moveId;
    moves.erase(it);
    auto parts = moveParts.find(id);
    if (parts == moveParts.end()) return;
    if (arrived)
        ++parts->second.second;
    else
        --parts->second.first;
    if (!HasStartedMove(id)) moveParts.erase(parts);
}

void KernelState::FailMove(const PendingMove& entry, HResult why, const std::string& reason, bool reported) {
    if (!FailureOf(entry.moveId)) {
        moveFailures.push_back(MoveFailure{entry.moveId, Failed(why) ? why : kFail, MovePercent(entry.moveId),
                                           reason, reported});
        // The move it is a part of failed with it (told once, as this one).
        if (entry.partOf && !FailureOf(entry.partOf))
            moveFailures.push_back(MoveFailure{entry.partOf, Failed(why) ? why : kFail,
                                               MovePercent(entry.partOf), reason, true});
        while (moveFailures.size() > kKeptFailures)
            moveFailures.pop_front();
    }
    // Its entries for that channel go with it (the target behind a backlash approach).
    const auto before = moves.size();
    moves.erase(std::remove_if(moves.begin(), moves.end(),
                               [&](const PendingMove& m) {
                                   return m.controller == entry.controller && m.channel == entry.channel &&
                                          m.moveId == entry.moveId;
                               }),
                moves.end());
    if (moves.size() != before) ++objectChangeCounter;
    if (!HasStartedMove(entry.moveId)) moveParts.erase(entry.moveId);
}

const MoveFailure* KernelState::FailureOf(std::int32_t moveId) const {
    for (const MoveFailure& f : moveFailures)
        if (f.moveId == moveId) return &f;
    return nullptr;
}

// The share of the way a move id has made: its ended entries whole, its running ones by where
// they were last read, its waiting ones none.
std::int32_t KernelState::MovePercent(std::int32_t moveId) {
    const auto parts = moveParts.find(moveId);
    if (parts == moveParts.end() || parts->second.first <= 0) return HasStartedMove(moveId) ? 0 : 100;
    double sum = 100.0 * parts->second.second;
    for (const PendingMove& m : moves) {
        if (m.moveId != moveId || !(m.state & 1) || m.target == m.start) continue;
        const double share = std::fabs((m.current - m.start) / (m.target - m.start));
        if (std::isfinite(share)) sum += 100.0 * std::min(share, 1.0);
    }
    return static_cast<std::int32_t>(std::clamp(sum / parts->second.first, 0.0, 100.0));
}

void KernelState::ReportMoveFailures(std::int32_t ownMoveId) {
    // At most the failures kept when the pass began: one that a report's served events add is told
    // by the next pass.
    for (std::size_t left = moveFailures.size(); left > 0; --left) {
        const auto it = std::find_if(moveFailures.begin(), moveFailures.end(),
                                     [](const MoveFailure& f) { return !f.reported; });
        if (it == moveFailures.end()) return;
        it->reported = true;
        // Copied: the report may show a box, and what it serves may change the list.
        const std::string text = it->reason;
        const bool own = it->moveId == ownMoveId;
        kernel->ReportError(nullptr, 0, "%s", text.c_str(), nullptr, own ? 2 : 0);
    }
}

HResult KernelState::RefuseNestedWait() {
    kernel->ReportError(nullptr, 0, "%s",
                        "The motors cannot be waited for while a motor controller is busy\n", nullptr, 0);
    return kFail;
}

// Every pass goes over the entries as they were when it began and finds each again by its serial
// after every controller call: the call may have served events that queued, ended or dropped moves.
// Asked from inside a controller's call (a controller's Go that moves another channel through the
// kernel, an event served while a link waits), moves are still started; an entry that must first
// read its channel's state waits for a pass outside the call (the busy link cannot answer).
void KernelState::StartPendingMoves() {
    const bool nested = controllerCalls > 0;
    std::vector<std::uint64_t> waiting;
    for (const PendingMove& m : moves)
        if (!(m.state & 1)) waiting.push_back(m.serial);
    for (const std::uint64_t serial : waiting) {
        const PendingMove* found = FindMove(serial);
        if (!found || (found->state & 1)) continue;
        const PendingMove m = *found;
        // A stop still owed to the channel goes first: the move waits until it was sent.
        if (StopOwed(m.controller, m.channel)) continue;
        IQorController* c = Ctrl(m.controller);
        if (m.state & 2) {
            if (nested) continue;
            std::uint32_t status = kNoState;
            std::int32_t channel = m.channel;
            const HResult r =
                Call(*this, [&] { return c->GetStep(&channel, nullptr, &status, 1, nullptr, nullptr); });
            if (!FindMove(serial)) continue;
            if (!Answered(r, status)) {
                FailMove(m, r,
                         FormatReport(
                             "The move of %s cannot be confirmed: the state of its motor cannot be read\n",
                             {m.motor}));
                continue;
            }
            if (status != kNoState && (status & CTRL_STATUS_MOVING)) continue;
        }
        std::size_t i = 0;
        while (moves[i].serial != serial)
            ++i;
        bool blocked = false;
        for (std::size_t j = 0; j < i && !blocked; ++j)
            if (moves[j].controller == m.controller &&
                (moves[j].channel == m.channel || ((moves[j].state & 1) && (moves[j].state & 2))))
                blocked = true;
        if (blocked) continue;
        std::vector<std::int32_t> channels;
        std::vector<double> targets;
        std::vector<PendingMove> group;
        for (std::size_t k = i; k < moves.size(); ++k) {
            PendingMove& e = moves[k];
            if (e.controller != m.controller || (e.state & 1)) continue;
            if (std::find(channels.begin(), channels.end(), e.channel) != channels.end()) continue;
            bool earlier = false; // another entry of this channel is still ahead of it
            for (std::size_t j = 0; j < k && !earlier; ++j)
                if (moves[j].controller == e.controller && moves[j].channel == e.channel) earlier = true;
            if (earlier) continue;
            e.state |= 1;
            channels.push_back(e.channel);
            targets.push_back(e.target);
            group.push_back(e);
            if (e.state & 2) break;
        }
        const StartingMove starting(m.partOf ? m.partOf : m.moveId);
        const HResult r = Call(*this, [&] {
            return c->Go(channels.data(), targets.data(), static_cast<std::int32_t>(channels.size()));
        });
        if (Succeeded(r)) continue;
        // The controller refused: none of these entries runs, and what their moves queued after
        // them for the same channels (the target behind a backlash approach) is dropped with them.
        // (The operator's own cancel is told to nobody: the history line records it.)
        for (const PendingMove& e : group)
            FailMove(e, r, MoveStartRefusal(r, e.motor), r == kCancelled);
    }
}

void KernelState::PollPendingMoves(std::int32_t* progress) {
    if (controllerCalls > 0) return; // asked from inside a controller's call: the next pass polls
    SendOwedStops();
    bool first = true;
    std::vector<std::uint64_t> started;
    for (const PendingMove& m : moves)
        if (m.state & 1) started.push_back(m.serial);
    for (const std::uint64_t serial : started) {
        const PendingMove* found = FindMove(serial);
        if (!found) continue;
        const PendingMove m = *found;
        IQorController* c = Ctrl(m.controller);
        std::int32_t channel = m.channel;
        double current = m.current;
        std::uint32_t status = kNoState;
        const HResult r =
            Call(*this, [&] { return c->GetStep(&channel, &current, &status, 1, nullptr, nullptr); });
        ++changeCount;
        PendingMove* now = FindMove(serial);
        if (!now) continue; // ended or dropped while the controller was read
        if (!Answered(r, status) || !std::isfinite(current)) {
            // A read that failed says nothing of where the motor stands: the move is not arrived,
            // and the motor is not stopped as if it were.
            FailMove(
                m, Failed(r) ? r : kFail,
                FormatReport("The move of %s cannot be confirmed: its position cannot be read\n", {m.motor}));
            continue;
        }
        now->current = current;
        if (status == kNoState) status = 0;
        if (first && progress) {
            *progress = m.target == m.start
                            ? 1
                            : static_cast<std::int32_t>(std::min(
                                  100.0, std::fabs((current - m.start) * 100.0 / (m.target - m.start))));
            first = false;
        }
        if (!(status & CTRL_STATUS_MOVING) || errorCancel) {
            const bool cancelled = errorCancel && (status & CTRL_STATUS_MOVING);
            const HResult stopped = StopMove(m);
            if (cancelled && Failed(stopped))
                FailMove(m, stopped, FormatReport(kStopRefused, {m.motor}));
            else if (cancelled)
                FailMove(m, kFail, FormatReport("The move of %s was stopped\n", {m.motor}), true);
            else
                RemoveMove(serial, true); // at rest as its controller said; a refused stop is owed
            ++objectChangeCounter;
        }
    }
    SendOwedStops(); // a stop asked while the reads above served events is sent now
    StartPendingMoves();
}

bool KernelState::HasStartedMove(std::int32_t moveId) const {
    return std::any_of(moves.begin(), moves.end(),
                       [&](const PendingMove& m) { return m.moveId == moveId || m.partOf == moveId; });
}

bool KernelState::CallOnThisThread() const {
    return callsOnThisThread > 0;
}

void KernelState::EnterControllerCall() {
    ++controllerCalls;
    ++callsOnThisThread;
}

void KernelState::LeaveControllerCall() {
    // A leave without its enter (a caller's fault) leaves the counts as they were.
    if (callsOnThisThread <= 0 || controllerCalls <= 0) return;
    --callsOnThisThread;
    --controllerCalls;
}

HResult KernelState::WaitForMoves() {
    if (moves.empty()) return kOk;
    if (CallOnThisThread()) return RefuseNestedWait();
    // The ids waited for: one of them that fails (its start refused, its end not confirmed) is
    // the wait's failure, so that nothing that waited goes on at a position never reached.
    std::vector<std::int32_t> waited;
    for (const PendingMove& m : moves)
        if (std::find(waited.begin(), waited.end(), m.moveId) == waited.end()) waited.push_back(m.moveId);
    auto outcome = [&]() -> HResult {
        for (const MoveFailure& f : moveFailures)
            if (std::find(waited.begin(), waited.end(), f.moveId) != waited.end()) return f.result;
        return kOk;
    };
    const os::Deadline deadline(kMoveWaitMs);
    while (!moves.empty()) {
        StartPendingMoves();
        PollPendingMoves(nullptr);
        ui->PumpMessages();
        if (moves.empty()) break;
        if (deadline.Expired()) {
            // A controller that never reports the end: stop its moves instead of hanging.
            std::vector<PendingMove> left;
            left.swap(moves);
            std::vector<HResult> stops;
            for (const PendingMove& m : left)
                stops.push_back((m.state & 1) ? StopMove(m) : kOk);
            for (std::size_t i = 0; i < left.size(); ++i)
                FailMove(left[i], kFail,
                         FormatReport(Failed(stops[i])
                                          ? "The move of %s did not end in time and could not be "
                                            "stopped: its controller refused the stop\n"
                                          : "The move of %s did not end in time\n",
                                      {left[i].motor}));
            return kFail;
        }
        os::Sleep(kMovePollMs);
    }
    return outcome();
}

HResult KernelState::StopMove(const PendingMove& entry) {
    const std::int32_t channel = entry.channel;
    const HResult r = Call(*this, [&] { return Ctrl(entry.controller)->Stop(&channel, 1); });
    if (Succeeded(r) || StopOwed(entry.controller, entry.channel)) return r;
    OwedStop owed;
    owed.controller = entry.controller;
    owed.channel = entry.channel;
    owed.motor = entry.motor;
    owed.until = os::Deadline(kOwedStopMs);
    owedStops.push_back(std::move(owed));
    return r;
}

// The operator's stop of every move (Escape, the stop button). A started move is stopped on its
// controller and its id reads that it was stopped (the operator asked it: nothing more is told).
// A stop the controller refuses or cannot send now (its link serves a read) is owed, sent as soon
// as a pass runs outside the call, and the move reads that reason, told at once.
void KernelState::StopEveryMove() {
    std::vector<PendingMove> left;
    left.swap(moves);
    std::vector<HResult> stops;
    for (const PendingMove& m : left)
        stops.push_back((m.state & 1) && Row(m.controller) >= 0 ? StopMove(m) : kOk);
    // The refused ones first: a move id with one channel that did not stop reads that reason.
    for (const bool refused : {true, false})
        for (std::size_t i = 0; i < left.size(); ++i)
            if (Failed(stops[i]) == refused)
                FailMove(
                    left[i], refused ? stops[i] : kFail,
                    FormatReport(refused ? kStopRefused : "The move of %s was stopped\n", {left[i].motor}),
                    !refused);
    ReportMoveFailures(0);
    // The stops owed are sent now when no controller call runs (the stop came from a window).
    SendOwedStops();
}

bool KernelState::StopOwed(const IQorObject* controller, std::int32_t channel) const {
    return std::any_of(owedStops.begin(), owedStops.end(),
                       [&](const OwedStop& o) { return o.controller == controller && o.channel == channel; });
}

// Sent from a pass outside every controller call of the move path: the link that was serving a
// read when the stop was asked is free again. A stop refused here too is told at once, and sent
// again by the next passes until its bound.
void KernelState::SendOwedStops() {
    if (controllerCalls > 0 || owedStops.empty()) return;
    std::vector<OwedStop> owed;
    owed.swap(owedStops); // a call below may owe new stops, or end a controller
    std::vector<OwedStop> kept;
    for (OwedStop& o : owed) {
        if (Row(o.controller) < 0) continue;
        const std::int32_t channel = o.channel;
        const HResult r = Call(*this, [&] { return Ctrl(o.controller)->Stop(&channel, 1); });
        if (Succeeded(r)) continue;
        if (!o.told) {
            o.told = true;
            const std::string text = FormatReport(
                "The motor %s could not be stopped: its controller refused the stop\n", {o.motor});
            kernel->ReportError(Row(o.controller) >= 0 ? o.controller : nullptr, 0, "%s", text.c_str(),
                                nullptr, 2);
        }
        if (!o.until.Expired()) kept.push_back(std::move(o));
    }
    for (OwedStop& o : kept)
        if (Row(o.controller) >= 0 && !StopOwed(o.controller, o.channel)) owedStops.push_back(std::move(o));
}

// ---- slots ------------------------------------------------------------------------------

HResult HostKernel::MoveMotor(const char* motor, double value, const char* unit, std::uint32_t flags,
                              Word word) {
    KernelState& s = *s_;
    auto* givenId = reinterpret_cast<std::int32_t*>(word);
    if (givenId) *givenId = 0;
    // A wait asked from inside a controller's call (an event its link served while it waited)
    // could never end: the moves it waits for need that controller, busy until the call returns.
    if ((flags & MOVE_WAIT) && s.CallOnThisThread() && (motor || !s.moves.empty()))
        return s.RefuseNestedWait();
    if (flags & MOVE_ENABLE_STOP) s.ui->EnableStopButton();
    s.errorCancel = false;
    s.lastValue = value;
    const std::int32_t moveId = ++s.moveCounter;
    if (givenId) *givenId = moveId;
    const std::uint64_t reports = s.errorReports;
    HResult r = s.QueueMotor(motor, value, unit, flags, moveId);
    if (flags & MOVE_HISTORY) s.AskMoveHistory(moveId, motor, value, unit, r, reports);
    if (Failed(r)) {
        if (givenId) *givenId = 0; // refused: no move was given
        return r;
    }
    if (flags & MOVE_START_NOW) {
        s.StartPendingMoves();
        s.PollPendingMoves(nullptr);
    }
    if (flags & MOVE_WAIT) r = s.WaitForMoves();
    // A move that failed once queued (its start refused, its end not confirmed) is this call's
    // failure; the failures met on the way are told, this one where it was asked.
    const MoveFailure* failure = s.FailureOf(moveId);
    const HResult own = failure ? failure->result : kOk;
    s.SettleMoveHistory();
    s.ReportMoveFailures(moveId);
    if (Failed(own)) return own;
    return Failed(r) ? r : kOk;
}

HResult HostKernel::MoveMotors(const char* motor1, double value1, const char* unit1, const char* motor2,
                               double value2, const char* unit2, const char* motor3, double value3,
                               const char* unit3, std::uint32_t flags, Word word) {
    KernelState& s = *s_;
    auto* givenId = reinterpret_cast<std::int32_t*>(word);
    if (givenId) *givenId = 0;
    if ((flags & MOVE_WAIT) && s.CallOnThisThread() && (motor1 || motor2 || motor3 || !s.moves.empty()))
        return s.RefuseNestedWait();
    if (flags & MOVE_ENABLE_STOP) s.ui->EnableStopButton();
    s.errorCancel = false;
    const std::int32_t moveId = ++s.moveCounter;
    if (givenId) *givenId = moveId;
    // Each motor is queued whatever the others' answers; the first refusal is the call's.
    HResult queued = kOk;
    const char* motors[] = {motor1, motor2, motor3};
    const double values[] = {value1, value2, value3};
    const char* units[] = {unit1, unit2, unit3};
    for (int i = 0; i < 3; ++i) {
        s.lastValue = values[i];
        const std::uint64_t reports = s.errorReports;
        const HResult r = s.QueueMotor(motors[i], values[i], units[i], flags, moveId);
        if (Failed(r) && Succeeded(queued)) queued = r;
        if (flags & MOVE_HISTORY) s.AskMoveHistory(moveId, motors[i], values[i], units[i], r, reports);
    }
    if (flags & MOVE_START_NOW) {
        s.StartPendingMoves();
        s.PollPendingMoves(nullptr);
    }
    HResult waited = kOk;
    if (flags & MOVE_WAIT) waited = s.WaitForMoves();
    const MoveFailure* failure = s.FailureOf(moveId);
    const HResult own = failure ? failure->result : kOk;
    s.SettleMoveHistory();
    s.ReportMoveFailures(moveId);
    if (Failed(queued)) return queued;
    if (Failed(own)) return own;
    return Failed(waited) ? waited : kOk;
}

HResult HostKernel::GetMotorPosition(const char* motor, double* value, const char** unit,
                                     std::int32_t* positionIndex, std::uint32_t flags,
                                     const char** positionText, IQorObject** controller,
                                     std::int32_t* motorIndex, std::uint32_t* status,
                                     std::int32_t motorNumber, const char** motorName) {
    KernelState& s = *s_;
    std::int32_t channel = 0;
    std::string channelUnit;
    int row = -1;
    std::string controllerName;
    try {
        // The reads below may serve events: a start or poll they ask for waits for the next pass.
        const CallScope scope(s);
        row = s.FindMotor(motor, flags, motorNumber, &channel, &channelUnit, nullptr, nullptr);
        if (row < 0) return kFail;
        IQorObject* object = s.objects[static_cast<std::size_t>(row)].object;
        controllerName = s.objects[static_cast<std::size_t>(row)].name;
        IQorController* c = Ctrl(object);
        // What names the motor does not depend on its position: a caller that looks for the
        // controller and channel gets them even from a controller that cannot read it. They are
        // given again at the end, since a controller's conversion may ask the kernel for another
        // motor's position (the spectrograph reads its grating), which overwrites the texts.
        auto naming = [&] {
            s.motorUnit = channelUnit;
            if (unit) *unit = s.motorUnit.c_str();
            if (controller) *controller = object;
            if (motorIndex) *motorIndex = channel;
            if (motorName) {
                const char* name = nullptr;
                c->GetInfo(channel, &name, nullptr, nullptr, nullptr, 0, 0);
                s.motorNameText = name ? name : "";
                *motorName = s.motorNameText.c_str();
            }
        };
        naming();
        // A caller that asks for no position (it looks for the motor's controller and channel)
        // still has the step read, as the controllers expect of every look-up, but no failure of
        // that read is its failure.
        const bool asksPosition = value || positionIndex || positionText || status;
        // The position itself: a read or a conversion the controller refuses, or one that gives no
        // number, is the call's failure, reported once while it lasts.
        const auto key = std::make_pair(object, channel);
        auto unreadable = [&](HResult why, const char* what) {
            if (!asksPosition) {
                naming();
                return kOk;
            }
            if (s.unreadMotors.insert(key).second) {
                const char* name = nullptr;
                c->GetInfo(channel, &name, nullptr, nullptr, nullptr, 0, 0);
                const std::string text = FormatReport("The position of %s cannot be %s\n",
                                                      {name ? name : (motor ? motor : ""), what});
                ReportError(object, 0, "%s", text.c_str(), nullptr, 0);
            }
            naming();
            return Failed(why) ? why : kFail;
        };
        double step = 0;
        std::uint32_t st = 0;
        HResult r = c->GetStep(&channel, &step, &st, 1, nullptr, nullptr);
        if (Failed(r) || !std::isfinite(step)) return unreadable(r, "read");
        std::int32_t index = 0;
        const std::uint32_t kind = flags & MOVE_KIND_MASK;
        // The index as the position asked for must be had; as an extra beside a value or a step
        // (a motor without positions may have none) it is given only when the controller has it.
        bool indexKnown = false;
        if (positionIndex || kind == MOVE_KIND_INDEX) {
            r = c->StepToIndex(channel, step, &index);
            if (Failed(r) && kind == MOVE_KIND_INDEX) return unreadable(r, "read as a position index");
            indexKnown = Succeeded(r);
        }
        double result = step;
        if (kind == MOVE_KIND_VALUE) {
            r = c->StepToValue(channel, step, &result);
            if (Failed(r) || !std::isfinite(result)) return unreadable(r, "converted to a value");
        } else if (kind == MOVE_KIND_INDEX) {
            result = index;
        }
        s.unreadMotors.erase(key);
        if (value) *value = result;
        if (positionIndex && indexKnown) *positionIndex = index;
        if (status) *status = st;
        if (positionText) {
            const char* text = nullptr;
            c->StepToString(channel, step, &text);
            s.motorText = text ? text : "";
            *positionText = s.motorText.c_str();
        }
        naming();
    } catch (...) {
        s.ui->MessageBox(controllerName.c_str(), "Error", IKernelUi::BUTTONS_OK, true);
        return kFail;
    }
    return kOk;
}

HResult HostKernel::GetMoveStatus(std::int32_t moveId, std::int32_t* busy, std::int32_t* percent,
                                  Word reason) {
    KernelState& s = *s_;
    // An id no move was given reads no state: "ended" would be a move that never was.
    if (moveId <= 0 || moveId > s.moveCounter) {
        if (busy) *busy = 0;
        if (percent) *percent = 0;
        if (reason) *reinterpret_cast<const char**>(reason) = "No move was given that id\n";
        return kFail;
    }
    const bool pending = s.HasStartedMove(moveId);
    if (busy) *busy = pending ? 1 : 0;
    if (percent) *percent = s.MovePercent(moveId);
    // A move id that failed reads its failure, with its reason, not "ended".
    const MoveFailure* failure = s.FailureOf(moveId);
    if (!failure) return kOk;
    if (percent && !pending) *percent = failure->percent;
    if (reason) *reinterpret_cast<const char**>(reason) = failure->reason.c_str();
    return failure->result;
}

HResult HostKernel::StartMove(IQorObject* controller, std::int32_t motorIndex, double startStep,
                              double targetStep) {
    KernelState& s = *s_;
    if (!controller) return kFail;
    std::uint32_t cflags = 0;
    const char* name = nullptr;
    Call(s, [&] {
        Ctrl(controller)->GetInfo(motorIndex, &name, nullptr, nullptr, nullptr, 0, 0);
        return Ctrl(controller)->GetStep(&motorIndex, nullptr, nullptr, 1, nullptr, &cflags);
    });
    PendingMove entry;
    entry.controller = controller;
    entry.channel = motorIndex;
    entry.target = targetStep;
    entry.start = startStep;
    entry.state = static_cast<std::uint8_t>(1 | ((cflags & CTRL_FLAG_WAIT_IDLE) ? 2 : 0));
    entry.moveId = ++s.moveCounter;
    entry.motor = name ? name : "";
    s.AddMove(std::move(entry));
    ++s.changeCount;
    return kOk;
}

} // namespace qor
