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

IQorController* Ctrl(IQorObject* o) {
    return static_cast<IQorController*>(o);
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
                                     std::int32_t* moveId, std::uint32_t* controllerFlags) {
    if (moveId) *moveId = 0;
    queuedController = nullptr;
    if (!motor) return kOk;
    std::int32_t channel = 0;
    std::string channelUnit;
    double lower = 0, upper = 0;
    const int row = FindMotor(motor, flags, 0, &channel, &channelUnit, &lower, &upper);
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
        if (Failed(c->ValueToStep(channel, &value, asked)))
            return refuse("The required position %g of %s cannot be reached\n", asked);
    } else if (kind == MOVE_KIND_INDEX) {
        const double rounded = std::nearbyint(value);
        if (rounded < static_cast<double>(INT32_MIN) || rounded > static_cast<double>(INT32_MAX))
            return refuse("The required position %g of %s is not a valid index\n", asked);
        if (Failed(c->IndexToStep(channel, &value, static_cast<std::int32_t>(std::lround(value)))))
            return refuse("The required position %g of %s cannot be reached\n", asked);
    }
    if (!std::isfinite(value)) return refuse("The required position %g of %s cannot be reached\n", asked);
    if (lower > upper) std::swap(lower, upper);
    if (!(flags & MOVE_NO_LIMITS) && !(value >= lower && value <= upper)) {
        double lv = lower, uv = upper, vv = value;
        c->StepToValue(channel, lower, &lv);
        c->StepToValue(channel, upper, &uv);
        c->StepToValue(channel, value, &vv);
        const std::string text =
            FormatReport("The required position %g of %s is out of limits %g : %g\n", {vv, motor, lv, uv});
        ++limitErrors;
        kernel->ReportError(object, 0, "%s", text.c_str(), nullptr, 2);
        return kFail;
    }
    if (flags & MOVE_HISTORY) {
        c->StepToValue(channel, value, &lastValue);
        lastUnit = channelUnit;
    }
    // The channel's flags first, without its position: a controller told the target may replace
    // it, or refuse the move (its operator declined), and a refused move reads nothing on the wire.
    std::uint32_t cflags = 0;
    c->GetStep(&channel, nullptr, nullptr, 1, nullptr, &cflags);
    if ((cflags & CTRL_FLAG_TELL_TARGETS) && Failed(c->Reserved27(&channel, &value, 1, flags & 0x9000000u)))
        return refuse("The required position %g of %s cannot be reached\n", asked);
    double current = 0, backlash = 0;
    std::uint32_t status = 0;
    c->GetStep(&channel, &current, &status, 1, &backlash, &cflags);
    if (controllerFlags) *controllerFlags = cflags;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        if (it->controller == object && it->channel == channel) {
            current = std::clamp(it->target, lower, upper);
            status &= ~CTRL_STATUS_NEEDS_REFERENCE;
            break;
        }
    const std::uint8_t waitBit = (cflags & CTRL_FLAG_WAIT_IDLE) ? 2 : 0;
    auto queue = [&](double target, double start) {
        moves.push_back(PendingMove{object, channel, target, start, waitBit, moveCounter});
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
    if (moveId) *moveId = moveCounter;
    ++changeCount;
    ++objectChangeCounter;
    queuedController = object;
    queuedChannel = channel;
    queuedTarget = value;
    return kOk;
}

// Queues one motor and, for a coupled spectrometer, its partner.
HResult KernelState::QueueMotor(const char* motor, double value, const char* unit, std::uint32_t flags) {
    std::uint32_t cflags = 0;
    HResult r = MoveMotorByName(motor, value, unit, flags, nullptr, &cflags);
    if (Failed(r) || !queuedController || !(cflags & CTRL_FLAG_COUPLED) || (flags & MOVE_PARTNER)) return r;
    const char* other = SameText(motor, "Spectro")   ? "Premono"
                        : SameText(motor, "Premono") ? "Spectro"
                                                     : nullptr;
    if (!other) return r;
    const std::uint32_t kind = flags & MOVE_KIND_MASK;
    if (kind == MOVE_KIND_VALUE) {
        MoveMotorByName(other, value, unit, flags | MOVE_PARTNER, nullptr, nullptr);
    } else if (kind == MOVE_KIND_STEP) {
        double physical = 0;
        Ctrl(queuedController)->StepToValue(queuedChannel, queuedTarget, &physical);
        std::int32_t channel = 0;
        const int row = FindMotor(other, flags, 0, &channel, nullptr, nullptr, nullptr);
        if (row >= 0) {
            double step = physical;
            Ctrl(objects[static_cast<std::size_t>(row)].object)->ValueToStep(channel, &step, physical);
            MoveMotorByName(other, step, nullptr, (flags & ~MOVE_KIND_MASK) | MOVE_PARTNER, nullptr, nullptr);
        }
    }
    return r;
}

void KernelState::StartPendingMoves() {
    for (std::size_t i = 0; i < moves.size();) {
        PendingMove& m = moves[i];
        if (m.state & 1) {
            ++i;
            continue;
        }
        IQorObject* const object = m.controller;
        IQorController* c = Ctrl(object);
        if (m.state & 2) {
            std::uint32_t status = 0;
            c->GetStep(&m.channel, nullptr, &status, 1, nullptr, nullptr);
            if (status & CTRL_STATUS_MOVING) {
                ++i;
                continue;
            }
        }
        bool blocked = false;
        for (std::size_t j = 0; j < i && !blocked; ++j)
            if (moves[j].controller == m.controller &&
                (moves[j].channel == m.channel || ((moves[j].state & 1) && (moves[j].state & 2))))
                blocked = true;
        if (blocked) {
            ++i;
            continue;
        }
        std::vector<std::int32_t> channels;
        std::vector<double> targets;
        std::vector<std::int32_t> ids;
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
            ids.push_back(e.moveId);
            if (e.state & 2) break;
        }
        ++guard;
        const HResult r = c->Go(channels.data(), targets.data(), static_cast<std::int32_t>(channels.size()));
        --guard;
        if (Succeeded(r)) {
            ++i;
            continue;
        }
        // The controller refused: none of these entries runs, and what their moves queued after
        // them for the same channels (the target behind a backlash approach) is dropped with them.
        auto refused = [&](const PendingMove& e) {
            if (e.controller != object) return false;
            for (std::size_t n = 0; n < channels.size(); ++n)
                if (e.channel == channels[n] && e.moveId == ids[n]) return true;
            return false;
        };
        if (std::find(ids.begin(), ids.end(), moveCounter) != ids.end()) moveFailure = r;
        const auto before = moves.size();
        moves.erase(std::remove_if(moves.begin() + static_cast<std::ptrdiff_t>(i), moves.end(), refused),
                    moves.end());
        if (moves.size() != before)
            ++objectChangeCounter;
        else
            ++i; // the controller changed the list itself while it ran: go on after the entry
    }
}

void KernelState::PollPendingMoves(std::int32_t* progress) {
    if (moves.empty()) guard = 0;
    bool first = true;
    for (std::size_t i = 0; i < moves.size() && guard == 0;) {
        PendingMove& m = moves[i];
        if (!(m.state & 1)) {
            ++i;
            continue;
        }
        IQorController* c = Ctrl(m.controller);
        double current = m.start;
        std::uint32_t status = 0;
        c->GetStep(&m.channel, &current, &status, 1, nullptr, nullptr);
        ++changeCount;
        if (first && progress) {
            *progress = m.target == m.start ? 1
                                            : static_cast<std::int32_t>(std::fabs(
                                                  (current - m.start) * 100.0 / (m.target - m.start)));
            first = false;
        }
        if (!(status & CTRL_STATUS_MOVING) || errorCancel) {
            const std::int32_t channel = m.channel;
            c->Stop(&channel, 1);
            moves.erase(moves.begin() + static_cast<std::ptrdiff_t>(i));
            ++objectChangeCounter;
            continue;
        }
        ++i;
    }
    StartPendingMoves();
}

bool KernelState::HasStartedMove(std::int32_t moveId) const {
    return std::any_of(moves.begin(), moves.end(), [&](const PendingMove& m) { return m.moveId == moveId; });
}

HResult KernelState::WaitForMoves() {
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
            for (const PendingMove& m : left)
                if (m.state & 1) Ctrl(m.controller)->Stop(&m.channel, 1);
            return kFail;
        }
        os::Sleep(kMovePollMs);
    }
    return kOk;
}

// ---- slots ------------------------------------------------------------------------------

HResult HostKernel::MoveMotor(const char* motor, double value, const char* unit, std::uint32_t flags, Word) {
    KernelState& s = *s_;
    if (flags & MOVE_ENABLE_STOP) s.ui->EnableStopButton();
    s.errorCancel = false;
    s.lastValue = value;
    ++s.moveCounter;
    s.moveFailure = kOk;
    HResult r = s.QueueMotor(motor, value, unit, flags);
    if (Failed(r)) return r;
    if (flags & MOVE_HISTORY) {
        const std::string operation = FormatReport("Move:%s", {motor});
        // The value in the unit the line names: the caller's own, or the motor's value in its unit.
        const bool own = unit && *unit;
        const std::string parameter =
            FormatReport("%g %s", {own ? value : s.lastValue, own ? unit : s.lastUnit.c_str()});
        AddHistory(nullptr, nullptr, operation.c_str(), parameter.c_str(), 18, nullptr, nullptr, nullptr, 0);
    }
    if (flags & MOVE_START_NOW) {
        s.StartPendingMoves();
        s.PollPendingMoves(nullptr);
    }
    if (flags & MOVE_WAIT) r = s.WaitForMoves();
    // A start the controller refused is this move's failure.
    if (Failed(s.moveFailure)) return s.moveFailure;
    return Failed(r) ? r : kOk;
}

HResult HostKernel::MoveMotors(const char* motor1, double value1, const char* unit1, const char* motor2,
                               double value2, const char* unit2, const char* motor3, double value3,
                               const char* unit3, std::uint32_t flags, Word) {
    KernelState& s = *s_;
    if (flags & MOVE_ENABLE_STOP) s.ui->EnableStopButton();
    s.errorCancel = false;
    ++s.moveCounter;
    s.QueueMotor(motor1, value1, unit1, flags);
    s.QueueMotor(motor2, value2, unit2, flags);
    s.QueueMotor(motor3, value3, unit3, flags);
    if (flags & MOVE_START_NOW) {
        s.StartPendingMoves();
        s.PollPendingMoves(nullptr);
    }
    if (flags & MOVE_WAIT) s.WaitForMoves();
    return kOk;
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

HResult HostKernel::GetMoveStatus(std::int32_t moveId, std::int32_t* busy, std::int32_t* percent, Word) {
    if (busy) *busy = s_->HasStartedMove(moveId) ? 1 : 0;
    if (percent) *percent = 100;
    return kOk;
}

HResult HostKernel::StartMove(IQorObject* controller, std::int32_t motorIndex, double startStep,
                              double targetStep) {
    KernelState& s = *s_;
    if (!controller) return kFail;
    std::uint32_t cflags = 0;
    Ctrl(controller)->GetStep(&motorIndex, nullptr, nullptr, 1, nullptr, &cflags);
    ++s.moveCounter;
    const std::uint8_t waitBit = (cflags & CTRL_FLAG_WAIT_IDLE) ? 2 : 0;
    s.moves.push_back(PendingMove{controller, motorIndex, targetStep, startStep,
                                  static_cast<std::uint8_t>(1 | waitBit), s.moveCounter});
    ++s.changeCount;
    return kOk;
}

} // namespace qor
