// The readings of the channels (steps, busy flags, switches, the positions the instrument keeps
// itself) and the stops.
#include <cmath>
#include <cstdio>

#include "pace.h"
#include "qor/halcyon/core/motion.h"
#include "qor/os/clock.h"

namespace qor::halcyon {

// Reads one channel by one of three ways: from the motor controller, from a position the
// instrument keeps itself, or from the time since the last move. Each output pointer may be null.
// Step, busy and flags are collected in s, b and f and written together at the end, so a failed
// motor read returns kFail and leaves the caller's values untouched. A reading can also move
// things: it may reopen shutter 2 or restart a switch search, so the polling itself carries those
// moves to their end.
HResult Motion::StepOne(std::int32_t c, double* step, std::uint32_t* busy, double* back,
                        std::uint32_t* flags) {
    std::uint32_t b = 0, f = 0;
    double s = 0;
    // In this mode GoOne keeps the wanted target in m_Pos and returns kFail. The reading does
    // likewise: it hands back that target as an idle step, yet still returns kFail.
    if (Electronic == 2 && c != kTurret && c != kShutter1 && c != kComm && c != kLaserChannel &&
        c != kConfigStatus) {
        if (step && c >= 0 && c < kChannels) *step = m_Pos[c];
        if (busy) *busy = 0;
        if (flags) *flags = 0x200040;
        return kFail;
    }
    // Sets s and b only when the read succeeded; the switch state goes to limit, which may be
    // null.
    auto read = [&](std::int32_t address, const char* kind, const std::string& name, std::int32_t* limit) {
        double p = 0;
        std::int32_t mv = 0;
        const HResult r = ReadMotor(address, kind, name, &p, &mv, limit);
        if (Succeeded(r)) {
            s = p;
            b = mv ? 1 : 0;
        }
        return r;
    };
    switch (c) {
    case kSlit:
    case kHole:
    case kSpectro:
    case kWhiteLamp:
    case kCameraPol: {
        f = c == kSpectro ? 0x200730 : (c == kWhiteLamp || c == kCameraPol) ? 0x200000 : 0x200700;
        if (Present[c] != 1) {
            // An absent motor is no error: the caller gets step 0, idle, and kOk, and only the
            // flags tell it apart.
            f = 0x200000;
            break;
        }
        // The spectro is asked only while a read is pending. GoSpectro sets the mark before a
        // move, and the first reading that finds the motor stopped clears it; after that m_Pos
        // answers without controller traffic.
        if (c == kSpectro && !ReadPending[kSpectro]) {
            s = m_Pos[kSpectro];
        } else {
            std::int32_t w = 0;
            if (Failed(read(Address[c], "Step", Name[c], &w))) return kFail;
            // The hole counts as fully open at the same bound GoOne clamps to: with an offset of
            // 200, any step from 4600 up gives switch state 2, which StepText shows as "Open".
            if (c == kHole && s >= Offset[kHole] + 4400) w = 2;
            // Compared before LastSwitch is updated, so the message comes once on the change from
            // 0 to 2 and not again at each poll while the motor stays on the switch.
            if (c == kSpectro && LastSwitch[c] == 0 && w == 2)
                Tell("Forward Moving Limit has been Reached !", "Spectro Limit");
            LastSwitch[c] = w;
            // For slit and hole, a count of 0 or less, or of 1000000 or more, does not replace
            // m_Pos, though it is still returned as the step. CalibrateChannel relies on this: it
            // puts -1 there first and finds it again after an unusable reading.
            if (c == kSpectro || c == kWhiteLamp || c == kCameraPol || (s > 0 && s < 1000000)) m_Pos[c] = s;
            if (c == kSpectro && !b) ReadPending[kSpectro] = 0;
            // A channel searching for its switch that has stopped with a state other than 1 is
            // sent to kBack again. The bound on c also keeps the index inside the three texts.
            if (c <= kHole && MoveToSwitch[c] && !b && w != 1) {
                static const char* const texts[] = {
                    "Slit motor has stopped without reaching the switch ! Forcing to switch.",
                    "Spectro motor has stopped without reaching the switch ! Forcing to switch.",
                    "Hole motor has stopped without reaching the switch ! Forcing to switch."};
                StatusText(texts[c]);
                GoOne(c, kBack);
                // The motor was just sent off again, so a caller waiting for idle must not take
                // this reading as the end.
                b = 1;
            }
        }
        if (back && c <= kHole) *back = Back[c];
        break;
    }
    case kMono:
        if (flags) *flags = 0x200040;
        return kFail;
    case kTurret:
        f = 0x200040;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        s = ActiveGrating;
        // The turret is not measured: it counts as busy until DcArg2 milliseconds have passed
        // since GoOne stamped the move. With DcArg2 at 5000, a reading after 3000 ms is busy and
        // one after 5000 ms is idle.
        b = os::TickElapsed(GratingMoveTick, os::GetTickCount()) < static_cast<std::uint32_t>(DcArg2[kTurret])
                ? 1
                : 0;
        if (back) *back = 0;
        DetectorFollowUp();
        break;
    case kFilter:
        f = 0x200440;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        if (Failed(read(Address[c], "Step", Name[c], nullptr))) return kFail;
        m_Pos[c] = s;
        // GoFilter leaves shutter 2 at 1 and sets this mark if it was at 0 before. The first
        // reading that finds the wheel stopped sends it back to 0; the mark is cleared first so
        // that this happens once.
        if (!b && ShutterReopenAfterFilter) {
            ShutterReopenAfterFilter = false;
            GoOne(kShutter2, 0);
        }
        if (back) *back = Back[c];
        break;
    case kNotch:
        f = 0x200040;
        if (Present[c] != 1) {
            f = 0x200000;
            break;
        }
        s = ActiveNotch;
        // As with the turret, busy is a matter of time, here a fixed 7000 ms, and the shutter goes
        // back to 0 only after it.
        b = os::TickElapsed(NotchMoveTick, os::GetTickCount()) < 7000 ? 1 : 0;
        if (!b && ShutterReopenAfterNotch) {
            ShutterReopenAfterNotch = false;
            GoOne(kShutter2, 0);
        }
        if (back) *back = 0;
        break;
    case kShutter1:
        // 3 stands for a shutter that is not there. One taken out of use by GoOne has Present at 2
        // and still answers its kept position.
        s = Present[c] == 0 ? 3 : Shutter1Pos;
        f = 0x200040;
        break;
    case kShutter2:
        s = Shutter2Pos;
        f = 0x200040;
        break;
    case kLinePoint:
        s = LinePointPos;
        f = Present[c] == 0 ? 0x200040 : 0x40;
        break;
    case kComm: {
        const int a = ActiveComm;
        if (!ValidComm(a) || CommPresent[a] != 1) {
            f = 0x200000;
            break;
        }
        f = (a == 11 || a == 12 || a == 14) ? 0x200040 : 0x40;
        if (Electronic == 2) {
            s = m_Pos[kComm];
        } else {
            double p = 0;
            std::int32_t mv = 0;
            if (Failed(ReadMotor(CommAddress[a], "Step", CommName[a], &p, &mv, nullptr))) return kFail;
            s = p;
            b = mv ? 1 : 0;
        }
        if (back) *back = CommBack[a];
        break;
    }
    case kPinHole:
        s = PinHolePos;
        f = Present[c] < 1 ? 0x200040 : 0x40;
        break;
    case kLaserChannel:
        s = ActiveLaser;
        f = 0x200040;
        break;
    case kConfig:
    case kVPatch:
        f = 0x200040;
        break;
    case kConfigStatus: {
        // The query answers into the busy array, which must be given; the step names the
        // configuration and is left as it is.
        if (flags) *flags = 0x200040;
        if (!busy || !step) return kFail;
        std::int32_t n = 0, status = 0;
        // A number outside 1 to 25 is not passed on: the status stays 0 and the call still returns
        // kOk.
        if (ToInt(*step, &n) && n >= 1 && n <= 25) Configuration(n, &status);
        *busy = static_cast<std::uint32_t>(status);
        return kOk;
    }
    case kDetectorShutter:
        s = Present[c] == 0 ? 3 : DetectorShutterPos;
        f = 0x200040;
        break;
    case kSpectroConf:
        s = ActiveGrating;
        f = 0x200040;
        break;
    case kSetActiveComm:
        s = ActiveComm;
        f = 0x200000;
        break;
    default:
        if (flags) *flags = 0x200040;
        return kFail;
    }
    if (step) *step = s;
    if (busy) *busy = b;
    if (flags) *flags = f;
    return kOk;
}

// Stops at the first channel that fails: entries before it are filled, later ones are untouched.
// Any output array may be null, but a null channel list is accepted only with a count of 0 or
// less.
HResult Motion::ReadChannels(const std::int32_t* channels, double* steps, std::uint32_t* busy,
                             std::int32_t count, double* back, std::uint32_t* flags) {
    if (count > 0 && !channels) return kFail;
    for (std::int32_t i = 0; i < count; ++i) {
        if (Failed(StepOne(channels[i], steps ? steps + i : nullptr, busy ? busy + i : nullptr,
                           back ? back + i : nullptr, flags ? flags + i : nullptr)))
            return kFail;
    }
    return kOk;
}

// Gathers the controller addresses of the listed channels and stops them in one call. Unknown and
// absent channels are skipped without an error.
HResult Motion::StopChannels(const std::int32_t* channels, std::int32_t count) {
    if (count > 0 && !channels) return kFail;
    std::vector<std::uint32_t> list;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t c = channels[i];
        if (c < 0 || c >= kChannels) continue;
        // Commutations have their own address table, and only number 17 is stopped, when it is the
        // active one and present.
        if (c == kComm) {
            if (ActiveComm == 17 && CommPresent[17] == 1)
                list.push_back(static_cast<std::uint32_t>(CommAddress[17]));
            continue;
        }
        // The devices moved with the "DC" kind are left out. A negative address must not reach the
        // cast below, where -1 would become 4294967295.
        if (Present[c] != 1 || c == kTurret || c == kNotch || c == kShutter1 || c == kShutter2 ||
            c == kLinePoint || c == kPinHole || Address[c] < 0)
            continue;
        list.push_back(static_cast<std::uint32_t>(Address[c]));
    }
    // Ends the switch searches of every channel, not just the listed ones; otherwise StepOne would
    // send a motor stopped here back to its switch. The texts come before the fill, which erases
    // the marks they depend on.
    for (int c = 0; c < kChannels; ++c)
        if (MoveToSwitch[c]) StatusText("Done.");
    MoveToSwitch.fill(0);
    if (IQorLegacyMotorController* d = Driver())
        return d->StopMotor(list.data(), static_cast<std::uint32_t>(list.size()));
    return kOk;
}

// Sets the text only where there is one to give, so the caller's pointer may come back unchanged
// with kOk. For slit and hole it points into text_, which the next such call overwrites.
HResult Motion::StepText(std::int32_t channel, double step, const char** text) {
    if (!text) return kOk;
    std::int32_t s = 0;
    if (channel == kTurret) {
        if (ToInt(step, &s) && s >= 0 && s < kGratings && !GratingsName[s].empty())
            *text = GratingsName[s].c_str();
    } else if (channel == kSpectro) {
        if (!ValidGrating()) {
            Tell("Index : " + std::to_string(ActiveGrating), "Grating Error");
            return kOk;
        }
        // The spectro text is judged by the kept position, not by the step passed in.
        if (m_Pos[kSpectro] == OffsetSpectro[ActiveGrating])
            *text = "0 (>|<) ";
        else if (m_Pos[kSpectro] < -99999)
            *text = "N/A";
    } else if (channel == kSlit || channel == kHole) {
        // With an offset of 200 and a Koef of 0.5, step 1200 gives "500". Steps on the closed side
        // of the offset are held at 0.
        double v = (step - Offset[channel]) * Koef[channel];
        if (v < 0) v = 0;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%0.f", v);
        // Only an exact 0 reads "Closed"; a value of 0.3 prints as "0". The switch test after it
        // overrides both.
        text_ = v == 0 ? "Closed" : buffer;
        if (LastSwitch[channel] == 2) text_ = "Open";
        *text = text_.c_str();
    }
    return kOk;
}

} // namespace qor::halcyon
