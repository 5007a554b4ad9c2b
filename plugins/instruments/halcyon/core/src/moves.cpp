// The moves of the channels: motors by step, the spectrograph within its limits and with its
// speed profile, the commutations, the turret, notch and two-position devices; the laser and
// configuration channels run configurations.
#include <cmath>
#include <cstring>

#include "pace.h"
#include "qor/halcyon/core/motion.h"
#include "qor/os/clock.h"

namespace qor::halcyon {

HResult Motion::MoveMotor(std::int32_t channel, double target, const char* kind) {
    IQorLegacyMotorController* d = Driver();
    if (!d) {
        m_Pos[channel] = target;
        return kOk;
    }
    const bool dc = std::strcmp(kind, "DC") == 0;
    return d->MoveToStepPosition(Address[channel], Acceleration[channel], Speed[channel],
                                 dc ? DcArg1[channel] : 0, dc ? DcArg2[channel] : 0, &target, kind);
}

HResult Motion::GoSpectro(double target) {
    if (!std::isfinite(target)) return kFail;
    if (target > SpectroLimit) target = SpectroLimit;
    // Below step 0 only the search for the back switch goes (to kBack); any other target stops
    // at 0, as the top stops at the limit.
    if (target < 0 && target != kBack) target = 0;
    ReadPending[kSpectro] = 1;
    const double distance = std::trunc(std::fabs(target - m_Pos[kSpectro]));
    if (!std::isfinite(distance)) return kFail;
    const auto d = static_cast<std::int64_t>(distance);
    if (d == 0) return kOk;
    IQorLegacyMotorController* driver = Driver();
    if (!driver) {
        m_Pos[kSpectro] = target;
        return kOk;
    }
    std::int32_t speed = Speed[kSpectro], acc = Acceleration[kSpectro];
    if (Electronic == 0)
        TarvicSpectroProfile(d, &speed, &acc);
    else
        K7420SpectroProfile(K7420SpectroSpeed, d, &speed, &acc);
    return driver->MoveToStepPosition(Address[kSpectro], acc, speed, 0, 0, &target, "Step");
}

HResult Motion::GoCommutation(double target) {
    const int c = ActiveComm;
    if (!ValidComm(c) || CommPresent[c] != 1) return kOk;
    const bool three = CommNbPositions[c] > 2;
    const double middle = three ? CommPosition1[c] : 100;
    std::int32_t position = ActiveCommPos[c];
    if (target < middle - 10)
        position = 0;
    else if (target > middle + 10)
        position = 2;
    else if (three)
        position = 1;
    if (c == 2 && NewMacro90180 == 1) target = target != kBack ? kBack : kFar;
    IQorLegacyMotorController* d = Driver();
    if (!d) {
        m_Pos[kComm] = target;
        ActiveCommPos[c] = position;
        return kOk;
    }
    // The position kept is the one the board took: a refused move leaves the one there was.
    const HResult r =
        d->MoveToStepPosition(CommAddress[c], CommAcceleration[c], CommSpeed[c], 0, 0, &target, "Step");
    if (Succeeded(r)) ActiveCommPos[c] = position;
    return r;
}

bool Motion::AbsentDevice(std::int32_t channel, double target) const {
    switch (channel) {
    case kSlit:
    case kMono:
    case kWhiteLamp:
    case kCameraPol:
    case kSpectro:
    case kHole:
    case kTurret:
    case kFilter:
    case kNotch:
    case kShutter2:
    case kLinePoint:
    case kPinHole:
    case kDetectorShutter:
        return Present[channel] != 1;
    case kShutter1:
        // 3 and 4 take the shutter out of use and back; they move nothing.
        return target != 3 && !(target == 4 && Present[kShutter1] == 2) && Present[kShutter1] != 1;
    default:
        return false;
    }
}

bool Motion::OutOfRange(std::int32_t channel, double target) const {
    double lower = 0, upper = 0;
    if (Failed(Describe(channel, nullptr, nullptr, &lower, &upper, nullptr))) return true;
    if (!std::isfinite(target)) return true;
    if (channel == kSpectro && target > upper) return false;
    if (channel == kShutter1 && target == 4) return false;
    // A polarizer's zero is its switch: a move below runs to it (the scale measurement's way).
    if ((channel == kWhiteLamp || channel == kCameraPol) && target < lower) return false;
    return target < lower || target > upper;
}

// A channel whose device the instrument does not have moves nothing: its move is refused rather
// than answered as done.
HResult Motion::GoOne(std::int32_t channel, double target) {
    if (!std::isfinite(target)) return kFail;
    if (Electronic == 2 && channel != kComm && channel != kLaserChannel && channel != kConfig &&
        channel != kSetActiveComm) {
        if (channel >= 0 && channel < kChannels) m_Pos[channel] = target;
        return kFail;
    }
    std::int32_t t = 0;
    switch (channel) {
    case kSlit:
    case kMono:
    case kWhiteLamp:
    case kCameraPol:
        return Present[channel] == 1 ? MoveMotor(channel, target, "Step") : kFail;
    case kSpectro:
        return Present[channel] == 1 ? GoSpectro(target) : kFail;
    case kHole:
        if (Present[channel] != 1) return kFail;
        if (target > Offset[kHole] + 4400) target = Offset[kHole] + 4400;
        return MoveMotor(channel, target, "Step");
    case kTurret: {
        if (Present[channel] != 1) return kFail;
        if (!ToInt(target, &t) || t < 0 || t >= kGratings) return kFail;
        // The grating in use is the one the board took: a refused move leaves the one there was.
        const HResult r = MoveMotor(channel, target, "DC");
        if (Failed(r)) return r;
        ActiveGrating = t;
        GratingMoveTick = os::GetTickCount();
        return r;
    }
    case kFilter:
        return Present[channel] == 1 ? GoFilter(target) : kFail;
    case kNotch: {
        if (Present[channel] != 1) return kFail;
        if (!ToInt(target, &t) || t < 0 || t >= kNotches) return kFail;
        const bool wasOpen = Shutter2Pos == 0;
        // The laser shutter is closed before the notch changes (the close is sent twice); a
        // shutter that took neither keeps the notch where it is.
        const HResult closed = GoOne(kShutter2, 1);
        const HResult again = GoOne(kShutter2, 1);
        if (Present[kShutter2] == 1 && Failed(closed) && Failed(again)) return closed;
        if (wasOpen) ShutterReopenAfterNotch = true;
        const HResult r = MoveMotor(channel, target, "DC");
        if (Failed(r)) return r;
        NotchMoveTick = os::GetTickCount();
        ActiveNotch = t;
        return r;
    }
    case kShutter1:
        if (target == 3) {
            Present[kShutter1] = 2;
            return kOk;
        }
        if (target == 4 && Present[kShutter1] == 2) {
            Present[kShutter1] = 1;
            return kOk;
        }
        if (Present[kShutter1] != 1) return kFail;
        [[fallthrough]];
    case kShutter2:
    case kLinePoint:
    case kPinHole: {
        if (Present[channel] != 1) return kFail;
        std::int32_t& pos = channel == kShutter1    ? Shutter1Pos
                            : channel == kShutter2  ? Shutter2Pos
                            : channel == kLinePoint ? LinePointPos
                                                    : PinHolePos;
        if (!ToInt(target, &t)) return kFail;
        // The position kept is the one the board took: a refused move leaves the one there was.
        const HResult r = MoveMotor(channel, target, "DC");
        if (Succeeded(r)) pos = t;
        return r;
    }
    case kComm:
        return GoCommutation(target);
    case kDetectorShutter: {
        if (Present[channel] != 1) return kFail;
        if (!ToInt(target, &t)) return kFail;
        // The position is the one the detector took: a shutter it refused keeps the one there was.
        const HResult r = SetDetectorShutter(t == 0);
        if (Succeeded(r)) DetectorShutterPos = t;
        return r;
    }
    case kVPatch:
        return kOk;
    case kSetActiveComm:
        if (!ToInt(target, &t) || !ValidComm(t)) return kFail;
        ActiveComm = t;
        return kOk;
    case kLaserChannel:
        if (!ToInt(target, &t)) return kFail;
        if (t == 1) return Configuration(6, nullptr);
        if (t == 2) return Configuration(7, nullptr);
        if (t == 3) return Configuration(5, nullptr);
        if (t == 0 || (t >= 4 && t <= 6)) {
            ExternalLaserIndex = t;
            return Configuration(8, nullptr);
        }
        return kFail;
    case kConfig:
        if (!ToInt(target, &t) || t < 1 || t > 25) return kFail;
        return Configuration(t, nullptr);
    default:
        return kFail;
    }
}

} // namespace qor::halcyon
